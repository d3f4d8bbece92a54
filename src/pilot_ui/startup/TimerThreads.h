#pragma once

#include <QThread>

// The program's two timer threads. Each runs a timer in a thread of its own; every timeout is
// delivered queued to the thread object, which belongs to the GUI thread, so the work of tick()
// runs there, and stops as soon as the GUI thread's event loop has returned.

// Every 50 ms: the main view model's tick (the screens' clocks and repaint text).
class TickThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int PeriodMs = 50;
    using QThread::QThread;

protected:
    void run() override;

private slots:
    void tick();
};

// Every 60 s: a ping to the plugin over the UI link while the network session is connected.
class PingThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int PeriodMs = 60000;
    using QThread::QThread;

protected:
    void run() override;

private slots:
    void tick();
};
