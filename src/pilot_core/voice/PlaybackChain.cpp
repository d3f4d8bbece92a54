#include "PlaybackChain.h"

#include "DeviceClockFollower.h"
#include "GstElements.h"
#include "SilenceSplicer.h"
#include "StreamClockGuard.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using GstElements::setState;

PlaybackChain::PlaybackChain(const std::string &sinkFactory)
{
    m_pipeline = gst_pipeline_new("rx");
    gst_object_ref_sink(m_pipeline);
    // The pipeline runs on the system's clock, not on the clock the device's stream provides, which
    // comes from the sound server's reports of what it played: after a pause the platform's sink
    // has come back with that clock years away from the time that passed, and a new stream's first
    // reports are on some servers tens of milliseconds behind (set right seconds later, in the
    // middle of a call). Voice placed by it was heard at random delays. The system's clock neither
    // jumps nor stands still; where the device's sink places what it writes follows what the
    // server really plays: a stand or a leap at once, a drift in the silence between
    // transmissions (DeviceClockFollower, SilenceSplicer). The sink's
    // own ways of keeping in step cut the voice that woke the output on one server, or left it
    // playing tens of milliseconds late there.
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(m_pipeline), clock);
    gst_object_unref(clock);

    try
    {
        // Ours until the pipeline holds them; the members are released by release().
        GstElement *clicks = nullptr, *amplifier = nullptr, *capsFilter = nullptr, *resampler = nullptr,
                   *converter = nullptr, *deviceCaps = nullptr;
        GstElements::LocalRefs localRefs{&clicks, &amplifier, &capsFilter, &resampler, &converter, &deviceCaps};
        clicks = GstElements::make("appsrc", "fxsource");
        m_clicks = std::make_unique<VoiceSource>(clicks);
        // Clicks are rare: 40 ms of silence at a time between them.
        m_clicks->setDrySilence(40 * GstElements::BYTES_PER_MS);
        m_mixer = GstElements::make("audiomixer", "mixer");
        GstElements::configureMixer(m_mixer);
        amplifier = GstElements::make("audioamplify", "ampli");
        // In floating point nothing clips here; the limiter after it keeps the sum under full scale.
        g_object_set(amplifier, "amplification", 3.0, "clipping-method", 3 /* none */, nullptr);
        GstElements::limitPeaks(amplifier);
        capsFilter = GstElements::make("capsfilter", "capsfilter");
        GstCaps *caps = gst_caps_from_string(GstElements::MIX_CAPS);
        g_object_set(capsFilter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        resampler = GstElements::make("audioresample", "resampler");
        GstElements::configureResampler(resampler);
        converter = GstElements::make("audioconvert", "");
        GstElements::configureConverter(converter);
        deviceCaps = GstElements::makeDeviceCapsFilter("output-caps");
        m_sink = GstElements::make(sinkFactory, "audio-output");
        GstElements::configureDeviceSink(m_sink);
        m_follower = DeviceClockFollower::installOn(m_sink);
        SilenceSplicer::installOn(m_sink, m_follower);
        m_clockGuard = StreamClockGuard::installOn(m_sink);
        GstElements::playGapsAsSilence(m_sink);

        GstElements::addAndLink(GST_BIN(m_pipeline),
                                {clicks, m_mixer, amplifier, capsFilter, resampler, converter, deviceCaps, m_sink});
    }
    catch (...)
    {
        release();
        throw;
    }
}

PlaybackChain::~PlaybackChain()
{
    release();
}

void PlaybackChain::release()
{
    m_follower = nullptr;
    m_clockGuard = nullptr;
    m_clicks.reset();
    for (GstElement **element : {&m_mixer, &m_sink})
    {
        if (*element != nullptr)
            gst_object_unref(*element);
        *element = nullptr;
    }
    GstElements::releasePipeline(m_pipeline);
}

void PlaybackChain::add(GstElement *element)
{
    gst_bin_add(GST_BIN(m_pipeline), element);
}

bool PlaybackChain::linkToMixer(GstElement *element)
{
    return gst_element_link(element, m_mixer);
}

void PlaybackChain::setDevice(const AudioDevice &device, bool standIn)
{
    if (standIn)
        GstElements::clearDevice(m_sink);
    else
        GstElements::setDevice(m_sink, device);
}

void PlaybackChain::setDeviceBuffer(GstClockTime buffer)
{
    if (m_sink == nullptr)
        return;
    // A stream that is open keeps the buffer it was opened with.
    GstState state = GST_STATE_NULL;
    gst_element_get_state(m_sink, &state, nullptr, 0);
    if (state > GST_STATE_READY)
        return;
    GstElements::configureDeviceSink(m_sink, buffer);
    m_deviceBuffer = buffer;
}

bool PlaybackChain::start()
{
    // The sink sets both clocks side by side as it plays: what its follower knew of the stream
    // before is gone at once, before the first buffer passes the splicer.
    if (m_follower != nullptr)
        m_follower->restart();
    const bool started = gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    m_asleep = false;
    return started;
}

// The sink stops last. A pipeline stops its sink first, while the sources' streaming threads still
// run, and these ask the sink what it takes: the platform's sink, once stopped, answers from a main
// loop it no longer has and aborts the process (seen while a sink that could not open its device
// stopped, its sources asking again and again). Ready, it still has that loop and renders nothing,
// which lets the streaming threads that wait on it go: it stays so while the rest stops.
void PlaybackChain::stop()
{
    gst_element_set_locked_state(m_sink, TRUE);
    setState(m_sink, GST_STATE_READY);
    setState(m_pipeline, GST_STATE_NULL);
    gst_element_set_locked_state(m_sink, FALSE);
    setState(m_sink, GST_STATE_NULL);
}

// Paused, the playback's streaming threads wait and the sound server holds the stream; the voice
// pushed meanwhile is queued in the sources and plays once it runs again. The pipeline's running
// time stands still meanwhile and carries on from there.
void PlaybackChain::sleep()
{
    awaitSinksTurn();
    setState(m_pipeline, GST_STATE_PAUSED);
    m_asleep = true;
}

namespace
{
// A buffer has reached the sink since it was asked: set on the sink's streaming thread.
struct SinkTurn
{
    std::mutex mutex;
    std::condition_variable came;
    bool buffer = false;
};

// The probe's own share of it. GStreamer hands it to the streaming thread, and frees it once the
// probe is removed and no call of it runs, under locks of its own that a thread sanitizer does not
// see: it is published by an atomic, and each call of the probe ends on another that the freeing
// reads first.
struct SinkTurnShare
{
    explicit SinkTurnShare(std::shared_ptr<SinkTurn> shared) : turn(std::move(shared)) { published.store(true); }
    static void free(gpointer data)
    {
        auto *share = static_cast<SinkTurnShare *>(data);
        share->calls.load(std::memory_order_acquire);
        delete share;
    }
    std::shared_ptr<SinkTurn> turn;
    std::atomic<bool> published{false};
    std::atomic<unsigned> calls{0};
};

GstPadProbeReturn noteSinksTurn(GstPad *, GstPadProbeInfo *, gpointer data)
{
    auto &share = *static_cast<SinkTurnShare *>(data);
    struct CallEnds
    {
        std::atomic<unsigned> &calls;
        ~CallEnds() { calls.fetch_add(1, std::memory_order_release); }
    } callEnds{share.calls};
    if (!share.published.load())
        return GST_PAD_PROBE_OK;
    SinkTurn &turn = *share.turn;
    // Told under the lock: the waiter, once it has it again, may let the turn go while the probe
    // still runs.
    std::lock_guard<std::mutex> lock(turn.mutex);
    turn.buffer = true;
    turn.came.notify_all();
    return GST_PAD_PROBE_OK;
}
} // namespace

// A device's sink writes a buffer to the sound server as soon as it comes, then waits in the
// buffer's render until the server has played its way into it: its next buffer comes to it just
// as it has waited, the server's part of the stream at its shortest. Paused then, before that
// buffer's write, a PulseAudio stream at times ran dry as it played again, and the client library's
// reports of its time went centuries ahead for the stream's life (8 of 34 pauses made 18 to 20 ms
// after the sink's last write on a period of 20 ms, none of 317 sooner). The pause comes just after
// a write instead: SINK_WRITE_SETTLE after a buffer has come to the sink (its write takes a tenth
// of a millisecond), or after SINK_TURN_WAIT where none comes (a server that hangs).
void PlaybackChain::awaitSinksTurn()
{
    if (!GstElements::isDeviceElement(m_sink))
        return;
    GstPad *pad = gst_element_get_static_pad(m_sink, "sink");
    if (pad == nullptr)
        return;
    // Shared with the probe, which may still run as it is removed.
    auto turn = std::make_shared<SinkTurn>();
    const gulong probe =
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, noteSinksTurn, new SinkTurnShare(turn), SinkTurnShare::free);
    bool came = false;
    {
        std::unique_lock<std::mutex> lock(turn->mutex);
        came = turn->came.wait_for(lock, std::chrono::nanoseconds(SINK_TURN_WAIT), [&] { return turn->buffer; });
    }
    if (probe != 0)
        gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
    if (came)
        std::this_thread::sleep_for(SINK_WRITE_SETTLE);
}

void PlaybackChain::wake()
{
    // The sink sets both clocks side by side as it plays: what its follower knew of the stream
    // before is gone at once, before the first buffer passes the splicer.
    if (m_follower != nullptr)
        m_follower->restart();
    setState(m_pipeline, GST_STATE_PLAYING);
    m_asleep = false;
}

std::optional<GstClockTime> PlaybackChain::position() const
{
    gboolean sync = FALSE;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(m_sink), "sync") != nullptr)
        g_object_get(m_sink, "sync", &sync, nullptr);
    gint64 position = -1;
    if (!sync || !gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &position) || position < 0)
        return std::nullopt;
    return GstClockTime(position);
}

bool PlaybackChain::hasPlayed() const
{
    // Only a device's stream waits for the sound server (which may still refuse it). A stream
    // paused before the server played it a while was not started again with the pipeline, and
    // nothing was heard. Its time says little of that: a server that has not yet started it
    // reports it running on, then stands until it has caught up, and the sink's moves shift the
    // time it sets against the pipeline's. What counts is how long its clock has run along.
    if (!GstElements::isDeviceElement(m_sink))
        return true;
    return m_follower != nullptr && m_follower->steadyFor() >= GstClockTime(PLAYED_BEFORE_SLEEP);
}

bool PlaybackChain::streamClockLost() const
{
    return m_clockGuard != nullptr &&
           m_clockGuard->lostFor(GstClockTime(g_get_monotonic_time()) * GST_USECOND) >= STREAM_CLOCK_LOST_AFTER;
}
