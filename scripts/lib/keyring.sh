# A private Secret Service for the tests: a D-Bus session bus of its own (no service activation, so
# nothing else is ever started on it) and gnome-keyring on that bus, its login keyring made and
# unlocked with a throw-away password, everything in one temporary folder. The desktop program's
# keychain tests store and read secrets there; the user's own keyring is never touched.
#   start_keyring   exports DBUS_SESSION_BUS_ADDRESS; returns non-zero when the service is not up
#   stop_keyring    ends the two processes started here and removes the folder
keyring_dir=""
keyring_bus_pid=""
keyring_daemon_pid=""

start_keyring() {
  command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null || return 1
  keyring_dir=$(mktemp -d /tmp/xelt-keyring.XXXXXX) || return 1
  mkdir -p "$keyring_dir/run" "$keyring_dir/data" "$keyring_dir/home"
  chmod 700 "$keyring_dir" "$keyring_dir/run"
  cat >"$keyring_dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$keyring_dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$keyring_dir/bus.conf" --nofork --nopidfile \
    >"$keyring_dir/bus.log" 2>&1 &
  keyring_bus_pid=$!
  for _ in $(seq 1 50); do
    [ -S "$keyring_dir/bus" ] && break
    sleep 0.1
  done
  [ -S "$keyring_dir/bus" ] || return 1
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$keyring_dir/bus"

  # The password comes on standard input; the daemon keeps its keyrings and control socket in the
  # private folder, so it never finds (or joins) another daemon of this machine.
  printf '%s' "throwaway-$RANDOM$RANDOM" |
    env HOME="$keyring_dir/home" XDG_DATA_HOME="$keyring_dir/data" \
      XDG_RUNTIME_DIR="$keyring_dir/run" XDG_CONFIG_HOME="$keyring_dir/home/.config" \
      gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$keyring_dir/keyring.log" 2>&1 &
  keyring_daemon_pid=$!

  local owned=0
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'; then
      owned=1
      break
    fi
    sleep 0.1
  done
  [ "$owned" -eq 1 ] || return 1

  # One store, look-up and removal, as the program makes them: the default collection is there
  # and unlocked.
  if command -v secret-tool >/dev/null; then
    printf 'probe' | secret-tool store --label="xelt probe" xelt-probe "$$" || return 1
    [ "$(secret-tool lookup xelt-probe "$$")" = probe ] || return 1
    secret-tool clear xelt-probe "$$" || return 1
  fi
  return 0
}

stop_keyring() {
  local pid
  for pid in "$keyring_daemon_pid" "$keyring_bus_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  keyring_daemon_pid=""
  keyring_bus_pid=""
  if [ -n "$keyring_dir" ]; then
    rm -rf "$keyring_dir"
    keyring_dir=""
  fi
}
