#!/usr/bin/env python3
"""Start-up time to the first frame and idle CPU of the desktop program, on a private X server.

    bench/pilot_ui/startup_idle.py [--build DIR] [--baseline DIR] [--runs N] [--idle-seconds S]
                                   [--backend auto|opengl|software|all]

Each run starts a copy of build/src/pilot_ui/Corvanta in a temporary home (settings, temporary and
run-time folders of its own) on an Xvfb display, with the UI link pointed at a loopback port where
nothing listens, so the window shows the connect overlay with its error and then idles.

- First frame: the time from starting the process to the render loop's first "frame rendered"
  message (Qt's qt.scenegraph.time.renderloop category, read from the program's standard error as
  it arrives). Median, lowest and highest of --runs starts.
- Idle CPU: one more start without that logging; after 5 s the process's user and system time over
  --idle-seconds, as a share of one core; then its resident memory and the peak of it (VmRSS and
  VmHWM of /proc/PID/status).

--backend picks how Qt Quick draws: "auto" sets nothing, so the program (or, before it chose
itself, Qt) decides, and the scene graph it took is read from Qt's own report (QSG_INFO); "opengl"
sets QT_QUICK_BACKEND=rhi (OpenGL, drawn by Mesa's llvmpipe on the CPU when there is no GPU);
"software" sets QT_QUICK_BACKEND=software (Qt Quick's software renderer); "all" measures each.
With --baseline (the build folder of an earlier commit) both builds are measured, taking turns
start by start, and the new figures are given as ratios of the old. Targets: first frame under
1 s, idle at most 2 % of one core under the software renderer. Not run by CI.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TICKS = os.sysconf("SC_CLK_TCK")
FIRST_FRAME_TARGET_MS = 1000.0
IDLE_TARGET_PERCENT = 2.0
MODES = ("auto", "opengl", "software")


def start_xvfb():
    reader, writer = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(writer,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(writer)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(reader, 16)
        if not chunk:
            break
        number += chunk
    os.close(reader)
    if not number.strip():
        server.kill()
        sys.exit("startup_idle: Xvfb did not start")
    return server, ":" + number.decode().strip()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Home:
    """A copy of the program and the folders it uses, removed afterwards."""

    def __init__(self, program):
        self.folder = tempfile.mkdtemp(prefix="xelt-startup-bench-")
        for sub in ("bin", "work", "config/PilotClient", "tmp", "runtime"):
            os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
        os.chmod(os.path.join(self.folder, "runtime"), 0o700)
        self.program = os.path.join(self.folder, "bin", "Corvanta")
        shutil.copy2(program, self.program)
        with open(os.path.join(self.folder, "config/PilotClient/XELT Pilot Client.conf"), "w") as f:
            # Nothing listens there; the web API is never asked (no link comes up).
            f.write("[zemra]\naddress=127.0.0.1\nport=%d\n\n[webapi]\nhost=127.0.0.1:%d\n"
                    % (closed_port(), closed_port()))

    def environment(self, display, mode, timing):
        env = dict(os.environ)
        for key in ("QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND",
                    "QT_LOGGING_RULES", "QSG_RENDER_TIMING", "QSG_INFO"):
            env.pop(key, None)
        env.update(DISPLAY=display, XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                   TMPDIR=os.path.join(self.folder, "tmp"), XDG_RUNTIME_DIR=os.path.join(self.folder, "runtime"))
        if mode == "software":
            env["QT_QUICK_BACKEND"] = "software"
        elif mode == "opengl":
            env["QT_QUICK_BACKEND"] = "rhi"
        if timing:
            env["QT_LOGGING_RULES"] = "qt.scenegraph.time.renderloop=true"
            env["QSG_INFO"] = "1"
        return env

    def start(self, display, mode, timing):
        return subprocess.Popen([self.program], cwd=os.path.join(self.folder, "work"),
                                env=self.environment(display, mode, timing),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def stop(process):
    process.send_signal(signal.SIGKILL)
    process.wait()


def first_frame(home, display, mode):
    """Milliseconds to the first frame (None: none seen), and the scene graph Qt reported."""
    started = time.monotonic()
    process = home.start(display, mode, timing=True)
    found = threading.Event()
    at = [None]
    software = [False]

    def read():
        pattern = re.compile(rb"frame rendered", re.IGNORECASE)
        for line in process.stderr:
            if b"Loading backend software" in line:
                software[0] = True
            if not found.is_set() and pattern.search(line):
                at[0] = 1000.0 * (time.monotonic() - started)
                found.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    found.wait(30)
    stop(process)
    reader.join(5)
    return at[0], ("software" if software[0] else "OpenGL")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def memory_mib(pid):
    """Resident and peak resident memory of the process, in MiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) / 1024.0
    return values.get("VmRSS", 0.0), values.get("VmHWM", 0.0)


def idle_cpu(home, display, mode, seconds):
    process = home.start(display, mode, timing=False)
    # Drain the log so the program never waits on a full pipe.
    threading.Thread(target=lambda: [None for _ in process.stderr], daemon=True).start()
    time.sleep(5)
    begin, t0 = cpu_seconds(process.pid), time.monotonic()
    time.sleep(seconds)
    end, t1 = cpu_seconds(process.pid), time.monotonic()
    resident, peak = memory_mib(process.pid)
    stop(process)
    return 100.0 * (end - begin) / (t1 - t0), resident, peak


def measure(homes, display, mode, runs, idle_seconds):
    """Per build name: first-frame times, scene graphs seen, idle CPU and memory; the builds take
    turns start by start, so that the machine's load falls on each alike."""
    results = {name: {"frames": [], "graphs": set()} for name in homes}
    for _ in range(runs):
        for name, home in homes.items():
            ms, graph = first_frame(home, display, mode)
            if ms is not None:
                results[name]["frames"].append(ms)
            results[name]["graphs"].add(graph)
    for name, home in homes.items():
        results[name]["idle"] = idle_cpu(home, display, mode, idle_seconds)
    return results


def report(mode, name, r, runs, idle_seconds, label):
    prefix = "%-8s %-4s" % (mode, label)
    print("%s scene graph: %s" % (prefix, " / ".join(sorted(r["graphs"]))))
    frames = r["frames"]
    if frames:
        median = statistics.median(frames)
        print("%s first frame: median %.0f ms, lowest %.0f ms, highest %.0f ms (%d runs; target < %.0f ms: %.2f of it)"
              % (prefix, median, min(frames), max(frames), len(frames), FIRST_FRAME_TARGET_MS,
                 median / FIRST_FRAME_TARGET_MS))
    else:
        print("%s first frame: none seen" % prefix)
    idle, resident, peak = r["idle"]
    print("%s idle CPU: %.2f %% of one core over %.0f s (target <= %.0f %% under the software renderer: %.2f of it)"
          % (prefix, idle, idle_seconds, IDLE_TARGET_PERCENT, idle / IDLE_TARGET_PERCENT))
    print("%s idle memory: %.0f MiB resident, %.0f MiB at the peak" % (prefix, resident, peak))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--baseline", help="build folder of an earlier commit, measured in turns with --build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle-seconds", type=float, default=30.0)
    parser.add_argument("--backend", choices=MODES + ("all",), default="all")
    args = parser.parse_args()

    builds = {"new": args.build}
    if args.baseline:
        builds = {"old": args.baseline, "new": args.build}
    for name, build in builds.items():
        program = os.path.join(build, "src", "pilot_ui", "Corvanta")
        if not os.path.exists(program):
            sys.exit("startup_idle: %s not built (scripts/setup)" % program)
    if shutil.which("Xvfb") is None:
        sys.exit("startup_idle: Xvfb is missing (scripts/setup installs it)")

    server, display = start_xvfb()
    homes = {name: Home(os.path.join(build, "src", "pilot_ui", "Corvanta")) for name, build in builds.items()}
    try:
        modes = MODES if args.backend == "all" else (args.backend,)
        for mode in modes:
            results = measure(homes, display, mode, args.runs, args.idle_seconds)
            for name in homes:
                report(mode, name, results[name], args.runs, args.idle_seconds, name if len(homes) > 1 else "")
            if len(homes) > 1 and results["old"]["frames"] and results["new"]["frames"]:
                old, new = results["old"], results["new"]
                print("%-8s new/old: first frame %.2f, idle CPU %.2f, idle memory %.2f"
                      % (mode, statistics.median(new["frames"]) / statistics.median(old["frames"]),
                         new["idle"][0] / old["idle"][0] if old["idle"][0] > 0 else float("nan"),
                         new["idle"][1] / old["idle"][1] if old["idle"][1] > 0 else float("nan")))
            sys.stdout.flush()
    finally:
        for home in homes.values():
            home.remove()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
