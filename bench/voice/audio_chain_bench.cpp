// Cost and delay of the audio side of radio voice: CPU per active voice stream through the
// receive chain, CPU of the idle pipelines running in real time, and the delay from a captured
// buffer to the playback sink.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "AudioDeviceProvider.h"
#include "Radio.h"
#include "RadioStack.h"

namespace
{
// CPU time of the whole process, so the work of GStreamer's streaming threads and of the main loop
// thread counts too, not just the caller's. Only the difference between two calls means anything.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Each benchmark calls this first, since a filter may run any one of them alone; the static's
// initializer runs gst_init once per process.
void initGStreamer()
{
    static bool done = [] {
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)done;
}

// Gives a borrowed pointer: gst_bin_get_by_name adds a reference, which is dropped at once, so the
// element lives only as long as the pipeline holds it. Null when no element has that name.
GstElement *byName(GstElement *pipeline, const char *name)
{
    GstElement *e = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (e != nullptr)
        gst_object_unref(e);
    return e;
}

// A stack with the engine's two radios, its main loop on a thread of its own.
struct Chain
{
    // The order matters: configure and the sink's settings come before the loop thread starts, and
    // the constructor returns only once the stack reports that it is running, so callers can tick
    // and pull at once.
    Chain(RadioStack::CaptureCallback capture, AudioElements elements, bool syncSink,
          const std::function<void(RadioStack &)> &configure = {})
        : stack(std::move(capture), elements)
    {
        if (configure)
            configure(stack);
        sink = byName(stack.rxPipeline(), "audio-output");
        // False for a fakesink or a platform sink, which keep their own settings.
        if (GST_IS_APP_SINK(sink))
        {
            GstCaps *caps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=8000,channels=1");
            // The fixed caps make a sample two bytes, which pullSamples relies on. With drop off,
            // a full queue of four buffers blocks the pipeline instead of losing audio, so without
            // sync the reader sets the pace.
            g_object_set(sink, "caps", caps, "sync", syncSink, "max-buffers", 4, "drop", FALSE, nullptr);
            gst_caps_unref(caps);
        }
        vhf1 = std::make_shared<Radio>(stack, "VHF1");
        vhf2 = std::make_shared<Radio>(stack, "VHF2");
        vhf2->setRX(false);
        stack.registerRadio(0, vhf1);
        stack.registerRadio(1, vhf2);
        loop = std::thread([this] { stack.run(); });
        while (!stack.running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Chain()
    {
        // stop() has to come first: join() waits for run() to return, and destroying a thread that
        // is still joinable would end the process.
        stack.stop();
        loop.join();
    }
    RadioStack stack;
    GstElement *sink = nullptr;
    std::shared_ptr<Radio> vhf1, vhf2;
    std::thread loop;
};

// 100 ms of tone: 800 samples at 8000 Hz. The frequencies used here (400, 550, 700 and 850 Hz) fit
// whole cycles into it, 40 for the first, so repeated buffers join without a click. The caller
// owns the returned reference.
GstBuffer *voiceBuffer(double frequency)
{
    std::vector<int16_t> pcm(800);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(3000.0 * std::sin(2.0 * M_PI * frequency * double(i) / 8000.0));
    return gst_buffer_new_memdup(pcm.data(), pcm.size() * 2);
}

// Takes whole buffers, so it may return more than asked: with buffers of 300 samples, a count of
// 800 gives 900. It returns less when no sample comes within 5 s or the stream has ended.
size_t pullSamples(GstElement *sink, size_t count)
{
    size_t got = 0;
    while (got < count)
    {
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        if (sample == nullptr)
            break;
        got += gst_buffer_get_size(gst_sample_get_buffer(sample)) / 2;
        gst_sample_unref(sample);
    }
    return got;
}

// One second of audio per iteration with N senders on VHF1, the pipeline free-running (as fast
// as the machine goes): CPU seconds spent per second of audio.
void BM_ReceiveChainCpu(benchmark::State &state)
{
    initGStreamer();
    const int senders = int(state.range(0));
    Chain chain(nullptr, AudioElements{"audiotestsrc", "appsink"}, false, [](RadioStack &stack) {
        // A test source that is not live would produce buffers as fast as it can, and its CPU time
        // would be counted with the receive chain's.
        g_object_set(byName(stack.txPipeline(), "input"), "is-live", TRUE, nullptr);
    });
    std::vector<GstBuffer *> buffers;
    for (int s = 0; s < senders; ++s)
        buffers.push_back(voiceBuffer(400.0 + 150.0 * s));
    pullSamples(chain.sink, 8000); // settle

    double cpu = 0.0;
    double audio = 0.0;
    for (auto _ : state)
    {
        double before = processCpuSeconds();
        // Ten parts of 100 ms make the second of audio: each part queues 800 samples per sender,
        // ticks five times for 20 ms each, and pulls 800 samples.
        for (int part = 0; part < 10; ++part)
        {
            // The same buffers are queued in each part, and the benchmark keeps its own references
            // until after the loop. Every sender has its own id, starting at 1.
            for (int s = 0; s < senders; ++s)
                chain.stack.enqueueRX(0, buffers[s], "S", uint64_t(s + 1), -60.0, 0.5 * s, false);
            for (int t = 0; t < 5; ++t)
                chain.stack.tick(false, 0);
            pullSamples(chain.sink, 800);
        }
        cpu += processCpuSeconds() - before;
        audio += 1.0;
    }
    for (GstBuffer *b : buffers)
        gst_buffer_unref(b);
    state.counters["cpu_ms_per_audio_s"] = benchmark::Counter(1000.0 * cpu / audio);
    state.counters["senders"] = senders;
}
// Zero senders gives the base cost of the chain; the rise from one count to the next is the cost
// of a stream.
BENCHMARK(BM_ReceiveChainCpu)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both pipelines running in real time with nobody talking and the engine's 20 ms tick: CPU
// percent of one core. Uses the platform's source and sink when a PulseAudio daemon answers.
void BM_IdlePipelinesCpu(benchmark::State &state)
{
    initGStreamer();
    AudioDeviceProvider provider;
    bool platform = !provider.listAudioDevices().empty();
    AudioElements elements = platform ? AudioElements{} : AudioElements{"audiotestsrc", "fakesink"};
    // Declared before the chain, whose callback refers to it, so it outlives the chain.
    std::atomic<size_t> captured{0};
    Chain chain([&](GstBuffer *) { ++captured; }, elements, true, [&](RadioStack &stack) {
        if (!platform)
        {
            g_object_set(byName(stack.txPipeline(), "input"), "is-live", TRUE, nullptr);
            // Chain sets sync only on an appsink, and a fakesink does not sync by default; without
            // this the pipeline would not keep to real time.
            g_object_set(byName(stack.rxPipeline(), "audio-output"), "sync", TRUE, nullptr);
        }
    });
    state.SetLabel(platform ? "pulsesrc/pulsesink" : "live test source/fakesink");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    double cpu = 0.0, wall = 0.0;
    // Buffers captured during the settling time are left out of the rate.
    size_t capturedBefore = captured;
    for (auto _ : state)
    {
        double before = processCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        for (int t = 0; t < 50; ++t)
        {
            chain.stack.tick(false, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        cpu += processCpuSeconds() - before;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Divided by the measured time, as 50 sleeps of 20 ms take somewhat more than a second. 0.02 s
    // of CPU in 1 s gives 2 percent.
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["captured_per_s"] = double(captured - capturedBefore) / wall;
}
BENCHMARK(BM_IdlePipelinesCpu)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// From a captured buffer entering the capture pipeline to its sound leaving the playback chain
// into a sink that plays in real time, the captured buffer handed to VHF1 at once (as the local
// microphone test does).
void BM_CaptureToSinkLatency(benchmark::State &state)
{
    initGStreamer();
    std::atomic<bool> armed{false};
    // Steady clock ticks at which the tone was heard; 0 means not yet.
    std::atomic<int64_t> heardAt{0};
    std::atomic<RadioStack *> stackPtr{nullptr};
    std::unique_ptr<Chain> chain = std::make_unique<Chain>(
        [&](GstBuffer *buffer) {
            // Null until the chain is fully built, so buffers captured during its construction are
            // ignored.
            if (RadioStack *stack = stackPtr.load())
                stack->enqueueRX(0, buffer, "TEST", 1, -50.0, 300.0, false);
        },
        AudioElements{"appsrc", "appsink"}, true, [](RadioStack &stack) {
            GstCaps *caps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=8000,channels=1,layout=interleaved");
            // do-timestamp stamps each buffer with the time it enters the pipeline, as the pushes
            // come at irregular moments.
            g_object_set(byName(stack.txPipeline(), "input"), "caps", caps, "is-live", TRUE, "format",
                         GST_FORMAT_TIME, "do-timestamp", TRUE, nullptr);
            gst_caps_unref(caps);
            stack.setEffects(false);
        });
    stackPtr = &chain->stack;
    GstElement *input = byName(chain->stack.txPipeline(), "input");

    // Drains the sink continuously and notes when the test tone first sounds.
    std::atomic<bool> running{true};
    std::thread drain([&] {
        while (running)
        {
            // The short timeout lets the thread notice soon that running has been cleared.
            GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(chain->sink), GST_SECOND / 10);
            if (sample == nullptr)
                continue;
            GstMapInfo map;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            if (armed && gst_buffer_map(buffer, &map, GST_MAP_READ))
            {
                auto *pcm = reinterpret_cast<const int16_t *>(map.data);
                for (size_t i = 0; i < map.size / 2; ++i)
                {
                    // The pushed tone peaks at 8000 and its second sample is already 5656, so at
                    // unchanged volume it crosses the threshold almost at once.
                    if (std::abs(int(pcm[i])) > 1000)
                    {
                        heardAt = std::chrono::steady_clock::now().time_since_epoch().count();
                        armed = false;
                        break;
                    }
                }
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // 20 ms of a 1000 Hz tone, 20 whole cycles.
    std::vector<int16_t> pcm(160);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 8000.0));
    double total = 0.0, worst = 0.0;
    int n = 0;
    for (auto _ : state)
    {
        // Cleared before arming; the other way round could wipe a time the drain thread had just
        // stored.
        heardAt = 0;
        armed = true;
        auto sent = std::chrono::steady_clock::now();
        // The push takes over the new buffer's reference, so nothing is released here.
        gst_app_src_push_buffer(GST_APP_SRC(input), gst_buffer_new_memdup(pcm.data(), pcm.size() * 2));
        while (heardAt == 0 && std::chrono::steady_clock::now() - sent < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // A tone not heard within the limit counts as 2 s, so it raises the mean and the maximum
        // instead of dropping out.
        double latency = heardAt != 0 ? std::chrono::duration<double>(std::chrono::steady_clock::time_point(
                                                                          std::chrono::steady_clock::duration(heardAt)) -
                                                                      sent)
                                            .count()
                                      : 2.0;
        state.SetIterationTime(latency);
        total += latency;
        worst = std::max(worst, latency);
        ++n;
        std::this_thread::sleep_for(std::chrono::milliseconds(137)); // back to silence, other phase
    }
    // The drain thread reads the chain's sink, so it has to end before the chain is destroyed.
    running = false;
    drain.join();
    state.counters["mean_ms"] = 1000.0 * total / n;
    state.counters["max_ms"] = 1000.0 * worst;
    chain.reset();
}
BENCHMARK(BM_CaptureToSinkLatency)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
