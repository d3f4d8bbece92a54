/*
 * Runs a PulseAudio client on a private thread, where run alternates between taking queued
 * requests and one blocking pass of the main loop, which calls the static callbacks. A request
 * goes from play through the queue to start, which makes a stream; onStreamWrite feeds it, and its
 * drain or an error ends it in finish. The busy mark set by play is cleared by a refusal in start,
 * by the onReleased timer or by finish, whichever ends that sound's hold on the channel. A lost
 * context goes through lose, which drops it and sets the timer that leads back to connect.
 */
#include "AlertOutput.h"

#include <QDebug>
#include <algorithm>
#include <pulse/pulseaudio.h>

namespace
{
pa_sample_format_t sampleFormat(AlertOutput::SampleFormat format)
{
    switch (format) {
    case AlertOutput::SampleFormat::Unsigned8: return PA_SAMPLE_U8;
    case AlertOutput::SampleFormat::Signed16: return PA_SAMPLE_S16LE;
    case AlertOutput::SampleFormat::Signed32: return PA_SAMPLE_S32LE;
    case AlertOutput::SampleFormat::Signed16Native: return PA_SAMPLE_S16NE;
    }
    // Reached only by a value outside the enumeration; start then refuses the sound, as the sample
    // specification is not valid.
    return PA_SAMPLE_INVALID;
}
} // namespace

// The array size comes from the parameter, not from m_channels, because m_busy is declared and so
// initialised before m_channels. A negative count becomes 0, and play then refuses every channel.
AlertOutput::AlertOutput(int channels, std::string clientName, FailureHandler onFailure)
    : m_clientName(std::move(clientName)), m_onFailure(std::move(onFailure)),
      m_busy(new std::atomic<bool>[size_t(std::max(channels, 0))]), m_channels(std::max(channels, 0))
{
    // Before C++20 a default-constructed atomic holds no defined value, so the marks are set
    // before the thread starts.
    for (int channel = 0; channel < m_channels; ++channel)
        m_busy[channel] = false;
    m_loop = pa_mainloop_new();
    if (m_loop == nullptr) {
        qWarning() << "Sound output: the sound library could not make its main loop: no alerts are played";
        return;
    }
    m_thread = std::thread([this] { run(); });
}

AlertOutput::~AlertOutput()
{
    // Set before the wake-up, so that run finds it when the blocking pass returns.
    m_quit = true;
    if (m_loop == nullptr)
        return;
    pa_mainloop_wakeup(m_loop);
    if (m_thread.joinable())
        m_thread.join();
    // Only after the join: run still frees its timer, streams and context on this loop as it
    // leaves.
    pa_mainloop_free(m_loop);
}

bool AlertOutput::play(int channel, std::shared_ptr<const Sound> sound)
{
    if (channel < 0 || channel >= m_channels || !sound || sound->samples.isEmpty() || m_loop == nullptr)
        return false;
    bool idle = false;
    // Test and claim are one atomic step, so of two callers at the same moment only one gets the
    // channel. Claiming before queueing also keeps the queue to one request per channel.
    if (!m_busy[channel].compare_exchange_strong(idle, true))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back({channel, std::move(sound)});
    }
    pa_mainloop_wakeup(m_loop);
    return true;
}

bool AlertOutput::busy(int channel) const
{
    return channel >= 0 && channel < m_channels && m_busy[channel].load();
}

void AlertOutput::run()
{
    connect();
    while (!m_quit.load()) {
        startRequests();
        // The 1 makes the pass block until there is an event, a due timer or a wake-up. The
        // callbacks run inside this call, on this thread, which is why m_playing and the context
        // need no lock.
        if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0)
            break;
    }
    // Leaving: every sound ends where it is; nothing of this waits on the server.
    if (m_retry != nullptr) {
        pa_mainloop_get_api(m_loop)->time_free(m_retry);
        m_retry = nullptr;
    }
    // finish erases the entry it is given, so the loop takes the last one until none is left. The
    // streams go before the context they belong to.
    while (!m_playing.empty())
        finish(m_playing.back().get(), false);
    dropConnection();
}

void AlertOutput::connect()
{
    m_context = pa_context_new(pa_mainloop_get_api(m_loop), m_clientName.c_str());
    if (m_context == nullptr) {
        scheduleRetry();
        return;
    }
    pa_context_set_state_callback(m_context, &AlertOutput::onContextState, this);
    // PA_CONTEXT_NOAUTOSPAWN keeps the library from launching a server when none runs. An
    // immediate error is handled here; a later one arrives in onContextState.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        lose(false);
}

void AlertOutput::lose(bool wasConnected)
{
    dropConnection();
    if (!m_noServerLogged) {
        if (wasConnected)
            qWarning() << "Sound output: the sound server went away; alerts are silent until it answers again";
        else
            qWarning() << "Sound output: no sound server answers; alerts are silent until one does";
    }
    // Stays set until the context is ready, so that retries every second do not repeat the
    // warning.
    m_noServerLogged = true;
    scheduleRetry();
}

void AlertOutput::dropConnection()
{
    m_connected = false;
    if (m_context == nullptr)
        return;
    // The callback goes first: disconnecting changes the context's state, which would otherwise
    // enter onContextState and lose again.
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

void AlertOutput::scheduleRetry()
{
    // One retry timer at a time, and none once the output is quitting.
    if (m_quit.load() || m_retry != nullptr)
        return;
    struct timeval when;
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(RetryIntervalMs) * PA_USEC_PER_MSEC);
    m_retry = pa_mainloop_get_api(m_loop)->time_new(pa_mainloop_get_api(m_loop), &when, &AlertOutput::onRetry, this);
}

void AlertOutput::onRetry(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *self)
{
    auto *output = static_cast<AlertOutput *>(self);
    api->time_free(event);
    // Cleared before connect, because scheduleRetry does nothing while m_retry is set; a failed
    // attempt could not arrange the next one.
    output->m_retry = nullptr;
    if (output->m_context == nullptr)
        output->connect();
}

void AlertOutput::onContextState(pa_context *context, void *self)
{
    auto *output = static_cast<AlertOutput *>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        output->m_connected = true;
        if (output->m_noServerLogged)
            qInfo() << "Sound output: the sound server answers; alerts are played again";
        output->m_noServerLogged = false;
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        // Read before lose, whose dropConnection clears the flag.
        const bool wasConnected = output->m_connected.load();
        // Its streams have failed with it and are ended by now; any left are ended here.
        while (!output->m_playing.empty())
            output->finish(output->m_playing.back().get(), true, Failure::StreamFailed);
        output->lose(wasConnected);
        break;
    }
    default:
        break;
    }
}

void AlertOutput::startRequests()
{
    std::vector<Request> requests;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out under the lock, so that play never waits while streams are being made.
        requests.swap(m_queue);
    }
    for (Request &request : requests)
        start(std::move(request));
}

void AlertOutput::start(Request request)
{
    const int channel = request.channel;
    // Ends a request that got no stream. The mark is cleared before the handler runs, so the
    // channel is already free when the handler is told.
    auto refuse = [this, channel](Failure failure) {
        m_busy[channel] = false;
        if (m_onFailure)
            m_onFailure(channel, failure);
    };
    if (m_context == nullptr || !m_connected.load()) {
        refuse(Failure::NoServer);
        return;
    }
    const Sound &sound = *request.sound;
    pa_sample_spec spec;
    spec.format = sampleFormat(sound.format);
    spec.rate = uint32_t(std::max(sound.rate, 0));
    // Clamped so that the narrowing cannot wrap: 300 would become 44 and look valid. It becomes
    // 255 instead, which differs from the sound's own count, and the check below refuses it.
    spec.channels = uint8_t(std::clamp(sound.channels, 0, 255));
    pa_channel_map map;
    if (!pa_sample_spec_valid(&spec) || int(spec.channels) != sound.channels
        || pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr) {
        refuse(Failure::FormatRefused);
        return;
    }
    pa_stream *stream = pa_stream_new(m_context, "Alert", &spec, &map);
    if (stream == nullptr) {
        const int error = pa_context_errno(m_context);
        refuse(error == PA_ERR_NOTSUPPORTED || error == PA_ERR_INVALID ? Failure::FormatRefused : Failure::StreamFailed);
        return;
    }
    ++m_started;
    auto playing = std::make_unique<Playing>();
    playing->output = this;
    playing->channel = channel;
    playing->sound = std::move(request.sound);
    playing->stream = stream;
    // Stays valid as m_playing grows: the vector moves the owning pointers, not the objects the
    // callbacks point to.
    Playing *raw = playing.get();
    m_playing.push_back(std::move(playing));
    pa_stream_set_state_callback(stream, &AlertOutput::onStreamState, raw);
    pa_stream_set_write_callback(stream, &AlertOutput::onStreamWrite, raw);
    // A short buffer: the sound starts at once, and the channel is free soon after its end (an
    // output left to choose its own latency may take two seconds to report a sound played).
    pa_buffer_attr buffer;
    buffer.maxlength = uint32_t(-1);
    // 100 ms of 44100 Hz mono 16-bit sound is 8820 bytes. The fields set to uint32_t(-1) are left
    // to the server.
    buffer.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(BufferMs) * PA_USEC_PER_MSEC, &spec));
    buffer.prebuf = uint32_t(-1);
    buffer.minreq = uint32_t(-1);
    buffer.fragsize = uint32_t(-1);
    // No device: the server's default output as the stream starts.
    if (pa_stream_connect_playback(stream, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
        finish(raw, true, Failure::StreamFailed);
}

void AlertOutput::onStreamState(pa_stream *stream, void *data)
{
    auto *playing = static_cast<Playing *>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    AlertOutput *output = playing->output;
    if (state == PA_STREAM_READY && playing->release == nullptr) {
        // 88200 bytes of 44100 Hz mono 16-bit sound last 1 s, so the timer fires 1.1 s after the
        // stream is ready. The channel is then free even if the drain has not answered yet.
        const pa_usec_t length =
            pa_bytes_to_usec(uint64_t(playing->sound->samples.size()), pa_stream_get_sample_spec(stream));
        struct timeval when;
        pa_timeval_add(pa_gettimeofday(&when), length + pa_usec_t(BufferMs) * PA_USEC_PER_MSEC);
        pa_mainloop_api *api = pa_mainloop_get_api(output->m_loop);
        playing->release = api->time_new(api, &when, &AlertOutput::onReleased, playing);
        return;
    }
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
        return;
    const int error = output->m_context != nullptr ? pa_context_errno(output->m_context) : PA_ERR_UNKNOWN;
    output->finish(playing, true,
                   error == PA_ERR_NOTSUPPORTED || error == PA_ERR_INVALID ? Failure::FormatRefused : Failure::StreamFailed);
}

void AlertOutput::onStreamWrite(pa_stream *, size_t bytes, void *data)
{
    auto *playing = static_cast<Playing *>(data);
    playing->output->write(playing, bytes);
}

void AlertOutput::write(Playing *playing, size_t wanted)
{
    const Sound &sound = *playing->sound;
    const size_t frame = pa_frame_size(pa_stream_get_sample_spec(playing->stream));
    const size_t left = size_t(sound.samples.size() - playing->written);
    size_t bytes = std::min(wanted, left);
    // The library takes whole frames only: with 4-byte frames, 1001 bytes become 1000.
    if (frame > 0)
        bytes -= bytes % frame;
    if (bytes > 0) {
        // Without a free callback the library copies the bytes, so the shared samples stay
        // untouched.
        if (pa_stream_write(playing->stream, sound.samples.constData() + playing->written, bytes, nullptr, 0,
                            PA_SEEK_RELATIVE)
            < 0) {
            // finish destroys the object behind playing, so nothing may use it afterwards.
            finish(playing, true, Failure::StreamFailed);
            return;
        }
        playing->written += qsizetype(bytes);
    }
    // True once less than one frame is left, so a trailing partial frame does not hold up the
    // drain: with 10 bytes and 4-byte frames, 8 written bytes are enough.
    if (playing->written + qsizetype(frame) > sound.samples.size() && !playing->draining) {
        // All of it handed over: the channel is free once the server has played it (a drain also
        // starts a sound shorter than the stream's prebuffer).
        playing->draining = true;
        pa_stream_set_write_callback(playing->stream, nullptr, nullptr);
        playing->drain = pa_stream_drain(playing->stream, &AlertOutput::onDrained, playing);
        if (playing->drain == nullptr)
            finish(playing, true, Failure::StreamFailed);
    }
}

void AlertOutput::onDrained(pa_stream *, int, void *data)
{
    auto *playing = static_cast<Playing *>(data);
    // Answered: the library ends the operation itself once this returns.
    pa_operation_unref(playing->drain);
    // Cleared so that finish does not cancel and release the operation a second time.
    playing->drain = nullptr;
    playing->output->finish(playing, false);
}

void AlertOutput::onReleased(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *data)
{
    auto *playing = static_cast<Playing *>(data);
    api->time_free(event);
    playing->release = nullptr;
    // Tells finish to leave the busy mark alone: by the time this stream ends, a newer sound may
    // hold the channel.
    playing->released = true;
    playing->output->m_busy[playing->channel] = false;
}

void AlertOutput::finish(Playing *playing, bool failed, Failure failure)
{
    // Copied out now, because erasing the entry below destroys playing while these values are
    // still needed.
    const int channel = playing->channel;
    const bool released = playing->released;
    pa_stream *stream = playing->stream;
    // Both callbacks go before the disconnect, whose state change would otherwise call finish
    // again for the same sound.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    if (playing->drain != nullptr) {
        // Its answer must not reach a sound that is gone.
        pa_operation_cancel(playing->drain);
        pa_operation_unref(playing->drain);
        playing->drain = nullptr;
    }
    if (playing->release != nullptr) {
        pa_mainloop_get_api(m_loop)->time_free(playing->release);
        playing->release = nullptr;
    }
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY || state == PA_STREAM_CREATING)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    const auto it = std::find_if(m_playing.begin(), m_playing.end(),
                                 [playing](const std::unique_ptr<Playing> &item) { return item.get() == playing; });
    if (it != m_playing.end())
        m_playing.erase(it);
    ++m_ended;
    if (!released)
        m_busy[channel] = false;
    // Called last, when the entry is gone and the books are settled; nothing is reported while
    // quitting.
    if (failed && m_onFailure && !m_quit.load())
        m_onFailure(channel, failure);
}
