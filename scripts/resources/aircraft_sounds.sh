#!/usr/bin/env bash
# Makes the aircraft sounds of the multiplayer-aircraft library, resources/sounds/: engines,
# reverse thrust, tyres rolling, flaps and gear, synthesised with sox as 16-bit mono WAV files at
# 16 kHz. They stand in for the simulator's own sound files: the library loads them from the
# simulator's folder under the same relative paths (Resources/sounds/...), and the stand-in
# simulator gets them there from the install (component stand_in_sounds). The engine and rolling
# sounds loop; flaps and gear play once per movement. The output is committed; run this only to
# remake it.
#   scripts/resources/aircraft_sounds.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out="$root/resources/sounds"
mkdir -p "$out/engine" "$out/contact" "$out/systems"

# sox without dither and with a fixed seed for its noise, so that the output is the same every
# time; every file 16 kHz, mono, 16 bits.
sx() { sox -D -R -V1 "$@"; }
fmt=(-r 16000 -c 1 -b 16 -e signed-integer)

# loop FILE SECONDS EFFECTS...: a loop whose end joins its start (the last 0.2 s faded in over the
# beginning).
loop() {
  local file=$1 seconds=$2
  shift 2
  local work
  work=$(mktemp -d)
  sx -n "${fmt[@]}" "$work/raw.wav" synth "$(awk -v s="$seconds" 'BEGIN { print s + 0.2 }')" "$@"
  sx "$work/raw.wav" "$work/head.wav" trim 0 0.2 fade t 0.2 0 0
  sx "$work/raw.wav" "$work/tail.wav" trim "$seconds" 0.2 fade t 0 0.2 0.2
  sx -m "$work/head.wav" "$work/tail.wav" "$work/join.wav"
  sx "$work/raw.wav" "$work/body.wav" trim 0.2 "$(awk -v s="$seconds" 'BEGIN { print s - 0.2 }')"
  sx "$work/join.wav" "$work/body.wav" "${fmt[@]}" "$file"
  rm -rf "$work"
}

e="$out/engine"
# Electric motor: a steady hum with its harmonic.
loop "$e/ENGINE_ELECTRIC_out.wav" 2 sine 400 sine 800 pinknoise remix - vol 0.3 lowpass 2500
# High-bypass jet: a broad roar with the fan's whine above it.
loop "$e/ENGINE_HI_BYPASS_JET_out.wav" 2 brownnoise pinknoise sine 2200 remix 1v0.7,2v0.4,3v0.05 \
  lowpass 5000 vol 0.8
# Low-bypass jet: a harsher, lower roar.
loop "$e/ENGINE_LO_BYPASS_JET_out.wav" 2 brownnoise whitenoise sine 1300 remix 1v0.8,2v0.2,3v0.04 \
  lowpass 4000 vol 0.8
# Turboprop: the propeller's buzz over the turbine's whine.
loop "$e/ENGINE_TURBOPROP_out.wav" 2 sawtooth 95 sine 1800 pinknoise remix 1v0.4,2v0.05,3v0.3 \
  lowpass 3000 vol 0.8
# Piston propeller: a throbbing drone.
loop "$e/PROPELLER_OF_AIRPLANE_out.wav" 2 sawtooth 65 square 130 brownnoise remix 1v0.4,2v0.1,3v0.3 \
  lowpass 1500 tremolo 26 40 vol 0.8
# Helicopter: rotor blade slaps.
loop "$e/PROPELLER_OF_HELO_out.wav" 2 brownnoise pinknoise remix 1v0.8,2v0.3 lowpass 1200 \
  tremolo 5 90 vol 0.9
# Reverse thrust: a loud hiss.
loop "$e/REVERSE_THRUST_out.wav" 2 whitenoise brownnoise remix 1v0.4,2v0.6 lowpass 6000 vol 0.8

# Tyres on the runway: a low rumble.
loop "$out/contact/roll_runway.wav" 2 brownnoise pinknoise remix 1v0.8,2v0.1 lowpass 400 vol 0.9

# Flaps: an electric motor running up and down again, 4 s.
sx -n "${fmt[@]}" "$out/systems/flap.wav" synth 4 sine 300-360 sine 900-1080 remix 1v0.3,2v0.1 \
  tremolo 40 20 fade t 0.3 4 0.5
# Gear: hydraulic whine with its pump, then the thump of the locks, 5 s.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sx -n "${fmt[@]}" "$work/whine.wav" synth 4.6 sine 180-150 brownnoise remix 1v0.3,2v0.3 tremolo 18 30 \
  fade t 0.4 4.6 0.3
sx -n "${fmt[@]}" "$work/thump.wav" synth 0.4 brownnoise lowpass 200 fade q 0.005 0.4 0.35 vol 0.9
sx "$work/whine.wav" "$work/thump.wav" "${fmt[@]}" "$out/systems/gear.wav"

for f in "$out"/*/*.wav; do soxi "$f" | awk -v f="${f#"$root"/}" '/Duration/ { print "sounds: " f ": " $3 }'; done
