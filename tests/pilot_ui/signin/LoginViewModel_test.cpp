// The sign-in view model against the fake web API: from the UI link's establishment (fake plugin)
// to an authorised user; the id and password checks; the version check (a newer version announced,
// one not valid ignored, the running build not listed or not valid refused, the list kept for the
// run); the account's alpha rule; profile and permissions in either order; a sign-in that waits for
// the version check; Cancel while the grant is in flight; a client token that failed or was lost
// while a sign-in waits (asked again, once per Login); one Login before the version list has come
// sends one grant and yields one error, whatever the failure; a token request that gets no answer
// ends the sign-in after 30 s; and the rules of this program: a refresh token never signs in
// another id, signing out forgets the password, a still granted user goes on as signed in, an
// error that leaves the token granted does not send an authorised user back, and the version check
// signs in by itself only while no sign-in was tried in the run.

#include <QtTest>

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <memory>

#include "ASIOCore.h"
#include "ConnectViewModel.h"
#include "ExternalInterfaceNetworkClient.h"
#include "FakePluginPeer.h"
#include "LoginViewModel.h"
#include "SimulatorData.h"
#include "api/ApiTestEnvironment.h"

using namespace webapitest;
using State = LoginViewModel::State;
using Reply = FakeWebApi::Reply;

namespace
{
const QString Ada = QStringLiteral("1234567");
const QString AdaPassword = QStringLiteral("correct horse");
const QString Bruno = QStringLiteral("7654321");
const QString BrunoPassword = QStringLiteral("staff member");

const QString StatusSuffix =
    QStringLiteral(" If the problem persists, please check if the APIs are operational on status.xelt.network. If "
                   "they are, please contact user support.");
const QString VersionNotAllowed =
    QStringLiteral("This version of Corvanta is not allowed on the network. Please install the latest version "
                   "available on the XELT website.");
const QString NotAuthorized = QStringLiteral("You are not authorized to use this version of Corvanta.");

const QByteArray ReleaseFiles = "/v2/softwares/corvanta/2/files";

// One entry of the software version list.
QJsonObject version(int id, const QString &number, bool valid, const QString &suffix = QString(),
                    const QString &changeLog = QString())
{
    return QJsonObject{{"id", id},           {"name", "Corvanta " + number + suffix},
                       {"versionSuffix", suffix}, {"version", number},
                       {"valid", valid},     {"changeLog", changeLog}};
}

// The release branch's version list (software id 2) as the fake serves it.
QByteArray releaseList(const QJsonArray &entries)
{
    return QJsonDocument(QJsonObject{{"2", entries}}).toJson(QJsonDocument::Compact);
}

// The requests the fake received, one line each: "token <grant> [<username>]" or "GET <path>".
QStringList requestLines(const FakeWebApi &fake)
{
    QStringList lines;
    for (const FakeWebApi::Request &request : fake.requests())
    {
        if (request.path == FakeWebApi::TokenPath)
        {
            QString line = "token " + QString::fromUtf8(request.formField("grant_type"));
            if (request.formField("grant_type") == "password")
                line += " " + QString::fromUtf8(request.formField("username"));
            lines << line;
        }
        else
        {
            lines << QString::fromUtf8(request.method + " " + request.path);
        }
    }
    return lines;
}

// The user-token grants among them (password and refresh-token grants).
QStringList userGrants(const FakeWebApi &fake)
{
    QStringList grants;
    for (const QString &line : requestLines(fake))
        if (line.startsWith(QLatin1String("token password")) || line == QLatin1String("token refresh_token"))
            grants << line;
    return grants;
}
} // namespace

class LoginViewModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ApiTestEnvironment> env;
    std::unique_ptr<LoginViewModel> model;
    QList<State> states;
    QList<QVariantList> announcements;
    QStringList alerts;

    // The program's next start: a store and client from the files, and a new view model.
    void start()
    {
        model.reset();
        env->restart();
        model = std::make_unique<LoginViewModel>(&env->api());
        states.clear();
        announcements.clear();
        alerts.clear();
        connect(model.get(), &LoginViewModel::stateChanged, this, [this] { states << model->state(); });
        connect(model.get(), &LoginViewModel::newVersionAnnounced, this,
                [this](const QString &v, const QUrl &url, const QString &log) { announcements << QVariantList{v, url, log}; });
        connect(model.get(), &LoginViewModel::errorWhileSignedIn, this, [this](const QString &text) { alerts << text; });
    }

    void storeCredentials(const QString &vid, const QString &password)
    {
        env->settings().setNetworkUserId(vid);
        env->settings().setNetworkPassword(password);
        env->settings().saveConfiguration();
    }

    // What the UI link's establishment does: a client token is asked for (version list follows).
    void linkEstablished() { model->clientCredentialsAuthorize(); }

    void typeAndLogIn(const QString &vid, const QString &password)
    {
        model->setVid(vid);
        model->setPassword(password);
        model->logIn();
    }

    // Answers of the fake that are the last word: the request is in and its answer handled.
    bool waitForRequestLines(int count)
    {
        return QTest::qWaitFor([&] { return requestLines(env->fake()).size() >= count; }, 5000);
    }

    QString storedSecret(const char *key) const
    {
        return keychaintest::read(env->service(), QString::fromLatin1(key));
    }

private slots:
    void initTestCase() { certificates(); }

    void init()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_XPLANE);
        env = std::make_unique<ApiTestEnvironment>(QStringLiteral("sign-in"));
        start();
    }

    void cleanup()
    {
        model.reset();
        env.reset();
        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_UNKNOWN);
    }

    void fromLinkUpToAuthorized()
    {
        storeCredentials(Ada, AdaPassword);
        start();
        QCOMPARE(model->vid(), Ada);
        QCOMPARE(model->password(), AdaPassword);
        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_UNKNOWN);

        // The plugin (a fake on loopback) and the program's link to it, wired as start-up does.
        auto simulatorData = std::make_unique<SimulatorData>();
        sSimulatorData = simulatorData.get();
        ASIOCore_Initialize();
        FakePluginPeer plugin;
        sExternalInterfaceNetworkClient = ExternalInterfaceNetworkClient::create();
        sExternalInterfaceNetworkClient->setPort(plugin.port());
        auto connectViewModel = std::make_unique<ConnectViewModel>();
        connect(connectViewModel.get(), &ConnectViewModel::connectedToPilotCore, model.get(),
                &LoginViewModel::clientCredentialsAuthorize);
        const auto endLink = qScopeGuard([&] {
            connectViewModel.reset();
            sExternalInterfaceNetworkClient->shutdown();
            sExternalInterfaceNetworkClient.reset();
            ASIOCore_Shutdown();
            sSimulatorData = nullptr;
        });

        connectViewModel->connectToPilotCore(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE_WITH_TIMEOUT(model->state(), LoginViewModel::AUTHORIZED, 10000);
        QCOMPARE(states, (QList<State>{LoginViewModel::LOGIN_IN_PROGRESS, LoginViewModel::LOGGED_IN,
                                       LoginViewModel::AUTHORIZED}));
        QCOMPARE(requestLines(env->fake()),
                 (QStringList{"token client_credentials", "GET /v2/softwares/corvanta/2/files", "token password 1234567",
                              "GET /v2/users/me", "GET /v2/users/me/permissions/all"}));
        QCOMPARE(model->user()->realName(), QStringLiteral("Ada Lindqvist"));
        QCOMPARE(model->loginErrorMessage(), QString());
        QVERIFY(announcements.isEmpty());
        QCOMPARE(model->versions().size(), 2);
        QVERIFY(model->currentVersionValid());

        // A second link in the same run: the client token is held, so no new version check and
        // no new sign-in.
        connectViewModel->disconnectFromPilotCore();
        QTRY_COMPARE(connectViewModel->state(), ConnectViewModel::INPUT);
        QSignalSpy established(connectViewModel.get(), &ConnectViewModel::connectedToPilotCore);
        connectViewModel->connectToPilotCore(QStringLiteral("127.0.0.1"));
        QVERIFY(established.wait());
        QTest::qWait(200);
        QCOMPARE(requestLines(env->fake()).size(), 5);
        QCOMPARE(model->state(), LoginViewModel::AUTHORIZED);
    }

    void idAndPasswordChecks_data()
    {
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("five digits") << "12345" << "pw" << "Please enter a valid VID";
        QTest::newRow("eight digits") << "12345678" << "pw" << "Please enter a valid VID";
        QTest::newRow("blank inside") << "123 456" << "pw" << "Please enter a valid VID";
        QTest::newRow("blank before") << " 123456" << "pw" << "Please enter a valid VID";
        QTest::newRow("letter") << "12345a" << "pw" << "Please enter a valid VID";
        QTest::newRow("line break after") << "123456\n" << "pw" << "Please enter a valid VID";
        QTest::newRow("other digits") << QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666") << "pw"
                                      << "Please enter a valid VID";
        QTest::newRow("empty") << "" << "pw" << "Please enter a valid VID";
        QTest::newRow("no password") << "123456" << "" << "Please enter your password";
    }
    void idAndPasswordChecks()
    {
        QFETCH(QString, vid);
        QFETCH(QString, password);
        QFETCH(QString, message);
        storeCredentials(Ada, AdaPassword);
        start();
        typeAndLogIn(vid, password);
        QCOMPARE(model->loginErrorMessage(), message);
        QCOMPARE(model->state(), LoginViewModel::INPUT);
        QVERIFY(states.isEmpty());
        // Nothing stored, nothing sent (the client grant after it is the only request).
        QCOMPARE(env->settings().networkUserId(), Ada);
        env->api().clientCredentialsAuthorize();
        QVERIFY(onlyClientGrantSeen(env->fake()));
    }

    void aValidIdStartsTheSignIn_data()
    {
        QTest::addColumn<QString>("vid");
        QTest::newRow("six digits") << "123456";
        QTest::newRow("seven digits") << "1234567";
    }
    void aValidIdStartsTheSignIn()
    {
        QFETCH(QString, vid);
        model->setLoginErrorMessage(QStringLiteral("earlier"));
        typeAndLogIn(vid, QStringLiteral(" pass word "));
        QCOMPARE(model->state(), LoginViewModel::LOGIN_IN_PROGRESS);
        QCOMPARE(model->loginErrorMessage(), QString());
        // Saved as typed, and asked for with them.
        QCOMPARE(env->settings().networkUserId(), vid);
        QCOMPARE(env->settings().networkPassword(), QStringLiteral(" pass word "));
        // One password grant; the client token, which the version check needs and which was not
        // granted yet, goes out beside it.
        QVERIFY(QTest::qWaitFor([&] { return requestLines(env->fake()).contains("token password " + vid); }, 5000));
        QStringList lines = requestLines(env->fake());
        lines.removeAll(QStringLiteral("token client_credentials"));
        QCOMPARE(lines, QStringList{"token password " + vid});
        for (const FakeWebApi::Request &request : env->fake().requests())
            if (request.formField("grant_type") == "password")
                QCOMPARE(request.formField("password"), QByteArray(" pass word "));
        // The fake knows no such account.
        QTRY_COMPARE(model->state(), LoginViewModel::INPUT);
        if (vid != Ada)
            QCOMPARE(model->loginErrorMessage(), QStringLiteral("The user credentials were incorrect."));
    }

    void logInOutsideInputOnlyClearsTheText()
    {
        model->setState(LoginViewModel::LOGGED_IN);
        model->setLoginErrorMessage(QStringLiteral("shown"));
        typeAndLogIn(Ada, AdaPassword);
        QCOMPARE(model->loginErrorMessage(), QString());
        QCOMPARE(model->state(), LoginViewModel::LOGGED_IN);
        env->api().clientCredentialsAuthorize();
        QVERIFY(onlyClientGrantSeen(env->fake()));
    }

    void aNewerVersionIsAnnouncedAndTheUserSignsInByHand()
    {
        env->fake().setFixture(QStringLiteral("software-files.json"),
                               releaseList({version(310, "1.13.0.32", true), version(320, "1.13.1.0", true, "", "Faster."),
                                            version(330, "1.14.0.0", false, "", "Withdrawn.")}));
        storeCredentials(Ada, AdaPassword);
        start();
        linkEstablished();
        QTRY_COMPARE(announcements.size(), 1);
        QCOMPARE(announcements.at(0),
                 (QVariantList{"1.13.1.0",
                               QUrl("https://" + env->fake().hostAndPort() +
                                    "/v2/softwares/corvanta/2/files/latest/download"),
                               "Faster."}));
        // No automatic sign-in.
        QTest::qWait(100);
        QCOMPARE(requestLines(env->fake()), (QStringList{"token client_credentials", "GET " + ReleaseFiles}));
        QCOMPARE(model->state(), LoginViewModel::INPUT);
        QVERIFY(model->versionChecked());
        QVERIFY(model->currentVersionValid());

        // By hand it still works, the running build being valid.
        model->logIn();
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
        QCOMPARE(announcements.size(), 1);
    }

    void newestValidVersionWins_data()
    {
        QTest::addColumn<QJsonArray>("list");
        QTest::addColumn<QString>("announced");
        QTest::newRow("only valid ones count")
            << QJsonArray{version(1, "9.0.0.0", false), version(2, "1.13.0.32", true), version(3, "1.13.2.0", true),
                          version(4, "1.13.1.0", true)}
            << "1.13.2.0";
        QTest::newRow("a release above its beta")
            << QJsonArray{version(2, "1.13.0.32", true), version(3, "1.13.3.0", true, "b"),
                          version(4, "1.13.3.0", true)}
            << "1.13.3.0";
        QTest::newRow("a beta of a higher number")
            << QJsonArray{version(2, "1.13.0.32", true), version(3, "1.13.3.0", true, "b")} << "1.13.3.0b";
        QTest::newRow("older ones are no news")
            << QJsonArray{version(1, "1.12.0.0", true), version(2, "1.13.0.32", true)} << "";
        QTest::newRow("a newer one that is not valid is ignored")
            << QJsonArray{version(2, "1.13.0.32", true), version(3, "2.0.0.0", false)} << "";
    }
    void newestValidVersionWins()
    {
        QFETCH(QJsonArray, list);
        QFETCH(QString, announced);
        // Read directly: no request needed for the comparison.
        model->onVersionListReceived(QJsonDocument(list));
        if (announced.isEmpty())
        {
            QVERIFY(announcements.isEmpty());
            // Up to date: the automatic sign-in ran (no id stored, so it stops at the check).
            QCOMPARE(model->loginErrorMessage(), QStringLiteral("Please enter a valid VID"));
        }
        else
        {
            QCOMPARE(announcements.size(), 1);
            QCOMPARE(announcements.at(0).at(0).toString(), announced);
            QCOMPARE(model->loginErrorMessage(), QString());
        }
        QVERIFY(model->currentVersionValid());
    }

    void announcedWithoutLinkWhenNoEndpointIsKnown()
    {
        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_UNKNOWN);
        model->onVersionListReceived(
            QJsonDocument(QJsonArray{version(2, "1.13.0.32", true), version(3, "1.13.1.0", true, "", "Log.")}));
        QCOMPARE(announcements, (QList<QVariantList>{{"1.13.1.0", QUrl(), "Log."}}));
    }

    void theRunningBuildMustBeListedAsValid_data()
    {
        QTest::addColumn<QJsonArray>("list");
        QTest::newRow("not listed") << QJsonArray{version(297, "1.12.4.10", true)};
        QTest::newRow("listed as not valid") << QJsonArray{version(310, "1.13.0.32", false)};
        QTest::newRow("a later equal entry decides")
            << QJsonArray{version(310, "1.13.0.32", true), version(311, "1.13.0.32", false)};
        QTest::newRow("its beta does not count") << QJsonArray{version(310, "1.13.0.32", true, "b")};
    }
    void theRunningBuildMustBeListedAsValid()
    {
        QFETCH(QJsonArray, list);
        env->fake().setFixture(QStringLiteral("software-files.json"), releaseList(list));
        storeCredentials(Ada, AdaPassword);
        start();
        linkEstablished();
        // The automatic sign-in happens, then the user is refused.
        QTRY_COMPARE(model->loginErrorMessage(), VersionNotAllowed);
        QCOMPARE(model->state(), LoginViewModel::INPUT);
        QCOMPARE(states.constFirst(), LoginViewModel::LOGIN_IN_PROGRESS);
        QVERIFY(states.contains(LoginViewModel::LOGGED_IN));
        QVERIFY(!states.contains(LoginViewModel::AUTHORIZED));
        QVERIFY(!model->currentVersionValid());
        // Tokens and account data are gone, here and in the keychain.
        QVERIFY(!env->api().isAuthenticated());
        QVERIFY(env->api().flow()->token().isEmpty());
        QVERIFY(env->api().flow()->refreshToken().isEmpty());
        QVERIFY(env->settings().refreshToken().isEmpty());
        QTRY_COMPARE(storedSecret("network/refresh_token"), QString());
        QVERIFY(!model->user()->isReady());
        QCOMPARE(model->user()->id(), 0);
    }

    void theAlphaRuleOfTheAccount_data()
    {
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("authorized");
        QTest::newRow("without the alpha permission") << Ada << AdaPassword << false;
        QTest::newRow("with the alpha permission") << Bruno << BrunoPassword << true;
    }
    void theAlphaRuleOfTheAccount()
    {
        QFETCH(QString, vid);
        QFETCH(QString, password);
        QFETCH(bool, authorized);
        // The account judged as for an alpha build; the version check sees the running build.
        QSignalSpy userChanged(model.get(), &LoginViewModel::userChanged);
        model->setProperty("user", QVariant::fromValue(new User(QStringLiteral("1.14.0.1a"), model.get())));
        QCOMPARE(userChanged.size(), 1);
        linkEstablished();
        QTRY_VERIFY(model->versionChecked());
        typeAndLogIn(vid, password);
        if (authorized)
        {
            QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
        }
        else
        {
            QTRY_COMPARE(model->loginErrorMessage(), NotAuthorized);
            QCOMPARE(model->state(), LoginViewModel::INPUT);
            QVERIFY(!env->api().isAuthenticated());
            QVERIFY(!model->user()->isReady());
        }
    }

    void profileAndPermissionsInEitherOrder_data()
    {
        QTest::addColumn<QByteArray>("later");
        QTest::newRow("permissions first") << QByteArray(FakeWebApi::ProfilePath);
        QTest::newRow("profile first") << QByteArray(FakeWebApi::PermissionsPath);
    }
    void profileAndPermissionsInEitherOrder()
    {
        QFETCH(QByteArray, later);
        linkEstablished();
        QTRY_VERIFY(model->versionChecked());
        env->fake().holdReplies(later, true);
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE(env->fake().heldReplyCount(), 1);
        QTRY_VERIFY(later == FakeWebApi::ProfilePath ? model->user()->permissionsLoaded()
                                                     : model->user()->profileLoaded());
        QCOMPARE(model->state(), LoginViewModel::LOGGED_IN);
        env->fake().releaseHeldReplies();
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
    }

    void aSignInWaitsForTheVersionCheck()
    {
        env->fake().holdReplies(ReleaseFiles, true);
        linkEstablished();
        QTRY_COMPARE(env->fake().heldReplyCount(), 1);
        typeAndLogIn(Ada, AdaPassword);
        QTRY_VERIFY(model->user()->isReady());
        QTest::qWait(50);
        QCOMPARE(model->state(), LoginViewModel::LOGGED_IN);
        env->fake().releaseHeldReplies();
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
        // The check's own sign-in attempt found the sign-in under way: nothing more was asked.
        QCOMPARE(requestLines(env->fake()).filter("token password").size(), 1);
        QCOMPARE(env->requestsTo(ReleaseFiles), 1);
    }

    void cancelLetsTheGrantInFlightFinish()
    {
        linkEstablished();
        QTRY_VERIFY(model->versionChecked());
        env->fake().holdReplies(FakeWebApi::TokenPath, true);
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE(env->fake().heldReplyCount(), 1);
        QCOMPARE(model->state(), LoginViewModel::LOGIN_IN_PROGRESS);
        model->logOut();
        QCOMPARE(model->state(), LoginViewModel::INPUT);
        QVERIFY(env->api().flow()->token().isEmpty());
        env->fake().releaseHeldReplies();
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
    }

    void aNewSignInAfterCancelTakesThePlaceOfTheCancelledOne()
    {
        linkEstablished();
        QTRY_VERIFY(model->versionChecked());
        // Ada mistypes her password; the answer is on its way when she cancels.
        env->fake().holdNextReply(FakeWebApi::TokenPath);
        typeAndLogIn(Ada, QStringLiteral("wrong"));
        QTRY_COMPARE(env->fake().heldReplyCount(), 1);
        model->logOut();
        QCOMPARE(model->state(), LoginViewModel::INPUT);

        // Bruno signs in: his grant goes out, and he is the one signed in.
        typeAndLogIn(Bruno, BrunoPassword);
        QTRY_COMPARE_WITH_TIMEOUT(model->state(), LoginViewModel::AUTHORIZED, 10000);
        QCOMPARE(requestLines(env->fake()).filter("token password"),
                 (QStringList{"token password 1234567", "token password 7654321"}));
        QCOMPARE(model->user()->realName(), QStringLiteral("Bruno Okafor"));

        // Ada's answer ("credentials incorrect") comes late and is dropped.
        QSignalSpy finished(env->api().flow()->networkAccessManager(), &QNetworkAccessManager::finished);
        env->fake().releaseHeldReplies();
        env->api().requestPermissions();
        QVERIFY(finished.wait());
        QTest::qWait(50);
        QCOMPARE(model->state(), LoginViewModel::AUTHORIZED);
        QCOMPARE(model->loginErrorMessage(), QString());
        QCOMPARE(model->user()->realName(), QStringLiteral("Bruno Okafor"));
        QCOMPARE(env->settings().networkUserId(), Bruno);
    }

    void aSignInCancelledSoonAfterTheLinkStillChecksTheVersion_data()
    {
        QTest::addColumn<bool>("clientTokenFails");
        QTest::newRow("client token answered") << false;
        QTest::newRow("client token request failed") << true;
    }
    void aSignInCancelledSoonAfterTheLinkStillChecksTheVersion()
    {
        QFETCH(bool, clientTokenFails);
        // The link is up and the client token is on its way when Ada presses Login and cancels:
        // both answers are held at the token endpoint.
        if (clientTokenFails)
        {
            env->fake().queueReply(FakeWebApi::TokenPath,
                                   Reply::tokenError(503, QStringLiteral("temporarily_unavailable"),
                                                     QStringLiteral("Try again later")));
        }
        env->fake().holdNextReply(FakeWebApi::TokenPath, 2);
        linkEstablished();
        QTRY_COMPARE(env->fake().heldReplyCount(), 1);
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE(env->fake().heldReplyCount(), 2);
        QCOMPARE(model->state(), LoginViewModel::LOGIN_IN_PROGRESS);
        model->logOut();
        QCOMPARE(model->state(), LoginViewModel::INPUT);

        // The answers go out, and she presses Login again before they are read: the version is
        // checked (with a new client token when the first one never came) and she is signed in.
        env->fake().releaseHeldReplies();
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE_WITH_TIMEOUT(model->state(), LoginViewModel::AUTHORIZED, 10000);
        QVERIFY(model->versionChecked());
        QVERIFY(!env->api().flow()->clientCredentialsToken().isEmpty());
        QCOMPARE(model->loginErrorMessage(), QString());
        QCOMPARE(requestLines(env->fake()).filter("token client_credentials").size(), clientTokenFails ? 2 : 1);
        QCOMPARE(env->requestsTo(ReleaseFiles), 1);
    }

    void oneLoginBeforeTheVersionListSendsOneGrant_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("wrong password") << "password";
        QTest::newRow("unknown client") << "client";
        QTest::newRow("wrong client secret") << "secret";
        QTest::newRow("password grant not offered") << "grant";
        QTest::newRow("stored refresh token unknown") << "refresh";
    }
    void oneLoginBeforeTheVersionListSendsOneGrant()
    {
        QFETCH(QString, failure);
        const QString serverError = OAuth2PasswordGrantFlow::loginServerErrorText(QStringLiteral("status.xelt.network"));
        storeCredentials(Ada, AdaPassword);
        if (failure == QLatin1String("refresh"))
        {
            env->settings().setRefreshToken(QStringLiteral("stale"));
            env->settings().saveConfiguration();
        }
        start();
        QSignalSpy errors(&env->api(), &XeltApi::error);
        QStringList shown;
        connect(model.get(), &LoginViewModel::loginErrorMessageChanged, this, [&] {
            if (!model->loginErrorMessage().isEmpty())
                shown << model->loginErrorMessage();
        });

        // The link is up, the client token came, the version list is slow to come.
        env->fake().holdNextReply(ReleaseFiles);
        linkEstablished();
        QTRY_COMPARE(env->fake().heldReplyCount(), 1);

        QString password = AdaPassword;
        QString expected = serverError;
        if (failure == QLatin1String("password"))
        {
            password = QStringLiteral("wrong");
            expected = QStringLiteral("The user credentials were incorrect.");
        }
        else if (failure == QLatin1String("client"))
            env->fake().setClientCredentials(QStringLiteral("another-client"), FakeWebApi::DefaultClientSecret);
        else if (failure == QLatin1String("secret"))
            env->fake().setClientCredentials(FakeWebApi::DefaultClientId, QStringLiteral("another secret"));
        else if (failure == QLatin1String("grant"))
            env->fake().queueReply(FakeWebApi::TokenPath,
                                   Reply::tokenError(400, QStringLiteral("unsupported_grant_type"),
                                                     QStringLiteral("The authorization grant type is not supported.")));
        const QString grant = failure == QLatin1String("refresh") ? QStringLiteral("token refresh_token")
                                                                  : QStringLiteral("token password 1234567");

        // The pilot presses Login at once: one grant, refused, one error.
        typeAndLogIn(Ada, password);
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(model->state(), LoginViewModel::INPUT);
        QCOMPARE(model->loginErrorMessage(), expected);

        // Then the version list comes: the build is checked, and nothing is sent again.
        env->fake().releaseHeldReplies();
        QTRY_VERIFY(model->versionChecked());
        QCOMPARE(model->state(), LoginViewModel::INPUT);
        QVERIFY(!env->api().flow()->userTokenRequestPending());
        QTest::qWait(200);
        QCOMPARE(userGrants(env->fake()), QStringList{grant});
        QCOMPARE(errors.size(), 1);
        QCOMPARE(shown, QStringList{expected});
        QCOMPARE(model->loginErrorMessage(), expected);
        QCOMPARE(model->state(), LoginViewModel::INPUT);

        // Put right, the next Login sends one grant more and signs in.
        env->fake().setClientCredentials(FakeWebApi::DefaultClientId, FakeWebApi::DefaultClientSecret);
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE_WITH_TIMEOUT(model->state(), LoginViewModel::AUTHORIZED, 10000);
        QCOMPARE(userGrants(env->fake()), (QStringList{grant, QStringLiteral("token password 1234567")}));
        QCOMPARE(errors.size(), 1);
    }

    void aTokenRequestWithoutAnswerEndsTheSignInAfterThirtySeconds()
    {
        linkEstablished();
        QTRY_VERIFY(model->versionChecked());
        // The token endpoint takes the connection and never answers.
        SilentServer silent;
        const QUrl tokenUrl = env->api().flow()->accessTokenUrl();
        env->api().flow()->setAccessTokenUrl(silent.at(tokenUrl));
        QSignalSpy errors(&env->api(), &XeltApi::error);
        typeAndLogIn(Ada, AdaPassword);
        QCOMPARE(model->state(), LoginViewModel::LOGIN_IN_PROGRESS);
        QTRY_COMPARE(silent.accepted(), 1);

        env->clock().advance(OAuth2PasswordGrantFlow::TokenRequestTimeoutMs - 1);
        QTest::qWait(20);
        QCOMPARE(model->state(), LoginViewModel::LOGIN_IN_PROGRESS);
        env->clock().advance(1);
        QTRY_COMPARE(model->state(), LoginViewModel::INPUT);
        QCOMPARE(model->loginErrorMessage(),
                 OAuth2PasswordGrantFlow::loginServerErrorText(QStringLiteral("status.xelt.network")));
        QCOMPARE(errors.size(), 1);

        // The pilot tries again, and this time the server answers.
        env->api().flow()->setAccessTokenUrl(tokenUrl);
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE_WITH_TIMEOUT(model->state(), LoginViewModel::AUTHORIZED, 10000);
        QCOMPARE(model->loginErrorMessage(), QString());
        QCOMPARE(errors.size(), 1);
    }

    void aClientTokenRefusedTwiceEndsTheSignInWithAnError()
    {
        const Reply refused =
            Reply::tokenError(503, QStringLiteral("temporarily_unavailable"), QStringLiteral("Try again later"));
        env->fake().queueReply(FakeWebApi::TokenPath, refused);
        env->fake().holdNextReply(FakeWebApi::TokenPath);
        linkEstablished();
        QTRY_COMPARE(env->fake().heldReplyCount(), 1);
        typeAndLogIn(Ada, AdaPassword);
        QTRY_VERIFY(model->user()->isReady());
        QCOMPARE(model->state(), LoginViewModel::LOGGED_IN);

        // The client token is refused, and so is the one asked for again: the sign-in ends.
        env->fake().queueReply(FakeWebApi::TokenPath, refused);
        env->fake().releaseHeldReplies();
        QTRY_COMPARE(model->state(), LoginViewModel::INPUT);
        QCOMPARE(model->loginErrorMessage(),
                 OAuth2PasswordGrantFlow::loginServerErrorText(QStringLiteral("status.xelt.network")));
        QVERIFY(!env->api().isAuthenticated());
        QCOMPARE(requestLines(env->fake()).filter("token client_credentials").size(), 2);

        // The next Login asks for it once more and goes through.
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE_WITH_TIMEOUT(model->state(), LoginViewModel::AUTHORIZED, 10000);
        QCOMPARE(requestLines(env->fake()).filter("token client_credentials").size(), 3);
        QCOMPARE(model->loginErrorMessage(), QString());
    }

    void aLoginWhileTheClientTokenIsOnItsWayAsksForNoOther()
    {
        env->fake().holdNextReply(FakeWebApi::TokenPath);
        linkEstablished();
        QTRY_COMPARE(env->fake().heldReplyCount(), 1);
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE(model->state(), LoginViewModel::LOGGED_IN);
        QVERIFY(!model->versionChecked());
        env->fake().releaseHeldReplies();
        QTRY_COMPARE_WITH_TIMEOUT(model->state(), LoginViewModel::AUTHORIZED, 10000);
        QCOMPARE(requestLines(env->fake()).filter("token client_credentials").size(), 1);
    }

    void cancelWhileTheAccountLoadsLeavesTheUserSignedOut()
    {
        linkEstablished();
        QTRY_VERIFY(model->versionChecked());
        env->fake().holdReplies(FakeWebApi::ProfilePath, true);
        env->fake().holdReplies(FakeWebApi::PermissionsPath, true);
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE(env->fake().heldReplyCount(), 2);
        QCOMPARE(model->state(), LoginViewModel::LOGGED_IN);
        model->logOut();
        QCOMPARE(model->state(), LoginViewModel::INPUT);

        // The account's replies come after the cancel: nobody is signed in by them.
        QSignalSpy finished(env->api().flow()->networkAccessManager(), &QNetworkAccessManager::finished);
        env->fake().holdReplies(FakeWebApi::ProfilePath, false);
        env->fake().holdReplies(FakeWebApi::PermissionsPath, false);
        env->fake().releaseHeldReplies();
        QTRY_COMPARE(finished.count(), 2);
        QTest::qWait(50);
        QCOMPARE(model->state(), LoginViewModel::INPUT);
        QVERIFY(!model->user()->isReady());
        QVERIFY(!env->api().isAuthenticated());
        QVERIFY(!states.contains(LoginViewModel::AUTHORIZED));

        // A sign-in after it goes the whole way.
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE_WITH_TIMEOUT(model->state(), LoginViewModel::AUTHORIZED, 10000);
    }

    void aRefusedStoredRefreshTokenLeadsToAPasswordGrant()
    {
        storeCredentials(Ada, AdaPassword);
        env->settings().setRefreshToken(QStringLiteral("stale"));
        env->settings().saveConfiguration();
        start();
        linkEstablished();
        QTRY_COMPARE(model->loginErrorMessage(), "Server error during login request, please retry." + StatusSuffix);
        QCOMPARE(model->state(), LoginViewModel::INPUT);
        QCOMPARE(requestLines(env->fake()).last(), QStringLiteral("token refresh_token"));
        QVERIFY(env->api().flow()->refreshToken().isEmpty());
        model->logIn();
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
        QCOMPARE(requestLines(env->fake()).filter("token ").last(), QStringLiteral("token password 1234567"));
    }

    void anotherIdNeverUsesTheStoredRefreshToken()
    {
        // Signed in once; the next start has Ada's refresh token stored.
        storeCredentials(Ada, AdaPassword);
        start();
        linkEstablished();
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
        const QString adasToken = env->settings().refreshToken();
        QVERIFY(!adasToken.isEmpty());

        // The same id signs in with the token.
        start();
        linkEstablished();
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
        QCOMPARE(env->fake().requests().last().path, QByteArray(FakeWebApi::PermissionsPath));
        QCOMPARE(requestLines(env->fake()).filter("token ").last(), QStringLiteral("token refresh_token"));
        QCOMPARE(model->user()->id(), 1234567);

        // Another id: a password grant for that id; Ada's token goes, from the keychain too.
        start();
        const QString storedToken = env->settings().refreshToken();
        QVERIFY(!storedToken.isEmpty());
        model->setVid(Bruno);
        model->setPassword(BrunoPassword);
        // (the automatic sign-in of the version check signs Bruno in)
        linkEstablished();
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
        QCOMPARE(requestLines(env->fake()).filter("token ").last(), QStringLiteral("token password 7654321"));
        for (const FakeWebApi::Request &request : env->fake().requests())
            QVERIFY(request.formField("refresh_token") != storedToken.toUtf8());
        QCOMPARE(model->user()->id(), 7654321);
        QVERIFY(env->settings().refreshToken() != storedToken);
        QTRY_COMPARE(storedSecret("network/refresh_token"), env->settings().refreshToken());
        QCOMPARE(env->settings().networkUserId(), Bruno);
    }

    void anotherIdAfterAnErrorDoesNotGoOnAsThePreviousUser()
    {
        linkEstablished();
        QTRY_VERIFY(model->versionChecked());
        env->fake().queueReply(FakeWebApi::PermissionsPath, Reply::apiError(500, "server_error", "down"));
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE(model->state(), LoginViewModel::INPUT);
        QVERIFY(env->api().isAuthenticated());
        typeAndLogIn(Bruno, BrunoPassword);
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
        QCOMPARE(model->user()->id(), 7654321);
        QCOMPARE(model->user()->staffPositionsList().size(), 1);
        QCOMPARE(requestLines(env->fake()).filter("token ").last(), QStringLiteral("token password 7654321"));
    }

    void loginAfterAnErrorGoesOnWithTheGrantedToken()
    {
        linkEstablished();
        QTRY_VERIFY(model->versionChecked());
        env->fake().queueReply(FakeWebApi::PermissionsPath, Reply::apiError(500, "server_error", "down"));
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE(model->loginErrorMessage(), "Invalid reply from the server during permissions request, please retry." + StatusSuffix);
        QCOMPARE(model->state(), LoginViewModel::INPUT);
        QVERIFY(env->api().isAuthenticated());

        // The token is still granted: Login goes on as signed in at once (the token is refreshed
        // meanwhile) and completes.
        states.clear();
        model->logIn();
        QCOMPARE(model->state(), LoginViewModel::LOGGED_IN);
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
        QCOMPARE(states, (QList<State>{LoginViewModel::LOGIN_IN_PROGRESS, LoginViewModel::LOGGED_IN,
                                       LoginViewModel::AUTHORIZED}));
        QTRY_COMPARE(requestLines(env->fake()).filter("token ").last(), QStringLiteral("token refresh_token"));
        QCOMPARE(model->loginErrorMessage(), QString());
    }

    void anErrorThatLeavesTheTokenGrantedKeepsTheUserSignedIn()
    {
        linkEstablished();
        QTRY_VERIFY(model->versionChecked());
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
        states.clear();

        // The server list fails six times: after its retries the web API reports the error.
        env->fake().setReply(FakeWebApi::ServersPath, Reply::apiError(500, "server_error", "down"));
        QSignalSpy error(&env->api(), &XeltApi::error);
        env->api().requestServerList();
        for (int attempt = 1; attempt <= 5; ++attempt)
        {
            QTRY_COMPARE(env->requestsTo(FakeWebApi::ServersPath), attempt);
            QTRY_VERIFY(env->clock().pendingIntervals().contains(1000));
            env->clock().advance(1000);
        }
        QTRY_COMPARE(error.size(), 1);
        QCOMPARE(model->state(), LoginViewModel::AUTHORIZED);
        QVERIFY(states.isEmpty());
        QCOMPARE(alerts, QStringList{"Invalid reply from the server during server list request, please retry." + StatusSuffix});
        QCOMPARE(model->loginErrorMessage(), QString());
        QVERIFY(model->user()->isReady());
        QVERIFY(env->api().isAuthenticated());

        // An error that ends the user token still does.
        env->api().flow()->reset();
        QCOMPARE(model->state(), LoginViewModel::INPUT);
    }

    void aFailedVersionListIsAskedForAgainAtLogin()
    {
        env->fake().queueReply(ReleaseFiles, Reply::apiError(500, "server_error", "down"));
        linkEstablished();
        QTRY_COMPARE(model->loginErrorMessage(),
                     "Invalid reply from the server during software version list request, please retry." + StatusSuffix);
        QVERIFY(!model->versionChecked());
        typeAndLogIn(Ada, AdaPassword);
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
        QCOMPARE(env->requestsTo(ReleaseFiles), 2);
    }

    void signingOutForgetsThePassword()
    {
        env->fake().setClientTokenLifetime(600);
        storeCredentials(Ada, AdaPassword);
        start();
        linkEstablished();
        QTRY_COMPARE(model->state(), LoginViewModel::AUTHORIZED);
        QTRY_COMPARE(storedSecret("network/password"), AdaPassword);
        model->setLoginErrorMessage(QStringLiteral("kept"));

        QSignalSpy credentials(model.get(), &LoginViewModel::credentialsChanged);
        model->logOut();
        QCOMPARE(model->state(), LoginViewModel::INPUT);
        QCOMPARE(model->loginErrorMessage(), QStringLiteral("kept"));
        QCOMPARE(model->password(), QString());
        QCOMPARE(model->vid(), Ada);
        QCOMPARE(credentials.size(), 1);
        QVERIFY(!model->user()->isReady());
        QVERIFY(!env->api().isAuthenticated());
        QCOMPARE(env->settings().networkPassword(), QString());
        QCOMPARE(env->settings().refreshToken(), QString());
        QTRY_COMPARE(storedSecret("network/password"), QString());
        QTRY_COMPARE(storedSecret("network/refresh_token"), QString());

        // The renewal of the client token repeats the version check, which signs nobody in: a
        // sign-in was tried in this run already.
        const int sent = requestLines(env->fake()).size();
        QSignalSpy versionList(&env->api(), &XeltApi::versionListReceived);
        env->clock().advance(480000);
        QTRY_COMPARE(requestLines(env->fake()).size(), sent + 2);
        QCOMPARE(requestLines(env->fake()).mid(sent),
                 (QStringList{"token client_credentials", "GET " + QString::fromUtf8(ReleaseFiles)}));
        QTRY_COMPARE(versionList.size(), 1);
        QCOMPARE(model->loginErrorMessage(), QStringLiteral("kept"));
        QCOMPARE(model->state(), LoginViewModel::INPUT);

        // Nor does the next start.
        start();
        QCOMPARE(model->vid(), Ada);
        QCOMPARE(model->password(), QString());
        linkEstablished();
        QTRY_COMPARE(model->loginErrorMessage(), QStringLiteral("Please enter your password"));
        QVERIFY(requestLines(env->fake()).filter("token password").size() == 1);
        QVERIFY(requestLines(env->fake()).filter("token refresh_token").isEmpty());
    }

    void theFirstVersionListIsKeptForTheRun()
    {
        env->fake().setClientTokenLifetime(600);
        linkEstablished();
        QTRY_COMPARE(model->loginErrorMessage(), QStringLiteral("Please enter a valid VID"));
        QCOMPARE(model->versions().size(), 2);
        model->setLoginErrorMessage(QString());

        env->fake().setFixture(QStringLiteral("software-files.json"),
                               releaseList({version(310, "1.13.0.32", true), version(320, "1.13.1.0", true)}));
        QSignalSpy versionList(&env->api(), &XeltApi::versionListReceived);
        env->clock().advance(480000);
        QTRY_COMPARE(env->requestsTo(ReleaseFiles), 2);
        // Checked again, from the list of the first time (nothing newer announced); the automatic
        // sign-in is not tried a second time.
        QTRY_COMPARE(versionList.size(), 1);
        QVERIFY(model->versionChecked());
        QCOMPARE(model->loginErrorMessage(), QString());
        QVERIFY(announcements.isEmpty());
        QCOMPARE(model->versions().size(), 2);
        QCOMPARE(model->versions().at(0)->parent(), model.get());
    }

    void propertiesSignalOnlyChanges()
    {
        QSignalSpy state(model.get(), &LoginViewModel::stateChanged);
        QSignalSpy credentials(model.get(), &LoginViewModel::credentialsChanged);
        QSignalSpy message(model.get(), &LoginViewModel::loginErrorMessageChanged);
        QSignalSpy user(model.get(), &LoginViewModel::userChanged);
        model->setProperty("state", LoginViewModel::LOGGED_IN);
        model->setProperty("state", LoginViewModel::LOGGED_IN);
        model->setProperty("vid", QStringLiteral("123"));
        model->setProperty("vid", QStringLiteral("123"));
        model->setProperty("password", QStringLiteral("x"));
        model->setProperty("loginErrorMessage", QStringLiteral("m"));
        model->setProperty("loginErrorMessage", QStringLiteral("m"));
        model->setProperty("user", QVariant::fromValue(model->user()));
        QCOMPARE(state.size(), 1);
        QCOMPARE(credentials.size(), 2);
        QCOMPARE(message.size(), 1);
        QCOMPARE(user.size(), 0);
        QCOMPARE(model->property("state").value<State>(), LoginViewModel::LOGGED_IN);
        // Typing saves nothing.
        QCOMPARE(env->settings().networkUserId(), QString());
        QCOMPARE(env->settings().networkPassword(), QString());
        QVERIFY(folderHasNoCredentials());
    }

private:
    bool folderHasNoCredentials()
    {
        ExternalUIConfiguration reread(env->service(), nullptr);
        reread.loadConfiguration();
        return reread.networkUserId().isEmpty() && reread.networkPassword().isEmpty();
    }
};

QTEST_GUILESS_MAIN(LoginViewModelTest)
#include "LoginViewModel_test.moc"
