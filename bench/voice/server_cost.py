#!/usr/bin/env python3
"""What one output stream costs the sound server, by how far ahead it is written: a tone played
through GStreamer's PulseAudio sink as the voice's output opens its stream (8000 Hz, one channel,
floating point, 20 ms buffers from a live source, written 10 ms at a time), with nothing of the
plugin around it, for each buffer length in turns. The server's CPU and wake-ups (all its threads),
the player's, and the latency the server gave its sink are reported, with ratios against the first
buffer length given.

It tells what part of the server's cost while receiving comes from the stream's buffer alone: the
server renders each stream's sink about half its buffer at a time (less two writes), and answers
each render with a request for more, so a shorter buffer makes it wake more often whatever the
client does.

  server_cost.py [--buffers MS,MS,...] [--rounds N] [--seconds S] [--settle S]
The sound server must answer (bench/voice/server_cost.sh starts one).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from at_rest import measure, pulse_pid  # noqa: E402

PERIOD_US = 10000


def player(buffer_ms, errors):
    return subprocess.Popen(
        ["gst-launch-1.0", "-q", "audiotestsrc", "is-live=true", "samplesperbuffer=160", "freq=440", "!",
         "audio/x-raw,format=F32LE,rate=8000,channels=1", "!", "pulsesink",
         f"buffer-time={buffer_ms * 1000}", f"latency-time={PERIOD_US}"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)


def sink_latency_ms():
    """The latency the server set on its sinks (the first that reports one), in ms; None if none."""
    out = subprocess.run(["pactl", "list", "sinks"], capture_output=True, text=True).stdout
    match = re.search(r"configured (\d+) usec", out)
    return int(match.group(1)) / 1000.0 if match else None


def one_round(buffer_ms, seconds, settle, server):
    # What the player says goes to a file: a pipe nobody reads would stop it once full.
    errors = tempfile.TemporaryFile()
    process = player(buffer_ms, errors)
    try:
        time.sleep(settle)
        if process.poll() is not None:
            errors.seek(0)
            raise RuntimeError(f"the player stopped: {errors.read().decode(errors='replace').strip()}")
        latency = sink_latency_ms()
        result = measure(server, seconds, others=[("player", process.pid)])
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        errors.close()
    return {"server_cpu": result["cpu"], "server_wakeups": result["wakeups"],
            "player_cpu": result["others"]["player"], "player_wakeups": result["others_wakeups"]["player"],
            "sink_latency": latency}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--buffers", default="200,80", help="buffer lengths in ms; ratios against the first")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=15.0)
    parser.add_argument("--settle", type=float, default=3.0)
    args = parser.parse_args()
    buffers = [int(b) for b in args.buffers.split(",") if b]
    server = pulse_pid()
    if server is None:
        print("server cost: no PulseAudio daemon of this run found", file=sys.stderr)
        return 1
    rounds = {b: [] for b in buffers}
    for round_number in range(1, args.rounds + 1):
        for b in buffers:
            r = one_round(b, args.seconds, args.settle, server)
            rounds[b].append(r)
            print(f"server cost: round {round_number} buffer {b:4d} ms: server {r['server_cpu']:.2f} % "
                  f"{r['server_wakeups']:.0f}/s, player {r['player_cpu']:.2f} % {r['player_wakeups']:.0f}/s, "
                  f"sink latency {r['sink_latency']} ms", flush=True)
    def median(values):
        values = [v for v in values if v is not None]
        return statistics.median(values) if values else None
    medians = {b: {k: median(r[k] for r in rounds[b]) for k in rounds[b][0]} for b in buffers}
    first = medians[buffers[0]]
    print(f"\nMedians of {args.rounds} rounds of {args.seconds:g} s; ratios against {buffers[0]} ms.\n")
    print("| buffer | sink latency | server CPU | server wake-ups/s | player CPU | player wake-ups/s |")
    print("|---|---|---|---|---|---|")
    for b in buffers:
        m = medians[b]

        def cell(key, unit, digits):
            ratio = m[key] / first[key] if first[key] else float("nan")
            return f"{m[key]:.{digits}f}{unit} ({ratio:.2f})"
        latency = f"{m['sink_latency']:g} ms" if m["sink_latency"] is not None else "-"
        print(f"| {b} ms | {latency} | {cell('server_cpu', ' %', 2)} | {cell('server_wakeups', '', 0)} "
              f"| {cell('player_cpu', ' %', 2)} | {cell('player_wakeups', '', 0)} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
