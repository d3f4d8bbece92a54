#!/usr/bin/env bash
# Mouth to ear at a real sound device (bench/voice/voice_mouth_to_ear.cpp tells what is measured),
# on both sound servers, for one or more builds of the bench program in turns: for each server
# kind (PulseAudio, then PipeWire with its PulseAudio service) and each side, a private server of
# that kind is started in a folder of its own (scripts/lib/sound_server) with the bench's devices,
# the side's program runs against it, and the server is stopped again. Prints a table and appends
# it to the markdown file.
#   bench/voice/mouth_to_ear.sh MARKDOWN NAME=PROGRAM [NAME=PROGRAM...] [-- PROGRAM ARGUMENTS]
# e.g. bench/voice/mouth_to_ear.sh build/bench-voice.md new=build/bench/voice/voice_mouth_to_ear
#      ... -- --pairs 2 --starve 0     (a short run)
# MTE_SERVERS="pipewire" measures on one kind only.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
markdown=$1
shift
sides=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  sides+=("$1")
  shift
done
[ "${1:-}" = "--" ] && shift
extra=("$@")
[ ${#sides[@]} -gt 0 ] || { echo "usage: mouth_to_ear.sh MARKDOWN NAME=PROGRAM... [-- ARGS]" >&2; exit 2; }

source "$root/scripts/lib/sound_server"
work=$(mktemp -d /tmp/xelt-mte.XXXXXX)
server_dir=""
cleanup() {
  [ -z "$server_dir" ] || sound_server_stop "$server_dir"
  rm -rf "$work"
}
trap cleanup EXIT

rows="$work/rows"
: >"$rows"
started=$(date +%s)
echo "mouth to ear: load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in ${MTE_SERVERS:-pulseaudio pipewire}; do
  for side in "${sides[@]}"; do
    name=${side%%=*}
    program=${side#*=}
    server_dir="$work/$kind-$name"
    mkdir -p "$server_dir"
    # The listener's microphone is not used: PipeWire's PulseAudio service has no null source, so
    # there it is a virtual source of a null sink's kind.
    if [ "$kind" = pulseaudio ]; then
      listener_mic="module-null-source source_name=listener_mic"
      label="PulseAudio, $name"
    else
      listener_mic="module-null-sink sink_name=listener_mic sink_properties=media.class=Audio/Source/Virtual"
      label="PipeWire, $name"
    fi
    if ! sound_server_start "$kind" "$server_dir" \
        --load "module-null-sink sink_name=talker_out rate=48000 channels=2" \
        --load "module-null-sink sink_name=listener_out rate=48000 channels=2" \
        --load "$listener_mic" \
        --load "module-pipe-source source_name=talker_mic file=$server_dir/mic.fifo format=s16le rate=48000 channels=1"; then
      echo "mouth to ear: no $kind server: $label not measured" >&2
      server_dir=""
      continue
    fi
    echo "mouth to ear: $label ($program)"
    status=0
    PULSE_SERVER="$sound_server_address" "$program" --mic-fifo "$server_dir/mic.fifo" --label "$label" \
      --rows "$rows" --log "$work/$kind-$name.log" --csv "$work/$kind-$name.csv" "${extra[@]}" \
      2>"$work/$kind-$name.err" | grep --line-buffered '^mte: ' | sed 's/^mte: /mouth to ear:   /' || status=$?
    if [ "$status" -ne 0 ]; then
      echo "mouth to ear: $label failed (status $status):" >&2
      tail -n 5 "$work/$kind-$name.err" >&2
    fi
    # The markers' times, for a closer look.
    mkdir -p "$root/build/bench-voice-device"
    cp "$work/$kind-$name.csv" "$root/build/bench-voice-device/" 2>/dev/null || true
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
