#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// What the sound server says of itself and of its devices, as it changes: whether it answers, and
// whether a device (by the id the pipelines select it by) exists. The pipelines' supervisor reads
// it to tell a device that is gone from one that failed, and to know when to try again: when the
// server answers again (it restarted, or started late) or the device is back.
//
// A watch never blocks its callers on the server: it keeps what the server told it last and is
// told of changes as they happen, on a thread of its own. A server that hangs leaves it waiting
// there, not the caller. Implementations are safe to call from any thread.
class AudioDeviceWatch
{
public:
    // Called on the watch's own thread after each change (the server came or went, a device was
    // added or removed). It must not block and must not call back into the watch's start or stop.
    using Changed = std::function<void()>;

    virtual ~AudioDeviceWatch() = default;

    // Starts watching and calls onChange from then on; waits at most the time given for the
    // server's first answer (none: the watch goes on waiting for it by itself).
    virtual void start(Changed onChange, std::chrono::milliseconds firstAnswer) = 0;
    // Stops watching; no call of onChange runs once it returns. Idempotent.
    virtual void stop() = 0;

    // The server answers and has told the watch its devices.
    virtual bool serverAnswers() const = 0;
    // The server answers and has an input (a source) or an output (a sink) with this id.
    virtual bool hasDevice(bool input, const std::string &id) const = 0;
    // The server's name as it gives it (PipeWire's PulseAudio service says "on PipeWire" in it);
    // empty while it does not answer.
    virtual std::string serverName() const = 0;

    // The platform's watch.
    static std::unique_ptr<AudioDeviceWatch> createPlatform();
};
