// The web-API client against the fake web API over HTTPS on loopback, pointed at it through the
// settings store: sign-in and the stored refresh token, the guards that send nothing, every reply
// shape of the read requests mapped to its signal or error, the server-list retries and the
// version-list deferral counted on a manual clock, one ATIS request per airport, and no secret in
// any log line.

#include <QtTest>

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <memory>

#include "ExternalUIConfiguration.h"
#include "KeychainTestSupport.h"
#include "ManualClock.h"
#include "PilotCoreUIProtocol.h"
#include "WebApiDefaults.h"
#include "WebApiTestSupport.h"
#include "XeltApi.h"
#include "settings/SettingsTestSupport.h"

using namespace webapitest;
using Flow = OAuth2PasswordGrantFlow;
using Reply = FakeWebApi::Reply;

namespace
{
const QString StatusHost = QStringLiteral("status.example.test");
const QString UserId = QStringLiteral("1234567");
const QString Password = QStringLiteral("correct horse");

QString suffix()
{
    return QStringLiteral(" If the problem persists, please check if the APIs are operational on status.example.test. "
                          "If they are, please contact user support.");
}

int countContaining(const QStringList &lines, const QString &text)
{
    int count = 0;
    for (const QString &line : lines)
        count += line.contains(text) ? 1 : 0;
    return count;
}
} // namespace

class XeltApiTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporarySettingsFolder> folder;
    QString service;
    std::unique_ptr<FakeWebApi> fake;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<ExternalUIConfiguration> settings;
    std::unique_ptr<XeltApi> api;

    // Settings that point the client at the fake, then the store and the client made from them.
    void writeSettings(bool trustFake = true)
    {
        auto raw = folder->raw();
        raw->setValue(QStringLiteral("webapi/host"), fake->hostAndPort());
        raw->setValue(QStringLiteral("webapi/status_host"), StatusHost);
        if (trustFake)
            raw->setValue(QStringLiteral("webapi/ca_certificates"), certificates().authorityFile);
        raw->sync();
    }

    void makeApi()
    {
        api.reset();
        sExternalUIConfiguration = nullptr;
        settings = std::make_unique<ExternalUIConfiguration>(service, nullptr);
        settings->loadConfiguration();
        sExternalUIConfiguration = settings.get();
        api = std::make_unique<XeltApi>();
        api->setClock(clock.get());
    }

    int requestsTo(const QByteArray &path) const { return int(fake->requestsTo(path).size()); }

    void signIn()
    {
        QSignalSpy authorized(api.get(), &XeltApi::authorized);
        api->setCredentials(UserId, Password);
        api->authorize();
        QVERIFY(authorized.wait());
        QVERIFY(api->isAuthenticated());
    }

    void clientToken()
    {
        QSignalSpy granted(api.get(), &XeltApi::clientCredentialsAuthorized);
        api->clientCredentialsAuthorize();
        QVERIFY(granted.wait());
    }

    // A client-credentials grant there and back, after which an answer the server sent before it
    // has been read as well.
    void roundTrip()
    {
        QSignalSpy granted(api.get(), &XeltApi::clientCredentialsAuthorized);
        api->flow()->clientCredentialsGrant();
        QVERIFY(granted.wait());
        QTest::qWait(50);
    }

private slots:
    void initTestCase() { certificates(); }

    void init()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        folder = std::make_unique<TemporarySettingsFolder>();
        service = keychaintest::uniqueService(QStringLiteral("web api"));
        fake = startFake();
        clock = std::make_unique<ManualClock>();
        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_XPLANE);
        writeSettings();
        makeApi();
    }

    void cleanup()
    {
        api.reset();
        sExternalUIConfiguration = nullptr;
        settings.reset();
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        {
            keychaintest::remove(service, QStringLiteral("network/refresh_token"));
            keychaintest::remove(service, QStringLiteral("network/password"));
        }
        fake.reset();
        folder.reset();
        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_UNKNOWN);
    }

    void settingsChooseTheServerAndTheClientIdentity()
    {
        auto raw = folder->raw();
        raw->setValue(QStringLiteral("webapi/client_id"), QStringLiteral("deployment-client"));
        raw->setValue(QStringLiteral("webapi/client_secret"), QStringLiteral("deployment+secret"));
        raw->sync();
        fake->setClientCredentials(QStringLiteral("deployment-client"), QStringLiteral("deployment+secret"));
        makeApi();
        QCOMPARE(api->baseUrl(), fake->url(QString()));
        QCOMPARE(api->flow()->accessTokenUrl(), fake->url(QStringLiteral("/v2/oauth/token")));
        clientToken();
        QCOMPARE(fake->requests().at(0).body,
                 QByteArray("grant_type=client_credentials&client_id=deployment-client&client_secret=deployment%2Bsecret"));

        // Without settings of their own, the built-in values; a host setting that is more than a
        // host and port is not used.
        const QStringList unusable = {QStringLiteral("api.example.test/path"), QStringLiteral("user@api.example.test"),
                                      QStringLiteral("api.example.test?x=1"), QStringLiteral("api example")};
        for (const QString &host : unusable)
        {
            raw = folder->raw();
            raw->clear();
            raw->setValue(QStringLiteral("webapi/host"), host);
            raw->sync();
            QTest::ignoreMessage(QtWarningMsg,
                                 "The web API host setting is no host name with an optional port; using api.xelt.network");
            makeApi();
            QCOMPARE(api->baseUrl(), QUrl(QStringLiteral("https://api.xelt.network")));
        }
        raw = folder->raw();
        raw->clear();
        raw->sync();
        makeApi();
        QCOMPARE(api->flow()->accessTokenUrl(), QUrl(QStringLiteral("https://api.xelt.network/v2/oauth/token")));
        QCOMPARE(api->flow()->clientIdentifier(), QString::fromLatin1(WebApiDefaults::ClientIdentifier));
        QCOMPARE(api->flow()->clientIdentifierSharedKey(), QString::fromLatin1(WebApiDefaults::ClientSecret));
        QCOMPARE(api->flow()->scope(), QStringLiteral("profile"));
        QCOMPARE(api->serviceStatusHost(), QStringLiteral("status.xelt.network"));
    }

    void signInSavesTheRefreshTokenAndSignalsInOrder()
    {
        QStringList order;
        connect(api.get(), &XeltApi::isAuthenticatedChanged, this,
                [&](bool value) { order << QStringLiteral("authenticated %1").arg(value); });
        connect(api.get(), &XeltApi::authorized, this, [&] { order << QStringLiteral("authorized"); });
        signIn();
        QCOMPARE(order, (QStringList{QStringLiteral("authenticated 1"), QStringLiteral("authorized")}));
        QCOMPARE(fake->requests().at(0).formField("grant_type"), QByteArray("password"));
        QCOMPARE(settings->refreshToken(), fake->lastRefreshToken());
        // Saving writes none of the web-API settings: a deployment's values stay as they were.
        const QStringList written = folder->raw()->allKeys();
        QVERIFY(written.contains(QStringLiteral("network/user_id")));
        QCOMPARE(written.filter(QStringLiteral("webapi/")),
                 (QStringList{QStringLiteral("webapi/ca_certificates"), QStringLiteral("webapi/host"),
                              QStringLiteral("webapi/status_host")}));

        // The next start signs in with the stored refresh token.
        const QString stored = fake->lastRefreshToken();
        settings.reset();
        makeApi();
        QCOMPARE(api->flow()->refreshToken(), stored);
        signIn();
        QCOMPARE(fake->requests().last().formField("grant_type"), QByteArray("refresh_token"));
        QCOMPARE(fake->requests().last().formField("refresh_token"), stored.toUtf8());
        QCOMPARE(settings->refreshToken(), fake->lastRefreshToken());

        // A timed refresh of the valid token keeps the status (no signals), and the new refresh
        // token it brings is stored: the server has revoked the one it replaced.
        order.clear();
        const QString saved = settings->refreshToken();
        clock->advance(3480000);
        QTRY_VERIFY(api->flow()->refreshToken() != saved);
        QVERIFY(order.isEmpty());
        QCOMPARE(api->flow()->refreshToken(), fake->lastRefreshToken());
        QCOMPARE(settings->refreshToken(), fake->lastRefreshToken());
        QVERIFY(settings->secretStore().waitForWrites());

        // So the start after a long session signs in by itself with it.
        const QString rotated = fake->lastRefreshToken();
        settings.reset();
        makeApi();
        QCOMPARE(api->flow()->refreshToken(), rotated);
        signIn();
        QCOMPARE(fake->requests().last().formField("refresh_token"), rotated.toUtf8());
        QCOMPARE(settings->refreshToken(), fake->lastRefreshToken());
    }

    void signingOutDuringARenewalSignsOut()
    {
        signIn();
        const QString firstUserToken = api->flow()->token();
        fake->addAccount({QStringLiteral("7654321"), QStringLiteral("second pilot"), R"({"id":7654321})", R"({})", {}});
        QSignalSpy authorized(api.get(), &XeltApi::authorized);
        QSignalSpy authenticated(api.get(), &XeltApi::isAuthenticatedChanged);

        // The timed renewal is on its way when the pilot signs out.
        fake->holdNextReply(FakeWebApi::TokenPath);
        clock->advance(3480000);
        QTRY_COMPARE(fake->heldReplyCount(), 1);
        api->deauthorize();
        QVERIFY(!api->isAuthenticated());
        QVERIFY(settings->refreshToken().isEmpty());

        // Another pilot signs in at once: the grant is sent, and it is that pilot who is signed in.
        api->setCredentials(QStringLiteral("7654321"), QStringLiteral("second pilot"));
        api->authorize();
        QVERIFY(authorized.wait());
        const QList<FakeWebApi::Request> tokenRequests = fake->requestsTo(FakeWebApi::TokenPath);
        QCOMPARE(tokenRequests.size(), 3);
        QCOMPARE(tokenRequests.at(1).formField("grant_type"), QByteArray("refresh_token"));
        QCOMPARE(tokenRequests.at(2).formField("username"), QByteArray("7654321"));
        const QString secondUserToken = fake->lastAccessToken(FakeWebApi::TokenKind::User);
        const QString secondRefreshToken = fake->lastRefreshToken();
        QCOMPARE(api->flow()->token(), secondUserToken);

        // The first pilot's renewal answers now: it changes nothing.
        fake->releaseHeldReplies();
        roundTrip();
        QCOMPARE(authorized.count(), 1);
        QCOMPARE(api->flow()->token(), secondUserToken);
        QVERIFY(api->flow()->token() != firstUserToken);
        QCOMPARE(settings->refreshToken(), secondRefreshToken);
        QSignalSpy profile(api.get(), &XeltApi::profileReceived);
        api->requestProfile();
        QVERIFY(profile.wait());
        QCOMPARE(profile.at(0).at(0).value<QJsonDocument>().object().value("id").toInt(), 7654321);

        // Signing out alone, with a renewal on its way, stays signed out.
        authenticated.clear();
        fake->holdNextReply(FakeWebApi::TokenPath);
        clock->advance(3480000);
        QTRY_COMPARE(fake->heldReplyCount(), 1);
        api->deauthorize();
        fake->releaseHeldReplies();
        roundTrip();
        QVERIFY(!api->isAuthenticated());
        QCOMPARE(authenticated.count(), 1); // the sign-out itself
        QVERIFY(settings->refreshToken().isEmpty());
        QVERIFY(api->flow()->token().isEmpty());
    }

    void anExpiredTokenIsRenewedBeforeARead()
    {
        signIn();
        const QString expired = api->flow()->token();
        // The machine sleeps past the token's end; its renewal timer has not run.
        clock->sleep(3700000);
        fake->expireAccessTokens();
        QCOMPARE(requestsTo(FakeWebApi::TokenPath), 1);

        QSignalSpy servers(api.get(), &XeltApi::serverListReceived);
        QSignalSpy error(api.get(), &XeltApi::error);
        api->requestServerList();
        QVERIFY(servers.wait());
        QCOMPARE(error.count(), 0);
        const QList<FakeWebApi::Request> requests = fake->requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(1).formField("grant_type"), QByteArray("refresh_token"));
        QCOMPARE(requests.at(2).path, QByteArray(FakeWebApi::ServersPath));
        QVERIFY(requests.at(2).header("authorization") != "Bearer " + expired.toLatin1());
        QCOMPARE(requests.at(2).header("authorization"),
                 "Bearer " + fake->lastAccessToken(FakeWebApi::TokenKind::User).toLatin1());
        QVERIFY(api->isAuthenticated());
        QCOMPARE(settings->refreshToken(), fake->lastRefreshToken());

        // Reads asked for while the renewal is on its way wait for it too; a failed renewal drops
        // them (the sign-in error tells the user).
        clock->sleep(3700000);
        fake->expireAccessTokens();
        fake->revokeRefreshTokens();
        QSignalSpy mtlFailed(api.get(), &XeltApi::mtlListRequestFailed);
        api->requestProfile();
        api->requestMtlList();
        QVERIFY(error.wait());
        QCOMPARE(error.at(0).at(0).toString(), QStringLiteral("login_failed"));
        QCOMPARE(mtlFailed.count(), 1);
        QVERIFY(!api->isAuthenticated());
        QCOMPARE(requestsTo(FakeWebApi::ProfilePath), 0);
        QCOMPARE(requestsTo(FakeWebApi::AircraftPath), 0);
        QCOMPARE(requestsTo(FakeWebApi::TokenPath), 3);
    }

    void aRefusedStoredRefreshTokenIsDropped()
    {
        settings->setRefreshToken(QStringLiteral("stale-token"));
        settings->saveConfiguration();
        makeApi();
        QSignalSpy error(api.get(), &XeltApi::error);
        api->setCredentials(UserId, Password);
        api->authorize();
        QVERIFY(error.wait());
        QCOMPARE(error.at(0).at(0).toString(), QStringLiteral("login_failed"));
        QVERIFY(api->flow()->refreshToken().isEmpty());
        QCOMPARE(api->flow()->status(), Flow::NotAuthenticated);

        // So the next sign-in is a password grant.
        signIn();
        QCOMPARE(fake->requests().last().formField("grant_type"), QByteArray("password"));
    }

    void deauthorizeEmptiesTheStoredToken()
    {
        settings->setRefreshToken(QStringLiteral("left over"));
        api->deauthorize();
        QVERIFY(settings->refreshToken().isEmpty());
        signIn();
        QVERIFY(!settings->refreshToken().isEmpty());
        QSignalSpy authenticated(api.get(), &XeltApi::isAuthenticatedChanged);
        api->deauthorize();
        QCOMPARE(authenticated.count(), 1);
        QVERIFY(settings->refreshToken().isEmpty());
        QVERIFY(api->flow()->token().isEmpty());
        settings.reset();
        makeApi();
        QVERIFY(api->flow()->refreshToken().isEmpty());
    }

    void guardsSendNothing()
    {
        QSignalSpy error(api.get(), &XeltApi::error);
        QSignalSpy mtlFailed(api.get(), &XeltApi::mtlListRequestFailed);
        QSignalSpy atis(api.get(), &XeltApi::atisFrequencyReceived);
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtWarningMsg, "Application is not authorized");
        api->requestProfile();
        api->requestPermissions();
        api->requestServerList();
        QCOMPARE(error.count(), 3);
        for (const QList<QVariant> &arguments : error)
        {
            QCOMPARE(arguments.at(0).toString(), QStringLiteral("unauthorized"));
            QCOMPARE(arguments.at(1).toString(), QStringLiteral("Application is not authorized"));
        }
        QTest::ignoreMessage(QtWarningMsg, "Application is not authorized");
        api->requestMtlList();
        QCOMPARE(mtlFailed.count(), 1);
        QCOMPARE(error.count(), 3);
        api->requestAtisFrequency(QStringLiteral("EDDF"));
        QCOMPARE(atis.count(), 0);
        QVERIFY(api->atisFrequencies().isEmpty());

        // The client token is asked for once; the first request the server sees is that one.
        clientToken();
        api->clientCredentialsAuthorize();
        QVERIFY(onlyClientGrantSeen(*fake));
    }

    void replyShapes_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome"); // the signal, or the error type and the text's start

        const QString profileInvalid =
            "invalid_reply|Invalid reply from the server during user profile request, please retry.";
        const QString permissionsInvalid =
            "invalid_reply|Invalid reply from the server during permissions request, please retry.";
        const QString versionsInvalid =
            "invalid_reply|Invalid reply from the server during software version list request, please retry.";
        QTest::newRow("profile") << "profile" << 200 << QByteArray(R"({"id":1})") << "profileReceived";
        QTest::newRow("profile, empty object") << "profile" << 200 << QByteArray("{}") << profileInvalid;
        QTest::newRow("profile, array") << "profile" << 200 << QByteArray(R"([{"id":1}])") << profileInvalid;
        QTest::newRow("profile, no JSON") << "profile" << 200 << QByteArray("<html/>") << profileInvalid;
        QTest::newRow("profile, HTTP error status") << "profile" << 500 << QByteArray(R"({"id":1})") << profileInvalid;
        QTest::newRow("profile, server error beside data")
            << "profile" << 200 << QByteArray(R"({"error":"db","message":"down","id":1})")
            << "profile_failure|Server error during user profile request, please retry.";
        QTest::newRow("permissions, empty object") << "permissions" << 200 << QByteArray("{}") << "permissionsReceived";
        QTest::newRow("permissions, array") << "permissions" << 200 << QByteArray("[]") << permissionsInvalid;
        QTest::newRow("permissions, server error")
            << "permissions" << 200 << QByteArray(R"({"error":"x"})")
            << "permissions_failure|Server error during permissions request, please retry.";
        QTest::newRow("versions") << "versions" << 200 << QByteArray(R"([{"id":1}])") << "versionListReceived";
        QTest::newRow("versions, empty array") << "versions" << 200 << QByteArray("[ ]") << versionsInvalid;
        QTest::newRow("versions, object without error") << "versions" << 200 << QByteArray(R"({"id":1})")
                                                        << versionsInvalid;
        QTest::newRow("versions, empty object") << "versions" << 200 << QByteArray("{}") << versionsInvalid;
        QTest::newRow("versions, server error")
            << "versions" << 200 << QByteArray(R"({"error":"x","message":"y"})")
            << "version_list_failure|Server error during software version list request, please retry.";
        QTest::newRow("versions, text") << "versions" << 200 << QByteArray("\"1.13\"") << versionsInvalid;
        QTest::newRow("aircraft") << "aircraft" << 200 << QByteArray(R"([{"icaoCode":"A320"}])") << "mtlListReceived";
        QTest::newRow("aircraft, empty array") << "aircraft" << 200 << QByteArray("[]") << "mtlListRequestFailed";
        QTest::newRow("aircraft, server error") << "aircraft" << 200 << QByteArray(R"({"error":"x"})")
                                                << "mtlListRequestFailed";
        QTest::newRow("aircraft, HTTP error") << "aircraft" << 404 << QByteArray("[1]") << "mtlListRequestFailed";
    }

    void replyShapes()
    {
        QFETCH(QString, request);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        signIn();

        QByteArray path;
        std::function<void()> send;
        if (request == QLatin1String("profile"))
        {
            path = FakeWebApi::ProfilePath;
            send = [&] { api->requestProfile(); };
        }
        else if (request == QLatin1String("permissions"))
        {
            path = FakeWebApi::PermissionsPath;
            send = [&] { api->requestPermissions(); };
        }
        else if (request == QLatin1String("versions"))
        {
            path = "/v2/softwares/corvanta/2/files";
            send = [&] { api->requestVersionList(); };
        }
        else
        {
            path = FakeWebApi::AircraftPath;
            send = [&] { api->requestMtlList(); };
        }
        fake->queueReply(path, Reply::json(body, httpStatus));

        QStringList seen;
        const auto record = [&](const QString &what) { seen << what; };
        connect(api.get(), &XeltApi::profileReceived, this, [&] { record(QStringLiteral("profileReceived")); });
        connect(api.get(), &XeltApi::permissionsReceived, this, [&] { record(QStringLiteral("permissionsReceived")); });
        connect(api.get(), &XeltApi::versionListReceived, this, [&] { record(QStringLiteral("versionListReceived")); });
        connect(api.get(), &XeltApi::mtlListReceived, this, [&] { record(QStringLiteral("mtlListReceived")); });
        connect(api.get(), &XeltApi::mtlListRequestFailed, this, [&] { record(QStringLiteral("mtlListRequestFailed")); });
        connect(api.get(), &XeltApi::error, this, [&](const QString &type, const QString &text) {
            QVERIFY(text.endsWith(suffix()));
            record(type + '|' + text.left(text.size() - suffix().size()));
        });
        send();
        QTRY_COMPARE(seen.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(seen, QStringList{outcome});
        QCOMPARE(requestsTo(path), 1);
        QCOMPARE(fake->requestsTo(path).at(0).header("authorization"), "Bearer " + api->flow()->token().toLatin1());
        QVERIFY(api->isAuthenticated()); // a failed read request leaves the sign-in alone
    }

    void serverListRetriesSixTimesInAll()
    {
        signIn();
        fake->setReply(FakeWebApi::ServersPath, Reply::json(QByteArray(R"({"id":"not a list"})")));
        QSignalSpy error(api.get(), &XeltApi::error);
        MessageCapture log;
        api->requestServerList();
        for (int retry = 1; retry <= 5; ++retry)
        {
            QTRY_COMPARE(clock->pendingIntervals().count(1000), 1);
            QCOMPARE(api->serverListRetryCount(), retry);
            clock->advance(999);
            QCOMPARE(requestsTo(FakeWebApi::ServersPath), retry);
            clock->advance(1);
        }
        QVERIFY(error.wait());
        QCOMPARE(requestsTo(FakeWebApi::ServersPath), 6);
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.at(0).at(0).toString(), QStringLiteral("invalid_reply"));
        QCOMPARE(error.at(0).at(1).toString(),
                 "Invalid reply from the server during server list request, please retry." + suffix());
        QCOMPARE(countContaining(log.messages(),
                                 QStringLiteral("Server list request failed, retrying server list request in 1 second")),
                 5);
        QCOMPARE(api->serverListRetryCount(), 0);
        QCOMPARE(clock->pendingIntervals(), QList<int>{3480000});
        // Brackets travel percent-encoded (unencoded they are refused as the fake refuses them).
        const FakeWebApi::Request request = fake->requestsTo(FakeWebApi::ServersPath).at(0);
        QCOMPARE(request.query, QByteArray("isActive=true&type%5B%5D=N&type%5B%5D=U"));
        QCOMPARE(request.queryItems(), (QList<QPair<QByteArray, QByteArray>>{
                                           {"isActive", "true"}, {"type[]", "N"}, {"type[]", "U"}}));
    }

    void serverListSucceedsAfterFiveFailures()
    {
        signIn();
        for (int i = 0; i < 5; ++i)
            fake->queueReply(FakeWebApi::ServersPath, Reply::json(QByteArray(R"({"error":"busy","message":"later"})")));
        QSignalSpy received(api.get(), &XeltApi::serverListReceived);
        QSignalSpy error(api.get(), &XeltApi::error);
        api->requestServerList();
        for (int retry = 1; retry <= 5; ++retry)
        {
            QTRY_COMPARE(clock->pendingIntervals().count(1000), 1);
            clock->advance(1000);
        }
        QVERIFY(received.wait());
        QCOMPARE(requestsTo(FakeWebApi::ServersPath), 6);
        QCOMPARE(error.count(), 0);
        QCOMPARE(api->serverListRetryCount(), 0);
        QCOMPARE(received.at(0).at(0).value<QJsonDocument>(), QJsonDocument::fromJson(fake->fixture("servers.json")));
    }

    void serverListRetryThatMeetsTheGuardEndsTheRetries()
    {
        signIn();
        fake->queueReply(FakeWebApi::ServersPath, Reply::json(QByteArray("[]")));
        api->requestServerList();
        QTRY_COMPARE(clock->pendingIntervals().count(1000), 1);
        api->deauthorize();
        QSignalSpy error(api.get(), &XeltApi::error);
        QTest::ignoreMessage(QtWarningMsg, "Application is not authorized");
        clock->advance(1000);
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.at(0).at(0).toString(), QStringLiteral("unauthorized"));
        QCOMPARE(clock->pendingIntervals().count(1000), 0);
        QCOMPARE(requestsTo(FakeWebApi::ServersPath), 1);
    }

    void versionListWaitsFiveSecondsForTheSimulatorType()
    {
        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_UNKNOWN);
        clientToken();
        QSignalSpy error(api.get(), &XeltApi::error);
        MessageCapture log;
        api->requestVersionList();
        for (int deferral = 1; deferral <= 5; ++deferral)
        {
            QCOMPARE(api->versionListRetryCount(), deferral);
            QCOMPARE(clock->pendingIntervals().count(1000), 1);
            clock->advance(1000);
        }
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.at(0).at(0).toString(), QStringLiteral("unknown_simulator"));
        QCOMPARE(error.at(0).at(1).toString(),
                 QStringLiteral("Simulator type unknown, can't check Corvanta version. Please retry in a few seconds."));
        QCOMPARE(countContaining(log.messages(),
                                 QStringLiteral("Simulator type not yet known, retrying version list request in 1 second")),
                 5);
        QCOMPARE(api->versionListRetryCount(), 0);
        QCOMPARE(fake->requests().size(), 1); // the client token only

        // The type becomes known during the deferrals: types 1 to 4 use the program's own endpoint.
        QSignalSpy received(api.get(), &XeltApi::versionListReceived);
        api->requestVersionList();
        clock->advance(1000);
        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SimulatorType(3));
        clock->advance(1000);
        QVERIFY(received.wait());
        QCOMPARE(fake->requests().last().path, QByteArray("/v2/softwares/corvanta/2/files"));
        QCOMPARE(fake->requests().last().header("authorization"),
                 "Bearer " + api->flow()->clientCredentialsToken().toLatin1());
        const QJsonArray branch =
            QJsonDocument::fromJson(fake->fixture("software-files.json")).object().value(QStringLiteral("2")).toArray();
        QCOMPARE(received.at(0).at(0).value<QJsonDocument>(), QJsonDocument(branch));
    }

    void endpoints()
    {
        const QList<QList<int>> table = {{1, 52, 80, 89}, {2, 4, 79, 88}, {3, 4, 79, 88},
                                         {4, 5, 78, 87},  {5, 2, 77, 85}, {6, 2, 77, 85}};
        QCOMPARE(api->endpoints().size(), table.size());
        for (int i = 0; i < table.size(); ++i)
        {
            const SoftwareDownloadEndpoint *endpoint = api->endpoints().at(i);
            QCOMPARE((QList<int>{int(endpoint->simulatorType()), endpoint->releaseId(), endpoint->betaId(),
                                 endpoint->alphaId()}),
                     table.at(i));
        }

        const QString base = QStringLiteral("https://") + fake->hostAndPort() + QStringLiteral("/v2/softwares/corvanta/");
        const QList<QPair<int, QPair<int, int>>> mapping = {{1, {6, 1}}, {3, {6, 3}}, {4, {6, 4}}, {5, {5, 5}},
                                                            {6, {6, 6}}, {0, {0, 0}}, {7, {0, 0}}};
        for (const auto &row : mapping)
        {
            PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SimulatorType(row.first));
            const SoftwareDownloadEndpoint *ui = api->pilotUiEndpoint();
            const SoftwareDownloadEndpoint *core = api->pilotCoreEndpoint();
            QCOMPARE(ui ? int(ui->simulatorType()) : 0, row.second.first);
            QCOMPARE(core ? int(core->simulatorType()) : 0, row.second.second);
        }

        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_XPLANE);
        const SoftwareDownloadEndpoint *endpoint = api->pilotUiEndpoint();
        QCOMPARE(endpoint->urlForVersion(QStringLiteral("1.13.0.32")).toString(), base + "2/files");
        QCOMPARE(endpoint->urlForVersion(QStringLiteral("1.13.0.32b")).toString(), base + "77/files");
        QCOMPARE(endpoint->urlForVersion(QStringLiteral("1.13.0.32a")).toString(), base + "85/files");
        QCOMPARE(endpoint->urlForVersion(QStringLiteral("1.13.0.32A")).toString(), base + "2/files");
        QCOMPARE(endpoint->downloadUrlForVersion(QStringLiteral("1.14.0.1b")).toString(),
                 base + "77/files/latest/download");
    }

    void oneAtisRequestPerAirport()
    {
        signIn();
        QSignalSpy atis(api.get(), &XeltApi::atisFrequencyReceived);
        fake->holdReplies("/v2/airports/EDDF/ATCPositions", true);
        api->requestAtisFrequency(QStringLiteral("EDDF"));
        api->requestAtisFrequency(QStringLiteral("EDDF"));
        QTRY_COMPARE(fake->heldReplyCount(), 1);
        fake->releaseHeldReplies();
        QTRY_COMPARE(atis.count(), 3);
        api->requestAtisFrequency(QStringLiteral("EDDF"));

        QStringList emitted;
        for (const QList<QVariant> &arguments : atis)
            emitted << arguments.at(0).toString() + '=' + arguments.at(1).toString();
        QCOMPARE(emitted, (QStringList{"EDDF=0", "EDDF=0", "EDDF=118025", "EDDF=118025"}));
        QCOMPARE(requestsTo("/v2/airports/EDDF/ATCPositions"), 1);
        QCOMPARE(fake->requests().last().query, QByteArray("position=ATIS"));

        // Two ATIS positions give two frequencies; "atis" in lower case is skipped; an airport
        // without ATIS keeps 0 and is not asked again.
        atis.clear();
        api->requestAtisFrequency(QStringLiteral("LFPG"));
        api->requestAtisFrequency(QStringLiteral("KJFK"));
        QTRY_COMPARE(atis.count(), 4);
        QCoreApplication::processEvents();
        emitted.clear();
        for (const QList<QVariant> &arguments : atis)
            emitted << arguments.at(0).toString() + '=' + arguments.at(1).toString();
        QCOMPARE(emitted, (QStringList{"LFPG=0", "KJFK=0", "LFPG=128375", "LFPG=127125"}));
        api->requestAtisFrequency(QStringLiteral("KJFK"));
        QCOMPARE(atis.last().at(1).toInt(), 0);
        QTRY_COMPARE(requestsTo("/v2/airports/KJFK/ATCPositions"), 1);
    }

    void atisFrequenciesAreRoundedHalfAwayFromZero()
    {
        signIn();
        fake->setFixture(QStringLiteral("atis-positions.json"),
                         R"({"LOWW":[{"airportId":"LOWW","position":"ATIS","frequency":122.8125},
                                     {"airportId":"LOWI","position":"ATIS","frequency":126.0249999},
                                     {"airportId":"LOWS","position":"ATIS","frequency":1e300},
                                     {"airportId":"LOWG","position":"ATIS"}]})");
        QSignalSpy atis(api.get(), &XeltApi::atisFrequencyReceived);
        QTest::ignoreMessage(QtWarningMsg, "ATIS frequency for LOWS out of range, skipped");
        api->requestAtisFrequency(QStringLiteral("LOWW"));
        QTRY_COMPARE(atis.count(), 4);
        QCOMPARE(atis.at(1).at(1).toInt(), 122813);
        QCOMPARE(atis.at(2).at(1).toInt(), 126025);
        QCOMPARE(atis.at(3).at(0).toString(), QStringLiteral("LOWG"));
        QCOMPARE(atis.at(3).at(1).toInt(), 0);
    }

    void airportCodesArePercentEncoded()
    {
        signIn();
        QSignalSpy atis(api.get(), &XeltApi::atisFrequencyReceived);
        const QString code = QStringLiteral("../E D?#/%");
        api->requestAtisFrequency(code);
        QVERIFY(waitForRequests(*fake, 2));
        const FakeWebApi::Request request = fake->requests().last();
        QCOMPARE(request.path, QByteArray("/v2/airports/..%2FE%20D%3F%23%2F%25/ATCPositions"));
        QCOMPARE(request.decodedPath(), QByteArray("/v2/airports/../E D?#/%/ATCPositions"));
        QCOMPARE(request.query, QByteArray("position=ATIS"));
        QCOMPARE(atis.at(0).at(0).toString(), code);
    }

    void aTransferTimeOutOrOversizedReplyIsTheVisibleError()
    {
        signIn();
        fake->holdReplies(FakeWebApi::ProfilePath, true);
        api->flow()->setTransferTimeout(300);
        QSignalSpy error(api.get(), &XeltApi::error);
        api->requestProfile();
        QVERIFY(error.wait());
        QCOMPARE(error.at(0).at(0).toString(), QStringLiteral("invalid_reply"));
        QVERIFY(error.at(0).at(1).toString().startsWith(
            QStringLiteral("Invalid reply from the server during user profile request, please retry.")));

        api->flow()->setMaximumReplySize(1000);
        QSignalSpy mtlFailed(api.get(), &XeltApi::mtlListRequestFailed);
        api->requestMtlList();
        QVERIFY(mtlFailed.wait());
        QVERIFY(fake->fixture("aircraft-textures.json").size() > 1000);
    }

    void untrustedCertificateGivesTheSslErrorAlone()
    {
        auto raw = folder->raw();
        raw->remove(QStringLiteral("webapi/ca_certificates"));
        raw->sync();
        makeApi();
        QStringList errors;
        connect(api.get(), &XeltApi::error, this,
                [&](const QString &type, const QString &) { errors << type; });
        QSignalSpy finished(api->flow()->networkAccessManager(), &QNetworkAccessManager::finished);
        QSignalSpy sslErrors(api->flow()->networkAccessManager(), &QNetworkAccessManager::sslErrors);
        api->setCredentials(UserId, Password);
        api->authorize();
        QVERIFY(finished.wait());
        QCoreApplication::processEvents();
        // One "ssl_error" per error of the handshake, and nothing after them.
        QCOMPARE(sslErrors.count(), 1);
        const int reported = int(sslErrors.at(0).at(1).value<QList<QSslError>>().size());
        QVERIFY(reported >= 1);
        QCOMPARE(errors, QStringList(reported, QStringLiteral("ssl_error")));
        QCOMPARE(api->flow()->status(), Flow::NotAuthenticated);
        QVERIFY(!api->isAuthenticated());
        QVERIFY(fake->requests().isEmpty());
    }

    void sslErrorOfAReadRequestWhileSignedInIsRelayedOnce()
    {
        signIn();
        const QString token = api->flow()->token();
        api->flow()->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        api->flow()->networkAccessManager()->clearConnectionCache();
        QStringList errors;
        connect(api.get(), &XeltApi::error, this,
                [&](const QString &type, const QString &) { errors << type; });
        QSignalSpy finished(api->flow()->networkAccessManager(), &QNetworkAccessManager::finished);
        api->requestProfile();
        QVERIFY(finished.wait());
        QCoreApplication::processEvents();
        QVERIFY(!errors.isEmpty());
        QCOMPARE(errors.count(QStringLiteral("ssl_error")), errors.size());
        QCOMPARE(api->flow()->status(), Flow::Granted);
        QCOMPARE(api->flow()->token(), token);
    }

    void hostileRepliesLeaveNoTokenInTheLog_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QByteArray>("body"); // %A and %R: the two tokens

        const QByteArray padding(1 << 20, ' ');
        QTest::newRow("version list answered with a token reply")
            << "versions"
            << QByteArray("{\n  \"token_type\": \"Bearer\",\n  \"access_token\": \"%A\",\n  \"expires_in\": 3600,\n"
                          "  \"refresh_token\": \"%R\"\n}\n") + padding;
        QTest::newRow("profile answered with a form body") << "profile" << QByteArray("access_token=%A&refresh_token=%R");
        QTest::newRow("server list answered with a portal page")
            << "servers" << QByteArray("<html>\r\n<body>Sign in: <a href=\"/login?session=%A\">here</a> %R</body></html>");
        QTest::newRow("permissions: the tokens in the server's error")
            << "permissions" << QByteArray(R"({"error":"%A","message":"expired: %R"})");
        QTest::newRow("versions: an empty array padded") << "versions" << QByteArray("[") + padding + "%A %R]";
        QTest::newRow("profile: an empty object padded") << "profile" << QByteArray("{") + padding + "}%A%R";
        QTest::newRow("token reply: an empty object") << "token" << QByteArray("{ }\n%A\n%R");
        QTest::newRow("token reply: the tokens in the server's error")
            << "token" << QByteArray(R"({"error":"%A","error_description":"refused %R"})");
    }

    void hostileRepliesLeaveNoTokenInTheLog()
    {
        QFETCH(QString, request);
        QFETCH(QByteArray, body);
        // Tokens as servers make them: long base64url text, and a JWT.
        const QByteArray access = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3In0.c2lnbmF0dXJlLW9mLXRoZS10b2tlbg";
        const QByteArray refresh = "Zq8vN2xRk4TbWmYp7LsHd3QfJc9GaE6uVt5XyBn1Ko0";
        body.replace("%A", access).replace("%R", refresh);

        if (request != QLatin1String("token"))
            signIn();
        MessageCapture log;
        QSignalSpy error(api.get(), &XeltApi::error);
        if (request == QLatin1String("token"))
        {
            fake->queueReply(FakeWebApi::TokenPath, Reply::json(body, 400));
            api->setCredentials(UserId, Password);
            api->authorize();
        }
        else if (request == QLatin1String("versions"))
        {
            fake->queueReply("/v2/softwares/corvanta/2/files", Reply::json(body));
            api->requestVersionList();
        }
        else if (request == QLatin1String("profile"))
        {
            fake->queueReply(FakeWebApi::ProfilePath, Reply::json(body));
            api->requestProfile();
        }
        else if (request == QLatin1String("permissions"))
        {
            fake->queueReply(FakeWebApi::PermissionsPath, Reply::json(body));
            api->requestPermissions();
        }
        else
        {
            fake->setReply(FakeWebApi::ServersPath, Reply::raw(200, "text/html", body));
            api->requestServerList();
            for (int retry = 1; retry <= 5; ++retry)
            {
                QTRY_COMPARE(clock->pendingIntervals().count(1000), 1);
                clock->advance(1000);
            }
        }
        QVERIFY(error.wait());

        // No token, no line break, a short excerpt at most; and the reply's size is there.
        const QStringList lines = log.messages();
        for (const QString &line : lines)
        {
            QVERIFY2(!line.contains(QString::fromLatin1(access)) && !line.contains(QString::fromLatin1(refresh)),
                     qPrintable(line.left(300)));
            // No part of a token either: none of its dot-separated pieces, nor its first 12 characters.
            for (const QByteArray &piece : access.split('.') + QList<QByteArray>{refresh.left(12)})
                QVERIFY2(!line.contains(QString::fromLatin1(piece)), qPrintable(line.left(300)));
            QVERIFY2(line.size() <= 400, qPrintable(line.left(300)));
            QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), qPrintable(line.left(300)));
        }
        QVERIFY(countContaining(lines, QStringLiteral(" bytes")) + countContaining(lines, QStringLiteral("from server"))
                >= 1);
    }

    void noSecretInAnyLogLine()
    {
        MessageCapture log;
        clientToken();
        signIn();
        api->requestProfile();
        api->requestPermissions();
        api->requestMtlList();
        QTRY_COMPARE(requestsTo(FakeWebApi::AircraftPath), 1);
        // The renewal's answer is read before the reset: a refresh still in flight would refuse
        // the sign-in below as already in progress.
        QSignalSpy renewed(api->flow(), &Flow::tokenChanged);
        clock->advance(3480000);
        QTRY_COMPARE(requestsTo(FakeWebApi::TokenPath), 3);
        QTRY_VERIFY_WITH_TIMEOUT(renewed.count() >= 1, 30000);
        QCOMPARE(api->flow()->token(), fake->lastAccessToken(FakeWebApi::TokenKind::User));
        fake->queueReply(FakeWebApi::TokenPath, Reply::raw(200, "application/json", "access_token=in-a-form-body"));
        api->flow()->reset();
        QSignalSpy error(api.get(), &XeltApi::error);
        api->authorize();
        QVERIFY(error.wait());
        QTRY_COMPARE(requestsTo(FakeWebApi::ProfilePath) + requestsTo(FakeWebApi::PermissionsPath), 2);

        const QStringList secrets = {Password,
                                     QString::fromLatin1(WebApiDefaults::ClientSecret),
                                     fake->lastAccessToken(FakeWebApi::TokenKind::User),
                                     fake->lastAccessToken(FakeWebApi::TokenKind::Client),
                                     fake->lastRefreshToken(),
                                     QStringLiteral("in-a-form-body")};
        QVERIFY(log.messages().size() > 5);
        for (const QString &line : log.messages())
        {
            for (const QString &secret : secrets)
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }
    }
};

QTEST_GUILESS_MAIN(XeltApiTest)
#include "XeltApi_test.moc"
