/*
 * Runs a real AudioProtocol over loopback UDP and checks which datagrams reach recv and which ones
 * send lets out. A subclass overrides recv to keep a copy of what gets through, while plain
 * sockets stand in for the server and for a stranger. Datagrams arrive on the I/O thread and the
 * tests poll from their own, so the recorded list has its own mutex and the server endpoint
 * changes under the owner's protocol mutex. A dropped datagram leaves no trace, so the tests send
 * an acceptable one after it and check that this one alone was recorded.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "AudioProtocol.h"
#include "FakeOwner.h"

namespace
{

// Records what reaches recv, and lets the test point it at a server.
class RecordingProtocol : public AudioProtocol
{
public:
    using AudioProtocol::AudioProtocol;

    // Copies out just the n bytes received, under the mutex that received() also takes, because a
    // test may be polling at that moment.
    void recv(size_t n) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        datagrams.emplace_back(m_recvBuffer.begin(), m_recvBuffer.begin() + n);
    }

    // Needs the owner's lock exclusively, since the I/O thread may be handling a datagram while
    // the endpoint changes.
    void pointAt(const asio::ip::udp::endpoint &server)
    {
        std::unique_lock<std::shared_mutex> lock(m_owner->protocolMutex());
        m_server = server;
    }

    // The bytes must fit m_sendBuffer: the copy checks no size. Oversized sends are therefore
    // tested by calling send directly.
    void sendBytes(const std::vector<uint8_t> &bytes)
    {
        std::copy(bytes.begin(), bytes.end(), m_sendBuffer.begin());
        send(bytes.size());
    }

    // Returns a copy, so a test can go through it without holding the mutex.
    std::vector<std::vector<uint8_t>> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return datagrams;
    }

    std::mutex mutex;
    std::vector<std::vector<uint8_t>> datagrams;
};

class AudioProtocolTest : public ::testing::Test
{
protected:
    // Port 0 lets the system pick free ports, so parallel runs don't collide. The target takes
    // only the port from the protocol and reaches it over loopback.
    AudioProtocolTest()
        : protocol(owner, io.context), server(io.context, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
          other(io.context, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0))
    {
        target = asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), protocol.localEndpoint().port());
    }

    // Stops the I/O before the members go: protocol is declared after io and so is destroyed
    // first, and a handler must not run into it then.
    ~AudioProtocolTest() override { io.stop(); }

    void fromServer(size_t size, uint8_t fill) { server.send_to(asio::buffer(std::vector<uint8_t>(size, fill)), target); }

    FakeOwner owner;
    IoThread io;
    RecordingProtocol protocol;
    asio::ip::udp::socket server;
    asio::ip::udp::socket other;
    asio::ip::udp::endpoint target;
};

TEST_F(AudioProtocolTest, BindsAnEphemeralPortAndStartsDisconnected)
{
    EXPECT_NE(protocol.localEndpoint().port(), 0);
    EXPECT_EQ(protocol.state(), AudioProtocol::Disconnected);
}

TEST_F(AudioProtocolTest, WithoutServerEveryDatagramIsIgnored)
{
    protocol.listen();
    fromServer(10, 1);
    // Give the I/O thread time to see (and drop) it before the server is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    protocol.pointAt(server.local_endpoint());
    fromServer(3, 2);
    ASSERT_TRUE(waitFor([&] { return !protocol.received().empty(); }));
    // Only the datagram sent after the server was set arrives (the first one is dropped).
    auto got = protocol.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::vector<uint8_t>(3, 2));
}

TEST_F(AudioProtocolTest, OneByteAndWrongSourceDatagramsAreIgnored)
{
    protocol.pointAt(server.local_endpoint());
    protocol.listen();
    fromServer(1, 9);                                                  // too short
    other.send_to(asio::buffer(std::vector<uint8_t>(8, 7)), target);  // same address, other port
    fromServer(2, 5);                                                  // the smallest accepted
    // The acceptable datagram went last, so its arrival is the sign to check that neither of the
    // others was recorded.
    ASSERT_TRUE(waitFor([&] { return !protocol.received().empty(); }));
    auto got = protocol.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::vector<uint8_t>(2, 5));
}

TEST_F(AudioProtocolTest, OversizedDatagramIsSeenAsItsFirstBufferSizeBytes)
{
    protocol.pointAt(server.local_endpoint());
    protocol.listen();
    std::vector<uint8_t> big(3000);
    // The pattern repeats only every 256 bytes (byte 37 is 259 - 256 = 3), so shifted or damaged
    // content would show in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    server.send_to(asio::buffer(big), target);
    ASSERT_TRUE(waitFor([&] { return !protocol.received().empty(); }));
    auto got = protocol.received();
    EXPECT_EQ(got[0], std::vector<uint8_t>(big.begin(), big.begin() + AudioProtocol::BufferSize));
}

TEST_F(AudioProtocolTest, SendReachesTheServerAndOversizedSendsNothing)
{
    protocol.pointAt(server.local_endpoint());
    protocol.sendBytes(std::vector<uint8_t>{0xAA, 0xBB, 0xCC});
    // One byte over the limit. If anything went out for it, the second receive below would get
    // that instead of 01 02.
    protocol.send(AudioProtocol::BufferSize + 1);
    protocol.sendBytes(std::vector<uint8_t>{0x01, 0x02});

    auto first = receiveDatagram(server);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(first->from.port(), protocol.localEndpoint().port());
    auto second = receiveDatagram(server);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes, (std::vector<uint8_t>{0x01, 0x02}));
}

} // namespace
