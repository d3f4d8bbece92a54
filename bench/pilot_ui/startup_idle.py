#!/usr/bin/env python3
"""Start-up time to the first frame and idle CPU of the desktop program, on a private X server.

    bench/pilot_ui/startup_idle.py [--build DIR] [--baseline DIR] [--runs N] [--idle-seconds S]
                                   [--backend auto|opengl|software|all]
                                   [--session-seconds S] [--settle-seconds S] [--session-rounds N]

Each run starts a copy of build/src/pilot_ui/Corvanta in a temporary home (settings, temporary and
run-time folders of its own) on an Xvfb display, with the UI link pointed at a loopback port where
nothing listens, so the window shows the connect overlay with its error and then idles.

- First frame: the time from starting the process to the render loop's first "frame rendered"
  message (Qt's qt.scenegraph.time.renderloop category, read from the program's standard error as
  it arrives). Median, lowest and highest of --runs starts.
- Idle CPU: one more start without that logging; after 5 s the process's user and system time over
  --idle-seconds, as a share of one core; then its resident memory and the peak of it (VmRSS and
  VmHWM of /proc/PID/status).

- Before and after a busy session (unless --session-seconds is 0): one more start, signed in with the
  stored credentials against the fakes of pilot_ui_busy_session (of --build, for every build
  measured: the web API, and a plugin on the UI link), in a private keychain (scripts/lib/keyring.sh). The idle CPU over
  --idle-seconds signed in and offline; then the pilot opens TCAS (a click on its button), and the
  plugin plays --session-seconds of a busy network session (online, 300 pilots coming and going
  around the own aircraft on the TCAS display, the controllers' list, a frequency text a second and
  a private text every 3 s) and goes offline; the pilot closes TCAS and reads the private texts
  (MSG, then Escape), and after --settle-seconds the idle CPU over --idle-seconds again. The two
  figures should be equal: nothing the session started may keep working after it. Each build does
  --session-rounds of them, the builds taking turns.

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


class Keyring:
    """A private Secret Service (scripts/lib/keyring.sh) for the signed-in runs, stopped on close."""

    def __init__(self):
        script = ('source "%s/scripts/lib/keyring.sh"; start_keyring || exit 1; '
                  'echo "$DBUS_SESSION_BUS_ADDRESS"; read -r _; stop_keyring' % ROOT)
        self.process = subprocess.Popen(["bash", "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.process.wait()
            sys.exit("startup_idle: no private keychain (dbus-daemon, gnome-keyring)")

    def close(self):
        try:
            self.process.stdin.write("\n")
            self.process.stdin.flush()
        except OSError:
            pass
        self.process.wait(30)


class Peers:
    """The fake web API and the fake plugin of one signed-in run (pilot_ui_busy_session)."""

    def __init__(self, driver, home):
        settings = os.path.join(home.folder, "config/PilotClient/XELT Pilot Client.conf")
        self.process = subprocess.Popen(
            [driver, "--settings", settings],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.seen = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()
        if not self.wait_for("ready", 60):
            self.close()
            sys.exit("startup_idle: the fake peers did not start")

    def read(self):
        for line in self.process.stdout:
            with self.seen:
                self.lines.append(line.strip())
                self.seen.notify_all()

    def wait_for(self, line, timeout):
        with self.seen:
            return self.seen.wait_for(lambda: line in self.lines, timeout)

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def close(self):
        try:
            self.send("quit")
        except OSError:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def click(display, window, x, y):
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"],
                   env=dict(os.environ, DISPLAY=display), check=False)


def press(display, window, key):
    subprocess.run(["xdotool", "key", "--window", window, key], env=dict(os.environ, DISPLAY=display), check=False)


def main_window(display, pid):
    found = subprocess.run(["xdotool", "search", "--pid", str(pid), "--name", "XELT Pilot Client"],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, text=True).stdout.split()
    return found[0] if found else None


# Where the main layer's buttons are in its 520 x 640 window.
TCAS_BUTTON = (72, 602)
MSG_BUTTON = (322, 553)


def cpu_share(pid, seconds):
    begin, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - begin) / (time.monotonic() - t0)


def session_idle(driver, home, display, mode, idle_seconds, session_seconds, settle_seconds):
    """Idle CPU signed in and offline before a busy session and after it; None when a step failed.
    Each run has a keychain of its own: a sign-in kept from an earlier run's web API is unknown to
    this one's."""
    keyring = Keyring()
    previous_bus = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = keyring.address
    peers = Peers(driver, home)
    process = home.start(display, mode, timing=False)
    threading.Thread(target=lambda: [None for _ in process.stderr], daemon=True).start()
    try:
        if not peers.wait_for("signed in", 120):
            print("startup_idle: %s: the program did not sign in" % mode, file=sys.stderr)
            return None
        time.sleep(5)
        window = main_window(display, process.pid)
        if window is None:
            return None
        before = cpu_share(process.pid, idle_seconds)
        click(display, window, *TCAS_BUTTON)
        time.sleep(2)
        peers.send("session %g" % session_seconds)
        if not peers.wait_for("offline", session_seconds + 120):
            print("startup_idle: %s: the session did not end" % mode, file=sys.stderr)
            return None
        time.sleep(2)
        # TCAS closed again; the private texts read (the messages popup opened and closed).
        click(display, window, *TCAS_BUTTON)
        time.sleep(1)
        click(display, window, *MSG_BUTTON)
        time.sleep(2)
        press(display, window, "Escape")
        time.sleep(settle_seconds)
        after = cpu_share(process.pid, idle_seconds)
        return before, after
    finally:
        stop(process)
        peers.close()
        keyring.close()
        if previous_bus is None:
            os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
        else:
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = previous_bus


def measure_sessions(driver, homes, display, mode, rounds, idle_seconds, session_seconds, settle_seconds):
    """Per build name: the (before, after) pairs of its sessions, the builds taking turns."""
    results = {name: [] for name in homes}
    for _ in range(rounds):
        for name, home in homes.items():
            pair = session_idle(driver, home, display, mode, idle_seconds, session_seconds, settle_seconds)
            if pair is not None:
                results[name].append(pair)
    return results


def report_sessions(mode, name, pairs, idle_seconds, session_seconds, label):
    prefix = "%-8s %-4s" % (mode, label)
    if not pairs:
        print("%s busy session: no figures" % prefix)
        return
    for before, after in pairs:
        print("%s idle CPU signed in, offline: %.2f %% before a busy session of %.0f s, %.2f %% after it "
              "(after/before %.2f; each over %.0f s)"
              % (prefix, before, session_seconds, after, after / before if before > 0 else float("nan"),
                 idle_seconds))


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
    parser.add_argument("--session-seconds", type=float, default=60.0,
                        help="length of the busy session (0: no session measured)")
    parser.add_argument("--settle-seconds", type=float, default=30.0)
    parser.add_argument("--session-rounds", type=int, default=1)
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
    # The peers of the signed-in runs come from --build, for every build measured.
    driver = os.path.join(args.build, "bench", "pilot_ui", "pilot_ui_busy_session")
    if args.session_seconds > 0:
        if not os.path.exists(driver):
            sys.exit("startup_idle: %s not built (scripts/setup)" % driver)
        if shutil.which("xdotool") is None:
            sys.exit("startup_idle: xdotool is missing (scripts/setup installs it)")

    server, display = start_xvfb()
    homes = {name: Home(os.path.join(build, "src", "pilot_ui", "Corvanta")) for name, build in builds.items()}
    # Every start has a keychain (a program without a session bus would have one launched for the
    # X display, with a keyring daemon on it, both left running).
    keyring = Keyring()
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = keyring.address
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
            if args.session_seconds > 0:
                sessions = measure_sessions(driver, homes, display, mode, args.session_rounds, args.idle_seconds,
                                            args.session_seconds, args.settle_seconds)
                for name in homes:
                    report_sessions(mode, name, sessions[name], args.idle_seconds, args.session_seconds,
                                    name if len(homes) > 1 else "")
                sys.stdout.flush()
    finally:
        keyring.close()
        for home in homes.values():
            home.remove()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
