/*
 * Obtains OAuth 2.0 tokens by password, refresh token or client credentials, and builds the
 * requests that carry them. A grant posts a form through postTokenRequest(), the finished handler
 * lets readTokenReply() judge the answer, and a success stores the token and times its renewal on
 * the clock. The status, the pending user reply and its two flags together decide whether another
 * user request may start, so they have to be kept in step. Client tokens run on a track of their
 * own that leaves the status alone.
 */
#include "OAuth2PasswordGrantFlow.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

#include "ApiClock.h"
#include "LogExcerpt.h"
#include "WebApiDefaults.h"

namespace
{
// Replies of a request that reported SSL errors carry this property: the user has been told
// already, so the failure that follows is not reported a second time.
constexpr const char *SslErrorsReportedProperty = "xeltSslErrorsReported";
// Replies that grew past the size cap carry this property (and are aborted while still running).
constexpr const char *OversizedProperty = "xeltOversized";
// Every request to the web API goes over HTTP/1.1. With HTTP/2 allowed, the manager holds the
// requests to a host back while its first connection there negotiates the protocol, and a request
// given up in that time (a cancelled sign-in made again) could leave another one (the client
// token, which the version check and with it the sign-in wait for) waiting for ever.
void useHttp11(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
}

// Token requests given up because no answer came in time carry this property.
constexpr const char *TimedOutProperty = "xeltTimedOut";

// A lifetime is taken as at most a century, so that no date or interval computed from it can
// overflow.
constexpr qint64 MaximumLifetimeSeconds = 100LL * 366 * 24 * 3600;
// Floor for renewalInterval(): a lifetime of 1 s halves to 500 ms and one of 0 s to nothing, which
// would have the server asked again almost at once.
constexpr qint64 MinimumRenewalMs = 1000;

const QString SslErrorText =
    QStringLiteral("SSL error, please retry. If the problem persists, contact user support.");

// Form encoding (application/x-www-form-urlencoded and query items): every byte of the UTF-8 text
// but the unreserved characters is percent-encoded, so '+', '&' and '=' in a value stay data.
QByteArray formEncode(const QList<QPair<QString, QString>> &fields)
{
    QByteArray encoded;
    for (const auto &field : fields)
    {
        // Each field adds at least a '=', so an empty result means that no field has been written,
        // even when the first one has an empty name and value.
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(field.first) + '=' + QUrl::toPercentEncoding(field.second);
    }
    return encoded;
}

// QVariantMap iterates in key order, so the fields come out sorted by key, not in the order of
// insertion.
QList<QPair<QString, QString>> mapFields(const QVariantMap &parameters)
{
    QList<QPair<QString, QString>> fields;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        fields.append({it.key(), it.value().toString()});
    return fields;
}

// "expires_in" as whole seconds, or nothing when it does not convert to a number.
std::optional<qint64> lifetimeSeconds(const QVariant &value)
{
    // A missing member arrives as an invalid variant and a JSON null as a null one. Both mean that
    // the server named no lifetime, which is not the same as a lifetime of 0.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
    {
        const double seconds = value.toDouble();
        if (!std::isfinite(seconds))
            return std::nullopt;
        // The clamp has to come before the cast, because converting a double outside the range of
        // qint64 is undefined. 1e30 becomes the century limit; 3599.9 is cut to 3599.
        return qint64(std::clamp(seconds, -double(MaximumLifetimeSeconds), double(MaximumLifetimeSeconds)));
    }
    bool ok = false;
    // Integers and numeric text end up here: "3600" gives 3600, "soon" fails and reads as no
    // lifetime. Nothing is clamped on this path, so the users of the result clamp it themselves.
    const qint64 seconds = value.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return seconds;
}

// An access token goes into a header line: only visible ASCII characters are usable.
bool isUsableToken(const QString &token)
{
    // The bounds shut out the space (0x20), DEL (0x7F) and line breaks, so an accepted token stays
    // one word of one header line, and toLatin1() in authorizedRequest() loses nothing of it.
    return !token.isEmpty() &&
           std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

void debug(const QString &text) { qDebug().noquote() << text; }
void info(const QString &text) { qInfo().noquote() << text; }
void warning(const QString &text) { qWarning().noquote() << text; }
} // namespace

// What a token reply held, checked in the order both reply handlers use.
struct OAuth2PasswordGrantFlow::TokenReply
{
    enum Failure
    {
        None,
        Invalid,     // no usable reply: header, body shape, no token
        ServerError, // the server answered with "error"
        TimedOut,    // no answer in time
    };
    // Callers must test this before they read a token from `values`.
    Failure failure = None;
    QString description; // for the log; never holds a token
    // The server's own words, unmasked, for choosing and wording the user's message; the log gets
    // `description`, where they have passed through LogExcerpt.
    QString serverError;
    QString serverErrorDescription;
    // Filled as soon as the body proves to be a non-empty JSON object, so it is also set when the
    // server reports an error or the token is unusable.
    QVariantMap values;
};

OAuth2PasswordGrantFlow::OAuth2PasswordGrantFlow(QObject *parent)
    : QObject(parent),
      m_manager(new QNetworkAccessManager(this)),
      m_clock(ApiClock::system()),
      m_serviceStatusHost(QString::fromLatin1(WebApiDefaults::StatusHost)),
      m_sslConfiguration(QSslConfiguration::defaultConfiguration()),
      m_maximumReplySize(WebApiDefaults::MaximumReplySize)
{
    // This timeout runs out only when no bytes move, so a slow but steady transfer passes it.
    // Token requests get a fixed deadline besides, in postTokenRequest().
    m_manager->setTransferTimeout(WebApiDefaults::TransferTimeoutMs);
    // A redirect never takes a bearer token or a password to another host.
    m_manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

OAuth2PasswordGrantFlow::~OAuth2PasswordGrantFlow() = default;

// ---- properties ------------------------------------------------------------------------------

void OAuth2PasswordGrantFlow::setScope(const QString &scope)
{
    // The setters here share one pattern: an equal value returns silently, and a new one is stored
    // before the signal, so a slot that reads the property back sees the new value.
    if (m_scope == scope)
        return;
    m_scope = scope;
    emit scopeChanged(m_scope);
}

void OAuth2PasswordGrantFlow::setClientIdentifier(const QString &clientIdentifier)
{
    if (m_clientIdentifier == clientIdentifier)
        return;
    m_clientIdentifier = clientIdentifier;
    emit clientIdentifierChanged(m_clientIdentifier);
}

void OAuth2PasswordGrantFlow::setClientIdentifierSharedKey(const QString &clientIdentifierSharedKey)
{
    if (m_clientIdentifierSharedKey == clientIdentifierSharedKey)
        return;
    m_clientIdentifierSharedKey = clientIdentifierSharedKey;
    emit clientIdentifierSharedKeyChanged(m_clientIdentifierSharedKey);
}

void OAuth2PasswordGrantFlow::setAccessTokenUrl(const QUrl &accessTokenUrl)
{
    if (m_accessTokenUrl == accessTokenUrl)
        return;
    m_accessTokenUrl = accessTokenUrl;
    emit accessTokenUrlChanged(m_accessTokenUrl);
}

void OAuth2PasswordGrantFlow::setUsername(const QString &username)
{
    if (m_username == username)
        return;
    m_username = username;
    // User name and password share this signal. Setting both raises it twice, the first time with
    // the new name beside the old password.
    emit credentialsChanged();
}

void OAuth2PasswordGrantFlow::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    emit credentialsChanged();
}

void OAuth2PasswordGrantFlow::setContentType(ContentType contentType)
{
    if (m_contentType == contentType)
        return;
    m_contentType = contentType;
    emit contentTypeChanged(m_contentType);
}

void OAuth2PasswordGrantFlow::setToken(const QString &token)
{
    if (m_token == token)
        return;
    m_token = token;
    emit tokenChanged(m_token);
}

void OAuth2PasswordGrantFlow::setExpirationAt(const QDateTime &expirationAt)
{
    // Validity is compared as well, because a change between no end date and a real one alters
    // what isTokenExpired() answers.
    if (m_expirationAt == expirationAt && m_expirationAt.isValid() == expirationAt.isValid())
        return;
    m_expirationAt = expirationAt;
    emit expirationAtChanged(m_expirationAt);
}

void OAuth2PasswordGrantFlow::setRefreshToken(const QString &refreshToken)
{
    if (m_refreshToken == refreshToken)
        return;
    m_refreshToken = refreshToken;
    emit refreshTokenChanged(m_refreshToken);
}

void OAuth2PasswordGrantFlow::setStatus(Status status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged(m_status);
    // The member is read again after statusChanged(), so a slot that resets the flow there also
    // keeps granted() from going out. A renewal that ends while the status is still Granted
    // returns at the top and does not repeat granted().
    if (m_status == Granted)
        emit granted();
}

bool OAuth2PasswordGrantFlow::isTokenExpired() const
{
    // No end date counts as expired, and so does the exact moment of the end. After reset() the
    // answer is therefore true.
    return !m_expirationAt.isValid() || m_expirationAt <= m_clock->now();
}

bool OAuth2PasswordGrantFlow::needsRenewalBeforeUse() const
{
    // m_tokenEndKnown sets apart a token whose reply named no lifetime: without a date
    // isTokenExpired() calls it expired, and it would be taken for one that needs renewal at each
    // use.
    return m_status == Granted && !m_token.isEmpty() && m_tokenEndKnown && isTokenExpired();
}

// Null brings back the system clock. The flow keeps only the pointer, so a clock passed in has to
// outlive it; timers already started stay with the clock they were started on.
void OAuth2PasswordGrantFlow::setClock(ApiClock *clock) { m_clock = clock != nullptr ? clock : ApiClock::system(); }

void OAuth2PasswordGrantFlow::setTransferTimeout(int milliseconds) { m_manager->setTransferTimeout(milliseconds); }

int OAuth2PasswordGrantFlow::transferTimeout() const { return m_manager->transferTimeout(); }

QString OAuth2PasswordGrantFlow::loginReplyText(const QString &statusHost)
{
    return QStringLiteral("Invalid reply from the server during login request, please retry. If the problem "
                          "persists, please check if the APIs are operational on %1. If they are, please contact "
                          "user support.")
        .arg(statusHost);
}

QString OAuth2PasswordGrantFlow::loginServerErrorText(const QString &statusHost)
{
    return QStringLiteral("Server error during login request, please retry. If the problem persists, please check "
                          "if the APIs are operational on %1. If they are, please contact user support.")
        .arg(statusHost);
}

int OAuth2PasswordGrantFlow::renewalInterval(qint64 lifetimeSeconds)
{
    // Two minutes before the end, but never sooner than half the lifetime nor sooner than a
    // second: a short-lived token is not renewed over and over (a server that hands out lifetimes
    // of two minutes or less would otherwise be asked once per round trip).
    const qint64 lifetimeMs = std::clamp<qint64>(lifetimeSeconds, 0, MaximumLifetimeSeconds) * 1000;
    // With the margin of two minutes, 3600 s gives max(3480000, 1800000, 1000), which is 58
    // minutes. 180 s gives max(60000, 90000, 1000), so half the lifetime wins with 90 s.
    const qint64 interval = std::max({lifetimeMs - RefreshMarginMs, lifetimeMs / 2, MinimumRenewalMs});
    // A century is about 3.2e12 ms and does not fit an int. Long lifetimes are cut to INT_MAX,
    // about 24.8 days, which merely renews the token earlier than needed.
    return int(std::min<qint64>(interval, INT_MAX));
}

// ---- requests ----------------------------------------------------------------------------------

QNetworkRequest OAuth2PasswordGrantFlow::createRequest(const QUrl &url)
{
    QNetworkRequest request = authorizedRequest(url);
    // The header follows m_contentType, the same setting convertParameters() picks the body format
    // by; the two have to agree for the server to read the body.
    addContentTypeHeaders(&request);
    return request;
}

QNetworkRequest OAuth2PasswordGrantFlow::createRequest(const QUrl &url, const QVariantMap &parameters)
{
    QUrl withQuery = url;
    if (!parameters.isEmpty())
    {
        // The URL's own query stays in front and is taken in encoded form, so an escaped '&' in it
        // does not become a separator: "a=1%262" with a parameter b of 3 becomes "a=1%262&b=3".
        QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        if (!query.isEmpty())
            query += '&';
        query += formEncode(mapFields(parameters));
        withQuery.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }
    return authorizedRequest(withQuery);
}

QNetworkRequest OAuth2PasswordGrantFlow::authorizedRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(WebApiDefaults::UserAgent));
    // The user's token goes before the client's. With neither at hand the header is still sent, as
    // "Bearer " with nothing after it.
    const QString &bearer = m_token.isEmpty() ? m_clientCredentialsToken : m_token;
    request.setRawHeader("Authorization", "Bearer " + bearer.toLatin1());
    request.setSslConfiguration(m_sslConfiguration);
    useHttp11(request);
    return request;
}

QByteArray OAuth2PasswordGrantFlow::convertParameters(const QVariantMap &parameters) const
{
    // JSON keeps the type of a value, so a number stays a number; the form encoding turns each
    // value into text first.
    if (m_contentType == Json)
        return QJsonDocument(QJsonObject::fromVariantMap(parameters)).toJson(QJsonDocument::Indented);
    return formEncode(mapFields(parameters));
}

void OAuth2PasswordGrantFlow::addContentTypeHeaders(QNetworkRequest *request) const
{
    request->setHeader(QNetworkRequest::ContentTypeHeader,
                       m_contentType == Json ? QStringLiteral("application/json")
                                             : QStringLiteral("application/x-www-form-urlencoded"));
}

QNetworkReply *OAuth2PasswordGrantFlow::get(const QUrl &url, const QVariantMap &parameters)
{
    QNetworkReply *reply = m_manager->get(createRequest(url, parameters));
    watchReply(reply);
    // Passed on for failures too, so receivers have to look at the reply's error. Unlike a token
    // request, nothing here deletes the reply: it lives until a receiver deletes it or the manager
    // goes.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { emit finished(reply); });
    return reply;
}

QNetworkReply *OAuth2PasswordGrantFlow::post(const QUrl &url, const QVariantMap &parameters)
{
    QNetworkReply *reply = m_manager->post(createRequest(url), convertParameters(parameters));
    watchReply(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { emit finished(reply); });
    return reply;
}

void OAuth2PasswordGrantFlow::watchReply(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::sslErrors, this, &OAuth2PasswordGrantFlow::onSslErrors);
    // The slot holds a copy, so a later change of the limit applies to new replies only.
    const qint64 limit = m_maximumReplySize;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
        // `total` is -1 while the size is unknown; that passes the test and leaves the decision to
        // the bytes received. A declared length above the limit drops the reply at its first
        // progress report, before the whole body has come in.
        if (received <= limit && total <= limit)
            return;
        if (!reply->property(OversizedProperty).toBool())
        {
            // The mark has to be set before abort(), which emits finished(): the handlers called
            // from there ask isOversized(). It also limits the warning to one per reply.
            reply->setProperty(OversizedProperty, true);
            warning(QStringLiteral("Reply of more than %1 bytes dropped").arg(limit));
        }
        if (reply->isRunning())
            reply->abort();
    });
}

bool OAuth2PasswordGrantFlow::isOversized(const QNetworkReply *reply)
{
    return reply != nullptr && reply->property(OversizedProperty).toBool();
}

QNetworkReply *OAuth2PasswordGrantFlow::postTokenRequest(const QList<QPair<QString, QString>> &fields)
{
    // Built without createRequest(), since no bearer token belongs here: the client names itself
    // in the form. The body stays form-encoded even when m_contentType is Json.
    QNetworkRequest request(m_accessTokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(m_sslConfiguration);
    useHttp11(request);
    QNetworkReply *reply = m_manager->post(request, formEncode(fields));
    watchReply(reply);
    // The deletion is only queued, so the finished handlers that the callers connect after this
    // still work on a live reply.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // A server that takes the connection and never answers would otherwise keep the sign-in
    // waiting for ever. The deadline goes with the request's end, so that no timer outlives it.
    auto *deadline = new QObject(this);
    // Deleting the context object is what cancels the timer, as ApiClock does not run an action
    // whose context is gone. The action can therefore hold a plain pointer to the reply, which is
    // itself deleted only later, from the event loop.
    connect(reply, &QNetworkReply::finished, reply, [deadline] { delete deadline; });
    m_clock->singleShot(TokenRequestTimeoutMs, deadline, [reply] {
        if (!reply->isRunning())
            return;
        // Marked first, because abort() leads straight into the finished handler, where
        // readTokenReply() needs the mark to tell a missed deadline from another early end.
        reply->setProperty(TimedOutProperty, true);
        reply->abort();
    });
    return reply;
}

bool OAuth2PasswordGrantFlow::userTokenRequestPending() const
{
    return m_userTokenReply && m_userTokenReply->isRunning();
}

bool OAuth2PasswordGrantFlow::clientTokenRequestPending() const
{
    return m_clientTokenReply && m_clientTokenReply->isRunning();
}

bool OAuth2PasswordGrantFlow::renewingExpiredToken() const
{
    // The status alone is not enough: a sign-in with a stored refresh token has the status
    // RefreshingToken too, but leaves the renewal flag false.
    return m_status == RefreshingToken && m_userTokenRequestIsRenewal && userTokenRequestPending();
}

// ---- grants --------------------------------------------------------------------------------------

void OAuth2PasswordGrantFlow::grant()
{
    if (m_accessTokenUrl.isEmpty())
    {
        // A refused start changes no status and emits no error(); the log line is its only trace.
        warning(QStringLiteral("No access token URL set"));
        return;
    }
    if (!mayStartUserTokenRequest("Cannot request access token. Request is already in progress"))
        return;
    debug(QStringLiteral("Requesting access token"));
    QNetworkReply *reply = postTokenRequest({
        {QStringLiteral("grant_type"), QStringLiteral("password")},
        {QStringLiteral("username"), m_username},
        {QStringLiteral("password"), m_password},
        {QStringLiteral("client_id"), m_clientIdentifier},
        {QStringLiteral("client_secret"), m_clientIdentifierSharedKey},
        {QStringLiteral("scope"), m_scope},
    });
    // The request is recorded before setStatus(), so a slot of statusChanged() that asks for a
    // pending request, or calls reset(), finds this one.
    m_userTokenReply = reply;
    m_userTokenRequestIsRenewal = false;
    m_userTokenRequestCancelled = false;
    connect(reply, &QNetworkReply::finished, this, &OAuth2PasswordGrantFlow::onAccessTokenRequestFinished);
    setStatus(RequestingToken);
}

void OAuth2PasswordGrantFlow::refreshAccessToken()
{
    if (m_accessTokenUrl.isEmpty())
    {
        warning(QStringLiteral("No access token URL set"));
        return;
    }
    if (m_refreshToken.isEmpty())
    {
        warning(QStringLiteral("Cannot refresh access token. Empty refresh token"));
        return;
    }
    if (!mayStartUserTokenRequest("Cannot refresh access token. Request is already in progress"))
        return;
    debug(QStringLiteral("Refreshing access token"));
    QNetworkReply *reply = postTokenRequest({
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), m_refreshToken},
        {QStringLiteral("client_id"), m_clientIdentifier},
        {QStringLiteral("client_secret"), m_clientIdentifierSharedKey},
    });
    m_userTokenReply = reply;
    // A refresh of a signed-in user's token is a renewal; one from NotAuthenticated (the stored
    // refresh token) is a sign-in.
    m_userTokenRequestIsRenewal = m_status == Granted;
    m_userTokenRequestCancelled = false;
    connect(reply, &QNetworkReply::finished, this, &OAuth2PasswordGrantFlow::onAccessTokenRequestFinished);
    // While the old token is still good the status stays Granted and the renewal goes unnoticed;
    // only an expired token shows as RefreshingToken. This has to follow the renewal flag above,
    // which is taken from the old status.
    if (!(m_status == Granted && !isTokenExpired()))
        setStatus(RefreshingToken);
}

void OAuth2PasswordGrantFlow::clientCredentialsGrant()
{
    if (m_accessTokenUrl.isEmpty())
    {
        warning(QStringLiteral("No access token URL set"));
        return;
    }
    debug(QStringLiteral("Requesting client credentials access token"));
    QNetworkReply *reply = postTokenRequest({
        {QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
        {QStringLiteral("client_id"), m_clientIdentifier},
        {QStringLiteral("client_secret"), m_clientIdentifierSharedKey},
    });
    // The status is left alone, so a client token can be fetched while a sign-in is on its way.
    // clientTokenRequestPending() watches the latest request.
    m_clientTokenReply = reply;
    connect(reply, &QNetworkReply::finished, this,
            &OAuth2PasswordGrantFlow::onClientCredentialsAccessTokenRequestFinished);
}

bool OAuth2PasswordGrantFlow::mayStartUserTokenRequest(const char *refusal)
{
    // This is the state reset() leaves behind for a running sign-in: marked as cancelled, with the
    // status NotAuthenticated. Other running requests go on to the refusal below.
    if (userTokenRequestPending() && m_userTokenRequestCancelled && m_status == NotAuthenticated)
    {
        // The user cancelled that sign-in and asks for a new one: the new one counts.
        debug(QStringLiteral("A cancelled sign-in still on its way gives way to a new one"));
        dropUserTokenRequest();
    }
    // Both the status and the reply are tested, because the renewal of a still valid token runs
    // under the status Granted and shows only in the pending reply.
    if (m_status == RequestingToken || m_status == RefreshingToken || userTokenRequestPending())
    {
        warning(QString::fromLatin1(refusal));
        return false;
    }
    return true;
}

void OAuth2PasswordGrantFlow::dropUserTokenRequest()
{
    // The members are cleared before abort(), which emits finished() at once, so that whatever
    // runs then finds no request pending.
    QNetworkReply *reply = m_userTokenReply;
    m_userTokenReply = nullptr;
    m_userTokenRequestIsRenewal = false;
    m_userTokenRequestCancelled = false;
    if (reply == nullptr)
        return;
    // Nothing of it reaches the flow any more; the reply still deletes itself once aborted.
    disconnect(reply, nullptr, this, nullptr);
    // Aborting before the disconnect would run onAccessTokenRequestFinished() and report a failure
    // for a request given up on purpose. Connections with the reply itself as receiver remain;
    // they delete the reply and its deadline.
    if (reply->isRunning())
        reply->abort();
}

void OAuth2PasswordGrantFlow::reset()
{
    if (userTokenRequestPending())
    {
        // Signing out ends a renewal on its way: its answer would sign the user in again. A sign-in
        // on its way may still finish, unless a new sign-in takes its place.
        if (m_userTokenRequestIsRenewal)
            dropUserTokenRequest();
        else
            m_userTokenRequestCancelled = true;
    }
    setToken(QString());
    m_tokenEndKnown = false;
    // Renewal timers are not cancelled here. One that still fires gets no further than the empty
    // refresh token in refreshAccessToken().
    setRefreshToken(QString());
    setExpirationAt(QDateTime());
    m_extraTokens.clear();
    emit extraTokensChanged(m_extraTokens);
    // Set last, so slots of statusChanged() find the user's tokens gone. The client token is kept,
    // and authorizedRequest() falls back to it from here on.
    setStatus(NotAuthenticated);
}

// ---- replies ---------------------------------------------------------------------------------------

OAuth2PasswordGrantFlow::TokenReply OAuth2PasswordGrantFlow::readTokenReply(QNetworkReply *reply) const
{
    TokenReply result;
    // Invalid is the starting point and None is set only at the very end, so an early return
    // cannot pass for a success.
    result.failure = TokenReply::Invalid;
    const QByteArray contentType = reply->rawHeader("Content-Type");
    // Replies dropped for size or time may also carry OperationCanceledError, so their marks are
    // tested first; the general case further down would otherwise hide the real reason.
    if (isOversized(reply))
    {
        result.description = QStringLiteral("Token reply too large");
        return result;
    }
    if (reply->property(TimedOutProperty).toBool())
    {
        result.failure = TokenReply::TimedOut;
        result.description = QStringLiteral("No answer to the token request within %1 s").arg(TokenRequestTimeoutMs / 1000);
        return result;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError)
    {
        result.description = QStringLiteral("Token request ended early: %1").arg(LogExcerpt::ofText(reply->errorString()));
        return result;
    }
    // HTTP status and other network errors are not tested. An error reply with a JSON body thus
    // gets as far as its "error" member, while a connection that never came up has no header and
    // ends here.
    if (contentType.isEmpty())
    {
        result.description = QStringLiteral("Empty Content-Type header");
        return result;
    }
    // Only the start is compared, so "application/json; charset=utf-8" passes.
    if (!contentType.startsWith("application/json"))
    {
        result.description = QStringLiteral("Invalid Content-Type header: %1").arg(LogExcerpt::ofText(QString::fromUtf8(contentType)));
        return result;
    }
    const QByteArray body = reply->readAll();
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
    {
        // A token reply's body may hold a token in some other form: only its size is logged.
        result.description = QStringLiteral("Received data is not a JSON object (%1 bytes)").arg(body.size());
        return result;
    }
    if (document.object().isEmpty())
    {
        // An excerpt can be logged here, since an object without members holds no token.
        result.description = QStringLiteral("Received empty JSON object: %1").arg(LogExcerpt::ofBody(body));
        return result;
    }
    result.values = document.object().toVariantMap();
    // The member counts by its presence, whatever its value, and outranks a token in the same
    // reply.
    if (result.values.contains(QStringLiteral("error")))
    {
        result.failure = TokenReply::ServerError;
        result.serverError = result.values.value(QStringLiteral("error")).toString();
        result.serverErrorDescription = result.values.value(QStringLiteral("error_description")).toString();
        result.description = QStringLiteral("Error received from server: %1 - %2")
                                 .arg(LogExcerpt::ofText(result.serverError),
                                      LogExcerpt::ofText(result.serverErrorDescription));
        return result;
    }
    const QString accessToken = result.values.value(QStringLiteral("access_token")).toString();
    if (accessToken.isEmpty())
    {
        result.description = QStringLiteral("Access token not received");
        return result;
    }
    if (!isUsableToken(accessToken))
    {
        result.description = QStringLiteral("Access token not usable (characters outside visible ASCII)");
        return result;
    }
    result.failure = TokenReply::None;
    return result;
}

void OAuth2PasswordGrantFlow::onAccessTokenRequestFinished()
{
    // The reply is known only through sender(), so this has to run as a slot of the reply's
    // signal; a plain call ends at the null test.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (reply == nullptr)
        return;
    // Cleared before the result is handled, so a slot of error() can start a new sign-in. The
    // comparison protects the record of another request that has taken this one's place.
    if (m_userTokenReply == reply)
    {
        m_userTokenReply = nullptr;
        m_userTokenRequestIsRenewal = false;
        m_userTokenRequestCancelled = false;
    }
    const bool sslErrorsReported = reply->property(SslErrorsReportedProperty).toBool();

    const TokenReply result = readTokenReply(reply);
    if (result.failure != TokenReply::None)
    {
        QString errorType = QStringLiteral("invalid_reply");
        QString publicDescription = loginReplyText(m_serviceStatusHost);
        if (result.failure == TokenReply::TimedOut)
        {
            errorType = QStringLiteral("timeout");
            publicDescription = loginServerErrorText(m_serviceStatusHost);
        }
        else if (result.failure == TokenReply::ServerError)
        {
            const QString &description = result.serverErrorDescription;
            // Only such descriptions reach the user in the server's words: "Invalid user
            // credentials" is shown as it is, while "internal failure" becomes login_failed with
            // the general text. The match is case-sensitive.
            if (description.contains(QLatin1String("credentials")) || description.startsWith(QLatin1String("User is")))
            {
                errorType = result.serverError;
                publicDescription = description;
            }
            else
            {
                errorType = QStringLiteral("login_failed");
                publicDescription = loginServerErrorText(m_serviceStatusHost);
            }
        }
        failUserTokenRequest(errorType, result.description, publicDescription, !sslErrorsReported);
        return;
    }

    const QVariantMap &values = result.values;
    info(QStringLiteral("Access token received"));
    // Each setter signals at once, so slots of tokenChanged() still see the old end date and
    // status. accessTokenReceived() goes out after everything is stored.
    setToken(values.value(QStringLiteral("access_token")).toString());
    const std::optional<qint64> lifetime = lifetimeSeconds(values.value(QStringLiteral("expires_in")));
    // The clamp matters for integers and text, which lifetimeSeconds() returns as they are: -5
    // becomes 0, a token that is expired on arrival.
    if (lifetime)
        setExpirationAt(m_clock->now().addSecs(std::clamp<qint64>(*lifetime, 0, MaximumLifetimeSeconds)));
    const QString refreshToken = values.value(QStringLiteral("refresh_token")).toString();
    // A renewal may answer without a new refresh token; the present one then stays for the next
    // renewal.
    if (!refreshToken.isEmpty())
        setRefreshToken(refreshToken);
    // A reply without a scope grants the one asked for: the scope asked for stays.
    const QString scope = values.value(QStringLiteral("scope")).toString();
    if (!scope.isEmpty())
        setScope(scope);
    QVariantMap extra = values;
    for (const char *key : {"access_token", "expires_in", "refresh_token", "scope", "token_type"})
        extra.remove(QString::fromLatin1(key));
    // Merged, not replaced: an entry from an earlier reply stays until a later one overwrites it
    // or reset() clears them all.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        m_extraTokens.insert(it.key(), it.value());
    emit extraTokensChanged(m_extraTokens);
    // Raised before scheduleRenewal() copies it, so timers set for the previous token find another
    // number and do nothing.
    ++m_tokenGeneration;
    // Set ahead of the status, because a slot of granted() may send a request and ask
    // needsRenewalBeforeUse() right away.
    m_tokenEndKnown = lifetime.has_value();
    setStatus(Granted);
    if (lifetime)
        scheduleRenewal(renewalInterval(*lifetime));
    emit accessTokenReceived();
}

void OAuth2PasswordGrantFlow::scheduleRenewal(int milliseconds)
{
    // Timers have no handle to cancel them by, so each remembers the token it was set for: a retry
    // set under generation 3 does nothing once generation 4 has arrived.
    const quint64 generation = m_tokenGeneration;
    m_clock->singleShot(milliseconds, this, [this, generation] {
        if (generation == m_tokenGeneration)
            refreshAccessToken();
    });
}

void OAuth2PasswordGrantFlow::onAccessTokenRequestError(const QString &errorType, const QString &errorDescription,
                                                        const QString &errorPublicDescription)
{
    // Treated like a failed reply, so while the token is still good this only times a retry and
    // error() is not emitted.
    failUserTokenRequest(errorType, errorDescription, errorPublicDescription, true);
}

void OAuth2PasswordGrantFlow::failUserTokenRequest(const QString &errorType, const QString &errorDescription,
                                                   const QString &errorPublicDescription, bool tellUser)
{
    warning(errorDescription);
    if (m_status == Granted && !isTokenExpired())
    {
        // A refresh of a token that is still good failed: try again while it lasts.
        scheduleRenewal(RefreshRetryMs);
        return;
    }
    // The status changes before error() goes out; a slot that calls grant() straight away would
    // otherwise be refused as already in progress.
    setStatus(NotAuthenticated);
    if (tellUser)
        emit error(errorType, errorPublicDescription);
}

void OAuth2PasswordGrantFlow::onClientCredentialsAccessTokenRequestFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (reply == nullptr)
        return;
    // An older request that ends late must not clear the record of a newer one.
    if (m_clientTokenReply == reply)
        m_clientTokenReply = nullptr;
    const TokenReply result = readTokenReply(reply);
    if (result.failure != TokenReply::None)
    {
        warning(QStringLiteral("CC request: ") + result.description);
        // No retry is timed here, and a client token from before stays in place; what happens next
        // is up to the receivers of this signal.
        emit clientCredentialsFailed();
        return;
    }
    info(QStringLiteral("Client credentials access token received"));
    // Stored before the signal, so its slots can send requests with the new token at once.
    m_clientCredentialsToken = result.values.value(QStringLiteral("access_token")).toString();
    emit clientCredentialsGranted();
    const std::optional<qint64> lifetime = lifetimeSeconds(result.values.value(QStringLiteral("expires_in")));
    if (lifetime)
    {
        // Renewing a client token means a new grant, as no refresh token is kept for it. The
        // status is read when the timer fires, not now; if the user is signed in then, no request
        // follows and this chain of timers ends.
        m_clock->singleShot(renewalInterval(*lifetime), this, [this] {
            // While the user is signed in, the user's token serves every request.
            if (m_status != Granted)
                clientCredentialsGrant();
        });
    }
}

void OAuth2PasswordGrantFlow::onSslErrors(const QList<QSslError> &errors)
{
    // Nothing here tells the reply to ignore the errors, so it goes on to fail, and its finished
    // handler then finds this mark.
    if (QObject *reply = sender())
        reply->setProperty(SslErrorsReportedProperty, true);
    for (const QSslError &sslError : errors)
    {
        warning(QStringLiteral("SSL error: ") + sslError.errorString());
        // The user gets one fixed text; what was wrong with the certificate or connection goes to
        // the log only.
        emit error(QStringLiteral("ssl_error"), SslErrorText);
    }
}

bool OAuth2PasswordGrantFlow::sslErrorsReported(const QNetworkReply *reply)
{
    // Lets receivers of finished(reply) follow the rule of the token handler and stay silent about
    // a failure the user has already seen. Null reads as false.
    return reply != nullptr && reply->property(SslErrorsReportedProperty).toBool();
}
