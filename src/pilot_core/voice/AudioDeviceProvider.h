#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "AudioDevice.h"
#include "AudioPlatform.h"

// The machine's audio devices, from the platform's GStreamer device provider. The provider is
// made on first use and is never left running: a listing starts it, takes its devices and stops
// it again (a running PulseAudio provider is told of every event of every client of the sound
// server, and GStreamer's provider leaks a little memory on each one). A provider that is missing
// or fails to start lists nothing. Listings run on a thread of the provider's own, which a sound
// server that hangs may hold: a caller waits for one at most LIST_WAIT and gets the last list the
// server gave when it takes longer. Safe to call from any thread; one listing or check at a time.
class AudioDeviceProvider
{
public:
    // The longest a listing waits for the sound server.
    static constexpr std::chrono::milliseconds LIST_WAIT{800};

    explicit AudioDeviceProvider(std::string factory = AudioPlatform::DEVICE_PROVIDER);
    ~AudioDeviceProvider();
    AudioDeviceProvider(const AudioDeviceProvider &) = delete;
    AudioDeviceProvider &operator=(const AudioDeviceProvider &) = delete;

    // The devices in the provider's order (selected is never set here); the last list when the
    // server does not answer within LIST_WAIT.
    std::vector<AudioDevice> listAudioDevices();

    // GStreamer devices -> records. kind < 0: the flags come from the device classes
    // ("Audio/Source" input, "Audio/Sink" output); 0: output only; > 0: input only. Devices of
    // unknown kinds, loopback devices and devices without an id are left out. Each record's line
    // is printed on standard output.
    static std::vector<AudioDevice> convertToAudioDeviceList(GList *devices, int kind);

    // The devices as a listing gives them within LIST_WAIT; none when the server did not answer in
    // that time or the provider could not start.
    std::optional<std::vector<AudioDevice>> listIfAnswered();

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
    // A listing on the worker, waited for at most the time; none when it did not come in time or
    // the provider could not start.
    std::optional<std::vector<AudioDevice>> listWithin(std::chrono::milliseconds wait);
    // One listing, on the worker; none when the provider could not start.
    std::optional<std::vector<AudioDevice>> listNow();
    void work();

    const std::string m_factory;
    mutable std::mutex m_mutex; // the provider
    GstDeviceProvider *m_provider = nullptr;
    bool m_failureLogged = false;

    std::mutex m_workMutex; // the worker and the listings' results
    std::condition_variable m_workCondition;
    std::thread m_worker;
    bool m_quit = false;
    uint64_t m_requested = 0; // listings asked for
    uint64_t m_finished = 0;  // listings done
    std::optional<std::vector<AudioDevice>> m_result; // of the listing done last
    std::vector<AudioDevice> m_lastList;              // the last list a server gave
};
