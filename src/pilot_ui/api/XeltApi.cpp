/*
 * Drives the sign-in through an OAuth2 password flow, sends GET requests to the web API and turns
 * the replies into signals. A request method passes a URL and a handler to sendRequest, which
 * sends at once or holds the request until an expired access token is renewed. The handler finds
 * its reply through sender(), checks transfer and JSON form, and emits the data or a failure. A
 * counter raised whenever a sign-in ends lets late profile and permissions replies be dropped. The
 * version list is retried while the simulator type is unknown, the server list after a failed
 * reply.
 */
#include "XeltApi.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QSslCertificate>

#include <cmath>
#include <climits>

#include "ApiClock.h"
#include "ExternalUIConfiguration.h"
#include "LogExcerpt.h"
#include "Version.h"
#include "WebApiDefaults.h"

namespace
{
constexpr int RetryDelayMs = 1000;
constexpr int MaximumRetries = 4; // retried while the count is at most this: five retries in all

// The endpoint table: simulator type, then the software ids of the release, beta and alpha
// branches.
struct EndpointIds
{
    int simulatorType;
    int releaseId;
    int betaId;
    int alphaId;
};
// Type 4, for example, uses id 5 on the release branch, 78 on beta and 87 on alpha. The array size
// comes from EndpointCount: a surplus row does not compile, but a missing one would silently
// become a row of zeros.
constexpr EndpointIds EndpointTable[XeltApi::EndpointCount] = {
    {1, 52, 80, 89}, {2, 4, 79, 88}, {3, 4, 79, 88}, {4, 5, 78, 87}, {5, 2, 77, 85}, {6, 2, 77, 85},
};

void debug(const QString &text) { qDebug().noquote() << text; }
void warning(const QString &text) { qWarning().noquote() << text; }

// The web API's address from the host setting ("host" or "host:port"); invalid when the setting
// is anything more than that.
QUrl baseUrlFor(const QString &host)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || host.contains(QLatin1Char('/')) ||
        host.contains(QLatin1Char('?')) || host.contains(QLatin1Char('#')))
        return QUrl();
    return url;
}
} // namespace

// The order of the steps matters: the base URL must be settled before apiUrl builds the token
// address and before the endpoints are made, since both take it from m_baseUrl. Without a settings
// object the built-in defaults are used throughout, and no refresh token is restored.
XeltApi::XeltApi(QObject *parent)
    : QObject(parent), m_flow(new OAuth2PasswordGrantFlow(this)), m_clock(ApiClock::system())
{
    ExternalUIConfiguration *settings = sExternalUIConfiguration;
    const QString host = settings != nullptr ? settings->webApiHost() : QString::fromLatin1(WebApiDefaults::Host);
    m_baseUrl = baseUrlFor(host);
    // A bad host setting costs a warning, not the start of the program: the base URL is valid from
    // here on, so later code does not test it again.
    if (!m_baseUrl.isValid())
    {
        warning(QStringLiteral("The web API host setting is no host name with an optional port; using %1")
                    .arg(QString::fromLatin1(WebApiDefaults::Host)));
        m_baseUrl = baseUrlFor(QString::fromLatin1(WebApiDefaults::Host));
    }
    m_serviceStatusHost =
        settings != nullptr ? settings->serviceStatusHost() : QString::fromLatin1(WebApiDefaults::StatusHost);

    m_flow->setClientIdentifier(settings != nullptr ? settings->webApiClientIdentifier()
                                                    : QString::fromLatin1(WebApiDefaults::ClientIdentifier));
    m_flow->setClientIdentifierSharedKey(settings != nullptr ? settings->webApiClientSecret()
                                                             : QString::fromLatin1(WebApiDefaults::ClientSecret));
    m_flow->setAccessTokenUrl(apiUrl(QString::fromLatin1(WebApiDefaults::TokenPath)));
    m_flow->setScope(QString::fromLatin1(WebApiDefaults::Scope));
    m_flow->setServiceStatusHost(m_serviceStatusHost);

    const QString authorities = settings != nullptr ? settings->webApiCertificateAuthorities() : QString();
    if (!authorities.isEmpty())
    {
        // The path may name a file or a directory pattern of PEM certificates. If nothing can be
        // read, the flow keeps the configuration it had.
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(authorities, QSsl::Pem);
        if (certificates.isEmpty())
        {
            warning(QStringLiteral("No certificate authority could be read from %1").arg(authorities));
        }
        else
        {
            // The configuration is a copy, so it has to be set back to take effect. The
            // certificates are added to the authorities already present and do not replace them.
            QSslConfiguration configuration = m_flow->sslConfiguration();
            configuration.addCaCertificates(certificates);
            m_flow->setSslConfiguration(configuration);
        }
    }

    // Restored before the signals are connected, so whatever the flow emits for it reaches no slot
    // of this class.
    if (settings != nullptr && !settings->refreshToken().isEmpty())
        m_flow->setRefreshToken(settings->refreshToken());

    connect(m_flow, &OAuth2PasswordGrantFlow::statusChanged, this, &XeltApi::onStatusChanged);
    connect(m_flow, &OAuth2PasswordGrantFlow::error, this, &XeltApi::onError);
    connect(m_flow, &OAuth2PasswordGrantFlow::granted, this, &XeltApi::onGranted);
    connect(m_flow, &OAuth2PasswordGrantFlow::refreshTokenChanged, this, &XeltApi::onRefreshTokenChanged);
    // A new access token is what the held requests wait for, so this is where they are sent.
    connect(m_flow, &OAuth2PasswordGrantFlow::accessTokenReceived, this, [this] { flushWaitingRequests(true); });
    connect(m_flow, &OAuth2PasswordGrantFlow::clientCredentialsGranted, this, &XeltApi::clientCredentialsAuthorized);
    connect(m_flow, &OAuth2PasswordGrantFlow::clientCredentialsFailed, this, &XeltApi::clientCredentialsFailed);

    for (const EndpointIds &ids : EndpointTable)
    {
        // The endpoints are children of this object and are deleted with it; m_endpoints holds
        // them in table order.
        m_endpoints.append(new SoftwareDownloadEndpoint(PilotCoreUIProtocol::SimulatorType(ids.simulatorType),
                                                        ids.releaseId, ids.betaId, ids.alphaId, m_baseUrl, this));
    }
}

XeltApi::~XeltApi() = default;

// Null brings back the system clock, so m_clock can be used without a test. The flow gets the same
// clock, which keeps its timing and the retries of this class on one time source.
void XeltApi::setClock(ApiClock *clock)
{
    m_clock = clock != nullptr ? clock : ApiClock::system();
    m_flow->setClock(m_clock);
}

QUrl XeltApi::apiUrl(const QString &path, const QString &query) const
{
    QUrl url = m_baseUrl;
    // TolerantMode takes the path as already encoded, so "%2F" stays "%2F". The default mode of
    // setPath would read the percent sign literally and send "%252F", which would break the
    // encoded airport code of requestAtisFrequency.
    url.setPath(path, QUrl::TolerantMode);
    if (!query.isEmpty())
        url.setQuery(query, QUrl::TolerantMode);
    return url;
}

void XeltApi::setAuthenticated(bool authenticated)
{
    // Listeners hear of real changes only: a step between two statuses that are both not Granted
    // stays silent.
    if (m_authenticated == authenticated)
        return;
    m_authenticated = authenticated;
    emit isAuthenticatedChanged(m_authenticated);
}

// Picks the download entry for the pilot UI, which depends on the simulator. Types 5 and 6 use
// their own entry, types 1 to 4 share the one of SIMULATOR_XPLANE, and an unknown type gives null,
// which the caller must handle.
SoftwareDownloadEndpoint *XeltApi::pilotUiEndpoint() const
{
    SoftwareDownloadEndpoint *found = pilotCoreEndpoint();
    if (found == nullptr)
        return nullptr;
    switch (int(found->simulatorType()))
    {
    case 5:
    case 6:
        return found;
    case 1:
    case 2:
    case 3:
    case 4:
        for (SoftwareDownloadEndpoint *endpoint : m_endpoints)
        {
            if (endpoint->simulatorType() == PilotCoreUIProtocol::SIMULATOR_XPLANE)
                return endpoint;
        }
        return nullptr;
    default:
        return nullptr;
    }
}

// Looks up the entry of the simulator type known at this moment. The type can still be 0, which is
// not in the table and gives null, so the result should not be kept for later.
SoftwareDownloadEndpoint *XeltApi::pilotCoreEndpoint() const
{
    const PilotCoreUIProtocol::SimulatorType type = PilotCoreUIProtocol::simulatorType();
    for (SoftwareDownloadEndpoint *endpoint : m_endpoints)
    {
        if (endpoint->simulatorType() == type)
            return endpoint;
    }
    return nullptr;
}

// ---- sign-in -------------------------------------------------------------------------------------

void XeltApi::setCredentials(const QString &vid, const QString &password)
{
    m_flow->setUsername(vid);
    m_flow->setPassword(password);
}

// A held refresh token is preferred, so a restored sign-in goes on without the password; the
// credentials are sent only when there is none. The call merely starts the request: the outcome
// comes later through authorized or error.
void XeltApi::authorize()
{
    if (!m_flow->refreshToken().isEmpty())
    {
        m_flow->refreshAccessToken();
        return;
    }
    m_flow->reset();
    m_flow->grant();
}

void XeltApi::deauthorize()
{
    // Raised before the reset, so replies still under way already count as belonging to an ended
    // sign-in. If the reset also reports NotAuthenticated, the counter rises twice, which does no
    // harm because it is only compared for equality.
    ++m_signInGeneration;
    m_flow->reset();
    flushWaitingRequests(false);
    if (sExternalUIConfiguration != nullptr)
    {
        // Stores an empty token and saves at once, so the constructor has nothing to restore at
        // the next start.
        sExternalUIConfiguration->setRefreshToken(QString());
        sExternalUIConfiguration->saveConfiguration();
    }
}

// When a client token is already held, nothing is sent and no signal is emitted here, so a caller
// must not wait for one.
void XeltApi::clientCredentialsAuthorize()
{
    // One request at a time: the one on its way answers for both.
    if (m_flow->clientCredentialsToken().isEmpty() && !m_flow->clientTokenRequestPending())
        m_flow->clientCredentialsGrant();
}

void XeltApi::onStatusChanged(OAuth2PasswordGrantFlow::Status status)
{
    if (status == OAuth2PasswordGrantFlow::NotAuthenticated)
    {
        // Replies carry the counter value they were sent under: one sent under 3 is dropped once
        // this makes it 4. Held requests would never get their token now, so they are dropped too.
        ++m_signInGeneration;
        flushWaitingRequests(false);
    }
    // Comes after the flush, so the callbacks of dropped requests have run before listeners learn
    // that the sign-in is over.
    setAuthenticated(status == OAuth2PasswordGrantFlow::Granted);
    debug(QStringLiteral("XELT API authentication status: ") +
          QString::fromLatin1(QMetaEnum::fromType<OAuth2PasswordGrantFlow::Status>().valueToKey(status)));
}

void XeltApi::onError(const QString &errorType, const QString &errorDescription)
{
    // An error before the sign-in is complete ends the attempt, while a granted sign-in is left as
    // it is. The reset comes before the signal, so a slot that starts a new sign-in at once does
    // not have it reset afterwards.
    if (m_flow->status() != OAuth2PasswordGrantFlow::Granted)
        m_flow->reset();
    emit error(errorType, errorDescription);
}

void XeltApi::onGranted()
{
    // Stored before the signal, so the token is already saved when listeners start their first
    // requests.
    storeRefreshToken(m_flow->refreshToken());
    emit authorized();
}

void XeltApi::onRefreshTokenChanged(const QString &refreshToken)
{
    // A renewal while signed in may bring a new refresh token (servers that rotate them revoke the
    // old one): the stored one is always the newest. During a sign-in, onGranted stores it.
    if (m_flow->status() == OAuth2PasswordGrantFlow::Granted && !refreshToken.isEmpty())
        storeRefreshToken(refreshToken);
}

void XeltApi::storeRefreshToken(const QString &refreshToken)
{
    ExternalUIConfiguration *settings = sExternalUIConfiguration;
    if (settings == nullptr)
        return;
    settings->setRefreshToken(refreshToken);
    // Saved with every change and not at exit, so a crash can't leave an outdated token in the
    // store.
    settings->saveConfiguration();
}

// ---- requests ------------------------------------------------------------------------------------

QString XeltApi::retryText(const QString &firstSentence) const
{
    return firstSentence +
           QStringLiteral(" If the problem persists, please check if the APIs are operational on %1. If they are, "
                          "please contact user support.")
               .arg(m_serviceStatusHost);
}

namespace
{
// The sign-in a reply was sent under.
constexpr const char *SignInProperty = "xeltSignIn";
} // namespace

// Sends the request now, or holds it while the access token must be renewed first. The dropped
// callback may be empty; it runs only if the sign-in ends while the request is held. Once a
// request is sent, its outcome goes to the handler instead.
void XeltApi::sendRequest(const QUrl &url, void (XeltApi::*handler)(), std::function<void()> dropped)
{
    // A renewal needs a refresh token. Without one, and with no renewal running, the request is
    // sent as it is and the reply decides.
    if (m_flow->renewingExpiredToken() || (m_flow->needsRenewalBeforeUse() && !m_flow->refreshToken().isEmpty()))
    {
        // The token's end has passed (the renewal timer runs on the monotonic clock, which stands
        // still while the machine sleeps): renew first, then send.
        m_waitingRequests.append({url, handler, std::move(dropped)});
        // Several requests may be held together, but one renewal serves them all, so another is
        // started only if none is pending.
        if (!m_flow->userTokenRequestPending())
        {
            debug(QStringLiteral("Access token expired, renewing it before the request"));
            m_flow->refreshAccessToken();
        }
        return;
    }
    sendNow(url, handler);
}

void XeltApi::sendNow(const QUrl &url, void (XeltApi::*handler)())
{
    QNetworkReply *reply = m_flow->get(url);
    // The counter is read when the request is sent, not when it was queued, so a held request
    // belongs to the sign-in whose token it carries.
    reply->setProperty(SignInProperty, m_signInGeneration);
    connect(reply, &QNetworkReply::finished, this, handler);
    // deleteLater waits for the event loop, so the handler can still read the reply, and the reply
    // is freed even when the handler ignores it.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void XeltApi::flushWaitingRequests(bool send)
{
    // The list is taken out first, because a callback or a renewed send may append to
    // m_waitingRequests. Such a new entry then waits for the next flush instead of changing the
    // list being walked.
    const QList<WaitingRequest> waiting = std::exchange(m_waitingRequests, {});
    for (const WaitingRequest &request : waiting)
    {
        if (send)
            sendNow(request.url, request.handler);
        else if (request.dropped)
            request.dropped();
    }
}

// The profile and permissions handlers ask this, because their data belongs to one account:
// without it, a late reply could show the previous user's data after a new sign-in.
bool XeltApi::fromCurrentSignIn(QNetworkReply *reply) const
{
    if (reply->property(SignInProperty).toULongLong() == m_signInGeneration)
        return true;
    debug(QStringLiteral("Reply of an ended sign-in dropped"));
    return false;
}

// Renewing an expired token still counts as signed in, so sendRequest gets the chance to hold the
// request instead of it being refused here.
bool XeltApi::signedIn() const
{
    return m_flow->status() == OAuth2PasswordGrantFlow::Granted || m_flow->renewingExpiredToken();
}

// Refuses a request without a sign-in and tells the user through error, so callers simply return
// on false.
bool XeltApi::checkGranted()
{
    if (signedIn())
        return true;
    warning(QStringLiteral("Application is not authorized"));
    emit error(QStringLiteral("unauthorized"), QStringLiteral("Application is not authorized"));
    return false;
}

void XeltApi::requestProfile()
{
    if (checkGranted())
        sendRequest(apiUrl(QStringLiteral("/v2/users/me")), &XeltApi::onProfileRequestFinished);
}

void XeltApi::requestPermissions()
{
    if (checkGranted())
        sendRequest(apiUrl(QStringLiteral("/v2/users/me/permissions/all")), &XeltApi::onPermissionsRequestFinished);
}

void XeltApi::requestServerList()
{
    if (!checkGranted())
        return;
    // Brackets are not allowed unencoded in a query: sent percent-encoded.
    sendRequest(apiUrl(QStringLiteral("/v2/servers/all"), QStringLiteral("isActive=true&type%5B%5D=N&type%5B%5D=U")),
                &XeltApi::onServerListRequestFinished);
}

void XeltApi::requestVersionList()
{
    // The simulator type may become known shortly after the start. With the type still 0, the
    // count goes from 0 to 5 over five waits of one second; the sixth call falls through and
    // reports unknown_simulator.
    if (PilotCoreUIProtocol::simulatorType() == 0 && m_versionListRetryCount <= MaximumRetries)
    {
        ++m_versionListRetryCount;
        debug(QStringLiteral("Simulator type not yet known, retrying version list request in 1 second"));
        m_clock->singleShot(RetryDelayMs, this, [this] { requestVersionList(); });
        return;
    }
    // Set back on success and on giving up alike, so the next check has its full number of retries
    // again.
    m_versionListRetryCount = 0;
    SoftwareDownloadEndpoint *endpoint = pilotUiEndpoint();
    if (endpoint == nullptr)
    {
        warning(QStringLiteral("Simulator type unknown"));
        emit error(QStringLiteral("unknown_simulator"),
                   QStringLiteral("Simulator type unknown, can't check Corvanta version. Please retry in a few seconds."));
        return;
    }
    // No sign-in is asked for here, unlike in the other requests, so the version can be checked
    // before the user signs in.
    sendRequest(endpoint->urlForVersion(QStringLiteral(XELT_VERSION_TEXT)), &XeltApi::onVersionListRequestFinished);
}

void XeltApi::requestMtlList()
{
    // Does not use checkGranted, since this request reports failure through its own signal. The
    // same signal is passed as the dropped callback, so a caller that waits for the list hears of
    // the end in that case too.
    if (!signedIn())
    {
        warning(QStringLiteral("Application is not authorized"));
        emit mtlListRequestFailed();
        return;
    }
    sendRequest(apiUrl(QStringLiteral("/v2/aircrafts/all/textures")), &XeltApi::onMtlListRequestFinished,
                [this] { emit mtlListRequestFailed(); });
}

void XeltApi::requestAtisFrequency(const QString &airport)
{
    if (!signedIn())
        return;
    const auto cached = m_atisFrequencies.constFind(airport);
    if (cached != m_atisFrequencies.constEnd())
    {
        emit atisFrequencyReceived(airport, *cached);
        return;
    }
    // Entered before the request goes out, the 0 marks the airport as already asked for: a second
    // call before the reply finds it and sends nothing.
    m_atisFrequencies.insert(airport, 0);
    debug(QStringLiteral("Requesting ATIS frequency for ") + airport);
    // The code comes from the network: encoded as one path segment, whatever it holds.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(airport));
    sendRequest(apiUrl(QStringLiteral("/v2/airports/%1/ATCPositions").arg(segment), QStringLiteral("position=ATIS")),
                &XeltApi::onAtisFrequencyRequestFinished);
    // The caller gets an answer at once, with 0 for "not known yet"; the signal comes again with
    // the real value when the reply brings one.
    emit atisFrequencyReceived(airport, 0);
}

// ---- replies -------------------------------------------------------------------------------------

namespace
{
// The server's own texts go to the log bounded and masked, like any reply body.
QString serverErrorLine(const QJsonObject &object)
{
    // Going through QVariant also turns numbers into text: an "error" of 404 is logged as 404,
    // where QJsonValue::toString would give an empty string.
    return QStringLiteral("Error received from server: %1 - %2")
        .arg(LogExcerpt::ofText(object.value(QStringLiteral("error")).toVariant().toString()),
             LogExcerpt::ofText(object.value(QStringLiteral("message")).toVariant().toString()));
}

// A reply that failed in transfer: an error of the network library (an HTTP error status
// included), or a body past the size cap.
bool transferFailed(QNetworkReply *reply, const QString &prefix)
{
    // Tested first, so an oversized reply is logged as such even if it carries a network error as
    // well.
    if (OAuth2PasswordGrantFlow::isOversized(reply))
    {
        warning(prefix + QStringLiteral("reply too large"));
        return true;
    }
    if (reply->error() != QNetworkReply::NoError)
    {
        // The error text may quote the server's reason phrase.
        warning(prefix + LogExcerpt::ofText(reply->errorString()));
        return true;
    }
    return false;
}
} // namespace

bool XeltApi::readReply(QNetworkReply *reply, const QString &replyErrorPrefix, Checked *checked,
                        QByteArray *body) const
{
    // Invalid is the starting value, so each early return here and in the two check methods means
    // a failed reply unless another kind was set.
    checked->kind = Checked::Invalid;
    if (transferFailed(reply, replyErrorPrefix))
    {
        if (OAuth2PasswordGrantFlow::sslErrorsReported(reply))
            checked->kind = Checked::SslFailure;
        return false;
    }
    *body = reply->readAll();
    // Text that is no JSON gives a null document, neither object nor array; the callers' form
    // checks catch it, so no parse error is looked at here.
    checked->document = QJsonDocument::fromJson(*body);
    return true;
}

XeltApi::Checked XeltApi::checkObjectReply(QNetworkReply *reply, const QString &replyErrorPrefix,
                                           bool acceptEmpty) const
{
    Checked checked;
    QByteArray body;
    if (!readReply(reply, replyErrorPrefix, &checked, &body))
        return checked;
    // The checks go from form to content: no object is Invalid, an empty object is Invalid unless
    // accepted, and an object with an "error" member is ServerError. An HTTP error status never
    // gets this far, since readReply has already refused it.
    if (!checked.document.isObject())
    {
        warning(QStringLiteral("Received data is not a JSON object: ") + LogExcerpt::ofBody(body));
        return checked;
    }
    const QJsonObject object = checked.document.object();
    if (!acceptEmpty && object.isEmpty())
    {
        warning(QStringLiteral("Received empty JSON object: ") + LogExcerpt::ofBody(body));
        return checked;
    }
    if (object.contains(QStringLiteral("error")))
    {
        warning(serverErrorLine(object));
        checked.kind = Checked::ServerError;
        return checked;
    }
    checked.kind = Checked::Accepted;
    return checked;
}

XeltApi::Checked XeltApi::checkArrayReply(QNetworkReply *reply, const QString &replyErrorPrefix,
                                          bool acceptEmpty) const
{
    Checked checked;
    QByteArray body;
    if (!readReply(reply, replyErrorPrefix, &checked, &body))
        return checked;
    const QJsonDocument &document = checked.document;
    // Has to come before the array test: a server error arrives as an object, and would otherwise
    // be reported as an invalid reply.
    if (document.isObject() && !document.object().isEmpty() && document.object().contains(QStringLiteral("error")))
    {
        warning(serverErrorLine(document.object()));
        checked.kind = Checked::ServerError;
        return checked;
    }
    if (!document.isArray())
    {
        warning(QStringLiteral("Received data is not a JSON array: ") + LogExcerpt::ofBody(body));
        return checked;
    }
    if (!acceptEmpty && document.array().isEmpty())
    {
        warning(QStringLiteral("Received empty JSON array: ") + LogExcerpt::ofBody(body));
        return checked;
    }
    checked.kind = Checked::Accepted;
    return checked;
}

// Turns a failed check into the type and text for the error signal. Both callers deal with
// Accepted and SslFailure first, so whatever is not ServerError counts as an invalid reply.
XeltApi::Failure XeltApi::failureOf(const Checked &checked, const QString &request, const QString &serverErrorType) const
{
    if (checked.kind == Checked::ServerError)
        return {serverErrorType, retryText(QStringLiteral("Server error during %1 request, please retry.").arg(request))};
    return {QStringLiteral("invalid_reply"),
            retryText(QStringLiteral("Invalid reply from the server during %1 request, please retry.").arg(request))};
}

void XeltApi::finishRequest(const Checked &checked, void (XeltApi::*received)(const QJsonDocument &),
                            const QString &request, const QString &serverErrorType)
{
    if (checked.kind == Checked::Accepted)
    {
        // The emit macro is empty, so this is a plain call of the signal that the handler passed
        // as a member pointer.
        emit(this->*received)(checked.document);
        return;
    }
    // After an SSL failure the user has been told already.
    if (checked.kind == Checked::SslFailure)
        return;
    const Failure failure = failureOf(checked, request, serverErrorType);
    emit error(failure.type, failure.text);
}

void XeltApi::onProfileRequestFinished()
{
    // sender() is set only while a signal of the reply is being delivered; a direct call of this
    // handler gets null and does nothing.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (reply != nullptr && fromCurrentSignIn(reply))
        finishRequest(checkObjectReply(reply, QStringLiteral("Profile reply error: "), false), &XeltApi::profileReceived,
                      QStringLiteral("user profile"), QStringLiteral("profile_failure"));
}

void XeltApi::onPermissionsRequestFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    // An empty object is accepted here, unlike for the profile: an account may hold no permissions
    // at all.
    if (reply != nullptr && fromCurrentSignIn(reply))
        finishRequest(checkObjectReply(reply, QStringLiteral("Permissions reply error: "), true),
                      &XeltApi::permissionsReceived, QStringLiteral("permissions"),
                      QStringLiteral("permissions_failure"));
}

void XeltApi::onServerListRequestFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (reply == nullptr)
        return;
    const Checked checked = checkArrayReply(reply, QStringLiteral("Server list reply error: "));
    if (checked.kind == Checked::Accepted)
    {
        // A good reply ends the series, so a later failure starts with all its retries.
        m_serverListRetryCount = 0;
        emit serverListReceived(checked.document);
        return;
    }
    if (checked.kind == Checked::SslFailure)
    {
        // Told already; another try would meet the same certificate.
        m_serverListRetryCount = 0;
        return;
    }
    const Failure failure = failureOf(checked, QStringLiteral("server list"), QStringLiteral("server_list_failure"));
    serverListFailed(failure.type, failure.text);
}

void XeltApi::serverListFailed(const QString &errorType, const QString &errorDescription)
{
    // The count rises from 0 to 5 over five failures in a row, each followed by another try; the
    // sixth failure is reported and starts the count anew.
    if (m_serverListRetryCount > MaximumRetries)
    {
        m_serverListRetryCount = 0;
        emit error(errorType, errorDescription);
        return;
    }
    ++m_serverListRetryCount;
    debug(QStringLiteral("Server list request failed, retrying server list request in 1 second"));
    // The retry goes through requestServerList and so checks the sign-in again. With this as
    // context object, the timer can't call into a deleted XeltApi.
    m_clock->singleShot(RetryDelayMs, this, [this] { requestServerList(); });
}

void XeltApi::onVersionListRequestFinished()
{
    if (auto *reply = qobject_cast<QNetworkReply *>(sender()))
        finishRequest(checkArrayReply(reply, QStringLiteral("Version list reply error: ")),
                      &XeltApi::versionListReceived, QStringLiteral("software version list"),
                      QStringLiteral("version_list_failure"));
}

void XeltApi::onMtlListRequestFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (reply == nullptr)
        return;
    // Every kind of failure, the SSL one included, ends in the same signal without a text, so the
    // waiting side gets exactly one answer for each reply.
    const Checked checked = checkArrayReply(reply, QStringLiteral("MTL list reply error: "));
    if (checked.kind == Checked::Accepted)
        emit mtlListReceived(checked.document);
    else
        emit mtlListRequestFailed();
}

void XeltApi::onAtisFrequencyRequestFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (reply == nullptr)
        return;
    // An empty array is a valid answer: the airport has no ATIS position, and the cached 0 stays.
    const Checked checked = checkArrayReply(reply, QStringLiteral("ATIS frequency reply error: "), true);
    if (checked.kind != Checked::Accepted)
        return;
    const QJsonArray positions = checked.document.array();
    for (const QJsonValue &value : positions)
    {
        const QJsonObject position = value.toObject();
        // An element that is no object turns into an empty one, whose missing position fails this
        // comparison, so it is skipped as well.
        if (position.value(QStringLiteral("position")) != QJsonValue(QStringLiteral("ATIS")))
            continue;
        const QString airport = position.value(QStringLiteral("airportId")).toString();
        // The frequency is scaled by 1000 to a whole number, so 122.8 becomes 122800. Rounding
        // matters because the product may lie just below the whole number, and the cast to int
        // alone would then lose one.
        const double kilohertz = std::round(position.value(QStringLiteral("frequency")).toDouble() * 1000.0);
        // Checked before the cast, since converting a double outside the range of int is undefined
        // behaviour.
        if (!std::isfinite(kilohertz) || kilohertz < 0 || kilohertz > double(INT_MAX))
        {
            warning(QStringLiteral("ATIS frequency for %1 out of range, skipped").arg(LogExcerpt::ofText(airport)));
            continue;
        }
        const int frequency = int(kilohertz);
        // Stored under the airport named in the entry itself, this replaces the 0 set by
        // requestAtisFrequency, and later calls are answered from the cache.
        m_atisFrequencies.insert(airport, frequency);
        debug(QStringLiteral("ATIS frequency for %1 is %2").arg(LogExcerpt::ofText(airport)).arg(frequency));
        emit atisFrequencyReceived(airport, frequency);
    }
}
