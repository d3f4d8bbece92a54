// Many connections and much damaged input: descriptors and connection objects stay flat, and
// nothing crashes or trips the sanitizers (scripts/test --asan and --tsan run this suite).

#include "CoreFixture.h"
#include "support/QuietStderr.h"

#include <atomic>
#include <random>
#include <thread>

using namespace coretest;
using uitest::Bytes;

namespace
{
const uint16_t kOpcodes[] = {0x1000, 0x1001, 0x2001, 0x2002, 0x2010, 0x2020, 0x2021, 0x2030, 0x2031, 0x2032,
                             0x2033, 0x2034, 0x2035, 0x2036, 0x2040, 0x2041, 0x2042, 0x2043, 0x2044, 0x2045,
                             0x2000, 0x2100, 0x2105, 0x2200, 0x2300, 0x3000, 0x2003, 0xFFFF};
const uint16_t kDatums[] = {0x0100, 0x0101, 0x0102, 0x0200, 0x0202, 0x0203, 0x0301, 0xDD00, 0xDDDD, 0xDDDE,
                            0xDDDF, 0xDDE0, 0xDDE1, 0xDDE2, 0xDDE3, 0xDDE4, 0xDDE5, 0xDDE6, 0xDDE7, 0xDDE8,
                            0xDDE9, 0xDDEA, 0xDDEB, 0x4242};

class FrameGenerator
{
public:
    explicit FrameGenerator(uint32_t seed) : m_random(seed) {}

    Bytes Next()
    {
        Bytes payload;
        switch (Below(4))
        {
        case 0: // bytes without structure
            for (size_t i = 0, n = Below(24); i < n; ++i)
                payload.push_back(static_cast<uint8_t>(m_random()));
            break;
        case 1: // a known opcode with random bytes (wild string lengths)
            payload = uitest::Writer(kOpcodes[Below(std::size(kOpcodes))]).Done();
            for (size_t i = 0, n = Below(40); i < n; ++i)
                payload.push_back(static_cast<uint8_t>(m_random()));
            break;
        case 2: // a known opcode with plausible texts
        {
            uitest::Writer writer(kOpcodes[Below(std::size(kOpcodes))]);
            for (size_t i = 0, n = Below(5); i < n; ++i)
                writer.Str(Text(Below(16)));
            payload = writer.Done();
            break;
        }
        default: // a datum whose value is made of what its parser cares about
            payload = uitest::Writer(0x3000).U16(kDatums[Below(std::size(kDatums))]).Str(Text(Below(40))).Done();
            break;
        }
        if (Below(6) == 0 && !payload.empty())
            payload.resize(Below(payload.size()));
        return payload;
    }

    size_t Below(size_t n) { return n == 0 ? 0 : m_random() % n; }

private:
    std::string Text(size_t n)
    {
        static const std::string alphabet = "0123456789|-+.e:ABC\n\r 127.0.0.1";
        std::string text;
        for (size_t i = 0; i < n; ++i)
            text += Below(10) == 0 ? static_cast<char>(m_random()) : alphabet[Below(alphabet.size())];
        return text;
    }

    std::mt19937 m_random;
};

bool SavesTheConfiguration(const Bytes &frame)
{
    if (frame.size() < 4 || frame[0] != 0x00 || frame[1] != 0x30)
        return false;
    const uint16_t id = static_cast<uint16_t>(frame[2] | frame[3] << 8);
    return id == 0xDDE0 || id == 0xDDE6 || id == 0xDDE7 || id == 0xDDE8 || id == 0xDDEA;
}

} // namespace

TEST_F(CoreTest, ThousandConnectAuthenticateCloseCyclesKeepDescriptorsAndObjectsFlat)
{
    // One cycle first, so that lazily made resources exist before counting.
    {
        uitest::UiLinkTestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send(uitest::Auth(kKey)));
        ASSERT_EQ(client.Read(16).size(), 16u);
    }
    WaitForConnections(0);
    const size_t descriptors = nettest::OpenDescriptorCount();
    const int objects = UIClientConnection::LiveCount();
    {
        QuietStderr quiet;
        for (int i = 0; i < 1000; ++i)
        {
            uitest::UiLinkTestClient client;
            ASSERT_TRUE(client.Connect(port)) << i;
            ASSERT_TRUE(client.Send(uitest::Auth(i % 10 == 0 ? "wrong" : kKey)));
            ASSERT_EQ(client.Read(i % 10 == 0 ? 1 : 16).size(), i % 10 == 0 ? 1u : 16u) << i;
        }
    }
    WaitForConnections(0);
    for (int i = 0; i < 500 && UIClientConnection::LiveCount() > objects; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(UIClientConnection::LiveCount(), objects);
    EXPECT_LE(nettest::OpenDescriptorCount(), descriptors + 2);
}

TEST_F(CoreTest, HundredThousandRandomFramesFromAnAcceptedAndAnUnacceptedClient)
{
    // The session connected, so that commands reach the network too.
    auto accepted = Accepted();
    std::unique_ptr<FakeFsdServer> server;
    ConnectSession(server, *accepted);
    uitest::UiLinkTestClient stranger;
    ASSERT_TRUE(stranger.Connect(port));
    WaitForConnections(2);

    FrameGenerator generator(7771);
    {
        QuietStderr quiet;
        uitest::Drainer drainAccepted(*accepted);
        for (int i = 0; i < 50000; ++i)
        {
            Bytes frame = generator.Next();
            // Keep it accepted (a wrong key would make it silent for the rest of the run), and keep
            // the session where it is: a connect to a random port could reach another program.
            if (frame.size() >= 2 && frame[1] == 0x10 && (frame[0] == 0x00 || frame[0] == 0x01))
                continue;
            // Datums that save the configuration file wait for the disk each time; thousands of
            // them would measure the disk, not the handlers (their own tests cover them).
            if (SavesTheConfiguration(frame))
                continue;
            ASSERT_TRUE(accepted->Send(frame)) << i;
        }
        for (int i = 0; i < 50000; ++i)
            ASSERT_TRUE(stranger.Send(generator.Next())) << i;
    }
    // Both still served as before: the stranger heard at most the refusal of a random key and
    // is not accepted now, the accepted one answers.
    const Lines heard = stranger.Read(2, 200ms);
    EXPECT_LE(heard.size(), 1u);
    for (const std::string &frame : heard)
        EXPECT_EQ(frame, "AUTH 0 1.13.0.32 6");
    EXPECT_EQ(UIClientConnection::AcceptedCount(), 1u);
    UpToPong(*accepted);
    // A frame announcing more than the limit closes the connection.
    ASSERT_TRUE(stranger.SendRaw({0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_TRUE(stranger.WaitForClose(30s));
}

TEST_F(CoreTest, BroadcastsWhileConnectionsComeAndGo)
{
    // Two threads broadcast without pause while connections authenticate and close: nothing may
    // deadlock or reach a released connection, and the snapshot always comes whole and first.
    std::atomic<bool> stop{false};
    std::atomic<int> broadcasts{0};
    auto broadcaster = [&](int kind) {
        while (!stop.load())
        {
            if (kind == 0)
                UIClientConnection::Broadcast_SV_ERROR_MESSAGE("busy", "#!");
            else
                UIClientConnection::Broadcast_DATUM_TCAS_ALERT(1);
            ++broadcasts;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    };
    std::thread first(broadcaster, 0);
    std::thread second(broadcaster, 1);
    {
        QuietStderr quiet;
        for (int i = 0; i < 300; ++i)
        {
            uitest::UiLinkTestClient client;
            ASSERT_TRUE(client.Connect(port)) << i;
            ASSERT_TRUE(client.Send(uitest::Auth(kKey)));
            const Lines frames = client.Read(17);
            ASSERT_EQ(frames.size(), 17u) << i;
            EXPECT_EQ(frames[0], "AUTH 1 1.13.0.32 6");
            EXPECT_EQ(frames[15], "DEVICES 2");
            EXPECT_TRUE(frames[16] == "ERROR busy|#!" || frames[16] == "DATUM 0xDDE3 1") << frames[16];
        }
    }
    stop = true;
    first.join();
    second.join();
    EXPECT_GT(broadcasts.load(), 300);
    WaitForConnections(0);
}
