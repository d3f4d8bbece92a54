#include "ASIOCore.h"

#include "Log.h"
#include "Utility.h"

#include <chrono>
#include <exception>
#include <mutex>

asio::io_context sASIOCoreIOService;
std::thread *pASIOCoreThread = nullptr;
std::atomic<bool> bASIOCoreThreadContinue{false};

namespace
{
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
        if (bASIOCoreThreadContinue.load())
        {
            sASIOCoreIOService.restart();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
