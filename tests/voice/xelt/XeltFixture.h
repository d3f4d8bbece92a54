#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>
#include <opus.h>

#include "../ts2/FakeOwner.h"
#include "FakeVoiceServer.h"
#include "MsgPack.h"
#include "XELTAudioProtocol.h"

using Bytes = std::vector<uint8_t>;

// A steady clock that moves only when the test says so.
class ManualClock
{
public:
    std::chrono::steady_clock::time_point now() const { return m_base + std::chrono::nanoseconds(m_offset.load()); }
    void advance(std::chrono::milliseconds step) { m_offset += std::chrono::nanoseconds(step).count(); }

private:
    std::chrono::steady_clock::time_point m_base = std::chrono::steady_clock::now();
    std::atomic<int64_t> m_offset{0};
};

// Everything written to standard error (the log) while it lives.
class LogCapture
{
public:
    LogCapture() { testing::internal::CaptureStderr(); }
    ~LogCapture()
    {
        if (!m_done)
            testing::internal::GetCapturedStderr();
    }
    std::string text()
    {
        if (!m_done)
        {
            m_text = testing::internal::GetCapturedStderr();
            m_done = true;
        }
        return m_text;
    }

private:
    bool m_done = false;
    std::string m_text;
};

inline std::vector<int16_t> tone(int samples, double hz, int offset = 0)
{
    std::vector<int16_t> pcm(samples);
    for (int k = 0; k < samples; ++k)
        pcm[k] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * (k + offset) / 8000.0));
    return pcm;
}

inline double rms(const int16_t *pcm, size_t samples)
{
    double sum = 0;
    for (size_t k = 0; k < samples; ++k)
        sum += double(pcm[k]) * pcm[k];
    return samples == 0 ? 0.0 : std::sqrt(sum / samples);
}

// Opus frames of a tone made straight with libopus (20 ms, 8 kHz).
inline std::vector<Bytes> opusFrames(int count, double hz = 440.0)
{
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
    std::vector<Bytes> frames;
    for (int k = 0; k < count; ++k)
    {
        auto pcm = tone(160, hz, 160 * k);
        Bytes packet(200);
        int n = opus_encode(encoder, pcm.data(), 160, packet.data(), static_cast<opus_int32>(packet.size()));
        packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
        frames.push_back(packet);
    }
    opus_encoder_destroy(encoder);
    return frames;
}

// The senders of played voice, in turn.
inline std::vector<std::string> sendersOf(const std::vector<FakeOwner::Received> &got)
{
    std::vector<std::string> out;
    for (const auto &r : got)
        out.push_back(r.sender);
    return out;
}

// Serves the fake server until the condition holds (false when the time is up first).
inline bool serveUntil(FakeVoice::FakeVoiceServer &server, const std::function<bool()> &condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        server.poll();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class XeltProtocolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    XeltProtocolTest()
        : keys(FakeVoice::SigningKeys::generate()), server(keys),
          protocol(owner, io.context, keys.publicHex(), [this] { return clock.now(); })
    {
        protocol.listen();
    }

    // The protocol's handlers must not run while it is destroyed.
    ~XeltProtocolTest() override { io.stop(); }

    template <typename F>
    auto locked(F &&f)
    {
        std::unique_lock<std::shared_mutex> lock(owner.mutex);
        return f();
    }

    uint8_t state()
    {
        std::shared_lock<std::shared_mutex> lock(owner.mutex);
        return protocol.state();
    }

    void tick()
    {
        locked([&] { protocol.tick(); });
    }

    // Serves the fake server until the condition holds.
    bool pump(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return serveUntil(server, condition, timeout);
    }

    // Serves the fake server until it has received count datagrams of the type.
    bool pumpFor(uint64_t type, size_t count = 1)
    {
        return pump([&] { return server.receivedOfType(type).size() >= count; });
    }

    std::string serverText() const { return "127.0.0.1:" + std::to_string(server.port()); }

    void connectAndLogin()
    {
        locked([&] { protocol.setServer(serverText()); });
        tick();
        ASSERT_TRUE(pump([&] { return state() == AudioProtocol::Connected; }));
    }

    // Starts the handshake of a protocol and returns once the server's key message has been
    // handled: a second cookie then makes a second ClientKey.
    bool handshakeUntilServerKeyHandled(XELTAudioProtocol &client)
    {
        locked([&] {
            client.setServer(serverText());
            client.tick();
        });
        if (!pumpFor(XELTAudioProtocol::ClientKey))
            return false;
        server.sendHelloVerify();
        return pumpFor(XELTAudioProtocol::ClientKey, 2);
    }

    // One captured 20 ms buffer handed in as the send thread would.
    void transmit(const std::vector<int16_t> &pcm, bool last)
    {
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, pcm.size() * 2, nullptr);
        gst_buffer_fill(buffer, 0, pcm.data(), pcm.size() * 2);
        locked([&] { protocol.enqueueTXVoiceData(buffer, last); });
        gst_buffer_unref(buffer);
    }

    // Sends a datagram from the server and then a marker voice datagram from sender "MARK", and
    // waits until the marker has been played: whatever the first one caused has happened by then.
    std::vector<FakeOwner::Received> afterMarker(const std::function<void()> &sendFirst)
    {
        size_t before = owner.received().size();
        sendFirst();
        server.sendRadioRX(opusFrames(1), false, {FakeVoice::RxEntry{0, -50.0, 0.0, 0.0}}, "MARK");
        std::vector<FakeOwner::Received> got;
        bool marked = waitFor([&] {
            auto all = owner.received();
            got.assign(all.begin() + static_cast<long>(before), all.end());
            return !got.empty() && got.back().sender == "MARK";
        });
        EXPECT_TRUE(marked) << "the marker datagram was not played";
        return got;
    }

    FakeOwner owner;
    ManualClock clock;
    IoThread io;
    FakeVoice::SigningKeys keys;
    FakeVoice::FakeVoiceServer server;
    XELTAudioProtocol protocol;
};
