#!/usr/bin/env bash
# Radio voice at rest and at work, this checkout's plugin against the plugin of an older commit, in
# one run (bench/voice/at_rest.py tells what is measured): builds the plugin of REV from a worktree
# in build-compare/REV/ and this checkout's plugin, the stand-in host, the fake servers and the
# console client in build/; lays out a simulator folder for each side (the demo's layout, the side's
# plugin in it) and measures them in turns, ROUNDS rounds of SECONDS seconds per phase.
#   bench/voice/at_rest.sh REV [ROUNDS] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
rev=$1
rounds=${2:-2}
seconds=${3:-20}

"$root/scripts/setup" --target xelt_pilot --target demo_flight --target fsd_server --target ts2_server \
  --target xelt_voice_server --target xelt_ui_console
build="$root/build"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")

source "$root/scripts/lib/compare_tree.sh"
compare_tree "$root" "$rev"
short=$compare_short
old=$compare_dir
cmake -S "$old/src" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$old/build" --target xelt_pilot >/dev/null

# One simulator folder per side: the demo's layout, each with its own plugin.
sims="$build/bench-voice"
rm -rf "$sims"
cmake --install "$build" --prefix "$sims/new" >/dev/null
cmake --install "$build" --prefix "$sims/new" --component stand_in_sounds >/dev/null
cp "$build/tools/demo_flight/demo_flight" "$sims/new/X-Plane"
cp -r "$sims/new" "$sims/$short"
plugin=$(find "$old/build" -name xelt_pilot.xpl -path '*xpl*' | head -n 1)
cp "$plugin" "$sims/$short/Resources/plugins/xelt_pilot/lin_x64/xelt_pilot.xpl"

source "$root/scripts/lib/pulse.sh"
trap stop_pulse EXIT
start_pulse || { echo "voice bench: no sound server" >&2; exit 1; }
echo "voice bench: new = this checkout ($(git -C "$root" rev-parse --short HEAD)), old = $short; $rounds rounds of $seconds s per phase; load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/bench/voice/at_rest.py" --tools "$build" --side "$short=$sims/$short" --side "new=$sims/new" \
  --rounds "$rounds" --seconds "$seconds" --markdown "$build/bench-voice.md"
echo "voice bench: load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
