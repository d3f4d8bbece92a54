/*
 * Lists the audio devices a GStreamer device provider knows and turns them into plain records. A
 * listing caller takes a numbered ticket and waits a limited time; one worker thread, started by
 * the first request, talks to GStreamer and publishes the result. The work mutex guards tickets,
 * results and the quit flag, while a second mutex guards the provider, which is started and
 * stopped around each use. The worker never holds the work mutex during a listing, so a slow sound
 * server delays a listing caller no longer than its wait.
 */
#include "AudioDeviceProvider.h"

#include <cstdio>
#include <cstring>

#include "Log.h"
#include "NumberText.h"

namespace
{
// Which property of a GStreamer device holds the id we select it by, by the kind of device
// (the prefix of the device object's name).
struct DeviceKind
{
    const char *prefix;
    const char *idProperty;
};
constexpr DeviceKind DEVICE_KINDS[] = {
    {"wasapi2device", "device"},
    {"wasapidevice", "device"},
    {"pulsedevice", "internal-name"},
    {"osxaudiodevice", "device-id"},
};

// The device object's name, copied under the object's lock: the provider's own thread made the
// device and may still hold it, so its fields are never read here directly.
std::string objectName(GstDevice *device)
{
    gchar *name = gst_object_get_name(GST_OBJECT(device));
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

// GStreamer numbers its default object names, hence the prefix match: "pulsedevice0" finds
// "pulsedevice". "wasapi2device1" does not match "wasapidevice", as the two differ at the seventh
// character. Null means a kind whose id property is unknown here.
const DeviceKind *kindOf(const std::string &objectName)
{
    for (const DeviceKind &kind : DEVICE_KINDS)
    {
        if (objectName.compare(0, strlen(kind.prefix), kind.prefix) == 0)
            return &kind;
    }
    return nullptr;
}

bool isLoopback(GstDevice *device)
{
    GstStructure *properties = gst_device_get_properties(device);
    if (properties == nullptr)
        return false;
    gboolean loopback = FALSE;
    bool result = gst_structure_get_boolean(properties, "wasapi2.device.loopback", &loopback) && loopback;
    gst_structure_free(properties);
    return result;
}

// The property as text; a number arrives as its decimal text. "" when it cannot be read.
std::string propertyText(GstDevice *device, const char *property)
{
    // Looked up first because GLib warns about reading an unknown or unreadable property; the spec
    // also gives the type the value must be initialised with.
    GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(device), property);
    if (spec == nullptr || (spec->flags & G_PARAM_READABLE) == 0)
        return "";
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(spec));
    g_object_get_property(G_OBJECT(device), property, &value);
    std::string text;
    GValue textValue = G_VALUE_INIT;
    g_value_init(&textValue, G_TYPE_STRING);
    if (g_value_type_transformable(G_VALUE_TYPE(&value), G_TYPE_STRING) && g_value_transform(&value, &textValue))
    {
        // The characters belong to textValue, so they are copied before it is unset.
        const char *chars = g_value_get_string(&textValue);
        if (chars != nullptr)
            text = chars;
    }
    g_value_unset(&textValue);
    g_value_unset(&value);
    return text;
}

std::string rateText(GstDevice *device)
{
    GstCaps *caps = gst_device_get_caps(device);
    if (caps == nullptr)
        return "";
    std::string text;
    int rate = 0;
    // Only the first caps structure counts, and only a fixed rate: a range or a list is no int and
    // leaves the text empty.
    if (gst_caps_get_size(caps) > 0 && gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate))
        text = NumberText::IntToText(rate);
    gst_caps_unref(caps);
    return text;
}
} // namespace

// Only keeps the name; the provider and the worker are made on first use.
AudioDeviceProvider::AudioDeviceProvider(std::string factory) : m_factory(std::move(factory)) {}

AudioDeviceProvider::~AudioDeviceProvider()
{
    {
        // Set under the lock, so that the worker cannot miss it between testing its condition and
        // falling asleep.
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_quit = true;
    }
    m_workCondition.notify_all();
    // A listing in progress ends first; the provider may be released only after that, since the
    // worker uses it.
    if (m_worker.joinable())
        m_worker.join();
    if (m_provider != nullptr)
        gst_object_unref(m_provider);
}

bool AudioDeviceProvider::providerCreated() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_provider != nullptr;
}

// The caller holds m_mutex. A provider that could not be created is tried again on the next call.
// Each true must be paired with a gst_device_provider_stop; both failures share one flag, so only
// the first is logged.
bool AudioDeviceProvider::startLocked()
{
    if (m_provider == nullptr)
    {
        m_provider = gst_device_provider_factory_get_by_name(m_factory.c_str());
        if (m_provider == nullptr)
        {
            if (!m_failureLogged)
                sLog->Warn("Audio device provider %s is not available: no devices listed", m_factory.c_str());
            m_failureLogged = true;
            return false;
        }
    }
    if (!gst_device_provider_start(m_provider))
    {
        if (!m_failureLogged)
            sLog->Warn("Audio device provider %s failed to start: no devices listed", m_factory.c_str());
        m_failureLogged = true;
        return false;
    }
    return true;
}

// Runs on the caller's own thread, without the time limit of the listings, and waits while a
// listing holds the provider.
bool AudioDeviceProvider::serverAnswers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!startLocked())
        return false;
    gst_device_provider_stop(m_provider);
    return true;
}

std::vector<AudioDevice> AudioDeviceProvider::listAudioDevices()
{
    if (std::optional<std::vector<AudioDevice>> list = listWithin(LIST_WAIT))
        return *list;
    // Reached on a timeout and on a failed start alike; the list is empty until one listing has
    // succeeded.
    std::lock_guard<std::mutex> lock(m_workMutex);
    return m_lastList;
}

std::optional<std::vector<AudioDevice>> AudioDeviceProvider::listIfAnswered()
{
    return listWithin(LIST_WAIT);
}

std::optional<std::vector<AudioDevice>> AudioDeviceProvider::listWithin(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(m_workMutex);
    if (!m_worker.joinable())
        m_worker = std::thread([this] { work(); });
    // The ticket ensures a listing begun after the request. If the worker is busy up to ticket 4,
    // this caller gets 5, and finishing 4 does not wake it for good: a further run must answer 5.
    const uint64_t ticket = ++m_requested;
    m_workCondition.notify_all();
    // A request that times out is not withdrawn: the worker still completes it and refreshes the
    // last list for later callers.
    if (!m_workCondition.wait_for(lock, wait, [&] { return m_finished >= ticket; }))
    {
        sLog->Warn("Voice: the sound server does not answer: the audio devices it listed last are shown");
        return std::nullopt;
    }
    return m_result;
}

void AudioDeviceProvider::work()
{
    std::unique_lock<std::mutex> lock(m_workMutex);
    for (;;)
    {
        m_workCondition.wait(lock, [this] { return m_quit || m_requested > m_finished; });
        if (m_quit)
            return;
        // One listing answers every caller waiting by then.
        const uint64_t upTo = m_requested;
        // Unlocked while GStreamer works: a waiting caller must retake this mutex even to time
        // out, and new ones need it to queue.
        lock.unlock();
        std::optional<std::vector<AudioDevice>> list = listNow();
        lock.lock();
        m_result = list;
        // A failed listing leaves the last good list in place.
        if (list)
            m_lastList = *list;
        // Not m_requested, which may have grown during the listing; those later tickets need a run
        // of their own.
        m_finished = upTo;
        m_workCondition.notify_all();
    }
}

std::optional<std::vector<AudioDevice>> AudioDeviceProvider::listNow()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!startLocked())
        return std::nullopt;
    GList *devices = gst_device_provider_get_devices(m_provider);
    std::vector<AudioDevice> list = convertToAudioDeviceList(devices, -1);
    // The list and its device references are ours to release; the records hold copies by now.
    g_list_free_full(devices, gst_object_unref);
    gst_device_provider_stop(m_provider);
    return list;
}

// A negative kind asks each device for its direction, zero marks all as outputs and a positive one
// as inputs. Devices of unknown kind or without an id are skipped, as they could not be selected
// later.
std::vector<AudioDevice> AudioDeviceProvider::convertToAudioDeviceList(GList *devices, int kind)
{
    std::vector<AudioDevice> list;
    for (GList *item = devices; item != nullptr; item = item->next)
    {
        auto *device = static_cast<GstDevice *>(item->data);
        if (device == nullptr || !GST_IS_DEVICE(device))
            continue;
        const DeviceKind *deviceKind = kindOf(objectName(device));
        if (deviceKind == nullptr)
            continue;
        const char *idProperty = deviceKind->idProperty;
        if (strcmp(deviceKind->prefix, "wasapi2device") == 0 && isLoopback(device))
            continue;
        AudioDevice record;
        record.id = propertyText(device, idProperty);
        if (record.id.empty())
            continue;
        if (kind < 0)
        {
            record.input = gst_device_has_classes(device, "Audio/Source");
            record.output = gst_device_has_classes(device, "Audio/Sink");
        }
        else
        {
            record.input = kind > 0;
            record.output = kind == 0;
        }
        gchar *name = gst_device_get_display_name(device);
        record.name = name != nullptr ? name : "";
        g_free(name);
        record.rate = rateText(device);
        fprintf(stdout, "%s\n", record.toString().c_str());
        list.push_back(std::move(record));
    }
    return list;
}
