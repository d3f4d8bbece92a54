// What a listener gets of a TeamSpeak 2 speaker when one of his packets is lost, or a packet under
// his id is garbled or spoofed: the client fed the packets as the server relays them (as its socket's
// handler feeds it), in step with the test's clock, the fake engine recording what it is handed to
// play. A loss costs its own 100 ms and spoils nothing after it; data the codec refuses costs at
// most its own packet; a counter far ahead of his does not mute him.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <speex/speex.h>

#include "FakeOwner.h"
#include "FakeTS2Server.h"
#include "SpokenSentence.h"
#include "TS2AudioProtocol.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr size_t kPacketSamples = spoken::kPacketSamples;
constexpr size_t kFrameSamples = 160;
constexpr int64_t kPacketMs = 100;
constexpr size_t kSpeexOffset = 23; // the Speex data of a relayed voice packet

// Loudest sample of the spoken sentence as its speaker's client encodes it.
constexpr double kSentencePeak = 8000.0;

// The client logged in, handed the server's datagrams as its socket's handler hands them over.
class DirectTS2 : public TS2AudioProtocol
{
public:
    DirectTS2(AudioProtocolOwner &owner, asio::io_context &io) : TS2AudioProtocol(owner, io, "9")
    {
        m_state = Connected;
    }
    void deliver(const Bytes &datagram)
    {
        const size_t n = std::min(datagram.size(), m_recvBuffer.size());
        std::memcpy(m_recvBuffer.data(), datagram.data(), n);
        recv(n);
    }
};

void put16(Bytes &packet, size_t offset, uint16_t value)
{
    packet[offset] = uint8_t(value);
    packet[offset + 1] = uint8_t(value >> 8);
}

void put32(Bytes &packet, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        packet[offset + size_t(i)] = uint8_t(value >> (8 * i));
}

// A relayed packet under another sender's id, with another counter.
Bytes relabelled(Bytes packet, uint32_t sender, uint16_t counter)
{
    put16(packet, 12, counter);
    put32(packet, 16, sender);
    return packet;
}

// Whether a fresh Speex decoder refuses a frame of the data (a corrupted stream, or data that
// runs out before five frames).
bool codecRefuses(const Bytes &packet)
{
    void *state = speex_decoder_init(&speex_nb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    speex_bits_read_from(&bits, reinterpret_cast<const char *>(packet.data() + kSpeexOffset),
                         int(packet.size() - kSpeexOffset));
    bool refused = false;
    spx_int16_t pcm[kFrameSamples];
    for (int frame = 0; frame < 5 && !refused; ++frame)
        refused = speex_decode_int(state, &bits, pcm) != 0;
    speex_bits_destroy(&bits);
    speex_decoder_destroy(state);
    return refused;
}

class TS2ReceivedVoice : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    TS2ReceivedVoice()
    {
        owner.clock = [this] { return TimePoint(std::chrono::milliseconds(m_nowMs)); };
    }

    // Hands a datagram to the client at a time of the test's clock; returns what it played of it
    // (nothing when it dropped it).
    std::vector<int16_t> deliverAt(int64_t ms, const Bytes &datagram)
    {
        m_nowMs = ms;
        {
            std::unique_lock<std::shared_mutex> lock(owner.mutex);
            client.deliver(datagram);
        }
        std::vector<FakeOwner::Received> played = owner.takeReceived();
        EXPECT_LE(played.size(), 1u);
        return played.empty() ? std::vector<int16_t>() : played.front().pcm;
    }

    // A speaker's packets, 100 ms of the samples each, as the server relays them.
    std::vector<Bytes> packetsOf(uint32_t sender, const std::vector<int16_t> &pcm)
    {
        std::vector<Bytes> packets;
        for (size_t at = 0; at + kPacketSamples <= pcm.size(); at += kPacketSamples)
            packets.push_back(server.voicePacket(sender, std::vector<int16_t>(pcm.begin() + long(at),
                                                                              pcm.begin() + long(at + kPacketSamples))));
        return packets;
    }

    // The packets before `until` as a new speaker's transmission, 100 ms apart, all but `lost`;
    // what the client played of each where it was said.
    std::vector<int16_t> hear(const std::vector<Bytes> &packets, size_t lost, size_t until)
    {
        const uint32_t sender = ++m_lastSender;
        const int64_t start = m_nowMs + 1000;
        std::vector<int16_t> heard(packets.size() * kPacketSamples, 0);
        for (size_t k = 0; k < until; ++k)
        {
            if (k == lost)
                continue;
            Bytes packet = packets[k];
            put32(packet, 16, sender);
            std::vector<int16_t> pcm = deliverAt(start + int64_t(k) * kPacketMs, packet);
            EXPECT_EQ(pcm.size(), kPacketSamples) << "packet " << k << " was not played";
            std::copy(pcm.begin(), pcm.begin() + long(std::min(pcm.size(), kPacketSamples)),
                      heard.begin() + long(k * kPacketSamples));
        }
        return heard;
    }

    int64_t nowMs() const { return m_nowMs; }

    FakeOwner owner;
    asio::io_context io;
    DirectTS2 client{owner, io};
    FakeTS2Server server; // makes the packets, with an encoder per sender as each client has

private:
    int64_t m_nowMs = 0;
    uint32_t m_lastSender = 0x5000;
};

TEST_F(TS2ReceivedVoice, ALostPacketCostsItsOwnTimeAndSpoilsNothingAfterIt)
{
    const std::vector<int16_t> said = spoken::sentence(kSentencePeak);
    ASSERT_FALSE(said.empty()) << "espeak-ng and sox say the sentence (scripts/setup installs them)";
    const std::vector<Bytes> packets = packetsOf(0x0A01, said);

    // What was said, as a clean link plays it.
    const std::vector<int16_t> clean = hear(packets, packets.size(), packets.size());
    const double loudest = spoken::loudestWindow(clean);

    // One packet lost at each place in turn; what follows it, for a second, against the clean.
    std::vector<size_t> bursting;
    int windows = 0;
    for (size_t lost = 1; lost + 1 < packets.size(); ++lost)
    {
        const size_t until = std::min(packets.size(), lost + 11);
        const std::vector<int16_t> heard = hear(packets, lost, until);
        const int bursts =
            spoken::burstWindows(heard, clean, (lost + 1) * kPacketSamples, until * kPacketSamples, loudest);
        windows += bursts;
        if (bursts > 0)
            bursting.push_back(lost);
    }
    std::ostringstream places;
    for (size_t lost : bursting)
        places << ' ' << lost;
    std::cout << "a burst after the lost packet at " << bursting.size() << " of " << packets.size() - 2
              << " places (" << windows << " windows of 20 ms):" << places.str() << std::endl;
    EXPECT_TRUE(bursting.empty()) << "bursts after the lost packet at:" << places.str();
    RecordProperty("places_with_bursts", int(bursting.size()));
}

// A speaker's steady 600 Hz tone, at a level at which a spoiled decoder clips.
constexpr double kToneHz = 600.0;
constexpr double kToneAmplitude = 12000.0;
constexpr size_t kTonePackets = 30;
constexpr size_t kSpoiledAt = 10; // the packet the garbage comes with

std::vector<int16_t> speakersTone()
{
    std::vector<int16_t> pcm(kTonePackets * kPacketSamples);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(kToneAmplitude * std::sin(2.0 * M_PI * kToneHz * double(i) / 8000.0));
    return pcm;
}

// A stretch of the tone as heard: what is not the tone against it, its pitch by zero crossings,
// its clipped samples and its level.
struct WindowMeasure
{
    double residualDb = 0.0; // what is not the tone, against the tone
    double pitchHz = 0.0;
    int clipped = 0;
    double level = 0.0; // root mean square
};

WindowMeasure measureTone(const int16_t *samples, size_t count)
{
    WindowMeasure m;
    double s = 0.0, c = 0.0, energy = 0.0;
    int crossings = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const double phase = 2.0 * M_PI * kToneHz * double(i) / 8000.0;
        s += samples[i] * std::sin(phase);
        c += samples[i] * std::cos(phase);
        energy += double(samples[i]) * samples[i];
        m.clipped += std::abs(int(samples[i])) >= 32767 ? 1 : 0;
        if (i > 0)
            crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
    }
    const double tone = 2.0 * (s * s + c * c) / double(count);
    m.residualDb = 10.0 * std::log10(std::max(energy - tone, 1.0) / std::max(tone, 1.0));
    m.pitchHz = crossings / 2.0 / (double(count) / 8000.0);
    m.level = std::sqrt(energy / double(count));
    return m;
}

TEST_F(TS2ReceivedVoice, DataTheCodecRefusesUnderHisIdCostsAtMostItsOwnPacket)
{
    // A datagram under his id, 50 ms before his packet k, that the codec refuses.
    struct Case
    {
        const char *name;
        int counter;      // against k
        size_t keptBytes; // of his packet's Speex data, before the noise
    };
    const Case cases[] = {
        {"noise with his next counter", 0, 0},
        {"a copy of his next packet garbled on the way", 0, 120},
        {"noise with his last counter", -1, 0},
    };
    std::mt19937 random(2026);
    const std::vector<int16_t> pcm = speakersTone();
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint32_t sender = 0x0B00 + uint32_t(&c - cases);
        const std::vector<Bytes> packets = packetsOf(sender, pcm);
        Bytes garbage = relabelled(packets[kSpoiledAt], sender, uint16_t(int(kSpoiledAt) + c.counter));
        do
        {
            for (size_t i = kSpeexOffset + c.keptBytes; i < garbage.size(); ++i)
                garbage[i] = uint8_t(random());
        } while (!codecRefuses(garbage));

        const int64_t start = nowMs() + 1000;
        std::vector<int16_t> after; // what was played from the garbage on, back to back
        size_t genuineLost = 0;
        WindowMeasure steady;
        for (size_t k = 0; k < packets.size(); ++k)
        {
            const int64_t at = start + int64_t(k) * kPacketMs;
            if (k == kSpoiledAt)
            {
                std::vector<int16_t> played = deliverAt(at - 50, garbage);
                after.insert(after.end(), played.begin(), played.end());
            }
            std::vector<int16_t> played = deliverAt(at, packets[k]);
            genuineLost += played.empty() ? 1 : 0;
            if (k == kSpoiledAt - 1)
                steady = measureTone(played.data(), played.size());
            if (k >= kSpoiledAt)
                after.insert(after.end(), played.begin(), played.end());
        }
        ASSERT_GT(steady.level, 0.0) << "the tone before the garbage was played";

        // What is heard from the garbage on, 20 ms at a time: his tone as said, or spoiled.
        int spoiledWindows = 0;
        for (size_t at = 0; at + kFrameSamples <= after.size(); at += kFrameSamples)
        {
            WindowMeasure m = measureTone(after.data() + at, kFrameSamples);
            const bool asSaid = m.residualDb <= -20.0 && std::abs(m.pitchHz - kToneHz) <= 50.0 && m.clipped == 0 &&
                                std::abs(20.0 * std::log10(std::max(m.level, 1.0) / steady.level)) <= 3.0;
            spoiledWindows += asSaid ? 0 : 1;
        }
        const int64_t spoiledMs = int64_t(spoiledWindows) * 20 + int64_t(genuineLost) * kPacketMs;
        const WindowMeasure whole = measureTone(after.data(), after.size());
        std::cout << c.name << ": " << spoiledMs << " ms spoiled or lost (" << genuineLost
                  << " of his packets dropped); from it on his tone at " << whole.pitchHz << " Hz, the rest "
                  << whole.residualDb << " dB, " << whole.clipped << " samples clipped" << std::endl;
        EXPECT_LE(spoiledMs, kPacketMs);
        EXPECT_NEAR(whole.pitchHz, kToneHz, 10.0);
        EXPECT_LE(whole.residualDb, -20.0);
        EXPECT_EQ(whole.clipped, 0);
    }
}

TEST_F(TS2ReceivedVoice, ACounterFarAheadOfTheSpeakersDoesNotMuteHim)
{
    const int offsets[] = {1000, 30000};
    const std::vector<int16_t> pcm = speakersTone();
    for (int ahead : offsets)
    {
        SCOPED_TRACE(ahead);
        const uint32_t sender = 0x0C00 + uint32_t(ahead);
        const std::vector<Bytes> packets = packetsOf(sender, pcm);
        // Another voice's packet under his id, with his counter so far ahead, 50 ms after his 10th.
        const Bytes other = packetsOf(0x0D00 + uint32_t(ahead), pcm)[kSpoiledAt];
        const Bytes spoof = relabelled(other, sender, uint16_t(kSpoiledAt + size_t(ahead)));

        const int64_t start = nowMs() + 1000;
        size_t genuineLost = 0;
        for (size_t k = 0; k < packets.size(); ++k)
        {
            const int64_t at = start + int64_t(k) * kPacketMs;
            genuineLost += deliverAt(at, packets[k]).empty() ? 1 : 0;
            if (k == kSpoiledAt)
                deliverAt(at + 50, spoof);
        }
        std::cout << "a counter " << ahead << " ahead of his: " << genuineLost * kPacketMs
                  << " ms of his voice lost" << std::endl;
        EXPECT_LE(int64_t(genuineLost) * kPacketMs, 120);
    }
}

TEST_F(TS2ReceivedVoice, AFloodOfDroppedPacketsCostsAFewLogLines)
{
    const uint32_t sender = 0x0F00;
    const std::vector<Bytes> packets = packetsOf(sender, speakersTone());
    Bytes garbage = packets[1];
    std::fill(garbage.begin() + long(kSpeexOffset), garbage.end(), uint8_t(0xFF));
    ASSERT_TRUE(codecRefuses(garbage));
    const Bytes ahead = relabelled(packets[1], sender, 5000);

    testing::internal::CaptureStderr();
    const int64_t start = nowMs() + 1000;
    deliverAt(start, packets[0]);
    for (int i = 0; i < 200; ++i)
    {
        deliverAt(start + i, garbage);
        deliverAt(start + i, ahead);
    }
    // The next window: one line each, saying how many like it were left out.
    const int64_t later = start + TS2AudioProtocol::DropLineWindowMs + 1;
    deliverAt(later, garbage);
    deliverAt(later, packets[2]);
    deliverAt(later, ahead);
    const std::string text = testing::internal::GetCapturedStderr();

    auto count = [&](const std::string &needle) {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("dropped: the codec refused its data"), size_t(TS2AudioProtocol::DropLinesPerWindow) + 1);
    EXPECT_EQ(count("dropped: its counter 5000 runs further ahead"), size_t(TS2AudioProtocol::DropLinesPerWindow) + 1);
    EXPECT_EQ(count("(190 more like it left out)"), 2u) << text.substr(0, 2000);
}
} // namespace
