#include "ASIOCore.h"

#include "Log.h"
#include "Utility.h"

#include <asio/executor_work_guard.hpp>

#include <exception>
#include <mutex>

asio::io_context sASIOCoreIOService;
std::thread *pASIOCoreThread = nullptr;
std::atomic<bool> bASIOCoreThreadContinue{false};

namespace
{
// The most handlers the thread runs after a stop before it ends.
constexpr int kDrainLimit = 10000;

// Serialises Initialize and Shutdown against each other.
std::mutex &LifecycleMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

void ASIOCore_Initialize()
{
    std::lock_guard<std::mutex> lock(LifecycleMutex());
    if (pASIOCoreThread != nullptr)
    {
        sLog->Warn("ASIOCore: already running, second initialisation ignored");
        return;
    }
    sLog->Info("ASIOCore: Initializing ...");
    // The flag is raised here, before the thread exists, so that a Shutdown right after this
    // call always finds it set and the thread always sees it cleared.
    bASIOCoreThreadContinue.exchange(true);
    pASIOCoreThread = new std::thread(ASIOCoreThreadRoutine);
}

void ASIOCoreThreadRoutine()
{
    SystemUtility::NameThisThread("xelt-io");
    // Counts as work, so that the run call waits for the next completion while the program has
    // no socket work instead of returning: only a stop makes it return.
    auto idle = asio::make_work_guard(sASIOCoreIOService);
    while (bASIOCoreThreadContinue.load())
    {
        try
        {
            sASIOCoreIOService.run();
        }
        catch (const std::exception &e)
        {
            // A completion handler let an exception escape. Log it and keep serving the others.
            sLog->Error("ASIOCore: exception in a completion handler: %s", e.what());
            continue;
        }
        catch (...)
        {
            sLog->Error("ASIOCore: unknown exception in a completion handler");
            continue;
        }
        // Stopped: by the shutdown, which has cleared the flag before, so the loop ends.
        if (bASIOCoreThreadContinue.load())
            sASIOCoreIOService.restart();
    }
    idle.reset();
    // What became ready before the stop still runs, here: above all the closes that a Disconnect
    // from another thread leaves to this thread, so that a stopped thread holds no descriptor
    // until it runs again (the plugin's next enable). Operations still waiting for their socket or
    // timer stay for the next run. Bounded, in case a handler keeps posting itself.
    sASIOCoreIOService.restart();
    for (int i = 0; i < kDrainLimit; ++i)
    {
        try
        {
            if (sASIOCoreIOService.poll_one() == 0)
                break;
        }
        catch (const std::exception &e)
        {
            sLog->Error("ASIOCore: exception in a completion handler: %s", e.what());
        }
        catch (...)
        {
            sLog->Error("ASIOCore: unknown exception in a completion handler");
        }
    }
    sLog->Info("ASIOCore: Terminated.");
    sASIOCoreIOService.restart();
}

void ASIOCore_Shutdown()
{
    std::lock_guard<std::mutex> lock(LifecycleMutex());
    bASIOCoreThreadContinue.exchange(false);
    sASIOCoreIOService.stop();
    if (pASIOCoreThread != nullptr)
    {
        if (pASIOCoreThread->joinable())
            pASIOCoreThread->join();
        delete pASIOCoreThread;
        pASIOCoreThread = nullptr;
    }
}
