#pragma once

#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include "SoftwareVersion.h"
#include "User.h"

class XeltApi;

// The login overlay's view model. Once the UI link is up it checks with the web API's software
// version list whether this build is the newest and may still be used; it signs the user in to the
// network's web account (by itself with the stored credentials when the build is the newest,
// otherwise when the user presses Login), loads the account's profile and permissions and decides
// whether the user is authorised, which lets the screens show the main layer. It also signs out.
//
// The road: clientCredentialsAuthorize (each established UI link) -> client token ->
// version list -> checkVersion -> logIn -> user token (LOGGED_IN) -> profile and permissions ->
// checkAuthorization -> AUTHORIZED, or back to INPUT with a text for the overlay.
//
// Rules of our own: a sign-in with another network id than the stored one first drops the
// session and refresh token of that id; signing out also forgets the password, so nothing signs
// the user in again without it being typed; a user whose token is still granted goes on as signed
// in when Login is pressed again after an error; an error of the web API that leaves the user token
// granted does not take an authorised user back to the login overlay (errorWhileSignedIn tells);
// the version check signs in by itself only while no sign-in was tried since start (one Login, one
// grant and one error, also when the version list comes after a failed sign-in).
//
// GUI thread only. One instance, sLoginViewModel, made by start-up with the web-API client.
class LoginViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QString vid READ vid WRITE setVid NOTIFY credentialsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY credentialsChanged)
    Q_PROPERTY(QString loginErrorMessage READ loginErrorMessage WRITE setLoginErrorMessage NOTIFY
                   loginErrorMessageChanged)
    Q_PROPERTY(User *user READ user WRITE setUser NOTIFY userChanged)

public:
    enum State
    {
        INPUT = 0,
        LOGIN_IN_PROGRESS = 1,
        LOGGED_IN = 2,
        AUTHORIZED = 3,
    };
    Q_ENUM(State)

    // The id and password come from the settings store (sExternalUIConfiguration).
    explicit LoginViewModel(XeltApi *api, QObject *parent = nullptr);

    State state() const { return m_state; }
    QString vid() const { return m_vid; }
    QString password() const { return m_password; }
    QString loginErrorMessage() const { return m_loginErrorMessage; }
    User *user() const { return m_user; }

    // Each stores the value and signals only when it changes; nothing is saved.
    void setState(State state);
    void setVid(const QString &vid);
    void setPassword(const QString &password);
    void setLoginErrorMessage(const QString &message);
    // Another account record: its changes are followed from now on (a null one is ignored).
    void setUser(User *user);

    // The software version list as first received (children of this object).
    QList<SoftwareVersion *> versions() const { return m_versions; }
    bool versionChecked() const { return m_versionChecked; }
    bool currentVersionValid() const { return m_currentVersionValid; }

    // Compares the running build with the version list: announces a newer valid version, or signs
    // in with the stored credentials when there is none and no sign-in was tried since start; then
    // checkAuthorization.
    void checkVersion();
    // Once the account is ready and the version checked: AUTHORIZED, or the user is refused (back
    // to INPUT with the reason, tokens and account data dropped).
    void checkAuthorization();

public slots:
    // Login: checks the id and the password, saves them, starts the grant.
    void logIn();
    // Cancel or Logout: drops the tokens, the account data and the password.
    void logOut();
    // The UI link is established: a client token is asked for unless one is held.
    void clientCredentialsAuthorize();

    void onLogInFailed(const QString &errorType, const QString &errorDescription);
    void onProfileReceived(const QJsonDocument &document);
    void onPermissionsReceived(const QJsonDocument &document);
    void onVersionListReceived(const QJsonDocument &document);
    void onAuthenticationStateChange(bool authenticated);
    void onClientCredentialsAuthorized();
    // A client token request failed: a sign-in waiting for the version check asks once more, and
    // ends with an error when that fails too.
    void onClientCredentialsFailed();
    void onUserChanged();

signals:
    void stateChanged();
    void credentialsChanged();
    void loginErrorMessageChanged();
    void userChanged();
    // A newer valid version is listed: its full version, the link to download it (empty when no
    // download endpoint is known) and its change log. For the main view model's new-version texts.
    void newVersionAnnounced(const QString &version, const QUrl &downloadUrl, const QString &changeLog);
    // A web-API error that left the authorised user signed in; the text is for an alert.
    void errorWhileSignedIn(const QString &message);

private:
    void requestVersionList();
    // Refuses the signed-in user with that text: INPUT, tokens and account data dropped.
    void refuse(const QString &message);

    XeltApi *m_api;
    State m_state = INPUT;
    QString m_vid;
    QString m_password;
    QString m_loginErrorMessage;
    User *m_user = nullptr;
    QList<SoftwareVersion *> m_versions;
    bool m_versionChecked = false;
    bool m_currentVersionValid = false;
    // A version list was asked for and neither it nor an error has come since.
    bool m_versionListRequested = false;
    // The current sign-in has asked for a client token again after a failed request.
    bool m_clientTokenAskedAgain = false;
    // A sign-in was tried since start (Login, or the version check's own): the version check signs
    // in by itself only before the first, so credentials that failed are never sent again unasked.
    bool m_signInAttempted = false;
};

// The program's one sign-in view model, set by start-up.
extern LoginViewModel *sLoginViewModel;
