// The main loop's life: stop before start, and a pipeline error that ends it.
#include <gtest/gtest.h>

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

TEST(MainLoop, MissingElementFailsConstructionWithItsName)
{
    initGStreamer();
    try
    {
        RadioStack stack(nullptr, AudioElements{"no-such-source", "fakesink"});
        FAIL() << "constructed";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_NE(std::string(e.what()).find("no-such-source"), std::string::npos);
    }
}
