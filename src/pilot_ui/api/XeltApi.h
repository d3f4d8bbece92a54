#pragma once

#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

#include "OAuth2PasswordGrantFlow.h"
#include "SoftwareDownloadEndpoint.h"

class ApiClock;
class QNetworkReply;

// The desktop program's client of the network's web API. It owns the token flow and turns the
// sign-in steps into its grants, keeps the refresh token in the settings store, and sends the six
// read requests the view models need (profile, permissions, server list, software version list,
// MTL aircraft list, an airport's ATIS frequency). Each reply is checked for its shape only and
// handed on, unparsed, by a signal; only the ATIS reply is read here. Where the web API is, and
// with which client identity and trusted authorities it is reached, come from the settings store
// (sExternalUIConfiguration) at construction. GUI thread only.
class XeltApi : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated WRITE setAuthenticated NOTIFY isAuthenticatedChanged)

public:
    // The simulator types of the endpoint table, in its order; 6 is this system's plugin.
    static constexpr int EndpointCount = 6;

    explicit XeltApi(QObject *parent = nullptr);
    ~XeltApi() override;

    bool isAuthenticated() const { return m_authenticated; }
    void setAuthenticated(bool authenticated);

    // The endpoint of the desktop program's downloads for the UI link's simulator type (types 1 to
    // 4 share that of type 6), or none.
    SoftwareDownloadEndpoint *pilotUiEndpoint() const;
    // The endpoint of exactly the UI link's simulator type, or none.
    SoftwareDownloadEndpoint *pilotCoreEndpoint() const;
    QList<SoftwareDownloadEndpoint *> endpoints() const { return m_endpoints; }

    // The web API's address (scheme, host, port) and a URL on it.
    QUrl baseUrl() const { return m_baseUrl; }
    QUrl apiUrl(const QString &path, const QString &query = QString()) const;
    QString serviceStatusHost() const { return m_serviceStatusHost; }

    OAuth2PasswordGrantFlow *flow() const { return m_flow; }
    // Where the time and the retry timers come from, for this client and its flow (not owned).
    void setClock(ApiClock *clock);

    // The ATIS frequencies known so far, in kHz by airport (0: asked, none known).
    QHash<QString, int> atisFrequencies() const { return m_atisFrequencies; }
    int serverListRetryCount() const { return m_serverListRetryCount; }
    int versionListRetryCount() const { return m_versionListRetryCount; }

public slots:
    void setCredentials(const QString &vid, const QString &password);
    void authorize();
    void deauthorize();
    // Asks for a client token unless one is held or on its way.
    void clientCredentialsAuthorize();
    void requestProfile();
    void requestPermissions();
    void requestServerList();
    void requestVersionList();
    void requestMtlList();
    void requestAtisFrequency(const QString &airport);

signals:
    void isAuthenticatedChanged(bool isAuthenticated);
    void error(const QString &errorType, const QString &errorDescription);
    void authorized();
    void clientCredentialsAuthorized();
    void clientCredentialsFailed();
    void profileReceived(const QJsonDocument &document);
    void permissionsReceived(const QJsonDocument &document);
    void serverListReceived(const QJsonDocument &document);
    void versionListReceived(const QJsonDocument &document);
    void mtlListReceived(const QJsonDocument &document);
    void mtlListRequestFailed();
    void atisFrequencyReceived(const QString &airport, int frequency);

private slots:
    void onStatusChanged(OAuth2PasswordGrantFlow::Status status);
    void onError(const QString &errorType, const QString &errorDescription);
    void onGranted();
    void onProfileRequestFinished();
    void onPermissionsRequestFinished();
    void onServerListRequestFinished();
    void onVersionListRequestFinished();
    void onMtlListRequestFinished();
    void onAtisFrequencyRequestFinished();

private:
    // The outcome of a reply's shape check.
    struct Checked
    {
        enum Kind
        {
            Accepted,
            Invalid,
            ServerError,
            SslFailure, // the flow has told the user already
        };
        Kind kind = Invalid;
        QJsonDocument document;
    };

    struct Failure
    {
        QString type;
        QString text;
    };

    // Sends the request now, or, when the user's token is known to have run out, once it has been
    // renewed (`dropped` runs instead when the renewal fails).
    void sendRequest(const QUrl &url, void (XeltApi::*handler)(), std::function<void()> dropped = {});
    void sendNow(const QUrl &url, void (XeltApi::*handler)());
    // The requests that wait for the renewal go out (renewed) or are dropped (signed out).
    void flushWaitingRequests(bool send);
    // Whether the reply belongs to the sign-in that is current (not to one ended since).
    bool fromCurrentSignIn(QNetworkReply *reply) const;
    void onRefreshTokenChanged(const QString &refreshToken);
    void storeRefreshToken(const QString &refreshToken);
    // The error of a failed request, named in its texts ("user profile", "server list", ...).
    Failure failureOf(const Checked &checked, const QString &request, const QString &serverErrorType) const;
    // Hands an accepted reply on by `received`, or reports the failure.
    void finishRequest(const Checked &checked, void (XeltApi::*received)(const QJsonDocument &),
                       const QString &request, const QString &serverErrorType);
    bool checkGranted();
    // The user is signed in: granted, or an expired token of the signed-in user being renewed
    // (requests then wait for the renewal).
    bool signedIn() const;
    Checked checkObjectReply(QNetworkReply *reply, const QString &replyErrorPrefix, bool acceptEmpty) const;
    Checked checkArrayReply(QNetworkReply *reply, const QString &replyErrorPrefix, bool acceptEmpty = false) const;
    // Reads the body as JSON into `checked`; false when the transfer failed (logged).
    bool readReply(QNetworkReply *reply, const QString &replyErrorPrefix, Checked *checked, QByteArray *body) const;
    void serverListFailed(const QString &errorType, const QString &errorDescription);
    QString retryText(const QString &firstSentence) const;

    OAuth2PasswordGrantFlow *m_flow = nullptr;
    bool m_authenticated = false;
    QHash<QString, int> m_atisFrequencies;
    QList<SoftwareDownloadEndpoint *> m_endpoints;
    int m_serverListRetryCount = 0;
    int m_versionListRetryCount = 0;

    QUrl m_baseUrl;
    QString m_serviceStatusHost;
    ApiClock *m_clock = nullptr;

    // Requests held back while an expired user token is renewed.
    struct WaitingRequest
    {
        QUrl url;
        void (XeltApi::*handler)();
        std::function<void()> dropped;
    };
    QList<WaitingRequest> m_waitingRequests;
    // Counts the ends of sign-ins (sign-out, a refused or lost token): the account's replies of an
    // earlier sign-in are dropped.
    quint64 m_signInGeneration = 0;
};
