#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <opus.h>

#include "EngineTestSupport.h"
#include "ImpairedLink.h"

// Received voice through the whole engine, in step with the test's clock: datagrams reach the
// engine when the test's schedule says, the engine ticks every 20 ms, and the played audio is
// pulled 10 ms at a time, so that what was heard can be read from the played samples against the
// time it was said.
namespace enginetest
{
constexpr int64_t kStepMs = 10;
constexpr size_t kSamplesPerMs = 8;
constexpr int64_t kDatagramMs = 100;
constexpr int kFramesPerDatagram = 5;
constexpr size_t kFrameSamples = 160;

// A busy evening's path: 20-80 ms of jitter, 3 % lost, 3 % repeated, 2 % held back.
inline FakeVoice::LinkImpairments eveningMix()
{
    FakeVoice::LinkImpairments evening;
    evening.jitterMinMs = 20;
    evening.jitterMaxMs = 80;
    evening.lossPercent = 3;
    evening.duplicatePercent = 3;
    evening.reorderPercent = 2;
    return evening;
}

// Level of a tone as the listener plays it: the tone at the encoder's input x slot volume at
// -50 dB x radio volume 0.5 x output amplification 3 (effects off).
inline double playedLevel(double encodedAmplitude)
{
    return encodedAmplitude * Radio::signalVolume(-50.0) * 0.5 * 3.0;
}

// Amplitude of one frequency in a stretch of samples, through a Hann window, so that a strong
// tone nearby does not spill into it.
inline double windowedAmplitudeAt(const int16_t *samples, size_t count, double frequency)
{
    if (count < 2)
        return 0.0;
    double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / 8000.0);
    double s1 = 0.0, s2 = 0.0, gain = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(count - 1));
        gain += w;
        double s = w * samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / gain;
}

inline double rmsOf(const int16_t *samples, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count > 0 ? std::sqrt(sum / double(count)) : 0.0;
}

inline double decibels(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-9));
}

// Opus frames of one RadioTX as the voice service received it.
inline std::vector<std::vector<uint8_t>> opusFramesOf(const FakeVoice::ClientDatagram &datagram, bool *last = nullptr)
{
    std::vector<std::vector<uint8_t>> frames;
    MsgPackDocument document;
    if (!datagram.opened || !document.parse(datagram.plain.data(), datagram.plain.size()))
    {
        ADD_FAILURE() << "RadioTX does not decode";
        return frames;
    }
    MsgPackView root = document.root();
    for (MsgPackView frame = root[0].first(); frame.valid(); frame = frame.next())
    {
        const uint8_t *bytes = nullptr;
        size_t size = 0;
        if (frame.size() > 0 && frame[0].getBytes(bytes, size))
            frames.emplace_back(bytes, bytes + size);
    }
    if (last != nullptr)
        root[1].getBool(*last);
    return frames;
}

// Opus frames of 20 ms, made by an encoder of the test's own (one per sender, carrying on from
// frame to frame), from PCM of any length.
class OpusSender
{
public:
    OpusSender()
    {
        int error = 0;
        m_encoder = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
        opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(16384));
    }
    ~OpusSender() { opus_encoder_destroy(m_encoder); }
    OpusSender(const OpusSender &) = delete;
    OpusSender &operator=(const OpusSender &) = delete;

    std::vector<std::vector<uint8_t>> encode(const std::vector<int16_t> &pcm)
    {
        std::vector<std::vector<uint8_t>> frames;
        for (size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples)
        {
            std::vector<uint8_t> packet(200);
            int n = opus_encode(m_encoder, pcm.data() + at, int(kFrameSamples), packet.data(), int(packet.size()));
            packet.resize(n > 0 ? size_t(n) : 0);
            frames.push_back(packet);
        }
        return frames;
    }

private:
    OpusEncoder *m_encoder = nullptr;
};

class PlayoutTest : public EngineTest
{
protected:
    PlayoutTest() { options.elements.sink = "appsink"; }

    static constexpr uint16_t kNetworkRadio = 0; // radio index and transceiver id
    static constexpr uint16_t kTs2Radio = 1;

    // Starts the engine, without effects unless asked (no noise, no clicks: only the voice
    // sounds), logs in to both servers, with network voice on the first radio and the TeamSpeak 2
    // channel on the second, both receiving, and plays 200 ms of idle.
    void startPlayout(bool effects = false)
    {
        start(effects);
        sink = audiotest::element(audio().radioStack().rxPipeline(), "audio-output");
        // The main-loop thread starts the pipelines; until then the sink has nothing to give.
        ASSERT_TRUE(waitUntil([&] { return audio().radioStack().running(); }));
        voice->setRXRadio(kTs2Radio, true);
        voice->setCredentials("1234567", "secret-pw", "DLH123");
        voice->setTS2(kTs2Radio, "127.0.0.1", "EDDF_TWR");
        voice->connect(xeltServer());
        protocolTick();
        ASSERT_TRUE(waitUntil([&] { return audio().isConnectedXELT() && voice->isConnected(); },
                              [&] { xelt.poll(); }));
        advanceTo(nowMs() + 200);
    }

    int64_t nowMs() const { return int64_t(played.size() / kSamplesPerMs); }

    // A datagram sent to the engine at a time of the played audio; datagrams due at the same time
    // go in the order they were scheduled.
    void schedule(int64_t atMs, std::function<void()> send) { m_schedule.emplace(atMs, std::move(send)); }

    // Every copy that the link makes of a datagram sent at sendMs.
    void scheduleOver(FakeVoice::ImpairedLink &link, int64_t sendMs, const std::function<void()> &send)
    {
        for (int64_t at : link.arrivals(sendMs))
            schedule(at, send);
    }

    // One 10 ms step: the datagrams due by now reach the engine, the engine ticks every 20 ms,
    // and 10 ms more are played.
    void step()
    {
        while (!m_schedule.empty() && m_schedule.begin()->first <= nowMs())
        {
            std::function<void()> send = std::move(m_schedule.begin()->second);
            m_schedule.erase(m_schedule.begin());
            deliver(send);
        }
        if (nowMs() % 20 == 0)
        {
            clock.advance(std::chrono::milliseconds(20));
            audio().tick();
            xelt.poll();
            waitForSleep();
        }
        pausedSteps.push_back(audio().radioStack().suspended());
        if (m_outputStalled)
            played.resize(played.size() + kStepMs * kSamplesPerMs, 0);
        else
            pullStep();
    }
    // A device plays on in its own time while the main loop's thread pauses the output: no more
    // than a moment of it. The listener, who takes the audio as fast as the pipeline gives it,
    // waits for the pause, so that it comes when the engine asked for it and not a few buffers
    // later, whenever the thread happened to run.
    void waitForSleep()
    {
        RadioStack &stack = audio().radioStack();
        if (stack.sleepWanted())
        {
            EXPECT_TRUE(waitUntil([&] { return stack.suspended() || !stack.sleepWanted(); }))
                << "the output did not pause";
        }
    }
    // The sound device takes nothing for a while: the engine ticks and datagrams come as before,
    // and the listener hears nothing meanwhile.
    void stallOutput(int64_t ms)
    {
        m_outputStalled = true;
        advanceTo(nowMs() + ms);
        m_outputStalled = false;
    }
    void advanceTo(int64_t ms)
    {
        while (nowMs() < ms)
            step();
    }
    // Plays until every scheduled datagram has been delivered and then for the time given.
    void playOut(int64_t afterMs = 1000)
    {
        int64_t end = m_schedule.empty() ? nowMs() : m_schedule.rbegin()->first;
        advanceTo(std::max(end, nowMs()) + afterMs);
    }

    // Sends one datagram and waits until a protocol has taken it (played or dropped).
    void deliver(const std::function<void()> &send)
    {
        uint64_t before = audio().receivedVoiceDatagrams();
        send();
        ASSERT_TRUE(waitUntil([&] { return audio().receivedVoiceDatagrams() > before; }))
            << "a voice datagram did not reach the engine";
    }

    // The played samples from one time to another (clipped to what was played).
    const int16_t *at(int64_t ms) const { return played.data() + size_t(ms) * kSamplesPerMs; }
    size_t samplesBetween(int64_t fromMs, int64_t toMs) const
    {
        toMs = std::min(toMs, nowMs());
        return toMs > fromMs ? size_t(toMs - fromMs) * kSamplesPerMs : 0;
    }

    // Level of a frequency in 20 ms windows every 10 ms from one time to another.
    std::vector<double> levelsAt(double hz, int64_t fromMs, int64_t toMs) const
    {
        std::vector<double> levels;
        for (int64_t ms = fromMs; ms + 20 <= std::min(toMs, nowMs()); ms += kStepMs)
            levels.push_back(windowedAmplitudeAt(at(ms), 20 * kSamplesPerMs, hz));
        return levels;
    }

    // The first and the end of the last 10 ms step after fromMs in which a frequency plays at
    // more than the share of a level; {-1, -1} when it never does.
    std::pair<int64_t, int64_t> soundingBetween(double hz, double level, int64_t fromMs, int64_t toMs,
                                                double share = 0.3) const
    {
        int64_t first = -1, end = -1;
        for (int64_t ms = fromMs; ms + 20 <= std::min(toMs, nowMs()); ms += kStepMs)
        {
            if (windowedAmplitudeAt(at(ms), 20 * kSamplesPerMs, hz) > share * level)
            {
                if (first < 0)
                    first = ms + 5;
                end = ms + 15;
            }
        }
        return {first, end};
    }

    // Speaks through the engine's own clients: key down, the samples but their last 20 ms, key
    // up, the last 20 ms (the buffer after the release, the transmission's last), then silence.
    void speak(const std::vector<int16_t> &speech)
    {
        const size_t lastFrame = speech.size() - kFrameSamples;
        keyboard->press(kPttKey);
        ticks(1);
        captureSamples(std::vector<int16_t>(speech.begin(), speech.begin() + long(lastFrame)));
        keyboard->release();
        ticks(1);
        std::vector<int16_t> tail(speech.begin() + long(lastFrame), speech.end());
        tail.resize(3 * kFrameSamples, 0);
        captureSamples(tail);
    }

    // The voice packets the TeamSpeak 2 server received after the first `from`, once there are
    // `count` of them.
    std::vector<Bytes> ts2VoiceFrom(size_t from, size_t count)
    {
        EXPECT_TRUE(waitUntil([&] { return ts2.datagramsStartingWith(kTs2VoiceHeader).size() >= from + count; }))
            << "TeamSpeak 2 voice packets: " << ts2.datagramsStartingWith(kTs2VoiceHeader).size() - from << " of "
            << count;
        std::vector<Bytes> all = ts2.datagramsStartingWith(kTs2VoiceHeader);
        return std::vector<Bytes>(all.begin() + long(std::min(from, all.size())), all.end());
    }
    // The same for the voice service's RadioTX datagrams.
    std::vector<FakeVoice::ClientDatagram> networkVoiceFrom(size_t from, size_t count)
    {
        EXPECT_TRUE(
            waitUntil([&] { return xelt.receivedOfType(kRadioTX).size() >= from + count; }, [&] { xelt.poll(); }))
            << "RadioTX datagrams: " << xelt.receivedOfType(kRadioTX).size() - from << " of " << count;
        std::vector<FakeVoice::ClientDatagram> all = xelt.receivedOfType(kRadioTX);
        return std::vector<FakeVoice::ClientDatagram>(all.begin() + long(std::min(from, all.size())), all.end());
    }

    // A client's TeamSpeak 2 voice packet, passed on by the server from the sender at a time.
    void scheduleTs2(int64_t atMs, const Bytes &clientPacket, uint32_t sender)
    {
        Bytes relayed = ts2.relayedVoice(clientPacket, sender);
        ASSERT_FALSE(relayed.empty());
        schedule(atMs, [this, relayed] { ts2.sendRaw(relayed); });
    }
    // Opus frames as the voice service sends them from the sender at a time, heard on the first
    // radio at -50 dB; sealed now, with the service's next nonce.
    void scheduleNetwork(int64_t atMs, const std::vector<std::vector<uint8_t>> &frames, bool last,
                         const std::string &sender)
    {
        std::vector<uint8_t> datagram =
            xelt.radioRXDatagram(frames, last, {FakeVoice::RxEntry{kNetworkRadio, -50.0, 0.0, 0.0}}, sender);
        schedule(atMs, [this, datagram] { xelt.sendRaw(datagram); });
    }

    GstElement *sink = nullptr;
    std::vector<int16_t> played;
    // For each 10 ms step: the output was paused for being idle as the step began.
    std::vector<bool> pausedSteps;

private:
    // 10 ms more of what the listener hears. The playback pauses while nothing is to be heard:
    // meanwhile the listener hears silence, and what the sink held as it paused plays once it
    // runs again, as on a device whose stream is paused (taken meanwhile, it had voice that woke
    // the output heard 40 ms sooner or not, as the sink's threads happened to run).
    void pullStep()
    {
        const size_t count = kStepMs * kSamplesPerMs;
        // A paused device holds what it has not played yet, and plays it first as it runs again.
        if (audio().radioStack().suspended())
        {
            played.resize(played.size() + count, 0);
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (m_pulled.size() < count)
        {
            GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_MSECOND);
            if (sample != nullptr)
            {
                GstMapInfo map;
                GstBuffer *buffer = gst_sample_get_buffer(sample);
                if (gst_buffer_map(buffer, &map, GST_MAP_READ))
                {
                    auto *samples = reinterpret_cast<const int16_t *>(map.data);
                    m_pulled.insert(m_pulled.end(), samples, samples + map.size / 2);
                    gst_buffer_unmap(buffer, &map);
                }
                if (GST_BUFFER_PTS_IS_VALID(buffer) && GST_BUFFER_DURATION_IS_VALID(buffer))
                    m_pulledUntil = gst_segment_to_stream_time(gst_sample_get_segment(sample), GST_FORMAT_TIME,
                                                               GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer));
                gst_sample_unref(sample);
                continue;
            }
            if (audio().radioStack().suspended())
            {
                m_pulled.resize(count, 0);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                ADD_FAILURE() << "no audio from the sink";
                m_pulled.resize(count, 0);
                break;
            }
        }
        played.insert(played.end(), m_pulled.begin(), m_pulled.begin() + long(count));
        m_pulled.erase(m_pulled.begin(), m_pulled.begin() + long(count));
        waitRefilled();
    }

    // Waits until the playback has run as far ahead of what the listener took as its queues let
    // it, as a sound device's buffer is full again a moment after it took a period: the sink's
    // queue, then each radio's mixer and each voice source before it. Here a new sender's margin is
    // counted from what his source holds, ahead of what is on its way to the listener. Each
    // element's threads fill its queue in their own time, so the sink's queue full alone leaves a
    // source anywhere from 80 to 140 ms ahead: a sender placed while it is short of that starts
    // that much early and loses as much of his margin once it has caught up (a hole where a
    // datagram comes late, a second speaker's voice cut), which a device that plays at its own
    // pace never does.
    void waitRefilled()
    {
        if (!GST_CLOCK_TIME_IS_VALID(m_pulledUntil))
            return;
        watchChain();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!audio().radioStack().suspended() && std::chrono::steady_clock::now() < deadline)
        {
            gint64 position = -1;
            if (!gst_element_query_position(sink, GST_FORMAT_TIME, &position) || position < 0)
                return;
            // Behind what was taken: a new stream, counted from its own start.
            if (GstClockTime(position) < m_pulledUntil)
                return;
            if (GstClockTime(position) >= m_pulledUntil + kRefilledLead && m_chain.caughtUp(m_pulledUntil))
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // How far each radio's mixer and each of its voice sources has sent its stream, seen from
    // their threads.
    struct ChainEnds
    {
        struct End
        {
            std::atomic<GstClockTime> time{0};
            GstClockTime lead = 0; // how far ahead of the listener its queues let it run
        };
        std::vector<End *> ends; // each owned by its probe, which lives as long as the pipeline

        bool caughtUp(GstClockTime taken) const
        {
            for (const auto &end : ends)
            {
                const GstClockTime sent = end->time.load();
                // One behind what was taken is on a new stream, not yet as far: left out.
                if (sent >= taken && sent < taken + end->lead)
                    return false;
            }
            return true;
        }
    };
    // On the element's streaming thread. The buffer's fields reach it under GStreamer's own
    // locks, which a thread sanitizer does not see; the end, made on the test's thread, is
    // published by an atomic, which it does.
#if defined(__SANITIZE_THREAD__)
    __attribute__((no_sanitize("thread")))
#endif
    static GstPadProbeReturn noteSent(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        s_chainPublished.load(std::memory_order_acquire);
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (GST_BUFFER_PTS_IS_VALID(buffer) && GST_BUFFER_DURATION_IS_VALID(buffer))
            static_cast<ChainEnds::End *>(data)->time.store(GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer));
        return GST_PAD_PROBE_OK;
    }
    void watchChain()
    {
        if (m_chainWatched)
            return;
        m_chainWatched = true;
        GstIterator *it = gst_bin_iterate_recurse(GST_BIN(audio().radioStack().rxPipeline()));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK)
        {
            GstElement *element = GST_ELEMENT(g_value_get_object(&item));
            const std::string name = GST_ELEMENT_NAME(element);
            auto endsWith = [&](const std::string &tail) {
                return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
            };
            GstClockTime lead = 0;
            if (endsWith("-mixer"))
                lead = kRadioMixerLead;
            else if (name.find("-slot") != std::string::npos && endsWith("-source"))
                lead = kVoiceSourceLead;
            if (lead != 0)
            {
                auto *end = new ChainEnds::End;
                end->lead = lead;
                m_chain.ends.push_back(end);
                s_chainPublished.fetch_add(1, std::memory_order_release);
                GstPad *pad = gst_element_get_static_pad(element, "src");
                gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, noteSent, end,
                                  [](gpointer data) { delete static_cast<ChainEnds::End *>(data); });
                gst_object_unref(pad);
            }
            g_value_reset(&item);
        }
        gst_iterator_free(it);
    }

    // What the listener's queue holds once the playback caught up: the sink's two buffers of 20 ms.
    static constexpr GstClockTime kRefilledLead = 40 * GST_MSECOND;
    // Then a buffer of the stack's mixer on its way to the sink, and one of a radio's mixer's
    // waiting at the stack's mixer and one on its way there.
    static constexpr GstClockTime kRadioMixerLead = 100 * GST_MSECOND;
    // And a voice source's piece (10 or 20 ms) waiting at its radio's mixer and one on its way.
    static constexpr GstClockTime kVoiceSourceLead = 120 * GST_MSECOND;
    ChainEnds m_chain;
    bool m_chainWatched = false;
    static inline std::atomic<int> s_chainPublished{0};
    std::vector<int16_t> m_pulled;
    GstClockTime m_pulledUntil = GST_CLOCK_TIME_NONE; // stream time at the end of the last buffer taken
    bool m_outputStalled = false;
    std::multimap<int64_t, std::function<void()>> m_schedule;
};
} // namespace enginetest
