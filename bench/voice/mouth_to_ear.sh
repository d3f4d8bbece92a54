#!/usr/bin/env bash
# Mouth to ear at a real sound device (bench/voice/voice_mouth_to_ear.cpp tells what is measured),
# on both sound servers: this checkout's engine and, with --rev, the engine of an older commit, in
# turns. Builds the bench program here (build/) and, for REV, from REV's tree in build-compare/REV/
# with this checkout's bench source put into it for the build (and taken out again): the bench
# measures REV's engine with this checkout's measuring. For each server kind (PulseAudio, then
# PipeWire with its PulseAudio service) and each side, a private server of that kind is started in a
# folder of its own (scripts/lib/sound_server) with the bench's devices, the side's program runs
# against it, and the server is stopped again. Prints a table and appends it to
# build/bench-voice.md; each run's markers (their times at every point) go to
# build/bench-voice-device/.
#   bench/voice/mouth_to_ear.sh [--rev REV] [--quantum N] [--rate R] [-- PROGRAM ARGUMENTS]
# e.g. bench/voice/mouth_to_ear.sh -- --pairs 2 --starve 0     (a short run)
# MTE_SERVERS="pipewire" measures on one kind only. --quantum and --rate hold PipeWire's graph at a
# period (samples) and a rate, as many desktops hold it (scripts/lib/sound_server); with either,
# only PipeWire is measured.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
rev=""
graph=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rev | --quantum | --rate)
      [ $# -ge 2 ] || { echo "usage: mouth_to_ear.sh [--rev REV] [--quantum N] [--rate R] [-- ARGS]" >&2; exit 2; }
      if [ "$1" = --rev ]; then rev=$2; else graph+=("$1" "$2"); fi
      shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
extra=("$@")

"$root/scripts/setup" --target voice_mouth_to_ear >/dev/null
build="$root/build"
markdown="$build/bench-voice.md"
sides=("new ($(git -C "$root" rev-parse --short HEAD))=$build/bench/voice/voice_mouth_to_ear")
if [ -n "$rev" ]; then
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  source "$root/scripts/lib/compare_tree.sh"
  compare_tree "$root" "$rev"
  old=$compare_dir
  lists="$old/src/bench/voice/CMakeLists.txt"
  copied=0
  if [ ! -f "$old/src/bench/voice/voice_mouth_to_ear.cpp" ]; then
    cp "$root/bench/voice/voice_mouth_to_ear.cpp" "$old/src/bench/voice/"
    sed -n '/^# Mouth to ear/,$p' "$root/bench/voice/CMakeLists.txt" >>"$lists"
    copied=1
  fi
  built=0
  if cmake -S "$old/src" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
      -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null &&
      cmake --build "$old/build" --target voice_mouth_to_ear >"$old/build/voice_mouth_to_ear.log" 2>&1; then
    built=1
  fi
  if [ "$copied" -eq 1 ]; then
    git -C "$old/src" checkout -q -- bench/voice/CMakeLists.txt
    rm -f "$old/src/bench/voice/voice_mouth_to_ear.cpp"
  fi
  if [ "$built" -eq 1 ]; then
    sides=("$compare_short=$old/build/bench/voice/voice_mouth_to_ear" "${sides[@]}")
  else
    echo "mouth to ear: the bench does not build against $compare_short's engine ($old/build/voice_mouth_to_ear.log): only this checkout is measured" >&2
  fi
fi

source "$root/scripts/lib/sound_server"
work=$(mktemp -d /tmp/xelt-mte.XXXXXX)
server_dir=""
cleanup() {
  [ -z "$server_dir" ] || sound_server_stop "$server_dir"
  rm -rf "$work"
}
trap cleanup EXIT

mic_rate=192000
rows="$work/rows"
: >"$rows"
started=$(date +%s)
echo "mouth to ear: load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
servers=${MTE_SERVERS:-pulseaudio pipewire}
graphName=""
if [ ${#graph[@]} -gt 0 ]; then
  servers=pipewire
  graphName=" (graph ${graph[*]})"
fi
for kind in $servers; do
  for side in "${sides[@]}"; do
    name=${side%%=*}
    program=${side#*=}
    id="$kind-${name%% *}"
    server_dir="$work/$id"
    mkdir -p "$server_dir"
    # The talker's microphone is a pipe source, which hands the server what it reads from the pipe
    # 4096 bytes at a time: at 48 kHz mono that is 42.7 ms at once, a coarser device than a sound
    # card (which delivers in the periods its client asks for), and each transmission's first
    # datagram would wait for a different part of such a piece. At 192 kHz it is 10.7 ms.
    # The listener's microphone is not used: PipeWire's PulseAudio service has no null source, so
    # there it is a virtual source of a null sink's kind.
    if [ "$kind" = pulseaudio ]; then
      listener_mic="module-null-source source_name=listener_mic"
      label="PulseAudio, $name"
    else
      listener_mic="module-null-sink sink_name=listener_mic sink_properties=media.class=Audio/Source/Virtual"
      label="PipeWire$graphName, $name"
    fi
    graphArgs=()
    [ "$kind" = pipewire ] && graphArgs=("${graph[@]}")
    if ! sound_server_start "$kind" "$server_dir" "${graphArgs[@]}" \
        --load "module-null-sink sink_name=talker_out rate=48000 channels=2" \
        --load "module-null-sink sink_name=listener_out rate=48000 channels=2" \
        --load "$listener_mic" \
        --load "module-pipe-source source_name=talker_mic file=$server_dir/mic.fifo format=s16le rate=$mic_rate channels=1"; then
      echo "mouth to ear: no $kind server: $label not measured" >&2
      server_dir=""
      continue
    fi
    echo "mouth to ear: $label ($program)"
    status=0
    PULSE_SERVER="$sound_server_address" "$program" --mic-fifo "$server_dir/mic.fifo" --mic-rate "$mic_rate" --label "$label" \
      --rows "$rows" --log "$work/$id.log" --csv "$work/$id.csv" "${extra[@]}" \
      2>"$work/$id.err" | grep --line-buffered '^mte: ' | sed 's/^mte: /mouth to ear:   /' || status=$?
    if [ "$status" -ne 0 ]; then
      echo "mouth to ear: $label failed (status $status):" >&2
      tail -n 5 "$work/$id.err" >&2
    fi
    # The markers' times, for a closer look.
    mkdir -p "$root/build/bench-voice-device"
    cp "$work/$id.csv" "$root/build/bench-voice-device/" 2>/dev/null || true
    cp "$work/$id.log" "$root/build/bench-voice-device/" 2>/dev/null || true
    sound_server_stop "$server_dir"
    server_dir=""
  done
done
elapsed=$(($(date +%s) - started))

{
  echo
  echo "Mouth to ear at the device ($(date -u +%Y-%m-%d), $((elapsed / 60)) min $((elapsed % 60)) s; load average at the end $(cut -d' ' -f1-3 /proc/loadavg)): a marker's onset at the listener's null sink's monitor less its onset at the talker's pipe source; effects on, volumes 50 %."
  echo "Targets: at most 320 ms, a spread (max - min) of at most 20 ms; starved, at most 1 % of what is said lost."
  echo
  echo "| server, build | path | median | min | max | spread | markers heard | median after short quiet / after 30 s and more | parts: capture + on to the listener + listener's engine to its pulsesink + pulsesink to the device |"
  echo "|---|---|---|---|---|---|---|---|---|"
  sed -n 's/^delay //p' "$rows"
  echo
  echo "| server, build | path | every core busy: 10 ms pieces heard | delay before / during / after |"
  echo "|---|---|---|---|"
  sed -n 's/^starved //p' "$rows"
} | tee -a "$markdown"
