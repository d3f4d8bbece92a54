#include "VoiceSource.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "GstElements.h"

using GstElements::BYTES_PER_MS;
using GstElements::SAMPLE_RATE;
using GstElements::voiceCaps;

namespace
{
constexpr size_t MAX_SILENCE_BYTES = 200 * BYTES_PER_MS;
const uint8_t s_silence[MAX_SILENCE_BYTES] = {};
// Two seconds of voice.
constexpr size_t MAX_QUEUED_BYTES = 2000 * BYTES_PER_MS;
} // namespace

// Shared by the object and the app source's callbacks (which the source releases with it).
struct VoiceSource::State
{
    GstAppSrc *source = nullptr; // not owned: the state lives no longer than the source
    mutable std::mutex mutex;    // the position, and the order in which buffers enter the source
    guint64 samples = 0;         // pushed so far
    guint64 dryTail = 0;         // bytes of the silence played when dry pushed since anything else
    std::atomic<size_t> drySilence{20 * BYTES_PER_MS};
    std::atomic<size_t> maxQueued{MAX_QUEUED_BYTES};

    // Stamps a buffer of whole samples with the stream's position and pushes it (taking it); a
    // buffer that would queue more than the bound (and the allowance beyond it) is dropped
    // unstamped. Returns whether it went in.
    bool pushLocked(GstBuffer *buffer, bool dry = false, size_t allowance = 0)
    {
        const gsize size = gst_buffer_get_size(buffer);
        if (gst_app_src_get_current_level_bytes(source) + size > maxQueued.load() + allowance)
        {
            gst_buffer_unref(buffer);
            return false;
        }
        const guint64 count = size / 2;
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(samples, GST_SECOND, SAMPLE_RATE);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(samples + count, GST_SECOND, SAMPLE_RATE) -
                                      GST_BUFFER_PTS(buffer);
        samples += count;
        dryTail = dry ? dryTail + size : 0;
        gst_app_src_push_buffer(source, buffer);
        return true;
    }

    static GstBuffer *wrapStatic(const void *data, size_t bytes)
    {
        return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<void *>(data), bytes, 0, bytes,
                                           nullptr, nullptr);
    }

    void pushSilence(size_t bytes)
    {
        bytes = std::min(bytes, MAX_SILENCE_BYTES) & ~size_t(1);
        if (bytes == 0)
            return;
        GstBuffer *buffer = wrapStatic(s_silence, bytes);
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_GAP);
        std::lock_guard<std::mutex> lock(mutex);
        pushLocked(buffer);
    }

    static void needData(GstAppSrc *, guint, gpointer data)
    {
        State &state = **static_cast<std::shared_ptr<State> *>(data);
        GstBuffer *buffer = wrapStatic(s_silence, state.drySilence.load());
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_GAP);
        std::lock_guard<std::mutex> lock(state.mutex);
        // Audio pushed while this call waited for the lock comes first; silence after it would
        // only delay what follows.
        if (gst_app_src_get_current_level_bytes(state.source) > 0)
            gst_buffer_unref(buffer);
        else
            state.pushLocked(buffer, true);
    }

    static void release(gpointer data) { delete static_cast<std::shared_ptr<State> *>(data); }
};

VoiceSource::VoiceSource(GstElement *appSource)
    : m_element(GST_ELEMENT(gst_object_ref(appSource))), m_state(std::make_shared<State>())
{
    m_state->source = GST_APP_SRC(appSource);
    GstCaps *caps = voiceCaps();
    // The source itself never drops what it holds (that would leave what follows stamped ahead of
    // what plays): the bound is kept as buffers come (pushLocked).
    g_object_set(appSource, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes", guint64(MAX_QUEUED_BYTES),
                 "leaky-type", GST_APP_LEAKY_TYPE_NONE, "block", FALSE, "emit-signals", FALSE, "min-latency",
                 gint64(0), "max-latency", gint64(-1), nullptr);
    gst_caps_unref(caps);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = State::needData;
    gst_app_src_set_callbacks(GST_APP_SRC(appSource), &callbacks, new std::shared_ptr<State>(m_state), State::release);
}

VoiceSource::~VoiceSource()
{
    gst_object_unref(m_element);
}

size_t VoiceSource::push(GstBuffer *samples, size_t pieceBytes)
{
    const gsize size = gst_buffer_get_size(samples) & ~gsize(1);
    pieceBytes = std::max<size_t>(pieceBytes & ~size_t(1), 2);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (gsize offset = 0; offset < size; offset += pieceBytes)
    {
        // The samples alone: times and flags from elsewhere (a captured buffer carries its
        // capture time) are replaced by the stream's.
        GstBuffer *piece =
            gst_buffer_copy_region(samples, GST_BUFFER_COPY_MEMORY, offset, std::min<gsize>(pieceBytes, size - offset));
        // The rest goes with the first piece that does not fit: what is kept of a buffer is its
        // start, in one stretch.
        if (piece == nullptr || !m_state->pushLocked(piece))
            return size - offset;
    }
    return 0;
}

size_t VoiceSource::fillLostTime(GstBuffer *samples, size_t pieceBytes, size_t reserveBytes)
{
    const gsize size = gst_buffer_get_size(samples) & ~gsize(1);
    pieceBytes = std::max<size_t>(pieceBytes & ~size_t(1), 2);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Under the lock: the silence played when dry is added under it too. That silence took the
    // place of the lost time's beginning; what is left of it gets the concealment's beginning,
    // which carries on from the voice (its end fades).
    const gsize left = size - std::min<gsize>(m_state->dryTail, size);
    const guint64 queued = queuedBytes();
    const size_t bound = m_state->maxQueued.load();
    const gsize room = queued + reserveBytes < bound ? (bound - queued - reserveBytes) & ~size_t(1) : 0;
    const gsize end = std::min(left, room);
    gsize offset = 0;
    for (; offset < end; offset += pieceBytes)
    {
        GstBuffer *piece =
            gst_buffer_copy_region(samples, GST_BUFFER_COPY_MEMORY, offset, std::min<gsize>(pieceBytes, end - offset));
        if (piece == nullptr || !m_state->pushLocked(piece))
            break;
    }
    return std::min(offset, end);
}

void VoiceSource::pushStatic(const void *data, size_t bytes)
{
    bytes &= ~size_t(1);
    if (bytes == 0)
        return;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Beyond the bound by its own length at most: what it follows has been let in, and a second
    // one finds the source over its bound.
    m_state->pushLocked(State::wrapStatic(data, bytes), false, bytes);
}

void VoiceSource::pushSilence(size_t bytes)
{
    m_state->pushSilence(bytes);
}

void VoiceSource::restart()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->samples = 0;
}

void VoiceSource::setDrySilence(size_t bytes)
{
    m_state->drySilence = std::clamp<size_t>(bytes & ~size_t(1), 2, MAX_SILENCE_BYTES);
}

void VoiceSource::setMaxQueued(size_t bytes)
{
    bytes &= ~size_t(1);
    m_state->maxQueued = std::max<size_t>(bytes, 10 * BYTES_PER_MS);
    g_object_set(m_element, "max-bytes", guint64(m_state->maxQueued.load()), nullptr);
}

guint64 VoiceSource::queuedBytes() const
{
    return gst_app_src_get_current_level_bytes(m_state->source);
}

GstClockTime VoiceSource::nextTime() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return gst_util_uint64_scale(m_state->samples, GST_SECOND, SAMPLE_RATE);
}

void VoiceSource::pushSilenceUntil(GstClockTime time)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const guint64 samples = gst_util_uint64_scale(time, SAMPLE_RATE, GST_SECOND);
    while (m_state->samples < samples)
    {
        const size_t bytes = std::min<size_t>(size_t(samples - m_state->samples) * 2, MAX_SILENCE_BYTES);
        GstBuffer *buffer = State::wrapStatic(s_silence, bytes);
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_GAP);
        if (!m_state->pushLocked(buffer))
            return;
    }
}

bool VoiceSource::holdsSound() const
{
    // The queue holds the stream's latest bytes: more of them than the silence played when dry
    // since the last sound, and some of that sound is among them.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return queuedBytes() > m_state->dryTail;
}
