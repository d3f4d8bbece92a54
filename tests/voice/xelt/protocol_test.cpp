/*
 * Runs the voice client's protocol against a fake voice server on loopback, from handshake to
 * voice and calls. A test moves the clock by hand, calls tick, lets the server take in datagrams,
 * and then checks their bytes, the client's state, the log or the voice handed to the owner. Calls
 * into the protocol and changes to the owner go through locked. What the client must not do is
 * checked after a later datagram, the marker or an acknowledgement, shows that the earlier ones
 * have been handled.
 */
#include "XeltFixture.h"

#include <random>

#include "Utility.h"

namespace
{
using FakeVoice::RxEntry;

// The type numbers of the client's datagrams. Some serve the other direction too: the tests send
// voice to the client as type 4 and calls as type 21.
constexpr uint64_t kHello = 0, kClientKey = 1, kLogin = 2, kKeepAlive = 3, kRadioTX = 4, kUpdate = 5,
                   kDelete = 6, kCallAck = 7, kCallReply = 21, kClose = 999;

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Looks for the needle as one unbroken run of bytes.
bool contains(const Bytes &haystack, const Bytes &needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST_F(XeltProtocolTest, HandshakeLogsInWithCredentialsAndServerToken)
{
    LogCapture log;
    connectAndLogin();
    auto all = server.received();
    ASSERT_GE(all.size(), 3u);

    // Hello: [0, empty cookie, counter 0, empty payload].
    EXPECT_EQ(all[0].raw, (Bytes{0x94, 0x00, 0xc4, 0x00, 0x00, 0xc4, 0x00}));

    // ClientKey: [1, the server's cookie, counter 1, bin of [bin 32]].
    const auto &clientKey = all[1];
    ASSERT_EQ(clientKey.cookie.size(), 16u);
    // 58 is the 4 bytes up to the cookie, the cookie's 16, the counter's 1, the 2-byte bin header
    // and its 35 bytes of content: 0x91, 0xc4, 0x20 and the 32-byte key.
    ASSERT_EQ(clientKey.raw.size(), 58u);
    EXPECT_EQ(Bytes(clientKey.raw.begin(), clientKey.raw.begin() + 4), (Bytes{0x94, 0x01, 0xc4, 0x10}));
    // Byte 20 is the first after the cookie. 0x23 is 35, the length of the content.
    EXPECT_EQ(Bytes(clientKey.raw.begin() + 20, clientKey.raw.begin() + 26), (Bytes{0x01, 0xc4, 0x23, 0x91, 0xc4, 0x20}));

    // Login, sealed: [network id, password, callsign, 1, token].
    const auto &login = all[2];
    EXPECT_EQ(login.type, kLogin);
    EXPECT_EQ(login.counter, 2u);
    EXPECT_EQ(login.cookie, clientKey.cookie);
    ASSERT_TRUE(login.opened);
    ASSERT_TRUE(server.login());
    const Bytes &token = server.login()->token;
    // 0xce introduces 0x0012d687, which is 1234567. 0xa9 and 0xa6 are string headers for nine and
    // six letters, and 0xc4 0x18 a bin of 24 bytes. The token differs from run to run, so it is
    // taken from what the server read.
    Bytes expected = cat({{0x95, 0xce, 0x00, 0x12, 0xd6, 0x87, 0xa9}, text("secret-pw"), {0xa6}, text("DLH123"),
                          {0x01, 0xc4, 0x18}, token});
    EXPECT_EQ(login.plain, expected);
    EXPECT_TRUE(server.login()->tokenMatches);
    // The password must not be readable on the wire, nor in the log, which is checked below.
    EXPECT_FALSE(contains(login.raw, text("secret-pw")));

    std::string lines = log.text();
    EXPECT_NE(lines.find("XELTVoice: connecting to " + serverText()), std::string::npos);
    EXPECT_NE(lines.find("XELTVoice: Connected"), std::string::npos);
    EXPECT_EQ(lines.find("secret-pw"), std::string::npos);
}

TEST_F(XeltProtocolTest, ServerTextWithoutPortUsesTheDefaultPort)
{
    asio::io_context context;
    asio::ip::udp::socket listener(context);
    listener.open(asio::ip::udp::v4());
    asio::error_code error;
    // The error is kept and not asserted: another program may hold the port, and the log line can
    // be checked even then.
    listener.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 6900), error);

    LogCapture log;
    locked([&] { protocol.setServer("127.0.0.1"); });
    tick();
    EXPECT_EQ(state(), AudioProtocol::Connecting);
    EXPECT_NE(log.text().find("XELTVoice: connecting to 127.0.0.1:6900"), std::string::npos);
    if (error)
        GTEST_SKIP() << "port 6900 is in use here; only the log line was checked";
    auto hello = receiveDatagram(listener);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->bytes, (Bytes{0x94, 0x00, 0xc4, 0x00, 0x00, 0xc4, 0x00}));
}

TEST_F(XeltProtocolTest, UnresolvableServerStaysDisconnectedAndRetries)
{
    LogCapture log;
    // Names under .invalid are reserved and never resolve, so the failure does not depend on the
    // network.
    locked([&] { protocol.setServer("no-such-host.invalid:7000"); });
    // Waits for the lookup to end, asking under the lock each time, before the state or the log is
    // looked at.
    auto lookedUp = [&] { return waitFor([&] { return !locked([&] { return protocol.resolving(); }); }); };
    tick(); // returns at once: the name is looked up off the tick
    ASSERT_TRUE(lookedUp());
    EXPECT_EQ(state(), AudioProtocol::Disconnected);
    tick(); // the next tick tries again
    ASSERT_TRUE(lookedUp());
    EXPECT_EQ(state(), AudioProtocol::Disconnected);

    std::string lines = log.text();
    EXPECT_NE(lines.find("XELTVoice: connecting to no-such-host.invalid:7000"), std::string::npos);
    const std::string failure = "XELTVoice: Unable to resolve address for no-such-host.invalid:7000";
    size_t first = lines.find(failure);
    ASSERT_NE(first, std::string::npos);
    // A second failure line after the first shows that the second tick started a lookup of its
    // own.
    EXPECT_NE(lines.find(failure, first + 1), std::string::npos);
}

TEST_F(XeltProtocolTest, HostNameIsLookedUpOffTheTickThenTheHandshakeRuns)
{
    asio::io_context context;
    asio::ip::udp::resolver resolver(context);
    asio::error_code error;
    // Checked first because a machine may map localhost to another address, where the fake server
    // would not be reached.
    auto results = resolver.resolve(asio::ip::udp::v4(), "localhost", "0", error);
    if (error || results.empty() || results.begin()->endpoint().address().to_string() != "127.0.0.1")
        GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 here";

    locked([&] { protocol.setServer("localhost:" + std::to_string(server.port())); });
    tick();
    ASSERT_TRUE(pump([&] { return state() == AudioProtocol::Connected; }));
}

TEST_F(XeltProtocolTest, KeepAlivePerTickAndAckTimeout)
{
    connectAndLogin();
    server.clearReceived();
    // A little over a second, so that the next keep-alive is due at the tick.
    clock.advance(std::chrono::milliseconds(1020));
    tick();
    ASSERT_TRUE(pumpFor(kKeepAlive));
    auto keepAlive = server.receivedOfType(kKeepAlive)[0];
    EXPECT_TRUE(keepAlive.opened);
    EXPECT_TRUE(keepAlive.plain.empty());
    // An empty plaintext seals to the 16-byte authenticator alone.
    EXPECT_EQ(keepAlive.payload.size(), 16u);
    afterMarker([] {}); // the Ack has been taken in

    server.setAnswerKeepAlives(false);
    LogCapture log;
    // Nine ticks without an answer come to 9.18 s and the session holds; the tenth makes 10.2 s
    // and ends it.
    for (int k = 0; k < 9; ++k)
    {
        clock.advance(std::chrono::milliseconds(1020));
        tick();
        EXPECT_EQ(state(), AudioProtocol::Connected) << k;
    }
    clock.advance(std::chrono::milliseconds(1020));
    tick();
    EXPECT_EQ(state(), AudioProtocol::Disconnected);
    ASSERT_TRUE(pumpFor(kClose));
    // One answered keep-alive, nine while waiting and one more at the tenth tick: the tick that
    // gives up still sends its own.
    EXPECT_EQ(server.receivedOfType(kKeepAlive).size(), 11u);
    auto close = server.receivedOfType(kClose)[0];
    EXPECT_TRUE(close.opened);
    EXPECT_TRUE(close.plain.empty());
    EXPECT_NE(log.text().find("XELTVoice: Disconnecting (ack timeout)"), std::string::npos);
}

TEST_F(XeltProtocolTest, VoiceNoLongerWantedDisconnectsAtTheNextTick)
{
    connectAndLogin();
    LogCapture log;
    // Changing the wish does nothing by itself; the next tick acts on it.
    locked([&] { owner.wanted = 0; });
    clock.advance(std::chrono::milliseconds(1020));
    tick();
    EXPECT_EQ(state(), AudioProtocol::Disconnected);
    ASSERT_TRUE(pumpFor(kClose));
    EXPECT_NE(log.text().find("XELTVoice: Disconnecting (asked by user)"), std::string::npos);

    // Other tests reconnect with a bare tick like this one, so an unchanged count shows that the
    // client stays away while voice is not wanted.
    size_t hellos = server.receivedOfType(kHello).size();
    tick();
    server.poll();
    EXPECT_EQ(server.receivedOfType(kHello).size(), hellos);
}

TEST_F(XeltProtocolTest, ConnectTimesOutAfterFifteenSeconds)
{
    server.setAnswerHello(false);
    locked([&] { protocol.setServer(serverText()); });
    tick();
    ASSERT_TRUE(pumpFor(kHello));
    LogCapture log;
    // At exactly 15000 ms the client still waits; the limit has to be passed, which the 20 ms
    // below do.
    clock.advance(std::chrono::milliseconds(15000));
    tick();
    EXPECT_EQ(state(), AudioProtocol::Connecting);
    clock.advance(std::chrono::milliseconds(20));
    tick();
    EXPECT_EQ(state(), AudioProtocol::Disconnected);
    ASSERT_TRUE(pumpFor(kClose));
    EXPECT_NE(log.text().find("XELTVoice: Disconnecting (connect timeout)"), std::string::npos);
}

TEST_F(XeltProtocolTest, RefusedLoginRetriesWithTheOldCookieAndCounter)
{
    server.setLoginAnswer(false, "Invalid password");
    LogCapture log;
    locked([&] { protocol.setServer(serverText()); });
    tick();
    // Both conditions are needed: the client is also disconnected before it starts, and the server
    // has the login before the client has read the answer.
    ASSERT_TRUE(pump([&] { return server.login().has_value() && state() == AudioProtocol::Disconnected; }));
    // The answer is processed once the state is back to 0.
    EXPECT_NE(log.text().find("XELTVoice: Unable to connect (Invalid password)"), std::string::npos);

    server.setLoginAnswer(true, "Welcome");
    tick();
    ASSERT_TRUE(pump([&] { return state() == AudioProtocol::Connected; }));
    auto hellos = server.receivedOfType(kHello);
    ASSERT_EQ(hellos.size(), 2u);
    auto keys = server.receivedOfType(kClientKey);
    // The new Hello is not blank like the first one: it carries the cookie the server gave in the
    // refused attempt.
    EXPECT_EQ(hellos[1].cookie, keys[0].cookie);
    // Hello, ClientKey and Login used 0, 1 and 2, so the count goes on at 3 and does not restart.
    EXPECT_EQ(hellos[1].counter, 3u);
    EXPECT_TRUE(hellos[1].payload.empty());
}

TEST_F(XeltProtocolTest, ServerChangeWhileConnectedClosesAndMovesOn)
{
    connectAndLogin();
    FakeVoice::FakeVoiceServer second(keys);
    LogCapture log;
    locked([&] { protocol.setServer("127.0.0.1:" + std::to_string(second.port())); });
    // No tick has run since setServer, so the change itself closes the old session. The Close
    // still goes to the old server.
    EXPECT_EQ(state(), AudioProtocol::Disconnected);
    ASSERT_TRUE(pumpFor(kClose));
    EXPECT_NE(log.text().find("XELTVoice: Disconnecting (asked by third party)"), std::string::npos);

    tick();
    // The second server is this test's own, so the condition polls it; otherwise its side of the
    // handshake would not run.
    ASSERT_TRUE(pump([&] {
        second.poll();
        return state() == AudioProtocol::Connected;
    }));
    EXPECT_TRUE(second.login().has_value());
}

TEST_F(XeltProtocolTest, ServerCloseConnectionDisconnects)
{
    connectAndLogin();
    server.sendCloseConnection();
    // No tick is made here: the server's message is enough to end the session.
    ASSERT_TRUE(waitFor([&] { return state() == AudioProtocol::Disconnected; }));
}

TEST_F(XeltProtocolTest, TransceiversAreReportedAndRemovedOnesDeletedFirst)
{
    // The coordinates and offsets are exact in binary, so their encoded bytes can be written out
    // by hand below.
    AudioTransceiver com1;
    com1.id = 0;
    com1.frequency = 122800;
    com1.latitude = 1.5;
    com1.longitude = 2.5;
    com1.altitude = 3000.0;
    com1.ppm = 0.5f;
    AudioTransceiver com2 = com1;
    com2.id = 1;
    com2.frequency = 121500;
    com2.latitude = -1.5;
    com2.ppm = -0.5f;

    // Exactly three datagrams are expected further down, so this list must not be kept and sent
    // after the login either.
    locked([&] { protocol.updateTransceivers({com1, com2}); }); // not connected: nothing
    connectAndLogin();
    locked([&] { protocol.updateTransceivers({com1, com2}); });
    // Leaving out com2 must produce a Delete for its id 1, and then an Update with what remains.
    locked([&] { protocol.updateTransceivers({com1}); });
    ASSERT_TRUE(pumpFor(kUpdate, 2));

    // The part both transceivers share: longitude, altitude and a 43.0 that is set nowhere in this
    // test.
    Bytes tail = {0xcb, 0x40, 0x04, 0, 0, 0, 0, 0, 0,     // 2.5
                  0xcb, 0x40, 0xa7, 0x70, 0, 0, 0, 0, 0,  // 3000.0
                  0xcb, 0x40, 0x45, 0x80, 0, 0, 0, 0, 0}; // 43.0
    // An array of seven: id, frequency, latitude, the shared three and ppm as a 32-bit float.
    // 122800 is 0x0001dfb0.
    Bytes first = cat({{0x97, 0x00, 0xce, 0x00, 0x01, 0xdf, 0xb0, 0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0}, tail,
                       {0xca, 0x3f, 0x00, 0x00, 0x00}});
    // 121500 is 0x0001da9c. The sign bit turns 0x3f into 0xbf for the latitude of -1.5 and the ppm
    // of -0.5.
    Bytes second = cat({{0x97, 0x01, 0xce, 0x00, 0x01, 0xda, 0x9c, 0xcb, 0xbf, 0xf8, 0, 0, 0, 0, 0, 0}, tail,
                        {0xca, 0xbf, 0x00, 0x00, 0x00}});

    // Handshake datagrams are left out, while the order of Updates and Deletes is kept, since the
    // Delete must come before the second Update.
    std::vector<FakeVoice::ClientDatagram> sequence;
    for (const auto &d : server.received())
        if (d.type == kUpdate || d.type == kDelete)
            sequence.push_back(d);
    ASSERT_EQ(sequence.size(), 3u);
    EXPECT_EQ(sequence[0].type, kUpdate);
    EXPECT_EQ(sequence[0].plain, cat({{0x91, 0x92}, first, second}));
    EXPECT_EQ(sequence[1].type, kDelete);
    // A list of one argument, itself a list with the single id 1.
    EXPECT_EQ(sequence[1].plain, (Bytes{0x91, 0x91, 0x01}));
    EXPECT_EQ(sequence[2].type, kUpdate);
    EXPECT_EQ(sequence[2].plain, cat({{0x91, 0x91}, first}));
    for (const auto &d : sequence)
        EXPECT_TRUE(d.opened);
}

TEST_F(XeltProtocolTest, TransmissionGoesOutInDatagramsOfFiveFramesEndingWithTheLast)
{
    connectAndLogin();
    locked([&] { protocol.setTXRadio(1); });
    // Five frames fill a datagram. The seventh is marked as the last and sends the two left over
    // without waiting for three more.
    for (int k = 0; k < 7; ++k)
        transmit(tone(160, 440.0, 160 * k), k == 6);
    ASSERT_TRUE(pumpFor(kRadioTX, 2));
    auto sent = server.receivedOfType(kRadioTX);
    ASSERT_EQ(sent.size(), 2u);

    int error = 0;
    // One decoder for both datagrams, because Opus carries its state from frame to frame across
    // them.
    OpusDecoder *decoder = opus_decoder_create(8000, 1, &error);
    int frameIndex = 0;
    for (size_t datagram = 0; datagram < 2; ++datagram)
    {
        ASSERT_TRUE(sent[datagram].opened);
        MsgPackDocument doc;
        ASSERT_TRUE(doc.parse(sent[datagram].plain.data(), sent[datagram].plain.size()));
        MsgPackView root = doc.root();
        ASSERT_EQ(root.size(), 3u);
        ASSERT_EQ(root[0].size(), datagram == 0 ? 5u : 2u);
        // Starts at the opposite of what is expected, so a getBool that reported success without
        // writing would be caught.
        bool last = !datagram;
        ASSERT_TRUE(root[1].getBool(last));
        EXPECT_EQ(last, datagram == 1);
        uint64_t radio = 0;
        ASSERT_EQ(root[2].size(), 1u);
        ASSERT_TRUE(root[2][0].getUnsigned(radio));
        EXPECT_EQ(radio, 1u);
        for (size_t k = 0; k < root[0].size(); ++k, ++frameIndex)
        {
            // Each frame is wrapped in an array of its own with the packet as its one element.
            ASSERT_EQ(root[0][k].size(), 1u);
            const uint8_t *packet = nullptr;
            size_t size = 0;
            ASSERT_TRUE(root[0][k][0].getBytes(packet, size));
            EXPECT_GE(size, 3u);
            EXPECT_LE(size, 80u);
            int16_t pcm[160];
            ASSERT_EQ(opus_decode(decoder, packet, static_cast<opus_int32>(size), pcm, 160, 0), 160);
            // The first frame is left out of the loudness check, as the codec is only starting up
            // there.
            if (frameIndex > 0)
            {
                EXPECT_GT(rms(pcm, 160), 2000.0) << frameIndex;
            }
        }
    }
    opus_decoder_destroy(decoder);
    EXPECT_GT(sent[1].counter, sent[0].counter);
}

TEST_F(XeltProtocolTest, FrameCountRestartsWhenATransmissionRestartsAfterAReconnect)
{
    // Three frames are taken in but do not fill a datagram when the session ends.
    connectAndLogin();
    for (int k = 0; k < 3; ++k)
        transmit(tone(160, 440.0, 160 * k), false);
    server.sendCloseConnection();
    ASSERT_TRUE(waitFor([&] { return state() == AudioProtocol::Disconnected; }));
    transmit(tone(160, 440.0), false); // ignored while disconnected
    clock.advance(std::chrono::milliseconds(1020));
    tick();
    ASSERT_TRUE(pump([&] { return state() == AudioProtocol::Connected; }));

    // Had the three old frames been kept, the second of these would complete a datagram; four new
    // ones must send nothing.
    for (int k = 0; k < 4; ++k)
        transmit(tone(160, 440.0, 160 * k), false);
    server.poll();
    EXPECT_TRUE(server.receivedOfType(kRadioTX).empty());
    transmit(tone(160, 440.0, 640), false);
    ASSERT_TRUE(pumpFor(kRadioTX));
    MsgPackDocument doc;
    auto sent = server.receivedOfType(kRadioTX)[0];
    ASSERT_TRUE(doc.parse(sent.plain.data(), sent.plain.size()));
    // The fifth new frame completes the datagram, with nothing from before the reconnect in it.
    EXPECT_EQ(doc.root()[0].size(), 5u);
}

TEST_F(XeltProtocolTest, ReceivedVoicePlaysOnTheTransceiverThatHearsBest)
{
    struct Case
    {
        const char *name;
        std::vector<RxEntry> entries;
        uint16_t id;
        double level;
        double ppm;
    };
    // The fourth value of an entry is taken off its level before comparing. In the first case -60
    // - 10 is -70 and -50 - 30 is -80, so transceiver 0 wins although the other's bare level is
    // higher. Voice without entries is still played, as transceiver 0 with zeros.
    std::vector<Case> cases = {
        {"two entries, the first hears best", {{0, -60.0, 1.5, 10.0}, {1, -50.0, 2.0, 30.0}}, 0, -70.0, 1.5},
        {"the second hears best", {{0, -90.0, 1.0, 0.0}, {1, -60.0, -2.0, 0.0}}, 1, -60.0, -2.0},
        {"no entries", {}, 0, 0.0, 0.0},
    };
    connectAndLogin();
    for (const auto &c : cases)
    {
        // The result holds the voice and after it the marker, hence the two.
        auto got = afterMarker([&] { server.sendRadioRX(opusFrames(5), true, c.entries, "DLH456"); });
        ASSERT_EQ(got.size(), 2u) << c.name;
        const auto &voice = got[0];
        EXPECT_EQ(voice.transceiverId, c.id) << c.name;
        EXPECT_DOUBLE_EQ(voice.levelDb, c.level) << c.name;
        EXPECT_DOUBLE_EQ(voice.ppm, c.ppm) << c.name;
        EXPECT_EQ(voice.sender, "DLH456");
        EXPECT_EQ(voice.senderHash, StringUtility::Hash("DLH456"));
        EXPECT_TRUE(voice.last);
        // Five frames of 160 samples, handed over in one piece.
        ASSERT_EQ(voice.pcm.size(), 800u);
        for (int frame = 1; frame < 5; ++frame)
            EXPECT_GT(rms(voice.pcm.data() + 160 * frame, 160), 1000.0) << c.name << " frame " << frame;
    }
}

TEST_F(XeltProtocolTest, EntriesThatAreNotArraysOfFourAreSkipped)
{
    connectAndLogin();
    // Packed by hand, because an RxEntry has four values and cannot express the malformed entries.
    FakeVoice::Packer payload;
    payload.array(4).array(0).boolean(false).array(3);
    payload.str("x");
    // With -10 dB this entry would beat the -40 dB one below if it were not skipped for having
    // three values.
    payload.array(3).uint(1).f64(-10.0).f64(3.0);
    payload.array(4).uint(1).f64(-40.0).f64(3.0).f64(0.0);
    payload.str("SHORT");
    auto got = afterMarker([&] { server.sendSealed(4, payload.bytes()); });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].transceiverId, 1);
    EXPECT_DOUBLE_EQ(got[0].levelDb, -40.0);
    EXPECT_DOUBLE_EQ(got[0].ppm, 3.0);
    EXPECT_EQ(got[0].pcm, std::vector<int16_t>(800, 0)); // no frames: silence
    EXPECT_FALSE(got[0].last);
}

TEST_F(XeltProtocolTest, VoiceForTheIgnoredRadioOrDuringLocalTestIsNotPlayed)
{
    connectAndLogin();
    locked([&] { protocol.setIgnoreRadio(1); });
    auto got = afterMarker([&] {
        server.sendRadioRX(opusFrames(2), false, {{1, -50.0, 0.0, 0.0}}, "IGNORED");
        server.sendRadioRX(opusFrames(2), false, {{0, -50.0, 0.0, 0.0}}, "HEARD");
    });
    // The voice for radio 1 is gone; what remains is HEARD and the marker.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].sender, "HEARD");

    locked([&] { owner.localTestOn = true; });
    server.sendRadioRX(opusFrames(2), false, {{0, -50.0, 0.0, 0.0}}, "LOCAL");
    // A marker is voice too and would not be played during the local test. The call's
    // acknowledgement shows instead that the voice sent before it has been handled.
    server.sendCallStatus(1, "X", "c-1");
    ASSERT_TRUE(pumpFor(kCallAck));
    locked([&] { owner.localTestOn = false; });
    // Still the two from before the local test.
    EXPECT_EQ(owner.received().size(), 2u);
}

TEST_F(XeltProtocolTest, CallsAreAcknowledgedAndIncomingCallsRejected)
{
    connectAndLogin();
    LogCapture log;
    server.sendCallStatus(1, "N123AB", "c-1");
    ASSERT_TRUE(pumpFor(kCallAck));
    server.sendCallStatus(3, "N123AB", "c-123");
    ASSERT_TRUE(pumpFor(kCallReply));
    ASSERT_TRUE(pumpFor(kCallAck, 2));

    auto acks = server.receivedOfType(kCallAck);
    auto replies = server.receivedOfType(kCallReply);
    // Two calls but one reply: status 1 is just acknowledged, status 3 is also rejected.
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(acks[0].opened && acks[1].opened && replies[0].opened);
    // The fake numbers its datagrams afresh with the session keys: ServerKey 0, LoginResponse 1,
    // then the two calls 2 and 3. The acknowledgement carries the call's nonce field.
    EXPECT_EQ(acks[0].plain, (Bytes{0x93, 0x02, 0xc3, 0xa0}));
    EXPECT_EQ(acks[1].plain, (Bytes{0x93, 0x03, 0xc3, 0xa0}));
    // An array of 2 and the call's id, with 0xa5 as the header of a five-letter string.
    EXPECT_EQ(replies[0].plain, cat({{0x92, 0x02, 0xa5}, text("c-123")}));
    EXPECT_NE(log.text().find("XELTVoice: received call from N123AB, rejecting"), std::string::npos);
}
TEST_F(XeltProtocolTest, ARepeatedCallIsAcknowledgedAgainButRejectedOnce)
{
    // The service sends a call again when its acknowledgement got lost: every copy is answered,
    // the call itself is handled once.
    connectAndLogin();
    LogCapture log;
    // Sealed once under number 40 and sent twice, so both copies are the same to the byte, as a
    // repeat is.
    Bytes call = server.sealedDatagram(21, FakeVoice::Packer().array(4).uint(3).str("N123AB").str("").str("c-7").bytes(), 40);
    server.sendRaw(call);
    server.sendRaw(call);
    ASSERT_TRUE(pumpFor(kCallAck, 2));
    // Once the marker has come through, both copies have been handled, and the poll below picks up
    // any further answer.
    afterMarker([] {});
    server.poll();

    auto acks = server.receivedOfType(kCallAck);
    ASSERT_EQ(acks.size(), 2u);
    for (const auto &ack : acks)
    {
        ASSERT_TRUE(ack.opened);
        EXPECT_EQ(ack.plain, (Bytes{0x93, 40, 0xc3, 0xa0}));
    }
    EXPECT_EQ(server.receivedOfType(kCallReply).size(), 1u);
    std::string lines = log.text();
    // The first and the last place found are the same, so the line is not there twice.
    EXPECT_EQ(lines.find("XELTVoice: received call from N123AB"), lines.rfind("XELTVoice: received call from N123AB"));

    // A copy that does not authenticate is not acknowledged.
    Bytes forged = call;
    // The number is still 40, already seen: a repeat has to authenticate before it is acknowledged
    // again.
    forged.back() ^= 0x01;
    server.sendRaw(forged);
    afterMarker([] {});
    server.poll();
    EXPECT_EQ(server.receivedOfType(kCallAck).size(), 2u);
}
} // namespace

namespace
{
// The demo server plays every transmission back: the whole voice path in both directions.
TEST_F(XeltProtocolTest, DemoServerEchoesATransmissionBack)
{
    server.setEcho(true);
    connectAndLogin();
    for (int k = 0; k < 5; ++k)
        transmit(tone(160, 440.0, 160 * k), k == 4);
    // Type 4 is kRadioTX: the five frames go out as one datagram, which the server sends back.
    ASSERT_TRUE(pumpFor(4));
    auto got = owner.waitReceived(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sender, "ECHO");
    EXPECT_TRUE(got[0].last);
    // Skips the first two of the five frames, where the codec starts up, and measures the other
    // three, 480 samples.
    EXPECT_GT(rms(got[0].pcm.data() + 320, 480), 1000.0);
}
} // namespace
