// A speaker's voice from the network's voice service when one of its datagrams is lost: the
// service's count runs over all its datagrams to the listener, so the loss is told from when the
// speaker's datagrams come (one every 100 ms, some tens of ms of jitter on top). Sent by the fake
// service over loopback, in step with the test's clock, and recorded as the engine is handed it.
#include "XeltFixture.h"

#include <atomic>
#include <iostream>
#include <random>
#include <sstream>

#include "../ts2/SpokenSentence.h"

namespace
{
constexpr size_t kFrameSamples = 160;
constexpr size_t kFramesPerDatagram = 5;
constexpr size_t kDatagramSamples = spoken::kPacketSamples;
constexpr int64_t kDatagramMs = 100;
constexpr double kSentencePeak = 8000.0;
// Each datagram comes this much later than on the quickest path, at most (a bad evening).
constexpr int kJitterMs = 80;

// The samples in 20 ms Opus frames, as the speaker's client encodes them.
std::vector<Bytes> encodeOpus(const std::vector<int16_t> &pcm)
{
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(16384));
    std::vector<Bytes> frames;
    for (size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples)
    {
        Bytes packet(200);
        int n = opus_encode(encoder, pcm.data() + at, int(kFrameSamples), packet.data(), int(packet.size()));
        packet.resize(n > 0 ? size_t(n) : 0);
        frames.push_back(packet);
    }
    opus_encoder_destroy(encoder);
    return frames;
}

// The frames before datagram `until` decoded straight on by the codec alone, those of datagram
// `lost` left out: what a listener hears when nothing tells the decoder of the loss.
std::vector<int16_t> straightOn(const std::vector<Bytes> &frames, size_t lost, size_t until)
{
    int error = 0;
    OpusDecoder *decoder = opus_decoder_create(8000, 1, &error);
    std::vector<int16_t> heard(frames.size() * kFrameSamples, 0);
    for (size_t f = 0; f < until * kFramesPerDatagram && f < frames.size(); ++f)
        if (f / kFramesPerDatagram != lost &&
            opus_decode(decoder, frames[f].data(), opus_int32(frames[f].size()), heard.data() + f * kFrameSamples,
                        int(kFrameSamples), 0) < 0)
            ADD_FAILURE() << "frame " << f << " does not decode";
    opus_decoder_destroy(decoder);
    return heard;
}

class XeltLossTiming : public XeltProtocolTest
{
protected:
    XeltLossTiming()
    {
        owner.clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_nowMs.load())); };
    }

    // The datagrams before `until` as a new speaker's transmission, all but `lost`, each 100 ms
    // after the one before and up to `jitterMs` later (drawn from the seed); what the client played
    // of each where it was said.
    std::vector<int16_t> hear(const std::vector<Bytes> &frames, size_t lost, size_t until, int jitterMs,
                              uint32_t seed)
    {
        std::mt19937 random(seed);
        const std::string sender = "DLH" + std::to_string(++m_speakers);
        const int64_t start = m_nowMs + 1000;
        std::vector<int16_t> heard(frames.size() * kFrameSamples, 0);
        for (size_t k = 0; k < until; ++k)
        {
            const int64_t at = start + int64_t(k) * kDatagramMs + (jitterMs > 0 ? int64_t(random() % (jitterMs + 1)) : 0);
            if (k == lost)
                continue;
            const std::vector<Bytes> datagram(frames.begin() + long(k * kFramesPerDatagram),
                                              frames.begin() + long((k + 1) * kFramesPerDatagram));
            m_nowMs = at;
            const uint64_t handled = protocol.voiceDatagrams();
            server.sendRaw(server.radioRXDatagram(datagram, false, {FakeVoice::RxEntry{0, -50.0, 0.0, 0.0}}, sender));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (protocol.voiceDatagrams() == handled && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            std::vector<FakeOwner::Received> played = owner.takeReceived();
            if (played.size() != 1 || played[0].pcm.size() != kDatagramSamples)
            {
                ADD_FAILURE() << "datagram " << k << " was not played";
                continue;
            }
            std::copy(played[0].pcm.begin(), played[0].pcm.end(), heard.begin() + long(k * kDatagramSamples));
        }
        return heard;
    }

    // Set here, read on the client's receive thread.
    std::atomic<int64_t> m_nowMs{0};
    uint32_t m_speakers = 0;
};

TEST_F(XeltLossTiming, ALostDatagramToldByTheSpeakersTimingSpoilsLessAfterIt)
{
    connectAndLogin();
    const std::vector<int16_t> said = spoken::sentence(kSentencePeak);
    ASSERT_FALSE(said.empty()) << "espeak-ng and sox say the sentence (scripts/setup installs them)";
    const std::vector<Bytes> frames = encodeOpus(said);
    const size_t datagrams = frames.size() / kFramesPerDatagram;

    // What was said, as a clean link plays it; jitter alone changes nothing of it.
    const std::vector<int16_t> clean = hear(frames, datagrams, datagrams, 0, 1);
    const double loudest = spoken::loudestWindow(clean);
    EXPECT_EQ(hear(frames, datagrams, datagrams, kJitterMs, 2), clean)
        << "with up to " << kJitterMs << " ms of jitter and nothing lost, the sentence is not heard as on a clean link";

    // One datagram lost at each place in turn, with jitter; what follows it, for a second, against
    // the clean, here and by the codec going straight on.
    std::vector<size_t> bursting, burstingStraightOn;
    for (size_t lost = 1; lost + 1 < datagrams; ++lost)
    {
        const size_t until = std::min(datagrams, lost + 11);
        const size_t from = (lost + 1) * kDatagramSamples, to = until * kDatagramSamples;
        if (spoken::burstWindows(hear(frames, lost, until, kJitterMs, uint32_t(lost)), clean, from, to, loudest) > 0)
            bursting.push_back(lost);
        if (spoken::burstWindows(straightOn(frames, lost, until), clean, from, to, loudest) > 0)
            burstingStraightOn.push_back(lost);
    }
    auto list = [](const std::vector<size_t> &places) {
        std::ostringstream text;
        for (size_t place : places)
            text << ' ' << place;
        return text.str();
    };
    std::cout << "a burst after the lost datagram at " << bursting.size() << " of " << datagrams - 2
              << " places:" << list(bursting) << "\n  decoded straight on: at " << burstingStraightOn.size()
              << " places:" << list(burstingStraightOn) << std::endl;
    EXPECT_LT(bursting.size(), burstingStraightOn.size() / 2)
        << "bursts at:" << list(bursting) << "; straight on:" << list(burstingStraightOn);
    RecordProperty("places_with_bursts", int(bursting.size()));
    RecordProperty("places_with_bursts_straight_on", int(burstingStraightOn.size()));
}
} // namespace
