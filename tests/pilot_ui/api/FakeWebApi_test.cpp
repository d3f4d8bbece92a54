// The fake web API itself, through plain Qt Network requests: the checks it makes of read
// requests (User-Agent, bearer token, kind of token, path, query), its token endpoint reading form
// bodies the way servers do, and the program the demo starts.

#include <QtTest>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <csignal>
#include <memory>

#include "WebApiTestSupport.h"

using namespace webapitest;

namespace
{
// The text starts with '&' so that it can be appended to a form body that already holds a grant
// type. A body that must carry other client fields, such as a wrong secret, has to be written out
// without it.
const QByteArray ClientFields = "&client_id=5e1b7c42-9d3a-4f86-a21e-7c95d0b3e8a4"
                                "&client_secret=Kq2TnR8wLx5ZpB3vHd7MsJ4cFg9YtN6e";
}

// Each test talks to a fresh fake through real HTTPS requests and checks both the answer and what
// the fake recorded. The private slots are run by QtTest, with init() and cleanup() around every
// test function and every data row.
class FakeWebApiTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeWebApi> fake;
    QNetworkAccessManager manager;

    // A status of 0 means that no HTTP answer came. The object is empty when the body isn't a JSON
    // object.
    struct Answer
    {
        int status = 0;
        QJsonObject object;
    };

    // Sends one request and runs the event loop until its answer is there. A null userAgent or
    // authorization, which is what {} gives, sets no such header; for User-Agent that leaves Qt to
    // send its own default.
    Answer send(const QByteArray &method, const QUrl &url, const QByteArray &userAgent,
                const QByteArray &authorization, const QByteArray &body = QByteArray(),
                const QSslConfiguration &configuration = trustingConfiguration())
    {
        QNetworkRequest request(url);
        request.setSslConfiguration(configuration);
        if (!userAgent.isNull())
            request.setRawHeader("User-Agent", userAgent);
        if (!authorization.isNull())
            request.setRawHeader("Authorization", authorization);
        if (method == "POST")
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        // sendCustomRequest takes the method as data, so one helper serves GET and POST rows
        // alike. The caller owns the reply, and the unique_ptr deletes it on every way out.
        std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // The spy sees only signals sent after it was made, so a reply that is already finished
        // must not be waited for. When wait() times out, the default Answer with status 0 makes
        // the caller's status check fail.
        if (!reply->isFinished() && !finished.wait())
            return {};
        // The body is read whatever the status: Qt reports 4xx answers as errors, but their JSON
        // can still be read, and the tests need its error fields.
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                QJsonDocument::fromJson(reply->readAll()).object()};
    }

    // Neither header is sent: the client identifies itself in the form, through ClientFields or
    // fields of its own.
    Answer token(const QByteArray &form) { return send("POST", fake->url(QStringLiteral("/v2/oauth/token")), {}, {}, form); }

private slots:
    void initTestCase() { certificates(); }
    // A new fake for each data row is what lets readRequestChecks() expect exactly one recorded
    // request.
    void init() { fake = startFake(); }
    void cleanup() { fake.reset(); }

    // Most rows change one thing about a request that would succeed, so a failing row points at
    // one check. The error column is empty where the request must succeed.
    void readRequestChecks_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("pathAndQuery");
        QTest::addColumn<QByteArray>("userAgent");
        QTest::addColumn<QString>("token"); // "user", "client", "expired", "none", "unknown"
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        const QByteArray agent = "XELT Corvanta";
        QTest::newRow("profile") << QByteArray("GET") << "/v2/users/me" << agent << "user" << 200 << "";
        QTest::newRow("another User-Agent") << QByteArray("GET") << "/v2/users/me" << QByteArray("curl/8")
                                            << "user" << 403 << "forbidden";
        QTest::newRow("no User-Agent") << QByteArray("GET") << "/v2/users/me" << QByteArray() << "user" << 403
                                       << "forbidden";
        // A valid token of the wrong kind gives 403, while a missing, unknown or expired one gives
        // 401.
        QTest::newRow("client token for the profile") << QByteArray("GET") << "/v2/users/me" << agent << "client"
                                                      << 403 << "forbidden";
        QTest::newRow("client token for the versions")
            << QByteArray("GET") << "/v2/softwares/corvanta/77/files" << agent << "client" << 200 << "";
        QTest::newRow("unknown software") << QByteArray("GET") << "/v2/softwares/corvanta/9/files" << agent << "client"
                                          << 404 << "not_found";
        QTest::newRow("no token") << QByteArray("GET") << "/v2/users/me" << agent << "none" << 401 << "unauthenticated";
        QTest::newRow("unknown token") << QByteArray("GET") << "/v2/users/me" << agent << "unknown" << 401
                                       << "unauthenticated";
        QTest::newRow("expired token") << QByteArray("GET") << "/v2/users/me" << agent << "expired" << 401
                                       << "unauthenticated";
        QTest::newRow("servers") << QByteArray("GET") << "/v2/servers/all?isActive=true&type%5B%5D=N&type%5B%5D=U"
                                 << agent << "user" << 200 << "";
        // Same values as the row before, but with plain brackets instead of %5B%5D. The 400
        // expected here pins down that the encoding of the query matters, not just its decoded
        // content.
        QTest::newRow("servers, unencoded brackets")
            << QByteArray("GET") << "/v2/servers/all?isActive=true&type[]=N&type[]=U" << agent << "user" << 400
            << "bad_request";
        QTest::newRow("servers, other query") << QByteArray("GET") << "/v2/servers/all?isActive=false" << agent << "user"
                                              << 400 << "bad_request";
        QTest::newRow("ATIS, other filter") << QByteArray("GET") << "/v2/airports/EDDF/ATCPositions?position=TWR"
                                            << agent << "user" << 400 << "bad_request";
        QTest::newRow("unknown path") << QByteArray("GET") << "/v2/nothing" << agent << "user" << 404 << "not_found";
        // A known path with the wrong method gives 405, unlike the 404 of a path that is not known
        // at all.
        QTest::newRow("POST to a read path") << QByteArray("POST") << "/v2/users/me" << agent << "user" << 405
                                             << "method_not_allowed";
    }

    void readRequestChecks()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, pathAndQuery);
        QFETCH(QByteArray, userAgent);
        QFETCH(QString, token);
        QFETCH(int, status);
        QFETCH(QString, error);

        // Both tokens are registered for every row, so the rows differ only in which one is sent.
        fake->addAccessToken(QStringLiteral("user-token"), FakeWebApi::TokenKind::User, QStringLiteral("1234567"));
        fake->addAccessToken(QStringLiteral("client-token"), FakeWebApi::TokenKind::Client);
        // Stays null for "none", so send() leaves the Authorization header out.
        QByteArray authorization;
        if (token == QLatin1String("user") || token == QLatin1String("expired"))
            authorization = "Bearer user-token";
        else if (token == QLatin1String("client"))
            authorization = "Bearer client-token";
        else if (token == QLatin1String("unknown"))
            authorization = "Bearer made-up";
        // Must come after the tokens are added and before the request. The row sends the same
        // bearer token as "user", so only the expiry can cause its 401.
        if (token == QLatin1String("expired"))
            fake->expireAccessTokens();

        const Answer answer = send(method, fake->url(pathAndQuery), userAgent, authorization);
        QCOMPARE(answer.status, status);
        // A successful answer has no "error" field; its value then reads as a null string, which
        // compares equal to the empty one in the row.
        QCOMPARE(answer.object.value(QStringLiteral("error")).toString(), error);
        if (!error.isEmpty())
            QVERIFY(!answer.object.value(QStringLiteral("message")).toString().isEmpty());
        // Refused requests are recorded too, and one entry shows that the client sent nothing more
        // than the one request.
        QCOMPARE(fake->requests().size(), 1);
        QCOMPARE(fake->requests().at(0).method, method);
    }

    // The steps share one fake and build on each other: the refresh token from the first answer is
    // used up by the next part, so their order matters.
    void tokenEndpoint()
    {
        // Form bodies are read as servers read them: '+' is a blank.
        Answer answer = token("grant_type=password&username=1234567&password=correct+horse&scope=profile" + ClientFields);
        QCOMPARE(answer.status, 200);
        const QString refreshToken = answer.object.value(QStringLiteral("refresh_token")).toString();
        QCOMPARE(answer.object.value(QStringLiteral("access_token")).toString(),
                 fake->lastAccessToken(FakeWebApi::TokenKind::User));
        QCOMPARE(answer.object.value(QStringLiteral("expires_in")).toInt(), 3600);
        QCOMPARE(answer.object.value(QStringLiteral("scope")).toString(), QStringLiteral("profile"));
        QCOMPARE(fake->requests().at(0).formField("password"), QByteArray("correct horse"));

        // %2B decodes to a real plus sign, so the password read is "correct+horse", which is not
        // the account's "correct horse".
        answer = token("grant_type=password&username=1234567&password=correct%2Bhorse" + ClientFields);
        QCOMPARE(answer.status, 400);
        QCOMPARE(answer.object.value(QStringLiteral("error")).toString(), QStringLiteral("invalid_grant"));
        QCOMPARE(answer.object.value(QStringLiteral("error_description")).toString(),
                 QStringLiteral("The user credentials were incorrect."));

        // A refresh token is good for one refresh: each refresh brings a new one (rotation).
        const QByteArray refresh = "grant_type=refresh_token&refresh_token=" + refreshToken.toLatin1() + ClientFields;
        // The same body is sent twice. The first use trades the token for a new one, the second
        // must fail because the token is spent.
        answer = token(refresh);
        QCOMPARE(answer.status, 200);
        const QString rotated = answer.object.value(QStringLiteral("refresh_token")).toString();
        QVERIFY(!rotated.isEmpty() && rotated != refreshToken);
        answer = token(refresh);
        QCOMPARE(answer.status, 400);
        QCOMPARE(answer.object.value(QStringLiteral("error_description")).toString(),
                 QStringLiteral("The refresh token is invalid."));
        // Without rotation the same refresh token comes back and stays good.
        fake->setRotateRefreshTokens(false);
        // Uses the rotated token, as the first one is spent. It also shows that the failed second
        // use above did not invalidate its successor.
        const QByteArray kept = "grant_type=refresh_token&refresh_token=" + rotated.toLatin1() + ClientFields;
        for (int i = 0; i < 2; ++i)
        {
            answer = token(kept);
            QCOMPARE(answer.status, 200);
            QCOMPARE(answer.object.value(QStringLiteral("refresh_token")).toString(), rotated);
        }
        fake->setRotateRefreshTokens(true);

        // The built-in suspended account is refused with a description that names the user.
        answer = token("grant_type=password&username=1000001&password=suspended" + ClientFields);
        QCOMPARE(answer.status, 403);
        QVERIFY(answer.object.value(QStringLiteral("error_description")).toString().startsWith(QStringLiteral("User is")));

        // Carries its own client fields with a wrong secret, so ClientFields is not appended.
        QCOMPARE(token("grant_type=client_credentials&client_id=5e1b7c42-9d3a-4f86-a21e-7c95d0b3e8a4&client_secret=x")
                     .object.value(QStringLiteral("error")).toString(),
                 QStringLiteral("invalid_client"));
        QCOMPARE(token("grant_type=implicit" + ClientFields).object.value(QStringLiteral("error")).toString(),
                 QStringLiteral("unsupported_grant_type"));
        fake->setUserTokenLifetime(-1);
        fake->setSendRefreshToken(false);
        fake->setTokenScope(QString());
        answer = token("grant_type=password&username=1234567&password=correct%20horse" + ClientFields);
        // With lifetime, refresh token and scope switched off, just these two fields may remain.
        // QJsonObject returns its keys sorted, so the expected list must be in alphabetical order.
        QCOMPARE(answer.object.keys(), (QStringList{QStringLiteral("access_token"), QStringLiteral("token_type")}));
    }

    void holdNextReplyHoldsOnlyTheNextAnswer()
    {
        fake->holdNextReply(FakeWebApi::TokenPath);
        // Built by hand because send() would wait for the answer that is being held, and drop the
        // reply on timeout.
        QNetworkRequest request(fake->url(QStringLiteral("/v2/oauth/token")));
        request.setSslConfiguration(trustingConfiguration());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        std::unique_ptr<QNetworkReply> held(
            manager.post(request, "grant_type=client_credentials" + ClientFields));
        // Waits until the fake really holds the first request. Otherwise the second one could
        // arrive earlier and be held in its place.
        QTRY_COMPARE(fake->heldReplyCount(), 1);
        // The next request to the same path is answered while the first waits.
        QCOMPARE(token("grant_type=client_credentials" + ClientFields).status, 200);
        QVERIFY(!held->isFinished());
        QSignalSpy finished(held.get(), &QNetworkReply::finished);
        fake->releaseHeldReplies();
        QVERIFY(finished.wait());
        QCOMPARE(held->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    }

    void theProgram()
    {
        QTemporaryDir folder;
        QProcess program;
        // Passes the program's errors on to the test's own error output, while standard output
        // stays readable for the checks at the end.
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString addressFile = folder.filePath(QStringLiteral("address"));
        const QString certificateFolder = folder.filePath(QStringLiteral("certificates"));
        program.start(QStringLiteral(XELT_WEB_API_PROGRAM),
                      {QStringLiteral("--certificates"), certificateFolder, QStringLiteral("--address-file"), addressFile,
                       QStringLiteral("--client-token-lifetime"), QStringLiteral("90")});
        QVERIFY(program.waitForStarted());
        // The address file is the sign that the program is up, and the only place the test learns
        // its port from.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(addressFile), 10000);
        QFile file(addressFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString hostAndPort = QString::fromUtf8(file.readAll()).trimmed();
        QVERIFY(hostAndPort.startsWith(QStringLiteral("127.0.0.1:")));

        const TestCertificates made = TestCertificates::load(certificateFolder);
        QVERIFY(!made.isNull());
        // The program uses the authority in its own folder, so trust is set up from that one
        // instead of send()'s default configuration.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(made.authority);
        const Answer answer = send("POST", QUrl(QStringLiteral("https://%1/v2/oauth/token").arg(hostAndPort)), {}, {},
                                   "grant_type=client_credentials" + ClientFields, configuration);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.object.value(QStringLiteral("expires_in")).toInt(), 90);

        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        // A process killed by an unhandled SIGTERM would count as CrashExit, so this shows that
        // the program catches the signal and ends by itself.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString output = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY(output.contains(QStringLiteral("fake web API on ") + hostAndPort));
        QVERIFY(output.contains(QStringLiteral("certificate authority: ") + made.authorityFile));
        QVERIFY(output.contains(QStringLiteral("POST /v2/oauth/token -> 200")));
        // The log names the request and its status but must not reveal the token handed out.
        QVERIFY(!output.contains(answer.object.value(QStringLiteral("access_token")).toString()));
    }
};

// Gives the tests a QCoreApplication, whose event loop the network classes need, without requiring
// a display.
QTEST_GUILESS_MAIN(FakeWebApiTest)
#include "FakeWebApi_test.moc"
