// Device listing through a device provider the test registers, and setting a device on elements.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <pthread.h>

#include "Audio.h"
#include "AudioDeviceProvider.h"
#include "AudioTestSupport.h"
#include "RadioStack.h"

using namespace audiotest;

// ---- A device with the id properties of every kind, and providers that offer a fixed list. ----

struct TestDevice
{
    GstDevice parent;
    gchar *internalName;
    gint deviceId;
    gchar *device;
};
struct TestDeviceClass
{
    GstDeviceClass parent_class;
};
G_DEFINE_TYPE(TestDevice, test_device, GST_TYPE_DEVICE)

enum
{
    PROP_0,
    PROP_INTERNAL_NAME,
    PROP_DEVICE_ID,
    PROP_DEVICE
};

// The devices' own fields. GStreamer's locks, which hand a device from the thread that made it to
// the one that lists it, are invisible to the thread sanitizer; a real device's accessors are
// GStreamer's code, not checked, but these are compiled here: they take a lock of their own.
std::mutex s_testDeviceFields;

static void test_device_set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec)
{
    auto *self = reinterpret_cast<TestDevice *>(object);
    std::lock_guard<std::mutex> lock(s_testDeviceFields);
    switch (id)
    {
    case PROP_INTERNAL_NAME:
        g_free(self->internalName);
        self->internalName = g_value_dup_string(value);
        break;
    case PROP_DEVICE_ID:
        self->deviceId = g_value_get_int(value);
        break;
    case PROP_DEVICE:
        g_free(self->device);
        self->device = g_value_dup_string(value);
        break;
    }
}

static void test_device_get_property(GObject *object, guint id, GValue *value, GParamSpec *spec)
{
    auto *self = reinterpret_cast<TestDevice *>(object);
    std::lock_guard<std::mutex> lock(s_testDeviceFields);
    switch (id)
    {
    case PROP_INTERNAL_NAME:
        g_value_set_string(value, self->internalName);
        break;
    case PROP_DEVICE_ID:
        g_value_set_int(value, self->deviceId);
        break;
    case PROP_DEVICE:
        g_value_set_string(value, self->device);
        break;
    }
}

static void test_device_finalize(GObject *object)
{
    auto *self = reinterpret_cast<TestDevice *>(object);
    {
        std::lock_guard<std::mutex> lock(s_testDeviceFields);
        g_free(self->internalName);
        g_free(self->device);
    }
    G_OBJECT_CLASS(test_device_parent_class)->finalize(object);
}

static void test_device_class_init(TestDeviceClass *klass)
{
    GObjectClass *object = G_OBJECT_CLASS(klass);
    object->set_property = test_device_set_property;
    object->get_property = test_device_get_property;
    object->finalize = test_device_finalize;
    g_object_class_install_property(object, PROP_INTERNAL_NAME,
                                    g_param_spec_string("internal-name", "", "", nullptr, G_PARAM_READWRITE));
    g_object_class_install_property(object, PROP_DEVICE_ID,
                                    g_param_spec_int("device-id", "", "", 0, G_MAXINT, 0, G_PARAM_READWRITE));
    g_object_class_install_property(object, PROP_DEVICE,
                                    g_param_spec_string("device", "", "", nullptr, G_PARAM_READWRITE));
}

static void test_device_init(TestDevice *self) {}

namespace
{
GstDevice *makeDevice(const char *objectName, const char *displayName, const char *classes, const char *caps,
                      const char *idProperty, const char *id, GstStructure *properties = nullptr)
{
    GstCaps *deviceCaps = caps != nullptr ? gst_caps_from_string(caps) : nullptr;
    auto *device = static_cast<GstDevice *>(g_object_new(test_device_get_type(), "name", objectName, "display-name",
                                                         displayName, "device-class", classes, "caps", deviceCaps,
                                                         "properties", properties, nullptr));
    if (deviceCaps != nullptr)
        gst_caps_unref(deviceCaps);
    if (properties != nullptr)
        gst_structure_free(properties);
    if (idProperty != nullptr && strcmp(idProperty, "device-id") == 0)
        g_object_set(device, idProperty, atoi(id), nullptr);
    else if (idProperty != nullptr)
        g_object_set(device, idProperty, id, nullptr);
    return device;
}

// The devices the test providers offer, in order.
GList *offeredDevices()
{
    GList *list = nullptr;
    auto add = [&](GstDevice *device) { list = g_list_append(list, device); };
    add(makeDevice("pulsedevice0", "Headset", "Audio/Source/Sink", "audio/x-raw,rate=48000", "internal-name",
                   "headset"));
    add(makeDevice("pulsedevice1", "Speakers", "Audio/Sink", "audio/x-raw,rate=44100", "internal-name",
                   "speakers"));
    add(makeDevice("pulsedevice2", "No id", "Audio/Source", nullptr, nullptr, nullptr));
    add(makeDevice("osxaudiodevice0", "Built-in", "Audio/Source", "audio/x-raw,rate=[8000,48000]", "device-id",
                   "73"));
    add(makeDevice("wasapi2device0", "Loopback", "Audio/Source", nullptr, "device", "loop",
                   gst_structure_new("props", "wasapi2.device.loopback", G_TYPE_BOOLEAN, TRUE, nullptr)));
    add(makeDevice("wasapi2device1", "Line in", "Audio/Source", nullptr, "device", "{line}",
                   gst_structure_new("props", "wasapi2.device.loopback", G_TYPE_BOOLEAN, FALSE, nullptr)));
    add(makeDevice("wasapidevice0", "Old line", "Audio/Sink", nullptr, "device", "{old}"));
    add(makeDevice("v4l2device0", "Camera mic", "Audio/Source", nullptr, "device", "/dev/video0"));
    return list;
}
} // namespace

struct TestProvider
{
    GstDeviceProvider parent;
};
struct TestProviderClass
{
    GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(TestProvider, test_provider, GST_TYPE_DEVICE_PROVIDER)
static GList *test_provider_probe(GstDeviceProvider *) { return offeredDevices(); }
static void test_provider_class_init(TestProviderClass *klass)
{
    GST_DEVICE_PROVIDER_CLASS(klass)->probe = test_provider_probe;
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), "Test devices", "Audio/Source",
                                                  "Fixed devices", "tests");
}
static void test_provider_init(TestProvider *) {}

struct BrokenProvider
{
    GstDeviceProvider parent;
};
struct BrokenProviderClass
{
    GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(BrokenProvider, broken_provider, GST_TYPE_DEVICE_PROVIDER)
static gboolean broken_provider_start(GstDeviceProvider *) { return FALSE; }
static void broken_provider_class_init(BrokenProviderClass *klass)
{
    GST_DEVICE_PROVIDER_CLASS(klass)->start = broken_provider_start;
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), "Broken devices",
                                                  "Audio/Source", "Fails to start", "tests");
}
static void broken_provider_init(BrokenProvider *) {}

// A provider that keeps changing its devices on a thread of its own while it runs, as the sound
// server's provider does when devices come and go. Its devices get the default object name, which
// GStreamer makes on that thread ("pulsedevicechanging0", ...: a name the listing knows).
struct PulseDeviceChanging
{
    TestDevice parent;
};
struct PulseDeviceChangingClass
{
    TestDeviceClass parent_class;
};
G_DEFINE_TYPE(PulseDeviceChanging, pulse_device_changing, test_device_get_type())
static void pulse_device_changing_class_init(PulseDeviceChangingClass *) {}
static void pulse_device_changing_init(PulseDeviceChanging *) {}

struct ChangingProvider
{
    GstDeviceProvider parent;
    std::thread *changer;
    std::atomic<bool> *stop;
};
struct ChangingProviderClass
{
    GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(ChangingProvider, changing_provider, GST_TYPE_DEVICE_PROVIDER)

namespace
{
// Devices added and removed by the changing providers' threads since the process started (and
// the number in the next device's id, so that every device has an id of its own).
std::atomic<int> s_deviceChanges{0};
constexpr size_t CHANGING_DEVICES_KEPT = 4;
// The name of a changing provider's thread.
constexpr const char *CHANGER_THREAD = "xeltchanger";

// Adds a new device and removes the oldest one shown past the kept number.
void changeOnce(GstDeviceProvider *provider, std::deque<GstDevice *> &shown)
{
    const std::string id = "changing-" + std::to_string(s_deviceChanges.fetch_add(1));
    auto *device = static_cast<GstDevice *>(g_object_new(pulse_device_changing_get_type(), "display-name",
                                                         "Changing", "device-class", "Audio/Sink",
                                                         "internal-name", id.c_str(), nullptr));
    // The provider takes the floating reference; ours keeps the device until it is removed.
    gst_object_ref(device);
    gst_device_provider_device_add(provider, device);
    shown.push_back(device);
    if (shown.size() > CHANGING_DEVICES_KEPT)
    {
        gst_device_provider_device_remove(provider, shown.front());
        gst_object_unref(shown.front());
        shown.pop_front();
    }
}

void changeDevices(GstDeviceProvider *provider, std::atomic<bool> *stop, std::deque<GstDevice *> shown)
{
    while (!stop->load())
    {
        changeOnce(provider, shown);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (GstDevice *device : shown)
    {
        gst_device_provider_device_remove(provider, device);
        gst_object_unref(device);
    }
    // A joined thread may still be listed for a moment while the kernel ends it: by another name.
    pthread_setname_np(pthread_self(), "xeltchangerdone");
}
} // namespace

// Like the sound server's provider, the start lists the devices there are before it returns;
// its thread then adds and removes devices until the provider is stopped.
static gboolean changing_provider_start(GstDeviceProvider *provider)
{
    auto *self = reinterpret_cast<ChangingProvider *>(provider);
    std::deque<GstDevice *> shown;
    for (size_t n = 0; n < CHANGING_DEVICES_KEPT; ++n)
        changeOnce(provider, shown);
    self->stop = new std::atomic<bool>(false);
    self->changer = new std::thread(changeDevices, provider, self->stop, std::move(shown));
    // Named before the start returns, so that a provider left started is always seen.
    pthread_setname_np(self->changer->native_handle(), CHANGER_THREAD);
    return TRUE;
}
static void changing_provider_stop(GstDeviceProvider *provider)
{
    auto *self = reinterpret_cast<ChangingProvider *>(provider);
    self->stop->store(true);
    self->changer->join();
    delete self->changer;
    delete self->stop;
    self->changer = nullptr;
    self->stop = nullptr;
}
static void changing_provider_class_init(ChangingProviderClass *klass)
{
    GST_DEVICE_PROVIDER_CLASS(klass)->start = changing_provider_start;
    GST_DEVICE_PROVIDER_CLASS(klass)->stop = changing_provider_stop;
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), "Changing devices",
                                                  "Audio/Sink", "Devices that come and go", "tests");
}
static void changing_provider_init(ChangingProvider *) {}

// An element whose device is a number.
struct NumberDeviceElement
{
    GstElement parent;
    gint device;
};
struct NumberDeviceElementClass
{
    GstElementClass parent_class;
};
G_DEFINE_TYPE(NumberDeviceElement, number_device_element, GST_TYPE_ELEMENT)
static void number_device_set(GObject *object, guint, const GValue *value, GParamSpec *)
{
    reinterpret_cast<NumberDeviceElement *>(object)->device = g_value_get_int(value);
}
static void number_device_get(GObject *object, guint, GValue *value, GParamSpec *)
{
    g_value_set_int(value, reinterpret_cast<NumberDeviceElement *>(object)->device);
}
static void number_device_element_class_init(NumberDeviceElementClass *klass)
{
    G_OBJECT_CLASS(klass)->set_property = number_device_set;
    G_OBJECT_CLASS(klass)->get_property = number_device_get;
    g_object_class_install_property(G_OBJECT_CLASS(klass), 1,
                                    g_param_spec_int("device", "", "", 0, 1000, 0, G_PARAM_READWRITE));
}
static void number_device_element_init(NumberDeviceElement *) {}

namespace
{
void registerTestTypes()
{
    initGStreamer();
    static bool done = [] {
        gst_device_provider_register(nullptr, "xelttestdevices", GST_RANK_NONE, test_provider_get_type());
        gst_device_provider_register(nullptr, "xeltbrokendevices", GST_RANK_NONE, broken_provider_get_type());
        gst_device_provider_register(nullptr, "xeltchangingdevices", GST_RANK_NONE, changing_provider_get_type());
        return true;
    }();
    (void)done;
}

AudioDevice record(const std::string &id, bool input, bool output, const std::string &name = "",
                   const std::string &rate = "")
{
    AudioDevice d;
    d.id = id;
    d.name = name;
    d.input = input;
    d.output = output;
    d.rate = rate;
    return d;
}

bool operator==(const AudioDevice &a, const AudioDevice &b)
{
    return a.id == b.id && a.name == b.name && a.input == b.input && a.output == b.output &&
           a.selected == b.selected && a.rate == b.rate;
}
} // namespace

TEST(AudioDevices, ListedWithIdByKindAndBothDirectionsOnce)
{
    registerTestTypes();
    AudioDeviceProvider provider("xelttestdevices");
    testing::internal::CaptureStdout();
    std::vector<AudioDevice> devices = provider.listAudioDevices();
    std::string printed = testing::internal::GetCapturedStdout();

    std::vector<AudioDevice> expected = {
        record("headset", true, true, "Headset", "48000"),
        record("speakers", false, true, "Speakers", "44100"),
        record("73", true, false, "Built-in", ""),
        record("{line}", true, false, "Line in", ""),
        record("{old}", false, true, "Old line", ""),
    };
    ASSERT_EQ(devices.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(devices[i] == expected[i]) << i << ": " << devices[i].toString();
    EXPECT_NE(printed.find("headset (Headset) input output 48000\n"), std::string::npos) << printed;
    // Listing again uses the same provider.
    EXPECT_EQ(provider.listAudioDevices().size(), expected.size());
}

TEST(AudioDevices, KindOverridesTheDirection)
{
    registerTestTypes();
    GList *devices = offeredDevices();
    testing::internal::CaptureStdout();
    auto outputs = AudioDeviceProvider::convertToAudioDeviceList(devices, 0);
    auto inputs = AudioDeviceProvider::convertToAudioDeviceList(devices, 1);
    testing::internal::GetCapturedStdout();
    g_list_free_full(devices, gst_object_unref);
    ASSERT_EQ(outputs.size(), 5u);
    EXPECT_TRUE(outputs[0].output && !outputs[0].input);
    EXPECT_TRUE(inputs[1].input && !inputs[1].output);
}

TEST(AudioDevices, MissingOrFailingProviderListsNothing)
{
    registerTestTypes();
    AudioDeviceProvider missing("xeltnosuchprovider");
    EXPECT_TRUE(missing.listAudioDevices().empty());
    AudioDeviceProvider broken("xeltbrokendevices");
    EXPECT_TRUE(broken.listAudioDevices().empty());
    EXPECT_TRUE(broken.listAudioDevices().empty());
}

// Listing from two threads while the provider's thread adds and removes devices: every listing
// holds whole records of devices that were there (under the thread sanitizer: without a race
// on what the provider's thread made).
TEST(AudioDevices, ListingWhileTheProvidersThreadAddsAndRemovesDevices)
{
    registerTestTypes();
    AudioDeviceProvider provider("xeltchangingdevices");
    const int changesBefore = s_deviceChanges.load();
    std::atomic<int> listings{0};
    std::atomic<int> badRecords{0};
    std::set<std::string> seen;
    std::mutex seenMutex;
    auto list = [&](const std::chrono::steady_clock::time_point deadline) {
        while (std::chrono::steady_clock::now() < deadline &&
               (listings.load() < 400 || s_deviceChanges.load() - changesBefore < 400))
        {
            const std::vector<AudioDevice> devices = provider.listAudioDevices();
            if (devices.size() > CHANGING_DEVICES_KEPT + 1)
                ++badRecords;
            for (const AudioDevice &device : devices)
            {
                if (device.id.rfind("changing-", 0) != 0 || device.name != "Changing" || !device.output ||
                    device.input)
                    ++badRecords;
                std::lock_guard<std::mutex> lock(seenMutex);
                seen.insert(device.id);
            }
            ++listings;
        }
    };
    testing::internal::CaptureStdout();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::thread other(list, deadline);
    list(deadline);
    other.join();
    testing::internal::GetCapturedStdout();
    EXPECT_GE(listings.load(), 400);
    EXPECT_GE(s_deviceChanges.load() - changesBefore, 400);
    EXPECT_EQ(badRecords.load(), 0);
    // The listings saw the devices change.
    EXPECT_GT(seen.size(), 2 * CHANGING_DEVICES_KEPT);
}

namespace
{
// How many threads of this process have the name.
int threadsNamed(const std::string &name)
{
    int count = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name)
            ++count;
    }
    return count;
}
} // namespace

// The provider is never left running: a running one is told of every event of the sound server.
// After the check and after each listing, its thread is gone (a provider started and not stopped
// keeps it), and the answers stay as before.
TEST(AudioDevices, ProviderNotLeftRunningAfterTheCheckOrAListing)
{
    registerTestTypes();
    AudioDeviceProvider provider("xeltchangingdevices");
    EXPECT_TRUE(provider.serverAnswers());
    EXPECT_EQ(threadsNamed(CHANGER_THREAD), 0) << "after the check";
    for (int n = 0; n < 2; ++n)
    {
        testing::internal::CaptureStdout();
        const std::vector<AudioDevice> devices = provider.listAudioDevices();
        testing::internal::GetCapturedStdout();
        EXPECT_GE(devices.size(), CHANGING_DEVICES_KEPT) << "listing " << n;
        EXPECT_EQ(threadsNamed(CHANGER_THREAD), 0) << "after listing " << n;
    }
    EXPECT_TRUE(provider.serverAnswers());
    EXPECT_EQ(threadsNamed(CHANGER_THREAD), 0) << "after the second check";
}

// The same with the platform's provider and the sound server the test run starts: no thread of
// the sound library's main loop is left after the check and after a listing.
TEST(AudioDevices, SoundServerProviderLeavesNoMainLoopThread)
{
    initGStreamer();
    const std::string loopThread = "threaded-ml";
    const int before = threadsNamed(loopThread);
    AudioDeviceProvider provider(AudioPlatform::DEVICE_PROVIDER);
    if (!provider.serverAnswers())
        GTEST_SKIP() << "no sound server";
    EXPECT_EQ(threadsNamed(loopThread), before) << "after the check";
    testing::internal::CaptureStdout();
    const std::vector<AudioDevice> devices = provider.listAudioDevices();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(devices.empty());
    EXPECT_EQ(threadsNamed(loopThread), before) << "after a listing";
    testing::internal::CaptureStdout();
    EXPECT_EQ(provider.listAudioDevices().size(), devices.size()) << "the same list again";
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(threadsNamed(loopThread), before) << "after the second listing";
}

TEST(AudioDevices, DefaultDevicesAppliedByIdAndNothingListedForEmptyIds)
{
    registerTestTypes();
    RadioStack stack(nullptr, AudioElements{"audiotestsrc", "fakesink"});
    AudioDeviceProvider provider("xelttestdevices");
    Audio::applyConfiguredDevices(stack, provider, "", "");
    EXPECT_FALSE(provider.providerCreated());

    testing::internal::CaptureStdout();
    Audio::applyConfiguredDevices(stack, provider, "headset", "speakers");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(provider.providerCreated());
    EXPECT_TRUE(stack.inputDevice() == record("headset", true, true, "Headset", "48000"));
    EXPECT_TRUE(stack.outputDevice() == record("speakers", false, true, "Speakers", "44100"));

    // An output-only id named as the input is not applied.
    testing::internal::CaptureStdout();
    Audio::applyConfiguredDevices(stack, provider, "{old}", "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stack.inputDevice().id, "headset");
}

TEST(AudioDevices, ConfiguredDevicesNotListedAreAwaited)
{
    registerTestTypes();
    RadioStack stack(nullptr, AudioElements{"audiotestsrc", "fakesink"});
    AudioDeviceProvider provider("xelttestdevices");
    testing::internal::CaptureStdout();
    Audio::applyConfiguredDevices(stack, provider, "usb-mic", "speakers");
    testing::internal::GetCapturedStdout();
    // Not plugged in: the id alone, waited for; a listed one is used as listed.
    EXPECT_TRUE(stack.inputDevice() == record("usb-mic", true, false));
    EXPECT_TRUE(stack.awaited(true));
    EXPECT_TRUE(stack.outputDevice() == record("speakers", false, true, "Speakers", "44100"));
    // A pick ends the wait.
    stack.setInputDevice(record("headset", true, false));
    EXPECT_FALSE(stack.awaited(true));
}

TEST(AudioDevices, DeviceIdSetAsTextOrAsNumberByTheProperty)
{
    registerTestTypes();
    struct Row
    {
        const char *id;
        bool textSet;   // on an element with a text device
        int numberSet;  // on an element with a numeric device: the value, -1 when refused
    };
    const Row rows[] = {{"73", true, 73},        {"0", true, 0},      {"hw:1,0", true, -1},
                        {"0x49", true, -1},      {"1001", true, -1},  {"-3", true, -1},
                        {"99999999999999999999", true, -1}};
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.id);
        AudioDevice device = record(row.id, true, false);

        GstElement *text = gst_element_factory_make(AudioPlatform::SOURCE, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(RadioStack::setGstElementDevice(text, device), row.textSet);
        gchar *value = nullptr;
        g_object_get(text, "device", &value, nullptr);
        EXPECT_STREQ(value, row.id);
        g_free(value);
        gst_object_unref(text);

        auto *number = static_cast<GstElement *>(g_object_new(number_device_element_get_type(), nullptr));
        reinterpret_cast<NumberDeviceElement *>(number)->device = 555;
        EXPECT_EQ(RadioStack::setGstElementDevice(number, device), row.numberSet >= 0);
        EXPECT_EQ(reinterpret_cast<NumberDeviceElement *>(number)->device, row.numberSet >= 0 ? row.numberSet : 555);
        gst_object_unref(number);
    }
    EXPECT_FALSE(RadioStack::setGstElementDevice(nullptr, record("x", true, false)));
    GstElement *noDevice = gst_element_factory_make("audiotestsrc", nullptr);
    EXPECT_FALSE(RadioStack::setGstElementDevice(noDevice, record("x", true, false)));
    EXPECT_FALSE(RadioStack::setGstElementDevice(noDevice, record("", true, false)));
    gst_object_unref(noDevice);
}

TEST(AudioDevices, RecordTextAndCleanRate)
{
    AudioDevice d = record("nullsink", false, true, "Null Output", "48000");
    EXPECT_EQ(d.toString(), "nullsink (Null Output) output 48000");
    d.input = true;
    d.rate = "";
    EXPECT_EQ(d.toString(), "nullsink (Null Output) input output ");
    const std::pair<const char *, const char *> rates[] = {{"48000", "48000"}, {"4001", "4001"}, {"4000", "44000"},
                                                           {"50000", "44000"}, {"", "44000"},    {"4.8k", "44000"}};
    for (auto [in, out] : rates)
    {
        d.rate = in;
        EXPECT_EQ(d.cleanRate(), out) << in;
    }
}
