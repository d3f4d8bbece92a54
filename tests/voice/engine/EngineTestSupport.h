#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "../audio/AudioTestSupport.h"
#include "FakeTS2Server.h"
#include "FakeVoiceServer.h"
#include "KeyboardState.h"
#include "MsgPack.h"
#include "Radio.h"
#include "VoiceManager.h"

namespace enginetest
{
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kRadioTX = 4;
constexpr uint64_t kUpdateTransceivers = 5;
constexpr uint64_t kDeleteTransceivers = 6;
const Bytes kTs2VoiceHeader = {0xF2, 0xBE, 0x00, 0x0C};
const Bytes kTs2PingHeader = {0xF4, 0xBE, 0x01, 0x00};

// A keyboard with at most one key down, set by the test.
class FakeKeyboard : public KeyboardState
{
public:
    void press(int code) { m_down = code; }
    void release() { m_down = -1; }
    void read(KeyMap &keys) override
    {
        keys.fill(0);
        int code = m_down;
        if (code >= 0)
            keys[static_cast<size_t>(code) / 8] |= static_cast<uint8_t>(1u << (code % 8));
    }

private:
    std::atomic<int> m_down{-1};
};

// Polls a condition until it holds or the time is up, running the step between polls.
inline bool waitUntil(const std::function<bool()> &condition, const std::function<void()> &step = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (step)
            step();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One RadioTX as the voice service received it.
struct RadioTx
{
    size_t frames = 0;
    bool last = false;
    uint64_t radio = 0;
};

inline RadioTx readRadioTx(const FakeVoice::ClientDatagram &datagram)
{
    RadioTx tx;
    MsgPackDocument document;
    EXPECT_TRUE(datagram.opened);
    if (!document.parse(datagram.plain.data(), datagram.plain.size()))
    {
        ADD_FAILURE() << "RadioTX does not decode";
        return tx;
    }
    MsgPackView root = document.root();
    EXPECT_EQ(root.size(), 3u);
    tx.frames = root[0].size();
    EXPECT_TRUE(root[1].getBool(tx.last));
    EXPECT_EQ(root[2].size(), 1u);
    EXPECT_TRUE(root[2][0].getUnsigned(tx.radio));
    return tx;
}

// The engine behind the facade with both fake servers, a fake keyboard and test audio elements:
// captured audio comes from an app source the test pushes 20 ms buffers into; the played audio
// goes to a fake sink at real-time pace (or to an app sink the test pulls). Ticks are driven by
// the test.
class EngineTest : public ::testing::Test
{
protected:
    static constexpr int kPttKey = AudioPlatform::DEFAULT_PTT_KEY;

    EngineTest() : keys(FakeVoice::SigningKeys::generate()), xelt(keys)
    {
        options.elements = AudioElements{"appsrc", "fakesink"};
        options.keyboard = keyboard;
        options.voiceServerKey = keys.publicHex();
        options.ts2Port = std::to_string(ts2.port());
        options.tickPeriod = std::chrono::nanoseconds::zero();
        options.clock = clock.function();
    }

    ~EngineTest() override
    {
        if (voice)
            voice->shutdown();
    }

    // Makes and initialises the facade (effects as given, both volumes 50 %).
    void start(bool effects = true)
    {
        voice = std::make_unique<VoiceManager>(options);
        GstElement *input = audiotest::element(voice->audio().radioStack().txPipeline(), "input");
        GstCaps *caps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=8000,channels=1,layout=interleaved");
        g_object_set(input, "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE, nullptr);
        gst_caps_unref(caps);
        GstElement *sink = audiotest::element(voice->audio().radioStack().rxPipeline(), "audio-output");
        if (options.elements.sink == "fakesink")
        {
            g_object_set(sink, "sync", TRUE, nullptr);
        }
        else
        {
            GstCaps *outCaps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=8000,channels=1");
            // Unsynchronised with a short queue: playback runs ahead only as far as the test pulls
            // (one 20 ms buffer of the mixer's, about what a sound device holds ahead).
            g_object_set(sink, "caps", outCaps, "sync", FALSE, "max-buffers", 2, "drop", FALSE, nullptr);
            gst_caps_unref(outCaps);
        }
        voice->initialize("", "", "", effects, 50, 50);
    }

    Audio &audio() { return voice->audio(); }
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            audio().tick();
    }
    // Any 51 engine ticks in a row hold exactly one protocol tick.
    void protocolTick() { ticks(Audio::PROTOCOL_TICK_EVERY + 1); }

    // Whether a radio hears a sender now.
    bool receiving(size_t radio)
    {
        std::vector<bool> flags = voice->isReceivingVoice();
        return radio < flags.size() && flags[radio];
    }

    std::string xeltServer() const { return "127.0.0.1:" + std::to_string(xelt.port()); }

    // Logs in to both fake servers; the TeamSpeak 2 channel plays on radio index 0.
    void connectBoth()
    {
        voice->setCredentials("1234567", "secret-pw", "DLH123");
        voice->setTS2(0, "127.0.0.1", "EDDF_TWR");
        voice->connect(xeltServer());
        protocolTick();
        ASSERT_TRUE(waitUntil([&] { return audio().isConnectedXELT() && voice->isConnected(); },
                              [&] { xelt.poll(); }))
            << "XELT " << audio().isConnectedXELT() << ", TS2 " << voice->isConnected();
    }

    // Pushes 20 ms buffers of a tone into the capture pipeline and waits until the send thread
    // has handled them all.
    void capture(int count, double hz = 500.0, double amplitude = 3000.0)
    {
        captureSamples(audiotest::tone(hz, amplitude, 160 * size_t(count), m_captured * 160));
    }
    // The same with samples of the test's own (a whole number of 20 ms buffers).
    void captureSamples(const std::vector<int16_t> &pcm)
    {
        const size_t count = pcm.size() / 160;
        uint64_t target = audio().handledTXBuffers() + static_cast<uint64_t>(count);
        GstElement *input = audiotest::element(audio().radioStack().txPipeline(), "input");
        for (size_t i = 0; i < count; ++i)
        {
            // Untimed, as nothing downstream needs a time; the buffer's fields stay GStreamer's own.
            std::vector<int16_t> piece(pcm.begin() + long(i * 160), pcm.begin() + long((i + 1) * 160));
            ++m_captured;
            ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(input), audiotest::toBuffer(piece)), GST_FLOW_OK);
        }
        ASSERT_TRUE(waitUntil([&] { return audio().handledTXBuffers() >= target; }))
            << audio().handledTXBuffers() << " of " << target << " captured buffers handled";
    }

    // Nine buffers while the key is held and three after its release: the first of those three
    // is the transmission's last buffer, the other two go nowhere.
    void pressNineReleaseThree()
    {
        keyboard->press(kPttKey);
        ticks(1);
        capture(9);
        keyboard->release();
        ticks(1);
        capture(3);
    }

    // What the servers got: after the sends are done, a short while for the datagrams to arrive.
    std::vector<RadioTx> xeltVoice(size_t atLeast)
    {
        waitUntil([&] { return xelt.receivedOfType(kRadioTX).size() >= atLeast; }, [&] { xelt.poll(); },
                  std::chrono::milliseconds(atLeast > 0 ? 5000 : 50));
        std::vector<RadioTx> out;
        for (const auto &datagram : xelt.receivedOfType(kRadioTX))
            out.push_back(readRadioTx(datagram));
        return out;
    }
    size_t ts2Voice(size_t atLeast)
    {
        waitUntil([&] { return ts2.datagramsStartingWith(kTs2VoiceHeader).size() >= atLeast; }, {},
                  std::chrono::milliseconds(atLeast > 0 ? 5000 : 50));
        return ts2.datagramsStartingWith(kTs2VoiceHeader).size();
    }

    audiotest::FakeClock clock;
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    FakeVoice::SigningKeys keys;
    FakeVoice::FakeVoiceServer xelt;
    FakeTS2Server ts2;
    AudioOptions options;
    std::unique_ptr<VoiceManager> voice;

private:
    uint64_t m_captured = 0;
};
} // namespace enginetest
