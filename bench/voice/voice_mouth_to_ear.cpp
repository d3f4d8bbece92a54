// Mouth to ear at a real sound device: two voice engines (the facade with the platform's pulsesrc
// and pulsesink) in one process against the sound server that PULSE_SERVER names, a talker and a
// listener, each with fake voice servers of its own, which this program joins:
//
//   talker's microphone    a pipe source, fed in real time by this program: silence, and at known
//                          times short tone bursts (the markers), each of its own frequency
//   talker                 push-to-talk held by a fake keyboard; COM1 plays the TeamSpeak 2 channel,
//                          COM2 is on UNICOM 122.800 for the network voice service
//   relay                  what the talker sends reaches the listener's servers at once: TeamSpeak 2
//                          voice as the server passes it on, the network voice service's RadioTX
//                          as a RadioRX on the listener's COM2
//   listener's output      a null sink; its monitor is recorded
//
// Both device streams (the microphone source and the listener's monitor) are recorded with parec
// at their own rate and channels; each recording's time line is the lower envelope of the times
// its data arrived (a sample is never delivered before it exists), so that both are timed alike.
// Mouth to ear is when a marker's onset reaches the listener's device minus when it reached the
// talker's microphone source; the markers are found by their frequency (12 ms Hann windows every
// 0.5 ms; the onset is where the window's level first reaches half of the burst's peak).
//
// On the way the program also notes when a marker passes the talker's capture (the pulsesrc's
// output), when the datagram with it reaches the listener (decoded at the relay) and when the
// listener's pulsesink is handed it, so that the delay can be split into its parts.
//
// Phases: a first transmission after the start (reported on its own); transmissions on both paths
// in turns, with quiet spells between them (a cycle of lengths, each pair of transmissions after
// the same spell); then, per path, one long transmission during which every core is kept busy
// for a while by busy loops in other processes at the same priority as the engines ("starved").
// The recorders, the microphone feed, the relay and the fake servers run at a real-time priority
// where the system allows it, so that the starved CPU falls on the engines alone.
//
//   voice_mouth_to_ear --mic-fifo PATH [--label TEXT] [--pairs N] [--gaps S,S,...] [--starve S]
//                      [--effects on|off] [--rows FILE] [--log FILE] [--csv FILE]
// Device names (the bench's sound server loads them): talker_mic (a pipe source on PATH, s16le
// mono at --mic-rate), talker_out, listener_mic, listener_out (null sinks/sources).
// --busy S runs one busy loop for S seconds (what the program starts for the starved phase).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <poll.h>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include "FakeTS2Server.h"
#include "FakeVoiceServer.h"
#include "KeyboardState.h"
#include "Log.h"
#include "MsgPack.h"
#include "OpusVoice.h"
#include "SpeexVoice.h"
#include "VoiceManager.h"

extern char **environ;

namespace
{
// -------------------------------------------------------------------------------------------------
// Time and priorities

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void sleepUntil(double t)
{
    timespec ts{};
    ts.tv_sec = time_t(t);
    ts.tv_nsec = long((t - double(ts.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
    {
    }
}

// The measuring side (microphone feed, recorders, relay, fake servers) runs at this real-time
// priority where allowed; the engines stay at the normal priority.
constexpr int RIG_PRIORITY = 20;
std::atomic<bool> s_rigRealtime{true};

void rigPriority(pid_t tid)
{
    sched_param param{};
    param.sched_priority = RIG_PRIORITY;
    if (sched_setscheduler(tid, SCHED_FIFO, &param) != 0)
        s_rigRealtime = false;
}

void rigPriorityHere()
{
    rigPriority(pid_t(gettid()));
}

std::set<pid_t> threadIds()
{
    std::set<pid_t> ids;
    if (DIR *dir = opendir("/proc/self/task"))
    {
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ids.insert(pid_t(atoi(entry->d_name)));
        closedir(dir);
    }
    return ids;
}

// -------------------------------------------------------------------------------------------------
// Streams of audio with the times their samples passed a point

// Mono samples (in 16-bit units) with the times they came, timed in one of three ways:
//   LINEAR   a device's recording, continuous: a sample's time is its position at the device's
//            rate from an origin, the lower envelope of the arrivals within ENVELOPE_SECONDS of it
//            (a sample never comes before it exists; the envelope is local, as a server's stream
//            may slip against the clock, or lose a piece, over a run);
//   FLOWING  a live source's buffers: each sample as long before its buffer's arrival as the
//            samples after it in the buffer last (the last one at the arrival);
//   ARRIVAL  buffers handed on whole (a datagram, a buffer given to a sink): every sample of a
//            buffer at the buffer's arrival.
class Stream
{
public:
    enum Timing
    {
        LINEAR,
        FLOWING,
        ARRIVAL,
    };
    Stream(double rate, Timing timing) : m_rate(rate), m_timing(timing) {}

    double rate() const { return m_rate; }
    void setRate(double rate) { m_rate = rate; }
    size_t size() const { return m_samples.size(); }
    const std::vector<float> &samples() const { return m_samples; }

    void append(const float *samples, size_t count, double arrival)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.insert(m_samples.end(), samples, samples + count);
        m_stamps.push_back({m_samples.size(), arrival});
    }

    static constexpr double ENVELOPE_SECONDS = 1.5;

    // The local origins of a linear time line (the first second is left out: a recording may
    // start with a backlog); how far they moved over the run and the most any one arrival came
    // after the envelope.
    void finish(double skipSeconds = 1.0)
    {
        if (m_timing != LINEAR || m_stamps.empty())
            return;
        const double start = m_stamps.front().second + skipSeconds;
        size_t first = 0;
        while (first + 1 < m_stamps.size() && m_stamps[first].second < start)
            ++first;
        m_stamps.erase(m_stamps.begin(), m_stamps.begin() + long(first));
        std::vector<double> raw;
        for (const auto &[end, t] : m_stamps)
            raw.push_back(t - double(end) / m_rate);
        m_origins.assign(raw.size(), 0.0);
        size_t lo = 0, hi = 0;
        for (size_t i = 0; i < m_stamps.size(); ++i)
        {
            while (m_stamps[lo].second < m_stamps[i].second - ENVELOPE_SECONDS)
                ++lo;
            while (hi + 1 < m_stamps.size() && m_stamps[hi + 1].second <= m_stamps[i].second + ENVELOPE_SECONDS)
                ++hi;
            m_origins[i] = *std::min_element(raw.begin() + long(lo), raw.begin() + long(hi) + 1);
            m_maxLate = std::max(m_maxLate, raw[i] - m_origins[i]);
        }
        m_envelopeShift = m_origins.back() - m_origins.front();
    }
    double envelopeShift() const { return m_envelopeShift; }
    double maxLate() const { return m_maxLate; }

    double timeOf(double index) const
    {
        if (m_stamps.empty())
            return 0.0;
        auto it = std::upper_bound(m_stamps.begin(), m_stamps.end(), index,
                                   [](double i, const std::pair<size_t, double> &s) { return i < double(s.first); });
        if (it == m_stamps.end())
            it = std::prev(it);
        if (m_timing == LINEAR)
            return m_origins[size_t(it - m_stamps.begin())] + index / m_rate;
        if (m_timing == ARRIVAL)
            return it->second;
        return it->second - (double(it->first) - index) / m_rate;
    }

    // The first sample at or after the time.
    double indexAt(double time) const
    {
        auto it = std::lower_bound(m_stamps.begin(), m_stamps.end(), time,
                                   [](const std::pair<size_t, double> &s, double t) { return s.second < t; });
        if (it == m_stamps.end())
            return double(m_samples.size());
        if (m_timing == LINEAR)
            return std::clamp((time - m_origins[size_t(it - m_stamps.begin())]) * m_rate, 0.0,
                              double(m_samples.size()));
        double before = it == m_stamps.begin() ? 0.0 : double(std::prev(it)->first);
        if (m_timing == ARRIVAL)
            return before;
        return std::max(before, double(it->first) - (it->second - time) * m_rate);
    }
    Timing timing() const { return m_timing; }

private:
    double m_rate;
    Timing m_timing;
    std::mutex m_mutex;
    std::vector<float> m_samples;
    std::vector<std::pair<size_t, double>> m_stamps;
    std::vector<double> m_origins; // LINEAR: per stamp
    double m_envelopeShift = 0.0;
    double m_maxLate = 0.0;
};

struct Onset
{
    double time = 0.0;     // the onset
    double peak = 0.0;     // the burst's level (amplitude of its tone, 16-bit units)
    double duration = 0.0; // from the onset until the level falls under half its peak again
};

constexpr double WINDOW_SECONDS = 0.012;
constexpr double HOP_SECONDS = 0.0005;

// The level of one frequency in Hann windows over a stream.
class ToneLevel
{
public:
    ToneLevel(const Stream &stream, double hz) : m_stream(stream)
    {
        const size_t length = size_t(std::lround(WINDOW_SECONDS * stream.rate()));
        double sum = 0.0;
        for (size_t n = 0; n < length; ++n)
        {
            double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / double(length - 1));
            m_cos.push_back(float(w * std::cos(2.0 * M_PI * hz * double(n) / stream.rate())));
            m_sin.push_back(float(w * std::sin(2.0 * M_PI * hz * double(n) / stream.rate())));
            sum += w;
        }
        m_norm = 2.0 / sum;
    }
    size_t length() const { return m_cos.size(); }
    double at(size_t start) const
    {
        const std::vector<float> &x = m_stream.samples();
        if (start + m_cos.size() > x.size())
            return 0.0;
        double re = 0.0, im = 0.0;
        for (size_t n = 0; n < m_cos.size(); ++n)
        {
            re += double(x[start + n]) * m_cos[n];
            im += double(x[start + n]) * m_sin[n];
        }
        return m_norm * std::sqrt(re * re + im * im);
    }

private:
    const Stream &m_stream;
    std::vector<float> m_cos, m_sin;
    double m_norm = 0.0;
};

// The first burst of the frequency whose level reaches the threshold within [from, to] and stays
// above half its peak for at least minDuration (a click is not a burst).
std::optional<Onset> findOnset(const Stream &stream, double hz, double from, double to, double threshold,
                               double minDuration = 0.015)
{
    if (stream.size() == 0)
        return std::nullopt;
    ToneLevel level(stream, hz);
    const double rate = stream.rate();
    const size_t hop = std::max<size_t>(1, size_t(std::lround(HOP_SECONDS * rate)));
    const size_t length = level.length();
    auto lo = size_t(stream.indexAt(from));
    auto hi = std::min(stream.size(), size_t(stream.indexAt(to)));
    size_t scan = lo;
    while (scan + length <= hi)
    {
        std::optional<size_t> first;
        for (size_t s = scan; s + length <= hi; s += hop)
            if (level.at(s) >= threshold)
            {
                first = s;
                break;
            }
        if (!first)
            return std::nullopt;
        const size_t peakEnd = std::min(stream.size(), *first + size_t(0.06 * rate));
        double peak = 0.0;
        for (size_t s = *first; s + length <= peakEnd; s += hop)
            peak = std::max(peak, level.at(s));
        const double half = peak / 2.0;
        // The crossing of half the peak, at most 30 ms before the threshold was reached.
        const size_t back = size_t(0.03 * rate);
        size_t s = *first > scan + back ? *first - back : scan;
        double previous = level.at(s);
        double crossing = double(s);
        if (previous < half)
        {
            for (s += hop; s <= *first + hop; s += hop)
            {
                const double current = level.at(s);
                if (current >= half)
                {
                    crossing = double(s - hop) + double(hop) * (half - previous) / std::max(current - previous, 1e-9);
                    break;
                }
                previous = current;
            }
        }
        // The end: the level falls under half again (at most 0.3 s on).
        const size_t endLimit = std::min(stream.size(), size_t(crossing) + size_t(0.3 * rate));
        double end = double(endLimit);
        previous = half;
        for (size_t e = size_t(crossing) + hop; e + length <= endLimit; e += hop)
        {
            const double current = level.at(e);
            if (current < half)
            {
                end = double(e - hop) + double(hop) * (previous - half) / std::max(previous - current, 1e-9);
                break;
            }
            previous = current;
        }
        Onset onset;
        onset.peak = peak;
        // Where the window's centre is when its level is half the peak: the burst's start. A stream
        // of whole buffers takes the buffer that holds the burst's start (2 ms into it, so that a
        // crossing a little early does not take the buffer before).
        const double centre = crossing + double(length) / 2.0;
        onset.time = stream.timing() == Stream::ARRIVAL ? stream.timeOf(centre + 0.002 * rate) : stream.timeOf(centre);
        // In samples: a stream of whole buffers gives every sample of a buffer one time.
        onset.duration = (end - crossing) / rate;
        if (onset.duration >= minDuration)
            return onset;
        scan = std::max(size_t(end), *first + hop);
    }
    return std::nullopt;
}

// -------------------------------------------------------------------------------------------------
// The talker's microphone: a pipe source fed in real time

struct Burst
{
    int64_t start = 0; // sample index of the feed
    int64_t length = 0;
    double hz = 0.0;
    double amplitude = 0.0;
};

class MicFeed
{
public:
    static constexpr double CHUNK_SECONDS = 0.002;
    static constexpr double MAX_QUEUED_SECONDS = 0.1;

    MicFeed(const std::string &fifo, int rate) : m_rate(rate)
    {
        m_fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            throw std::runtime_error("cannot open the microphone's pipe " + fifo + ": " + strerror(errno));
        m_origin = now() + 0.05;
        m_thread = std::thread([this] { run(); });
    }
    ~MicFeed()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }

    // The feed's time of a sample, and the sample at a time.
    double timeOf(int64_t sample) const { return m_origin + double(sample) / m_rate; }
    int64_t sampleAt(double time) const { return int64_t(std::llround((time - m_origin) * m_rate)); }

    // A burst starting at the time (which must lie ahead): returns the time the burst starts in
    // the feed (on a sample).
    double addBurst(double start, double seconds, double hz, double amplitude)
    {
        Burst burst{sampleAt(start), int64_t(std::llround(seconds * m_rate)), hz, amplitude};
        std::lock_guard<std::mutex> lock(m_mutex);
        if (burst.start < m_written + int64_t(0.02 * m_rate))
            ++m_lateBursts;
        m_bursts.push_back(burst);
        return timeOf(burst.start);
    }
    int lateBursts() const { return m_lateBursts; }
    double maxLateness() const { return m_maxLateness; }
    // Seconds of audio the server did not take (its pipe full, as a device overruns), and the
    // feed's error when it ended early.
    double overrun() const { return double(m_overrun.load()) / m_rate; }
    std::string failure() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }

private:
    void run()
    {
        rigPriorityHere();
        const auto chunk = int64_t(std::lround(CHUNK_SECONDS * m_rate));
        std::vector<int16_t> pcm(size_t(chunk), 0);
        const double ramp = 0.002 * m_rate;
        while (!m_stop)
        {
            const double due = timeOf(m_written);
            sleepUntil(due);
            m_maxLateness = std::max(m_maxLateness.load(), now() - due);
            std::vector<Burst> active;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (auto it = m_bursts.begin(); it != m_bursts.end();)
                {
                    if (it->start + it->length <= m_written)
                        it = m_bursts.erase(it);
                    else
                    {
                        if (it->start < m_written + chunk)
                            active.push_back(*it);
                        ++it;
                    }
                }
            }
            for (int64_t i = 0; i < chunk; ++i)
            {
                const int64_t n = m_written + i;
                double value = 0.0;
                for (const Burst &b : active)
                {
                    const int64_t k = n - b.start;
                    if (k < 0 || k >= b.length)
                        continue;
                    double envelope = 1.0;
                    if (double(k) < ramp)
                        envelope = 0.5 - 0.5 * std::cos(M_PI * double(k) / ramp);
                    else if (double(b.length - 1 - k) < ramp)
                        envelope = 0.5 - 0.5 * std::cos(M_PI * double(b.length - 1 - k) / ramp);
                    value += envelope * b.amplitude * std::sin(2.0 * M_PI * b.hz * double(k) / m_rate);
                }
                pcm[size_t(i)] = int16_t(std::clamp(value, -32767.0, 32767.0));
            }
            // A device goes on at its pace and holds little: what the server has not taken once
            // the pipe holds MAX_QUEUED_SECONDS (a server that falls behind, or reads at a pace of
            // its own that runs slower than the clock) is lost, as a device's overrun. Unbounded,
            // the pipe's backlog would grow for good, up to what the pipe holds.
            const auto *bytes = reinterpret_cast<const uint8_t *>(pcm.data());
            size_t left = pcm.size() * 2;
            int queued = 0;
            if (ioctl(m_fd, FIONREAD, &queued) == 0 && double(queued) / 2.0 > MAX_QUEUED_SECONDS * m_rate)
            {
                m_overrun += int64_t(left / 2);
                left = 0;
            }
            while (left > 0)
            {
                ssize_t n = write(m_fd, bytes, left);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno == EAGAIN)
                {
                    m_overrun += int64_t(left / 2);
                    break;
                }
                if (n < 0)
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_failure = strerror(errno);
                    return;
                }
                bytes += n;
                left -= size_t(n);
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_written += chunk;
        }
    }

    const double m_rate;
    int m_fd = -1;
    double m_origin = 0.0;
    mutable std::mutex m_mutex;
    std::string m_failure;
    std::atomic<int64_t> m_overrun{0};
    std::deque<Burst> m_bursts;
    int64_t m_written = 0;
    std::atomic<int> m_lateBursts{0};
    std::atomic<double> m_maxLateness{0.0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// -------------------------------------------------------------------------------------------------
// A device's recording: parec at the device's own rate and channels

class Recorder
{
public:
    Recorder(const std::string &device, int rate, int channels) : m_stream(rate, Stream::LINEAR), m_channels(channels)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<std::string> args = {"parec", "-d", device, "--rate=" + std::to_string(rate),
                                         "--channels=" + std::to_string(channels), "--format=s16le", "--raw",
                                         "--latency-msec=10"};
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "parec", &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start parec");
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_fd = fds[0];
        rigPriority(m_pid);
        m_thread = std::thread([this] { run(); });
    }
    ~Recorder() { stop(); }

    void stop()
    {
        if (m_pid > 0)
        {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_endedEarly = true;
            else
            {
                kill(m_pid, SIGTERM);
                waitpid(m_pid, nullptr, 0);
            }
            m_pid = -1;
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        m_stream.finish();
    }
    Stream &stream() { return m_stream; }
    bool started() const { return m_stream.size() > 0; }
    // parec ended before it was stopped.
    bool endedEarly() const { return m_endedEarly; }
    // Seconds recorded against the seconds the recording ran.
    double seconds() const { return double(m_stream.size()) / m_stream.rate(); }

private:
    void run()
    {
        rigPriorityHere();
        std::vector<uint8_t> buffer(65536);
        std::vector<uint8_t> carry;
        std::vector<float> mono;
        const size_t frameBytes = size_t(2 * m_channels);
        for (;;)
        {
            ssize_t n = read(m_fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            const double arrival = now();
            carry.insert(carry.end(), buffer.begin(), buffer.begin() + n);
            const size_t frames = carry.size() / frameBytes;
            mono.resize(frames);
            for (size_t f = 0; f < frames; ++f)
            {
                double sum = 0.0;
                for (int c = 0; c < m_channels; ++c)
                {
                    int16_t v;
                    std::memcpy(&v, carry.data() + f * frameBytes + size_t(2 * c), 2);
                    sum += v;
                }
                mono[f] = float(sum / m_channels);
            }
            carry.erase(carry.begin(), carry.begin() + long(frames * frameBytes));
            m_stream.append(mono.data(), frames, arrival);
        }
    }

    Stream m_stream;
    int m_channels;
    bool m_endedEarly = false;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_thread;
};

// -------------------------------------------------------------------------------------------------
// Audio passing a pad of an engine's pipeline

struct PadTap
{
    explicit PadTap(Stream::Timing timing) : stream(8000.0, timing) {}
    Stream stream;
    std::atomic<bool> attached{false};

    static GstPadProbeReturn onBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer data)
    {
        auto *tap = static_cast<PadTap *>(data);
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (buffer == nullptr)
            return GST_PAD_PROBE_OK;
        const double arrival = now();
        GstCaps *caps = gst_pad_get_current_caps(pad);
        if (caps == nullptr)
            return GST_PAD_PROBE_OK;
        GstAudioInfo audio;
        const bool known = gst_audio_info_from_caps(&audio, caps);
        gst_caps_unref(caps);
        if (!known || GST_AUDIO_INFO_CHANNELS(&audio) < 1)
            return GST_PAD_PROBE_OK;
        const int channels = GST_AUDIO_INFO_CHANNELS(&audio);
        const GstAudioFormat format = GST_AUDIO_INFO_FORMAT(&audio);
        if (format != GST_AUDIO_FORMAT_S16LE && format != GST_AUDIO_FORMAT_F32LE)
            return GST_PAD_PROBE_OK;
        if (tap->stream.size() == 0)
            tap->stream.setRate(GST_AUDIO_INFO_RATE(&audio));
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_PAD_PROBE_OK;
        const size_t sampleBytes = format == GST_AUDIO_FORMAT_S16LE ? 2 : 4;
        const size_t frames = map.size / (sampleBytes * size_t(channels));
        std::vector<float> mono(frames);
        for (size_t f = 0; f < frames; ++f)
        {
            double sum = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const uint8_t *p = map.data + (f * size_t(channels) + size_t(c)) * sampleBytes;
                if (sampleBytes == 2)
                {
                    int16_t v;
                    std::memcpy(&v, p, 2);
                    sum += v;
                }
                else
                {
                    float v;
                    std::memcpy(&v, p, 4);
                    sum += double(v) * 32768.0;
                }
            }
            mono[f] = float(sum / channels);
        }
        gst_buffer_unmap(buffer, &map);
        tap->stream.append(mono.data(), frames, arrival);
        return GST_PAD_PROBE_OK;
    }

    void attach(GstElement *pipeline, const char *element, const char *padName)
    {
        GstElement *e = gst_bin_get_by_name(GST_BIN(pipeline), element);
        if (e == nullptr)
            return;
        GstPad *pad = gst_element_get_static_pad(e, padName);
        if (pad != nullptr)
        {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, this, nullptr);
            gst_object_unref(pad);
            attached = true;
        }
        gst_object_unref(e);
    }
};

// -------------------------------------------------------------------------------------------------
// Keyboard and relay

// The talker's keyboard: only the push-to-talk key (the engine's default), held or not.
class PttKeyboard : public KeyboardState
{
public:
    void hold(bool down) { m_down = down; }
    void read(KeyMap &keys) override
    {
        constexpr int key = AudioPlatform::DEFAULT_PTT_KEY;
        keys.fill(0);
        if (m_down)
            keys[key / 8] = uint8_t(1u << (key % 8));
    }

private:
    std::atomic<bool> m_down{false};
};

enum Path
{
    TS2 = 0,
    NETWORK = 1,
};
const char *pathName(int path) { return path == TS2 ? "TeamSpeak 2" : "voice service (UNICOM)"; }
const char *pathShort(int path) { return path == TS2 ? "TS2" : "UNICOM"; }

constexpr uint32_t TS2_SENDER = 77;
constexpr uint16_t LISTENER_UNICOM_TRANSCEIVER = 1;

int udpSocket(uint16_t &port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        throw std::runtime_error("cannot bind a UDP socket");
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

// The talker's TeamSpeak 2 traffic passes here on its way to the talker's server; its voice goes on
// to the listener's server at once, which passes it to the listener as the server would.
class Ts2Relay
{
public:
    Ts2Relay(uint16_t talkerServerPort, FakeTS2Server &listenerServer, Stream &decoded)
        : m_listener(listenerServer), m_decoded(decoded)
    {
        m_front = udpSocket(m_port);
        uint16_t unused = 0;
        m_back = udpSocket(unused);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(talkerServerPort);
        connect(m_back, reinterpret_cast<sockaddr *>(&server), sizeof(server));
        m_thread = std::thread([this] { run(); });
    }
    ~Ts2Relay()
    {
        m_stop = true;
        m_thread.join();
        close(m_front);
        close(m_back);
    }
    uint16_t port() const { return m_port; }
    uint64_t relayed() const { return m_relayed; }

private:
    void run()
    {
        rigPriorityHere();
        std::vector<uint8_t> buffer(4096);
        sockaddr_in client{};
        bool hasClient = false;
        const std::vector<uint8_t> voiceHeader{0xF2, 0xBE, 0x00, 0x0C};
        while (!m_stop)
        {
            pollfd fds[2] = {{m_front, POLLIN, 0}, {m_back, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
            {
                socklen_t size = sizeof(client);
                ssize_t n = recvfrom(m_front, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&client),
                                     &size);
                if (n > 0)
                {
                    hasClient = true;
                    send(m_back, buffer.data(), size_t(n), 0);
                    std::vector<uint8_t> datagram(buffer.begin(), buffer.begin() + n);
                    if (n == 325 && std::equal(voiceHeader.begin(), voiceHeader.end(), datagram.begin()))
                    {
                        m_listener.sendRaw(m_listener.relayedVoice(datagram, TS2_SENDER));
                        const double arrival = now();
                        ++m_relayed;
                        std::vector<int16_t> pcm(5 * SpeexVoice::kFrameSamples);
                        if (m_decoder.decode(datagram.data() + 17, datagram.size() - 17, pcm.data(), 5))
                        {
                            std::vector<float> samples(pcm.begin(), pcm.end());
                            m_decoded.append(samples.data(), samples.size(), arrival);
                        }
                    }
                }
            }
            if ((fds[1].revents & POLLIN) && hasClient)
            {
                ssize_t n = recv(m_back, buffer.data(), buffer.size(), 0);
                if (n > 0)
                    sendto(m_front, buffer.data(), size_t(n), 0, reinterpret_cast<sockaddr *>(&client), sizeof(client));
            }
        }
    }

    FakeTS2Server &m_listener;
    Stream &m_decoded;
    SpeexVoiceDecoder m_decoder;
    int m_front = -1;
    int m_back = -1;
    uint16_t m_port = 0;
    std::atomic<uint64_t> m_relayed{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Both network voice servers on one thread: the talker's RadioTX goes out at once as a RadioRX to
// the listener on its UNICOM radio.
class NetworkRelay
{
public:
    NetworkRelay(const FakeVoice::SigningKeys &keys, Stream &decoded)
        : m_talker(keys), m_listener(keys), m_decoded(decoded), m_talkerPort(m_talker.port()),
          m_listenerPort(m_listener.port())
    {
        m_thread = std::thread([this] { run(); });
    }
    ~NetworkRelay()
    {
        m_stop = true;
        m_thread.join();
    }
    uint16_t talkerPort() const { return m_talkerPort; }
    uint16_t listenerPort() const { return m_listenerPort; }
    uint64_t relayed() const { return m_relayed; }

private:
    void run()
    {
        rigPriorityHere();
        constexpr uint64_t RADIO_TX = 4;
        while (!m_stop)
        {
            m_talker.runFor(std::chrono::milliseconds(1));
            for (const FakeVoice::ClientDatagram &d : m_talker.received())
            {
                if (d.type != RADIO_TX || !d.opened)
                    continue;
                MsgPackDocument document;
                if (!document.parse(d.plain.data(), d.plain.size()))
                    continue;
                MsgPackView root = document.root();
                bool last = false;
                if (root.size() < 2 || !root[0].isArray() || !root[1].getBool(last))
                    continue;
                std::vector<std::vector<uint8_t>> frames;
                for (MsgPackView frame = root[0].first(); frame.valid(); frame = frame.next())
                {
                    const uint8_t *bytes = nullptr;
                    size_t size = 0;
                    if (frame.isArray() && frame.size() > 0 && frame[0].getBytes(bytes, size))
                        frames.emplace_back(bytes, bytes + size);
                }
                m_listener.sendRadioRX(frames, last, {FakeVoice::RxEntry{LISTENER_UNICOM_TRANSCEIVER, -50.0, 0.0, 0.0}},
                                       "DLH123");
                const double arrival = now();
                ++m_relayed;
                std::vector<float> samples;
                for (const auto &frame : frames)
                {
                    std::array<int16_t, OpusVoice::kFrameSamples> pcm{};
                    int n = m_decoder.decode(frame.data(), frame.size(), pcm.data());
                    if (n > 0)
                        samples.insert(samples.end(), pcm.begin(), pcm.begin() + n);
                }
                if (!samples.empty())
                    m_decoded.append(samples.data(), samples.size(), arrival);
            }
            m_talker.clearReceived();
            m_listener.poll();
            m_listener.clearReceived();
        }
    }

    FakeVoice::FakeVoiceServer m_talker;
    FakeVoice::FakeVoiceServer m_listener;
    Stream &m_decoded;
    OpusVoiceDecoder m_decoder;
    const uint16_t m_talkerPort;
    const uint16_t m_listenerPort;
    std::atomic<uint64_t> m_relayed{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// -------------------------------------------------------------------------------------------------
// Measurement records and statistics

struct Marker
{
    int path = TS2;
    int transmission = 0; // -1: the first after the start; -2: the starved phase
    double quietBefore = 0.0;
    double hz = 0.0;
    double seconds = 0.0;
    double written = 0.0; // when the feed wrote its onset
    // Found at: the microphone source, the talker's capture, the relay, the listener's sink, the
    // listener's device.
    std::optional<Onset> mic, capture, relay, sink, ear;
};

constexpr double MARKER_AMPLITUDE = 6000.0;
const double MARKER_HZ[8] = {500, 750, 1000, 1250, 1500, 1750, 2000, 2250};

double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

std::string ms(double seconds, int decimals = 0)
{
    if (std::isnan(seconds))
        return "-";
    char text[32];
    snprintf(text, sizeof(text), "%.*f ms", decimals, seconds * 1000.0);
    return text;
}

// Finds every marker's onset at one point of the way: after a first pass with a floor threshold,
// the threshold is a fifth of the median level found there.
void locate(std::vector<Marker> &markers, const Stream &stream, std::optional<Onset> Marker::*field, double floor,
            double searchFrom, double searchTo, bool fromMic = true)
{
    for (int pass = 0; pass < 2; ++pass)
    {
        double threshold = floor;
        if (pass == 1)
        {
            std::vector<double> peaks;
            for (const Marker &m : markers)
                if ((m.*field))
                    peaks.push_back((m.*field)->peak);
            if (peaks.empty())
                return;
            threshold = std::max(floor, 0.2 * median(peaks));
        }
        for (Marker &m : markers)
        {
            m.*field = std::nullopt;
            if (fromMic && !m.mic)
                continue;
            const double base = fromMic ? m.mic->time : m.written;
            m.*field = findOnset(stream, m.hz, base + searchFrom, base + searchTo, threshold);
        }
    }
}

struct Options
{
    std::string micFifo;
    int micRate = 48000;
    int earRate = 48000;
    int earChannels = 2;
    std::string label = "this checkout";
    int pairs = 8;
    std::vector<double> gaps = {3, 6, 35, 3, 65};
    double starve = 10.0;
    double starveAround = 6.0;
    bool effects = true;
    std::string rows;
    std::string log;
    std::string csv;
    int markersPerTransmission = 8;
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error("missing value of " + a);
            return argv[++i];
        };
        if (a == "--mic-fifo")
            o.micFifo = next();
        else if (a == "--mic-rate")
            o.micRate = std::stoi(next());
        else if (a == "--ear-rate")
            o.earRate = std::stoi(next());
        else if (a == "--ear-channels")
            o.earChannels = std::stoi(next());
        else if (a == "--label")
            o.label = next();
        else if (a == "--pairs")
            o.pairs = std::stoi(next());
        else if (a == "--gaps")
        {
            o.gaps.clear();
            std::stringstream list(next());
            std::string item;
            while (std::getline(list, item, ','))
                o.gaps.push_back(std::stod(item));
        }
        else if (a == "--starve")
            o.starve = std::stod(next());
        else if (a == "--effects")
            o.effects = next() != "off";
        else if (a == "--rows")
            o.rows = next();
        else if (a == "--log")
            o.log = next();
        else if (a == "--csv")
            o.csv = next();
        else
            throw std::runtime_error("unknown argument " + a);
    }
    if (o.micFifo.empty() || o.gaps.empty())
        throw std::runtime_error("usage: voice_mouth_to_ear --mic-fifo PATH [--label TEXT] [--pairs N] "
                                 "[--gaps S,S,...] [--starve S] [--effects on|off] [--rows FILE] [--log FILE] "
                                 "[--csv FILE]");
    return o;
}

int busyLoop(double seconds)
{
    const double end = now() + seconds;
    volatile uint64_t counter = 0;
    while (now() < end)
        for (int i = 0; i < 100000; ++i)
            counter = counter + 1;
    return 0;
}

// Every core busy for the time: one busy loop per core, in processes of their own.
std::vector<pid_t> startBusyLoops(double seconds)
{
    std::vector<pid_t> pids;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::string self = "/proc/self/exe";
    std::string flag = "--busy";
    std::string length = std::to_string(seconds);
    for (long i = 0; i < cores; ++i)
    {
        char *argv[] = {self.data(), flag.data(), length.data(), nullptr};
        pid_t pid = -1;
        // The spawning thread is the main one, at the normal priority: so are the loops.
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0)
            pids.push_back(pid);
    }
    return pids;
}

void waitBusyLoops(const std::vector<pid_t> &pids)
{
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

struct Engine
{
    std::shared_ptr<PttKeyboard> keyboard = std::make_shared<PttKeyboard>();
    std::unique_ptr<VoiceManager> voice;
};

bool waitFor(const std::function<bool()> &condition, double seconds)
{
    const double end = now() + seconds;
    while (now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

int run(const Options &o)
{
    if (!o.log.empty())
        sLog->SetLogPath(o.log);
    const double started = now();

    // The measuring side first: the feed, both recordings, the servers and the relays.
    MicFeed mic(o.micFifo, o.micRate);
    Recorder micRecording("talker_mic", o.micRate, 1);
    Recorder earRecording("listener_out.monitor", o.earRate, o.earChannels);
    const double micStarted = now();
    if (!waitFor([&] { return micRecording.started() && earRecording.started(); }, 10.0))
        throw std::runtime_error("the recordings did not start (is the sound server up, with the devices?)");

    FakeVoice::SigningKeys keys = FakeVoice::SigningKeys::generate();
    Stream relayed[2] = {Stream(8000.0, Stream::ARRIVAL), Stream(8000.0, Stream::ARRIVAL)};
    const std::set<pid_t> before = threadIds();
    FakeTS2Server ts2Talker;
    FakeTS2Server ts2Listener;
    for (pid_t tid : threadIds())
        if (!before.count(tid))
            rigPriority(tid);
    Ts2Relay ts2Relay(ts2Talker.port(), ts2Listener, relayed[TS2]);
    NetworkRelay networkRelay(keys, relayed[NETWORK]);

    // The engines, each with its own keyboard and devices.
    Engine talker, listener;
    // The capture as it flows from the live source; the listener's sink gets whole buffers.
    PadTap captureTap(Stream::FLOWING), sinkTap(Stream::ARRIVAL);
    auto makeEngine = [&](Engine &engine, uint16_t ts2Port) {
        AudioOptions options;
        options.keyboard = engine.keyboard;
        options.voiceServerKey = keys.publicHex();
        options.ts2Port = std::to_string(ts2Port);
        engine.voice = std::make_unique<VoiceManager>(options);
    };
    makeEngine(talker, ts2Relay.port());
    makeEngine(listener, ts2Listener.port());
    captureTap.attach(talker.voice->audio().radioStack().txPipeline(), "input", "src");
    sinkTap.attach(listener.voice->audio().radioStack().rxPipeline(), "audio-output", "sink");
    talker.voice->initialize("talker_mic", "talker_out", "", o.effects, 50, 50);
    listener.voice->initialize("listener_mic", "listener_out", "", o.effects, 50, 50);
    int callsign = 0;
    for (Engine *engine : {&talker, &listener})
    {
        VoiceManager &v = *engine->voice;
        v.setFrequency(0, 119900);
        v.setFrequency(1, Audio::UNICOM_KHZ);
        v.setRXRadio(0, true);
        v.setRXRadio(1, true);
        v.setPosition(50.03, 8.57, 3000.0);
        v.setCredentials(callsign == 0 ? "1000001" : "1000002", "bench-pw", callsign == 0 ? "DLH123" : "BAW456");
        v.setTS2(0, "127.0.0.1", "EDDF_TWR");
        v.connect("127.0.0.1:" + std::to_string(engine == &talker ? networkRelay.talkerPort()
                                                                   : networkRelay.listenerPort()));
        ++callsign;
    }
    auto connected = [&] {
        for (Engine *engine : {&talker, &listener})
            if (!engine->voice->audio().isConnectedXELT() || !engine->voice->audio().isConnectedTS2())
                return false;
        return true;
    };
    if (!waitFor(connected, 30.0))
        throw std::runtime_error("the engines did not connect to the fake voice servers");
    const double connectedAt = now();
    printf("mte: %s: both engines connected %.1f s after the start\n", o.label.c_str(), connectedAt - started);
    fflush(stdout);

    std::vector<Marker> markers;
    double lastRelease = now();
    // One transmission: the key pressed at a time ahead, markers from 0.2 s on, the key released
    // 0.15 s after the last one ends.
    auto transmit = [&](int path, int number, double quietBefore, int count, double spacing, double burst,
                        const std::function<void(double, double)> &during = {}) {
        talker.voice->setTXRadio(path == TS2 ? 0 : 1);
        const double press = now() + 0.3;
        for (int k = 0; k < count; ++k)
        {
            Marker m;
            m.path = path;
            m.transmission = number;
            m.quietBefore = quietBefore;
            m.hz = MARKER_HZ[k % 8];
            m.seconds = burst;
            m.written = mic.addBurst(press + 0.2 + k * spacing, burst, m.hz, MARKER_AMPLITUDE);
            markers.push_back(m);
        }
        const double release = press + 0.2 + (count - 1) * spacing + burst + 0.15;
        sleepUntil(press);
        talker.keyboard->hold(true);
        if (during)
            during(press, release);
        sleepUntil(release);
        talker.keyboard->hold(false);
        return release;
    };

    // The first call after the start: 3 s after both are connected.
    sleepUntil(connectedAt + 3.0);
    lastRelease = transmit(TS2, -1, 3.0, o.markersPerTransmission, 0.25, 0.05);

    // Transmissions in pairs (both paths after the same quiet spell).
    int number = 0;
    for (int pair = 0; pair < o.pairs; ++pair)
    {
        const double gap = o.gaps[size_t(pair) % o.gaps.size()];
        for (int path : {TS2, NETWORK})
        {
            // The quiet spell runs from the last release to this press (0.3 s after the call).
            sleepUntil(lastRelease + gap - 0.3);
            lastRelease = transmit(path, number++, gap, o.markersPerTransmission, 0.25, 0.05);
            printf("mte: %s: transmission %d (%s) after %.0f s of quiet\n", o.label.c_str(), number,
                   pathShort(path), gap);
            fflush(stdout);
        }
    }

    // Starved: per path a long transmission; every core busy in its middle.
    std::map<int, std::pair<double, double>> starvedSpan;
    if (o.starve > 0)
    {
        for (int path : {TS2, NETWORK})
        {
            sleepUntil(lastRelease + 3.0 - 0.3);
            const int count = int((o.starve + 2.0 * o.starveAround) / 0.1);
            lastRelease = transmit(path, -2, 3.0, count, 0.1, 0.05, [&](double press, double) {
                sleepUntil(press + 0.2 + o.starveAround);
                const double busyFrom = now();
                std::vector<pid_t> loops = startBusyLoops(o.starve);
                waitBusyLoops(loops);
                starvedSpan[path] = {busyFrom, now()};
            });
            printf("mte: %s: starved transmission (%s) done\n", o.label.c_str(), pathShort(path));
            fflush(stdout);
        }
    }
    sleepUntil(lastRelease + 1.5);
    const double finished = now();

    talker.voice->shutdown();
    listener.voice->shutdown();
    const double recorded = now() - micStarted;
    micRecording.stop();
    earRecording.stop();
    printf("mte: %s: the microphone's feed: %s of overrun (the server did not read)%s; recorded %.1f s (microphone)"
           " and %.1f s (listener) of %.1f s%s\n",
           o.label.c_str(), ms(mic.overrun()).c_str(),
           mic.failure().empty() ? "" : (", it failed: " + mic.failure()).c_str(), micRecording.seconds(),
           earRecording.seconds(), recorded,
           micRecording.endedEarly() || earRecording.endedEarly() ? "; a recorder ended early" : "");

    // Where each marker was found.
    // A marker reaches the microphone's source at most the pipe's bound and a server's cycle
    // after it is written; the same frequency comes again 0.8 s later at the soonest.
    locate(markers, micRecording.stream(), &Marker::mic, MARKER_AMPLITUDE / 4.0, -0.02, 0.7, false);
    locate(markers, captureTap.stream, &Marker::capture, MARKER_AMPLITUDE / 8.0, -0.05, 0.75);
    std::vector<Marker> byPath[2];
    for (Marker &m : markers)
        byPath[m.path].push_back(m);
    for (int path : {TS2, NETWORK})
        locate(byPath[path], relayed[path], &Marker::relay, MARKER_AMPLITUDE / 8.0, -0.05, 0.75);
    markers.clear();
    for (int path : {TS2, NETWORK})
        markers.insert(markers.end(), byPath[path].begin(), byPath[path].end());
    locate(markers, sinkTap.stream, &Marker::sink, MARKER_AMPLITUDE / 8.0, 0.0, 0.75);
    locate(markers, earRecording.stream(), &Marker::ear, MARKER_AMPLITUDE / 8.0, 0.02, 0.75);

    if (!o.csv.empty())
    {
        if (FILE *f = fopen(o.csv.c_str(), "w"))
        {
            fprintf(f, "path,transmission,quiet,hz,written,mic,capture,relay,sink,ear,ear_peak,ear_duration\n");
            auto t = [&](const std::optional<Onset> &x) { return x ? x->time - started : NAN; };
            for (const Marker &m : markers)
                fprintf(f, "%s,%d,%.0f,%.0f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.0f,%.4f\n", pathShort(m.path),
                        m.transmission, m.quietBefore, m.hz, m.written - started, t(m.mic), t(m.capture), t(m.relay),
                        t(m.sink), t(m.ear), m.ear ? m.ear->peak : 0.0, m.ear ? m.ear->duration : 0.0);
            fclose(f);
        }
    }

    // Figures.
    printf("mte: %s: %.0f s in all; the microphone feed %s (at most %s late); the recordings' time lines moved "
           "%s (microphone) and %s (listener) against the clock over the run, an arrival at most %s and %s after "
           "them; the rig at a real-time priority: %s\n",
           o.label.c_str(), finished - started,
           mic.lateBursts() == 0 ? "on time" : (std::to_string(mic.lateBursts()) + " bursts scheduled late").c_str(),
           ms(mic.maxLateness(), 1).c_str(), ms(micRecording.stream().envelopeShift(), 1).c_str(),
           ms(earRecording.stream().envelopeShift(), 1).c_str(), ms(micRecording.stream().maxLate(), 1).c_str(),
           ms(earRecording.stream().maxLate(), 1).c_str(), s_rigRealtime ? "yes" : "no");
    {
        std::vector<double> pipe;
        for (const Marker &m : markers)
            if (m.mic)
                pipe.push_back(m.mic->time - m.written);
        if (!pipe.empty())
            printf("mte: %s: the microphone's pipe: a marker reaches its source %s after it is written (%s to %s)\n",
                   o.label.c_str(), ms(median(pipe), 1).c_str(), ms(*std::min_element(pipe.begin(), pipe.end()), 1).c_str(),
                   ms(*std::max_element(pipe.begin(), pipe.end()), 1).c_str());
    }

    std::vector<std::string> rows;
    for (int path : {TS2, NETWORK})
    {
        std::vector<double> delays, shortQuiet, longQuiet;
        std::map<int, std::vector<double>> perTransmission;
        int sent = 0, heard = 0;
        std::vector<double> stages[4]; // capture, to the listener, in the listener's engine, at the server
        for (const Marker &m : markers)
        {
            if (m.path != path || m.transmission < 0)
                continue;
            ++sent;
            if (!m.mic || !m.ear)
                continue;
            ++heard;
            const double d = m.ear->time - m.mic->time;
            delays.push_back(d);
            (m.quietBefore >= 30.0 ? longQuiet : shortQuiet).push_back(d);
            perTransmission[m.transmission].push_back(d);
            if (m.capture && m.relay && m.sink)
            {
                stages[0].push_back(m.capture->time - m.mic->time);
                stages[1].push_back(m.relay->time - m.capture->time);
                stages[2].push_back(m.sink->time - m.relay->time);
                stages[3].push_back(m.ear->time - m.sink->time);
            }
        }
        if (delays.empty())
        {
            printf("mte: %s: %s: nothing heard of %d markers\n", o.label.c_str(), pathName(path), sent);
            rows.push_back("| " + o.label + " | " + pathShort(path) + " | - | - | - | - | 0 of " + std::to_string(sent) +
                           " | - | - | - |");
            continue;
        }
        const double lo = *std::min_element(delays.begin(), delays.end());
        const double hi = *std::max_element(delays.begin(), delays.end());
        std::vector<double> transmissionMedians;
        for (auto &[n, d] : perTransmission)
            transmissionMedians.push_back(median(d));
        const double tLo = *std::min_element(transmissionMedians.begin(), transmissionMedians.end());
        const double tHi = *std::max_element(transmissionMedians.begin(), transmissionMedians.end());
        printf("mte: %s: %s: mouth to ear median %s, min %s, max %s, spread %s; heard %d of %d markers; "
               "transmissions' medians %s to %s; after short quiet %s, after 30 s and more %s\n",
               o.label.c_str(), pathName(path), ms(median(delays)).c_str(), ms(lo).c_str(), ms(hi).c_str(),
               ms(hi - lo).c_str(), heard, sent, ms(tLo).c_str(), ms(tHi).c_str(), ms(median(shortQuiet)).c_str(),
               ms(median(longQuiet)).c_str());
        std::string split = "-";
        if (!stages[0].empty())
        {
            split = ms(median(stages[0])) + " + " + ms(median(stages[1])) + " + " + ms(median(stages[2])) + " + " +
                    ms(median(stages[3]));
            printf("mte: %s: %s: parts (medians of %zu markers): the talker's capture %s, on to the listener %s, the "
                   "listener's engine to its pulsesink %s, the pulsesink to the device %s\n",
                   o.label.c_str(), pathName(path), stages[0].size(), ms(median(stages[0])).c_str(),
                   ms(median(stages[1])).c_str(), ms(median(stages[2])).c_str(), ms(median(stages[3])).c_str());
        }
        char row[512];
        snprintf(row, sizeof(row), "| %s | %s | %s | %s | %s | %s | %d of %d | %s / %s | %s |", o.label.c_str(),
                 pathShort(path), ms(median(delays)).c_str(), ms(lo).c_str(), ms(hi).c_str(), ms(hi - lo).c_str(),
                 heard, sent, ms(median(shortQuiet)).c_str(), ms(median(longQuiet)).c_str(), split.c_str());
        rows.push_back(row);
    }

    // The first call after the start.
    {
        std::vector<double> d;
        int sent = 0;
        for (const Marker &m : markers)
            if (m.transmission == -1)
            {
                ++sent;
                if (m.mic && m.ear)
                    d.push_back(m.ear->time - m.mic->time);
            }
        printf("mte: %s: the first call after the start (TeamSpeak 2, 3 s after connecting): heard %zu of %d markers, "
               "median %s\n",
               o.label.c_str(), d.size(), sent, ms(median(d)).c_str());
    }

    // Starved: what is said is the bursts, in pieces of 10 ms; a burst is heard for as long as its
    // tone stays above half its level at the device, at most as long as it sounded at the microphone.
    std::vector<std::string> starvedRows;
    for (const auto &[path, span] : starvedSpan)
    {
        struct Part
        {
            double said = 0, heard = 0;
            std::vector<double> delays;
        } parts[3]; // before, during, after
        for (const Marker &m : markers)
        {
            if (m.path != path || m.transmission != -2 || !m.mic)
                continue;
            const int part = m.mic->time < span.first ? 0 : (m.mic->time <= span.second ? 1 : 2);
            const double pieces = std::round(m.seconds / 0.01);
            parts[part].said += pieces;
            if (!m.ear)
                continue;
            const double share = std::min(1.0, m.ear->duration / std::max(m.mic->duration, 1e-3));
            parts[part].heard += std::round(share * pieces);
            parts[part].delays.push_back(m.ear->time - m.mic->time);
        }
        printf("mte: %s: %s, every core busy %.0f s: heard %.0f of %.0f pieces of 10 ms during it (%.1f %%), "
               "%.0f of %.0f before, %.0f of %.0f after; delay before %s, during %s (max %s), after %s\n",
               o.label.c_str(), pathName(path), span.second - span.first, parts[1].heard, parts[1].said,
               parts[1].said > 0 ? 100.0 * parts[1].heard / parts[1].said : 0.0, parts[0].heard, parts[0].said,
               parts[2].heard, parts[2].said, ms(median(parts[0].delays)).c_str(), ms(median(parts[1].delays)).c_str(),
               parts[1].delays.empty() ? "-" : ms(*std::max_element(parts[1].delays.begin(), parts[1].delays.end())).c_str(),
               ms(median(parts[2].delays)).c_str());
        char row[512];
        snprintf(row, sizeof(row), "| %s | %s | %.0f of %.0f (%.1f %%) | %s / %s / %s |", o.label.c_str(),
                 pathShort(path), parts[1].heard, parts[1].said,
                 parts[1].said > 0 ? 100.0 * parts[1].heard / parts[1].said : 0.0, ms(median(parts[0].delays)).c_str(),
                 ms(median(parts[1].delays)).c_str(), ms(median(parts[2].delays)).c_str());
        starvedRows.push_back(row);
    }

    if (!o.rows.empty())
    {
        if (FILE *f = fopen(o.rows.c_str(), "a"))
        {
            for (const std::string &row : rows)
                fprintf(f, "delay %s\n", row.c_str());
            for (const std::string &row : starvedRows)
                fprintf(f, "starved %s\n", row.c_str());
            fclose(f);
        }
    }
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--busy")
        return busyLoop(std::stod(argv[2]));
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    try
    {
        return run(parse(argc, argv));
    }
    catch (const std::exception &error)
    {
        fprintf(stderr, "voice_mouth_to_ear: %s\n", error.what());
        return 1;
    }
}
