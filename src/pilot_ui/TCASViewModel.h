#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>

class ApiClock;
class TCASTrafficModel;

// The TCAS display's back end: the traffic the plugin's TCAS unit reports (one TCASTrafficModel
// per target callsign), dropped when a target is no longer reported, the display settings the TCAS
// window's buttons change (range, mode, filter, sound), and the aural TCAS alerts, played through
// the main view model's sounds.
//
// Threads. The view model belongs to the GUI thread. The UI-link client hands the plugin's
// reports over to the GUI thread before it calls updateTraffic and playAlertSound; a call from
// another thread is handed over the same way, so the records the window reads are only ever
// written on the GUI thread. The traffic lock guards the map, and reading tcasTrafficList copies
// it under that lock.
//
// Records. Each record is a child of the view model, owned by C++ (never by the QML engine). A
// record that the cleanup drops is kept alive until the cleanup after that, so a copy of the map
// that the window took before the drop never points at freed memory; QML's own references to a
// record read nothing once it is finally deleted (the engine tracks the objects it hands out).
//
// Time. The records' report times, the cleanup period and the alert latch run on a clock that
// tests replace (the system clock by default).
//
// One instance, sTCASViewModel, made by start-up after the main view model.
class TCASViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int range READ range WRITE setRange NOTIFY dataChanged)
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY dataChanged)
    Q_PROPERTY(Filter filter READ filter WRITE setFilter NOTIFY dataChanged)
    Q_PROPERTY(bool soundOn READ soundOn WRITE setSoundOn NOTIFY dataChanged)
    Q_PROPERTY(QVariantMap tcasTrafficList READ tcasTrafficList NOTIFY dataChanged)

public:
    enum Mode : int
    {
        STANDBY = 0,
        TA = 1,
        TA_RA = 2,
    };
    Q_ENUM(Mode)

    enum Filter : int
    {
        ALL = 0,
        NORMAL = 1,
        ABOVE = 2,
        BELOW = 3,
    };
    Q_ENUM(Filter)

    // Targets not reported for longer than this many seconds are dropped by the cleanup.
    static constexpr int TrafficTimeoutSeconds = 20;
    static constexpr int CleanupIntervalMs = 10000;
    // After an alert has played, further alerts (but "clear of conflict") wait this long.
    static constexpr int AlertLatchMs = 3000;

    explicit TCASViewModel(QObject *parent = nullptr);
    ~TCASViewModel() override;

    // Replaces the clock (tests): report times, the cleanup period and the latch run on it. The
    // cleanup is rescheduled on the new clock.
    void setClock(ApiClock *clock);

    int range() const { return m_range; }
    Mode mode() const { return m_mode; }
    Filter filter() const { return m_filter; }
    bool soundOn() const { return m_soundOn; }
    void setRange(int range);
    void setMode(Mode mode);
    void setFilter(Filter filter);
    void setSoundOn(bool soundOn);

    // A copy of the traffic map: target callsign -> its TCASTrafficModel*.
    QVariantMap tcasTrafficList() const;
    // The record of a callsign, or null.
    TCASTrafficModel *traffic(const QString &callsign) const;
    // Whether an alert has played in the last AlertLatchMs.
    bool alertLatched() const { return m_alertLatch.load(); }

    // 3 and 5 become 3, 15 becomes 10, 20 becomes 15, 40 becomes 20, anything else 5.
    Q_INVOKABLE void decreaseRange();
    // 5 becomes 10, 10 becomes 15, 15 becomes 20, 20 and 40 become 40, anything else 5.
    Q_INVOKABLE void increaseRange();
    // STANDBY -> TA -> TA_RA -> STANDBY.
    Q_INVOKABLE void changeMode();
    // ALL -> NORMAL -> ABOVE -> BELOW -> ALL.
    Q_INVOKABLE void changeFilter();
    Q_INVOKABLE void toggleSoundOn();

    // One target report: its level "2", "3" or "4" (anything else: other traffic).
    void updateTraffic(const QString &callsign, double latitude, double longitude, int altitude, int speed,
                       int heading, int verticalSpeed, const QString &xpdrMode, const QString &level);
    // One aural alert code of the plugin's TCAS unit.
    void playAlertSound(int index);

    // The sound slot an alert code plays in mode TA_RA; -1 for a code without a sound.
    static int alertSoundSlot(int code);

signals:
    void dataChanged();
    void alertPlayed();

private slots:
    void onAlertPlayed();
    void alertSoundCompleted();
    void cleanUpTraffic();

private:
    qint64 nowSeconds() const;
    void scheduleCleanup();

    ApiClock *m_clock;
    // Counts cleanup schedules: a timer of an earlier schedule (another clock) does nothing.
    quint64 m_cleanupSchedule = 0;
    QVariantMap m_traffic;
    // Records dropped by the last cleanup, deleted by the next.
    QList<QPointer<TCASTrafficModel>> m_retired;
    int m_range = 10;
    Mode m_mode = STANDBY;
    Filter m_filter = NORMAL;
    std::atomic<bool> m_alertLatch{false};
    bool m_soundOn = true;
    mutable QMutex m_trafficLock;
};

// The program's one TCAS view model, set by start-up.
extern TCASViewModel *sTCASViewModel;
