// The per-sender record of received voice that both protocols keep: which datagrams are played,
// and when a sender's decoder starts afresh.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "VoiceSenders.h"

namespace
{
using namespace std::chrono_literals;

// Counts its resets, so that a test can see when a transmission starts afresh.
struct CountingDecoder
{
    int resets = 0;
    void reset() { ++resets; }
};

using Senders = VoiceSenders<CountingDecoder>;
using Verdict = Senders::Verdict;

class VoiceSendersTest : public ::testing::Test
{
protected:
    // Datagram of a sender at a time (ms from the start); its mark is its counter unless given.
    Verdict arrive(uint64_t sender, uint32_t counter, int64_t ms, bool last = false, int64_t mark = -1)
    {
        Senders::Arrival a = senders.arrive(sender, counter, mark < 0 ? counter : uint64_t(mark), last,
                                            Senders::TimePoint(std::chrono::milliseconds(ms)));
        EXPECT_EQ(a.verdict == Verdict::Play, a.decoder != nullptr);
        if (a.decoder != nullptr)
            resets = a.decoder->resets;
        lost = a.lost;
        return a.verdict;
    }

    Senders senders{4, 16, 300ms, Senders::Counting::PerSender};
    int resets = 0;
    unsigned lost = 0;
};

TEST_F(VoiceSendersTest, WithinATransmissionRepeatsAndLateDatagramsAreNotPlayed)
{
    EXPECT_EQ(arrive(1, 10, 0), Verdict::Play);
    EXPECT_EQ(resets, 1) << "a new sender starts afresh";
    EXPECT_EQ(arrive(1, 12, 200), Verdict::Play) << "one lost in between";
    EXPECT_EQ(arrive(1, 12, 210), Verdict::Repeat);
    EXPECT_EQ(arrive(1, 11, 250), Verdict::Late);
    EXPECT_EQ(arrive(1, 13, 300), Verdict::Play);
    EXPECT_EQ(resets, 1) << "one transmission, one start";
    // The same counter with other data is another datagram (a relay that does not count).
    EXPECT_EQ(arrive(1, 13, 310, false, 999), Verdict::Play);
    // Counters run on across their 16-bit end.
    EXPECT_EQ(arrive(2, 65535, 0), Verdict::Play);
    EXPECT_EQ(arrive(2, 0, 100), Verdict::Play);
    EXPECT_EQ(arrive(2, 65534, 120), Verdict::Late);
}

TEST_F(VoiceSendersTest, APauseOrADatagramMarkedLastStartsTheNextTransmissionAfresh)
{
    arrive(1, 10, 0);
    arrive(1, 11, 100);
    EXPECT_EQ(arrive(1, 12, 401), Verdict::Play);
    EXPECT_EQ(resets, 2) << "after a pause of more than 300 ms";
    EXPECT_EQ(arrive(1, 13, 500, true), Verdict::Play);
    EXPECT_EQ(arrive(1, 12, 550, false, 777), Verdict::Late) << "older than the last, though the last ended it";
    EXPECT_EQ(arrive(1, 14, 600), Verdict::Play);
    EXPECT_EQ(resets, 3) << "after one marked last";
    // A sender whose counter started again after a pause (logged in anew) is heard.
    EXPECT_EQ(arrive(1, 0, 1000), Verdict::Play);
    EXPECT_EQ(resets, 4);
}

TEST_F(VoiceSendersTest, AJumpOfTheCountIsALossAndOneFarAheadIsNotTheSenders)
{
    EXPECT_EQ(arrive(1, 10, 0), Verdict::Play);
    EXPECT_EQ(arrive(1, 11, 100), Verdict::Play);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(arrive(1, 13, 300), Verdict::Play);
    EXPECT_EQ(lost, 1u) << "12 lost: the decoder conceals it";
    EXPECT_EQ(arrive(1, 14, 310), Verdict::Play) << "one a period, after one that came late";
    EXPECT_EQ(lost, 0u);
    // Another's datagram under the sender's id, its count far ahead of one a period since his
    // last: neither his newest nor his last arrival.
    EXPECT_EQ(arrive(1, 1014, 350), Verdict::Ahead);
    EXPECT_EQ(arrive(1, 15, 400), Verdict::Play);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(arrive(1, 16, 800), Verdict::Play) << "400 ms after his last";
    EXPECT_EQ(resets, 2) << "a new transmission: the one far ahead did not count as his last";
    // Datagrams that come bunched after a delay, some lost among them, are his.
    EXPECT_EQ(arrive(1, 20, 805), Verdict::Play);
    EXPECT_EQ(lost, 3u);
    // More lost than the decoder conceals: it starts afresh.
    EXPECT_EQ(arrive(1, 25, 1000), Verdict::Play);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(resets, 3);
    // Across the counter's end too.
    EXPECT_EQ(arrive(2, 65534, 0), Verdict::Play);
    EXPECT_EQ(arrive(2, 1, 200), Verdict::Play);
    EXPECT_EQ(lost, 2u);
    EXPECT_EQ(arrive(2, 60000, 250), Verdict::Late);
    EXPECT_EQ(arrive(2, 2000, 300), Verdict::Ahead);
}

TEST(VoiceSendersSharedCount, ALossIsToldByTheSendersTiming)
{
    // A sender's datagrams one a period; when each comes (ms after the first), and the datagrams
    // lost just before it that the decoder is to conceal.
    struct Case
    {
        const char *name;
        std::vector<std::pair<int64_t, unsigned>> arrivals;
    };
    const Case cases[] = {
        {"up to 80 ms of jitter", {{0, 0}, {180, 0}, {200, 0}, {380, 0}, {400, 0}, {570, 0}, {610, 0}}},
        {"one lost", {{0, 0}, {100, 0}, {300, 1}, {400, 0}}},
        {"one lost on a slow path", {{0, 0}, {160, 0}, {240, 0}, {330, 0}, {560, 1}, {610, 0}}},
        {"two lost", {{0, 0}, {100, 0}, {390, 2}, {500, 0}}},
        // Beyond the jitter, the timing cannot tell a datagram held back from one that follows a
        // loss: the decoder conceals as for a loss.
        {"held back 180 ms", {{0, 0}, {100, 0}, {380, 1}, {385, 0}, {400, 0}, {500, 0}}},
        {"the first on a slow path", {{80, 0}, {100, 0}, {200, 0}, {300, 0}, {500, 1}}},
    };
    for (const Case &c : cases)
    {
        VoiceSenders<CountingDecoder> senders(4, 32, 300ms);
        uint32_t nonce = 7;
        for (const auto &[ms, lost] : c.arrivals)
        {
            nonce += 3; // the count runs over the other senders' datagrams too
            auto a = senders.arrive(1, nonce, nonce, false, Senders::TimePoint(std::chrono::milliseconds(ms)));
            EXPECT_EQ(a.verdict, Verdict::Play) << c.name << " at " << ms;
            EXPECT_EQ(a.lost, lost) << c.name << " at " << ms;
        }
    }
}

TEST_F(VoiceSendersTest, BeyondItsCapacityTheSenderHeardLongestAgoMakesRoom)
{
    for (uint64_t sender = 1; sender <= 4; ++sender)
        arrive(sender, 5, int64_t(sender) * 10);
    arrive(1, 6, 50); // sender 1 heard again: sender 2 is now the one heard longest ago
    arrive(5, 1, 60);
    EXPECT_EQ(senders.size(), 4u);
    EXPECT_EQ(arrive(1, 6, 70), Verdict::Repeat) << "sender 1 kept";
    EXPECT_EQ(arrive(2, 5, 80), Verdict::Play) << "sender 2 forgotten: its repeat is new to it";
    EXPECT_EQ(resets, 1);
    senders.clear();
    EXPECT_EQ(senders.size(), 0u);
}
} // namespace
