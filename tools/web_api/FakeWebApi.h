#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSslServer>
#include <QString>
#include <QUrl>

#include "TestCertificates.h"

class QSslSocket;

// A stand-in for the network's web API, for tests and the demo: HTTPS on a loopback address with
// a certificate made at test time (TestCertificates), one HTTP/1.1 parser of its own, and the
// requests the desktop program makes:
//   POST /v2/oauth/token                          password, refresh_token and client_credentials grants
//   GET  /v2/users/me                             the signed-in account's profile (user token)
//   GET  /v2/users/me/permissions/all             its permissions (user token)
//   GET  /v2/servers/all?isActive=true&type%5B%5D=N&type%5B%5D=U   the server list (user token)
//   GET  /v2/softwares/corvanta/<id>/files        a software branch's version list (any token)
//   GET  /v2/aircrafts/all/textures               the aircraft and livery list (user token)
//   GET  /v2/airports/<code>/ATCPositions?position=ATIS    an airport's ATIS positions (user token)
// Read requests must carry the expected User-Agent and a live bearer token; a request target with
// characters that must be percent-encoded ('[', ']', blanks) is refused with 400, as common server
// libraries do. Refresh tokens rotate: each is good for one refresh. Replies come from
// fixtures (built in, or files of a folder) and can be replaced, delayed, held, or damaged per
// path. Every request is recorded as received. It lives on the thread that made it and works
// through that thread's event loop.
class FakeWebApi : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *TokenPath = "/v2/oauth/token";
    static constexpr const char *ProfilePath = "/v2/users/me";
    static constexpr const char *PermissionsPath = "/v2/users/me/permissions/all";
    static constexpr const char *ServersPath = "/v2/servers/all";
    static constexpr const char *AircraftPath = "/v2/aircrafts/all/textures";

    // The values the program uses when nothing else is configured.
    static constexpr const char *DefaultClientId = "5e1b7c42-9d3a-4f86-a21e-7c95d0b3e8a4";
    static constexpr const char *DefaultClientSecret = "Kq2TnR8wLx5ZpB3vHd7MsJ4cFg9YtN6e";
    static constexpr const char *DefaultUserAgent = "XELT Corvanta";

    // One request as it arrived.
    struct Request
    {
        int sequence = 0;   // 1, 2, ... in arrival order
        int connection = 0; // which TCP connection carried it (1, 2, ...)
        QByteArray method;
        QByteArray target; // as on the request line
        QByteArray path;   // the target before '?', still percent-encoded
        QByteArray query;  // the target after '?', still percent-encoded
        QByteArray head;   // request line and header lines exactly as received
        QList<QPair<QByteArray, QByteArray>> headers; // names as sent, values without surrounding blanks
        QByteArray body;

        // The value of the first header of that name (case-insensitive), or a null array.
        QByteArray header(const QByteArray &name) const;
        // The fields of an application/x-www-form-urlencoded body (or of the query), in order, decoded
        // the way form readers do ('+' is a blank, %XX a byte).
        QList<QPair<QByteArray, QByteArray>> formFields() const { return decodeForm(body); }
        QList<QPair<QByteArray, QByteArray>> queryItems() const { return decodeForm(query); }
        QByteArray formField(const QByteArray &name) const;
        // The percent-decoded path.
        QByteArray decodedPath() const { return QByteArray::fromPercentEncoding(path); }
    };

    // A reply to send; `delayMs` and `hold` keep it back, `damage` spoils it.
    struct Reply
    {
        enum class Damage
        {
            None,
            CloseWithoutReply,    // the connection is closed instead of answering
            TruncatedBody,        // headers announce the whole body, half of it comes, then the close
            CloseAfterHeaders,    // headers announce the body, nothing of it comes
            NotHttp,              // bytes that are no HTTP reply, then the close
        };
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers; // Content-Length and Connection are added
        QByteArray body;
        Damage damage = Damage::None;
        int delayMs = 0;   // sent after this many milliseconds of real time
        bool hold = false; // kept until releaseHeldReplies()

        static Reply json(const QByteArray &body, int status = 200);
        static Reply json(const QJsonDocument &document, int status = 200);
        // {"error": error, "message": message}: the shape of the read requests' errors.
        static Reply apiError(int status, const QString &error, const QString &message);
        // {"error": error, "error_description": description}: the token endpoint's errors.
        static Reply tokenError(int status, const QString &error, const QString &description);
        static Reply raw(int status, const QByteArray &contentType, const QByteArray &body);
        static Reply damaged(Damage damage, const QByteArray &body = QByteArrayLiteral("[{\"id\":1}]"));
    };

    struct Account
    {
        QString userId;
        QString password;
        QByteArray profile;     // JSON object text
        QByteArray permissions; // JSON object text
        QString refusal;        // not empty: password grants are refused with this description
    };

    enum class TokenKind
    {
        User,
        Client,
    };

    // Fixtures are read from the built-in set; loadFixtures() replaces any of them from files.
    explicit FakeWebApi(const TestCertificates &certificates, QObject *parent = nullptr);
    ~FakeWebApi() override;

    // Listens on the loopback address (port 0: any free port). Other addresses are refused.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    QString errorString() const { return m_errorString; }
    quint16 port() const;
    QString hostAndPort() const;  // "127.0.0.1:<port>", the form of the program's host setting
    QUrl url(const QString &pathAndQuery) const;

    // Fixtures by file name: accounts.json, servers.json, software-files.json,
    // aircraft-textures.json, atis-positions.json. A folder's files of these names replace the
    // built-in ones; false (and errorString) when a file is present but no valid JSON.
    bool loadFixtures(const QString &folder);
    void setFixture(const QString &name, const QByteArray &json);
    QByteArray fixture(const QString &name) const { return m_fixtures.value(name); }
    void addAccount(const Account &account); // replaces an account of the same id
    Account account(const QString &userId) const;

    // What the client must send.
    void setClientCredentials(const QString &clientId, const QString &clientSecret);
    void setExpectedUserAgent(const QByteArray &userAgent) { m_userAgent = userAgent; }

    // Token replies. A lifetime below 0 leaves "expires_in" out of the reply.
    void setUserTokenLifetime(qint64 seconds) { m_userTokenLifetime = seconds; }
    void setClientTokenLifetime(qint64 seconds) { m_clientTokenLifetime = seconds; }
    void setSendRefreshToken(bool send) { m_sendRefreshToken = send; }
    // Rotation (the default): each refresh grant issues a new refresh token and revokes the one it
    // used. Without it the refresh token used stays good and comes back unchanged.
    void setRotateRefreshTokens(bool rotate) { m_rotateRefreshTokens = rotate; }
    void setTokenScope(const QString &scope) { m_scope = scope; } // empty: no "scope" member
    // Every access token issued so far stops working (read requests get 401); refresh tokens stay.
    void expireAccessTokens();
    // Every refresh token issued so far is refused from now on.
    void revokeRefreshTokens();
    // Adds an access token that read requests accept, as if issued to that user (or to the client).
    void addAccessToken(const QString &token, TokenKind kind, const QString &userId = QString());
    QString lastAccessToken(TokenKind kind) const;
    QString lastRefreshToken() const { return m_lastRefreshToken; }

    // Replies by path (the request's path, still percent-encoded, without the query). A queued
    // reply answers the next request to that path, before any check; a set reply answers every
    // one until cleared.
    void queueReply(const QByteArray &path, const Reply &reply);
    void setReply(const QByteArray &path, const Reply &reply);
    void clearReplies();
    // Replies to requests for that path are held (as by Reply::hold) until released.
    void holdReplies(const QByteArray &path, bool hold);
    // Only the answer to the next request to that path is held (a request in flight, say a token
    // renewal, while later ones are answered); counts add up.
    void holdNextReply(const QByteArray &path, int count = 1) { m_holdNext[path] += count; }
    // Held replies go out now.
    void releaseHeldReplies();
    int heldReplyCount() const;
    // While refusing, every new connection is closed at once.
    void setRefuseConnections(bool refuse) { m_refuseConnections = refuse; }

    // Every request received, oldest first (the oldest are dropped past the limit).
    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsTo(const QByteArray &path) const;
    void clearRequests() { m_requests.clear(); }
    void setRecordLimit(int limit) { m_recordLimit = limit; }
    int connectionCount() const { return m_connectionCounter; }

    // Decodes an application/x-www-form-urlencoded text.
    static QList<QPair<QByteArray, QByteArray>> decodeForm(const QByteArray &text);

signals:
    void requestReceived(const FakeWebApi::Request &request);
    // One line per request for a log: method, path, the status sent; never a token or a body.
    void logLine(const QString &line);

private:
    struct Connection;
    struct Token
    {
        TokenKind kind = TokenKind::User;
        QString userId;
        bool live = true;
    };

    void onNewConnection();
    void onReadyRead(Connection *connection);
    void processBuffer(Connection *connection);
    Reply answer(const Request &request);
    Reply answerToken(const Request &request);
    Reply answerRead(const Request &request);
    Reply issueUserTokens(const QString &userId, const QString &keptRefreshToken = QString());
    void send(Connection *connection, const Request &request, const Reply &reply);
    void writeReply(int connection, const Reply &reply, bool closeAfter, const QString &logText);
    void closeConnection(int connection);
    QString newToken();

    QSslServer m_server;
    QString m_errorString;
    QHash<QString, QByteArray> m_fixtures;
    QList<Account> m_accounts;
    QString m_clientId;
    QString m_clientSecret;
    QByteArray m_userAgent;
    qint64 m_userTokenLifetime = 3600;
    qint64 m_clientTokenLifetime = 3600;
    bool m_sendRefreshToken = true;
    QString m_scope = QStringLiteral("profile");
    QHash<QString, Token> m_accessTokens;
    QHash<QString, QString> m_refreshTokens; // refresh token -> user id (live ones only)
    QString m_lastUserToken;
    QString m_lastClientToken;
    QString m_lastRefreshToken;
    QHash<QByteArray, QList<Reply>> m_queuedReplies;
    QHash<QByteArray, Reply> m_setReplies;
    QSet<QByteArray> m_heldPaths;
    QHash<QByteArray, int> m_holdNext;
    bool m_rotateRefreshTokens = true;
    bool m_refuseConnections = false;
    QList<Request> m_requests;
    int m_recordLimit = 100000;
    int m_requestCounter = 0;
    int m_connectionCounter = 0;
    QHash<int, Connection *> m_connections;
    struct HeldReply
    {
        int connection;
        Reply reply;
        bool closeAfter;
        QString logText;
    };
    QList<HeldReply> m_heldReplies;
};

Q_DECLARE_METATYPE(FakeWebApi::Request)
