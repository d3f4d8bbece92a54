#!/usr/bin/env python3
"""A long run of the plugin as a pilot flies it, checking that it holds its resources flat.

It lays out a simulator folder with the plugin installed (as `cmake --install` does, with the
stand-in aircraft sounds), starts the fake network server with pilots churning (300 on the air at
a time, each living one to three and a half minutes, then leaving; new callsigns take their places;
controllers come and go; texts on the frequency, privately and as broadcasts), the plugin in the
stand-in host (tests/soak/soak_host.cpp: a holding circle over Frankfurt, frames paced to the wall
clock) and a console client of the UI link in the desktop program's place, which signs in,
connects the pilot to the network and reads everything the plugin reports.

Every --interval seconds it samples the host process from /proc: resident memory, threads, open
descriptors; and prints a table row with the churn's counts and the bytes the host holds allocated
from the heap (its last status line, every 10 s). After the run it checks:
  - the session stayed up (one login, the link open to the end), pilots were created and left,
    aircraft were drawn, texts reached the UI link;
  - after the warm-up (--warmup seconds), the last third of the samples against the first third:
    the highest resident memory grew by less than --rss-margin MiB, the highest heap in use by less
    than --heap-margin MiB, and the threads and the descriptors (their highest and their lowest
    counts) are the same;
  - the plugin unloaded cleanly (the host saw no misuse, nothing left registered).
Exit status 0 when all holds, 1 otherwise (2: bad arguments or a program that would not start).

    tests/soak/soak.py --build BUILD_DIR [--minutes 30] [--pilots 300] [--interval 5]
                       [--warmup 120] [--rss-margin 4] [--heap-margin 2] [--out DIR] [--keep]
"""

import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def sample(pid):
    """Resident memory (KiB), its high-water mark (KiB), threads and open descriptors of a process."""
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM", "Threads"):
                values[key] = int(rest.split()[0])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return values["VmRSS"], values["VmHWM"], values["Threads"], fds


def last_match(path, pattern):
    """The last match of the pattern among the file's lines, or None."""
    found = None
    try:
        with open(path, errors="replace") as f:
            for line in f:
                m = pattern.search(line)
                if m:
                    found = m
    except FileNotFoundError:
        pass
    return found


def count_lines(path, pattern):
    try:
        with open(path, errors="replace") as f:
            return sum(1 for line in f if pattern.search(line))
    except FileNotFoundError:
        return 0


def wait_for(path, pattern, seconds, alive=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        m = last_match(path, pattern)
        if m:
            return m
        if alive is not None and alive.poll() is not None:
            return None
        time.sleep(0.1)
    return None


CHURN = re.compile(r"^churn: second (\d+), (\d+) pilots on the air, (\d+) created, (\d+) left, (\d+) aircraft "
                   r"changes, (\d+) texts, (\d+) controllers created, (\d+) connections accepted, (\d+) open")
HOST = re.compile(r"^soak_host: second (\d+), (\d+) frames, online (\d+), (\d+) instances, (\d+) sound channels, "
                  r"heap (\d+) KiB in use")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build folder (with the plugin, the host and the fakes)")
    parser.add_argument("--minutes", type=float, default=30.0)
    parser.add_argument("--pilots", type=int, default=300)
    parser.add_argument("--life", default="60:210", help="each pilot's life, MIN:MAX seconds")
    parser.add_argument("--texts", type=float, default=1.0, help="frequency texts a second")
    parser.add_argument("--interval", type=float, default=5.0, help="seconds between samples")
    parser.add_argument("--warmup", type=float, default=120.0, help="seconds before the samples that count")
    parser.add_argument("--rss-margin", type=float, default=4.0, help="MiB the resident memory may grow")
    parser.add_argument("--heap-margin", type=float, default=2.0, help="MiB the heap in use may grow")
    parser.add_argument("--rate", type=float, default=60.0, help="frames a second")
    parser.add_argument("--out", help="folder for the run's files (default: a temporary one, removed unless --keep)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    run_seconds = args.minutes * 60.0
    if run_seconds <= args.warmup + 6 * args.interval:
        print("soak: the run must last longer than the warm-up and six samples", file=sys.stderr)
        return 2
    out = os.path.abspath(args.out) if args.out else tempfile.mkdtemp(prefix="soak_")
    os.makedirs(out, exist_ok=True)
    sim = os.path.join(out, "sim")
    shutil.rmtree(sim, ignore_errors=True)
    print(f"soak: run folder {out}", flush=True)

    # The simulator folder: the plugin and its models installed, our stand-in aircraft sounds, the
    # host program in the simulator's place (the plugin writes its files beside it).
    for extra in ([], ["--component", "stand_in_sounds"]):
        subprocess.run(["cmake", "--install", build, "--prefix", sim] + extra, check=True,
                       stdout=subprocess.DEVNULL)
    shutil.copy(os.path.join(build, "tests/soak/soak_host"), os.path.join(sim, "X-Plane"))
    plugin = os.path.join(sim, "Resources/plugins/xelt_pilot/lin_x64/xelt_pilot.xpl")
    with open(os.path.join(sim, "XELT_Pilot_Client.conf"), "w") as config:
        config.write("[General]\nUILinkPort=0\nDisplaySimMessage=1\n")

    procs = []

    def start(name, argv, **kwargs):
        log = open(os.path.join(out, name + ".out"), "w")
        proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, **kwargs)
        procs.append((name, proc))
        return proc, log.name

    def stop(proc, seconds=30):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(seconds)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        return proc.returncode

    try:
        fsd, fsd_out = start("fsd", [os.path.join(build, "tools/fsd_server/fsd_server"), "--port", "0", "--traffic",
                                     "0", "--quiet", "--churn", str(args.pilots), "--life", args.life, "--texts",
                                     str(args.texts), "--status", str(max(1, int(args.interval)))])
        m = wait_for(fsd_out, re.compile(r"^fsd_server listening on (\S+)"), 30, fsd)
        if not m:
            print("soak: the fake network server did not start", file=sys.stderr)
            return 2
        fsd_address = m.group(1)

        host, host_out = start("host", [os.path.join(sim, "X-Plane"), "--system-path", sim, "--rate",
                                        str(args.rate), "--seconds", str(run_seconds + 120), plugin], cwd=sim)
        port_pattern = re.compile(r"UI link listening on port (\d+)")
        deadline = time.monotonic() + 60
        port = None
        while port is None and time.monotonic() < deadline and host.poll() is None:
            for path in glob.glob(os.path.join(sim, "xelt_pilot_core_xpl_*.log")):
                m = last_match(path, port_pattern)
                if m:
                    port = m.group(1)
            time.sleep(0.2)
        if port is None:
            print("soak: the plugin did not open the UI link", file=sys.stderr)
            return 2

        ui, ui_out = start("ui", [os.path.join(build, "tools/ui_console/xelt_ui_console"), "--port", port, "--server",
                                  fsd_address, "--seconds", "0", "--password", "soak"])
        if not wait_for(fsd_out, CHURN, 60, fsd):
            print("soak: the pilot did not come online (no churn started)", file=sys.stderr)
            return 2

        print(f"soak: {args.minutes:g} minutes, {args.pilots} pilots churning, samples every {args.interval:g} s of "
              f"the host (pid {host.pid})", flush=True)
        header = (f"{'t (s)':>7} {'RSS (MiB)':>10} {'threads':>8} {'fds':>5} {'on air':>7} {'created':>8} "
                  f"{'left':>6} {'texts':>6} {'instances':>10} {'online':>7} {'heap (MiB)':>11}")
        print(header, flush=True)
        samples = []  # (t, rss KiB, hwm KiB, threads, fds, heap KiB or None)
        begin = time.monotonic()
        next_at = begin
        while True:
            now = time.monotonic()
            t = now - begin
            if t > run_seconds:
                break
            for name, proc in procs:
                if proc.poll() is not None:
                    print(f"soak: {name} ended early (status {proc.returncode})", file=sys.stderr)
                    return 1
            rss, hwm, threads, fds = sample(host.pid)
            c = last_match(fsd_out, CHURN)
            h = last_match(host_out, HOST)
            heap = int(h.group(6)) if h else None
            samples.append((t, rss, hwm, threads, fds, heap))
            print(f"{t:7.0f} {rss / 1024:10.1f} {threads:8d} {fds:5d} {c.group(2) if c else '-':>7} "
                  f"{c.group(3) if c else '-':>8} {c.group(4) if c else '-':>6} {c.group(6) if c else '-':>6} "
                  f"{h.group(4) if h else '-':>10} {h.group(3) if h else '-':>7} "
                  f"{f'{heap / 1024:.2f}' if h else '-':>11}", flush=True)
            next_at += args.interval
            time.sleep(max(0.0, next_at - time.monotonic()))

        churn = last_match(fsd_out, CHURN)
        hosts = []
        with open(host_out, errors="replace") as f:
            hosts = [HOST.search(line) for line in f if HOST.search(line)]

        # The end: the link closes first (the plugin's session ends with it), then the simulator
        # unloads the plugin, then the network server goes.
        ui_status = stop(ui)
        host_status = stop(host, 120)
        stop(fsd)
    finally:
        for name, proc in procs:
            stop(proc)

    failures = []
    counted = [s for s in samples if s[0] >= args.warmup]
    third = len(counted) // 3
    first, last = counted[:third], counted[-third:] if third else []
    if third < 2:
        failures.append(f"too few samples after the warm-up ({len(counted)})")
    else:
        print(f"\nsoak: after the warm-up of {args.warmup:g} s: first third {first[0][0]:.0f}-{first[-1][0]:.0f} s, "
              f"last third {last[0][0]:.0f}-{last[-1][0]:.0f} s")
        for index, what, margin in ((1, "resident memory", args.rss_margin), (5, "heap in use", args.heap_margin)):
            if any(s[index] is None for s in first + last):
                failures.append(f"no {what} in some samples (the host's status lines)")
                continue
            high_first = max(s[index] for s in first) / 1024.0
            high_last = max(s[index] for s in last) / 1024.0
            growth = high_last - high_first
            print(f"soak: {what}, highest: {high_first:.2f} MiB in the first third, {high_last:.2f} MiB in the last "
                  f"({growth:+.2f} MiB; margin {margin:g} MiB)")
            if growth >= margin:
                failures.append(f"{what} grew by {growth:.2f} MiB")
        for index, what in ((3, "threads"), (4, "descriptors")):
            a = (min(s[index] for s in first), max(s[index] for s in first))
            b = (min(s[index] for s in last), max(s[index] for s in last))
            print(f"soak: {what}: {a[0]}-{a[1]} in the first third, {b[0]}-{b[1]} in the last")
            if a != b:
                failures.append(f"{what} went from {a[0]}-{a[1]} to {b[0]}-{b[1]}")
    if samples:
        s0, s1 = samples[0], samples[-1]
        heaps = [s[5] for s in samples if s[5] is not None]
        print(f"soak: from start to end: resident memory {s0[1] / 1024:.1f} -> {s1[1] / 1024:.1f} MiB (highest "
              f"{s1[2] / 1024:.1f}), threads {s0[3]} -> {s1[3]}, descriptors {s0[4]} -> {s1[4]}"
              + (f", heap in use {heaps[0] / 1024:.2f} -> {heaps[-1] / 1024:.2f} MiB" if heaps else ""))

    created = int(churn.group(3)) if churn else 0
    left = int(churn.group(4)) if churn else 0
    texts = int(churn.group(6)) if churn else 0
    print(f"soak: pilots created {created}, left {left}, aircraft changes {churn.group(5) if churn else 0}, "
          f"texts {texts}, controllers created {churn.group(7) if churn else 0}")
    most = max((int(h.group(4)) for h in hosts), default=0)
    print(f"soak: instances in the simulator: at most {most}; host status lines {len(hosts)}")
    if created < args.pilots or left == 0:
        failures.append(f"the churn did not turn over (created {created}, left {left})")
    if most == 0:
        failures.append("no aircraft was drawn")
    if hosts and any(h.group(3) != "1" for h in hosts[len(hosts) // 4:]):
        failures.append("the plugin was offline during the run")
    accepted = int(churn.group(8)) if churn else 0
    if accepted != 1 or (churn and churn.group(9) != "1"):
        failures.append(f"{accepted} connections to the network server (the session dropped)")
    ui_texts = count_lines(ui_out, re.compile(r"^ui: text: \[(frequency|private|broadcast)\]"))
    print(f"soak: texts the UI link delivered: {ui_texts}")
    if ui_texts == 0:
        failures.append("no text reached the UI link")
    logs = glob.glob(os.path.join(sim, "xelt_pilot_core_xpl_*.log"))
    print(f"soak: the plugin's log files: {sum(os.path.getsize(p) for p in logs) / 1048576:.1f} MiB")
    print(f"soak: console client status {ui_status}, host status {host_status}")
    if host_status != 0:
        failures.append(f"the host ended with status {host_status} (misuse or something left registered)")
        with open(host_out, errors="replace") as f:
            for line in f:
                if line.startswith("soak_host: "):
                    print(line.rstrip())

    for failure in failures:
        print(f"soak: FAILED: {failure}")
    if not failures:
        print("soak: passed")
    if not args.out and not args.keep and not failures:
        shutil.rmtree(out, ignore_errors=True)
    elif not args.out:
        print(f"soak: the run's files are kept in {out}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
