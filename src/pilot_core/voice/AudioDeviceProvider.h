#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "AudioDevice.h"
#include "AudioPlatform.h"

class RadioStack;

// The machine's audio devices, from the platform's GStreamer device provider. The provider is
// made on first use and is never left running: a listing starts it, takes its devices and stops
// it again (a running PulseAudio provider is told of every event of every client of the sound
// server, and GStreamer's provider leaks a little memory on each one). A provider that is missing
// or fails to start lists nothing. Safe to call from any thread; one listing or check at a time.
class AudioDeviceProvider
{
public:
    explicit AudioDeviceProvider(std::string factory = AudioPlatform::DEVICE_PROVIDER);
    ~AudioDeviceProvider();
    AudioDeviceProvider(const AudioDeviceProvider &) = delete;
    AudioDeviceProvider &operator=(const AudioDeviceProvider &) = delete;

    // The devices in the provider's order (selected is never set here).
    std::vector<AudioDevice> listAudioDevices();

    // GStreamer devices -> records. kind < 0: the flags come from the device classes
    // ("Audio/Source" input, "Audio/Sink" output); 0: output only; > 0: input only. Devices of
    // unknown kinds, loopback devices and devices without an id are left out. Each record's line
    // is printed on standard output.
    static std::vector<AudioDevice> convertToAudioDeviceList(GList *devices, int kind);

    // Applies the configured devices by id: the input whose id matches to the stack's capture and
    // the output whose id matches to its playback. Two empty ids do nothing (no listing).
    void setDefaultDevices(RadioStack &stack, const std::string &inputId, const std::string &outputId);

    // Whether the platform's sound server answers: the provider is made when it can be, started
    // to check and stopped again. The platform's capture source, which leaves a thread of its
    // sound library running for every failed start, is not started when it does not answer.
    bool serverAnswers();

    // The provider has been made (for tests).
    bool providerCreated() const;

private:
    // Makes the provider when that has not been done and starts it; false when it cannot be
    // (the failure is logged once). The caller stops it again.
    bool startLocked();

    const std::string m_factory;
    mutable std::mutex m_mutex;
    GstDeviceProvider *m_provider = nullptr;
    bool m_failureLogged = false;
};
