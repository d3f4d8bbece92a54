/*
 * Checks when and in what order the reactor runs its timed callbacks. Most tests hand it a clock
 * that they move by hand, so a due time is reached exactly and without sleeping. Nothing runs when
 * an entry is added; an entry runs only inside Update, once its due time is strictly earlier than
 * the clock.
 */
#include "Reactor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace std::chrono_literals;

namespace
{
struct FakeClock
{
    Reactor::TimePoint now{std::chrono::steady_clock::time_point{} + 1000h};
    Reactor::Clock Fn()
    {
        // The function reads now through this, so the FakeClock must outlive the reactor that uses
        // it.
        return [this] { return now; };
    }
};
} // namespace

TEST(Reactor, RunsInDueOrderAndEqualDueTimesNewestFirst)
{
    FakeClock clock;
    Reactor reactor(clock.Fn());
    std::string order;
    auto t = clock.now + 10ms;
    reactor.AddTimeout(t, [&] { order += "A"; });
    reactor.AddTimeout(t, [&] { order += "B"; });
    reactor.AddTimeout(5ms, [&] { order += "E"; });
    reactor.AddTimeout(clock.now + 20ms, [&] { order += "L"; });
    reactor.AddTimeout(t, [&] { order += "C"; });
    EXPECT_EQ(reactor.NextDue(), clock.now + 5ms);

    clock.now += 10ms; // due exactly now: not yet
    reactor.Update();
    EXPECT_EQ(order, "E");
    clock.now += 1ms;
    // A, B and C share one due time and were added in that order, so they run as C, B, A.
    reactor.Update();
    EXPECT_EQ(order, "ECBA");
    clock.now += 1h;
    reactor.Update();
    EXPECT_EQ(order, "ECBAL");
    EXPECT_TRUE(reactor.Empty());
    reactor.Update(); // empty queue: nothing happens
    EXPECT_EQ(order, "ECBAL");
}

TEST(Reactor, EntriesAddedDuringUpdateWaitForTheNextUpdate)
{
    FakeClock clock;
    Reactor reactor(clock.Fn());
    int runs = 0;
    std::function<void()> rearm = [&] {
        ++runs;
        reactor.AddTimeout(0ms, [&] { ++runs; });
        reactor.AddTimeout(clock.now - 1h, [&] { ++runs; }); // long overdue, still waits
    };
    reactor.AddImmediate(std::move(rearm));
    reactor.Update(); // same clock tick as AddImmediate: not strictly earlier
    EXPECT_EQ(runs, 0);
    clock.now += 1ms;
    reactor.Update();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(reactor.Size(), 2u);
    clock.now += 1ms;
    reactor.Update();
    EXPECT_EQ(runs, 3);
}

TEST(Reactor, AThrowingEntryDoesNotDropTheRestOfItsBatch)
{
    FakeClock clock;
    Reactor reactor(clock.Fn());
    std::string order;
    reactor.AddTimeout(1ms, [&] { order += "1"; });
    reactor.AddTimeout(2ms, [&] { throw std::runtime_error("boom"); });
    // Not derived from std::exception, so Update must catch every type to reach the entry at 4 ms.
    reactor.AddTimeout(3ms, [&] { throw 42; });
    reactor.AddTimeout(4ms, [&] { order += "4"; });
    clock.now += 10ms;
    EXPECT_NO_THROW(reactor.Update());
    EXPECT_EQ(order, "14");
    EXPECT_TRUE(reactor.Empty());
}

TEST(Reactor, PendingEntriesAreDroppedUnrunOnDestruction)
{
    int runs = 0;
    {
        // The entry is due at once, but Update is never called; destruction must not run it
        // instead.
        Reactor reactor;
        reactor.AddTimeout(0ms, [&] { ++runs; });
    }
    EXPECT_EQ(runs, 0);
}
