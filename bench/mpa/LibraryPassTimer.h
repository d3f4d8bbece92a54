#pragma once

// Times the multiplayer-aircraft library's flight-loop pass in the stand-in host: two flight
// loops of the benchmark's own, one created before the library's loop and one after it, which
// the host runs in creation order around it. Each frame's pass is recorded while recording is on:
// its wall time, its time on the main thread's clock (ThreadClockUs), and the time inside the
// simulator's functions within it (the host's count).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "SimHost.h"
#include "XPLMProcessing.h"

class LibraryPassTimer
{
public:
    // Create before the library's flight loop exists (before its first aircraft).
    LibraryPassTimer() { m_before = CreateLoop(&Before); }
    ~LibraryPassTimer() { Destroy(); }
    // Destroys both loops (before the host is reset).
    void Destroy()
    {
        if (m_before != nullptr)
            XPLMDestroyFlightLoop(m_before);
        if (m_after != nullptr)
            XPLMDestroyFlightLoop(m_after);
        m_before = m_after = nullptr;
    }
    LibraryPassTimer(const LibraryPassTimer &) = delete;
    LibraryPassTimer &operator=(const LibraryPassTimer &) = delete;

    // Call once the library's flight loop exists (after its first aircraft).
    void StartAfterLoop()
    {
        if (m_after == nullptr)
            m_after = CreateLoop(&After);
    }

    void Record(bool on, size_t expected = 0)
    {
        if (on)
        {
            Passes().clear();
            Passes().reserve(expected);
            ThreadPasses().clear();
            ThreadPasses().reserve(expected);
            SimPasses().clear();
            SimPasses().reserve(expected);
        }
        Recording() = on;
    }
    // Pass times in microseconds, in frame order.
    static std::vector<double> &Passes()
    {
        static std::vector<double> passes;
        return passes;
    }

    // The same passes on the main thread's clock (ThreadClockUs).
    static std::vector<double> &ThreadPasses()
    {
        static std::vector<double> passes;
        return passes;
    }
    // The same passes' time inside the simulator's functions, in the host's ticks
    // (SimHost::EntryTickSeconds).
    static std::vector<uint64_t> &SimPasses()
    {
        static std::vector<uint64_t> passes;
        return passes;
    }
    // The main thread's clock in microseconds: its CPU time, unless UseCounterClock. Reading the
    // CPU clock is a system call (about 1.6 us on the virtual machines here, and where the kernel
    // isolates its page tables without PCID it also empties the TLB, so that the part it starts
    // runs cold): a benchmark that times several short parts of every frame would measure its own
    // clock reads. The processor's time-stamp counter costs a few nanoseconds and leaves the TLB
    // alone; it counts wall time, so a part during which the thread waited for a core counts the
    // wait (rare and only upwards: the medians do not notice, a 99th percentile may).
    static double ThreadClockUs() { return CounterClock() ? CounterUs() : ThreadCpuUs(); }
    // Switches ThreadClockUs to the time-stamp counter (calibrated here, once: call before timing).
    static void UseCounterClock(bool on)
    {
        if (on)
            CounterUs();
        CounterClock() = on;
    }
    // Microseconds on the time-stamp counter since its calibration (the steady clock elsewhere).
    static double CounterUs()
    {
#if defined(__x86_64__) || defined(__i386__)
        struct Calibration
        {
            uint64_t base = 0;
            double usPerTick = 0.0;
        };
        static const Calibration calibration = [] {
            Calibration c;
            const auto wall0 = std::chrono::steady_clock::now();
            c.base = __rdtsc();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const uint64_t ticks = __rdtsc() - c.base;
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wall0).count();
            c.usPerTick = ticks > 0 ? us / static_cast<double>(ticks) : 0.0;
            return c;
        }();
        return static_cast<double>(__rdtsc() - calibration.base) * calibration.usPerTick;
#else
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
#endif
    }
    // The calling thread's CPU time in microseconds.
    static double ThreadCpuUs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
    }

    // A percentile of a set of times (50: the median).
    static double Percentile(std::vector<double> times, int percent)
    {
        if (times.empty())
            return 0.0;
        std::sort(times.begin(), times.end());
        return times[std::min(times.size() - 1, times.size() * static_cast<size_t>(percent) / 100)];
    }

private:
    using Clock = std::chrono::steady_clock;

    static Clock::time_point &Start()
    {
        static Clock::time_point start;
        return start;
    }
    static bool &Recording()
    {
        static bool recording = false;
        return recording;
    }
    static bool &CounterClock()
    {
        static bool on = false;
        return on;
    }
    static double &ThreadStart()
    {
        static double start = 0.0;
        return start;
    }
    static uint64_t &SimStart()
    {
        static uint64_t start = 0;
        return start;
    }
    static float Before(float, float, int, void *)
    {
        SimStart() = simhost::Host().EntryTicks();
        ThreadStart() = ThreadClockUs();
        Start() = Clock::now();
        return -1.0f;
    }
    static float After(float, float, int, void *)
    {
        if (Recording())
        {
            Passes().push_back(std::chrono::duration<double, std::micro>(Clock::now() - Start()).count());
            ThreadPasses().push_back(ThreadClockUs() - ThreadStart());
            SimPasses().push_back(simhost::Host().EntryTicks() - SimStart());
        }
        return -1.0f;
    }
    static XPLMFlightLoopID CreateLoop(XPLMFlightLoop_f f)
    {
        XPLMCreateFlightLoop_t params{static_cast<int>(sizeof(XPLMCreateFlightLoop_t)),
                                      xplm_FlightLoop_Phase_BeforeFlightModel, f, nullptr};
        XPLMFlightLoopID id = XPLMCreateFlightLoop(&params);
        XPLMScheduleFlightLoop(id, -1.0f, 0);
        return id;
    }

    XPLMFlightLoopID m_before = nullptr;
    XPLMFlightLoopID m_after = nullptr;
};
