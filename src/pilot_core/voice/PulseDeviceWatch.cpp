// The device watch of this platform: a PulseAudio client of its own (libpulse's threaded main
// loop) subscribed to the server's sink and source events. It costs nothing while nothing
// changes: its thread sleeps in poll until the server tells it something.
#include "AudioDeviceWatch.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include <pulse/pulseaudio.h>

#include "Log.h"

namespace
{
// A server that went away (or never answered) is looked for again this often: trying costs
// next to nothing (a local socket that is not there).
constexpr pa_usec_t RECONNECT_AFTER = PA_USEC_PER_SEC / 2;
constexpr const char *CLIENT_NAME = "XELT Pilot Client voice devices";

class PulseDeviceWatch final : public AudioDeviceWatch
{
public:
    ~PulseDeviceWatch() override { stop(); }

    void start(Changed onChange, std::chrono::milliseconds firstAnswer) override
    {
        if (m_loop != nullptr)
            return;
        m_loop = pa_threaded_mainloop_new();
        if (m_loop == nullptr)
        {
            sLog->Warn("Voice: the sound server's devices cannot be watched (no main loop)");
            return;
        }
        pa_threaded_mainloop_set_name(m_loop, "xelt-voice-watch");
        if (pa_threaded_mainloop_start(m_loop) < 0)
        {
            sLog->Warn("Voice: the sound server's devices cannot be watched (no thread)");
            pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
            return;
        }
        pa_threaded_mainloop_lock(m_loop);
        {
            std::lock_guard<std::recursive_mutex> state(m_stateMutex);
            m_onChange = std::move(onChange);
            connect();
        }
        pa_threaded_mainloop_unlock(m_loop);

        // A server that answers is found running; one that is not there is known as soon as the
        // first try fails. Only a server that hangs keeps the caller the whole time.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_answeredCondition.wait_for(lock, firstAnswer, [this] { return m_answers || m_settled; });
    }

    void stop() override
    {
        if (m_loop == nullptr)
            return;
        pa_threaded_mainloop_lock(m_loop);
        {
            std::lock_guard<std::recursive_mutex> state(m_stateMutex);
            if (m_retry != nullptr)
                pa_threaded_mainloop_get_api(m_loop)->time_free(m_retry);
            m_retry = nullptr;
            dropContext();
            m_onChange = nullptr;
        }
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers = false;
        m_sinks.clear();
        m_sources.clear();
    }

    bool serverAnswers() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }

    bool hasDevice(bool input, const std::string &id) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_answers)
            return false;
        for (const auto &[index, name] : input ? m_sources : m_sinks)
        {
            if (name == id)
                return true;
        }
        return false;
    }

    std::string serverName() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers ? m_serverName : std::string();
    }

private:
    // Everything below runs on the main loop's thread, or with its lock held.

    void connect()
    {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        m_context = pa_context_new(api, CLIENT_NAME);
        if (m_context == nullptr)
        {
            setAnswers(false);
            retryLater();
            return;
        }
        pa_context_set_state_callback(m_context, &PulseDeviceWatch::onState, this);
        // Never start a server of our own: only one that runs is watched.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        {
            dropContext();
            setAnswers(false);
            retryLater();
        }
    }

    void dropContext()
    {
        if (m_context == nullptr)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    void retryLater()
    {
        if (m_retry != nullptr || m_loop == nullptr)
            return;
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        struct timeval when;
        pa_timeval_add(pa_gettimeofday(&when), RECONNECT_AFTER);
        m_retry = api->time_new(api, &when, &PulseDeviceWatch::onRetry, this);
    }

    void notify()
    {
        if (m_onChange)
            m_onChange();
    }

    void setAnswers(bool answers)
    {
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            changed = m_answers != answers;
            m_answers = answers;
            m_settled = true;
            if (!answers)
            {
                m_sinks.clear();
                m_sources.clear();
                m_serverName.clear();
            }
        }
        m_answeredCondition.notify_all();
        // A server that still is not there (each try) is no news.
        if (changed || answers)
            notify();
    }

    void listed()
    {
        if (m_listsPending > 0 && --m_listsPending == 0)
            setAnswers(true);
    }

    static void onRetry(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *data)
    {
        auto *self = static_cast<PulseDeviceWatch *>(data);
        std::lock_guard<std::recursive_mutex> state(self->m_stateMutex);
        api->time_free(event);
        self->m_retry = nullptr;
        if (self->m_context == nullptr)
            self->connect();
    }

    static void onState(pa_context *context, void *data)
    {
        auto *self = static_cast<PulseDeviceWatch *>(data);
        std::lock_guard<std::recursive_mutex> state(self->m_stateMutex);
        if (context != self->m_context)
            return;
        switch (pa_context_get_state(context))
        {
        case PA_CONTEXT_READY: {
            pa_context_set_subscribe_callback(context, &PulseDeviceWatch::onEvent, self);
            pa_operation *subscribed = pa_context_subscribe(
                context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE), nullptr, nullptr);
            if (subscribed != nullptr)
                pa_operation_unref(subscribed);
            // Asked first: its answer comes before the lists', which tell that the server answers.
            pa_operation *server = pa_context_get_server_info(context, &PulseDeviceWatch::onServerInfo, self);
            if (server != nullptr)
                pa_operation_unref(server);
            self->m_listsPending = 2;
            pa_operation *sinks = pa_context_get_sink_info_list(context, &PulseDeviceWatch::onSinkListed, self);
            pa_operation *sources = pa_context_get_source_info_list(context, &PulseDeviceWatch::onSourceListed, self);
            if (sinks == nullptr || sources == nullptr)
                self->m_listsPending = 0;
            for (pa_operation *operation : {sinks, sources})
            {
                if (operation != nullptr)
                    pa_operation_unref(operation);
            }
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // The server went away (or was never there): look for it again a little later.
            self->m_listsPending = 0;
            self->dropContext();
            self->setAnswers(false);
            self->retryLater();
            break;
        default:
            break;
        }
    }

    static void onEvent(pa_context *context, pa_subscription_event_type_t type, uint32_t index, void *data)
    {
        auto *self = static_cast<PulseDeviceWatch *>(data);
        std::lock_guard<std::recursive_mutex> state(self->m_stateMutex);
        if (context != self->m_context)
            return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SOURCE)
            return;
        const bool input = facility == PA_SUBSCRIPTION_EVENT_SOURCE;
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE)
        {
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                (input ? self->m_sources : self->m_sinks).erase(index);
            }
            self->notify();
        }
        else if (kind == PA_SUBSCRIPTION_EVENT_NEW)
        {
            // Changes (volume, state) of a device are not looked at: they come often, also from
            // our own streams starting and pausing, and say nothing of its existence.
            pa_operation *operation =
                input ? pa_context_get_source_info_by_index(context, index, &PulseDeviceWatch::onSourceAdded, self)
                      : pa_context_get_sink_info_by_index(context, index, &PulseDeviceWatch::onSinkAdded, self);
            if (operation != nullptr)
                pa_operation_unref(operation);
        }
    }

    static void onServerInfo(pa_context *context, const pa_server_info *info, void *data)
    {
        auto *self = static_cast<PulseDeviceWatch *>(data);
        std::lock_guard<std::recursive_mutex> state(self->m_stateMutex);
        if (context != self->m_context || info == nullptr || info->server_name == nullptr)
            return;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_serverName = info->server_name;
    }

    // A device told by the server: one of its first lists (listing) or one added since.
    template <typename Info>
    void learn(pa_context *context, const Info *info, int end, bool input, bool listing)
    {
        std::lock_guard<std::recursive_mutex> state(m_stateMutex);
        if (context != m_context)
            return;
        if (end != 0)
        {
            if (listing)
                listed();
            return;
        }
        if (info == nullptr || info->name == nullptr)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            (input ? m_sources : m_sinks)[info->index] = info->name;
        }
        // Devices listed at the start are told with the answer; one added later at once.
        if (!listing)
            notify();
    }

    static void onSinkListed(pa_context *context, const pa_sink_info *info, int end, void *data)
    {
        static_cast<PulseDeviceWatch *>(data)->learn(context, info, end, false, true);
    }
    static void onSourceListed(pa_context *context, const pa_source_info *info, int end, void *data)
    {
        static_cast<PulseDeviceWatch *>(data)->learn(context, info, end, true, true);
    }
    static void onSinkAdded(pa_context *context, const pa_sink_info *info, int end, void *data)
    {
        static_cast<PulseDeviceWatch *>(data)->learn(context, info, end, false, false);
    }
    static void onSourceAdded(pa_context *context, const pa_source_info *info, int end, void *data)
    {
        static_cast<PulseDeviceWatch *>(data)->learn(context, info, end, true, false);
    }

    pa_threaded_mainloop *m_loop = nullptr;
    // The state below is the main loop's, and its lock covers it; this lock too, held wherever it
    // is used, so that the hand-over between the caller's thread and the loop's is one that
    // checking tools see (the sound library's own lock is out of their sight). Recursive: the
    // library calls back at once on the thread that calls it, where a connection fails at once.
    std::recursive_mutex m_stateMutex;
    pa_context *m_context = nullptr;
    pa_time_event *m_retry = nullptr;
    Changed m_onChange;
    int m_listsPending = 0;

    mutable std::mutex m_mutex; // what the server told, read by any thread
    std::condition_variable m_answeredCondition;
    bool m_answers = false;
    bool m_settled = false; // the server answered, or a try to reach it failed
    std::map<uint32_t, std::string> m_sinks;
    std::map<uint32_t, std::string> m_sources;
    std::string m_serverName;
};
} // namespace

std::unique_ptr<AudioDeviceWatch> AudioDeviceWatch::createPlatform()
{
    return std::make_unique<PulseDeviceWatch>();
}
