#!/usr/bin/env bash
# Runs the headless demo with the console client twice and checks that it leaves none of its own
# processes behind, the sound server included:
#   1. where no sound server answers, the demo starts one of its own (seen while it runs), and
#      nothing it started is running once it has ended;
#   2. where one answers (a PulseAudio daemon this test starts in a runtime folder of its own), the
#      demo starts none, and that daemon still runs and answers after the demo has ended.
# Every process the demo starts inherits a mark in its environment; a process that still carries
# the mark after the demo has ended was left behind (and is ended here).
#   demo_leftovers_test.sh SOURCE_DIR
set -uo pipefail
root=$1
seconds=20
work=$(mktemp -d /tmp/xelt-demo-leftovers.XXXXXX)
own_pulse=
marks=()

# The process ids whose environment carries the mark.
marked() {
  grep -lzx "XELT_DEMO_LEFTOVERS_MARK=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}

cleanup() {
  local mark pids
  for mark in "${marks[@]}"; do
    pids=$(marked "$mark")
    [ -n "$pids" ] || continue
    # shellcheck disable=SC2086
    kill $pids 2>/dev/null
    sleep 1
    pids=$(marked "$mark")
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
  done
  if [ -n "$own_pulse" ]; then
    kill "$own_pulse" 2>/dev/null
    wait "$own_pulse" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
  echo "demo_leftovers_test: PulseAudio is not installed (scripts/setup installs it)"
  exit 77
fi

fail=0

# Runs the demo with the given runtime folder and no other way to a sound server, the mark in its
# environment; notes every 0.2 s the names of the marked processes (in $work/NAME.seen), and
# afterwards waits up to 10 s for every marked process to end. Returns non-zero if any is left.
run_demo() {
  local name=$1 runtime=$2 mark="$1-$$-$RANDOM$RANDOM" pid status left pids p
  marks+=("$mark")
  env -u DISPLAY -u PULSE_SERVER XDG_RUNTIME_DIR="$runtime" XELT_DEMO_LEFTOVERS_MARK="$mark" \
    "$root/scripts/demo" --seconds "$seconds" --console >"$work/$name.out" 2>&1 &
  pid=$!
  : >"$work/$name.seen"
  while kill -0 "$pid" 2>/dev/null; do
    for p in $(marked "$mark"); do cat "/proc/$p/comm" 2>/dev/null; done >>"$work/$name.seen"
    sleep 0.2
  done
  wait "$pid"
  status=$?
  if [ $status -ne 0 ]; then
    echo "demo_leftovers_test ($name): the demo exited with $status"
    fail=1
  fi
  if ! grep -q "^demo: the flight ended" "$work/$name.out"; then
    echo "demo_leftovers_test ($name): the flight did not end as the demo's own"
    fail=1
  fi
  for _ in $(seq 1 50); do
    pids=$(marked "$mark")
    [ -z "$pids" ] && break
    sleep 0.2
  done
  if [ -n "$pids" ]; then
    left=1
    echo "demo_leftovers_test ($name): left running after the demo ended:"
    # shellcheck disable=SC2086
    ps -o pid=,args= -p "$(echo $pids | tr ' ' ,)" | sed 's/^/    /'
  else
    left=0
  fi
  if [ $status -ne 0 ] || [ $left -ne 0 ]; then
    echo "demo_leftovers_test ($name): the demo's output, last 40 lines:"
    tail -n 40 "$work/$name.out" | sed 's/^/    /'
  fi
  return $left
}

# 1. No sound server: an empty runtime folder, and nothing answers there.
mkdir -m 700 "$work/run-none"
if env -u PULSE_SERVER XDG_RUNTIME_DIR="$work/run-none" pactl info >/dev/null 2>&1; then
  echo "demo_leftovers_test: a sound server answers even with an empty runtime folder (a system-wide one?)"
  exit 77
fi
run_demo no-server "$work/run-none" || fail=1
if ! grep -qx pulseaudio "$work/no-server.seen"; then
  echo "demo_leftovers_test (no-server): the demo started no sound server of its own; what it said:"
  grep -E "^demo|PulseAudio|pulse" "$work/no-server.out" | head -n 40 | sed 's/^/    /'
  fail=1
fi

# 2. A sound server that was already running, in a runtime folder of this test's own.
mkdir -m 700 "$work/run-own"
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR="$work/run-own" pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false \
  --use-pid-file=false --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=nullsink" --load="module-null-source source_name=nullsrc" \
  </dev/null >"$work/own-pulse.log" 2>&1 &
own_pulse=$!
answers() { env -u PULSE_SERVER XDG_RUNTIME_DIR="$work/run-own" pactl info >/dev/null 2>&1; }
for _ in $(seq 1 200); do answers && break; sleep 0.1; done
if ! answers; then
  echo "demo_leftovers_test: could not start a PulseAudio daemon of the test's own"
  cat "$work/own-pulse.log"
  exit 1
fi
run_demo server-running "$work/run-own" || fail=1
if grep -qx pulseaudio "$work/server-running.seen"; then
  echo "demo_leftovers_test (server-running): the demo started a sound server though one answered"
  fail=1
fi
if ! kill -0 "$own_pulse" 2>/dev/null || ! answers; then
  echo "demo_leftovers_test (server-running): the sound server that was already running is gone"
  fail=1
fi

[ $fail -eq 0 ] && echo "demo_leftovers_test: nothing left behind; the running sound server left alone"
exit $fail
