// The main loop's life: stop before start, a pipeline error that ends it, and bursts of messages
// that leave it idle and stoppable.
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "RadioStack.h"

using namespace audiotest;

namespace
{
std::chrono::nanoseconds cpuTime(pthread_t thread)
{
    clockid_t clock;
    timespec now{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0)
        return std::chrono::nanoseconds::zero();
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void postError(GstElement *element, const char *text)
{
    GError *error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_WRITE, text);
    gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, "details"));
    g_error_free(error);
}
} // namespace

TEST(MainLoop, StopBeforeRunMakesRunReturnAtOnce)
{
    initGStreamer();
    RadioStack stack(nullptr, AudioElements{"audiotestsrc", "fakesink"});
    stack.stop();
    stack.run(); // returns at once
    EXPECT_FALSE(stack.running());
}

namespace
{
// "element: pool type" for every pad of the pipeline that has a streaming task.
std::vector<std::string> taskPools(GstElement *pipeline)
{
    std::vector<std::string> pools;
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK)
    {
        GstElement *owner = GST_ELEMENT(g_value_get_object(&item));
        GstIterator *pads = gst_element_iterate_pads(owner);
        GValue padItem = G_VALUE_INIT;
        while (gst_iterator_next(pads, &padItem) == GST_ITERATOR_OK)
        {
            GstPad *pad = GST_PAD(g_value_get_object(&padItem));
            GST_OBJECT_LOCK(pad);
            GstTask *task = GST_PAD_TASK(pad);
            if (task != nullptr)
                gst_object_ref(task);
            GST_OBJECT_UNLOCK(pad);
            if (task != nullptr)
            {
                GstTaskPool *pool = gst_task_get_pool(task);
                pools.push_back(std::string(GST_OBJECT_NAME(owner)) + ": " + G_OBJECT_TYPE_NAME(pool));
                gst_object_unref(pool);
                gst_object_unref(task);
            }
            g_value_reset(&padItem);
        }
        g_value_unset(&padItem);
        gst_iterator_free(pads);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return pools;
}
} // namespace

// Every streaming task of both pipelines runs on a thread of the voice's own pool, which the stop
// joins, not on GStreamer's shared pool, whose idle threads stay for a while after the pipelines.
TEST(MainLoop, TheStreamingTasksRunOnThreadsThatTheStopJoins)
{
    initGStreamer();
    RadioStack stack(nullptr, AudioElements{"audiotestsrc", "fakesink"});
    g_object_set(element(stack.txPipeline(), "input"), "is-live", TRUE, nullptr);
    LoopThread loop(stack);
    ASSERT_TRUE(stack.running());
    std::vector<std::string> pools = taskPools(stack.rxPipeline());
    for (const std::string &pool : taskPools(stack.txPipeline()))
        pools.push_back(pool);
    ASSERT_GE(pools.size(), 2u) << "the sources' tasks at least";
    for (const std::string &pool : pools)
        EXPECT_NE(pool.find("XeltJoinedTaskPool"), std::string::npos) << pool;
    stack.stop();
}

// An error of one pipeline (its device went away) neither ends the main loop nor touches the other
// pipeline: the loop starts the failed one again.
TEST(MainLoop, APipelineErrorLeavesTheLoopRunningAndThePipelineIsStartedAgain)
{
    initGStreamer();
    RadioStack stack(nullptr, AudioElements{"audiotestsrc", "fakesink"});
    g_object_set(element(stack.txPipeline(), "input"), "is-live", TRUE, nullptr);
    LoopThread loop(stack);
    ASSERT_TRUE(stack.running());
    GstElement *input = element(stack.txPipeline(), "input");
    postError(element(stack.rxPipeline(), "audio-output"), "device went away");
    EXPECT_FALSE(loop.waitForEnd(std::chrono::milliseconds(300))) << "the loop runs on";
    EXPECT_NE(stack.lastError().find("device went away"), std::string::npos);
    EXPECT_NE(stack.lastError().find("audio-output"), std::string::npos);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    GstState state = GST_STATE_NULL;
    while (std::chrono::steady_clock::now() < deadline)
    {
        gst_element_get_state(stack.rxPipeline(), &state, nullptr, 0);
        if (!stack.failed(false) && state == GST_STATE_PLAYING)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(stack.failed(false));
    EXPECT_EQ(state, GST_STATE_PLAYING) << "the playback plays again";
    EXPECT_EQ(element(stack.txPipeline(), "input"), input) << "the capture was not touched";
    EXPECT_FALSE(stack.failed(true));
    stack.stop();
    EXPECT_TRUE(loop.waitForEnd(std::chrono::seconds(5)));
    EXPECT_FALSE(stack.running());
}

// Streaming threads post many messages at once when the pipelines change state, more so on a busy
// machine, where the main loop falls behind. Several threads post bursts here, each round on new
// buses: afterwards the main loop waits without using the processor, and a stop ends it at once.
TEST(MainLoop, BurstsOfMessagesFromManyThreadsLeaveTheLoopIdleAndStoppable)
{
    initGStreamer();
    constexpr int kRounds = 8;
    constexpr int kThreads = 8;
    constexpr int kMessages = 400;
    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE(round);
        RadioStack stack(nullptr, AudioElements{"audiotestsrc", "fakesink"});
        g_object_set(element(stack.txPipeline(), "input"), "is-live", TRUE, nullptr);
        g_object_set(element(stack.rxPipeline(), "audio-output"), "sync", TRUE, nullptr);
        LoopThread loop(stack);
        ASSERT_TRUE(stack.running());

        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t)
        {
            GstElement *pipeline = t % 2 == 0 ? stack.rxPipeline() : stack.txPipeline();
            posters.emplace_back([pipeline] {
                for (int i = 0; i < kMessages; ++i)
                    gst_element_post_message(
                        pipeline, gst_message_new_application(GST_OBJECT(pipeline), gst_structure_new_empty("burst")));
            });
        }
        for (std::thread &poster : posters)
            poster.join();
        // Whatever waits to be handled is handled first.
        for (GstElement *pipeline : {stack.rxPipeline(), stack.txPipeline()})
        {
            GstBus *bus = gst_element_get_bus(pipeline);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (gst_bus_have_pending(bus) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            gst_object_unref(bus);
        }

        const std::chrono::nanoseconds before = cpuTime(loop.nativeHandle());
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const std::chrono::nanoseconds used = cpuTime(loop.nativeHandle()) - before;
        if (used >= std::chrono::milliseconds(5))
        {
            ADD_FAILURE() << "the main loop ran for " << used.count() / 1000 << " us while nothing happened";
            // A loop that keeps itself busy may never get to a stop: end it with an error.
            postError(stack.rxPipeline(), "burst test");
            EXPECT_TRUE(loop.waitForEnd(std::chrono::seconds(5)));
            return;
        }
        const auto stopping = std::chrono::steady_clock::now();
        EXPECT_TRUE(loop.finish());
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    }
}

namespace
{
// Counts the GStreamer elements made while armed that still exist, through GStreamer's
// element-new trace hook.
struct ElementCensus
{
    static inline std::atomic<bool> armed{false};
    static inline std::atomic<int> alive{0};

    static void onElementNew(GstTracer *, guint64, GstElement *element)
    {
        if (!armed)
            return;
        ++alive;
        g_object_weak_ref(G_OBJECT(element), [](gpointer, GObject *) { --alive; }, nullptr);
    }
};

void startCensus()
{
    static bool added = [] {
        addTraceHook("element-new", G_CALLBACK(ElementCensus::onElementNew));
        return true;
    }();
    (void)added;
    ElementCensus::alive = 0;
    ElementCensus::armed = true;
}
} // namespace

TEST(MainLoop, MissingElementFailsConstructionWithItsNameAndLeavesNothingBehind)
{
    initGStreamer();
    const AudioElements cases[] = {{"no-such-source", "fakesink"}, {"audiotestsrc", "no-such-sink"}};
    for (const AudioElements &elements : cases)
    {
        const std::string missing = elements.source.rfind("no-such", 0) == 0 ? elements.source : elements.sink;
        SCOPED_TRACE(missing);
        startCensus();
        try
        {
            RadioStack stack(nullptr, elements);
            ADD_FAILURE() << "constructed";
        }
        catch (const std::runtime_error &e)
        {
            EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
        }
        ElementCensus::armed = false;
        EXPECT_EQ(ElementCensus::alive.load(), 0) << "elements made before the failure are released";
    }
}
