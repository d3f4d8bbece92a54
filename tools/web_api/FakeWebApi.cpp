/*
 * Serves canned JSON over HTTPS on a loopback address to clients that sign in with OAuth 2 grants
 * and then read with bearer tokens. Bytes from a socket gather in its Connection; processBuffer()
 * cuts complete requests out of them, records them, asks answer() for a Reply and passes it to
 * send(), which writes it now, after a delay or on release. While a reply is outstanding, later
 * requests on that connection wait. answerToken() fills the token table that answerRead() checks,
 * and the fixtures supply the bodies. Queued and set replies override both routes.
 */
#include "FakeWebApi.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace
{
constexpr int MaxHeadSize = 64 * 1024;
constexpr qint64 MaxBodySize = 1024 * 1024;

// The names that the constructor loads from the resources and loadFixtures() looks for in a
// folder. setFixture() and answerRead() use the same strings, so a rename must be made there too.
const QStringList FixtureNames = {
    QStringLiteral("accounts.json"),          QStringLiteral("servers.json"),
    QStringLiteral("software-files.json"),    QStringLiteral("aircraft-textures.json"),
    QStringLiteral("atis-positions.json"),
};

QByteArray reasonPhrase(int status)
{
    switch (status)
    {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Strips blanks and tabs only, the optional white space HTTP allows around a header value;
// QByteArray::trimmed() would take line breaks and other white space as well.
QByteArray trimmed(const QByteArray &value)
{
    int begin = 0;
    int end = value.size();
    while (begin < end && (value[begin] == ' ' || value[begin] == '\t'))
        ++begin;
    while (end > begin && (value[end - 1] == ' ' || value[end - 1] == '\t'))
        --end;
    return value.mid(begin, end - begin);
}

QByteArray readResource(const QString &name)
{
    QFile file(QStringLiteral(":/fakewebapi/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
} // namespace

// State of one client connection, owned by m_connections and deleted in closeConnection() or the
// destructor. Timers and held replies keep the id instead of a pointer and look it up again,
// because the connection may be gone by then. The QPointer turns null if the socket is destroyed
// elsewhere.
struct FakeWebApi::Connection
{
    int id = 0;
    QPointer<QSslSocket> socket;
    QByteArray buffer;
    bool waiting = false; // a reply is delayed or held: later requests wait behind it
};

// ---- Request, Reply ------------------------------------------------------------------------------

QByteArray FakeWebApi::Request::header(const QByteArray &name) const
{
    // Names compare without regard to case and the first match wins. An absent header gives a null
    // array, which processBuffer() relies on when it tests isNull().
    for (const auto &header : headers)
    {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

QByteArray FakeWebApi::Request::formField(const QByteArray &name) const
{
    for (const auto &field : formFields())
    {
        if (field.first == name)
            return field.second;
    }
    return {};
}

// Splits before it decodes, so an encoded & or = stays part of its name or value. In a=1=2 the
// first = separates, which gives a and 1=2; an empty piece, as in a=1&&b=2, is skipped, and a name
// without = gets an empty value.
QList<QPair<QByteArray, QByteArray>> FakeWebApi::decodeForm(const QByteArray &text)
{
    QList<QPair<QByteArray, QByteArray>> fields;
    const auto decode = [](QByteArray part) {
        // Plus must become a blank before the percent decoding: a+b%2Bc gives "a b+c", while the
        // other order would lose the encoded plus.
        part.replace('+', ' ');
        return QByteArray::fromPercentEncoding(part);
    };
    for (const QByteArray &pair : text.split('&'))
    {
        if (pair.isEmpty())
            continue;
        const int equals = pair.indexOf('=');
        if (equals < 0)
            fields.append({decode(pair), QByteArray("")});
        else
            fields.append({decode(pair.left(equals)), decode(pair.mid(equals + 1))});
    }
    return fields;
}

FakeWebApi::Reply FakeWebApi::Reply::json(const QByteArray &body, int status)
{
    return raw(status, "application/json", body);
}

FakeWebApi::Reply FakeWebApi::Reply::json(const QJsonDocument &document, int status)
{
    return json(document.toJson(QJsonDocument::Compact), status);
}

FakeWebApi::Reply FakeWebApi::Reply::apiError(int status, const QString &error, const QString &message)
{
    return json(QJsonDocument(QJsonObject{{QStringLiteral("error"), error}, {QStringLiteral("message"), message}}),
                status);
}

FakeWebApi::Reply FakeWebApi::Reply::tokenError(int status, const QString &error, const QString &description)
{
    return json(QJsonDocument(QJsonObject{{QStringLiteral("error"), error},
                                          {QStringLiteral("error_description"), description}}),
                status);
}

FakeWebApi::Reply FakeWebApi::Reply::raw(int status, const QByteArray &contentType, const QByteArray &body)
{
    Reply reply;
    reply.status = status;
    // A null content type leaves the header out altogether; an empty but non-null one is still
    // sent.
    if (!contentType.isNull())
        reply.headers.append({QByteArrayLiteral("Content-Type"), contentType});
    reply.body = body;
    return reply;
}

FakeWebApi::Reply FakeWebApi::Reply::damaged(Damage damage, const QByteArray &body)
{
    Reply reply = json(body);
    reply.damage = damage;
    return reply;
}

// ---- set-up -----------------------------------------------------------------------------------

FakeWebApi::FakeWebApi(const TestCertificates &certificates, QObject *parent)
    : QObject(parent),
      m_clientId(QString::fromLatin1(DefaultClientId)),
      m_clientSecret(QString::fromLatin1(DefaultClientSecret)),
      m_userAgent(DefaultUserAgent)
{
    qRegisterMetaType<FakeWebApi::Request>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificates.serverCertificate);
    configuration.setPrivateKey(certificates.serverKey);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // HTTP/1.1 only: the client falls back to it when nothing else is offered.
    configuration.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    m_server.setSslConfiguration(configuration);
    // newConnection would come before the TLS handshake is finished; this signal comes when the
    // socket is ready to be taken and read.
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeWebApi::onNewConnection);

    for (const QString &name : FixtureNames)
        setFixture(name, readResource(name));
}

FakeWebApi::~FakeWebApi()
{
    const auto connections = m_connections;
    for (Connection *connection : connections)
    {
        // Cut off first, so that a socket closing later cannot call closeConnection() on an object
        // being destroyed.
        if (connection->socket)
            connection->socket->disconnect(this);
        delete connection;
    }
    m_connections.clear();
}

bool FakeWebApi::listen(const QHostAddress &address, quint16 port)
{
    // The wildcard addresses are no loopback addresses either, so listening on every interface is
    // refused too.
    if (!address.isLoopback())
    {
        m_errorString = QStringLiteral("the fake web API listens on loopback addresses only");
        return false;
    }
    if (!m_server.listen(address, port))
    {
        m_errorString = m_server.errorString();
        return false;
    }
    return true;
}

quint16 FakeWebApi::port() const { return m_server.serverPort(); }

QString FakeWebApi::hostAndPort() const
{
    return QStringLiteral("%1:%2").arg(m_server.serverAddress().toString()).arg(port());
}

QUrl FakeWebApi::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("https://%1%2").arg(hostAndPort(), pathAndQuery));
}

// Replaces fixtures by files from the folder; one that is missing there keeps its present content.
// A file must parse as JSON before it is stored. The first failure stops the loop, so fixtures
// earlier in FixtureNames may have been replaced by then although the result is false.
bool FakeWebApi::loadFixtures(const QString &folder)
{
    const QDir dir(folder);
    for (const QString &name : FixtureNames)
    {
        QFile file(dir.filePath(name));
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly))
        {
            m_errorString = QStringLiteral("cannot read %1").arg(file.fileName());
            return false;
        }
        const QByteArray bytes = file.readAll();
        QJsonParseError parseError;
        QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError)
        {
            m_errorString = QStringLiteral("%1: %2").arg(file.fileName(), parseError.errorString());
            return false;
        }
        setFixture(name, bytes);
    }
    return true;
}

// Stores the bytes as given; the read routes look them up at each request, so a change shows at
// once. For accounts.json the account list is also rebuilt, which drops accounts from
// addAccount(), and content that is no JSON array leaves the list empty.
void FakeWebApi::setFixture(const QString &name, const QByteArray &json)
{
    m_fixtures.insert(name, json);
    if (name != QLatin1String("accounts.json"))
        return;
    m_accounts.clear();
    const QJsonArray accounts = QJsonDocument::fromJson(json).array();
    for (const QJsonValue &value : accounts)
    {
        const QJsonObject object = value.toObject();
        Account account;
        account.userId = object.value(QStringLiteral("userId")).toString();
        account.password = object.value(QStringLiteral("password")).toString();
        account.profile = QJsonDocument(object.value(QStringLiteral("profile")).toObject()).toJson(QJsonDocument::Compact);
        account.permissions =
            QJsonDocument(object.value(QStringLiteral("permissions")).toObject()).toJson(QJsonDocument::Compact);
        account.refusal = object.value(QStringLiteral("refusal")).toString();
        m_accounts.append(account);
    }
}

void FakeWebApi::addAccount(const Account &account)
{
    for (Account &existing : m_accounts)
    {
        if (existing.userId == account.userId)
        {
            existing = account;
            return;
        }
    }
    m_accounts.append(account);
}

FakeWebApi::Account FakeWebApi::account(const QString &userId) const
{
    for (const Account &account : m_accounts)
    {
        if (account.userId == userId)
            return account;
    }
    return {};
}

void FakeWebApi::setClientCredentials(const QString &clientId, const QString &clientSecret)
{
    m_clientId = clientId;
    m_clientSecret = clientSecret;
}

// ---- tokens ---------------------------------------------------------------------------------------

void FakeWebApi::expireAccessTokens()
{
    // The entries stay in the table, but answerRead() now answers 401 as it does for an unknown
    // token. Refresh tokens are untouched, so a client can recover by a refresh.
    for (Token &token : m_accessTokens)
        token.live = false;
}

void FakeWebApi::revokeRefreshTokens() { m_refreshTokens.clear(); }

void FakeWebApi::addAccessToken(const QString &token, TokenKind kind, const QString &userId)
{
    m_accessTokens.insert(token, Token{kind, userId, true});
}

QString FakeWebApi::lastAccessToken(TokenKind kind) const
{
    return kind == TokenKind::User ? m_lastUserToken : m_lastClientToken;
}

QString FakeWebApi::newToken()
{
    // 24 bytes are six 32-bit words for the generator and exactly 32 Base64 characters, so there
    // is no padding. The URL alphabet keeps the token free of + and /, which a form body would
    // have to encode.
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// ---- replies by path ------------------------------------------------------------------------------

void FakeWebApi::queueReply(const QByteArray &path, const Reply &reply) { m_queuedReplies[path].append(reply); }

void FakeWebApi::setReply(const QByteArray &path, const Reply &reply) { m_setReplies.insert(path, reply); }

void FakeWebApi::clearReplies()
{
    m_queuedReplies.clear();
    m_setReplies.clear();
}

// Affects requests that are served from now on. Turning it off does not send what is already held;
// that takes releaseHeldReplies().
void FakeWebApi::holdReplies(const QByteArray &path, bool hold)
{
    if (hold)
        m_heldPaths.insert(path);
    else
        m_heldPaths.remove(path);
}

void FakeWebApi::releaseHeldReplies()
{
    // Held replies are written first and the connections resumed afterwards, since resuming can
    // bring up new requests whose replies are held in turn. Those land in the emptied list and
    // wait for the next call.
    const QList<HeldReply> held = std::exchange(m_heldReplies, {});
    QList<int> resumed;
    for (const HeldReply &entry : held)
    {
        writeReply(entry.connection, entry.reply, entry.closeAfter, entry.logText);
        resumed.append(entry.connection);
    }
    for (int id : resumed)
    {
        if (Connection *connection = m_connections.value(id))
        {
            connection->waiting = false;
            processBuffer(connection);
        }
    }
}

// Counts replies whose connection has closed meanwhile as well; they leave the list on release.
int FakeWebApi::heldReplyCount() const { return int(m_heldReplies.size()); }

QList<FakeWebApi::Request> FakeWebApi::requestsTo(const QByteArray &path) const
{
    QList<Request> result;
    for (const Request &request : m_requests)
    {
        if (request.path == path)
            result.append(request);
    }
    return result;
}

// ---- connections --------------------------------------------------------------------------------

void FakeWebApi::onNewConnection()
{
    while (QTcpSocket *pending = m_server.nextPendingConnection())
    {
        auto *socket = qobject_cast<QSslSocket *>(pending);
        if (socket == nullptr || m_refuseConnections)
        {
            pending->abort();
            pending->deleteLater();
            continue;
        }
        auto *connection = new Connection;
        connection->id = ++m_connectionCounter;
        connection->socket = socket;
        m_connections.insert(connection->id, connection);
        const int id = connection->id;
        connect(socket, &QIODevice::readyRead, this, [this, id] {
            if (Connection *connection = m_connections.value(id))
                onReadyRead(connection);
        });
        connect(socket, &QAbstractSocket::disconnected, this, [this, id] { closeConnection(id); });
        // Data may have arrived before readyRead was connected, and no further signal need
        // announce it. The call may delete the connection, so nothing after it may use the
        // pointer.
        if (socket->bytesAvailable() > 0)
            onReadyRead(connection);
    }
}

void FakeWebApi::closeConnection(int id)
{
    Connection *connection = m_connections.take(id);
    if (connection == nullptr)
        return;
    if (connection->socket)
    {
        // Without this, disconnectFromHost() could emit disconnected and call back here.
        // deleteLater() is needed because the call may come from one of the socket's own signals.
        connection->socket->disconnect(this);
        connection->socket->disconnectFromHost();
        connection->socket->deleteLater();
    }
    delete connection;
}

void FakeWebApi::onReadyRead(Connection *connection)
{
    connection->buffer.append(connection->socket->readAll());
    processBuffer(connection);
}

// Serves as many complete requests as the buffer holds, in order, and stops when a reply is
// waiting, when data is missing or when the connection has closed. It can delete the connection,
// so callers must look it up again before further use. An incomplete request stays in the buffer
// and is parsed from its start again when more data comes.
void FakeWebApi::processBuffer(Connection *connection)
{
    const int id = connection->id;
    // The table is asked first: send() may have closed and deleted the connection, and waiting
    // must not be read then.
    while (m_connections.contains(id) && !connection->waiting)
    {
        // Closes the connection, since after a malformed request the start of the next one is
        // unknown. The Connection is deleted by then, hence the return after each call. Such
        // requests are not recorded and do not reach answer().
        const auto fail = [&](int status, const QString &message) {
            writeReply(id, Reply::apiError(status, QStringLiteral("bad_request"), message), true,
                       QStringLiteral("malformed request -> %1").arg(status));
        };
        const int headEnd = connection->buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
        {
            if (connection->buffer.size() > MaxHeadSize)
                fail(431, QStringLiteral("Request head too large"));
            return;
        }
        if (headEnd > MaxHeadSize)
        {
            fail(431, QStringLiteral("Request head too large"));
            return;
        }

        Request request;
        request.head = connection->buffer.left(headEnd + 4);
        const QList<QByteArray> lines = connection->buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = trimmed(lines.value(0).chopped(lines.value(0).endsWith('\r') ? 1 : 0)).split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        {
            fail(400, QStringLiteral("Malformed request line"));
            return;
        }
        request.method = requestLine[0];
        request.target = requestLine[1];
        const int question = request.target.indexOf('?');
        // The path without its query is the key for set replies, holds and routes; it stays
        // percent-encoded.
        request.path = question < 0 ? request.target : request.target.left(question);
        request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
        for (int i = 1; i < lines.size(); ++i)
        {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            const int colon = line.indexOf(':');
            if (colon <= 0)
            {
                fail(400, QStringLiteral("Malformed header line"));
                return;
            }
            request.headers.append({line.left(colon), trimmed(line.mid(colon + 1))});
        }
        // With chunked bodies the end of the request could not be found by Content-Length, so they
        // are refused instead of misread.
        if (!request.header("transfer-encoding").isNull())
        {
            fail(501, QStringLiteral("Transfer encodings are not served"));
            return;
        }
        qint64 length = 0;
        const QByteArray lengthText = request.header("content-length");
        if (!lengthText.isNull())
        {
            bool ok = false;
            length = lengthText.toLongLong(&ok);
            if (!ok || length < 0)
            {
                fail(400, QStringLiteral("Bad Content-Length"));
                return;
            }
            // Checked before the wait for the body below, so an oversized one is refused from its
            // head alone; it also keeps length within an int.
            if (length > MaxBodySize)
            {
                fail(413, QStringLiteral("Body too large"));
                return;
            }
        }
        if (connection->buffer.size() < headEnd + 4 + length)
            return;
        request.body = connection->buffer.mid(headEnd + 4, int(length));
        // Takes off just this request, so a following one already in the buffer survives: with the
        // blank line found at 80 and a 20-byte body, 104 bytes go.
        connection->buffer.remove(0, headEnd + 4 + int(length));

        request.sequence = ++m_requestCounter;
        request.connection = id;
        m_requests.append(request);
        while (m_requests.size() > m_recordLimit)
            m_requests.removeFirst();
        // Emitted before answer() runs, so a directly connected slot can still queue or set the
        // reply to this very request.
        emit requestReceived(request);
        send(connection, request, answer(request));
    }
}

void FakeWebApi::send(Connection *connection, const Request &request, const Reply &reply)
{
    // HTTP/1.0 closes after a reply by default, so its request line counts like Connection: close.
    const bool closeAfter = request.header("connection").compare("close", Qt::CaseInsensitive) == 0 ||
                            request.head.startsWith(request.method + ' ' + request.target + " HTTP/1.0");
    const QString logText = QStringLiteral("%1 %2 -> %3")
                                .arg(QString::fromLatin1(request.method), QString::fromLatin1(request.path))
                                .arg(reply.damage == Reply::Damage::None ? QString::number(reply.status)
                                                                         : QStringLiteral("damaged"));
    const int id = connection->id;
    bool holdThis = reply.hold || m_heldPaths.contains(request.path);
    // m_holdNext counts how many coming requests to a path are to be held: with 2, this one and
    // the next are, and the entry goes when the count reaches 0.
    if (auto next = m_holdNext.find(request.path); next != m_holdNext.end() && *next > 0)
    {
        holdThis = true;
        if (--*next == 0)
            m_holdNext.erase(next);
    }
    // A hold wins over a delay: a held reply goes out on release without waiting delayMs.
    if (holdThis)
    {
        connection->waiting = true;
        m_heldReplies.append({id, reply, closeAfter, logText});
        return;
    }
    if (reply.delayMs > 0)
    {
        // Blocks the requests behind this one, so replies leave in the order of the requests, as
        // HTTP/1.1 demands.
        connection->waiting = true;
        QTimer::singleShot(reply.delayMs, this, [this, id, reply, closeAfter, logText] {
            writeReply(id, reply, closeAfter, logText);
            if (Connection *connection = m_connections.value(id))
            {
                connection->waiting = false;
                processBuffer(connection);
            }
        });
        return;
    }
    writeReply(id, reply, closeAfter, logText);
}

void FakeWebApi::writeReply(int id, const Reply &reply, bool closeAfter, const QString &logText)
{
    emit logLine(logText);
    Connection *connection = m_connections.value(id);
    if (connection == nullptr || !connection->socket)
        return;
    QSslSocket *socket = connection->socket;

    if (reply.damage == Reply::Damage::CloseWithoutReply)
    {
        closeConnection(id);
        return;
    }
    if (reply.damage == Reply::Damage::NotHttp)
    {
        socket->write("\x16\x03garbage that is no HTTP reply\r\n\r\n");
        closeConnection(id);
        return;
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &header : reply.headers)
        head += header.first + ": " + header.second + "\r\n";
    // Gives the full size even when the body is cut: of 100 bytes TruncatedBody sends 50, and the
    // client sees the connection end 50 short. With an empty body the truncated reply looks
    // complete.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    const bool close = closeAfter || reply.damage != Reply::Damage::None;
    head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    socket->write(head);
    switch (reply.damage)
    {
    case Reply::Damage::TruncatedBody:
        socket->write(reply.body.left(reply.body.size() / 2));
        break;
    case Reply::Damage::CloseAfterHeaders:
        break;
    default:
        socket->write(reply.body);
        break;
    }
    if (close)
        closeConnection(id);
}

// ---- routes -------------------------------------------------------------------------------------

FakeWebApi::Reply FakeWebApi::answer(const Request &request)
{
    // RFC 3986 allows no brackets outside an IP literal, and no blanks or controls at all.
    for (const char c : request.target)
    {
        if (c == '[' || c == ']' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^' || c == '`' ||
            static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return Reply::apiError(400, QStringLiteral("bad_request"),
                                   QStringLiteral("The request target holds characters that must be percent-encoded"));
    }
    // A queued reply comes first and is used up by this request, then the set one, then the
    // routes. The first two skip the checks of method, client and token. A target refused above
    // uses up no queued reply.
    auto queued = m_queuedReplies.find(request.path);
    if (queued != m_queuedReplies.end() && !queued->isEmpty())
        return queued->takeFirst();
    const auto set = m_setReplies.constFind(request.path);
    if (set != m_setReplies.constEnd())
        return *set;
    if (request.path == TokenPath)
        return answerToken(request);
    return answerRead(request);
}

// Issues a live access token and, if enabled, a refresh token, which is the kept one when the
// caller passes it and a new one otherwise. Earlier access tokens stay valid.
FakeWebApi::Reply FakeWebApi::issueUserTokens(const QString &userId, const QString &keptRefreshToken)
{
    const QString accessToken = newToken();
    m_accessTokens.insert(accessToken, Token{TokenKind::User, userId, true});
    m_lastUserToken = accessToken;
    QJsonObject object{{QStringLiteral("token_type"), QStringLiteral("Bearer")},
                       {QStringLiteral("access_token"), accessToken}};
    // A negative lifetime leaves expires_in out. The lifetime is only announced: answerRead()
    // looks at the live flag and at no clock, so a test ends tokens with expireAccessTokens().
    if (m_userTokenLifetime >= 0)
        object.insert(QStringLiteral("expires_in"), double(m_userTokenLifetime));
    if (m_sendRefreshToken)
    {
        const QString refreshToken = keptRefreshToken.isEmpty() ? newToken() : keptRefreshToken;
        m_refreshTokens.insert(refreshToken, userId);
        m_lastRefreshToken = refreshToken;
        object.insert(QStringLiteral("refresh_token"), refreshToken);
    }
    if (!m_scope.isEmpty())
        object.insert(QStringLiteral("scope"), m_scope);
    return Reply::json(QJsonDocument(object));
}

FakeWebApi::Reply FakeWebApi::answerToken(const Request &request)
{
    if (request.method != "POST")
        return Reply::tokenError(405, QStringLiteral("invalid_request"), QStringLiteral("Tokens are granted by POST"));
    if (!request.header("content-type").startsWith("application/x-www-form-urlencoded"))
        return Reply::tokenError(400, QStringLiteral("invalid_request"), QStringLiteral("Form body expected"));
    const auto field = [&](const char *name) { return QString::fromUtf8(request.formField(name)); };
    if (field("client_id") != m_clientId || field("client_secret") != m_clientSecret)
        return Reply::tokenError(401, QStringLiteral("invalid_client"), QStringLiteral("Client authentication failed"));

    const QString grantType = field("grant_type");
    if (grantType == QLatin1String("password"))
    {
        const Account found = account(field("username"));
        // Unknown user and wrong password give the same answer. The refusal of an account shows
        // only after the right password.
        if (found.userId.isEmpty() || found.password != field("password"))
            return Reply::tokenError(400, QStringLiteral("invalid_grant"),
                                     QStringLiteral("The user credentials were incorrect."));
        if (!found.refusal.isEmpty())
            return Reply::tokenError(403, QStringLiteral("access_denied"), found.refusal);
        return issueUserTokens(found.userId);
    }
    if (grantType == QLatin1String("refresh_token"))
    {
        const QString refreshToken = field("refresh_token");
        const auto known = m_refreshTokens.constFind(refreshToken);
        if (refreshToken.isEmpty() || known == m_refreshTokens.constEnd())
            return Reply::tokenError(400, QStringLiteral("invalid_grant"), QStringLiteral("The refresh token is invalid."));
        // Copied because the removal below invalidates the iterator.
        const QString userId = *known;
        // Without rotation the client gets the same refresh token back and may use it again; with
        // it, a second use of the old token gives invalid_grant.
        if (!m_rotateRefreshTokens)
            return issueUserTokens(userId, refreshToken);
        m_refreshTokens.remove(refreshToken); // each refresh token is good for one refresh
        return issueUserTokens(userId);
    }
    // This token belongs to no user and comes without a refresh token; of the routes in
    // answerRead() it opens only the software files.
    if (grantType == QLatin1String("client_credentials"))
    {
        const QString accessToken = newToken();
        m_accessTokens.insert(accessToken, Token{TokenKind::Client, QString(), true});
        m_lastClientToken = accessToken;
        QJsonObject object{{QStringLiteral("token_type"), QStringLiteral("Bearer")},
                           {QStringLiteral("access_token"), accessToken}};
        if (m_clientTokenLifetime >= 0)
            object.insert(QStringLiteral("expires_in"), double(m_clientTokenLifetime));
        return Reply::json(QJsonDocument(object));
    }
    return Reply::tokenError(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("Unknown grant type"));
}

// Checks method, user agent and token in this order before it looks at the path, so an unknown
// path gives 404 only to a client that passed them.
FakeWebApi::Reply FakeWebApi::answerRead(const Request &request)
{
    if (request.method != "GET")
        return Reply::apiError(405, QStringLiteral("method_not_allowed"), QStringLiteral("Only GET is served here"));
    if (request.header("user-agent") != m_userAgent)
        return Reply::apiError(403, QStringLiteral("forbidden"), QStringLiteral("Unknown client"));

    const QByteArray authorization = request.header("authorization");
    const auto token = m_accessTokens.constFind(
        QString::fromLatin1(authorization.startsWith("Bearer ") ? authorization.mid(7) : QByteArray()));
    if (token == m_accessTokens.constEnd() || !token->live)
        return Reply::apiError(401, QStringLiteral("unauthenticated"), QStringLiteral("Invalid or expired access token"));
    const bool userToken = token->kind == TokenKind::User;
    // For a token that is live but of the wrong kind; the 401 above is for one that is unknown or
    // expired, where a new token helps.
    const Reply needsUser =
        Reply::apiError(403, QStringLiteral("forbidden"), QStringLiteral("This request needs a signed-in user"));

    const QByteArray &path = request.path;
    if (path == ProfilePath || path == PermissionsPath)
    {
        if (!userToken)
            return needsUser;
        const Account found = account(token->userId);
        return Reply::json(path == ProfilePath ? found.profile : found.permissions);
    }
    if (path == ServersPath)
    {
        if (!userToken)
            return needsUser;
        auto items = request.queryItems();
        // Sorted so that the client may send the items in any order; expected must therefore be
        // kept in sorted order. A missing, extra or changed item gives 400.
        std::sort(items.begin(), items.end());
        const QList<QPair<QByteArray, QByteArray>> expected = {
            {"isActive", "true"}, {"type[]", "N"}, {"type[]", "U"}};
        if (items != expected)
            return Reply::apiError(400, QStringLiteral("bad_request"), QStringLiteral("Unknown server list query"));
        return Reply::json(m_fixtures.value(QStringLiteral("servers.json")));
    }
    if (path == AircraftPath)
    {
        if (!userToken)
            return needsUser;
        return Reply::json(m_fixtures.value(QStringLiteral("aircraft-textures.json")));
    }
    static const QRegularExpression softwareFiles(QStringLiteral("^/v2/softwares/corvanta/([0-9]+)/files$"));
    const QRegularExpressionMatch software = softwareFiles.match(QString::fromLatin1(path));
    if (software.hasMatch())
    {
        const QJsonObject branches = QJsonDocument::fromJson(m_fixtures.value(QStringLiteral("software-files.json"))).object();
        // The number in the path is the key: 12 picks the member "12". A missing one gives 404,
        // while an empty array there is a valid answer.
        const QJsonValue files = branches.value(software.captured(1));
        if (!files.isArray())
            return Reply::apiError(404, QStringLiteral("not_found"), QStringLiteral("No such software"));
        return Reply::json(QJsonDocument(files.toArray()));
    }
    static const QRegularExpression atcPositions(QStringLiteral("^/v2/airports/([^/]+)/ATCPositions$"));
    const QRegularExpressionMatch airport = atcPositions.match(QString::fromLatin1(path));
    if (airport.hasMatch())
    {
        if (!userToken)
            return needsUser;
        if (request.queryItems() != QList<QPair<QByteArray, QByteArray>>{{"position", "ATIS"}})
            return Reply::apiError(400, QStringLiteral("bad_request"), QStringLiteral("Unknown position filter"));
        // Decoded after the match, so an encoded slash stays within the one path segment the
        // pattern allows.
        const QString code = QString::fromUtf8(QByteArray::fromPercentEncoding(airport.captured(1).toLatin1()));
        const QJsonObject airports =
            QJsonDocument::fromJson(m_fixtures.value(QStringLiteral("atis-positions.json"))).object();
        // An unknown airport gives an empty array and no 404, unlike unknown software.
        return Reply::json(QJsonDocument(airports.value(code).toArray()));
    }
    return Reply::apiError(404, QStringLiteral("not_found"), QStringLiteral("No such resource"));
}
