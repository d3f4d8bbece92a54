# Starts a headless PulseAudio daemon with a null sink and source when none answers.
start_pulse() {
  command -v pulseaudio >/dev/null || return 1
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-/tmp/xelt-runtime-$(id -u)}
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  if pactl info >/dev/null 2>&1; then
    return 0
  fi
  pulseaudio -D -n --exit-idle-time=-1 --system=false \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=nullsink" \
    --load="module-null-source source_name=nullsrc" >/dev/null 2>&1 || true
  for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
