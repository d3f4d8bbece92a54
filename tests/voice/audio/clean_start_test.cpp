// Both pipelines started on the sound server as the plugin starts them: GStreamer has nothing to
// warn about (the mixers learn their inputs' latency, nothing is resampled in 16 bits).
//
// One report is no fault of ours: the output's sink follows a clock other than its stream's, and
// such a sink lets the server start the stream before it writes the first samples. A server that
// starts playing in between finds the stream empty and reports an underflow as it starts it, before
// there is anything to hear. That report is accepted; an underflow later on is a starving output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AudioPlatform.h"
#include "AudioTestSupport.h"
#include "Radio.h"
#include "RadioStack.h"

using namespace audiotest;

namespace
{
constexpr auto kStartUnderflowWithin = std::chrono::milliseconds(100);
constexpr const char *kStreamStarted = "stream started";
constexpr const char *kUnderflow = "Got underflow";

// GStreamer's warnings and errors while it is installed, but for an underflow the server reports
// as it starts a stream (within kStartUnderflowWithin of the sink's "stream started").
class Warnings
{
public:
    Warnings()
    {
        m_threshold = gst_debug_get_default_threshold();
        m_active = gst_debug_is_active();
        gst_debug_set_active(TRUE);
        gst_debug_set_default_threshold(GST_LEVEL_WARNING);
        // The sound server's sink tells when the server starts its stream at the debug level; the
        // default handler would print all of that category's debug lines.
        m_pulseThreshold = categoryThreshold("pulse");
        gst_debug_set_threshold_for_name("pulse", GST_LEVEL_DEBUG);
        gst_debug_remove_log_function(gst_debug_log_default);
        // GStreamer hands the log function's data to the threads that log without a lock a thread
        // sanitizer sees: what was set up above is published by an atomic.
        m_published.store(true, std::memory_order_release);
        gst_debug_add_log_function(record, this, nullptr);
    }
    ~Warnings()
    {
        gst_debug_remove_log_function_by_data(this);
        gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
        gst_debug_unset_threshold_for_name("pulse");
        if (m_pulseThreshold)
            gst_debug_set_threshold_for_name("pulse", *m_pulseThreshold);
        gst_debug_set_default_threshold(m_threshold);
        gst_debug_set_active(m_active);
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    // The threshold set for a category by name (GST_DEBUG), if any.
    static std::optional<GstDebugLevel> categoryThreshold(const char *name)
    {
        GstDebugCategory *category = _gst_debug_get_category(name);
        if (category == nullptr)
            return std::nullopt;
        return gst_debug_category_get_threshold(category);
    }

    static void record(GstDebugCategory *category, GstDebugLevel level, const gchar *file, const gchar *function,
                       gint line, GObject *object, GstDebugMessage *message, gpointer data)
    {
        auto *self = static_cast<Warnings *>(data);
        if (!self->m_published.load(std::memory_order_acquire))
            return;
        const std::string said = gst_debug_message_get(message);
        const auto now = std::chrono::steady_clock::now();
        const bool sink = std::string(gst_debug_category_get_name(category)) == "pulse";
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (sink && said == kStreamStarted)
        {
            self->m_streamStarted = now;
            return;
        }
        if (level > GST_LEVEL_WARNING)
            return;
        if (sink && said == kUnderflow && self->m_streamStarted &&
            now - *self->m_streamStarted <= kStartUnderflowWithin)
        {
            self->m_streamStarted.reset();
            return;
        }
        std::string text = std::string(gst_debug_category_get_name(category)) + " " + function + ": " + said;
        if (object != nullptr && GST_IS_OBJECT(object))
            text += " (" + std::string(GST_OBJECT_NAME(object)) + ")";
        self->m_lines.push_back(text);
    }

    GstDebugLevel m_threshold;
    gboolean m_active;
    std::optional<GstDebugLevel> m_pulseThreshold;
    std::optional<std::chrono::steady_clock::time_point> m_streamStarted;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::atomic<bool> m_published{false};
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
