#pragma once

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pa_context;
struct pa_mainloop;
struct pa_operation;
struct pa_stream;
struct pa_time_event;

// Plays short sounds (the alert slots, SELCAL calls) on the sound server's default output, from a
// thread of its own that alone talks to the server (the sound library's asynchronous interface on
// a main loop of this class's own).
//
// Channels: each sound plays on a channel (0 .. channels-1); a channel plays one sound at a time,
// and a request for a channel whose sound is still queued or playing is dropped. A channel is free
// again once the server has played its sound to the end (the stream drained), or the stream failed.
//
// Nothing here waits on the server: play() only marks the channel, queues the request and wakes
// the thread, so its caller (the GUI thread) never stalls on a server that hangs. Each sound is a
// stream of its own, connected to whatever output is the server's default as it starts, so sounds
// follow a change of default. While no server answers, the connection is tried again every
// RetryInterval (a server that starts late, or again after a crash, is used within that time), and
// requests are dropped: there is no output to play them on. Requests made while a connected server
// hangs wait with it and play when it answers again (the sound library gives up on a stream whose
// server has not answered for half a minute; the channel is free again then).
//
// Thread: play(), busy() and connected() from any thread; everything else on the output's own
// thread, which the destructor stops and joins (it never waits on the server either). m_mutex
// guards the request queue alone; the channels' busy marks and the connected flag are atomics.
class AlertOutput
{
public:
    // The sample formats a sound may have: little-endian (as in WAVE files), or in the machine's
    // own byte order.
    enum class SampleFormat
    {
        Unsigned8,
        Signed16,
        Signed32,
        Signed16Native,
    };
    struct Sound
    {
        SampleFormat format = SampleFormat::Signed16;
        int rate = 44100;
        int channels = 1;
        QByteArray samples; // interleaved, whole frames
    };
    // Why a sound was not played.
    enum class Failure
    {
        NoServer,       // no server answered when it was to start
        FormatRefused,  // the server refused the sound's format
        StreamFailed,   // the stream failed (the server went away, or did not answer in time)
    };
    using FailureHandler = std::function<void(int channel, Failure failure)>;

    static constexpr int RetryIntervalMs = 1000;
    // What a stream asks the server to hold ahead of what it plays.
    static constexpr int BufferMs = 100;

    // Starts the thread and the first connection attempt. The client name is what the server
    // shows for this program. The handler is called on the output's thread.
    AlertOutput(int channels, std::string clientName, FailureHandler onFailure = {});
    ~AlertOutput();
    AlertOutput(const AlertOutput &) = delete;
    AlertOutput &operator=(const AlertOutput &) = delete;

    // Plays the sound on the channel unless that channel is busy or out of range; false when the
    // request was dropped for that. The sound is shared, not copied.
    bool play(int channel, std::shared_ptr<const Sound> sound);
    // A sound is queued or playing on the channel.
    bool busy(int channel) const;
    // The server answers (the connection is ready).
    bool connected() const { return m_connected.load(); }

    // The streams made so far and those ended so far (for tests of what a burst costs).
    uint64_t streamsStarted() const { return m_started.load(); }
    uint64_t streamsEnded() const { return m_ended.load(); }

private:
    struct Request
    {
        int channel;
        std::shared_ptr<const Sound> sound;
    };
    // One sound being played: its stream and how far it has been written (output thread).
    struct Playing
    {
        AlertOutput *output = nullptr;
        int channel = 0;
        std::shared_ptr<const Sound> sound;
        pa_stream *stream = nullptr;
        qsizetype written = 0;
        bool draining = false;
        struct pa_operation *drain = nullptr; // the drain asked for, until it answers
        pa_time_event *release = nullptr;     // frees the channel once the sound has had its time
        bool released = false;                // the channel was freed before the stream ended
    };

    void run();
    void connect();
    void scheduleRetry();
    void dropConnection();
    // The connection failed or ended: dropped, said once until the server answers, tried again.
    void lose(bool wasConnected);
    void startRequests();
    void start(Request request);
    void finish(Playing *playing, bool failed, Failure failure = Failure::StreamFailed);
    void write(Playing *playing, size_t wanted);

    static void onContextState(pa_context *context, void *self);
    static void onRetry(struct pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self);
    static void onStreamState(pa_stream *stream, void *playing);
    static void onStreamWrite(pa_stream *stream, size_t bytes, void *playing);
    static void onDrained(pa_stream *stream, int success, void *playing);
    static void onReleased(struct pa_mainloop_api *, pa_time_event *, const struct timeval *, void *playing);

    const std::string m_clientName;
    const FailureHandler m_onFailure;
    std::unique_ptr<std::atomic<bool>[]> m_busy;
    const int m_channels;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_quit{false};
    std::atomic<uint64_t> m_started{0};
    std::atomic<uint64_t> m_ended{0};

    std::mutex m_mutex; // the queue
    std::vector<Request> m_queue;

    // The output thread's own.
    pa_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_time_event *m_retry = nullptr;
    std::vector<std::unique_ptr<Playing>> m_playing;
    bool m_noServerLogged = false;

    std::thread m_thread;
};
