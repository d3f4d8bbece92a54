#!/bin/sh
# Runs a test program on a private X server: Xvfb on a free display number of its own choosing,
# Qt's xcb platform. The server is stopped when the program ends; the program's exit status is
# the script's.
#   run_on_xvfb.sh PROGRAM [ARGUMENTS...]
set -u
dir=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb writes the display number it picked to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/server.log" &
server=$!
tries=0
while ! grep -q '^[0-9]' "$dir/display" 2>/dev/null; do
  tries=$((tries + 1))
  if [ $tries -gt 200 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "run_on_xvfb: Xvfb did not start" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
  sleep 0.05
done

DISPLAY=":$(head -n 1 "$dir/display")" QT_QPA_PLATFORM=xcb "$@"
