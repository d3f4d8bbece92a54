// Start-up and shut-down of the engine with its threads busy: the timer ticking, live capture
// flowing into the send thread, the protocols talking to their servers. Run under the address
// and thread sanitizers, this shows that no thread outlives what it uses.
#include "EngineTestSupport.h"

using namespace enginetest;

TEST(Lifecycle, TwentyInitialiseShutdownCyclesWhileBusy)
{
    FakeVoice::SigningKeys keys = FakeVoice::SigningKeys::generate();
    FakeTS2Server ts2;
    auto keyboard = std::make_shared<FakeKeyboard>();
    keyboard->press(AudioPlatform::DEFAULT_PTT_KEY);

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        SCOPED_TRACE(cycle);
        FakeVoice::FakeVoiceServer xelt(keys);
        AudioOptions options;
        options.elements = AudioElements{"audiotestsrc", "fakesink"};
        options.keyboard = keyboard;
        options.voiceServerKey = keys.publicHex();
        options.ts2Port = std::to_string(ts2.port());
        // Protocol ticks every 51 ms.
        options.tickPeriod = std::chrono::milliseconds(1);

        VoiceManager voice(options);
        g_object_set(audiotest::element(voice.audio().radioStack().txPipeline(), "input"), "is-live", TRUE,
                     nullptr);
        g_object_set(audiotest::element(voice.audio().radioStack().rxPipeline(), "audio-output"), "sync", TRUE,
                     nullptr);
        voice.initialize("", "", "", cycle % 2 == 0, 50, 50);
        voice.setCredentials("1234567", "secret-pw", "DLH123");
        voice.setTS2(0, "127.0.0.1", "EDDF_TWR");
        voice.connect("127.0.0.1:" + std::to_string(xelt.port()));
        voice.setFrequency(0, 122800);
        voice.setAudioLocalTest(cycle % 3 == 0);

        // Busy for a while: captured buffers handled, the servers answered.
        uint64_t handled = voice.audio().handledTXBuffers();
        EXPECT_TRUE(waitUntil([&] { return voice.audio().handledTXBuffers() >= handled + 3; }, [&] { xelt.poll(); }));
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(cycle % 4 == 0 ? 120 : 20);
        while (std::chrono::steady_clock::now() < until)
        {
            xelt.poll();
            voice.isReceivingVoice();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Shut down in the middle of it; in every fourth cycle the destructor does it alone.
        if (cycle % 4 != 1)
            voice.shutdown();
    }
}

TEST(Lifecycle, DestroyedWithoutEverStarting)
{
    AudioOptions options;
    options.elements = AudioElements{"audiotestsrc", "fakesink"};
    options.keyboard = std::make_shared<FakeKeyboard>();
    {
        VoiceManager voice(options);
        voice.shutdown();
        voice.shutdown();
    }
    {
        Audio audio(options);
        audio.start();
        audio.stop();
        audio.start(); // not again after a stop
    }
}

namespace
{
AudioOptions quietOptions()
{
    AudioOptions options;
    options.elements = AudioElements{"audiotestsrc", "fakesink"};
    options.keyboard = std::make_shared<FakeKeyboard>();
    options.tickPeriod = std::chrono::nanoseconds::zero();
    return options;
}

GstBuffer *silence()
{
    return audiotest::toBuffer(std::vector<int16_t>(160, 0));
}
} // namespace

TEST(SendQueue, CapturedAudioAfterStopIsDroppedWithoutThrowing)
{
    Audio audio(quietOptions());
    audio.stop();
    GstBuffer *buffer = silence();
    EXPECT_NO_THROW(audio.enqueueTXVoiceData(buffer));
    EXPECT_NO_THROW(audio.enqueueTXVoiceData(buffer));
    EXPECT_EQ(audio.handledTXBuffers(), 0u);
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(buffer), 1) << "no reference kept";
    gst_buffer_unref(buffer);
}

TEST(SendQueue, AStalledSendThreadQueuesFiveSecondsAtMost)
{
    Audio audio(quietOptions());
    GstBuffer *buffer = silence();
    {
        // The send thread needs the engine's lock for every buffer it sends.
        std::unique_lock<std::shared_mutex> lock(audio.protocolMutex());
        for (int i = 0; i < 400; ++i)
            audio.enqueueTXVoiceData(buffer);
    }
    EXPECT_TRUE(waitUntil([&] { return audio.handledTXBuffers() >= 250; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(audio.handledTXBuffers(), 250u) << "250 buffers of 20 ms queued, the rest dropped";
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(buffer), 1);
    gst_buffer_unref(buffer);
}

// GStreamer stays loaded after the engine (and the plugin) is gone: its log lines must not reach
// a handler of ours any more then.
TEST(Lifecycle, GStreamerLogLinesReachTheLogOnlyWhileAnEngineExists)
{
    GstDebugCategory *category = nullptr;
    auto warn = [&](const char *marker) {
        testing::internal::CaptureStderr();
        GST_CAT_WARNING(category, "%s", marker);
        return testing::internal::GetCapturedStderr();
    };
    {
        Audio first(quietOptions());
        GST_DEBUG_CATEGORY_INIT(category, "xeltlogtest", 0, "engine log handler test");
        {
            Audio second(quietOptions());
        }
        std::string logged = warn("xelt-marker-while-running");
        EXPECT_NE(logged.find("GStreamer log:"), std::string::npos) << logged;
        EXPECT_NE(logged.find("xelt-marker-while-running"), std::string::npos) << logged;
    }
    std::string logged = warn("xelt-marker-after-the-engine");
    EXPECT_EQ(logged.find("xelt-marker-after-the-engine"), std::string::npos) << logged;
}

// The engine logs GStreamer's warnings; the statements below that level (on every buffer that
// flows) must stay off GStreamer's logging path, which they take once its log is on at every
// level. In a process of its own: the level only ever rises within a process.
TEST(LifecycleDeathTest, GStreamerStatementsBelowWarningsStayOffTheLoggingPath)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("GST_DEBUG"); // a developer's own log level turns it on at every level
            Audio audio(quietOptions());
            std::exit(gst_debug_is_active() && _gst_debug_min == GST_LEVEL_WARNING ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Lifecycle, AKeyCaptureInProgressIsCancelledWhenTheFacadeGoes)
{
    // The desktop program asked for a new push-to-talk key; the capture waits for a key (up to
    // 10 s) on a thread of its own when the voice facade is deleted. The capture ends at once
    // with no key, and nothing reads the keyboard after the facade is gone.
    struct CountingKeyboard : FakeKeyboard
    {
        void read(KeyMap &keys) override
        {
            ++reads;
            FakeKeyboard::read(keys);
        }
        std::atomic<int> reads{0};
    };
    for (bool started : {false, true})
    {
        SCOPED_TRACE(started ? "started" : "never started");
        auto keyboard = std::make_shared<CountingKeyboard>();
        AudioOptions options = quietOptions();
        options.keyboard = keyboard;
        auto voice = std::make_unique<VoiceManager>(options);
        if (started)
            voice->initialize("", "", "", false, 50, 50);

        std::string key = "unset";
        std::atomic<bool> returned{false};
        std::thread capture([&, facade = voice.get()] {
            key = facade->getNextPressedKey(10);
            returned.store(true);
        });
        ASSERT_TRUE(waitUntil([&] { return keyboard->reads.load() >= 2; }));

        const auto before = std::chrono::steady_clock::now();
        voice.reset();
        const int readsWhenGone = keyboard->reads.load();
        const bool ended = waitUntil([&] { return returned.load(); }, {}, std::chrono::seconds(2));
        capture.join();
        EXPECT_TRUE(ended) << "the capture went on after the facade was deleted";
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
        EXPECT_EQ(key, "");
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        EXPECT_EQ(keyboard->reads.load(), readsWhenGone);
    }
}

TEST(Lifecycle, AKeyCaptureAfterShutdownReturnsAtOnce)
{
    auto keyboard = std::make_shared<FakeKeyboard>();
    AudioOptions options = quietOptions();
    options.keyboard = keyboard;
    VoiceManager voice(options);
    voice.initialize("", "", "", false, 50, 50);
    keyboard->press(40);
    EXPECT_EQ(voice.getNextPressedKey(1), "40");
    voice.shutdown();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(voice.getNextPressedKey(5), "");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

namespace
{
// Watches GStreamer objects for their end (a weak reference of its own on each). The count lives
// on while an object it watches does.
class Finalized
{
public:
    ~Finalized()
    {
        if (left() == 0)
            delete m_gone;
    }
    void watch(gpointer object)
    {
        g_object_weak_ref(G_OBJECT(object), &Finalized::gone, m_gone);
        ++m_watched;
    }
    int left() const { return m_watched - m_gone->load(); }

private:
    static void gone(gpointer count, GObject *) { ++*static_cast<std::atomic<int> *>(count); }
    int m_watched = 0;
    std::atomic<int> *m_gone = new std::atomic<int>(0);
};
} // namespace

TEST(Lifecycle, TheFacadeReleasesBothPipelinesAndTheirBuses)
{
    for (bool started : {false, true})
    {
        SCOPED_TRACE(started ? "started" : "never started");
        Finalized finalized;
        {
            AudioOptions options = quietOptions();
            options.tickPeriod = std::chrono::milliseconds(20);
            VoiceManager voice(options);
            RadioStack &stack = voice.audio().radioStack();
            for (GstElement *pipeline : {stack.rxPipeline(), stack.txPipeline()})
            {
                finalized.watch(pipeline);
                GstBus *bus = gst_element_get_bus(pipeline);
                finalized.watch(bus);
                gst_object_unref(bus);
            }
            if (started)
            {
                g_object_set(audiotest::element(stack.txPipeline(), "input"), "is-live", TRUE, nullptr);
                voice.initialize("", "", "", true, 50, 50);
                uint64_t handled = voice.audio().handledTXBuffers();
                EXPECT_TRUE(waitUntil([&] { return voice.audio().handledTXBuffers() >= handled + 3; }));
                voice.shutdown();
            }
        }
        // GStreamer ends an asynchronous state change on a thread of its own, which holds the
        // pipeline until it has finished.
        EXPECT_TRUE(waitUntil([&] { return finalized.left() == 0; }, {}, std::chrono::seconds(2)))
            << finalized.left() << " of the two pipelines and their buses still held";
    }
}
