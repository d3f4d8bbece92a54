#include "NetTestSupport.h"

#include "Log.h"
#include "TCPClient.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

using namespace nettest;

namespace
{
using Bytes = std::vector<uint8_t>;

void Feed(FrameRecorder &recorder, const Bytes &bytes, size_t from, size_t to)
{
    if (to > from)
    {
        Bytes piece(bytes.begin() + from, bytes.begin() + to); // a read buffer of its own
        recorder.OnDataReceived(piece.data(), static_cast<uint32_t>(piece.size()));
    }
}

// Payloads of mixed sizes, including empty and one-byte ones, and their wire bytes.
std::vector<Bytes> SamplePayloads()
{
    std::mt19937 random(7);
    Bytes large(300);
    for (uint8_t &b : large)
        b = static_cast<uint8_t>(random());
    return {{'a', 'b', 'c'}, {}, {0x7F}, large, {'z'}};
}

Bytes Wire(const std::vector<Bytes> &payloads)
{
    Bytes wire;
    for (const Bytes &p : payloads)
    {
        const Bytes f = Frame(p);
        wire.insert(wire.end(), f.begin(), f.end());
    }
    return wire;
}

using FramedLinkTest = PairedClientTest<FrameRecorder>;
} // namespace

TEST(FrameCutting, HandWrittenFrames)
{
    struct Case
    {
        const char *name;
        Bytes wire;
        std::vector<Bytes> payloads;
    };
    const Case cases[] = {
        {"one-byte payload", {0x01, 0x00, 0x00, 0x00, 0x41}, {{0x41}}},
        {"empty payload", {0x00, 0x00, 0x00, 0x00}, {{}}},
        {"two frames in one read", {0x02, 0x00, 0x00, 0x00, 0x10, 0x20, 0x00, 0x00, 0x00, 0x00}, {{0x10, 0x20}, {}}},
        {"length over 255", Bytes{0x00, 0x01, 0x00, 0x00}, {}}, // 256 announced, none there yet
        {"half a length field", {0x05, 0x00}, {}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameRecorder recorder;
        Feed(recorder, c.wire, 0, c.wire.size());
        EXPECT_EQ(recorder.Frames(), c.payloads);
    }
}

TEST(FrameCutting, EveryCutGivesTheSamePayloads)
{
    const std::vector<Bytes> payloads = SamplePayloads();
    const Bytes wire = Wire(payloads);

    for (size_t cut = 0; cut <= wire.size(); ++cut)
    {
        FrameRecorder recorder;
        Feed(recorder, wire, 0, cut);
        Feed(recorder, wire, cut, wire.size());
        ASSERT_EQ(recorder.Frames(), payloads) << "cut at " << cut;
    }

    // One byte per read: each frame arrives once, when its last byte does.
    FrameRecorder recorder;
    size_t delivered = 0;
    size_t frameEnd = 0;
    for (size_t i = 0; i < wire.size(); ++i)
    {
        Feed(recorder, wire, i, i + 1);
        if (delivered < payloads.size() && i + 1 == frameEnd + 4 + payloads[delivered].size())
        {
            frameEnd = i + 1;
            ++delivered;
        }
        ASSERT_EQ(recorder.Frames().size(), delivered) << "after byte " << i;
    }
    EXPECT_EQ(recorder.Frames(), payloads);
}

TEST(FrameCutting, FailingHandlerLosesOnlyItsOwnFrame)
{
    FrameRecorder recorder;
    recorder.onFrame = [](const Bytes &payload) {
        if (payload == Bytes{'x'})
            throw std::runtime_error("bad frame");
    };
    const Bytes wire = Wire({{'a'}, {'x'}, {'b'}});
    EXPECT_NO_THROW(Feed(recorder, wire, 0, wire.size()));
    EXPECT_EQ(recorder.Frames(), (std::vector<Bytes>{{'a'}, {'x'}, {'b'}}));
    const Bytes more = Wire({{'c'}});
    Feed(recorder, more, 0, more.size());
    EXPECT_EQ(recorder.Frames().back(), Bytes{'c'});
}

TEST(FrameCutting, LengthAboveTheLimitIsNotBuffered)
{
    FrameRecorder recorder;
    recorder.SetMaxFrameSize(16);
    EXPECT_EQ(recorder.GetMaxFrameSize(), 16u);
    const Bytes exact = Frame(Bytes(16, 0x11));
    Feed(recorder, exact, 0, exact.size());
    ASSERT_EQ(recorder.Frames().size(), 1u);

    const Bytes over = {0x11, 0x00, 0x00, 0x00, 0x01, 0x02};
    Feed(recorder, over, 0, over.size());
    // The rest of the stream is discarded with the oversize frame.
    const Bytes next = Frame({'n'});
    Feed(recorder, next, 0, next.size());
    EXPECT_EQ(recorder.Frames().size(), 2u);
    EXPECT_EQ(recorder.Frames().back(), Bytes{'n'});
}

TEST_F(FramedLinkTest, SendBufferWritesLengthPrefixedFrames)
{
    auto peer = Connect();
    connection->SendBuffer(nullptr, 0);
    const uint8_t abc[] = {'a', 'b', 'c'};
    connection->SendBuffer(abc, 3);
    EXPECT_EQ(peer->Read(11), (Bytes{0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'}));

    // The other way: frames written by the peer, one of them exactly at the default limit.
    Bytes big(TCPBufferedConnection::kDefaultMaxFrameSize);
    std::mt19937 random(11);
    for (uint8_t &b : big)
        b = static_cast<uint8_t>(random());
    const std::vector<Bytes> payloads = {{'h', 'i'}, big, {}};
    ASSERT_TRUE(peer->Write(Wire(payloads)));
    ASSERT_TRUE(connection->WaitForFrames(3));
    EXPECT_TRUE(connection->Frames() == payloads);
    EXPECT_EQ(client->GetState(), TCPClient::STATE_CONNECTED);
}

// Large frames go out in buffers the client reuses once written: rounds of frames of different
// sizes and contents, each sent while earlier ones may still be queued, arrive byte for byte.
TEST_F(FramedLinkTest, LargeFramesSentOneAfterAnotherArriveIntact)
{
    auto peer = Connect();
    std::mt19937 random(5);
    Bytes expected;
    for (int round = 0; round < 3; ++round)
    {
        for (size_t size : {size_t{1} << 20, size_t{70000}, size_t{300000}, size_t{1} << 20, size_t{65536}})
        {
            Bytes payload(size);
            for (uint8_t &b : payload)
                b = static_cast<uint8_t>(random());
            connection->SendBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
            const Bytes frame = Frame(payload);
            expected.insert(expected.end(), frame.begin(), frame.end());
        }
        const Bytes received = peer->Read(expected.size());
        ASSERT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected) << "round " << round;
        expected.clear();
    }
}

TEST_F(FramedLinkTest, OversizeLengthPrefixClosesTheConnection)
{
    LogCapture capture;
    auto peer = Connect();
    // 1 MiB + 1 announced.
    ASSERT_TRUE(peer->Write(Bytes{0x01, 0x00, 0x10, 0x00, 0xAA, 0xBB}));
    EXPECT_TRUE(peer->WaitForClose());
    ASSERT_TRUE(connection->log->WaitForKind("disconnected"));
    EXPECT_EQ(connection->log->Summary(), "state1 state2 connected state0 disconnected");
    EXPECT_TRUE(connection->Frames().empty());
    EXPECT_EQ(client->GetState(), TCPClient::STATE_DISCONNECTED);
    const std::string log = capture.Text();
    EXPECT_NE(log.find("[ERR] TCPBufferedConnection: frame of 1048577 bytes exceeds the limit"), std::string::npos)
        << log;
}

TEST_F(FramedLinkTest, PartialFrameOfAClosedConnectionDoesNotLeakIntoTheNext)
{
    auto first = Connect();
    // 6 bytes missing; the stream delivers these bytes before the close.
    ASSERT_TRUE(first->Write(Bytes{0x09, 0x00, 0x00, 0x00, 'o', 'l', 'd'}));
    first->Close();
    ASSERT_TRUE(connection->log->WaitForKind("disconnected"));

    auto second = Connect();
    ASSERT_TRUE(second->Write(Frame({'n', 'e', 'w'})));
    ASSERT_TRUE(connection->WaitForFrames(1));
    EXPECT_EQ(connection->Frames(), std::vector<Bytes>{Bytes({'n', 'e', 'w'})});
}

TEST_F(FramedLinkTest, FramesAfterALocalCloseAreNotHandedOut)
{
    // A handler that closes the connection on the first frame: the frames that came in the same
    // read belong to the closed connection and are dropped with it.
    connection->onFrame = [this](const Bytes &) { client->Disconnect(); };
    auto peer = Connect();
    ASSERT_TRUE(peer->Write(Wire({{'a'}, {'b'}, {'c'}})));
    ASSERT_TRUE(connection->log->WaitForKind("disconnected"));
    EXPECT_TRUE(peer->WaitForClose());
    EXPECT_EQ(connection->Frames(), std::vector<Bytes>{Bytes{'a'}});

    // The next connection of the same client starts clean.
    connection->onFrame = nullptr;
    auto second = Connect();
    ASSERT_TRUE(second->Write(Wire({{'d'}})));
    ASSERT_TRUE(connection->WaitForFrames(2));
    EXPECT_EQ(connection->Frames().back(), Bytes{'d'});
}
