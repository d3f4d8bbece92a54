#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The desktop program's mirror of the plugin's own-aircraft and network state, as the plugin reports
// it over the UI link: position and attitude, transponder, both COM radios with their station
// names and the stations heard, the active radio and dual receive, the network status and
// callsign, and the aircraft-label switch. A plain holder whose setters signal only real changes.
//
// One instance, sSimulatorData, made by start-up and registered as a QML singleton. It belongs to
// the GUI thread and is only read and written there: the UI-link client hands what it decodes on
// its I/O thread over to the GUI thread before it writes here.
class SimulatorData : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool onGround READ onGround WRITE setOnGround NOTIFY onGroundChanged)
    Q_PROPERTY(NetworkStatus networkStatus READ networkStatus WRITE setNetworkStatus NOTIFY networkStatusChanged)
    Q_PROPERTY(QString networkCallsign READ networkCallsign WRITE setNetworkCallsign NOTIFY networkCallsignChanged)
    Q_PROPERTY(int altitude READ altitude NOTIFY altitudeChanged)
    Q_PROPERTY(int roundedAltitude READ roundedAltitude NOTIFY altitudeChanged)
    Q_PROPERTY(int pressureAltitude READ pressureAltitude NOTIFY altitudeChanged)
    Q_PROPERTY(int xpdrCodeA READ xpdrCodeA WRITE setXpdrCodeA NOTIFY xpdrCodeAChanged)
    Q_PROPERTY(TransponderMode xpdrMode READ xpdrMode WRITE setXpdrMode NOTIFY xpdrModeChanged)
    Q_PROPERTY(int radioCom1Freq READ radioCom1Freq WRITE setRadioCom1Freq NOTIFY radioCom1FreqChanged)
    Q_PROPERTY(QString radioCom1Name READ radioCom1Name WRITE setRadioCom1Name NOTIFY radioCom1NameChanged)
    Q_PROPERTY(QStringList radioCom1EmittingStations READ radioCom1EmittingStations WRITE
                   setRadioCom1EmittingStations NOTIFY radioCom1EmittingStationsChanged)
    Q_PROPERTY(int radioCom2Freq READ radioCom2Freq WRITE setRadioCom2Freq NOTIFY radioCom2FreqChanged)
    Q_PROPERTY(QString radioCom2Name READ radioCom2Name WRITE setRadioCom2Name NOTIFY radioCom2NameChanged)
    Q_PROPERTY(QStringList radioCom2EmittingStations READ radioCom2EmittingStations WRITE
                   setRadioCom2EmittingStations NOTIFY radioCom2EmittingStationsChanged)
    Q_PROPERTY(int radioActive READ radioActive WRITE setRadioActive NOTIFY radioActiveChanged)
    Q_PROPERTY(bool radioDualReceive READ radioDualReceive WRITE setRadioDualReceive NOTIFY radioDualReceiveChanged)
    Q_PROPERTY(bool tagging READ tagging WRITE setTagging NOTIFY taggingChanged)

public:
    enum NetworkStatus
    {
        DISCONNECTED = 0,
        CONNECTING = 1,
        CONNECTED = 2,
    };
    Q_ENUM(NetworkStatus)

    enum TransponderMode
    {
        STANDBY = 0,
        ALTICODER = 1,
    };
    Q_ENUM(TransponderMode)

    explicit SimulatorData(QObject *parent = nullptr);

    bool onGround() const { return m_onGround; }
    NetworkStatus networkStatus() const { return m_networkStatus; }
    QString networkCallsign() const { return m_networkCallsign; }
    // Whole feet. Also invokable: the screens and the back end poll them.
    Q_INVOKABLE int altitude() const { return m_altitude; }
    // The altitude cut to whole hundreds of feet, toward zero (1299 gives 1200, -150 gives -100).
    Q_INVOKABLE int roundedAltitude() const { return m_altitude / 100 * 100; }
    Q_INVOKABLE int pressureAltitude() const { return m_pressureAltitude; }
    int xpdrCodeA() const { return m_xpdrCodeA; }
    TransponderMode xpdrMode() const { return m_xpdrMode; }
    int radioCom1Freq() const { return m_radioCom1Freq; }
    QString radioCom1Name() const { return m_radioCom1Name; }
    QStringList radioCom1EmittingStations() const { return m_radioCom1EmittingStations; }
    int radioCom2Freq() const { return m_radioCom2Freq; }
    QString radioCom2Name() const { return m_radioCom2Name; }
    QStringList radioCom2EmittingStations() const { return m_radioCom2EmittingStations; }
    int radioActive() const { return m_radioActive; }
    bool radioDualReceive() const { return m_radioDualReceive; }
    bool tagging() const { return m_tagging; }

    // Values without change signals; the screens poll them.
    Q_INVOKABLE double latitude() const { return m_latitude; }
    Q_INVOKABLE double longitude() const { return m_longitude; }
    Q_INVOKABLE double heading() const { return m_heading; }

    void setOnGround(bool onGround);
    void setNetworkStatus(NetworkStatus status);
    void setNetworkCallsign(const QString &callsign);
    void setXpdrCodeA(int code);
    void setXpdrMode(TransponderMode mode);
    void setRadioCom1Freq(int frequency);
    void setRadioCom1Name(const QString &name);
    void setRadioCom1EmittingStations(const QStringList &stations);
    void setRadioCom2Freq(int frequency);
    void setRadioCom2Name(const QString &name);
    void setRadioCom2EmittingStations(const QStringList &stations);
    void setRadioActive(int radio);
    void setRadioDualReceive(bool dualReceive);
    void setTagging(bool tagging);

    // Latitude and longitude are stored without a signal; on-ground signals its own change; the
    // two altitudes are rounded to whole feet (halves away from zero) and signal together, once,
    // when either rounded value changed. A value that is not finite leaves its member unchanged.
    void setPosition(double latitude, double longitude, double altitude, bool onGround, double pressureAltitude);
    // Stored without a signal; only the heading is read.
    void setAttitude(double pitch, double bank, double heading);

    // Whether a SELCAL call on that frequency (kHz) is heard: on either COM frequency with dual
    // receive on, otherwise on the active radio's (COM1 when the active radio is 1, else COM2).
    bool isSELCALTonePlayed(int frequency) const;

signals:
    void onGroundChanged();
    void networkStatusChanged();
    void networkCallsignChanged();
    void altitudeChanged();
    void xpdrCodeAChanged();
    void xpdrModeChanged();
    void radioCom1FreqChanged();
    void radioCom1NameChanged();
    void radioCom1EmittingStationsChanged();
    void radioCom2FreqChanged();
    void radioCom2NameChanged();
    void radioCom2EmittingStationsChanged();
    void radioActiveChanged();
    void radioDualReceiveChanged();
    void taggingChanged();

private:
    NetworkStatus m_networkStatus = DISCONNECTED;
    QString m_networkCallsign;
    double m_latitude = 0;
    double m_longitude = 0;
    int m_altitude = 0;
    int m_pressureAltitude = 0;
    bool m_onGround = true;
    double m_pitch = 0;
    double m_bank = 0;
    double m_heading = 0;
    int m_xpdrCodeA = 0;
    TransponderMode m_xpdrMode = STANDBY;
    int m_radioActive = 1;
    bool m_radioDualReceive = false;
    int m_radioCom1Freq = 0;
    QString m_radioCom1Name;
    QStringList m_radioCom1EmittingStations;
    int m_radioCom2Freq = 0;
    QString m_radioCom2Name;
    QStringList m_radioCom2EmittingStations;
    bool m_tagging = false;
};

// The program's one state mirror, set by start-up.
extern SimulatorData *sSimulatorData;
