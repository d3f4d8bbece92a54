// The per-sender record of received voice that both protocols keep: which datagrams are played,
// and when a sender's decoder starts afresh.
#include <gtest/gtest.h>

#include <chrono>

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
        CountingDecoder *decoder = nullptr;
        Verdict v = senders.arrive(sender, counter, mark < 0 ? counter : uint64_t(mark), last,
                                   Senders::TimePoint(std::chrono::milliseconds(ms)), decoder);
        EXPECT_EQ(v == Verdict::Play, decoder != nullptr);
        if (decoder != nullptr)
            resets = decoder->resets;
        return v;
    }

    Senders senders{4, 16, 300ms};
    int resets = 0;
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
