// The main loop's life: stop before start, and a pipeline error that ends it.
#include <gtest/gtest.h>

#include <atomic>

#include "AudioTestSupport.h"
#include "RadioStack.h"

using namespace audiotest;

TEST(MainLoop, StopBeforeRunMakesRunReturnAtOnce)
{
    initGStreamer();
    RadioStack stack(nullptr, AudioElements{"audiotestsrc", "fakesink"});
    stack.stop();
    EXPECT_TRUE(stack.run());
    EXPECT_FALSE(stack.running());
}

TEST(MainLoop, PipelineErrorEndsTheLoopAndIsReported)
{
    initGStreamer();
    RadioStack stack(nullptr, AudioElements{"audiotestsrc", "fakesink"});
    g_object_set(element(stack.txPipeline(), "input"), "is-live", TRUE, nullptr);
    LoopThread loop(stack);
    ASSERT_TRUE(stack.running());
    GstElement *sink = element(stack.rxPipeline(), "audio-output");
    GError *error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_WRITE, "device went away");
    gst_element_post_message(sink, gst_message_new_error(GST_OBJECT(sink), error, "details"));
    g_error_free(error);
    ASSERT_TRUE(loop.waitForEnd(std::chrono::seconds(5)));
    EXPECT_EQ(loop.result(), 0) << "run reports the error";
    EXPECT_NE(stack.lastError().find("device went away"), std::string::npos);
    EXPECT_NE(stack.lastError().find("audio-output"), std::string::npos);
    EXPECT_TRUE(stack.running()) << "the pipelines run on until stopped";
    stack.stop();
    EXPECT_FALSE(stack.running());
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

struct CensusTracer
{
    GstTracer parent;
};
struct CensusTracerClass
{
    GstTracerClass parent;
};
G_DEFINE_TYPE(CensusTracer, census_tracer, GST_TYPE_TRACER)
void census_tracer_class_init(CensusTracerClass *) {}
void census_tracer_init(CensusTracer *tracer)
{
    gst_tracing_register_hook(GST_TRACER(tracer), "element-new", G_CALLBACK(ElementCensus::onElementNew));
}

void startCensus()
{
    // Made once; the hook keeps it for the rest of the process.
    static GstTracer *tracer = [] {
        auto *made = GST_TRACER(g_object_new(census_tracer_get_type(), nullptr));
        gst_object_ref_sink(made);
        return made;
    }();
    (void)tracer;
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
