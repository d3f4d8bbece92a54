/*
 * Feeds a voice client forged, damaged, repeated and wrongly typed datagrams from a fake server,
 * and checks that it plays, sends and logs just what it should. Most tests connect first, inject
 * their datagrams inside afterMarker and then look at the senders played: a voice named MARK, sent
 * last, shows that the earlier datagrams have been handled, so a missing sender means a refusal
 * and not a delay. Log captures are opened before the injection they watch. The handshake table
 * gives each row a client and server of its own, because it compares the whole sequence of
 * messages sent since the start.
 */
#include "XeltFixture.h"

#include <memory>
#include <random>

#include <sodium.h>

namespace
{
// Message types, carried as the first element of a datagram. The 4 comes back in the log text
// "malformed packet of type 4" that later rows expect.
constexpr uint64_t kLogin = 2, kRadioRX = 4, kCallAck = 7;

// Builds a valid voice message with one Opus frame, so a test that sends it can blame a refusal on
// what it did to the datagram around it. The sender name is what tells the played voices apart
// afterwards.
Bytes voicePayload(const std::string &sender)
{
    FakeVoice::Packer payload;
    // The headers state how many elements follow, so they must be changed together with the
    // content: four elements in all, namely the nested frames, the last flag, the list of entries
    // and the sender.
    payload.array(4).array(1).array(1).bin(opusFrames(1)[0]).boolean(false);
    payload.array(1).array(4).uint(0).f64(-50.0).f64(0.0).f64(0.0);
    payload.str(sender);
    return payload.bytes();
}

TEST_F(XeltProtocolTest, ServerKeySignedByAnotherKeyIsRefused)
{
    // Has to come before the handshake, so that the server key goes out signed with the new pair
    // while the client still checks against the key it was given.
    server.setSigningKeys(FakeVoice::SigningKeys::generate());
    LogCapture log;
    ASSERT_TRUE(handshakeUntilServerKeyHandled(protocol));
    EXPECT_TRUE(server.receivedOfType(kLogin).empty());
    // The refusal leaves the attempt open: the client neither logs in nor drops to Disconnected.
    EXPECT_EQ(state(), AudioProtocol::Connecting);
    EXPECT_NE(log.text().find("XELTVoice: invalid server signature"), std::string::npos);
}

TEST_F(XeltProtocolTest, InvalidSigningKeySettingFailsEveryServerKey)
{
    LogCapture log;
    // Shares the fixture's owner, clock and io context but lives only as long as this test body,
    // which is why the io thread is stopped at the end. The capture above is opened first, so it
    // also holds anything logged during construction.
    XELTAudioProtocol other(owner, io.context, "not a key", [this] { return clock.now(); });
    other.listen();
    ASSERT_TRUE(handshakeUntilServerKeyHandled(other));
    EXPECT_TRUE(server.receivedOfType(kLogin).empty());
    std::string lines = log.text();
    EXPECT_NE(lines.find("XELTVoice: invalid public signature key"), std::string::npos);
    EXPECT_NE(lines.find("XELTVoice: invalid server signature"), std::string::npos);
    io.stop(); // before the second protocol goes away
}

TEST_F(XeltProtocolTest, FlippedCiphertextBitWrongPortAndRepeatedNonceChangeNothing)
{
    connectAndLogin();
    LogCapture log;

    // The last argument is the counter that serves as nonce. The flipped and the intact datagram
    // share 100, to show that a failed decryption does not use the nonce up. STRANGER gets the
    // fresh 102, so neither its nonce nor its seal can be the reason it is refused.
    Bytes flipped = server.sealedDatagram(kRadioRX, voicePayload("FLIPPED"), 100);
    flipped.back() ^= 0x04;
    Bytes later = server.sealedDatagram(kRadioRX, voicePayload("AGAIN"), 100); // same nonce, intact
    Bytes once = server.sealedDatagram(kRadioRX, voicePayload("ONCE"), 101);
    Bytes stranger = server.sealedDatagram(kRadioRX, voicePayload("STRANGER"), 102);

    asio::io_context context;
    // Port 0 lets the system choose a free port, which differs from the server's because that one
    // is still bound.
    asio::ip::udp::socket other(context, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    auto got = afterMarker([&] {
        // The order matters. FLIPPED fails with nonce 100, AGAIN then plays with the same nonce,
        // ONCE plays with 101 and its copy is refused. The second AGAIN comes after 101 has been
        // accepted, so remembering just the latest nonce would not be enough to name it a repeat
        // unless older ones are refused too.
        server.sendRaw(flipped);
        other.send_to(asio::buffer(stranger), server.client()); // right address, wrong port
        server.sendRaw(later);
        server.sendRaw(once);
        server.sendRaw(once);
        server.sendRaw(later);
    });
    EXPECT_EQ(sendersOf(got), (std::vector<std::string>{"AGAIN", "ONCE", "MARK"}));
    EXPECT_EQ(state(), AudioProtocol::Connected);
    std::string lines = log.text();
    EXPECT_NE(lines.find("XELTVoice: unable to decrypt packet"), std::string::npos);
    EXPECT_NE(lines.find("XELTVoice: repeated nonce"), std::string::npos);
}

TEST_F(XeltProtocolTest, ShortSignedAndSealedPayloadsAreRefusedWithALine)
{
    connectAndLogin();
    struct Case
    {
        const char *name;
        uint64_t type;
        Bytes payload;
        const char *line;
    };
    // The rows sit on the size limits. A signature takes 64 bytes, so 63 fail on size, while 64
    // pass that check and fail on the signature. A sealed payload begins with a 16-byte tag, so 10
    // bytes or none leave nothing to decrypt, and a length computed by subtracting the tag would
    // wrap around.
    std::vector<Case> cases = {
        {"server key of 63 bytes", 1, Bytes(63, 0x90), "XELTVoice: invalid payload size"},
        {"server key of 64 bytes", 1, Bytes(64, 0x90), "XELTVoice: invalid server signature"},
        {"sealed payload shorter than its tag", 4, Bytes(10, 0x00), "XELTVoice: unable to decrypt packet"},
        {"empty sealed payload", 2, Bytes(), "XELTVoice: unable to decrypt packet"},
    };
    for (const auto &c : cases)
    {
        // A new capture for each row, so that a line logged for an earlier row cannot satisfy this
        // one.
        LogCapture log;
        auto got = afterMarker([&] {
            FakeVoice::Packer datagram;
            // Every row uses counter 500. The two sealed rows both expect the decryption line and
            // not the repeated nonce line, so a refused payload must leave the counter free.
            datagram.array(3).uint(c.type).uint(500).bin(c.payload);
            server.sendRaw(datagram.bytes());
        });
        EXPECT_EQ(sendersOf(got), std::vector<std::string>{"MARK"}) << c.name;
        EXPECT_NE(log.text().find(c.line), std::string::npos) << c.name;
        EXPECT_EQ(state(), AudioProtocol::Connected) << c.name;
    }
}

TEST_F(XeltProtocolTest, ElementsOfTheWrongTypeAreRefusedWithALine)
{
    connectAndLogin();
    // Seals the payload properly, so the datagram gets through decryption and the wrong element
    // inside is what the client trips over.
    auto sealedVoice = [&](const std::function<void(FakeVoice::Packer &)> &build) {
        FakeVoice::Packer p;
        build(p);
        return server.sealedDatagram(kRadioRX, p.bytes());
    };
    struct Case
    {
        const char *name;
        Bytes datagram;
        const char *line;
    };
    // The rows go from the outside inwards. First bytes that are no three-element array: 0xc1 is
    // unused in msgpack, 0xa2 starts a two-character string and 0x92 an array of two. Then wrong
    // types in the outer array, and last wrong types inside a sealed payload, where the log line
    // also names the message type.
    std::vector<Case> cases = {
        {"not msgpack", {0xc1, 0x00}, "XELTVoice: undecodable packet dropped"},
        {"not an array", {0xa2, 'h', 'i'}, "XELTVoice: undecodable packet dropped"},
        {"array of two", {0x92, 0x04, 0x00}, "XELTVoice: undecodable packet dropped"},
        {"type as text", FakeVoice::Packer().array(3).str("4").uint(1).bin(Bytes(20)).bytes(), "malformed packet"},
        {"payload as text", FakeVoice::Packer().array(3).uint(4).uint(1).str("abc").bytes(), "malformed packet"},
        {"frames as text", sealedVoice([](auto &p) { p.array(4).str("x").boolean(false).array(0).str("S"); }),
         "malformed packet of type 4"},
        {"sender as number", sealedVoice([](auto &p) { p.array(4).array(0).boolean(false).array(0).uint(5); }),
         "malformed packet of type 4"},
        {"last as number", sealedVoice([](auto &p) { p.array(4).array(0).uint(1).array(0).str("S"); }),
         "malformed packet of type 4"},
        {"payload not an array", sealedVoice([](auto &p) { p.str("S"); }), "malformed packet of type 4"},
        {"payload shorter than four", sealedVoice([](auto &p) { p.array(3).array(0).boolean(true).array(0); }),
         "malformed packet of type 4"},
        {"call status with text status",
         [&] {
             // The first element is the text "3" where a number belongs; the other three are well
             // formed.
             FakeVoice::Packer p;
             p.array(4).str("3").str("A").str("").str("c");
             return server.sealedDatagram(21, p.bytes());
         }(),
         "malformed packet of type 21"},
    };
    for (const auto &c : cases)
    {
        LogCapture log;
        auto got = afterMarker([&] { server.sendRaw(c.datagram); });
        EXPECT_EQ(sendersOf(got), std::vector<std::string>{"MARK"}) << c.name;
        EXPECT_NE(log.text().find(c.line), std::string::npos) << c.name;
    }
    // Takes in what the client has sent before the list is read; otherwise an acknowledgement
    // still waiting in the socket would go unnoticed.
    server.poll();
    EXPECT_TRUE(server.receivedOfType(kCallAck).empty());
}

TEST_F(XeltProtocolTest, OpusPacketLongerThanOneFrameIsRefusedAndTheRestPlays)
{
    connectAndLogin();
    int error = 0;
    OpusEncoder *wide = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
    // At 8000 Hz, 320 samples are 40 ms, twice the 160 samples that one frame holds. The packet is
    // valid Opus and is refused for its length alone.
    auto pcm = tone(320, 440.0);
    Bytes packet(400);
    packet.resize(static_cast<size_t>(opus_encode(wide, pcm.data(), 320, packet.data(), 400)));
    opus_encoder_destroy(wide);

    auto frames = opusFrames(3);
    LogCapture log;
    auto got = afterMarker([&] {
        server.sendRadioRX({frames[0], packet, frames[1], frames[2]}, false, {{0, -50.0, 0.0, 0.0}}, "WIDE");
    });
    ASSERT_EQ(sendersOf(got), (std::vector<std::string>{"WIDE", "MARK"}));
    const auto &voice = got[0];
    // Each frame sent owns 160 samples of the output, so frame n starts at n * 160. The refused
    // packet is frame 1 and leaves samples 160 to 319 silent; frames[1] follows at 320, in its own
    // place and not moved forward.
    EXPECT_EQ(rms(voice.pcm.data() + 160, 160), 0.0);
    EXPECT_GT(rms(voice.pcm.data() + 320, 160), 1000.0);
    EXPECT_EQ(rms(voice.pcm.data() + 640, 160), 0.0); // only four frames were sent
    EXPECT_NE(log.text().find("XELTVoice: voice frame from WIDE refused"), std::string::npos);
}

TEST_F(XeltProtocolTest, OversizedLoginIsNotSent)
{
    // The key message still fits a datagram; the login with a long password does not.
    server.setTokenSize(1900);
    // Set before the handshake, since the login is built from it. The single repeated letter makes
    // any leaked piece of eight or more characters easy to find in the log.
    owner.passwordText = std::string(200, 'p');
    LogCapture log;
    ASSERT_TRUE(handshakeUntilServerKeyHandled(protocol));
    EXPECT_TRUE(server.receivedOfType(kLogin).empty());
    std::string lines = log.text();
    EXPECT_NE(lines.find("XELTVoice: login too large, not sent"), std::string::npos);
    // The refusal may be logged, but the password must not appear in it, not even cut short.
    EXPECT_EQ(lines.find("pppppppp"), std::string::npos);
}

TEST_F(XeltProtocolTest, RandomDamageNeverBreaksTheClient)
{
    connectAndLogin();
    // A fixed seed makes a build repeat the same damage on each run, so a failure can be
    // reproduced.
    std::mt19937 random(12345);
    // Three sealed and two plain messages, to reach the code behind decryption as well as the
    // handshake handlers. They are built once and copied, so undamaged copies of a sealed seed
    // also exercise the repeated nonce check.
    std::vector<Bytes> seeds = {
        server.sealedDatagram(kRadioRX, voicePayload("SEED")),
        server.sealedDatagram(21, FakeVoice::Packer().array(4).uint(3).str("A").str("").str("c").bytes()),
        server.sealedDatagram(3, FakeVoice::Packer().array(0).bytes()),
        server.plainDatagram(0, FakeVoice::Packer().array(1).bin(Bytes(16, 1)).bytes()),
        server.plainDatagram(1, Bytes(120, 0x92)),
    };
    {
        LogCapture quiet;
        // In batches that the socket's buffer holds, each followed by a marker that must play.
        for (int batch = 0; batch < 30; ++batch)
        {
            for (int k = 0; k < 100; ++k)
            {
                Bytes d = seeds[random() % seeds.size()];
                int edits = 1 + static_cast<int>(random() % 4);
                for (int e = 0; e < edits; ++e)
                {
                    switch (random() % 3)
                    {
                    case 0:
                        d[random() % d.size()] = static_cast<uint8_t>(random());
                        break;
                    case 1:
                        // Keeps between 1 and all of the bytes. The datagram must not become
                        // empty, because later edits take a remainder by its size.
                        d.resize(1 + random() % d.size());
                        break;
                    default:
                        d.insert(d.begin() + static_cast<long>(random() % d.size()), static_cast<uint8_t>(random()));
                        break;
                    }
                }
                server.sendRaw(d);
            }
            server.poll();
            auto got = afterMarker([] {});
            // Asks only that something was played and not for MARK alone: an edit can write back
            // the value that was there, and such an intact copy may play its SEED voice.
            ASSERT_FALSE(got.empty()) << batch;
        }
    }
    EXPECT_EQ(state(), AudioProtocol::Connected);
}
namespace
{
constexpr uint64_t kHello = 0, kClientKey = 1;

// One client and its server, each row of a table on its own.
struct HandshakeRow
{
    explicit HandshakeRow(const FakeVoice::SigningKeys &keys)
        : server(keys), protocol(owner, io.context, keys.publicHex(), [this] { return clock.now(); })
    {
        protocol.listen();
    }
    // Runs before any member is destroyed, so no handler is still working on the protocol or the
    // owner while they go away.
    ~HandshakeRow() { io.stop(); }

    // Runs f with the owner's mutex held exclusively and hands back its result. The mutex is not
    // recursive, so f must not call state() or anything else here that locks.
    template <typename F>
    auto locked(F &&f)
    {
        std::unique_lock<std::shared_mutex> lock(owner.mutex);
        return f();
    }
    uint8_t state()
    {
        return locked([&] { return protocol.state(); });
    }
    bool pump(const std::function<bool()> &condition) { return serveUntil(server, condition); }
    // Counts what the server has received since the row began, not since the call: with the
    // default count, it succeeds at once if one such message came earlier.
    bool pumpFor(uint64_t type, size_t count = 1)
    {
        return pump([&] { return server.receivedOfType(type).size() >= count; });
    }
    void start()
    {
        // The address and the first tick go in under one lock, so nothing that takes the mutex
        // sees the protocol between the two.
        locked([&] {
            protocol.setServer("127.0.0.1:" + std::to_string(server.port()));
            protocol.tick();
        });
    }
    bool connected()
    {
        return pump([&] { return state() == AudioProtocol::Connected; });
    }
    // Everything the client sent before has been handled once a voice marker that the server
    // sends after it has been played.
    bool marker()
    {
        // Needs a connected session. The count is taken before sending, so voices played earlier
        // do not end the wait.
        size_t before = owner.received().size();
        server.sendRadioRX(opusFrames(1), false, {FakeVoice::RxEntry{0, -50.0, 0.0, 0.0}}, "MARK");
        return waitFor([&] { return owner.received().size() > before; });
    }

    // Order matters: the protocol is built from the owner, clock and io context, so it is declared
    // after them and destroyed before them.
    FakeOwner owner;
    ManualClock clock;
    IoThread io;
    FakeVoice::FakeVoiceServer server;
    XELTAudioProtocol protocol;
    std::vector<Bytes> foreignKeys; // key-exchange public keys of injected ServerKeys
};

// An outsider knows the server keys sent in the clear and the client's public key, but no
// secret: it tries the keys of an all-zero (never made) client key pair.
bool outsiderOpens(const FakeVoice::ClientDatagram &login, const Bytes &serverPublic)
{
    std::array<uint8_t, crypto_kx_PUBLICKEYBYTES> zeroPublic{};
    std::array<uint8_t, crypto_kx_SECRETKEYBYTES> zeroSecret{};
    std::array<uint8_t, crypto_kx_SESSIONKEYBYTES> receive{}, transmit{};
    // Input of the wrong size, or a key that the exchange rejects, counts as not opened. The check
    // on the tag size also keeps the subtraction below from wrapping.
    if (serverPublic.size() != crypto_kx_PUBLICKEYBYTES ||
        crypto_kx_client_session_keys(receive.data(), transmit.data(), zeroPublic.data(), zeroSecret.data(),
                                      serverPublic.data()) != 0 ||
        login.payload.size() < crypto_secretbox_MACBYTES)
        return false;
    // The client seals with libsodium's client receive key; the nonce is the datagram's counter.
    std::array<uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
    // Lowest byte first: counter 258 gives 02 01 00 00, and the remaining nonce bytes stay zero.
    for (int i = 0; i < 4; ++i)
        nonce[i] = static_cast<uint8_t>(login.counter >> (8 * i));
    Bytes plain(login.payload.size() - crypto_secretbox_MACBYTES);
    return crypto_secretbox_open_easy(plain.data(), login.payload.data(), login.payload.size(), nonce.data(),
                                      receive.data()) == 0;
}
} // namespace

TEST_F(XeltProtocolTest, OnlyTheServerKeyAnsweringThisAttemptsClientKeyGetsALoginAndOnlyOne)
{
    // An attacker on the path takes genuine signed ServerKey messages from handshakes of its own
    // and injects them into ours. They never make the client send a Login that anyone but the
    // service could open, nor a second Login for one ClientKey.
    struct Row
    {
        const char *name;
        std::function<void(HandshakeRow &)> run;
        std::vector<uint64_t> sent; // every datagram type the client sent, in order
    };
    // Sends a server key from a foreign handshake and keeps its public half, so that the check at
    // the end can try it on every login.
    auto inject = [](HandshakeRow &r) {
        Bytes key;
        r.server.sendRaw(r.server.foreignServerKey(&key));
        r.foreignKeys.push_back(key);
    };
    const std::vector<Row> rows = {
        {"ServerKey before HelloVerify",
         [&](HandshakeRow &r) {
             // Holding back the HelloVerify makes the foreign key arrive while the client has not
             // yet sent its ClientKey.
             r.server.setAnswerHello(false);
             r.start();
             ASSERT_TRUE(r.pumpFor(kHello));
             inject(r);
             r.server.sendHelloVerify(); // handled after the injected key
             ASSERT_TRUE(r.connected());
         },
         {kHello, kClientKey, kLogin}},
        {"two ServerKeys",
         [&](HandshakeRow &r) {
             r.start();
             ASSERT_TRUE(r.pumpFor(kClientKey)); // the server's own key is on its way
             inject(r);
             ASSERT_TRUE(r.connected());
             // Without the marker, the list of sent messages could be compared before the injected
             // key was handled, and a second login would be missed.
             ASSERT_TRUE(r.marker());
         },
         {kHello, kClientKey, kLogin}},
        {"HelloVerify and ServerKey while connected",
         [&](HandshakeRow &r) {
             r.start();
             ASSERT_TRUE(r.connected());
             // The cookie of 0xEE bytes is recognisable: had the client taken it over, the
             // keep-alive below would carry it in place of the one in the ClientKey.
             r.server.sendRaw(r.server.plainDatagram(0, FakeVoice::Packer().array(1).bin(Bytes(16, 0xEE)).bytes()));
             inject(r);
             ASSERT_TRUE(r.marker());
             r.locked([&] { r.protocol.tick(); });
             ASSERT_TRUE(r.pumpFor(XELTAudioProtocol::KeepAlive));
             // Still the session's cookie and keys: the server opens the keep-alive.
             auto keepAlive = r.server.receivedOfType(XELTAudioProtocol::KeepAlive).at(0);
             EXPECT_TRUE(keepAlive.opened);
             EXPECT_EQ(keepAlive.cookie, r.server.receivedOfType(kClientKey).at(0).cookie);
         },
         {kHello, kClientKey, kLogin, XELTAudioProtocol::KeepAlive}},
    };
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.name);
        HandshakeRow r(keys);
        // A failed ASSERT in a row leaves just that row's lambda; the checks below still run.
        row.run(r);
        std::vector<uint64_t> sent;
        for (const auto &d : r.server.received())
            sent.push_back(d.type);
        // Comparing the full sequence catches an extra login or ClientKey, and makes sure that the
        // loop over logins below has one to check.
        EXPECT_EQ(sent, row.sent);
        EXPECT_EQ(r.state(), AudioProtocol::Connected);

        // Candidates are both the injected keys and those the server sent itself, since either
        // kind could have been read on the way.
        std::vector<Bytes> serverKeys = r.foreignKeys;
        serverKeys.insert(serverKeys.end(), r.server.serverKeysSent().begin(), r.server.serverKeysSent().end());
        for (const auto &login : r.server.receivedOfType(kLogin))
        {
            EXPECT_TRUE(login.opened) << "a Login the service cannot open";
            for (const Bytes &key : serverKeys)
                EXPECT_FALSE(outsiderOpens(login, key)) << "a Login opened with public data only";
        }
    }
}

TEST_F(XeltProtocolTest, EveryHandshakeMakesItsOwnClientKeyPair)
{
    // The refused login ends the first attempt in Disconnected, so the next tick starts a second
    // handshake with the same protocol object. Reused keys would show as two equal ClientKey
    // payloads.
    server.setLoginAnswer(false, "No");
    locked([&] { protocol.setServer(serverText()); });
    tick();
    ASSERT_TRUE(pumpFor(kLogin));
    ASSERT_TRUE(pump([&] { return state() == AudioProtocol::Disconnected; }));
    server.setLoginAnswer(true, "Welcome");
    tick();
    ASSERT_TRUE(pump([&] { return state() == AudioProtocol::Connected; }));
    auto keys = server.receivedOfType(kClientKey);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0].payload, keys[1].payload);
}
TEST_F(XeltProtocolTest, AFloodOfSpoofedDatagramsWritesFewLogLinesPerKind)
{
    // Datagrams that seem to come from the server cost no more than a few lines per kind, and
    // the next line after a quiet spell says how many were left out.
    connectAndLogin();
    // The first intact copy is accepted and plays; the copies after it are the repeated nonces.
    Bytes sealed = server.sealedDatagram(kRadioRX, voicePayload("COPY"));
    Bytes flipped = sealed;
    flipped.back() ^= 0x10;
    const std::vector<std::pair<Bytes, std::string>> kinds = {
        {{0xc1, 0x00}, "XELTVoice: undecodable packet dropped"},
        {flipped, "XELTVoice: unable to decrypt packet"},
        {sealed, "XELTVoice: repeated nonce"},
        {server.plainDatagram(1, Bytes(100, 0x90)), "XELTVoice: invalid server signature"},
        {server.plainDatagram(1, Bytes(10, 0x90)), "XELTVoice: invalid payload size"},
        {FakeVoice::Packer().array(3).uint(4).uint(1).str("abc").bytes(), "XELTVoice: malformed packet"},
    };
    auto count = [](const std::string &text, const std::string &line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    {
        LogCapture log;
        // 500 datagrams in all, with no clock advance in the loop. A batch of 50 over six kinds
        // sends 9 of each of the first two and 8 of the others, so 80 to 90 of a kind may leave at
        // most 10 lines.
        for (int batch = 0; batch < 10; ++batch)
        {
            for (int k = 0; k < 50; ++k)
                server.sendRaw(kinds[static_cast<size_t>(k) % kinds.size()].first);
            afterMarker([] {});
        }
        const std::string lines = log.text();
        for (const auto &[datagram, line] : kinds)
        {
            SCOPED_TRACE(line);
            // The lower bound shows that the kinds are limited separately: a flood of one must not
            // silence the first line of another.
            EXPECT_GE(count(lines, line), 1u);
            EXPECT_LE(count(lines, line), 10u);
        }
    }
    // Moves the test clock past the quiet spell. A single datagram must then be logged again,
    // once, together with the note on those left out.
    clock.advance(std::chrono::seconds(11));
    LogCapture later;
    afterMarker([&] { server.sendRaw({0xc1, 0x00}); });
    const std::string lines = later.text();
    EXPECT_EQ(count(lines, "XELTVoice: undecodable packet dropped"), 1u);
    EXPECT_NE(lines.find("more like it"), std::string::npos) << lines;
}
} // namespace
