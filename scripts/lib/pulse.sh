# Sound servers for the scripts on a machine without one (scripts/lib/sound_server starts them):
# where no PulseAudio daemon answers, a headless one with a null sink and source, in a folder of
# its own, so that no other program of the machine finds it or comes to depend on it; and, for the
# tests, a private PipeWire with its PulseAudio service beside it.
#   start_pulse      uses the daemon that answers, or starts one and exports PULSE_SERVER for it;
#                    returns non-zero when none answers
#   stop_pulse       ends the daemon started here, if any, and removes its folder; a daemon that
#                    was already running is left alone
#   start_pipewire   starts a private PipeWire (a null sink and source) and exports its address as
#                    XELT_PIPEWIRE_SERVER (PULSE_SERVER is left as it is); non-zero when it does
#                    not answer
#   stop_pipewire    ends it and removes its folder
# The servers started here are background jobs of the calling shell and die with it, however it
# ends; the stop functions are for an orderly end.
source "$(dirname "${BASH_SOURCE[0]}")/sound_server"

pulse_dir=""
pipewire_dir=""

start_pulse() {
  command -v pulseaudio >/dev/null && command -v pactl >/dev/null || return 1
  # PulseAudio's clients want a runtime folder; as root there is often none.
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-/tmp/xelt-runtime-$(id -u)}
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  if pactl info >/dev/null 2>&1; then
    return 0
  fi
  pulse_dir=$(mktemp -d /tmp/xelt-pulse.XXXXXX) || return 1
  if sound_server_start pulseaudio "$pulse_dir" --load "module-null-sink sink_name=nullsink" \
      --load "module-null-source source_name=nullsrc"; then
    export PULSE_SERVER="$sound_server_address"
    return 0
  fi
  stop_pulse
  return 1
}

# Stops the server started in a folder and removes the folder; nothing for "".
_stop_private_server() {
  [ -n "$1" ] || return 0
  sound_server_stop "$1"
  rm -rf "$1"
}

stop_pulse() {
  _stop_private_server "$pulse_dir"
  pulse_dir=""
}

start_pipewire() {
  pipewire_dir=$(mktemp -d /tmp/xelt-pipewire.XXXXXX) || return 1
  # PipeWire's PulseAudio service has no null source: a virtual source of a null sink's kind.
  if sound_server_start pipewire "$pipewire_dir" --load "module-null-sink sink_name=nullsink" \
      --load "module-null-sink sink_name=nullsrc sink_properties=media.class=Audio/Source/Virtual"; then
    export XELT_PIPEWIRE_SERVER="$sound_server_address"
    return 0
  fi
  stop_pipewire
  return 1
}

stop_pipewire() {
  _stop_private_server "$pipewire_dir"
  pipewire_dir=""
  unset XELT_PIPEWIRE_SERVER
}
