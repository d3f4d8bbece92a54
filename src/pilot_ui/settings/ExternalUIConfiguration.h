#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>

#include "SecretStore.h"

// The desktop program's persisted settings: where the plugin is and the UI link's key, the
// pilot's network id, password and refresh token, the choices of the network-connect form and two
// display options. The settings live in Qt's settings store (native format, user scope,
// organisation "PilotClient", application "XELT Pilot Client"), in a file readable by its owner
// only; the two secrets, "network/password" and "network/refresh_token", live in the platform
// keychain under those names, never in that file.
//
// A plain holder: setters change only the value in memory, and nothing is stored until
// saveConfiguration. One instance, sExternalUIConfiguration, made and loaded at start-up and
// registered as a QML singleton whose getters and setters are invokable. GUI thread only, except
// lastCallsign(), which any thread may call.
class ExternalUIConfiguration : public QObject
{
    Q_OBJECT

public:
    // The keychain service under which the program keeps its secrets.
    static constexpr const char *KeychainService = "XELT Pilot Client";
    // The plugin's UI-link port while no other is set.
    static constexpr quint16 DefaultUiLinkPort = 4827;
    // The network's flight-plan filing site while no other is set.
    static constexpr const char *DefaultFlightPlanFilingUrl = "https://flightplan.xelt.network/";

    explicit ExternalUIConfiguration(QObject *parent = nullptr);
    // The same with the secrets under another keychain service (tests).
    ExternalUIConfiguration(const QString &keychainService, QObject *parent);
    ~ExternalUIConfiguration() override;

    // Reads every key into its member (the secrets from the keychain, waiting for it). Numbers
    // and flags that do not read back fall back to their defaults. A secret found in the
    // settings file (written there by an older program) is taken when the keychain has none and
    // handed to the keychain; it leaves the file once the keychain has stored it (or the keychain
    // holds a value of its own, or the value in use is no longer that one). Without a keychain it
    // stays in the file: nothing else would keep it.
    void loadConfiguration();
    // Writes every key from its member (texts trimmed, the callsign also upper-cased), and hands
    // the secrets to the keychain. The settings library writes the file out on its own.
    void saveConfiguration();

    // "127.0.0.1" while no address is stored.
    Q_INVOKABLE QString address() const;
    // The built-in UI-link key while none is stored.
    Q_INVOKABLE QString authorizationKey() const;
    Q_INVOKABLE QString networkUserId() const { return m_networkUserId; }
    Q_INVOKABLE QString networkPassword() const { return m_networkPassword; }
    Q_INVOKABLE QString refreshToken() const { return m_refreshToken; }
    // 0 no voice, 1 transmit and receive, 2 receive only.
    Q_INVOKABLE int useVoice() const { return m_useVoice; }
    Q_INVOKABLE bool hideAdmSupRating() const { return m_hideAdmSupRating; }
    // As last set (or loaded); safe to call from any thread.
    Q_INVOKABLE QString lastCallsign() const;
    Q_INVOKABLE QString mtlAircraft() const { return m_mtlAircraft; }
    Q_INVOKABLE QString mtlVariant() const { return m_mtlVariant; }
    Q_INVOKABLE bool showEmittingStationName() const { return m_showEmittingStationName; }
    Q_INVOKABLE bool alertTaskbarEnabled() const { return m_alertTaskbarEnabled; }

    Q_INVOKABLE void setAddress(const QString &address) { m_address = address; }
    Q_INVOKABLE void setAuthorizationKey(const QString &key) { m_authorizationKey = key; }
    Q_INVOKABLE void setNetworkUserId(const QString &userId) { m_networkUserId = userId; }
    Q_INVOKABLE void setNetworkPassword(const QString &password) { m_networkPassword = password; }
    Q_INVOKABLE void setRefreshToken(const QString &refreshToken) { m_refreshToken = refreshToken; }
    Q_INVOKABLE void setUseVoice(int useVoice) { m_useVoice = useVoice; }
    Q_INVOKABLE void setHideAdmSupRating(bool hideAdmSupRating) { m_hideAdmSupRating = hideAdmSupRating; }
    Q_INVOKABLE void setCallsign(const QString &callsign);
    Q_INVOKABLE void setMtlAircraft(const QString &aircraftCode) { m_mtlAircraft = aircraftCode; }
    Q_INVOKABLE void setMtlVariant(const QString &mtl) { m_mtlVariant = mtl; }
    Q_INVOKABLE void setShowEmittingStationName(bool enabled) { m_showEmittingStationName = enabled; }
    Q_INVOKABLE void setAlertTaskbarEnabled(bool alertTaskbarEnabled) { m_alertTaskbarEnabled = alertTaskbarEnabled; }

    // The web API: its host (with ":port" when not 443), the service-status host that the error
    // texts name, the application's OAuth2 client identifier and secret, and a file of further
    // certificate authorities (PEM) to trust beside the system's. Read by loadConfiguration; the
    // built-in values while a key is absent or empty; never written by saveConfiguration, so a
    // deployment's values stay and the built-in ones are not pinned into the file. Not logged.
    QString webApiHost() const;
    QString serviceStatusHost() const;
    QString webApiClientIdentifier() const;
    QString webApiClientSecret() const;
    QString webApiCertificateAuthorities() const { return m_webApiCertificateAuthorities; }

    // The network's flight-plan filing site that the flight-plan popup links to:
    // "web/flight_plan_filing_url" when it holds an http or https address, else the built-in one.
    // Read by loadConfiguration, never written by saveConfiguration.
    Q_INVOKABLE QString flightPlanFilingUrl() const;

    // The plugin's UI-link port: "zemra/port" when it holds a port (1 to 65535), else 4827. Read
    // by loadConfiguration, never written by saveConfiguration (a test or a plugin set to another
    // port).
    quint16 uiLinkPort() const { return m_uiLinkPort; }

    // Whether the secrets reach the keychain. When they do not, they are kept for this run only
    // and keychainNotice() is the text to show the user (also sent, once, by keychainUnavailable).
    bool secretsPersistent() const { return m_secrets.available(); }
    QString keychainNotice() const { return m_secrets.notice(); }
    // The file the settings are kept in.
    QString fileName() const { return m_settings.fileName(); }
    SecretStore &secretStore() { return m_secrets; }

signals:
    void keychainUnavailable(const QString &notice);

private:
    void restrictFileToOwner();
    // A secret from the keychain, or from the settings file of an older program (moved).
    QString loadSecret(const QString &key, bool trim);
    // Hands the secret to the keychain; a plain copy in the file goes once it is of no more use.
    void saveSecret(const QString &key, const QString &value);
    // Removes the plain copy of that secret from the file once the keychain holds its value.
    void dropPlainCopyIfKept(const QString &key);
    void dropPlainCopy(const QString &key);

    QSettings m_settings;
    SecretStore m_secrets;
    // Secrets an older program left in the file, by key, still there until the keychain has them.
    QHash<QString, QString> m_plainCopies;
    QString m_address;
    QString m_authorizationKey;
    QString m_networkUserId;
    QString m_networkPassword;
    QString m_refreshToken;
    int m_useVoice = 1;
    bool m_hideAdmSupRating = false;
    mutable QMutex m_callsignMutex;
    QString m_callsign;
    QString m_mtlAircraft;
    QString m_mtlVariant;
    bool m_showEmittingStationName = false;
    bool m_alertTaskbarEnabled = true;
    QString m_webApiHost;
    QString m_serviceStatusHost;
    QString m_webApiClientIdentifier;
    QString m_webApiClientSecret;
    QString m_webApiCertificateAuthorities;
    quint16 m_uiLinkPort = DefaultUiLinkPort;
    QString m_flightPlanFilingUrl;
};

// The program's one settings store, set by start-up.
extern ExternalUIConfiguration *sExternalUIConfiguration;
