#!/usr/bin/env bash
# What one output stream costs the sound server by its buffer (bench/voice/server_cost.py tells
# what is measured), on the PulseAudio daemon that answers or on a private one started here.
#   bench/voice/server_cost.sh [server_cost.py's arguments]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/lib/pulse.sh"
trap stop_pulse EXIT
start_pulse || { echo "server cost: no sound server" >&2; exit 1; }
echo "server cost: load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/bench/voice/server_cost.py" "$@"
