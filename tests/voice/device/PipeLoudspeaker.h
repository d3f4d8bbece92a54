#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"

// A loudspeaker whose sound card's crystal runs fast or slow: a pipe sink of the sound server
// (SoundServer::loadPipeSink) drained through its FIFO by a thread of its own at
// rate x (1 + ppm / 10^6) frames a second of the system's clock, so that the server plays to it at
// that pace as it would to the card. What it drained is what the loudspeaker played, each frame at
// the time the card's pace gives it; where the server has nothing ready in time, the card plays
// silence (counted: the server did not keep up).
//
// The FIFO is made here, before the server's sink opens it, and its pipe holds about what a card's
// own buffer holds (341 ms of 48 kHz stereo). What was played is kept for a span (taken at
// once, so that memory does not grow as it plays).
//
// Threads: made and asked on the test's thread; a thread of its own drains the FIFO (named
// "card-reader": a card plays on while bench/voice/stall_threads.cpp stalls the rest). Locks:
// m_mutex, for what was played.
namespace devicetest
{
class PipeLoudspeaker
{
public:
    PipeLoudspeaker(std::string fifo, int channels, int rate, double ppm, Ms kept = Ms(120000));
    ~PipeLoudspeaker();
    PipeLoudspeaker(const PipeLoudspeaker &) = delete;
    PipeLoudspeaker &operator=(const PipeLoudspeaker &) = delete;

    // Whether the FIFO could be made and opened (false: the reason in error()).
    bool ready() const { return m_fd >= 0; }
    const std::string &error() const { return m_error; }
    int rate() const { return m_rate; }
    int channelCount() const { return m_channels; }
    // How much it has played, and how much of it was silence because the server had nothing ready
    // (where its sink runs: an idle PulseAudio pipe sink writes nothing at all), as its thread last
    // counted it (every 2 ms, later on a busy machine), and when.
    struct Played
    {
        Clock::time_point at;
        uint64_t frames = 0;
        uint64_t starved = 0;
        // The pace it played at since an earlier reading, in ppm of the system's clock.
        double ppmSince(const Played &earlier, int rate) const;
    };
    Played played() const;
    // The 10 ms pieces it played in a span of time, each stamped with when its last frame played.
    std::vector<Piece> pieces(Clock::time_point from, Clock::time_point to) const;

private:
    void run();
    // Keeps frames as played (m_mutex held).
    void keep(const int16_t *samples, size_t frames);

    const std::string m_fifo;
    const int m_channels;
    const int m_rate;
    const double m_pace; // frames a second
    std::string m_error;
    int m_fd = -1;     // the FIFO's reading end
    int m_keeper = -1; // a writing end of our own, so that reading never sees its end
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_starved{0};
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::optional<Clock::time_point> m_started; // when the first frame played
    uint64_t m_frames = 0;                      // played so far
    Clock::time_point m_framesAt;               // when its thread last counted them
    std::vector<int16_t> m_samples;             // the last frames played, a ring
    size_t m_keptFrames = 0;
};
} // namespace devicetest
