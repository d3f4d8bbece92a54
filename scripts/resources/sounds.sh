#!/usr/bin/env bash
# Makes the desktop program's built-in sounds (src/pilot_ui/qml/sounds/*.wav): notification
# chimes synthesised with sox, the TCAS advisories spoken by espeak-ng, each in its format and
# length and with its chunk layout. The output is committed; run this only to remake it.
#   scripts/resources/sounds.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out="$root/src/pilot_ui/qml/sounds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chunks="$root/scripts/resources/wav_chunks.py"

# sox without dither, so that the output is the same every time.
sx() { sox -D -V1 "$@"; }

# finish NAME CHANNELS RATE BITS SECONDS LAYOUT SOURCE: converts SOURCE to the format, pads it with
# silence or cuts it to exactly round(SECONDS x RATE) frames, and writes NAME with the layout.
finish() {
  local name=$1 channels=$2 rate=$3 bits=$4 seconds=$5 layout=$6 source=$7
  local frames encoding=signed-integer
  frames=$(awk -v s="$seconds" -v r="$rate" 'BEGIN { printf "%d", s * r + 0.5 }')
  [ "$bits" -eq 8 ] && encoding=unsigned-integer
  sx "$source" -b "$bits" -e "$encoding" "$work/fit_$name" \
    rate -v "$rate" channels "$channels" pad 0 "$seconds" trim 0 "${frames}s"
  python3 "$chunks" "$layout" "$work/fit_$name" "$out/$name"
}

# tone FILE SECONDS FREQUENCY...: sine notes one after another, each faded in and out.
tone() {
  local file=$1 seconds=$2
  shift 2
  local parts=()
  for f in "$@"; do
    sx -n -r 44100 -c 1 -b 16 "$work/note_$f.wav" synth "$seconds" sine "$f" fade q 0.01 "$seconds" 0.08 vol 0.7
    parts+=("$work/note_$f.wav")
  done
  sx "${parts[@]}" "$file"
}

# Notifications.
tone "$work/connect.wav" 0.35 523.25 659.25 783.99
sx "$work/connect.wav" "$work/connect_tail.wav" pad 0 1.9 reverb 40
tone "$work/disconnect.wav" 0.3 783.99 523.25
sx "$work/disconnect.wav" "$work/disconnect_tail.wav" pad 0 0.5 reverb 30
tone "$work/freq.wav" 0.1 1318.51
tone "$work/freqme.wav" 0.12 1318.51 1760.00
sx "$work/freqme.wav" "$work/freqme_pad.wav" pad 0 0.14
tone "$work/private.wav" 0.45 987.77 739.99
sx "$work/private.wav" "$work/private_tail.wav" pad 0 0.25
tone "$work/wallop.wav" 0.12 1567.98 1567.98 1567.98
tone "$work/forceact.wav" 0.25 880.00 1174.66 880.00 1174.66 880.00 1174.66
sx -n -r 44100 -c 1 -b 16 "$work/broadcast.wav" synth 1.88 sine 440 sine 554.37 sine 659.25 \
  remix - fade q 0.4 1.88 0.6 vol 0.6
sx -n -r 8000 -c 1 -b 16 "$work/error.wav" synth 0.09 square 220 vol 0.5
sx -n -r 11025 -c 1 -b 16 "$work/selcal_buzzer.wav" synth 1.5 square 440 square 523.25 remix - \
  tremolo 8 60 vol 0.4

finish connect.wav 2 44100 16 2.99 info-after "$work/connect_tail.wav"
finish disconnect.wav 2 44100 16 1.15 plain "$work/disconnect_tail.wav"
finish freq.wav 2 44100 16 0.10 plain "$work/freq.wav"
finish freqme.wav 2 44100 16 0.38 plain "$work/freqme_pad.wav"
finish private.wav 2 44100 16 1.15 cue-after "$work/private_tail.wav"
finish wallop.wav 2 44100 16 0.39 list-before "$work/wallop.wav"
finish forceact.wav 2 44100 16 1.50 plain "$work/forceact.wav"
finish broadcast.wav 2 44100 16 1.88 bext-after "$work/broadcast.wav"
finish error.wav 1 8000 8 0.09 fmt18 "$work/error.wav"
finish selcal_buzzer.wav 1 11025 16 1.50 plain "$work/selcal_buzzer.wav"

# speak NAME BITS SECONDS TEXT: the phrase spoken, slowed down or sped up to fill SECONDS.
speak() {
  local name=$1 bits=$2 seconds=$3 text=$4
  espeak-ng -v en-us -s 190 -p 35 -w "$work/said_$name" "$text"
  local said factor
  said=$(soxi -D "$work/said_$name")
  factor=$(awk -v a="$said" -v b="$seconds" 'BEGIN { f = a / (b - 0.05); if (f < 0.9) f = 1; printf "%.4f", f }')
  sx "$work/said_$name" "$work/timed_$name" tempo -s "$factor" vol 0.9
  finish "$name" 1 11025 "$bits" "$seconds" plain "$work/timed_$name"
}

speak tcas_traffic.wav 16 1.15 "Traffic, traffic."
speak tcas_climb.wav 16 1.15 "Climb, climb."
speak tcas_descend.wav 16 1.47 "Descend, descend."
speak tcas_climb_incr.wav 8 2.49 "Increase climb, increase climb."
speak tcas_descend_incr.wav 8 2.72 "Increase descent, increase descent."
speak tcas_climb_now.wav 16 2.82 "Climb, climb now. Climb, climb now."
speak tcas_descend_now.wav 16 3.48 "Descend, descend now. Descend, descend now."
speak tcas_climb_x.wav 16 3.74 "Climb, crossing climb. Climb, crossing climb."
speak tcas_descend_x.wav 16 3.96 "Descend, crossing descend. Descend, crossing descend."
speak tcas_monitor_vs.wav 8 1.36 "Monitor vertical speed."
speak tcas_clear.wav 8 0.98 "Clear of conflict."

echo "sounds: wrote $(ls "$out"/*.wav | wc -l) files to $out"
