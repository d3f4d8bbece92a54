#include "TimerThreads.h"

#include <QTimer>

#include <memory>

#include "ExternalInterfaceNetworkClient.h"
#include "MainViewModel.h"
#include "SimulatorData.h"

namespace
{
// A timer made inside the running thread, whose timeouts reach the thread object's slot queued
// (the object lives on the GUI thread). It lives until the thread's event loop ends.
template <class Thread> std::unique_ptr<QTimer> startPeriodicTimer(Thread *thread, void (Thread::*slot)(), int periodMs)
{
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, thread, slot);
    timer->start(periodMs);
    return timer;
}
} // namespace

void TickThread::run()
{
    const auto timer = startPeriodicTimer(this, &TickThread::tick, PeriodMs);
    exec();
}

void TickThread::tick()
{
    if (sMainViewModel != nullptr)
        sMainViewModel->tick();
}

void PingThread::run()
{
    const auto timer = startPeriodicTimer(this, &PingThread::tick, PeriodMs);
    exec();
}

void PingThread::tick()
{
    if (sSimulatorData != nullptr && sExternalInterfaceNetworkClient &&
        sSimulatorData->networkStatus() == SimulatorData::CONNECTED)
        sExternalInterfaceNetworkClient->Send_CL_PING();
}
