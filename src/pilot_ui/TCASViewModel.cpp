/*
 * Collects traffic reports into a map of records by callsign, ages them out on a repeating timer,
 * and turns alert codes into sounds according to the mode, the sound switch and a latch. Reports
 * and alerts arrive through the network client's signals and are moved to this object's thread
 * before they touch any state. The cleanup timer and the latch timer both run on the replaceable
 * clock. Changes to the display settings are announced through dataChanged, whereas traffic
 * updates emit nothing.
 */
#include "TCASViewModel.h"

#include "ApiClock.h"
#include "ExternalInterfaceNetworkClient.h"
#include "Log.h"
#include "MainViewModel.h"
#include "TCASTrafficModel.h"

#include <QMutexLocker>
#include <QQmlEngine>
#include <QStringList>
#include <QThread>

#include <utility>


TCASViewModel *sTCASViewModel = nullptr;

TCASViewModel::TCASViewModel(QObject *parent) : QObject(parent), m_clock(ApiClock::system())
{
    connect(this, &TCASViewModel::alertPlayed, this, &TCASViewModel::onAlertPlayed);
    // The client has to exist by now for its reports to be connected here; without it the view
    // model still runs, and its cleanup timer is still started.
    if (sExternalInterfaceNetworkClient)
    {
        connect(sExternalInterfaceNetworkClient.get(), &ExternalInterfaceNetworkClient::tcasTrafficReceived, this,
                &TCASViewModel::updateTraffic);
        connect(sExternalInterfaceNetworkClient.get(), &ExternalInterfaceNetworkClient::tcasAlertReceived, this,
                &TCASViewModel::playAlertSound);
    }
    scheduleCleanup();
}

TCASViewModel::~TCASViewModel() = default;

void TCASViewModel::setClock(ApiClock *clock)
{
    // Null goes back to the system clock. The clock is kept as a plain pointer and not deleted
    // here, so it must stay valid while it is set.
    m_clock = clock != nullptr ? clock : ApiClock::system();
    scheduleCleanup();
}

qint64 TCASViewModel::nowSeconds() const
{
    return m_clock->now().toSecsSinceEpoch();
}

void TCASViewModel::scheduleCleanup()
{
    // The callback compares its own number with the latest one. If schedule 1 is pending when
    // setClock starts schedule 2, the callback of 1 returns without cleaning or rearming, so only
    // one chain of timers goes on.
    const quint64 schedule = ++m_cleanupSchedule;
    m_clock->singleShot(CleanupIntervalMs, this, [this, schedule] {
        if (schedule != m_cleanupSchedule)
            return;
        cleanUpTraffic();
        scheduleCleanup();
    });
}

// ---- Display settings ------------------------------------------------------------------------------

void TCASViewModel::setRange(int range)
{
    if (m_range == range)
        return;
    m_range = range;
    // The properties share this one notify signal, so a changed setting also makes QML bindings on
    // tcasTrafficList read the map again.
    emit dataChanged();
}

void TCASViewModel::setMode(Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit dataChanged();
}

void TCASViewModel::setFilter(Filter filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    emit dataChanged();
}

void TCASViewModel::setSoundOn(bool soundOn)
{
    if (m_soundOn == soundOn)
        return;
    m_soundOn = soundOn;
    emit dataChanged();
}

void TCASViewModel::decreaseRange()
{
    switch (m_range)
    {
    case 3:
    case 5:
        m_range = 3;
        break;
    case 15:
        m_range = 10;
        break;
    case 20:
        m_range = 15;
        break;
    case 40:
        m_range = 20;
        break;
    // A range of 10 is handled here and becomes 5, as does a value that is not one of the steps.
    default:
        m_range = 5;
        break;
    }
    emit dataChanged();
}

void TCASViewModel::increaseRange()
{
    switch (m_range)
    {
    case 5:
        m_range = 10;
        break;
    case 10:
        m_range = 15;
        break;
    case 15:
        m_range = 20;
        break;
    case 20:
    case 40:
        m_range = 40;
        break;
    // A range of 3 is handled here and becomes 5.
    default:
        m_range = 5;
        break;
    }
    emit dataChanged();
}

void TCASViewModel::changeMode()
{
    switch (m_mode)
    {
    case STANDBY:
        m_mode = TA;
        break;
    case TA:
        m_mode = TA_RA;
        break;
    case TA_RA:
        m_mode = STANDBY;
        break;
    }
    emit dataChanged();
}

void TCASViewModel::changeFilter()
{
    switch (m_filter)
    {
    case ALL:
        m_filter = NORMAL;
        break;
    case NORMAL:
        m_filter = ABOVE;
        break;
    case ABOVE:
        m_filter = BELOW;
        break;
    case BELOW:
        m_filter = ALL;
        break;
    }
    emit dataChanged();
}

void TCASViewModel::toggleSoundOn()
{
    m_soundOn = !m_soundOn;
    emit dataChanged();
}

// ---- Traffic ---------------------------------------------------------------------------------------

QVariantMap TCASViewModel::tcasTrafficList() const
{
    QMutexLocker lock(&m_trafficLock);
    // The copy holds the same record pointers as the map, so it shows later updates to those
    // records, but not callsigns added or dropped afterwards.
    return m_traffic;
}

TCASTrafficModel *TCASViewModel::traffic(const QString &callsign) const
{
    QMutexLocker lock(&m_trafficLock);
    // An unknown callsign yields an invalid QVariant, which converts to a null pointer.
    return m_traffic.value(callsign).value<TCASTrafficModel *>();
}

void TCASViewModel::updateTraffic(const QString &callsign, double latitude, double longitude, int altitude, int speed,
                                  int heading, int verticalSpeed, const QString &xpdrMode, const QString &level)
{
    if (QThread::currentThread() != thread())
    {
        // The records are read by the window on the GUI thread: written there only.
        QMetaObject::invokeMethod(this, [=, this] {
            // Runs on this object's thread, where the check above passes. The lambda holds copies
            // of the arguments, since the caller may have returned by then, and the report is
            // stamped with the time it is handled here.
            updateTraffic(callsign, latitude, longitude, altitude, speed, heading, verticalSpeed, xpdrMode, level);
        });
        return;
    }
    const TCASTrafficModel::TrafficType type = TCASTrafficModel::trafficTypeFromLevel(level);
    const qint64 now = nowSeconds();
    QMutexLocker lock(&m_trafficLock);
    auto *record = m_traffic.value(callsign).value<TCASTrafficModel *>();
    if (record == nullptr)
    {
        record = new TCASTrafficModel(this);
        // Never handed to the QML engine's garbage collector.
        QQmlEngine::setObjectOwnership(record, QQmlEngine::CppOwnership);
        m_traffic.insert(callsign, QVariant::fromValue(record));
    }
    record->update(callsign, latitude, longitude, altitude, speed, heading, verticalSpeed, xpdrMode, type, now);
}

void TCASViewModel::cleanUpTraffic()
{
    const qint64 now = nowSeconds();
    QList<QPointer<TCASTrafficModel>> dropped;
    {
        QMutexLocker lock(&m_trafficLock);
        QStringList expired;
        for (auto it = m_traffic.cbegin(); it != m_traffic.cend(); ++it)
        {
            auto *record = it.value().value<TCASTrafficModel *>();
            // A record last reported at second 100 is kept at 120 and dropped from 121 on. With a
            // cleanup every 10 seconds, one reported at 0 passes the cleanup at 20, is dropped at
            // 30 and deleted at 40.
            if (record == nullptr || now - record->lastUpdate() > TrafficTimeoutSeconds)
                expired.append(it.key());
        }
        // The keys are collected first because taking entries out during the loop above would
        // invalidate its iterator.
        for (const QString &callsign : expired)
        {
            if (auto *record = m_traffic.take(callsign).value<TCASTrafficModel *>())
                dropped.append(record);
        }
    }
    // Those dropped a cleanup ago are no longer in any copy the window still paints from.
    for (const QPointer<TCASTrafficModel> &record : std::as_const(m_retired))
        delete record.data();
    m_retired = dropped;
}

// ---- Alerts ----------------------------------------------------------------------------------------

int TCASViewModel::alertSoundSlot(int code)
{
    // Codes do not follow the slot order, so they cannot be computed from one another: code 8
    // gives slot 18, code 10 slot 15, code 14 slot 23 and code 15 slot 22.
    switch (code)
    {
    case 1:
        return SoundType::TcasTraffic;
    case 3:
        return SoundType::TcasClearOfConflict;
    case 4:
        return SoundType::TcasClimb;
    case 5:
        return SoundType::TcasDescend;
    case 6:
        return SoundType::TcasMonitorVerticalSpeed6;
    case 7:
        return SoundType::TcasMonitorVerticalSpeed7;
    case 8:
        return SoundType::TcasClimbNow;
    case 9:
        return SoundType::TcasDescendNow;
    case 10:
        return SoundType::TcasIncreaseClimb;
    case 11:
        return SoundType::TcasIncreaseDescent;
    case 12:
        return SoundType::TcasMonitorVerticalSpeed12;
    case 13:
        return SoundType::TcasMonitorVerticalSpeed13;
    case 14:
        // The unit's code 14 is a climb that crosses the intruder's altitude, 15 a crossing descent.
        return SoundType::TcasCrossingClimb;
    case 15:
        return SoundType::TcasCrossingDescend;
    default:
        return -1;
    }
}

void TCASViewModel::playAlertSound(int index)
{
    if (QThread::currentThread() != thread())
    {
        QMetaObject::invokeMethod(this, [this, index] { playAlertSound(index); });
        return;
    }
    sLog->Debug("Play TCAS Alert: %d", index);
    // Muted or in standby, the method returns before the latch is looked at, so such an alert
    // neither sets nor clears it.
    if (!m_soundOn)
    {
        sLog->Debug("TCAS Alert Sound Muted");
        return;
    }
    if (m_mode == STANDBY)
        return;
    if (m_alertLatch.load())
    {
        // While latched, code 4 is dropped, code 0 clears the latch and then ends silently at the
        // next check, and code 3 clears it and goes on to play.
        if (index != 0 && index != 3)
            return; // within the latch: ignored
        m_alertLatch.store(false);
    }
    if (index < 1)
        return;

    // Sender and receiver share this thread, so onAlertPlayed has run and the latch is set before
    // the slot is chosen.
    emit alertPlayed();
    // In mode TA this stays the sound for every code from 1 up; only TA_RA looks up a sound for
    // the code.
    int slot = SoundType::TcasTraffic;
    if (m_mode == TA_RA)
    {
        slot = alertSoundSlot(index);
        if (slot < 0)
            return; // code 2 and codes above 15 have no sound of their own
    }
    if (sMainViewModel)
        sMainViewModel->playSound(SoundType(slot));
}

void TCASViewModel::onAlertPlayed()
{
    // Keeps a repeated signal from starting a second timer while the latch is set; playAlertSound
    // has cleared the latch by the time it emits.
    if (m_alertLatch.load())
        return;
    m_alertLatch.store(true);
    m_clock->singleShot(AlertLatchMs, this, [this] { alertSoundCompleted(); });
}

void TCASViewModel::alertSoundCompleted()
{
    m_alertLatch.store(false);
}
