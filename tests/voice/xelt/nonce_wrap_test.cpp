// The service's nonce counts on past 2^32 while only its low 32 bits seal a datagram: the replay
// window orders nonces modulo 2^32, so that the session goes on across the wrap and a repeat or a
// datagram older than the window is still refused there.
#include "XeltFixture.h"

namespace
{
constexpr uint64_t kWrap = uint64_t(1) << 32;
constexpr uint64_t kHello = 0, kLogin = 2, kKeepAlive = 3;
constexpr uint32_t kWindow = XELTAudioProtocol::ReplayWindow;

TEST(NonceWindow, OrdersNoncesModuloTwoToThe32)
{
    struct Case
    {
        const char *name;
        std::vector<uint32_t> taken; // marked in turn, each found fresh first
        uint32_t probe;
        bool fresh;
    };
    const uint32_t top = 0xFFFFFFFFu;
    const Case cases[] = {
        {"the first of a session, just below 2^32", {}, top, true},
        {"the first just past 2^32 after the last just below", {top - 1, top}, 0, true},
        {"a repeat of one just below, the highest past 2^32", {top - 1, top, 0, 1}, top, false},
        {"a repeat of one just past 2^32", {top, 0, 1}, 0, false},
        {"one below 2^32 not seen yet, within the window", {top - 2, 1}, top - 1, true},
        {"the window's last below the highest across 2^32", {top - 10, 2047}, 2047 - (kWindow - 1), true},
        {"the window below the highest across 2^32", {top - 10, 2047}, 2047 - kWindow, false},
        {"one more than the window below the highest across 2^32", {top - 10, 2047}, 2047 - kWindow - 1, false},
        {"a slot left by one the window passed across 2^32", {2047 - kWindow, top, 2048}, 2047, true},
        {"a jump of just less than half the range", {5}, 5 + 0x7FFFFFFFu, true},
        {"a jump of exactly half the range counts as old", {5}, 5 + 0x80000000u, false},
        {"half the range back counts as old too", {0x80000005u}, 5, false},
        {"a jump of more than half the range counts as old", {5}, 5 + 0x80000001u, false},
    };
    for (const Case &c : cases)
    {
        XELTAudioProtocol::NonceWindow window;
        for (uint32_t nonce : c.taken)
        {
            EXPECT_TRUE(window.fresh(nonce)) << c.name << ": " << nonce;
            window.mark(nonce);
        }
        EXPECT_EQ(window.fresh(c.probe), c.fresh) << c.name;
    }
}

// A session numbered from a little below 2^32 on; voice datagrams sealed with nonces around 2^32,
// each from a sender of its own, so that what is played shows what the window took.
TEST_F(XeltProtocolTest, VoiceAcrossTheNonceWrapIsTakenOnceAndOldOnesRefused)
{
    server.setFirstNonce(kWrap - 10); // the key message's, then the login answer's
    connectAndLogin();
    auto voice = [&](const char *sender, uint64_t nonce) {
        return server.radioRXDatagram(opusFrames(1), false, {FakeVoice::RxEntry{0, -50.0, 0.0, 0.0}}, sender, nonce);
    };
    const Bytes below = voice("BELOW", kWrap - 2);
    const Bytes past = voice("PAST", kWrap + 1);
    const Bytes jump = voice("JUMP", kWrap + 5000);
    server.setNextNonce(kWrap + 5001); // the marker's

    LogCapture log;
    auto got = afterMarker([&] {
        server.sendRaw(below);
        server.sendRaw(past);
        server.sendRaw(below);                                       // a repeat below 2^32
        server.sendRaw(past);                                        // a repeat past it
        server.sendRaw(voice("UNSEEN", kWrap - 1));                  // late, within the window
        server.sendRaw(voice("EDGE", kWrap + 1 - kWindow));          // the window below the highest
        server.sendRaw(jump);                                        // the highest moves on
        server.sendRaw(voice("BEHIND", kWrap + 5000 - kWindow - 1)); // past 2^32, older than the window
        server.sendRaw(past);                                        // the first past 2^32 again
    });
    EXPECT_EQ(sendersOf(got), (std::vector<std::string>{"BELOW", "PAST", "UNSEEN", "JUMP", "MARK"}));
    EXPECT_NE(log.text().find("XELTVoice: repeated nonce"), std::string::npos);
    EXPECT_EQ(state(), AudioProtocol::Connected);
}

// A keep-alive a second, each acknowledged with the service's next nonce, from just below 2^32
// on for longer than the client waits for an acknowledgement.
TEST_F(XeltProtocolTest, AcknowledgementsAcrossTheNonceWrapKeepTheSession)
{
    server.setFirstNonce(kWrap - 4);
    connectAndLogin();
    LogCapture log;
    const size_t keepAlives = server.receivedOfType(kKeepAlive).size();
    for (size_t k = 1; k <= 15; ++k)
    {
        clock.advance(std::chrono::milliseconds(1020));
        tick();
        ASSERT_EQ(int(state()), int(AudioProtocol::Connected)) << "after " << k << " s";
        ASSERT_TRUE(pumpFor(kKeepAlive, keepAlives + k));
        // The acknowledgement has been handled once a voice datagram sent after it has (a voice
        // datagram counts when handled, taken or refused).
        const uint64_t handled = protocol.voiceDatagrams();
        server.sendRadioRX(opusFrames(1), false, {FakeVoice::RxEntry{0, -50.0, 0.0, 0.0}}, "MARK");
        ASSERT_TRUE(waitFor([&] { return protocol.voiceDatagrams() > handled; })) << "after " << k << " s";
    }
    server.poll();
    EXPECT_EQ(server.receivedOfType(kHello).size(), 1u);
    EXPECT_EQ(server.receivedOfType(kLogin).size(), 1u);
    EXPECT_EQ(log.text().find("ack timeout"), std::string::npos);
}
} // namespace
