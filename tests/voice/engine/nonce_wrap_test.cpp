// Received network voice through the whole engine from a voice service whose nonces pass 2^32 in
// the middle of a transmission (a service that numbers all its datagrams with one counter gets
// there within days): the transmission is heard whole, copies and datagrams older than the replay
// window are still refused, and the session goes on without a new login: the next transmission is
// heard too.
#include "PlayoutSupport.h"

#include <iostream>

#include "XELTAudioProtocol.h"

using namespace enginetest;

namespace
{
constexpr uint64_t kWrap = uint64_t(1) << 32;
constexpr uint64_t kHello = 0, kLogin = 2;
constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 3000.0;
constexpr int kFirstDatagrams = 60; // six seconds, 2^32 passed in the middle
constexpr int kSecondDatagrams = 20;

uint64_t nonceOf(const Bytes &datagram)
{
    MsgPackDocument document;
    uint64_t nonce = 0;
    EXPECT_TRUE(document.parse(datagram.data(), datagram.size()) && document.root()[1].getUnsigned(nonce));
    return nonce;
}

class NonceWrap : public PlayoutTest
{
protected:
    // The session's numbering starts a little below 2^32: the key message, the login answer and
    // the acknowledgements until the first transmission take the first few nonces.
    NonceWrap() { xelt.setFirstNonce(kWrap - 40); }
    void SetUp() override { startPlayout(); }

    // A continuous tone from a sender, in datagrams 100 ms apart from a time; each is sealed as it
    // goes out, with the service's next nonce, between its acknowledgements. Each sent is kept.
    void transmit(int64_t fromMs, int datagrams)
    {
        OpusSender opus;
        for (int k = 0; k < datagrams; ++k)
        {
            const size_t samples = kFramesPerDatagram * kFrameSamples;
            std::vector<std::vector<uint8_t>> frames =
                opus.encode(audiotest::tone(kToneHz, kToneAmplitude, samples, size_t(k) * samples));
            const bool last = k + 1 == datagrams;
            schedule(fromMs + k * kDatagramMs, [this, frames, last] {
                sent.push_back(xelt.radioRXDatagram(frames, last, {FakeVoice::RxEntry{kNetworkRadio, -50.0, 0.0, 0.0}},
                                                    "BAW42"));
                xelt.sendRaw(sent.back());
            });
        }
    }

    struct Heard
    {
        int64_t lengthMs = 0; // from the first to the end of the last 20 ms in which the tone sounds
        int quietWindows = 0; // 20 ms windows between in which it does not
    };
    Heard heardBetween(int64_t fromMs, int64_t toMs) const
    {
        const double level = playedLevel(kToneAmplitude);
        auto [first, end] = soundingBetween(kToneHz, level, fromMs, toMs);
        Heard heard;
        if (first < 0)
            return heard;
        heard.lengthMs = end - first;
        for (double windowLevel : levelsAt(kToneHz, first - 5, end + 5))
            heard.quietWindows += windowLevel <= 0.3 * level ? 1 : 0;
        return heard;
    }

    std::vector<Bytes> sent;
};

TEST_F(NonceWrap, ATransmissionAcrossTheWrapIsHeardWholeAndTheSessionGoesOn)
{
    const int64_t firstMs = nowMs() + 100;
    const int64_t firstSaidMs = kFirstDatagrams * kDatagramMs;
    transmit(firstMs, kFirstDatagrams);
    // Past its last datagram and a pause longer than the one after which a sender's next datagram
    // starts a new transmission: only the replay window keeps the copies below from playing.
    advanceTo(firstMs + firstSaidMs + 500);

    ASSERT_EQ(sent.size(), size_t(kFirstDatagrams));
    size_t firstPast = 0;
    while (firstPast < sent.size() && nonceOf(sent[firstPast]) < kWrap)
        ++firstPast;
    ASSERT_TRUE(firstPast >= 10 && firstPast + 10 <= sent.size())
        << "2^32 passed after " << firstPast << " of " << sent.size() << " datagrams";

    // Copies of the last datagram below 2^32 and of the first past it, and one sealed more than
    // the replay window before them, in a slot of the window that no nonce of the session has
    // taken: only its age can keep it out.
    const int64_t copiesMs = nowMs();
    const Bytes below = sent[firstPast - 1];
    const Bytes past = sent[firstPast];
    const Bytes old = xelt.radioRXDatagram(OpusSender().encode(audiotest::tone(kToneHz, kToneAmplitude, 800)), true,
                                           {FakeVoice::RxEntry{kNetworkRadio, -50.0, 0.0, 0.0}}, "BAW42",
                                           nonceOf(sent.back()) + 1000 - 2 * XELTAudioProtocol::ReplayWindow);
    schedule(copiesMs, [this, below] { xelt.sendRaw(below); });
    schedule(copiesMs + 100, [this, past] { xelt.sendRaw(past); });
    schedule(copiesMs + 200, [this, old] { xelt.sendRaw(old); });

    // The sender's next transmission. (The engine's client waits for acknowledgements by the
    // steady clock, not the test's: the acknowledgements across 2^32 are checked in the voice
    // protocol's own tests, on a clock of their own.)
    const int64_t secondMs = copiesMs + 2000;
    transmit(secondMs, kSecondDatagrams);
    playOut(500);

    const Heard first = heardBetween(firstMs, copiesMs);
    const Heard afterwards = heardBetween(copiesMs, secondMs);
    const Heard second = heardBetween(secondMs, nowMs());
    std::cout << "2^32 passed after " << double(firstPast) / 10.0 << " s; heard " << first.lengthMs << " ms of "
              << firstSaidMs << " ms said (" << first.quietWindows << " quiet windows), then "
              << afterwards.lengthMs << " ms of copies, then " << second.lengthMs << " ms of "
              << kSecondDatagrams * kDatagramMs << " ms said" << std::endl;
    EXPECT_LE(std::abs(first.lengthMs - firstSaidMs), 20);
    EXPECT_EQ(first.quietWindows, 0);
    EXPECT_EQ(afterwards.lengthMs, 0) << "a copy or an old datagram was played";
    EXPECT_LE(std::abs(second.lengthMs - kSecondDatagrams * kDatagramMs), 20);
    EXPECT_EQ(second.quietWindows, 0);

    xelt.poll();
    EXPECT_TRUE(audio().isConnectedXELT());
    EXPECT_EQ(xelt.receivedOfType(kHello).size(), 1u);
    EXPECT_EQ(xelt.receivedOfType(kLogin).size(), 1u);
    RecordProperty("heard_ms", int(first.lengthMs));
}
} // namespace
