#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "AudioDeviceProvider.h"
#include "AudioPlatform.h"
#include "RadioStack.h"

namespace audiotest
{
inline void initGStreamer()
{
    static bool done = [] {
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)done;
}

// The platform's sound server answers (it lists at least one device).
inline bool pulseAudioAnswers()
{
    AudioDeviceProvider provider(AudioPlatform::DEVICE_PROVIDER);
    return !provider.listAudioDevices().empty();
}

// A steady clock that moves only when the test says so.
class FakeClock
{
public:
    RadioStack::Clock function()
    {
        return [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_ns.load())); };
    }
    void advance(std::chrono::milliseconds ms) { m_ns += std::chrono::nanoseconds(ms).count(); }

private:
    std::atomic<int64_t> m_ns{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

// Calls the callback at a GStreamer trace hook ("element-new", "object-created", ...) from now on,
// for the rest of the process.
void addTraceHook(const char *hook, GCallback callback);

// Every streaming task made from now on in this process gets a thread of its own, started by the
// thread that starts the task, instead of one from GLib's pool (task_threads_fixture.cpp tells why).
void ownTaskThreads();

// Runs a stack's main loop on a thread of its own; stops and joins it when it goes.
class LoopThread
{
public:
    explicit LoopThread(RadioStack &stack) : m_stack(stack)
    {
        ownTaskThreads();
        m_thread = std::thread([this] {
            m_stack.run();
            m_result = 1;
        });
        // The pipelines have been started once run() reports the stack running.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!m_stack.running() && m_result < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopThread() { finish(); }
    // Stops the stack and waits for run() to return; true when it returned.
    bool finish()
    {
        if (m_thread.joinable())
        {
            m_stack.stop();
            m_thread.join();
        }
        return m_result == 1;
    }
    // Waits until run() returned by itself; false when it did not within the time.
    bool waitForEnd(std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_result < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_result >= 0;
    }
    int result() const { return m_result; }
    std::thread::native_handle_type nativeHandle() { return m_thread.native_handle(); }

private:
    RadioStack &m_stack;
    std::thread m_thread;
    std::atomic<int> m_result{-1};
};

inline std::vector<int16_t> tone(double frequency, double amplitude, size_t samples, size_t phaseOffset = 0)
{
    std::vector<int16_t> out(samples);
    for (size_t i = 0; i < samples; ++i)
        out[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2.0 * M_PI * frequency * double(i + phaseOffset) / 8000.0)));
    return out;
}

inline GstBuffer *toBuffer(const std::vector<int16_t> &pcm)
{
    return gst_buffer_new_memdup(pcm.data(), pcm.size() * sizeof(int16_t));
}

// Amplitude of one frequency in 8 kHz samples (Goertzel).
inline double amplitudeAt(const int16_t *samples, size_t count, double frequency)
{
    double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / 8000.0);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        double s = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(count);
}
inline double amplitudeAt(const std::vector<int16_t> &samples, double frequency)
{
    return amplitudeAt(samples.data(), samples.size(), frequency);
}

inline double peak(const std::vector<int16_t> &samples)
{
    int m = 0;
    for (int16_t s : samples)
        m = std::max(m, std::abs(int(s)));
    return m;
}

// Pulls samples (S16LE mono) from an app sink until there are at least count of them.
inline std::vector<int16_t> pull(GstElement *appSink, size_t count)
{
    std::vector<int16_t> out;
    while (out.size() < count)
    {
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appSink), 5 * GST_SECOND);
        if (sample == nullptr)
        {
            ADD_FAILURE() << "no audio from the sink";
            break;
        }
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ))
        {
            auto *samples = reinterpret_cast<const int16_t *>(map.data);
            out.insert(out.end(), samples, samples + map.size / 2);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    return out;
}

// An element of a pipeline by name (the pipeline keeps it; the reference is dropped at once).
inline GstElement *element(GstElement *pipeline, const std::string &name)
{
    GstElement *e = gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
    if (e != nullptr)
        gst_object_unref(e);
    return e;
}

inline double doubleProperty(GstElement *e, const char *property)
{
    double value = -1.0;
    g_object_get(e, property, &value, nullptr);
    return value;
}
} // namespace audiotest
