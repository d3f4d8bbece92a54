#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include <stdlib.h>
#include <unistd.h>

#include "FakeOwner.h"
#include "FakeTS2Server.h"
#include "Log.h"
#include "TS2AudioProtocol.h"
#include "Tone.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// The test's own little-endian writer for expected packets.
struct Expect
{
    Bytes bytes;
    Expect &raw(std::initializer_list<uint8_t> values)
    {
        bytes.insert(bytes.end(), values);
        return *this;
    }
    Expect &u16(uint16_t value) { return raw({uint8_t(value), uint8_t(value >> 8)}); }
    Expect &u32(uint32_t value) { return raw({uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}); }
    Expect &str(const std::string &text, size_t size)
    {
        size_t count = std::min(text.size(), size);
        bytes.push_back(uint8_t(count));
        bytes.insert(bytes.end(), text.begin(), text.begin() + count);
        bytes.insert(bytes.end(), size - count, 0);
        return *this;
    }
    Expect &zeros(size_t count)
    {
        bytes.insert(bytes.end(), count, 0);
        return *this;
    }
    // The CRC-32 (zlib) of the packet with its 4-byte field at offset still zero.
    Bytes withCrc(size_t offset) const
    {
        Bytes out = bytes;
        uint32_t crc = static_cast<uint32_t>(crc32(0L, out.data(), static_cast<uInt>(out.size())));
        for (int i = 0; i < 4; ++i)
            out[offset + i] = uint8_t(crc >> (8 * i));
        return out;
    }
};

const Bytes LoginHeader{0xF4, 0xBE, 0x03, 0x00};
const Bytes LoginPart2Header{0xF0, 0xBE, 0x05, 0x00};
const Bytes PingHeader{0xF4, 0xBE, 0x01, 0x00};
const Bytes SwitchHeader{0xF0, 0xBE, 0x2F, 0x01};
const Bytes DisconnectHeader{0xF0, 0xBE, 0x2C, 0x01};
const Bytes VoiceHeader{0xF2, 0xBE, 0x00, 0x0C};
const Bytes AckHeader{0xF1, 0xBE};

// The client on the engine's I/O thread with a fake engine around it.
class ClientFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    ~ClientFixture() override { io.stop(); }

    void start(uint16_t serverPort)
    {
        protocol = std::make_unique<TS2AudioProtocol>(owner, io.context, std::to_string(serverPort));
        protocol->listen();
    }
    template <typename F>
    auto locked(F f)
    {
        std::unique_lock<std::shared_mutex> lock(owner.mutex);
        return f();
    }
    void tick()
    {
        locked([&] { protocol->tick(); });
    }
    uint8_t state()
    {
        return locked([&] { return protocol->state(); });
    }
    std::string channel()
    {
        return locked([&] { return protocol->currentChannel(); });
    }
    void target(uint16_t radio, const std::string &host, const std::string &name)
    {
        locked([&] { protocol->setAudioChannel(radio, host, name); });
    }

    FakeOwner owner;
    IoThread io;
    std::unique_ptr<TS2AudioProtocol> protocol;
};

// Against the fake server.
class TS2Test : public ClientFixture
{
protected:
    TS2Test() : TS2Test(FakeTS2Server::Options()) {}
    explicit TS2Test(FakeTS2Server::Options options) : server(std::move(options)) { start(server.port()); }

    size_t count(const Bytes &header) { return server.datagramsStartingWith(header).size(); }
    // Waits until the client has acknowledged every control packet the server made. It sends each
    // acknowledgement under the engine's lock before it reads the packet: once the last one has
    // arrived, the next locked call comes after every read. (Waiting for one more than were
    // there could be met by a late acknowledgement of an earlier packet.)
    bool waitForAllAcks()
    {
        return waitFor([&] { return count(AckHeader) >= server.controlPacketsMade(); });
    }
    // Waits until the server has seen count datagrams with the header.
    bool waitCount(const Bytes &header, size_t n) { return waitFor([&] { return count(header) >= n; }); }

    // Logs in and joins the channel; on return the client is connected and in EDDF_TWR.
    void connectAndJoin(uint16_t radio = 0)
    {
        target(radio, "127.0.0.1", "eddf_twr");
        tick();
        ASSERT_TRUE(waitFor([&] { return state() == AudioProtocol::Connected; }));
        ASSERT_TRUE(waitCount(AckHeader, 1)); // the channel list was acknowledged (and read)
        tick();
        ASSERT_TRUE(waitFor([&] { return channel() == "EDDF_TWR"; }));
    }

    void transmit(const std::vector<int16_t> &pcm, bool lastAtEnd)
    {
        for (size_t frame = 0; frame * 160 < pcm.size(); ++frame)
        {
            GstBuffer *buffer = captureBuffer(pcm.data() + frame * 160);
            bool last = lastAtEnd && (frame + 1) * 160 >= pcm.size();
            locked([&] { protocol->enqueueTXVoiceData(buffer, last); });
            gst_buffer_unref(buffer);
        }
    }

    FakeTS2Server server;
};

TEST_F(TS2Test, LoginPacketLayoutAndCrc)
{
    target(0, "127.0.0.1", "EDDF_TWR");
    tick();
    ASSERT_TRUE(waitCount(LoginHeader, 1));
    Bytes login = server.datagramsStartingWith(LoginHeader)[0];

    Expect expect;
    expect.raw({0xF4, 0xBE, 0x03, 0x00}).u32(0).u32(0).u32(1).u32(0);
    expect.str("XELT Pilot Client", 29).str("XELT Pilot Client", 29).u32(2).raw({32, 0, 60, 0, 1, 2});
    expect.str("1234567", 29).str("secret-pw", 29).str("DLH123", 29);
    ASSERT_EQ(expect.bytes.size(), 180u);
    EXPECT_EQ(login, expect.withCrc(16));
    EXPECT_EQ(server.crcErrors(), 0);
}

TEST_F(TS2Test, SessionLoginPart2ChannelJoinAndPings)
{
    connectAndJoin();
    const uint32_t s1 = 0x11223344, s2 = 0xA1B2C3D4;

    Bytes part2 = server.datagramsStartingWith(LoginPart2Header).at(0);
    EXPECT_EQ(part2, Expect().raw({0xF0, 0xBE, 0x05, 0x00}).u32(s2).u32(s1).u32(1).u32(0).u32(0).str("", 95).withCrc(20));

    // EDDF_TWR is channel 7 in the server's list; the wanted name matched whatever its case.
    Bytes switchChannel = server.datagramsStartingWith(SwitchHeader).at(0);
    EXPECT_EQ(switchChannel,
              Expect().raw({0xF0, 0xBE, 0x2F, 0x01}).u32(s2).u32(s1).u32(2).u32(0).u32(0).u32(7).str("", 29).withCrc(20));

    // Once confirmed, ticks only ping, with rising counters from 2.
    tick();
    tick();
    ASSERT_TRUE(waitCount(PingHeader, 3));
    EXPECT_EQ(count(SwitchHeader), 1u);
    auto pings = server.datagramsStartingWith(PingHeader);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(pings[i], Expect().raw({0xF4, 0xBE, 0x01, 0x00}).u32(s2).u32(s1).u32(2 + i).u32(0).withCrc(16));
    EXPECT_EQ(server.crcErrors(), 0);
    EXPECT_EQ(state(), AudioProtocol::Connected);
}

TEST_F(TS2Test, ControlPacketsAreAcknowledgedWithTheirCountersAndSessions)
{
    connectAndJoin();
    Bytes control{0xF0, 0xBE, 0x99, 0x00};
    control.resize(20, 0);
    control[12] = 0x78, control[13] = 0x56, control[14] = 0x34, control[15] = 0x12, control[16] = 0xAB;
    const Bytes expected =
        Expect().raw({0xF1, 0xBE}).u16(0xAB12).u32(0xA1B2C3D4).u32(0x11223344).u32(0x12345678).bytes;
    server.sendRaw(control);
    // Wait for this very acknowledgement: one for an earlier control packet may still be arriving.
    EXPECT_TRUE(waitFor([&] {
        const std::vector<Bytes> acks = server.datagramsStartingWith(AckHeader);
        return std::find(acks.begin(), acks.end(), expected) != acks.end();
    }));
}

TEST_F(TS2Test, ShortChannelChangeIsAcknowledgedButNotRead)
{
    connectAndJoin();
    // A 20-byte change to the Lobby (id 1 at offset 32 would need 37 bytes).
    Bytes shortChange = server.controlPacket(0x0067, {});
    ASSERT_EQ(shortChange.size(), 24u);
    shortChange.resize(20);
    server.sendRaw(shortChange);
    ASSERT_TRUE(waitForAllAcks());
    EXPECT_EQ(channel(), "EDDF_TWR");

    // The full-length notice is read.
    server.sendChannelChange(1);
    ASSERT_TRUE(waitFor([&] { return channel() == "LOBBY"; }));
}

TEST_F(TS2Test, ChannelUpdateAddsAChannelThatCanBeJoined)
{
    connectAndJoin();
    server.sendChannelUpdate(42, "Edds_Ctr");
    ASSERT_TRUE(waitForAllAcks());
    target(0, "127.0.0.1", "EDDS_CTR");
    tick();
    ASSERT_TRUE(waitFor([&] { return channel() == "EDDS_CTR"; }));
    Bytes switchChannel = server.datagramsStartingWith(SwitchHeader).back();
    EXPECT_EQ(switchChannel[24], 42);
}

TEST_F(TS2Test, ChannelListContinuationIsSkippedAndTheNextListRead)
{
    connectAndJoin();
    server.sendChannelList({{20, "FIRST", "", ""}}, true);
    server.sendChannelList({{21, "SKIPPED", "", ""}}, false);
    server.sendChannelList({{22, "THIRD", "", ""}}, false);
    ASSERT_TRUE(waitForAllAcks());

    size_t switches = count(SwitchHeader);
    target(0, "127.0.0.1", "SKIPPED");
    tick();
    tick();
    ASSERT_TRUE(waitCount(PingHeader, 3));
    EXPECT_EQ(count(SwitchHeader), switches) << "a channel of a continuation packet was learned";

    target(0, "127.0.0.1", "third");
    tick();
    ASSERT_TRUE(waitFor([&] { return channel() == "THIRD"; }));
    target(0, "127.0.0.1", "first");
    tick();
    ASSERT_TRUE(waitFor([&] { return channel() == "FIRST"; }));
}

TEST_F(TS2Test, VoiceGoesOutEveryFiveFramesAndDecodesToTheTone)
{
    connectAndJoin();
    const std::vector<int16_t> pcm = tone(440.0, 160 * 10);

    transmit(std::vector<int16_t>(pcm.begin(), pcm.begin() + 160 * 4), false);
    // Four frames make no packet yet; the fifth does.
    tick();
    ASSERT_TRUE(waitCount(PingHeader, 2));
    EXPECT_EQ(count(VoiceHeader), 0u);
    transmit(std::vector<int16_t>(pcm.begin() + 160 * 4, pcm.end()), false);
    ASSERT_TRUE(waitCount(VoiceHeader, 2));

    auto voice = server.datagramsStartingWith(VoiceHeader);
    for (uint16_t i = 0; i < 2; ++i)
    {
        ASSERT_EQ(voice[i].size(), 325u);
        Bytes head(voice[i].begin(), voice[i].begin() + 17);
        EXPECT_EQ(head, Expect().raw({0xF2, 0xBE, 0x00, 0x0C}).u32(0xA1B2C3D4).u32(0x11223344).u16(i).u16(0).raw({5}).bytes);
    }
    // The server records a datagram before it decodes it: wait for the second one's audio too.
    waitFor([&] { return server.decodedVoice().size() >= 1600u; });
    std::vector<int16_t> decoded = server.decodedVoice();
    ASSERT_EQ(decoded.size(), 1600u);
    // Past the codec's start-up, the decoded audio is the tone at about its level.
    std::vector<int16_t> steady(decoded.begin() + 400, decoded.end());
    EXPECT_GT(toneShare(steady, 440.0), 0.8);
    EXPECT_NEAR(rms(steady), rms(pcm), rms(pcm) * 0.3);
}

TEST_F(TS2Test, ReleaseDropsAPartialPacket)
{
    connectAndJoin();
    const std::vector<int16_t> pcm = tone(300.0, 160 * 7);
    transmit(pcm, true); // seven frames, the last marked
    ASSERT_TRUE(waitCount(VoiceHeader, 1));

    // The next transmission starts afresh: three more frames make no packet.
    transmit(tone(300.0, 160 * 3), false);
    tick();
    ASSERT_TRUE(waitCount(PingHeader, 2));
    EXPECT_EQ(count(VoiceHeader), 1u);
    transmit(tone(300.0, 160 * 2), false);
    ASSERT_TRUE(waitCount(VoiceHeader, 2));
}

TEST_F(TS2Test, NoVoiceIsSentWhileNotConnected)
{
    transmit(tone(300.0, 160 * 10), false);
    target(0, "127.0.0.1", "EDDF_TWR");
    tick();
    ASSERT_TRUE(waitFor([&] { return state() == AudioProtocol::Connected; }));
    EXPECT_EQ(count(VoiceHeader), 0u);
}

TEST_F(TS2Test, ReceivedVoicePlaysOnTheChosenRadioWithTheSendersOffset)
{
    connectAndJoin(0);
    server.sendVoice(7, tone(500.0, 800));
    auto received = owner.waitReceived(1);
    ASSERT_EQ(received.size(), 1u);
    const auto &item = received[0];
    EXPECT_EQ(item.transceiverId, 0);
    EXPECT_EQ(item.sender, "");
    EXPECT_EQ(item.senderHash, 7u);
    EXPECT_DOUBLE_EQ(item.levelDb, -50.0);
    EXPECT_DOUBLE_EQ(item.ppm, -2.7);
    EXPECT_FALSE(item.last);
    ASSERT_EQ(item.pcm.size(), 800u);
    std::vector<int16_t> steady(item.pcm.begin() + 300, item.pcm.end());
    EXPECT_GT(toneShare(steady, 500.0), 0.8);

    // In the local microphone test nothing is played.
    owner.localTestOn = true;
    server.sendVoice(7, tone(500.0, 800));
    server.sendChannelChange(1); // a marker after the voice
    ASSERT_TRUE(waitFor([&] { return channel() == "LOBBY"; }));
    EXPECT_EQ(owner.received().size(), 1u);
}

TEST(TS2SenderOffset, FixedPerSenderInTenthsFromMinusFive)
{
    struct Case
    {
        uint32_t sender;
        double ppm;
    } cases[] = {{0, -5.0}, {1, 4.5}, {7, -2.7}, {0x12345678, -4.0}};
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(TS2AudioProtocol::senderOffset(c.sender), c.ppm) << c.sender;
}

class TS2BackOffTest : public TS2Test
{
protected:
    TS2BackOffTest() : TS2Test(refusing()) {}
    static FakeTS2Server::Options refusing()
    {
        FakeTS2Server::Options options;
        options.refuseLogin = true;
        return options;
    }
};

TEST_F(TS2BackOffTest, RefusedLoginIsRetriedAfterGrowingPauses)
{
    target(0, "127.0.0.1", "EDDF_TWR");
    std::vector<int> loginTicks;
    for (int tickNumber = 1; tickNumber <= 100; ++tickNumber)
    {
        size_t before = server.logins().size();
        tick();
        // An attempt shows as a look-up, a login in flight or a login the server has seen.
        bool attempt = locked([&] { return protocol->resolving() || protocol->state() != AudioProtocol::Disconnected; }) ||
                       server.logins().size() > before;
        if (!attempt)
            continue;
        loginTicks.push_back(tickNumber);
        int attempts = static_cast<int>(loginTicks.size());
        ASSERT_TRUE(waitFor([&] { return server.refusalsSent() == attempts && state() == AudioProtocol::Disconnected; }));
    }
    EXPECT_EQ(loginTicks, (std::vector<int>{1, 17, 48, 94}));
    EXPECT_EQ(server.logins().size(), 4u);
    EXPECT_EQ(server.serverInfosSent(), 0);
}

TEST_F(TS2Test, LeavingTheServerSendsDisconnectAndStaysAway)
{
    connectAndJoin();
    target(0, "", "");
    tick();
    ASSERT_TRUE(waitCount(DisconnectHeader, 1));
    EXPECT_EQ(server.datagramsStartingWith(DisconnectHeader)[0],
              Expect().raw({0xF0, 0xBE, 0x2C, 0x01}).u32(0xA1B2C3D4).u32(0x11223344).u32(3).u32(0).u32(0).withCrc(20));
    EXPECT_EQ(state(), AudioProtocol::Disconnected);
    for (int i = 0; i < 20; ++i)
        tick();
    EXPECT_EQ(server.logins().size(), 1u);
}

TEST_F(TS2Test, VoiceNoLongerWantedDisconnects)
{
    connectAndJoin();
    locked([&] { owner.wanted = 0; });
    tick();
    ASSERT_TRUE(waitCount(DisconnectHeader, 1));
    EXPECT_EQ(state(), AudioProtocol::Disconnected);
    for (int i = 0; i < 20; ++i)
        tick();
    EXPECT_EQ(server.logins().size(), 1u);
}

TEST_F(TS2Test, EmptyCallsignMeansNoLogin)
{
    owner.callsignText.clear();
    target(0, "127.0.0.1", "EDDF_TWR");
    for (int i = 0; i < 20; ++i)
    {
        tick();
        EXPECT_FALSE(locked([&] { return protocol->resolving(); }));
    }
    EXPECT_TRUE(server.datagrams().empty());
}

TEST_F(TS2Test, SilentServerIsNoticedAndTheClientLogsInAgain)
{
    connectAndJoin();
    server.setAnswerPings(false);
    // Late answers can only delay the verdict, so it cannot come early.
    for (uint16_t i = 0; i + 1 < TS2AudioProtocol::ServerSilenceTicks; ++i)
        tick();
    EXPECT_EQ(state(), AudioProtocol::Connected);
    for (int i = 0; i < 3 && state() == AudioProtocol::Connected; ++i)
        tick();
    EXPECT_EQ(state(), AudioProtocol::Disconnected);
    EXPECT_TRUE(waitCount(DisconnectHeader, 1));

    server.setAnswerPings(true);
    tick();
    ASSERT_TRUE(waitFor([&] { return state() == AudioProtocol::Connected; }));
    EXPECT_EQ(server.logins().size(), 2u);
}

TEST_F(TS2Test, HostWithoutIPv4AddressIsLoggedAndNotContacted)
{
    target(0, "::1", "EDDF_TWR");
    tick();
    ASSERT_TRUE(waitFor([&] { return !locked([&] { return protocol->resolving(); }); }));
    EXPECT_EQ(state(), AudioProtocol::Disconnected);
    EXPECT_TRUE(server.datagrams().empty());
}

TEST_F(TS2Test, AnnouncedHostNameIsLoggedPrintableAndShort)
{
    // The voice server's name comes from the network: in log lines its control characters are
    // replaced and its length capped, so it can neither forge lines nor flood them. (One label
    // longer than 63 characters: the look-up fails without asking a name server.)
    const std::string host = "evil\r\n2099-01-01 00:00:00 [ERR] forged line\x1b[2J" + std::string(400, 'x');
    testing::internal::CaptureStderr();
    target(0, host, "EDDF_TWR");
    tick();
    const bool done = waitFor([&] { return !locked([&] { return protocol->resolving(); }); });
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);
    EXPECT_EQ(state(), AudioProtocol::Disconnected);
    EXPECT_NE(lines.find("evil??2099-01-01 00:00:00 [ERR] forged line?[2J"), std::string::npos) << lines;
    EXPECT_EQ(lines.find('\r'), std::string::npos);
    EXPECT_EQ(lines.find('\x1b'), std::string::npos);
    EXPECT_EQ(lines.find(std::string(200, 'x')), std::string::npos);
    std::istringstream stream(lines);
    for (std::string line; std::getline(stream, line);)
    {
        EXPECT_NE(line.rfind("2099-01-01", 0), 0u) << "a forged line: " << line;
        EXPECT_LT(line.size(), 400u) << line;
    }
}

TEST_F(TS2Test, PasswordIsSentButNeverLogged)
{
    // A folder of this run's own: other runs of the suite may be going on at the same time.
    char folder[] = "/tmp/xelt_ts2_log_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/password_log.txt";
    ASSERT_TRUE(sLog->SetLogPath(path));
    connectAndJoin();
    sLog->SetLogPath("/dev/null");

    EXPECT_EQ(server.logins().at(0).password, "secret-pw");
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("TS Connected to server 127.0.0.1"), std::string::npos);
    EXPECT_EQ(text.str().find("secret-pw"), std::string::npos);
    std::remove(path.c_str());
    rmdir(folder);
}

TEST_F(TS2Test, HostileDatagramsNeitherCrashNorStopTheSession)
{
    connectAndJoin();
    std::mt19937 random(12345);
    const std::vector<Bytes> headers{{0xF3, 0xBE, 0x00, 0x0C}, {0xF0, 0xBE, 0x06, 0x00}, {0xF0, 0xBE, 0x6E, 0x00},
                                     {0xF0, 0xBE, 0x67, 0x00}, {0xF4, 0xBE, 0x04, 0x00}, {0xF0, 0xBE}};
    for (int batch = 0; batch < 30; ++batch)
    {
        for (int i = 0; i < 50; ++i)
        {
            size_t size = 2 + random() % (i % 3 == 0 ? 2047 : 80);
            Bytes datagram(size);
            for (uint8_t &byte : datagram)
                byte = static_cast<uint8_t>(random());
            const Bytes &header = headers[random() % headers.size()];
            std::copy(header.begin(), header.begin() + std::min(header.size(), size), datagram.begin());
            server.sendRaw(datagram);
        }
        // Everything sent before a marker has been handled once the marker's effect shows
        // (batches stay small enough for the socket's receive buffer).
        std::string marker = "MARKER" + std::to_string(batch);
        server.sendChannelUpdate(1000 + batch, marker);
        server.sendChannelChange(1000 + batch);
        ASSERT_TRUE(waitFor([&] { return channel() == marker; })) << marker;
    }
    EXPECT_EQ(state(), AudioProtocol::Connected);
}

class TS2EchoTest : public TS2Test
{
protected:
    TS2EchoTest() : TS2Test(echoing()) {}
    static FakeTS2Server::Options echoing()
    {
        FakeTS2Server::Options options;
        options.echoSender = 1; // as the demo server runs
        return options;
    }
};

TEST_F(TS2EchoTest, TransmittedToneComesBackOnTheRadio)
{
    connectAndJoin(1);
    transmit(tone(600.0, 160 * 10), false);
    auto received = owner.waitReceived(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].transceiverId, 1);
    EXPECT_EQ(received[1].senderHash, 1u);
    EXPECT_DOUBLE_EQ(received[1].ppm, 4.5);
    std::vector<int16_t> steady(received[1].pcm.begin() + 200, received[1].pcm.end());
    EXPECT_GT(toneShare(steady, 600.0), 0.7);
}

// The test plays the server by hand on a plain socket.
class TS2RawServerTest : public ClientFixture
{
protected:
    TS2RawServerTest()
        : raw(rawContext, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
          other(rawContext, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0))
    {
        start(raw.local_endpoint().port());
    }

    static Bytes serverInfo(uint32_t session1, size_t size)
    {
        Expect info;
        info.raw({0xF4, 0xBE, 0x04, 0x00}).u32(0).u32(session1).zeros(160).u32(0xA1B2C3D4).zeros(4);
        info.bytes.resize(size);
        return info.bytes;
    }

    asio::io_context rawContext;
    asio::ip::udp::socket raw;
    asio::ip::udp::socket other;
};

TEST_F(TS2RawServerTest, ShortOrForeignServerInfoIsIgnored)
{
    locked([&] { protocol->setAudioChannel(0, "127.0.0.1", "EDDF_TWR"); });
    tick();
    auto login = receiveDatagram(raw);
    ASSERT_TRUE(login);
    ASSERT_EQ(login->bytes.size(), 180u);
    asio::ip::udp::endpoint client = login->from;

    raw.send_to(asio::buffer(serverInfo(0x0BADBAD0, 176)), client);   // one byte short
    other.send_to(asio::buffer(serverInfo(0x0DDBA11, 180)), client);  // not from the server
    raw.send_to(asio::buffer(serverInfo(0x11223344, 177)), client);   // the smallest accepted
    ASSERT_TRUE(waitFor([&] { return state() == AudioProtocol::Connected; }));

    // The session ids in use are the accepted packet's.
    auto part2 = receiveDatagram(raw);
    ASSERT_TRUE(part2);
    EXPECT_EQ(Bytes(part2->bytes.begin() + 4, part2->bytes.begin() + 12),
              Expect().u32(0xA1B2C3D4).u32(0x11223344).bytes);
}

TEST_F(TS2RawServerTest, UnansweredLoginTimesOutAndIsRetriedOnTheBackOff)
{
    locked([&] { protocol->setAudioChannel(0, "127.0.0.1", "EDDF_TWR"); });
    tick();
    ASSERT_TRUE(receiveDatagram(raw));
    ASSERT_TRUE(waitFor([&] { return state() == AudioProtocol::Connecting; }));
    int ticks = 1;
    while (state() == AudioProtocol::Connecting && ticks < 100)
    {
        tick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 1 + TS2AudioProtocol::ConnectTimeoutTicks);
    EXPECT_EQ(state(), AudioProtocol::Disconnected);

    // The next attempt follows the back-off: not before 15 ticks after the first.
    int retry = ticks;
    while (!locked([&] { return protocol->resolving() || protocol->state() != AudioProtocol::Disconnected; }) && retry < 100)
    {
        tick();
        ++retry;
    }
    EXPECT_GE(retry, 16);
    EXPECT_LT(retry, 100);
    auto second = receiveDatagram(raw);
    ASSERT_TRUE(second);
    EXPECT_EQ(Bytes(second->bytes.begin(), second->bytes.begin() + 4), LoginHeader);
}

} // namespace
