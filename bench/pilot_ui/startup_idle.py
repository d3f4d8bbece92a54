#!/usr/bin/env python3
"""Start-up time to the first frame and idle CPU of the desktop program, on a private X server.

    bench/pilot_ui/startup_idle.py [--build DIR] [--runs N] [--idle-seconds S] [--backend NAME]

Each run starts a copy of build/src/pilot_ui/Corvanta in a temporary home (settings, temporary and
run-time folders of its own) on an Xvfb display, with the UI link pointed at a loopback port where
nothing listens, so the window shows the connect overlay with its error and then idles.

- First frame: the time from starting the process to the render loop's first "frame rendered"
  message (Qt's qt.scenegraph.time.renderloop category, read from the program's standard error as
  it arrives). Median, lowest and highest of --runs starts.
- Idle CPU: one more start without that logging; after 5 s the process's user and system time over
  --idle-seconds, as a share of one core; then its resident memory and the peak of it (VmRSS and
  VmHWM of /proc/PID/status).

--backend picks Qt Quick's scene-graph backend ("default": what Qt chooses, OpenGL here, drawn by
Mesa's llvmpipe on the CPU when there is no GPU; "software": Qt Quick's software renderer); "both"
measures each. Targets: first frame under 1 s, idle under 1 % of a core. Not run by CI.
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

    def environment(self, display, backend, timing):
        env = dict(os.environ)
        for key in ("QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "QT_LOGGING_RULES", "QSG_RENDER_TIMING"):
            env.pop(key, None)
        env.update(DISPLAY=display, XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                   TMPDIR=os.path.join(self.folder, "tmp"), XDG_RUNTIME_DIR=os.path.join(self.folder, "runtime"))
        if backend == "software":
            env["QT_QUICK_BACKEND"] = "software"
        if timing:
            env["QT_LOGGING_RULES"] = "qt.scenegraph.time.renderloop=true"
        return env

    def start(self, display, backend, timing):
        return subprocess.Popen([self.program], cwd=os.path.join(self.folder, "work"),
                                env=self.environment(display, backend, timing),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def stop(process):
    process.send_signal(signal.SIGKILL)
    process.wait()


def first_frame(home, display, backend):
    started = time.monotonic()
    process = home.start(display, backend, timing=True)
    found = threading.Event()
    at = [None]

    def read():
        pattern = re.compile(rb"frame rendered", re.IGNORECASE)
        for line in process.stderr:
            if not found.is_set() and pattern.search(line):
                at[0] = time.monotonic() - started
                found.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    found.wait(30)
    stop(process)
    reader.join(5)
    return at[0]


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


def idle_cpu(home, display, backend, seconds):
    process = home.start(display, backend, timing=False)
    # Drain the log so the program never waits on a full pipe.
    threading.Thread(target=lambda: [None for _ in process.stderr], daemon=True).start()
    time.sleep(5)
    begin, t0 = cpu_seconds(process.pid), time.monotonic()
    time.sleep(seconds)
    end, t1 = cpu_seconds(process.pid), time.monotonic()
    resident, peak = memory_mib(process.pid)
    stop(process)
    return 100.0 * (end - begin) / (t1 - t0), resident, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle-seconds", type=float, default=30.0)
    parser.add_argument("--backend", choices=("default", "software", "both"), default="both")
    args = parser.parse_args()

    program = os.path.join(args.build, "src", "pilot_ui", "Corvanta")
    if not os.path.exists(program):
        sys.exit("startup_idle: %s not built (scripts/setup)" % program)
    if shutil.which("Xvfb") is None:
        sys.exit("startup_idle: Xvfb is missing (scripts/setup installs it)")

    server, display = start_xvfb()
    home = Home(program)
    try:
        backends = ("default", "software") if args.backend == "both" else (args.backend,)
        for backend in backends:
            times = [first_frame(home, display, backend) for _ in range(args.runs)]
            measured = [t for t in times if t is not None]
            if not measured:
                print("%-8s first frame: none seen" % backend)
                continue
            print("%-8s first frame: median %.0f ms, lowest %.0f ms, highest %.0f ms (%d runs; target < 1000 ms)"
                  % (backend, 1000 * statistics.median(measured), 1000 * min(measured), 1000 * max(measured),
                     len(measured)))
            idle, resident, peak = idle_cpu(home, display, backend, args.idle_seconds)
            print("%-8s idle CPU: %.2f %% of one core over %.0f s (target < 1 %%)" % (backend, idle, args.idle_seconds))
            print("%-8s idle memory: %.0f MiB resident, %.0f MiB at the peak" % (backend, resident, peak))
    finally:
        home.remove()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
