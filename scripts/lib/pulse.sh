# A sound server for the scripts on a machine without one: where no PulseAudio daemon answers,
# a headless one with a null sink and source, in a runtime folder of its own, so that no other
# program of the machine finds it or comes to depend on it.
#   start_pulse   uses the daemon that answers, or starts one and exports PULSE_SERVER for it;
#                 returns non-zero when none answers
#   stop_pulse    ends the daemon started here, if any, and removes its folder; a daemon that
#                 was already running is left alone
pulse_dir=""
pulse_pid=""

start_pulse() {
  command -v pulseaudio >/dev/null && command -v pactl >/dev/null || return 1
  # PulseAudio and its clients want a runtime folder; as root there is often none.
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-/tmp/xelt-runtime-$(id -u)}
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  if pactl info >/dev/null 2>&1; then
    return 0
  fi
  pulse_dir=$(mktemp -d /tmp/xelt-pulse.XXXXXX) || return 1
  # In the foreground of a background job (not -D), so that its process id is known here. Off any
  # session bus: a daemon refuses to start where another has taken its name on the bus (the test
  # run's private keychain bus, with the test run's own daemon).
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR="$pulse_dir" pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false \
    --use-pid-file=false \
    --load="module-native-protocol-unix socket=$pulse_dir/native" \
    --load="module-null-sink sink_name=nullsink" \
    --load="module-null-source source_name=nullsrc" </dev/null >"$pulse_dir/pulse.log" 2>&1 &
  pulse_pid=$!
  # Up to 20 s while it lives: on a loaded machine (a parallel test run) it can take seconds.
  for _ in $(seq 1 200); do
    if PULSE_SERVER="unix:$pulse_dir/native" pactl info >/dev/null 2>&1; then
      export PULSE_SERVER="unix:$pulse_dir/native"
      return 0
    fi
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.1
  done
  stop_pulse
  return 1
}

stop_pulse() {
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
    pulse_pid=""
  fi
  if [ -n "$pulse_dir" ]; then
    rm -rf "$pulse_dir"
    pulse_dir=""
  fi
}
