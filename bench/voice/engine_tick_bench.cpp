// The engine's 20 ms tick with two voice streams being received: how long one tick takes and how
// long it holds the engine's exclusive lock (which every received datagram, every captured buffer
// sent and every setter of the facade wait for). The whole engine runs as in the plugin: the
// facade's two radios, the pipelines playing in real time on a fake sink, live capture flowing to
// the send thread; only the tick is driven by the benchmark instead of the timer. Every fifth tick
// each stream delivers its next 100 ms buffer the way a protocol does, under the lock.
//
// Arguments: 0 = both streams on the first radio (slot scaling and the heterodyne whistle),
// 1 = one stream on each radio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <gst/gst.h>

#include "KeyboardState.h"
#include "VoiceManager.h"

namespace
{
class NoKeys : public KeyboardState
{
public:
    void read(KeyMap &keys) override { keys.fill(0); }
};

GstElement *byName(GstElement *pipeline, const char *name)
{
    GstElement *e = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (e != nullptr)
        gst_object_unref(e);
    return e;
}

void TickWithTwoReceiveStreams(benchmark::State &state)
{
    const bool oneRadio = state.range(0) == 0;
    AudioOptions options;
    options.elements = AudioElements{"audiotestsrc", "fakesink"};
    options.keyboard = std::make_shared<NoKeys>();
    options.tickPeriod = std::chrono::nanoseconds::zero();
    VoiceManager voice(options);
    Audio &audio = voice.audio();
    g_object_set(byName(audio.radioStack().txPipeline(), "input"), "is-live", TRUE, nullptr);
    g_object_set(byName(audio.radioStack().rxPipeline(), "audio-output"), "sync", TRUE, nullptr);
    voice.initialize("", "", "", true, 50, 50);
    voice.setRXRadio(1, true);

    std::vector<int16_t> pcm(800);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(3000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 8000.0));
    GstBuffer *buffer = gst_buffer_new_memdup(pcm.data(), pcm.size() * sizeof(int16_t));
    struct Stream
    {
        uint16_t transceiverId;
        const char *sender;
        uint64_t hash;
        double level;
        double ppm;
    };
    const Stream streams[2] = {{0, "DLH123", 1001, -60.0, 1.0},
                               {static_cast<uint16_t>(oneRadio ? 0 : 1), "BAW456", 1002, -70.0, 3.0}};

    double holdSum = 0.0;
    double holdMax = 0.0;
    double tickMax = 0.0;
    double tickSum = 0.0;
    int64_t n = 0;
    for (auto _ : state)
    {
        if (n % 5 == 0)
        {
            std::unique_lock<std::shared_mutex> lock(audio.protocolMutex());
            for (const Stream &s : streams)
                audio.enqueueRX(s.transceiverId, buffer, s.sender, s.hash, s.level, s.ppm, false);
        }
        audio.tick();
        double tick = std::chrono::duration<double>(audio.lastTickDuration()).count();
        double hold = std::chrono::duration<double>(audio.lastTickLockHold()).count();
        state.SetIterationTime(tick);
        holdSum += hold;
        holdMax = std::max(holdMax, hold);
        tickMax = std::max(tickMax, tick);
        tickSum += tick;
        ++n;
    }
    std::vector<bool> receiving = voice.isReceivingVoice();
    if (!(receiving[0] && (oneRadio || receiving[1])))
        state.SkipWithError("the streams were not being received");
    voice.shutdown();
    gst_buffer_unref(buffer);

    state.counters["lock_hold_us"] = benchmark::Counter(n > 0 ? holdSum / double(n) * 1e6 : 0.0);
    state.counters["lock_hold_max_us"] = benchmark::Counter(holdMax * 1e6);
    state.counters["tick_max_us"] = benchmark::Counter(tickMax * 1e6);
    // The share of the 20 ms period that one tick takes on average.
    state.counters["period_share"] = benchmark::Counter(n > 0 ? tickSum / double(n) / 0.020 : 0.0);
}
} // namespace

BENCHMARK(TickWithTwoReceiveStreams)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("separate_radios")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5000);
