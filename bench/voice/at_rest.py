#!/usr/bin/env python3
"""Radio voice at rest and at work: the plugin in the stand-in simulator host, as a pilot runs it,
measured from outside through /proc: the host process's CPU (whole and per thread, threads of one
name summed) and its wake-ups per second (context switches of all its threads), for each side
(a build of the plugin) in turns, in four phases, each in a host of its own:

  offline       the plugin enabled, never connected;
  online        signed in to the fake network server, voice connected to the fake voice service and
                to the tower's TeamSpeak 2 channel (COM1), nobody speaking;
  receiving     the same, with one pilot talking on the tower's channel without a pause (a 440 Hz
                tone); what the sound server plays meanwhile is recorded, and the share of it in
                which the tone is heard is reported: a figure for receiving means something only
                where the speaker was heard;
  transmitting  the same as online, the push-to-talk key held (on a private X server).

The sound server (PulseAudio with a null sink and source) must answer; its own CPU and wake-ups are reported
beside the host's, since the voice's audio reaches it.
A receiving phase in which the speaker is heard less than half of the time keeps what it wrote (the
servers' output, the recording, the plugin's log) in BUILD_DIR/bench-voice-unheard/, emptied at
each run's start.

  at_rest.py --tools BUILD_DIR --side NAME=SIM_DIR [--side ...] [--rounds N] [--seconds S]
             [--settle S] [--markdown FILE]
SIM_DIR: a simulator folder laid out as the demo does (scripts/demo), with the plugin in
Resources/plugins/xelt_pilot/lin_x64/xelt_pilot.xpl and the host program as X-Plane.
"""
import argparse
import collections
import math
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PHASES = ["offline", "online", "receiving", "transmitting"]
TICK = os.sysconf("SC_CLK_TCK")
SPEAKER_HZ = 440.0
RECORD_RATE = 8000


def heard_share(raw):
    """The share of 20 ms windows of recorded 16-bit mono audio in which the speaker's tone sounds."""
    samples = memoryview(raw).cast("h") if len(raw) % 2 == 0 else memoryview(raw[:-1]).cast("h")
    window = RECORD_RATE // 50
    coefficient = 2.0 * math.cos(2.0 * math.pi * SPEAKER_HZ / RECORD_RATE)
    windows = heard = 0
    for start in range(0, len(samples) - window + 1, window):
        s1 = s2 = 0.0
        for x in samples[start:start + window]:
            s1, s2 = x + coefficient * s1 - s2, s1
        amplitude = 2.0 * math.sqrt(max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0)) / window
        windows += 1
        heard += amplitude > 300.0
    return heard / windows if windows else 0.0


def task_cpu(task):
    """CPU seconds of a thread (/proc/PID/task/TID): the scheduler's own count in nanoseconds where
    the kernel keeps it, which a short round reads far more finely than the clock ticks."""
    try:
        with open(f"{task}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    except (FileNotFoundError, ValueError, IndexError):
        with open(f"{task}/stat") as f:
            stat = f.read()
        fields = stat[stat.rindex(")") + 2:].split()
        return (int(fields[11]) + int(fields[12])) / TICK


def thread_snapshot(pid):
    """{tid: (name, cpu seconds, context switches)} of a process's threads."""
    snapshot = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return snapshot
    for tid in tids:
        try:
            task = f"/proc/{pid}/task/{tid}"
            with open(f"{task}/comm") as f:
                name = f.read().rstrip("\n")
            cpu = task_cpu(task)
            switches = 0
            with open(f"{task}/status") as f:
                for line in f:
                    if "ctxt_switches" in line:
                        switches += int(line.split()[1])
            snapshot[tid] = (name, cpu, switches)
        except (FileNotFoundError, ProcessLookupError, ValueError):
            continue
    return snapshot


def by_thread_name(before, after, elapsed):
    """{thread name: [CPU % of a core, wake-ups a second, threads]} between two snapshots, over the
    threads there at the end (one that began within the time counted from 0)."""
    named = collections.defaultdict(lambda: [0.0, 0.0, 0])
    for tid, (name, cpu, switches) in after.items():
        cpu0, switches0 = (before[tid][1], before[tid][2]) if tid in before else (0.0, 0)
        entry = named[name]
        entry[0] += (cpu - cpu0) / elapsed * 100.0
        entry[1] += (switches - switches0) / elapsed
        entry[2] += 1
    return dict(named)


def measure(pid, seconds, others=()):
    """CPU % of a core and wake-ups per second over the time, whole and per thread name; and the
    same of other processes (by name) over the same time."""
    def other_snapshots():
        return {name: thread_snapshot(other) for name, other in others}

    before, other_before, start = thread_snapshot(pid), other_snapshots(), time.monotonic()
    time.sleep(seconds)
    after, other_after, elapsed = thread_snapshot(pid), other_snapshots(), time.monotonic() - start
    per_name = by_thread_name(before, after, elapsed)
    other_threads = {name: by_thread_name(other_before[name], other_after[name], elapsed) for name in other_after}
    return {
        "cpu": sum(e[0] for e in per_name.values()),
        "wakeups": sum(e[1] for e in per_name.values()),
        "threads": len(after),
        "per_name": {name: tuple(e) for name, e in per_name.items()},
        "others": {name: sum(e[0] for e in t.values()) for name, t in other_threads.items()},
        "others_wakeups": {name: sum(e[1] for e in t.values()) for name, t in other_threads.items()},
        "others_threads": other_threads,
    }


class Processes:
    """Programs of one phase, stopped in reverse order when it ends."""

    def __init__(self):
        self.list = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, **kwargs)
        self.list.append(process)
        return process

    def stop(self):
        for process in reversed(self.list):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self.list):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.list = []


def wait_for_line(path, text, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path, errors="replace") as f:
                for line in f:
                    if text in line:
                        return line.strip()
        except FileNotFoundError:
            pass
        time.sleep(0.1)
    raise RuntimeError(f"gave up waiting for '{text}' in {path}")


def pulse_pid():
    server = os.environ.get("PULSE_SERVER", "")
    try:
        out = subprocess.run(["pgrep", "-x", "pulseaudio"], capture_output=True, text=True).stdout.split()
    except FileNotFoundError:
        return None
    # The sound server of this run: its runtime folder is in PULSE_SERVER when the scripts started it.
    for pid in out:
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().decode(errors="replace")
        except (FileNotFoundError, PermissionError):
            continue
        folder = server[len("unix:"):].rsplit("/", 1)[0] if server.startswith("unix:") else ""
        if not folder or folder in environ:
            return int(pid)
    return None


def run_phase(tools, sim, phase, seconds, settle, work):
    processes = Processes()
    xvfb = None
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    try:
        online = phase != "offline"
        key = ""
        if online:
            ts2_address = "127.%d.%d.%d" % tuple(random.randint(2, 250) for _ in range(3))
            ts2_args = [f"{tools}/tools/ts2_server/ts2_server", "--address", ts2_address, "--port", "8767",
                        "--channel", "EDDF_TWR"]
            if phase == "receiving":
                ts2_args += ["--speaker", "77"]
            processes.start(ts2_args, stdout=open(f"{work}/ts2.out", "w"), stderr=subprocess.STDOUT)
            processes.start([f"{tools}/tools/voice_server/xelt_voice_server", "--port", "0", "--no-echo"],
                            stdout=open(f"{work}/voice.out", "w"), stderr=subprocess.STDOUT)
            voice_address = wait_for_line(f"{work}/voice.out", "voice server on ").split()[-1]
            key = wait_for_line(f"{work}/voice.out", "signing public key ").split()[-1]
            processes.start([f"{tools}/tools/fsd_server/fsd_server", "--port", "0", "--traffic", "0",
                             "--tower-voice", f"{ts2_address}/EDDF_TWR", "--quiet"],
                            stdout=open(f"{work}/fsd.out", "w"), stderr=subprocess.STDOUT)
            fsd_address = wait_for_line(f"{work}/fsd.out", "fsd_server listening on ").split()[-1]
        with open(f"{sim}/XELT_Pilot_Client.conf", "w") as f:
            f.write("[General]\nUILinkPort=0\n")
            if key:
                f.write(f"[Audio]\nVoiceServerKey={key}\n")
        if phase == "transmitting":
            read, write = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "640x480x24", "-nolisten",
                                     "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
            os.close(write)
            with os.fdopen(read) as f:
                env["DISPLAY"] = ":" + f.readline().strip()
        for old in [p for p in os.listdir(sim) if p.startswith("xelt_pilot_core_xpl_") and p.endswith(".log")]:
            os.remove(os.path.join(sim, old))
        host = processes.start([f"{sim}/X-Plane", "--system-path", sim, "--realtime", "--seconds",
                                str(int(settle + seconds + 120)), f"{sim}/Resources/plugins/xelt_pilot/lin_x64/xelt_pilot.xpl"],
                               stdout=open(f"{work}/host.out", "w"), stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + 30
        log = None
        while log is None and time.monotonic() < deadline:
            logs = sorted(p for p in os.listdir(sim) if p.startswith("xelt_pilot_core_xpl_") and p.endswith(".log"))
            log = os.path.join(sim, logs[-1]) if logs else None
            time.sleep(0.1)
        if log is None:
            raise RuntimeError("the plugin wrote no log")
        port = wait_for_line(log, "UI link listening on port").split("port")[-1].split()[0]
        if online:
            console_env = dict(env, XELT_DEMO_PASSWORD="bench-password")
            processes.start([f"{tools}/tools/ui_console/xelt_ui_console", "--port", port, "--server", fsd_address,
                             "--voice", voice_address, "--seconds", str(int(settle + seconds + 60))],
                            stdout=open(f"{work}/console.out", "w"), stderr=subprocess.STDOUT, env=console_env)
            wait_for_line(f"{work}/voice.out", "client logged in", timeout=40)
            wait_for_line(f"{work}/ts2.out", "switch to channel", timeout=40)
        time.sleep(settle)
        if phase == "transmitting":
            subprocess.run(["xdotool", "keydown", "Control_L"], env=env, check=True)
        others = []
        pulse = pulse_pid()
        if pulse:
            others.append(("sound server", pulse))
        recorder = None
        if phase == "receiving":
            with open(f"{work}/heard.raw", "wb") as recording:
                recorder = processes.start(["parec", "-d", "@DEFAULT_MONITOR@", f"--rate={RECORD_RATE}",
                                            "--channels=1", "--format=s16le", "--raw"], stdout=recording,
                                           stderr=subprocess.DEVNULL)
        result = measure(host.pid, seconds, others)
        if recorder is not None:
            recorder.terminate()
            recorder.wait()
            with open(f"{work}/heard.raw", "rb") as f:
                result["heard"] = heard_share(f.read())
        if phase == "transmitting":
            subprocess.run(["xdotool", "keyup", "Control_L"], env=env)
        if host.poll() is not None:
            raise RuntimeError(f"the host ended early (status {host.returncode})")
        return result
    finally:
        processes.stop()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tools", required=True, help="build folder with the fake servers and the console")
    parser.add_argument("--side", action="append", required=True, help="NAME=SIM_DIR, in the order printed")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--settle", type=float, default=8.0)
    parser.add_argument("--phases", default=",".join(PHASES))
    parser.add_argument("--markdown")
    args = parser.parse_args()
    sides = [tuple(side.split("=", 1)) for side in args.side]
    phases = args.phases.split(",")
    results = collections.defaultdict(list)  # (side, phase) -> [measurement]
    work = tempfile.mkdtemp(prefix="voice-bench-")
    shutil.rmtree(os.path.join(args.tools, "bench-voice-unheard"), ignore_errors=True)
    try:
        for round_ in range(1, args.rounds + 1):
            for phase in phases:
                for name, sim in sides:
                    m = run_phase(args.tools, sim, phase, args.seconds, args.settle, work)
                    results[(name, phase)].append(m)
                    if m.get("heard", 1.0) < 0.5:
                        # A receiving phase in which the speaker went unheard: its servers' output
                        # and the plugin's log are kept for a look.
                        kept = os.path.join(args.tools, "bench-voice-unheard", f"round{round_}-{name}")
                        shutil.copytree(work, kept, dirs_exist_ok=True)
                        for log in (p for p in os.listdir(sim) if p.startswith("xelt_pilot_core_xpl_")):
                            shutil.copy(os.path.join(sim, log), kept)
                        print(f"voice bench: round {round_} {phase} {name}: the speaker went unheard; "
                              f"what the phase wrote is in {kept}", flush=True)
                    print(f"voice bench: round {round_} {phase:12s} {name:10s} {m['cpu']:6.2f} % of a core, "
                          f"{m['wakeups']:6.0f} wake-ups/s, {m['threads']} threads"
                          + "".join(f", {k} {v:.2f} % {m['others_wakeups'][k]:.0f}/s" for k, v in m["others"].items())
                          + (f", speaker heard {m['heard'] * 100:.0f} % of the time" if "heard" in m else ""), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    lines = []
    base = sides[0][0]
    lines.append(f"Host process with the plugin, % of a core and wake-ups per second, median of {args.rounds} "
                 f"rounds of {args.seconds:.0f} s; ratios against {base}, the median of the rounds' ratios.")
    lines.append("")
    header = "| phase |" + "".join(f" {n} CPU | {n} wake-ups/s |" for n, _ in sides)
    header += "".join(f" {n}/{base} CPU | {n}/{base} wake-ups |" for n, _ in sides[1:])
    header += " sound server CPU (" + ", ".join(n for n, _ in sides) + ") |"
    header += "".join(f" sound server {n}/{base} CPU, wake-ups |" for n, _ in sides[1:])
    lines.append(header)
    lines.append("|" + "---|" * (header.count("|") - 1))
    for phase in phases:
        row = f"| {phase} |"
        for name, _ in sides:
            ms = results[(name, phase)]
            row += f" {statistics.median(m['cpu'] for m in ms):.2f} % | {statistics.median(m['wakeups'] for m in ms):.0f} |"
        for name, _ in sides[1:]:
            ratios_cpu = [n["cpu"] / o["cpu"] for n, o in zip(results[(name, phase)], results[(base, phase)]) if o["cpu"] > 0]
            ratios_wake = [n["wakeups"] / o["wakeups"] for n, o in zip(results[(name, phase)], results[(base, phase)]) if o["wakeups"] > 0]
            row += f" {statistics.median(ratios_cpu):.2f} | {statistics.median(ratios_wake):.2f} |"
        row += " " + ", ".join(
            f"{statistics.median(m['others'].get('sound server', 0.0) for m in results[(n, phase)]):.2f} %"
            for n, _ in sides) + " |"
        for name, _ in sides[1:]:
            pairs = list(zip(results[(name, phase)], results[(base, phase)]))
            server_cpu = [n["others"].get("sound server", 0.0) / o["others"]["sound server"] for n, o in pairs
                          if o["others"].get("sound server", 0.0) > 0]
            server_wake = [n["others_wakeups"].get("sound server", 0.0) / o["others_wakeups"]["sound server"]
                           for n, o in pairs if o["others_wakeups"].get("sound server", 0.0) > 0]
            row += (f" {statistics.median(server_cpu):.2f}, {statistics.median(server_wake):.2f} |"
                    if server_cpu and server_wake else " - |")
        lines.append(row)
    if "receiving" in phases:
        lines.append("")
        lines.append("The speaker heard while receiving (share of the time, median): " + ", ".join(
            f"{name} {statistics.median(m.get('heard', 0.0) for m in results[(name, 'receiving')]) * 100:.0f} %"
            for name, _ in sides) + ".")
    lines.append("")
    for phase in phases:
        for name, _ in sides:
            ms = results[(name, phase)]
            names = set().union(*(m["per_name"].keys() for m in ms))
            per = []
            for thread in names:
                cpus = [m["per_name"].get(thread, (0.0, 0.0, 0))[0] for m in ms]
                wakes = [m["per_name"].get(thread, (0.0, 0.0, 0))[1] for m in ms]
                count = max(m["per_name"].get(thread, (0.0, 0.0, 0))[2] for m in ms)
                per.append((statistics.median(cpus), statistics.median(wakes), thread, count))
            per.sort(reverse=True)
            shown = ", ".join(f"{t}{' x%d' % c if c > 1 else ''} {cpu:.2f} % {w:.0f}/s" for cpu, w, t, c in per[:12])
            lines.append(f"- {phase}, {name} ({statistics.median(m['threads'] for m in ms):.0f} threads): {shown}")
            server = [m.get("others_threads", {}).get("sound server", {}) for m in ms]
            if any(server):
                threads = set().union(*(t.keys() for t in server))
                shown = ", ".join(
                    f"{t} {statistics.median(r.get(t, (0.0, 0.0, 0))[0] for r in server):.2f} % "
                    f"{statistics.median(r.get(t, (0.0, 0.0, 0))[1] for r in server):.0f}/s" for t in sorted(threads))
                lines.append(f"  - the sound server's threads: {shown}")
    text = "\n".join(lines)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    main()
