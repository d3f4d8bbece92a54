#pragma once

#include <string>

#include <gst/gst.h>

// A plain player beside the engine: a tone played all along on a device by the platform's own sink
// as any program uses it (its default buffer), on the system's clock without keeping any step with
// its stream's clock. Where what it plays breaks, the machine was starved (the sound server or the
// recorder did not get their turn), not the engine.
//
// Threads: made, started and ended on one thread; GStreamer's streaming threads play it.
namespace devicetest
{
class PlainPlayer
{
public:
    PlainPlayer(std::string device, double hz, double amplitude = 0.2);
    ~PlainPlayer();
    PlainPlayer(const PlainPlayer &) = delete;
    PlainPlayer &operator=(const PlainPlayer &) = delete;

    // Plays until it is destroyed; false when it could not (the error in the process's log).
    bool start();

private:
    GstElement *m_pipeline = nullptr;
};
} // namespace devicetest
