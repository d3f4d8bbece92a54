/*
 * Checks the record through which the simulator's frame loop and other threads exchange data.
 * State travels as whole snapshots through SetState and GetState, while requests gather until
 * TakeRequests hands them out and clears them; ident requests are taken separately. The first
 * tests fix defaults, limits and the taking of requests on one thread, and the last two add a
 * second thread to look for torn snapshots and lost requests.
 */
#include "SimulatorData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

TEST(SimulatorData, FreshRecordHasTheDefaults)
{
    // Only the existence of the global record is checked; the tests work on records of their own
    // and so share no state.
    ASSERT_NE(sSimulatorData, nullptr);
    SimulatorData data;
    const SimulatorState state = data.GetState();
    EXPECT_EQ(state.squawk, 1200);
    EXPECT_TRUE(state.onGround);
    EXPECT_EQ(state.activeRadio, 1);
    EXPECT_EQ(state.com1Volume, 50);
    EXPECT_EQ(state.com2Volume, 50);
    EXPECT_FALSE(state.transponderOn);
    EXPECT_EQ(state.com1Active, 0u);
    EXPECT_EQ(state.parameterBits, 0u);

    const SimulatorRequests requests = data.GetRequests();
    // Volumes use -1 for "no request", because 0 is a volume that can be asked for.
    EXPECT_EQ(requests.com1Volume, -1);
    EXPECT_EQ(requests.com2Volume, -1);
    EXPECT_FALSE(requests.Any());
    EXPECT_FALSE(data.IsIdentRequested());
    EXPECT_FALSE(data.IsIdentActive());
    EXPECT_FALSE(data.GetAircraftLabels());
    EXPECT_FALSE(data.Has833Radios());
    EXPECT_EQ(data.GetSlowFrameCount(), 0);
    EXPECT_EQ(data.GetLastFrameTimeWarning(), 0u);
}

TEST(SimulatorData, PositionIsValidOnceTheSimulatorHasPlacedTheAircraft)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A position is invalid only while all three values are inside their limits: latitude and
    // longitude between -1 and 1, altitude below 100. One value at its limit is enough, so 0.5,
    // 0.5, 100 is valid and -0.99, 0.99, 99.9 is not. A NaN counts as outside, in line with
    // comparisons against NaN being false.
    struct Case
    {
        double latitude, longitude, altitude;
        bool valid;
    } cases[] = {
        {0.5, 0.5, 50, false},  {0.5, 0.5, 100, true},    {0.0, 0.0, 0.0, false}, {-0.99, 0.99, 99.9, false},
        {1.0, 0.0, 0.0, true},  {0.0, -1.0, 0.0, true},   {50.1, 8.6, 364, true}, {nan, 0.0, 0.0, true},
        {0.0, nan, 0.0, true},  {0.0, 0.0, nan, true},
    };
    SimulatorData data;
    for (const Case &c : cases)
    {
        SimulatorState state;
        state.latitude = c.latitude;
        state.longitude = c.longitude;
        state.altitude = c.altitude;
        data.SetState(state);
        EXPECT_EQ(data.isPositionValid(), c.valid) << c.latitude << " " << c.longitude << " " << c.altitude;
    }
}

TEST(SimulatorData, TakeRequestsHandsOutEachRequestOnceAndLaterWritesReplaceEarlierOnes)
{
    SimulatorData data;
    data.RequestSquawk(7000);
    data.RequestSquawk(2000); // replaces the first
    data.RequestTransponderMode(2);
    EXPECT_TRUE(data.RequestComFrequency(1, 122800));
    EXPECT_TRUE(data.RequestComFrequency(2, 118005));
    // Only radios 1 and 2 exist. The refused 121500 must not turn up in either frequency below.
    EXPECT_FALSE(data.RequestComFrequency(3, 121500));
    EXPECT_TRUE(data.RequestComVolume(1, 0)); // 0 % is a request, not "none"
    EXPECT_TRUE(data.RequestComVolume(2, 150));
    data.RequestAudioSelect(1);
    data.RequestReceiveMode(2);
    data.RequestSelcal(3);

    const SimulatorRequests taken = data.TakeRequests();
    EXPECT_EQ(taken.squawk, 2000);
    EXPECT_EQ(taken.transponderMode, 2);
    EXPECT_EQ(taken.com1Frequency, 122800u);
    EXPECT_EQ(taken.com2Frequency, 118005u);
    EXPECT_EQ(taken.com1Volume, 0);
    EXPECT_EQ(taken.com2Volume, 100); // limited to 100 %
    EXPECT_EQ(taken.audioSelect, 1);
    EXPECT_EQ(taken.receiveMode, 2);
    EXPECT_EQ(taken.selcal, 3);
    EXPECT_TRUE(taken.Any());

    // The first call has cleared everything, and the volumes are back at -1; a reset to 0 would
    // itself be a request for silence.
    const SimulatorRequests after = data.TakeRequests();
    EXPECT_FALSE(after.Any());
    EXPECT_EQ(after.com1Volume, -1);
}

TEST(SimulatorData, NegativeVolumeWithdrawsTheRequest)
{
    SimulatorData data;
    data.RequestComVolume(1, 40);
    // Any negative value is stored as -1, so the -7 removes the pending 40 and does not appear
    // itself.
    data.RequestComVolume(1, -7);
    EXPECT_EQ(data.TakeRequests().com1Volume, -1);
}

TEST(SimulatorData, IdentRequestIsTakenOnce)
{
    SimulatorData data;
    data.RequestIdent();
    EXPECT_TRUE(data.IsIdentRequested());
    EXPECT_TRUE(data.TakeIdentRequest());
    EXPECT_FALSE(data.TakeIdentRequest());
    // The frame loop's TakeRequests does not consume an ident request.
    data.RequestIdent();
    data.TakeRequests();
    EXPECT_TRUE(data.TakeIdentRequest());
}

// The frame loop writes whole frames in which every field carries the frame number; a reader
// on another thread must only ever see whole frames.
TEST(SimulatorData, ReadersSeeWholeFramesWhileTheFrameLoopWrites)
{
    SimulatorData data;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};

    std::thread reader([&] {
        while (!done.load())
        {
            // This is a copy, so its fields can be compared one after another while the writer
            // goes on.
            const SimulatorState s = data.GetState();
            const double n = s.latitude;
            // The reader may run before the first frame is written. The fresh record then passes
            // as frame 0, which needs all these fields to default to zero.
            if (s.longitude != n || s.altitude != n || s.heading != n || s.com1Active != static_cast<uint32_t>(n) ||
                s.com2Standby != static_cast<uint32_t>(n) || s.parameterBits != static_cast<uint32_t>(n) ||
                s.frameTime != n)
                ++torn;
            ++reads;
        }
    });
    // Keep writing until the reader has looked often enough, at least 20000 frames.
    int frame = 0;
    // Both limits must be met: a reader thread that starts late could otherwise miss most of the
    // frames and the test would prove little.
    while (frame < 20000 || reads.load() < 2000)
    {
        ++frame;
        // Reading, changing and writing back in separate steps works here because this thread is
        // the only writer.
        SimulatorState s = data.GetState();
        s.latitude = s.longitude = s.altitude = s.heading = s.frameTime = frame;
        s.com1Active = s.com2Standby = s.parameterBits = static_cast<uint32_t>(frame);
        data.SetState(s);
    }
    // The reader has to be joined before the result is read, and a std::thread destroyed while
    // still joinable would end the program.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(data.GetState().com1Active, static_cast<uint32_t>(frame));
}

// A request written while the frame loop takes the previous ones is never lost: every request
// is either taken by some frame or still pending at the end.
TEST(SimulatorData, RequestsWrittenDuringTakeAreNotLost)
{
    SimulatorData data;
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::thread frameLoop([&] {
        while (!done.load())
            if (data.TakeRequests().squawk != 0)
                ++taken;
    });
    const int writes = 1000;
    for (int i = 0; i < writes; ++i)
    {
        // Gives 1000 to 1999 here, never 0, which stands for "no request" and would not be
        // counted.
        data.RequestSquawk(1000 + static_cast<uint16_t>(i % 7000));
        // Wait until that request has been taken before writing the next one.
        while (data.GetRequests().squawk != 0)
            std::this_thread::yield();
    }
    done = true;
    // The last request may already be cleared but not yet counted; after the join, the count is
    // final.
    frameLoop.join();
    EXPECT_EQ(taken.load(), writes);
}
