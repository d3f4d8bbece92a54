/*
 * Checks the channel's contract between writers and readers: items come out in the order written,
 * a read waits no longer than its deadline, and closing refuses new items but not the ones already
 * queued. The tests tell a prompt return from a timed-out one by the steady clock, with generous
 * bounds so that a slow machine does not fail them. An empty optional stands both for a passed
 * deadline and for a closed, drained channel.
 */
#include "Channel.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Channel, TwoProducersKeepTheirOwnOrder)
{
    Channel<std::pair<int, int>> channel;
    auto produce = [&](int who) {
        for (int i = 0; i < 10000; ++i)
            channel.Write({who, i});
    };
    std::thread a(produce, 0), b(produce, 1);
    // Items are (producer, index) pairs, and next holds the index expected from each producer, so
    // the two may interleave freely but neither may lose, repeat or reorder an item.
    int next[2] = {0, 0};
    int total = 0;
    while (total < 20000)
    {
        auto item = channel.Read(Clock::now() + 5s);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->second, next[item->first]++);
        ++total;
    }
    a.join();
    b.join();
    EXPECT_FALSE(channel.Read(Clock::now() - 1s).has_value());
}

TEST(Channel, ItemsQueuedBeforeCloseStillComeOut)
{
    Channel<std::unique_ptr<int>> channel; // move-only items
    for (int i = 1; i <= 3; ++i)
        channel.Write(std::make_unique<int>(i));
    channel.Close();
    EXPECT_FALSE(channel.IsClosedAndEmpty());
    for (int i = 1; i <= 3; ++i)
    {
        auto item = channel.Read(Clock::now() + 10s);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(**item, i);
    }
    auto start = Clock::now();
    EXPECT_FALSE(channel.Read(Clock::now() + 10s).has_value()); // at once, whatever the deadline
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(channel.IsClosedAndEmpty());
}

TEST(Channel, WritingToAClosedChannel)
{
    Channel<std::string> channel;
    channel.Close();
    channel.Close(); // closing twice is harmless
    try
    {
        channel.Write("x");
        FAIL() << "Write on a closed channel must throw";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "tried to write to closed channel");
    }
    EXPECT_FALSE(channel.TryWrite("y"));
    EXPECT_EQ(channel.Size(), 0u);
}

TEST(Channel, BlockedReadReturnsWhenTheChannelCloses)
{
    Channel<int> channel;
    std::promise<void> reading;
    // result is declared after channel, so its destructor, which waits for the reader thread, runs
    // while the channel still exists.
    auto result = std::async(std::launch::async, [&] {
        reading.set_value();
        return channel.Read(Clock::now() + 60s);
    });
    reading.get_future().wait();
    std::this_thread::sleep_for(50ms); // let the reader block in its wait
    channel.Close();
    // Generous bound: the reader must wake on close, far before its 60 s deadline.
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(result.get().has_value());
}

TEST(Channel, PastDeadlineIsANonBlockingPoll)
{
    Channel<int> channel;
    auto start = Clock::now();
    EXPECT_FALSE(channel.Read(Clock::now() - 1s).has_value());
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(channel.TryWrite(7));
    EXPECT_EQ(channel.Read(Clock::now() - 1s).value(), 7);
}
