// Both pipelines started on the sound server as the plugin starts them: GStreamer has nothing to
// warn about (the mixers learn their inputs' latency, nothing is resampled in 16 bits).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "AudioPlatform.h"
#include "AudioTestSupport.h"
#include "Radio.h"
#include "RadioStack.h"

using namespace audiotest;

namespace
{
// GStreamer's warnings and errors while it is installed.
class Warnings
{
public:
    Warnings()
    {
        m_threshold = gst_debug_get_default_threshold();
        m_active = gst_debug_is_active();
        gst_debug_set_active(TRUE);
        gst_debug_set_default_threshold(GST_LEVEL_WARNING);
        gst_debug_add_log_function(record, this, nullptr);
    }
    ~Warnings()
    {
        gst_debug_remove_log_function_by_data(this);
        gst_debug_set_default_threshold(m_threshold);
        gst_debug_set_active(m_active);
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    static void record(GstDebugCategory *category, GstDebugLevel level, const gchar *file, const gchar *function,
                       gint line, GObject *object, GstDebugMessage *message, gpointer data)
    {
        if (level > GST_LEVEL_WARNING)
            return;
        auto *self = static_cast<Warnings *>(data);
        std::string text = std::string(gst_debug_category_get_name(category)) + " " + function + ": " +
                           gst_debug_message_get(message);
        if (object != nullptr && GST_IS_OBJECT(object))
            text += " (" + std::string(GST_OBJECT_NAME(object)) + ")";
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.push_back(text);
    }

    GstDebugLevel m_threshold;
    gboolean m_active;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
} // namespace

TEST(CleanStart, BothPipelinesStartOnTheSoundServerWithoutAWarning)
{
    initGStreamer();
    if (!pulseAudioAnswers())
        GTEST_SKIP() << "no PulseAudio daemon";
    Warnings warnings;
    std::atomic<int> captured{0};
    std::string all;
    {
        RadioStack stack([&](GstBuffer *) { ++captured; }, AudioElements{});
        auto vhf1 = std::make_shared<Radio>(stack, "VHF1");
        auto vhf2 = std::make_shared<Radio>(stack, "VHF2");
        stack.registerRadio(0, vhf1);
        stack.registerRadio(1, vhf2);
        LoopThread loop(stack);
        ASSERT_TRUE(stack.running());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (captured < 25 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(captured.load(), 25) << "half a second captured";
        // Up to here: stopping makes the source's reading end with a line of its own.
        for (const std::string &line : warnings.lines())
            all += "\n  " + line;
        loop.finish();
    }
    EXPECT_TRUE(all.empty()) << "GStreamer warned:" << all;
}
