#include "LoginViewModel.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include "ExternalUIConfiguration.h"
#include "LogExcerpt.h"
#include "OAuth2PasswordGrantFlow.h"
#include "SoftwareDownloadEndpoint.h"
#include "Version.h"
#include "XeltApi.h"

LoginViewModel *sLoginViewModel = nullptr;

namespace
{
const QString InvalidVidText = QStringLiteral("Please enter a valid VID");
const QString NoPasswordText = QStringLiteral("Please enter your password");
const QString VersionNotAllowedText =
    QStringLiteral("This version of Corvanta is not allowed on the network. Please install the latest version "
                   "available on the XELT website.");
const QString NotAuthorizedText = QStringLiteral("You are not authorized to use this version of Corvanta.");
} // namespace

LoginViewModel::LoginViewModel(XeltApi *api, QObject *parent) : QObject(parent), m_api(api)
{
    setUser(new User(this));
    if (sExternalUIConfiguration != nullptr)
    {
        m_vid = sExternalUIConfiguration->networkUserId();
        m_password = sExternalUIConfiguration->networkPassword();
    }
    connect(m_api, &XeltApi::isAuthenticatedChanged, this, &LoginViewModel::onAuthenticationStateChange);
    connect(m_api, &XeltApi::clientCredentialsAuthorized, this, &LoginViewModel::onClientCredentialsAuthorized);
    connect(m_api, &XeltApi::clientCredentialsFailed, this, &LoginViewModel::onClientCredentialsFailed);
    connect(m_api, &XeltApi::error, this, &LoginViewModel::onLogInFailed);
    connect(m_api, &XeltApi::profileReceived, this, &LoginViewModel::onProfileReceived);
    connect(m_api, &XeltApi::permissionsReceived, this, &LoginViewModel::onPermissionsReceived);
    connect(m_api, &XeltApi::versionListReceived, this, &LoginViewModel::onVersionListReceived);
}

// ---- properties ------------------------------------------------------------------------------------

void LoginViewModel::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void LoginViewModel::setVid(const QString &vid)
{
    if (m_vid == vid)
        return;
    m_vid = vid;
    emit credentialsChanged();
}

void LoginViewModel::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    emit credentialsChanged();
}

void LoginViewModel::setLoginErrorMessage(const QString &message)
{
    if (m_loginErrorMessage == message)
        return;
    m_loginErrorMessage = message;
    emit loginErrorMessageChanged();
}

void LoginViewModel::setUser(User *user)
{
    if (user == nullptr || user == m_user)
        return;
    if (m_user != nullptr)
        disconnect(m_user, nullptr, this, nullptr);
    m_user = user;
    connect(m_user, &User::profileChanged, this, &LoginViewModel::onUserChanged);
    connect(m_user, &User::permissionsChanged, this, &LoginViewModel::onUserChanged);
    emit userChanged();
}

// ---- the road to AUTHORIZED ------------------------------------------------------------------------

void LoginViewModel::clientCredentialsAuthorize()
{
    m_api->clientCredentialsAuthorize();
}

void LoginViewModel::onClientCredentialsAuthorized()
{
    requestVersionList();
}

void LoginViewModel::onClientCredentialsFailed()
{
    // Nothing waits for the token unless a sign-in waits for the version check.
    if (m_state == INPUT || m_versionChecked)
        return;
    if (!m_clientTokenAskedAgain)
    {
        m_clientTokenAskedAgain = true;
        m_api->clientCredentialsAuthorize();
        return;
    }
    refuse(OAuth2PasswordGrantFlow::loginServerErrorText(m_api->serviceStatusHost()));
}

void LoginViewModel::requestVersionList()
{
    m_versionListRequested = true;
    m_api->requestVersionList();
}

void LoginViewModel::onVersionListReceived(const QJsonDocument &document)
{
    m_versionListRequested = false;
    if (m_versions.isEmpty() && document.isArray())
    {
        const QJsonArray entries = document.array();
        for (const QJsonValue &entry : entries)
            m_versions.append(SoftwareVersion::fromJson(entry.toObject(), this));
    }
    checkVersion();
}

void LoginViewModel::checkVersion()
{
    const SoftwareVersion running(QStringLiteral(XELT_VERSION_TEXT));
    m_currentVersionValid = false;
    const SoftwareVersion *newest = &running;
    for (const SoftwareVersion *entry : std::as_const(m_versions))
    {
        if (*entry == running)
            m_currentVersionValid = entry->valid();
        else if (entry->valid() && *entry > *newest)
            newest = entry;
    }
    m_versionChecked = true;

    if (newest != &running)
    {
        const QString version = newest->fullVersion();
        qInfo().noquote() << "New version available:" << LogExcerpt::ofText(version);
        // The endpoint exists whenever the list could be asked for; should the simulator type
        // have been lost since, the version is announced without a link.
        const SoftwareDownloadEndpoint *endpoint = m_api->pilotUiEndpoint();
        emit newVersionAnnounced(version, endpoint != nullptr ? endpoint->downloadUrlForVersion(version) : QUrl(),
                                 newest->changeLog());
    }
    else
    {
        qInfo().noquote() << "Version up-to-date:" << running.fullVersion();
        if (!m_signInAttempted)
        {
            qInfo().noquote() << "Trying auto-login";
            logIn();
        }
    }
    checkAuthorization();
}

void LoginViewModel::logIn()
{
    m_signInAttempted = true;
    setLoginErrorMessage(QString());
    if (m_state != INPUT)
        return;
    static const QRegularExpression vidPattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6,7}")));
    if (!vidPattern.match(m_vid).hasMatch())
    {
        setLoginErrorMessage(InvalidVidText);
        return;
    }
    if (m_password.isEmpty())
    {
        setLoginErrorMessage(NoPasswordText);
        return;
    }

    ExternalUIConfiguration *settings = sExternalUIConfiguration;
    // The stored refresh token, a granted session and the account data belong to the stored id:
    // none of them may sign in another one.
    if (settings == nullptr || settings->networkUserId() != m_vid)
    {
        m_api->deauthorize();
        m_user->eraseUser();
    }
    if (settings != nullptr)
    {
        settings->setNetworkUserId(m_vid);
        settings->setNetworkPassword(m_password);
        settings->saveConfiguration();
    }
    // The sign-in completes only once the version is checked: a version list whose request failed
    // is asked for again, and so is a client token whose request failed or whose answer was lost
    // (the version list follows the token).
    m_clientTokenAskedAgain = false;
    if (!m_versionChecked && !m_versionListRequested)
    {
        if (!m_api->flow()->clientCredentialsToken().isEmpty())
            requestVersionList();
        else
            m_api->clientCredentialsAuthorize();
    }

    m_api->setCredentials(m_vid, m_password);
    m_api->authorize();
    setState(LOGIN_IN_PROGRESS);
    // A user token still granted (the sign-in met an error after it) is refreshed in the
    // background; the user goes on as signed in.
    if (m_api->isAuthenticated())
        onAuthenticationStateChange(true);
}

void LoginViewModel::onAuthenticationStateChange(bool authenticated)
{
    if (!authenticated)
    {
        setState(INPUT);
        return;
    }
    setState(LOGGED_IN);
    if (m_api->isAuthenticated())
        m_api->requestProfile();
    if (m_api->isAuthenticated())
        m_api->requestPermissions();
}

void LoginViewModel::onProfileReceived(const QJsonDocument &document)
{
    if (document.isObject())
        m_user->loadProfile(document.object());
}

void LoginViewModel::onPermissionsReceived(const QJsonDocument &document)
{
    if (document.isObject())
        m_user->loadPermissions(document.object());
}

void LoginViewModel::onUserChanged()
{
    checkAuthorization();
}

void LoginViewModel::checkAuthorization()
{
    if (!m_user->isReady() || !m_versionChecked)
        return;
    if (!m_user->isAuthorized())
    {
        refuse(NotAuthorizedText);
        return;
    }
    if (!m_currentVersionValid)
    {
        refuse(VersionNotAllowedText);
        return;
    }
    // Only a signed-in user is authorised (account data that came after a sign-out is no sign-in).
    if (!m_api->isAuthenticated())
        return;
    setState(AUTHORIZED);
    setLoginErrorMessage(QString());
}

void LoginViewModel::refuse(const QString &message)
{
    setState(INPUT);
    setLoginErrorMessage(message);
    m_api->deauthorize();
    m_user->eraseUser();
    setState(INPUT);
}

void LoginViewModel::onLogInFailed(const QString &errorType, const QString &errorDescription)
{
    // The version list may have been the request that failed.
    m_versionListRequested = false;
    // An error that leaves the user token granted (a request that failed, not the sign-in) does
    // not take an authorised user back to the login overlay.
    if (m_state == AUTHORIZED && m_api->isAuthenticated())
    {
        qWarning().noquote() << "Web API error while signed in:" << LogExcerpt::ofText(errorType);
        emit errorWhileSignedIn(errorDescription);
        return;
    }
    setState(INPUT);
    setLoginErrorMessage(errorDescription);
}

void LoginViewModel::logOut()
{
    m_api->deauthorize();
    m_user->eraseUser();
    setState(INPUT);
    // Signed out means signed out: neither the automatic sign-in of a later version check nor the
    // next start may use the password again.
    setPassword(QString());
    if (sExternalUIConfiguration != nullptr)
    {
        sExternalUIConfiguration->setNetworkPassword(QString());
        sExternalUIConfiguration->saveConfiguration();
    }
}
