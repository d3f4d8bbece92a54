#pragma once

// Everything of the audio side that depends on the platform, in one place. This build uses
// PulseAudio for sound and the X11 keymap for the push-to-talk key; another platform replaces
// these names, the keyboard reader (KeyboardState.h) and the device watch (AudioDeviceWatch.h).
namespace AudioPlatform
{
// GStreamer factories of the capture source, the playback sink and the device provider.
inline constexpr const char *SOURCE = "pulsesrc";
inline constexpr const char *SINK = "pulsesink";
inline constexpr const char *DEVICE_PROVIDER = "pulsedeviceprovider";
// The format the sound devices are asked for: the sound server converts the rate to and from the
// voice's 8 kHz itself, so that the pipelines need not resample. A platform whose devices take
// only their own format leaves these empty and the pipelines convert.
// Played voice goes out mono (servers copy it to every channel alike). A microphone is taken in
// stereo and mixed down here: servers mix a stereo microphone down to mono differently (PipeWire
// 3 dB louder than PulseAudio), while both copy a mono one to both channels alike; the pipeline's
// own mix is the same on both.
inline constexpr const char *DEVICE_CAPS = "audio/x-raw,rate=8000,channels=1";
inline constexpr const char *CAPTURE_DEVICE_CAPS = "audio/x-raw,rate=8000,channels=2";
// A capture from a source that is not the platform's device (a test's) keeps its channels.
inline constexpr const char *CAPTURE_CAPS = "audio/x-raw,rate=8000";

// Push-to-talk key codes are X keycodes: the key map has 256 of them, real keys use 8 to 255.
inline constexpr int KEY_COUNT = 256;
inline constexpr int FIRST_SCANNED_KEY = 8;
inline constexpr int LAST_SCANNED_KEY = 255;
// Left Control: the key used when none is configured.
inline constexpr int DEFAULT_PTT_KEY = 37;
} // namespace AudioPlatform
