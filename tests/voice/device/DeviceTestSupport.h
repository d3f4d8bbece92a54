#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../engine/PlayoutSupport.h"
#include "SoundServer.h"

// What a pilot hears and says at a real sound server's devices: a microphone fed from the test
// (a pipe source), recordings of a loudspeaker's monitor cut into 10 ms pieces, and the voice
// facade as the plugin runs it (the platform's own elements, real 20 ms tick, real clock) with
// both fake voice servers, a controller who talks in real time and what the pilot transmits as
// the network's voice service received it.
namespace devicetest
{
constexpr int kPieceMs = 10;

// What the tests' controllers say and the pilot's microphones hear: tones at speech levels, on
// frequencies of their own.
constexpr double kCallHz = 1000.0;
constexpr double kCallAmplitude = 6000.0;
constexpr double kMicHz = 600.0;
constexpr double kMicAmplitude = 4000.0;
// What the service decodes of a microphone's tone: the tone x the capture's amplification (2); a
// frame holds the tone when it has at least a third of that.
constexpr double kSentToneLevel = 0.3 * 2.0 * kMicAmplitude;

// Amplitude of a frequency in samples of a rate (Goertzel): a sine of amplitude A gives A.
double amplitudeAt(const int16_t *samples, size_t count, double hz, int rate);
double rmsOf(const std::vector<int16_t> &samples);
double decibels(double ratio);

// A microphone: the PCM of a tone (the same on every channel) written in real time into a pipe
// source's FIFO from a thread of its own, 10 ms at a time and never more than a few pieces ahead
// of what the source has read (a source that is not read, as while nobody captures, is not
// filled with old sound). While the source is unloaded it waits for its FIFO to come back. Its
// thread is named "card-reader", as a pipe card's: bench/voice/stall_threads.cpp stalls a
// process's other threads and leaves the cards running.
class PipeMicrophone
{
public:
    // Its samples are handed over at the pace of a card whose crystal runs ppm (parts per
    // million) fast (slow where negative).
    PipeMicrophone(std::string fifo, int channels, int rate, double ppm = 0.0);
    ~PipeMicrophone();
    PipeMicrophone(const PipeMicrophone &) = delete;
    PipeMicrophone &operator=(const PipeMicrophone &) = delete;

    // What it hears from now on (amplitude 0: silence).
    void setTone(double hz, double amplitude);
    // Frames written so far.
    uint64_t frames() const { return m_frames.load(); }

private:
    void run();

    const std::string m_fifo;
    const int m_channels;
    const int m_rate;
    const double m_pace; // of the clock's
    std::atomic<double> m_hz{0.0};
    std::atomic<double> m_amplitude{0.0};
    std::atomic<uint64_t> m_frames{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// 10 ms of what a loudspeaker played, per channel, with the time its last sample reached the
// recorder.
struct Piece
{
    Clock::time_point at;
    std::vector<std::vector<int16_t>> channels;
};

// A piece of `frames` frames from a ring of interleaved samples that keeps `keptFrames` frames,
// from frame `start` on (counted since the ring began).
Piece pieceFromRing(const std::vector<int16_t> &ring, size_t keptFrames, int channels, uint64_t start, size_t frames,
                    Clock::time_point at);

// A whole text file; empty when it cannot be read.
std::string fileText(const std::string &path);
// A line of the engine's log without its level ("2026-12-18 05:11:35 [DBG] text" ->
// "2026-12-18 05:11:35 text"): a summary of failed tests leaves debug lines out.
std::string withoutLevel(const std::string &line);

// A tone in a piece: its amplitude on every channel is at least the level given and makes up
// most of the piece (a click or noise that happens to hold some of the frequency does not count).
bool toneIn(const Piece &piece, double hz, double minimumAmplitude, int rate);
// Samples at full scale, over every channel.
size_t clippedIn(const Piece &piece);

// What a sink plays, recorded from its monitor by the sound server's own recorder (parec), in
// the sink's own rate and channel count (as the server loaded it), each chunk stamped as it
// arrives. It keeps the last minute (in memory taken at once, so that the process's memory does
// not grow as it records).
class SinkRecorder
{
public:
    SinkRecorder(SoundServer &server, std::string sink, Ms kept = Ms(60000));
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder &) = delete;
    SinkRecorder &operator=(const SinkRecorder &) = delete;

    // Starts recording (again, after the sink went and came back: the recording carries on in
    // time). Waits until the first sound of the monitor has come; false when none came within
    // the time.
    bool start(Ms limit = Ms(10000));
    void stop();
    // The recorder still runs (the monitor is there).
    bool running();

    int rate() const { return m_rate; }
    int channelCount() const { return m_channels; }
    // When the monitor's first sound of this recording came: when the device began to render.
    // A null sink of PulseAudio that was just loaded renders its first block only after its idle
    // period (about 2 s), whatever plays to it: nothing can be heard on it before.
    Clock::time_point rendersSince() const;
    // The 10 ms pieces that reached the recorder in a span of time.
    std::vector<Piece> pieces(Clock::time_point from, Clock::time_point to) const;

    // The first piece with the tone in a span; none when there is none.
    std::optional<Clock::time_point> firstTone(Clock::time_point from, Clock::time_point to, double hz,
                                               double minimumAmplitude) const;
    // The pieces with the tone in a span.
    int toneCount(Clock::time_point from, Clock::time_point to, double hz, double minimumAmplitude) const;

private:
    void readOutput();

    SoundServer &m_server;
    const std::string m_sink;
    const int m_channels;
    const int m_rate;
    std::unique_ptr<Subprocess> m_recorder;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_samples; // interleaved, a ring of the frames kept
    size_t m_keptFrames = 0;
    uint64_t m_frames = 0; // recorded so far
    std::vector<std::pair<uint64_t, Clock::time_point>> m_chunks; // frame count after the chunk, arrival
    std::atomic<bool> m_readerDone{true};
    std::optional<Clock::time_point> m_firstChunk; // of this recording
};

// One call of a controller: the times its 100 ms datagrams were sent.
struct Call
{
    std::vector<Clock::time_point> sent;
    size_t datagrams = 0;
    double hz = 0.0;
    Ms duration{0};
    // When a 10 ms piece of it was said (the k-th piece lies in datagram k / 10).
    Clock::time_point pieceSaid(int k) const { return sent.at(size_t(k / 10)) + Ms(kPieceMs * (k % 10)); }
    Clock::time_point start() const { return sent.front(); }
    Clock::time_point end() const { return sent.back() + Ms(100); }
};

// How a call was heard at a loudspeaker.
struct Hearing
{
    int firstPiecesHeard = 0;     // of the first 100 pieces (as many as the call has, at most), heard at the delay given
    int piecesHeard = 0;          // all pieces of the call heard anywhere in its span
    int pieces = 0;               // pieces said
    double delayMs = -1.0;        // when its last piece was heard after it was said (-1: never)
    double firstHeardMs = -1.0;   // when the first tone was heard after the call began (-1: never)
    std::string describe() const;
};
// A call as the recorder heard it. The delay is read at the call's end (the last piece heard
// against the last said); the first pieces count as heard when each was heard within the slack
// of when it was said plus expectedDelayMs (the call's own delay when that is negative).
Hearing hear(const SinkRecorder &recorder, const Call &call, double minimumAmplitude, double expectedDelayMs = -1.0,
             double slackMs = 30.0);

// One 20 ms frame the pilot transmitted, as the network's voice service received and decoded it.
struct SentFrame
{
    Clock::time_point at;
    std::array<int16_t, enginetest::kFrameSamples> pcm{};
    size_t samples = 0;
    double amplitudeAt(double hz) const;
};

struct PilotOptions
{
    std::string input = "mic";
    std::string output = "headset";
    bool effects = true;
    bool suspendWhenIdle = true;
    int volume = 50; // both radios, percent
    bool ts2 = false; // a TeamSpeak 2 channel on the second radio
};

// The voice facade as the plugin runs it against the current sound server (PULSE_SERVER),
// logged in to both fake voice servers: network voice transmitted on the first radio (tuned to
// the unicom frequency), both radios receiving. A service thread of its own serves the network's
// fake voice service: it answers the engine, sends the controllers' datagrams when they are due
// and decodes what the pilot transmits.
class Pilot
{
public:
    static constexpr uint16_t kFirstRadio = 0;  // radio index and transceiver id
    static constexpr uint16_t kSecondRadio = 1;

    explicit Pilot(PilotOptions options = {});
    ~Pilot();
    Pilot(const Pilot &) = delete;
    Pilot &operator=(const Pilot &) = delete;

    // Makes and initialises the facade, logs in; returns at once (the login completes within a
    // second or two: waitConnected).
    void start();
    bool waitConnected(Ms limit = Ms(15000));
    VoiceManager &voice() { return *m_voice; }
    Clock::time_point startedAt() const { return m_startedAt; }

    // A controller talks for a time on a radio (its transceiver id), from a while from now on: a
    // tone at a level (received at -50 dB), in 100 ms datagrams sent in real time by the
    // network's voice service. Returns at once with the call's number.
    size_t startCall(uint16_t radio, Ms duration, double hz, double amplitude, const std::string &sender = "EDDF_TWR",
                     Ms from = Ms(0));
    // The same through the TeamSpeak 2 channel (second radio): a sender by his id.
    size_t startTs2Call(uint32_t sender, Ms duration, double hz, double amplitude, Ms from = Ms(0));
    // Waits until a call has been said whole: when each of its datagrams was sent.
    Call finishCall(size_t call);
    // A call from now, said whole before this returns.
    Call call(uint16_t radio, Ms duration, double hz, double amplitude, const std::string &sender = "EDDF_TWR")
    {
        return finishCall(startCall(radio, duration, hz, amplitude, sender));
    }

    // The push-to-talk key.
    void press() { m_keyboard->press(AudioPlatform::DEFAULT_PTT_KEY); }
    void release() { m_keyboard->release(); }
    // Calls the function with every frame the service received and decoded since a time (the
    // last five minutes are kept).
    void forEachSent(Clock::time_point since, const std::function<void(const SentFrame &)> &visit) const;
    // The first frame since a time whose tone is at least the amplitude; none when none came.
    std::optional<Clock::time_point> firstSentTone(Clock::time_point since, double hz, double minimumAmplitude) const;
    // Windows (of 100 ms unless said) from a time to another in which a frame with the tone
    // arrived, and how many windows there were.
    std::pair<int, int> sentWindows(Clock::time_point from, Clock::time_point to, double hz, double minimumAmplitude,
                                    Ms width = Ms(100)) const;
    // How much voice with the tone arrived from a time to another (frames of 20 ms).
    Ms sentAudio(Clock::time_point from, Clock::time_point to, double hz, double minimumAmplitude) const;

    // Level of a tone as the chain plays it at the device: the tone sent x the slot volume at -50
    // dB x the radio's volume x the output amplification (3).
    double playedLevel(double amplitude) const;

private:
    struct Scheduled
    {
        std::function<void()> send;
        size_t callIndex = 0;
    };
    // A call of so many datagrams from a time on, each sent by the function made for it.
    size_t schedule(double hz, Ms duration, Ms from, const std::function<std::function<void()>(size_t)> &datagram);
    void serve();

    const PilotOptions m_options;
    FakeVoice::SigningKeys m_keys;
    std::unique_ptr<FakeVoice::FakeVoiceServer> m_service; // used on the service thread only
    FakeTS2Server m_ts2;
    std::shared_ptr<enginetest::FakeKeyboard> m_keyboard = std::make_shared<enginetest::FakeKeyboard>();
    std::unique_ptr<VoiceManager> m_voice;
    Clock::time_point m_startedAt{};

    mutable std::mutex m_mutex; // the schedule, the calls' send times, what was sent
    std::multimap<Clock::time_point, Scheduled> m_schedule;
    std::vector<std::shared_ptr<Call>> m_calls;
    std::vector<SentFrame> m_sent; // a ring, taken whole at once
    uint64_t m_sentCount = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_serviceThread;
};

// When voice came back after a time: the controller heard at a loudspeaker, the microphone's
// tone at the voice service (milliseconds after the time; -1: not within the watch).
struct Return
{
    double heardMs = -1.0; // after the loudspeaker began to render, when it began later
    double sentMs = -1.0;
    double deviceMs = 0.0; // how long after the time watched from the loudspeaker began to render
    bool within(Ms limit) const
    {
        return heardMs >= 0.0 && heardMs <= double(limit.count()) && sentMs >= 0.0 && sentMs <= double(limit.count());
    }
    std::string describe() const;
};
// Watches a loudspeaker for the controller (kCallHz) and the service for the microphone (kMicHz)
// from a time on, until both came or the watch is over.
Return watchReturn(const Pilot &pilot, const SinkRecorder &loudspeaker, Clock::time_point since, Ms watch);

// The tests' parameter: a fresh private server of the kind for each test, the process's
// PulseAudio clients pointed at it before any engine is made, and the engine's log in the
// server's folder.
class DeviceTest : public ::testing::TestWithParam<ServerKind>
{
protected:
    void SetUp() override;
    void TearDown() override;

    SoundServer &server() { return *m_server; }
    // Starts the server; fails the test (as a harness fault) when it does not come up.
    void startServer();
    // Plugs in the pilot's headset and its microphone ("headset", "mic": the server finds them when
    // it starts, if it does not run yet), the microphone hearing its tone (kMicHz), and makes the
    // headset's recorder (not yet recording).
    void plugInHeadset();
    // The engine's log so far.
    std::string engineLog() const;
    bool onPipeWire() const { return GetParam() == ServerKind::PipeWire; }

    std::unique_ptr<SoundServer> m_server;
    std::string m_logPath;
    std::unique_ptr<PipeMicrophone> m_mic;
    std::unique_ptr<SinkRecorder> m_headset;
};

// A device test with its server started and the pilot's headset and microphone plugged in.
class HeadsetTest : public DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (IsSkipped())
            return;
        startServer();
        plugInHeadset();
    }
};

std::string serverName(const ::testing::TestParamInfo<ServerKind> &info);

// How long this process stalls, as a busy machine holds it up: a thread of its own ("stall-watch")
// sleeps 2 ms again and again and notes each wake that came 10 ms or more late (keeping the latest,
// up to 100,000). Its wakes are an ordinary thread's, as the engine's and its peers' threads are,
// so a stall it saw held them up too.
class StallWatch
{
public:
    StallWatch();
    ~StallWatch();
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

    // The longest stall that overlapped a span (ms; 0: none of 10 ms or more).
    double longestWithin(Clock::time_point from, Clock::time_point to) const;

private:
    struct Stall
    {
        Clock::time_point from, to;
    };
    void run();

    mutable std::mutex m_mutex; // the stalls
    std::vector<Stall> m_stalls;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Threads, open descriptors, memory allocated from the heap and resident memory of this process.
// Under a sanitizer the resident memory says nothing (freed memory is held back for a while), and
// the heap is the sanitizer's allocator's.
struct ProcessUse
{
    int threads = 0;
    int descriptors = 0;
    long heapKb = 0;
    long residentKb = 0;
    static ProcessUse now();
    // Taken again and again for up to a second until flat since the earlier one: a thread or
    // descriptor of a moment's work (a device listing, the watch reconnecting) has gone by then;
    // one that was leaked stays.
    static ProcessUse settledSince(const ProcessUse &earlier);
    std::string describe() const;
    // The same as another taken earlier, or less; memory within a margin.
    bool flatSince(const ProcessUse &earlier) const;
};
} // namespace devicetest

// Every device test runs on both servers.
#define XELT_ON_BOTH_SERVERS(Suite)                                                                                    \
    INSTANTIATE_TEST_SUITE_P(Servers, Suite,                                                                           \
                             ::testing::Values(devicetest::ServerKind::PulseAudio, devicetest::ServerKind::PipeWire), \
                             devicetest::serverName)
