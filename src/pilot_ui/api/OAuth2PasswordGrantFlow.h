#pragma once

#include <QDateTime>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class ApiClock;
class QNetworkAccessManager;
class QNetworkReply;

// The OAuth2 client of the network's web API. It gets and keeps the user token (password grant,
// refresh-token grant) and the application's own client-credentials token from one token
// endpoint, renews both before they run out, and builds every other web-API request so that it
// carries the application's User-Agent and the right bearer token. GUI thread only; waiting is
// done by reply signals and the clock's single-shot timers.
class OAuth2PasswordGrantFlow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString scope READ scope WRITE setScope NOTIFY scopeChanged)
    Q_PROPERTY(QString clientIdentifier READ clientIdentifier WRITE setClientIdentifier NOTIFY clientIdentifierChanged)
    Q_PROPERTY(QString clientIdentifierSharedKey READ clientIdentifierSharedKey WRITE setClientIdentifierSharedKey
                   NOTIFY clientIdentifierSharedKeyChanged)
    Q_PROPERTY(QUrl accessTokenUrl READ accessTokenUrl WRITE setAccessTokenUrl NOTIFY accessTokenUrlChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY credentialsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY credentialsChanged)
    Q_PROPERTY(ContentType contentType READ contentType WRITE setContentType NOTIFY contentTypeChanged)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(QDateTime expiration READ expirationAt NOTIFY expirationAtChanged)
    Q_PROPERTY(QString refreshToken READ refreshToken WRITE setRefreshToken NOTIFY refreshTokenChanged)
    Q_PROPERTY(QVariantMap extraTokens READ extraTokens NOTIFY extraTokensChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    enum Status
    {
        NotAuthenticated = 0,
        RequestingToken = 1,
        RefreshingToken = 2,
        Granted = 3,
    };
    Q_ENUM(Status)

    enum ContentType
    {
        WwwFormUrlEncoded = 0,
        Json = 1,
    };
    Q_ENUM(ContentType)

    // A token is renewed this long before it runs out.
    static constexpr qint64 RefreshMarginMs = 120000;
    // A failed refresh of a still valid token is tried again after this long.
    static constexpr int RefreshRetryMs = 10000;
    // A token request still unanswered this long after it went out is given up (the server error
    // of a failed sign-in), whether or not bytes still trickle in.
    static constexpr int TokenRequestTimeoutMs = 30000;

    explicit OAuth2PasswordGrantFlow(QObject *parent = nullptr);
    ~OAuth2PasswordGrantFlow() override;

    QString scope() const { return m_scope; }
    void setScope(const QString &scope);
    QString clientIdentifier() const { return m_clientIdentifier; }
    void setClientIdentifier(const QString &clientIdentifier);
    QString clientIdentifierSharedKey() const { return m_clientIdentifierSharedKey; }
    void setClientIdentifierSharedKey(const QString &clientIdentifierSharedKey);
    QUrl accessTokenUrl() const { return m_accessTokenUrl; }
    void setAccessTokenUrl(const QUrl &accessTokenUrl);
    QString username() const { return m_username; }
    void setUsername(const QString &username);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    ContentType contentType() const { return m_contentType; }
    void setContentType(ContentType contentType);
    QString token() const { return m_token; }
    void setToken(const QString &token);
    QDateTime expirationAt() const { return m_expirationAt; }
    QString refreshToken() const { return m_refreshToken; }
    void setRefreshToken(const QString &refreshToken);
    QVariantMap extraTokens() const { return m_extraTokens; }
    Status status() const { return m_status; }
    void setStatus(Status status);
    QString clientCredentialsToken() const { return m_clientCredentialsToken; }
    // The user token has run out (or has no known end).
    bool isTokenExpired() const;
    // The user is signed in with a token whose known end has passed (the machine slept past it,
    // say): it is to be renewed before it is used again.
    bool needsRenewalBeforeUse() const;
    // A user-token request (grant or refresh) is on its way.
    bool userTokenRequestPending() const;
    // The token of a signed-in user ran out and its renewal is on its way (status RefreshingToken).
    bool renewingExpiredToken() const;
    // A client-credentials token request is on its way.
    bool clientTokenRequestPending() const;

    QNetworkRequest createRequest(const QUrl &url);
    QNetworkRequest createRequest(const QUrl &url, const QVariantMap &parameters);
    QByteArray convertParameters(const QVariantMap &parameters) const;
    void addContentTypeHeaders(QNetworkRequest *request) const;

    Q_INVOKABLE QNetworkReply *get(const QUrl &url, const QVariantMap &parameters = QVariantMap());
    Q_INVOKABLE QNetworkReply *post(const QUrl &url, const QVariantMap &parameters = QVariantMap());

    // Where the time and the timers come from (the system clock unless set; not owned).
    void setClock(ApiClock *clock);
    ApiClock *clock() const { return m_clock; }
    // The service-status host that the user texts name.
    void setServiceStatusHost(const QString &host) { m_serviceStatusHost = host; }
    QString serviceStatusHost() const { return m_serviceStatusHost; }
    // TLS settings of every request (the certificate authorities to trust, among others).
    void setSslConfiguration(const QSslConfiguration &configuration) { m_sslConfiguration = configuration; }
    QSslConfiguration sslConfiguration() const { return m_sslConfiguration; }
    // A request that makes no progress for this long ends as failed (milliseconds, 0: never).
    void setTransferTimeout(int milliseconds);
    int transferTimeout() const;
    // A reply larger than this is cut off and fails (bytes).
    void setMaximumReplySize(qint64 bytes) { m_maximumReplySize = bytes; }
    qint64 maximumReplySize() const { return m_maximumReplySize; }
    QNetworkAccessManager *networkAccessManager() const { return m_manager; }

    // The two user texts of a failed sign-in, naming the service-status host.
    static QString loginReplyText(const QString &statusHost);
    static QString loginServerErrorText(const QString &statusHost);
    // Whether the reply reported SSL errors (the user has been told of them already).
    static bool sslErrorsReported(const QNetworkReply *reply);
    // Whether the reply grew past the size cap (it was aborted, or its body is not to be read).
    static bool isOversized(const QNetworkReply *reply);
    // Milliseconds from a token reply to the token's renewal, for a lifetime in seconds.
    static int renewalInterval(qint64 lifetimeSeconds);

public slots:
    void grant();
    void refreshAccessToken();
    void clientCredentialsGrant();
    void reset();

signals:
    void scopeChanged(const QString &scope);
    void clientIdentifierChanged(const QString &clientIdentifier);
    void clientIdentifierSharedKeyChanged(const QString &clientIdentifierSharedKey);
    void accessTokenUrlChanged(const QUrl &accessTokenUrl);
    void credentialsChanged();
    void contentTypeChanged(ContentType contentType);
    void tokenChanged(const QString &token);
    void expirationAtChanged(const QDateTime &expiration);
    void refreshTokenChanged(const QString &refreshToken);
    void extraTokensChanged(const QVariantMap &extraTokens);
    void statusChanged(Status status);
    void granted();
    void clientCredentialsGranted();
    // A client-credentials token request ended without a token.
    void clientCredentialsFailed();
    // A user-token reply was accepted (after the status change it brought, if any).
    void accessTokenReceived();
    void error(const QString &errorType, const QString &errorDescription);
    void finished(QNetworkReply *reply);

protected slots:
    void onAccessTokenRequestError(const QString &errorType, const QString &errorDescription,
                                   const QString &errorPublicDescription);
    void onSslErrors(const QList<QSslError> &errors);

private slots:
    void onAccessTokenRequestFinished();
    void onClientCredentialsAccessTokenRequestFinished();

private:
    struct TokenReply;
    void setExpirationAt(const QDateTime &expirationAt);
    QNetworkReply *postTokenRequest(const QList<QPair<QString, QString>> &fields);
    void watchReply(QNetworkReply *reply);
    TokenReply readTokenReply(QNetworkReply *reply) const;
    QNetworkRequest authorizedRequest(const QUrl &url) const;
    void failUserTokenRequest(const QString &errorType, const QString &errorDescription,
                              const QString &errorPublicDescription, bool tellUser);
    // The user-token request in flight is forgotten: its answer is never read.
    void dropUserTokenRequest();
    // Whether a user-token request may go out now; a sign-in cancelled by reset() that is still
    // on its way gives way to the new request. Logs the refusal.
    bool mayStartUserTokenRequest(const char *refusal);
    // The renewal timer of the token just accepted (replacing any earlier one).
    void scheduleRenewal(int milliseconds);

    QString m_scope;
    QString m_clientIdentifier;
    QString m_clientIdentifierSharedKey;
    QUrl m_accessTokenUrl;
    QString m_username;
    QString m_password;
    ContentType m_contentType = WwwFormUrlEncoded;
    QString m_token;
    QDateTime m_expirationAt;
    QString m_refreshToken;
    QVariantMap m_extraTokens;
    Status m_status = NotAuthenticated;
    QString m_clientCredentialsToken;
    QNetworkAccessManager *m_manager = nullptr;

    QPointer<QNetworkReply> m_userTokenReply; // the user-token request in flight, if any
    QPointer<QNetworkReply> m_clientTokenReply; // the client-token request in flight, if any
    // The request in flight renews the token of a signed-in user (not a sign-in).
    bool m_userTokenRequestIsRenewal = false;
    // The request in flight is a sign-in that reset() cancelled: it may still finish, but a new
    // grant or refresh takes its place.
    bool m_userTokenRequestCancelled = false;
    // The current user token came with a lifetime (its end is known).
    bool m_tokenEndKnown = false;
    // Counts accepted user tokens: a renewal or retry timer set for an earlier token does nothing.
    quint64 m_tokenGeneration = 0;
    ApiClock *m_clock = nullptr;
    QString m_serviceStatusHost;
    QSslConfiguration m_sslConfiguration;
    qint64 m_maximumReplySize = 0;
};
