// The token flow against the fake web API over HTTPS on loopback: the grants' form bodies as the
// server received them, token replies of every shape, renewal on a manual clock, the one-grant-
// at-a-time rule, the bearer rules of other requests, and TLS and transfer failures.

#include <QtTest>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <climits>
#include <memory>

#include "ManualClock.h"
#include "OAuth2PasswordGrantFlow.h"
#include "WebApiDefaults.h"
#include "WebApiTestSupport.h"

using namespace webapitest;
using Flow = OAuth2PasswordGrantFlow;
using Reply = FakeWebApi::Reply;

namespace
{
// Ends up in the texts shown to the user: the failure tests compare against
// Flow::loginReplyText(StatusHost) and Flow::loginServerErrorText(StatusHost), so the flow must be
// given this same host.
const QString StatusHost = QStringLiteral("status.example.test");
const QString UserId = QStringLiteral("1234567");
// '&', '+', '=' and a blank would change a form body that is not encoded field by field;
// the rest is not ASCII.
const QString Password = QString::fromUtf8("p&ss+w=rd \xC3\xA9\xE2\x82\xAC\xC3\xBC");
// Written out as literal bytes rather than built from WebApiDefaults, so the body checks also pin
// the values and their order. It has to match the identifier and key that makeFlow() sets, and
// needs no percent-encoding.
const QByteArray ClientFields = "client_id=5e1b7c42-9d3a-4f86-a21e-7c95d0b3e8a4"
                                "&client_secret=Kq2TnR8wLx5ZpB3vHd7MsJ4cFg9YtN6e";
} // namespace

// Two kinds of time run side by side here. The flow's own timers follow the manual clock and fire
// only when a test advances it, while network traffic needs the real event loop. That is why the
// tests advance the clock first and then wait for a signal or a count before advancing again.
class OAuth2PasswordGrantFlowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeWebApi> fake;
    // The flow is handed the bare pointer, so this clock has to outlive every flow made with it;
    // cleanup() keeps that order.
    std::unique_ptr<ManualClock> clock;
    // Some tests replace it in mid-test with a fresh makeFlow(), which drops all tokens while the
    // server and the clock carry on. Signal spies have to be set up again after that, because they
    // watch the old object.
    std::unique_ptr<Flow> flow;

    // Needs fake and clock to exist already, since it takes the URL from one and the pointer from
    // the other. The result holds no token and has sent no request; each test starts its own
    // grants.
    std::unique_ptr<Flow> makeFlow()
    {
        auto made = std::make_unique<Flow>();
        made->setClock(clock.get());
        made->setServiceStatusHost(StatusHost);
        made->setSslConfiguration(trustingConfiguration());
        made->setAccessTokenUrl(fake->url(QString::fromLatin1(FakeWebApi::TokenPath)));
        made->setClientIdentifier(QString::fromLatin1(WebApiDefaults::ClientIdentifier));
        made->setClientIdentifierSharedKey(QString::fromLatin1(WebApiDefaults::ClientSecret));
        made->setScope(QStringLiteral("profile"));
        made->setUsername(UserId);
        made->setPassword(Password);
        return made;
    }

    // Counts password, refresh and client-credentials grants alike, as they all go to the same
    // path. A request whose answer is held back counts too, because it has reached the server.
    int tokenRequests() const { return int(fake->requestsTo(FakeWebApi::TokenPath).size()); }

    // Signs in with the password grant and waits for the token.
    void signIn()
    {
        // The spy has to exist before grant(), or a quick answer could be missed. A failing check
        // in here only leaves this helper: the calling test is marked as failed but still runs on.
        QSignalSpy granted(flow.get(), &Flow::granted);
        flow->grant();
        QVERIFY(granted.wait());
        QCOMPARE(flow->status(), Flow::Granted);
    }

    // Sends a request with the flow's get and returns what the server received and answered.
    QNetworkReply *getAndWait(const QString &pathAndQuery, const QVariantMap &parameters = {})
    {
        // The reply gets the test object as parent so that it does not depend on the lifetime of
        // the flow's network manager. It therefore stays readable after a reset or a new flow, and
        // is freed with the test object.
        QNetworkReply *reply = flow->get(fake->url(pathAndQuery), parameters);
        reply->setParent(this);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Waiting for a signal that has already been emitted would last until the spy's time-out.
        // The result of the wait is not checked here, so callers must look at the reply's error or
        // status.
        if (!reply->isFinished())
            finished.wait();
        return reply;
    }

    // A client-credentials grant there and back, after which an answer the server sent before it
    // has been read as well.
    void roundTrip()
    {
        // The client-credentials grant is used because a user sign-in in progress does not block
        // it, and because it leaves the user's status and token alone. It adds one to
        // tokenRequests() and starts a renewal timer for the client token.
        QSignalSpy granted(flow.get(), &Flow::clientCredentialsGranted);
        flow->clientCredentialsGrant();
        QVERIFY(granted.wait());
        // The earlier answer may travel on another connection than this grant's, so its order is
        // not certain. The extra 50 ms of event loop let it be read too, before a caller checks
        // that it had no effect.
        QTest::qWait(50);
    }

private slots:
    void initTestCase() { certificates(); }

    // The order matters: makeFlow() reads the fake's URL and the clock pointer, so the flow comes
    // last.
    void init()
    {
        fake = startFake();
        // The first JSON text is what the profile path returns for this user; bearerRules()
        // compares it byte for byte. The empty last field means that the account is not refused.
        fake->addAccount({UserId, Password, R"({"id":1234567})", R"({"0":{"permissionId":"A","allowed":true}})", {}});
        clock = std::make_unique<ManualClock>();
        flow = makeFlow();
    }

    void cleanup()
    {
        // The flow goes first, as it holds a bare pointer to the clock and may still have requests
        // open to the fake.
        flow.reset();
        fake.reset();
        clock.reset();
    }

    void grantsSendTheirFieldsFormEncodedInOrder()
    {
        // The status changes inside grant() itself, before any network traffic, so it can be
        // checked without running the event loop.
        flow->grant();
        QCOMPARE(flow->status(), Flow::RequestingToken);
        QTRY_COMPARE(flow->status(), Flow::Granted);

        const FakeWebApi::Request password = fake->requestsTo(FakeWebApi::TokenPath).at(0);
        QCOMPARE(password.method, QByteArray("POST"));
        QCOMPARE(password.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // Null means that the header is missing altogether, not just empty: the client identifies
        // itself through fields in the body, not through an Authorization header.
        QVERIFY(password.header("authorization").isNull());
        // In the password '&' becomes %26, '+' becomes %2B, '=' becomes %3D and the blank becomes
        // %20, not '+'. Other characters are encoded byte by byte from UTF-8, so the euro sign
        // gives %E2%82%AC. Without this, the server would split the password at its '&'.
        QCOMPARE(password.body, QByteArray("grant_type=password&username=1234567"
                                           "&password=p%26ss%2Bw%3Drd%20%C3%A9%E2%82%AC%C3%BC&") +
                                    ClientFields + "&scope=profile");
        QCOMPARE(flow->token(), fake->lastAccessToken(FakeWebApi::TokenKind::User));
        QCOMPARE(flow->scope(), QStringLiteral("profile"));
        // An exact comparison works because the manual clock stands still between the answer and
        // this line. The fake's tokens last 3600 s unless a test sets another lifetime.
        QCOMPARE(flow->expirationAt(), clock->now().addSecs(3600));

        const QString firstRefreshToken = flow->refreshToken();
        QCOMPARE(firstRefreshToken, fake->lastRefreshToken());
        QSignalSpy tokenChanged(flow.get(), &Flow::tokenChanged);
        flow->refreshAccessToken();
        QVERIFY(tokenChanged.wait());
        // A refresh sends neither user name, password nor scope. The refresh token must be the one
        // from the first reply, which is why it was saved before the call: the answer may replace
        // it.
        QCOMPARE(fake->requestsTo(FakeWebApi::TokenPath).at(1).body,
                 "grant_type=refresh_token&refresh_token=" + firstRefreshToken.toLatin1() + '&' + ClientFields);

        QSignalSpy clientGranted(flow.get(), &Flow::clientCredentialsGranted);
        flow->clientCredentialsGrant();
        QVERIFY(clientGranted.wait());
        // This grant carries only the client's own fields, and its token is kept apart from the
        // user's, under clientCredentialsToken().
        QCOMPARE(fake->requestsTo(FakeWebApi::TokenPath).at(2).body, "grant_type=client_credentials&" + ClientFields);
        QCOMPARE(flow->clientCredentialsToken(), fake->lastAccessToken(FakeWebApi::TokenKind::Client));
    }

    void queryParametersAreEncodedFieldByField()
    {
        // The request below needs a bearer token that the server accepts, and a client token is
        // enough for this path.
        flow->clientCredentialsGrant();
        QTRY_VERIFY(!flow->clientCredentialsToken().isEmpty());
        QNetworkReply *reply = getAndWait(QStringLiteral("/v2/softwares/corvanta/2/files?first=1"),
                                          {{QStringLiteral("b c"), QString::fromUtf8("d+e&f=\xC3\xBC")}});
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // The query already in the URL stays in front and the parameters are added after it. Both
        // names and values are encoded: "b c" becomes b%20c, and the '+', '&' and '=' inside the
        // value become %2B, %26 and %3D instead of starting a new field.
        QCOMPARE(fake->requests().last().query, QByteArray("first=1&b%20c=d%2Be%26f%3D%C3%BC"));
    }

    void refreshGoesOutTwoMinutesBeforeExpiryWithoutStatusChange()
    {
        signIn();
        QSignalSpy statusChanged(flow.get(), &Flow::statusChanged);
        QSignalSpy granted(flow.get(), &Flow::granted);
        const QString firstToken = flow->token();
        // The token lasts 3600 s and is renewed 120 s before its end: 3600 - 120 = 3480 s, or
        // 3480000 ms. The list also shows that this is the only timer running.
        QCOMPARE(clock->pendingIntervals(), QList<int>{3480000});

        // Stopping one millisecond short and then advancing by that last one pins the exact
        // moment: a timer that is too early sends a request here, one that is too late makes the
        // wait below fail.
        clock->advance(3480000 - 1);
        QCOMPARE(clock->untilNext(), 1);
        QCOMPARE(tokenRequests(), 1);

        QSignalSpy tokenChanged(flow.get(), &Flow::tokenChanged);
        clock->advance(1);
        QVERIFY(tokenChanged.wait());
        QCOMPARE(tokenRequests(), 2);
        QCOMPARE(fake->requestsTo(FakeWebApi::TokenPath).at(1).formField("grant_type"), QByteArray("refresh_token"));
        // A renewal behind a valid token is announced by tokenChanged alone. Listeners to
        // statusChanged or granted would otherwise act as if the user had signed in again every
        // hour.
        QVERIFY(flow->token() != firstToken);
        QCOMPARE(flow->status(), Flow::Granted);
        QCOMPARE(statusChanged.count(), 0);
        QCOMPARE(granted.count(), 0);
        // The new token has started its own timer and the old one is gone; a leftover would show
        // up as a second entry.
        QCOMPARE(clock->pendingIntervals(), QList<int>{3480000});
    }

    // The rows follow one rule: the larger of half the lifetime and the lifetime less 120 s, at
    // least 1000 ms and at most INT_MAX. For 300 s that is max(150, 180) = 180 s; for 239 s it is
    // max(119.5, 119) = 119.5 s.
    void renewalIntervals_data()
    {
        QTest::addColumn<qint64>("lifetime");
        QTest::addColumn<int>("interval");
        QTest::newRow("one hour: 58 minutes") << qint64(3600) << 3480000;
        // This is where the two halves of the rule meet: 240 / 2 and 240 - 120 both give 120 s, so
        // the interval does not jump at the change-over.
        QTest::newRow("four minutes: two before the end, half the lifetime") << qint64(240) << 120000;
        QTest::newRow("five minutes: two before the end") << qint64(300) << 180000;
        QTest::newRow("just under four minutes: half the lifetime") << qint64(239) << 119500;
        QTest::newRow("just over two minutes: half the lifetime") << qint64(121) << 60500;
        QTest::newRow("two minutes: half the lifetime") << qint64(120) << 60000;
        QTest::newRow("under two minutes: half the lifetime") << qint64(119) << 59500;
        QTest::newRow("three seconds") << qint64(3) << 1500;
        QTest::newRow("two seconds: not before a second") << qint64(2) << 1000;
        QTest::newRow("one minute") << qint64(60) << 30000;
        QTest::newRow("one second: not before a second") << qint64(1) << 1000;
        // Zero and negative lifetimes get the one-second floor, so a server that sends them cannot
        // drive the flow into renewing without a pause.
        QTest::newRow("zero") << qint64(0) << 1000;
        QTest::newRow("negative") << qint64(-30) << 1000;
        // 2147603 - 120 = 2147483 s, which is 2147483000 ms and just below INT_MAX (2147483647).
        // One second more would give 2147484000 ms, which no longer fits an int and is clamped in
        // the next row.
        QTest::newRow("largest that fits a timer") << qint64(2147603) << 2147483000;
        QTest::newRow("past a timer's range: clamped") << qint64(2147604) << INT_MAX;
        // The arithmetic has to be done in 64 bits: 2^40 seconds cut down to 32 bits would become
        // 0 and give a one-second timer.
        QTest::newRow("past 32 bits of seconds") << (qint64(1) << 40) << INT_MAX;
    }

    void renewalIntervals()
    {
        QFETCH(qint64, lifetime);
        QFETCH(int, interval);
        QCOMPARE(Flow::renewalInterval(lifetime), interval);
    }

    void renewalNeverComesBeforeHalfTheLifetime()
    {
        // Every lifetime up to an hour and a bit: never sooner than half the lifetime nor a second,
        // and never later than two minutes before the end once the lifetime allows it.
        for (qint64 lifetime = 0; lifetime <= 4000; ++lifetime)
        {
            const qint64 interval = Flow::renewalInterval(lifetime);
            // Half the lifetime in milliseconds is lifetime * 500. The one-second floor only
            // decides below 2 s: a lifetime of 1 gives 500, which is raised to 1000.
            QVERIFY2(interval >= 1000 && interval >= lifetime * 500, qPrintable(QString::number(lifetime)));
            // From 240 s on, lifetime * 1000 - 120000 is at least lifetime * 500, so the value is
            // known exactly and can be compared for equality.
            if (lifetime >= 240)
                QVERIFY2(interval == lifetime * 1000 - 120000, qPrintable(QString::number(lifetime)));
        }
    }

    void lifetimesInReplies_data()
    {
        // The text is put into the JSON reply unquoted, so a row that wants a JSON string has to
        // bring its own quotes.
        QTest::addColumn<QByteArray>("expiresIn");
        QTest::addColumn<QList<int>>("timers");
        QTest::addColumn<qint64>("expiresAfterSeconds"); // -1: no expiry set
        QTest::newRow("120 s") << QByteArray("120") << QList<int>{60000} << qint64(120);
        QTest::newRow("30 s") << QByteArray("30") << QList<int>{15000} << qint64(30);
        // A number sent as text is read as a number: 600 s, renewed after 600 - 120 = 480 s.
        QTest::newRow("text") << QByteArray("\"600\"") << QList<int>{480000} << qint64(600);
        // The fraction is dropped, not rounded: 600.75 counts as 600 for both the expiry and the
        // timer.
        QTest::newRow("fraction") << QByteArray("600.75") << QList<int>{480000} << qint64(600);
        // Two limits apply here. The lifetime is capped at 100 years of 366 days, 3162240000 s,
        // which keeps the expiry a valid date, and the timer is capped at INT_MAX on its own.
        QTest::newRow("huge") << QByteArray("1e300") << QList<int>{INT_MAX} << qint64(100LL * 366 * 24 * 3600);
        // A lifetime that cannot be read does not spoil the sign-in. The token is taken, but it
        // has no expiry and no timer, so it is not renewed by itself.
        QTest::newRow("not a number") << QByteArray("\"soon\"") << QList<int>{} << qint64(-1);
        QTest::newRow("null") << QByteArray("null") << QList<int>{} << qint64(-1);
    }

    void lifetimesInReplies()
    {
        QFETCH(QByteArray, expiresIn);
        QFETCH(QList<int>, timers);
        QFETCH(qint64, expiresAfterSeconds);
        fake->queueReply(FakeWebApi::TokenPath,
                         Reply::json("{\"access_token\":\"abc\",\"refresh_token\":\"r1\",\"expires_in\":" + expiresIn + '}'));
        // All rows have to sign in successfully, including those whose expires_in cannot be used.
        signIn();
        QCOMPARE(clock->pendingIntervals(), timers);
        if (expiresAfterSeconds < 0)
            QVERIFY(!flow->expirationAt().isValid());
        else
            QCOMPARE(flow->expirationAt(), clock->now().addSecs(expiresAfterSeconds));
    }

    void aTwoMinuteTokenIsRenewedAtHalfItsLifetime_data()
    {
        QTest::addColumn<qint64>("lifetime");
        QTest::addColumn<int>("renewalMs");
        QTest::newRow("120 s") << qint64(120) << 60000;
        QTest::newRow("121 s") << qint64(121) << 60500;
        QTest::newRow("60 s") << qint64(60) << 30000;
    }
    void aTwoMinuteTokenIsRenewedAtHalfItsLifetime()
    {
        QFETCH(qint64, lifetime);
        QFETCH(int, renewalMs);
        // Has to come before the sign-in, because the lifetime is part of the token reply that
        // starts the first timer.
        fake->setUserTokenLifetime(lifetime);
        signIn();
        // Each renewed token is renewed once more, at the same pace: one request per renewal, not
        // one per round trip.
        for (int renewal = 1; renewal <= 3; ++renewal)
        {
            QSignalSpy tokenChanged(flow.get(), &Flow::tokenChanged);
            clock->advance(renewalMs - 1);
            // A request sent too early would need the event loop to reach the server, so some real
            // time has to pass before the count proves anything.
            QTest::qWait(20);
            QCOMPARE(tokenRequests(), renewal);
            clock->advance(1);
            QVERIFY(tokenChanged.wait());
            // The sign-in is request 1, so after the n-th renewal the server has seen n + 1.
            QCOMPARE(tokenRequests(), renewal + 1);
            QCOMPARE(fake->requests().last().formField("grant_type"), QByteArray("refresh_token"));
            // One timer at the same interval. If the two-minute margin were applied to a 120 s
            // token, the timer would be due at once and every answer would trigger the next
            // request.
            QCOMPARE(clock->pendingIntervals(), QList<int>{renewalMs});
        }
    }

    void aClientTokenOfTwoMinutesIsRenewedAtHalfItsLifetime()
    {
        // The client token follows the same interval rule as the user's: 120 s gives max(60, 0) =
        // 60 s.
        fake->setClientTokenLifetime(120);
        QSignalSpy granted(flow.get(), &Flow::clientCredentialsGranted);
        flow->clientCredentialsGrant();
        QVERIFY(granted.wait());
        QCOMPARE(clock->pendingIntervals(), QList<int>{60000});
        clock->advance(59999);
        QTest::qWait(20);
        QCOMPARE(tokenRequests(), 1);
        clock->advance(1);
        // The same spy serves twice, as wait() looks for a further signal and not for the first
        // one. The renewal reports clientCredentialsGranted again.
        QVERIFY(granted.wait());
        QCOMPARE(tokenRequests(), 2);
    }

    void noSecondGrantWhileOneIsPending()
    {
        // Holding the answers keeps the request in flight for as long as the test needs, so the
        // second call is certain to meet it.
        fake->holdReplies(FakeWebApi::TokenPath, true);
        flow->grant();
        // ignoreMessage also demands the message: the test fails if the warning does not appear.
        // It has to be registered before the call that logs it.
        QTest::ignoreMessage(QtWarningMsg, "Cannot request access token. Request is already in progress");
        flow->grant();
        QTRY_COMPARE(fake->heldReplyCount(), 1);
        fake->holdReplies(FakeWebApi::TokenPath, false);
        fake->releaseHeldReplies();
        QTRY_COMPARE(flow->status(), Flow::Granted);

        // A refresh of a valid token keeps the status Granted: the request in flight still guards.
        fake->holdReplies(FakeWebApi::TokenPath, true);
        // The guard cannot rest on the status alone. During this refresh the status reads Granted
        // just as it does when idle, yet both a second refresh and a new grant must be turned
        // away.
        flow->refreshAccessToken();
        QCOMPARE(flow->status(), Flow::Granted);
        QTest::ignoreMessage(QtWarningMsg, "Cannot refresh access token. Request is already in progress");
        flow->refreshAccessToken();
        QTest::ignoreMessage(QtWarningMsg, "Cannot request access token. Request is already in progress");
        flow->grant();
        QTRY_COMPARE(fake->heldReplyCount(), 1);
        fake->holdReplies(FakeWebApi::TokenPath, false);
        fake->releaseHeldReplies();
        // Setting up the spy after the release works because the flow reads the answer only when
        // the wait below runs the event loop.
        QSignalSpy tokenChanged(flow.get(), &Flow::tokenChanged);
        QVERIFY(tokenChanged.wait());

        // The client-credentials grant has no such guard: two calls, two requests.
        QSignalSpy clientGranted(flow.get(), &Flow::clientCredentialsGranted);
        flow->clientCredentialsGrant();
        flow->clientCredentialsGrant();
        QTRY_COMPARE(clientGranted.count(), 2);
        // One sign-in, one refresh and two client grants make 4. A refused call that had been sent
        // after all would raise the count.
        QCOMPARE(tokenRequests(), 4);
    }

    void resetEndsARenewalOnItsWay()
    {
        signIn();
        QSignalSpy granted(flow.get(), &Flow::granted);
        QSignalSpy tokenChanged(flow.get(), &Flow::tokenChanged);
        // Holds back only one answer, the renewal's; the client grant in roundTrip() and the later
        // sign-in are answered as usual.
        fake->holdNextReply(FakeWebApi::TokenPath);
        clock->advance(3480000);
        QTRY_COMPARE(fake->heldReplyCount(), 1);
        QCOMPARE(flow->status(), Flow::Granted);
        flow->reset();
        // reset() may announce the cleared token itself, so the count is taken afterwards and the
        // late answer is measured against it.
        const int changesAtReset = int(tokenChanged.count());

        // The renewal's answer comes: it signs nobody in.
        fake->releaseHeldReplies();
        // Shows that the late answer has been read and ignored, not that it simply had not arrived
        // yet.
        roundTrip();
        QCOMPARE(flow->status(), Flow::NotAuthenticated);
        QVERIFY(flow->token().isEmpty());
        QVERIFY(flow->refreshToken().isEmpty());
        QCOMPARE(granted.count(), 0);
        QCOMPARE(tokenChanged.count(), changesAtReset);

        // And the next sign-in's grant goes out at once.
        flow->setUsername(UserId);
        // The renewal that was in flight must not leave the one-request guard set after reset(),
        // or this grant would be refused with a warning.
        signIn();
        QCOMPARE(fake->requests().last().formField("grant_type"), QByteArray("password"));
    }

    void aNewSignInTakesThePlaceOfACancelledOne()
    {
        // The first sign-in (a wrong password) is held, then cancelled.
        flow->setPassword(QStringLiteral("wrong"));
        // Only the wrong sign-in's answer is held. The second request is answered while the first
        // is still open, so the answers arrive in the opposite order to the requests.
        fake->holdNextReply(FakeWebApi::TokenPath);
        flow->grant();
        QTRY_COMPARE(fake->heldReplyCount(), 1);
        flow->reset();
        QCOMPARE(flow->status(), Flow::NotAuthenticated);

        // The new sign-in is sent, and it is the one that counts.
        QSignalSpy errors(flow.get(), &Flow::error);
        flow->setPassword(Password);
        signIn();
        // The cancelled request had already reached the server, so it counts here too.
        QCOMPARE(tokenRequests(), 2);
        QCOMPARE(fake->requests().last().formField("password"), Password.toUtf8());
        const QString token = flow->token();
        QCOMPARE(token, fake->lastAccessToken(FakeWebApi::TokenKind::User));

        // The cancelled one's answer ("credentials were incorrect") changes nothing.
        fake->releaseHeldReplies();
        // The late answer is a refusal. If it were taken for the current sign-in's, it would raise
        // an error and sign the user out again.
        roundTrip();
        QCOMPARE(errors.count(), 0);
        QCOMPARE(flow->status(), Flow::Granted);
        QCOMPARE(flow->token(), token);
    }

    void theClientTokenArrivesWhateverSignInsAreCancelledMeanwhile_data()
    {
        // The pauses are real milliseconds, not clock time. They move the cancellation to
        // different points of the connection's set-up, from before it has begun to well after it.
        QTest::addColumn<int>("pauseMs");
        for (int pause : {0, 2, 5, 10, 20, 40})
            QTest::addRow("%d ms", pause) << pause;
    }

    void theClientTokenArrivesWhateverSignInsAreCancelledMeanwhile()
    {
        // A quick pilot: the client token is asked for as the program starts, and a sign-in goes
        // out, is cancelled and made again while the first connection to the web API is still
        // being made. Every round has a manager of its own, so that its first connection is new.
        QFETCH(int, pauseMs);
        for (int round = 0; round < 5; ++round)
        {
            // The old flow is destroyed together with its network manager, and the spies below
            // must therefore be created after this line.
            flow = makeFlow();
            QSignalSpy clientGranted(flow.get(), &Flow::clientCredentialsGranted);
            QSignalSpy granted(flow.get(), &Flow::granted);
            flow->clientCredentialsGrant();
            QTest::qWait(pauseMs);
            flow->grant();
            QTest::qWait(pauseMs);
            // No event loop runs between the cancellation and the new grant, so the second sign-in
            // starts while the first is at whatever stage the pause left it.
            flow->reset();
            flow->grant();
            // Both sign-ins use the right password, so either answer could be a good token. The
            // count must still reach 1 and not jump to 2.
            QTRY_COMPARE_WITH_TIMEOUT(granted.count(), 1, 5000);
            // The client token's request shares the manager with the cancelled sign-in. Ending the
            // one must not take the other down while they may be waiting for the same connection.
            QTRY_COMPARE_WITH_TIMEOUT(clientGranted.count(), 1, 5000);
        }
    }

    // Differs from a renewal, which reset() ends for good: a first sign-in stays in flight, and
    // unless another grant takes its place its answer still signs the user in. Callers cannot
    // count on reset() alone to keep the status at NotAuthenticated.
    void aCancelledSignInThatIsNotReplacedMayStillFinish()
    {
        fake->holdNextReply(FakeWebApi::TokenPath);
        flow->grant();
        QTRY_COMPARE(fake->heldReplyCount(), 1);
        flow->reset();
        QSignalSpy granted(flow.get(), &Flow::granted);
        fake->releaseHeldReplies();
        QVERIFY(granted.wait());
        QCOMPARE(flow->status(), Flow::Granted);
    }

    void refusedBeforeSending()
    {
        // The URL is still set at this point, so the empty refresh token is the only reason for
        // the refusal.
        QTest::ignoreMessage(QtWarningMsg, "Cannot refresh access token. Empty refresh token");
        flow->refreshAccessToken();
        flow->setAccessTokenUrl(QUrl());
        QTest::ignoreMessage(QtWarningMsg, "No access token URL set");
        flow->grant();
        QTest::ignoreMessage(QtWarningMsg, "No access token URL set");
        flow->clientCredentialsGrant();
        // With a refresh token in place, the missing URL is the only thing left that can stop the
        // next call.
        flow->setRefreshToken(QStringLiteral("r"));
        QTest::ignoreMessage(QtWarningMsg, "No access token URL set");
        flow->refreshAccessToken();
        // A refused call must leave the status alone. Stuck at RequestingToken, the flow would
        // look busy with no answer to come.
        QCOMPARE(flow->status(), Flow::NotAuthenticated);

        // The first request that is sent is the only one the server sees.
        flow->setAccessTokenUrl(fake->url(QString::fromLatin1(FakeWebApi::TokenPath)));
        flow->clientCredentialsGrant();
        // Any earlier call that had been sent after all would reach the server as well, and this
        // check would see it.
        QVERIFY(onlyClientGrantSeen(*fake));
    }

    void failedUserTokenReplies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("errorType");
        // The two keywords stand for texts that contain the status host and are built in the test
        // itself; other values are the server's own words, passed on to the user.
        QTest::addColumn<QString>("userText"); // "reply", "server" or the text itself
        QTest::addColumn<QString>("logLine");

        // A perfectly good body, so in the rows that use it the Content-Type alone causes the
        // failure.
        const QByteArray token = R"({"access_token":"abc","expires_in":3600})";
        QTest::newRow("no Content-Type") << 200 << QByteArray() << token << "invalid_reply" << "reply"
                                         << "Empty Content-Type header";
        QTest::newRow("a proxy's HTML page")
            << 502 << QByteArray("text/html; charset=utf-8") << QByteArray("<html>Bad gateway</html>")
            << "invalid_reply" << "reply" << "Invalid Content-Type header: text/html; charset=utf-8";
        // The type is compared with its case, so this spelling is refused although the body would
        // do.
        QTest::newRow("JSON type, upper case") << 200 << QByteArray("Application/JSON") << token << "invalid_reply"
                                               << "reply" << "Invalid Content-Type header: Application/JSON";
        QTest::newRow("array") << 200 << QByteArray("application/json") << QByteArray("[]") << "invalid_reply"
                               << "reply" << "Received data is not a JSON object (2 bytes)";
        // The log gives the size only, 19 bytes here, because a body that is not JSON may still
        // contain a token.
        QTest::newRow("form body, never logged")
            << 200 << QByteArray("application/json") << QByteArray("access_token=secret") << "invalid_reply"
            << "reply" << "Received data is not a JSON object (19 bytes)";
        QTest::newRow("empty object") << 200 << QByteArray("application/json") << QByteArray("{ }") << "invalid_reply"
                                      << "reply" << "Received empty JSON object: 3 bytes: { }";
        QTest::newRow("no access token") << 200 << QByteArray("application/json")
                                         << QByteArray(R"({"token_type":"Bearer"})") << "invalid_reply" << "reply"
                                         << "Access token not received";
        QTest::newRow("empty access token") << 200 << QByteArray("application/json")
                                            << QByteArray(R"({"access_token":""})") << "invalid_reply" << "reply"
                                            << "Access token not received";
        // The JSON escapes turn into a real carriage return and line feed. The token is later put
        // into an Authorization header, where a line break would start another header line.
        QTest::newRow("access token with a line break")
            << 200 << QByteArray("application/json") << QByteArray(R"({"access_token":"abc\r\nX-Other: 1"})")
            << "invalid_reply" << "reply" << "Access token not usable (characters outside visible ASCII)";
        // The server's description reaches the user word for word for this error and for
        // access_denied below. The log line always carries both error and description.
        QTest::newRow("wrong credentials")
            << 400 << QByteArray("application/json")
            << QByteArray(R"({"error":"invalid_grant","error_description":"The user credentials were incorrect."})")
            << "invalid_grant" << "The user credentials were incorrect."
            << "Error received from server: invalid_grant - The user credentials were incorrect.";
        QTest::newRow("user refused")
            << 403 << QByteArray("application/json")
            << QByteArray(R"({"error":"access_denied","error_description":"User is suspended"})") << "access_denied"
            << "User is suspended" << "Error received from server: access_denied - User is suspended";
        QTest::newRow("other server error")
            << 500 << QByteArray("application/json")
            << QByteArray(R"({"error":"server_error","error_description":"Database unavailable"})") << "login_failed"
            << "server" << "Error received from server: server_error - Database unavailable";
        // Same error code as the wrong-credentials row, so the code alone does not decide: the
        // description is looked at too, with its case. What is not recognised becomes login_failed
        // with the general text.
        QTest::newRow("capitalised Credentials is another error")
            << 400 << QByteArray("application/json")
            << QByteArray(R"({"error":"invalid_grant","error_description":"Bad Credentials"})") << "login_failed"
            << "server" << "Error received from server: invalid_grant - Bad Credentials";
        // The error wins over the token beside it, even with HTTP status 200. There is no
        // description, so the log line ends after the dash and a blank.
        QTest::newRow("error beside a token")
            << 200 << QByteArray("application/json")
            << QByteArray(R"({"error":"temporarily_unavailable","access_token":"abc"})") << "login_failed" << "server"
            << "Error received from server: temporarily_unavailable - ";
    }

    void failedUserTokenReplies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, errorType);
        QFETCH(QString, userText);
        QFETCH(QString, logLine);
        if (userText == QLatin1String("reply"))
            userText = Flow::loginReplyText(StatusHost);
        else if (userText == QLatin1String("server"))
            userText = Flow::loginServerErrorText(StatusHost);

        fake->queueReply(FakeWebApi::TokenPath, Reply::raw(httpStatus, contentType, body));
        QSignalSpy statusChanged(flow.get(), &Flow::statusChanged);
        QSignalSpy error(flow.get(), &Flow::error);
        // The whole line has to match, so this also checks that the log says no more than the
        // table allows.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(logLine));
        flow->grant();
        QVERIFY(error.wait());
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.at(0).at(0).toString(), errorType);
        QCOMPARE(error.at(0).at(1).toString(), userText);
        QCOMPARE(flow->status(), Flow::NotAuthenticated);
        // To RequestingToken and back to NotAuthenticated. A third change would mean that the
        // failure was handled twice.
        QCOMPARE(statusChanged.count(), 2);
        QVERIFY(flow->token().isEmpty());
    }

    void acceptedUserTokenReplies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("charset parameter") << 200 << QByteArray("application/json; charset=utf-8");
        // The body decides, not the status code: a token under HTTP 500 signs the user in, just as
        // an error under 200 refuses.
        QTest::newRow("HTTP status plays no part") << 500 << QByteArray("application/json");
    }

    void acceptedUserTokenReplies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, contentType);
        fake->queueReply(FakeWebApi::TokenPath,
                         Reply::raw(httpStatus, contentType, R"({"access_token":"abc","expires_in":3600})"));
        signIn();
        QCOMPARE(flow->token(), QStringLiteral("abc"));
    }

    void theServersOwnRefusals()
    {
        // The last field is the reason for refusal. The password is right, so the answer is
        // access_denied with this text and not the one about credentials.
        fake->addAccount({QStringLiteral("1000001"), QStringLiteral("pw"), "{}", "{}",
                          QStringLiteral("User is suspended from the network.")});
        const QList<QPair<QString, QString>> cases = {{UserId, QStringLiteral("wrong")},
                                                      {QStringLiteral("1000001"), QStringLiteral("pw")}};
        const QStringList expected = {QStringLiteral("invalid_grant|The user credentials were incorrect."),
                                      QStringLiteral("access_denied|User is suspended from the network.")};
        // Both cases run on the same flow, which also shows that a refusal leaves it free for the
        // next grant.
        for (int i = 0; i < cases.size(); ++i)
        {
            flow->setUsername(cases[i].first);
            flow->setPassword(cases[i].second);
            QSignalSpy error(flow.get(), &Flow::error);
            flow->grant();
            QVERIFY(error.wait());
            QCOMPARE(error.at(0).at(0).toString() + '|' + error.at(0).at(1).toString(), expected[i]);
            QCOMPARE(flow->status(), Flow::NotAuthenticated);
        }
    }

    void failedRefreshOfAValidTokenIsRetriedUntilItExpires()
    {
        fake->setUserTokenLifetime(300); // renewed after 180 s, runs out at 300 s
        signIn();
        // From here on the server refuses each refresh, while the access token the flow holds
        // still has its time to run.
        fake->revokeRefreshTokens();
        QSignalSpy statusChanged(flow.get(), &Flow::statusChanged);
        QSignalSpy error(flow.get(), &Flow::error);

        clock->advance(180000);
        // The retry timer is started when the refusal arrives, so the test has to wait for it.
        // Advancing the clock sooner would start the 10 s from a later moment and shift all the
        // times below.
        QTRY_COMPARE(clock->pendingIntervals(), QList<int>{10000});
        for (int retry = 1; retry <= 11; ++retry) // 190 s ... 290 s
        {
            clock->advance(10000);
            // The sign-in and the renewal at 180 s make 2, and each retry adds one: the eleventh,
            // at 290 s, is request 13.
            QTRY_COMPARE(tokenRequests(), 2 + retry);
            QTRY_COMPARE(clock->pendingIntervals(), QList<int>{10000});
            // As long as the token is valid, failures stay silent and the user remains signed in.
            QCOMPARE(error.count(), 0);
            QCOMPARE(flow->status(), Flow::Granted);
        }
        clock->advance(10000); // 300 s: the token has run out, so this failure reaches the user
        QVERIFY(error.wait());
        QCOMPARE(tokenRequests(), 14);
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.at(0).at(0).toString(), QStringLiteral("login_failed"));
        QCOMPARE(error.at(0).at(1).toString(), Flow::loginServerErrorText(StatusHost));
        QCOMPARE(flow->status(), Flow::NotAuthenticated);
        QCOMPARE(statusChanged.count(), 2); // RefreshingToken, NotAuthenticated
        QCOMPARE(statusChanged.at(0).at(0).value<Flow::Status>(), Flow::RefreshingToken);
        // After the final failure nothing is left running, so the flow does not go on asking on
        // its own.
        QCOMPARE(clock->pendingIntervals(), QList<int>{});
    }

    void refreshWithAStoredTokenPassesThroughRefreshing()
    {
        signIn();
        const QString stored = flow->refreshToken();
        // The new flow has no access token, only the stored refresh token, as after a restart of
        // the program. Without a valid token, the refresh does show in the status.
        flow = makeFlow();
        flow->setRefreshToken(stored);
        QSignalSpy statusChanged(flow.get(), &Flow::statusChanged);
        QSignalSpy granted(flow.get(), &Flow::granted);
        flow->refreshAccessToken();
        QCOMPARE(flow->status(), Flow::RefreshingToken);
        QVERIFY(granted.wait());
        // RefreshingToken and then Granted. Unlike a renewal in the background, this one also
        // emits granted, because it is what signs the user in.
        QCOMPARE(statusChanged.count(), 2);
        QCOMPARE(granted.count(), 1);
        // The reply brought a new refresh token, and the flow has to hold that one for the next
        // refresh instead of the stored one.
        QVERIFY(flow->refreshToken() != stored);
    }

    void repliesThatKeepOrReplaceValues()
    {
        signIn();
        const QString refreshToken = flow->refreshToken();
        const QDateTime expiration = flow->expirationAt();
        // Queued replies are used up in order: this one answers the first refresh, the next one
        // the second.
        fake->queueReply(FakeWebApi::TokenPath,
                         Reply::json(R"({"access_token":"t2","token_type":"Bearer","id_token":"i","user":"a"})"));
        fake->queueReply(FakeWebApi::TokenPath, Reply::json(R"({"access_token":"t3","user":"b"})"));
        QSignalSpy tokenChanged(flow.get(), &Flow::tokenChanged);
        flow->refreshAccessToken();
        QVERIFY(tokenChanged.wait());
        flow->refreshAccessToken();
        QVERIFY(tokenChanged.wait());

        QCOMPARE(flow->token(), QStringLiteral("t3"));
        QCOMPARE(flow->refreshToken(), refreshToken); // none in the reply: the old one stays
        QCOMPARE(flow->expirationAt(), expiration);   // no expires_in: unchanged, no new timer
        QCOMPARE(clock->pendingIntervals(), QList<int>{3480000});
        QCOMPARE(flow->scope(), QStringLiteral("profile")); // no scope: the one asked for stays
        // Fields from several replies are merged: id_token comes from the first and stays, while
        // user goes from "a" to "b". Standard fields such as token_type are not listed among the
        // extra ones.
        QCOMPARE(flow->extraTokens(),
                 (QVariantMap{{QStringLiteral("id_token"), QStringLiteral("i")}, {QStringLiteral("user"), QStringLiteral("b")}}));

        // The next password grant asks for the same scope (a server without a default scope
        // would refuse an empty one).
        flow->reset();
        QVERIFY(flow->extraTokens().isEmpty());
        flow->grant();
        // One sign-in, two refreshes and this grant make 4, so its body is at index 3 below.
        QTRY_COMPARE(tokenRequests(), 4);
        QVERIFY(fake->requestsTo(FakeWebApi::TokenPath).at(3).body.endsWith(ClientFields + "&scope=profile"));
        // The grant has to be finished first; a refresh during it would be turned away as already
        // in progress.
        QTRY_COMPARE(flow->status(), Flow::Granted);

        // A reply that names another scope replaces it.
        fake->queueReply(FakeWebApi::TokenPath, Reply::json(R"({"access_token":"t5","scope":"profile email"})"));
        flow->refreshAccessToken();
        QTRY_COMPARE(flow->token(), QStringLiteral("t5"));
        QCOMPARE(flow->scope(), QStringLiteral("profile email"));
    }

    void resetDropsTheUserTokenButNotTheTimer()
    {
        flow->clientCredentialsGrant();
        QTRY_VERIFY(!flow->clientCredentialsToken().isEmpty());
        signIn();
        const QString clientToken = flow->clientCredentialsToken();
        QSignalSpy statusChanged(flow.get(), &Flow::statusChanged);
        QSignalSpy extraTokensChanged(flow.get(), &Flow::extraTokensChanged);
        flow->reset();
        QVERIFY(flow->token().isEmpty());
        QVERIFY(flow->refreshToken().isEmpty());
        QVERIFY(!flow->expirationAt().isValid());
        QCOMPARE(flow->status(), Flow::NotAuthenticated);
        // One step from Granted to NotAuthenticated, with no state in between.
        QCOMPARE(statusChanged.count(), 1);
        QCOMPARE(extraTokensChanged.count(), 1);
        QCOMPARE(flow->clientCredentialsToken(), clientToken);
        QCOMPARE(flow->username(), UserId);

        QTest::ignoreMessage(QtWarningMsg, "Cannot refresh access token. Empty refresh token");
        // The user's timer still fires after reset(), but finds the refresh token empty: it logs
        // the warning registered above and sends nothing. Whoever changes reset() to stop the
        // timer has to drop that expectation too.
        clock->advance(3480000); // the user token's timer (the client token's renews one more)
        // The first client grant, the sign-in and the client token's renewal make 3; the user's
        // timer adds none.
        QTRY_COMPARE(tokenRequests(), 3);
        QCOMPARE(fake->requests().last().formField("grant_type"), QByteArray("client_credentials"));
    }

    void bearerRules()
    {
        flow->clientCredentialsGrant();
        QTRY_VERIFY(!flow->clientCredentialsToken().isEmpty());
        signIn();

        QNetworkReply *reply = getAndWait(QString::fromLatin1(FakeWebApi::ProfilePath));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray(R"({"id":1234567})"));
        // With both tokens at hand, the user's is the one that is sent.
        QCOMPARE(fake->requests().last().header("authorization"), "Bearer " + flow->token().toLatin1());
        QCOMPARE(fake->requests().last().header("user-agent"), QByteArray("XELT Corvanta"));

        // Once the user's token is gone, the same flow falls back to the client token without a
        // new grant.
        flow->reset();
        reply = getAndWait(QStringLiteral("/v2/softwares/corvanta/2/files"));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(fake->requests().last().header("authorization"),
                 "Bearer " + flow->clientCredentialsToken().toLatin1());

        // A token the server has let run out is refused there.
        fake->expireAccessTokens();
        reply = getAndWait(QStringLiteral("/v2/softwares/corvanta/2/files"));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);

        // With neither token, the header is "Bearer " and nothing after it.
        flow = makeFlow();
        reply = getAndWait(QStringLiteral("/v2/softwares/corvanta/2/files"));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        // Searched for in the raw head of the request, so that the blank after "Bearer" is
        // compared as well.
        QVERIFY(fake->requests().last().head.contains("\r\nAuthorization: Bearer \r\n"));
    }

    void clientCredentialsRenewal()
    {
        fake->setClientTokenLifetime(600); // renewed after 480 s
        QSignalSpy clientGranted(flow.get(), &Flow::clientCredentialsGranted);
        flow->clientCredentialsGrant();
        QVERIFY(clientGranted.wait());
        const QString first = flow->clientCredentialsToken();
        QCOMPARE(clock->pendingIntervals(), QList<int>{480000});

        clock->advance(480000); // not signed in: renewed
        QVERIFY(clientGranted.wait());
        QVERIFY(flow->clientCredentialsToken() != first);
        QCOMPARE(clock->pendingIntervals(), QList<int>{480000});

        signIn();
        const int requestsSignedIn = tokenRequests();
        // The client token's timer, restarted at 480 s, fires at 960 s. The user's token serves
        // all requests now, so no grant is sent and no new client timer is started.
        clock->advance(480000); // signed in: nothing, and no further renewal
        QCOMPARE(clock->pendingIntervals(), QList<int>{3480000});
        // The sign-in was at 480 s on the clock and another 480 s have passed, so 3000 s remain.
        // pendingIntervals() gives the full length of a timer, untilNext() what is left of it.
        QCOMPARE(clock->untilNext(), 3480000 - 480000);
        QCOMPARE(tokenRequests(), requestsSignedIn);

        // A failed renewal changes nothing and tells nobody.
        const QString kept = flow->clientCredentialsToken();
        fake->queueReply(FakeWebApi::TokenPath, Reply::tokenError(401, QStringLiteral("invalid_client"),
                                                                  QStringLiteral("Client authentication failed")));
        QSignalSpy error(flow.get(), &Flow::error);
        // The failure brings neither granted nor error, so the test waits for the network
        // manager's own signal instead.
        QSignalSpy finished(flow->networkAccessManager(), &QNetworkAccessManager::finished);
        QTest::ignoreMessage(QtWarningMsg,
                             "CC request: Error received from server: invalid_client - Client authentication failed");
        flow->clientCredentialsGrant();
        QVERIFY(finished.wait());
        QCOMPARE(error.count(), 0);
        // Still the first grant and the one renewal; the failed request has added none.
        QCOMPARE(clientGranted.count(), 2);
        QCOMPARE(flow->clientCredentialsToken(), kept);
    }

    void untrustedCertificateReportsTheSslErrorsOnly()
    {
        // The default configuration does not trust the fake's certificate, so the handshake fails.
        // It is set before the first request, while there is no open connection that could be used
        // again.
        flow->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        QSignalSpy error(flow.get(), &Flow::error);
        QSignalSpy statusChanged(flow.get(), &Flow::statusChanged);
        QSignalSpy finished(flow->networkAccessManager(), &QNetworkAccessManager::finished);
        QSignalSpy sslErrors(flow->networkAccessManager(), &QNetworkAccessManager::sslErrors);
        flow->grant();
        QVERIFY(finished.wait());
        // Lets anything still queued after finished be delivered, so that an additional error
        // would be counted below.
        QCoreApplication::processEvents();

        // One "ssl_error" per error of the handshake; the failed reply adds no "invalid_reply".
        QCOMPARE(sslErrors.count(), 1);
        // A handshake can report several certificate errors at once, and how many depends on the
        // TLS library, so the count is taken from the signal and not written down.
        QCOMPARE(error.count(), sslErrors.at(0).at(1).value<QList<QSslError>>().size());
        QVERIFY(error.count() >= 1);
        for (const QList<QVariant> &arguments : error)
        {
            QCOMPARE(arguments.at(0).toString(), QStringLiteral("ssl_error"));
            QCOMPARE(arguments.at(1).toString(),
                     QStringLiteral("SSL error, please retry. If the problem persists, contact user support."));
        }
        QCOMPARE(flow->status(), Flow::NotAuthenticated);
        QCOMPARE(statusChanged.count(), 2);
        // The request, with the password in its body, is only sent after a successful handshake,
        // so the server must have seen none.
        QVERIFY(fake->requests().isEmpty());

        // Requests of other kinds report the same way, and go nowhere either.
        error.clear();
        QNetworkReply *reply = getAndWait(QString::fromLatin1(FakeWebApi::ProfilePath));
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY(Flow::sslErrorsReported(reply));
        QVERIFY(error.count() >= 1);
        QVERIFY(fake->requests().isEmpty());
    }

    void tokenRequestsWithoutAnswerEndAfterThirtySeconds_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("silent"); // no TLS handshake either; else the fake holds its answer
        for (const bool silent : {true, false})
        {
            const char *server = silent ? "silent server" : "answer held";
            for (const char *request : {"password grant", "stored refresh token", "client token", "renewal"})
                QTest::addRow("%s, %s", request, server) << QString::fromLatin1(request) << silent;
        }
    }
    void tokenRequestsWithoutAnswerEndAfterThirtySeconds()
    {
        QFETCH(QString, request);
        QFETCH(bool, silent);
        // The renewal needs a token to renew, so the sign-in has to succeed before the server
        // falls silent or its answers are held.
        if (request == QLatin1String("renewal"))
            signIn();
        SilentServer server;
        if (silent)
            flow->setAccessTokenUrl(server.at(flow->accessTokenUrl()));
        else
            fake->holdReplies(FakeWebApi::TokenPath, true);
        // Taken after that sign-in: 1 for the renewal rows and 0 for the others.
        const int sentBefore = tokenRequests();

        QSignalSpy error(flow.get(), &Flow::error);
        QSignalSpy clientFailed(flow.get(), &Flow::clientCredentialsFailed);
        if (request == QLatin1String("password grant"))
            flow->grant();
        else if (request == QLatin1String("stored refresh token"))
        {
            flow->setRefreshToken(QStringLiteral("stored"));
            flow->refreshAccessToken();
        }
        else if (request == QLatin1String("client token"))
            flow->clientCredentialsGrant();
        else
            flow->refreshAccessToken();
        // The request has to be on its way before the clock moves, so that the time-out runs
        // against a connection that exists.
        if (silent)
            QTRY_COMPARE(server.accepted(), 1);
        else
            QTRY_COMPARE(fake->heldReplyCount(), 1);

        // The time-out runs on the manual clock, so thirty seconds cost the test no real time. One
        // millisecond short of it, the request must still be pending and no failure reported.
        clock->advance(Flow::TokenRequestTimeoutMs - 1);
        QTest::qWait(20);
        QVERIFY(error.isEmpty() && clientFailed.isEmpty());
        QVERIFY(request == QLatin1String("client token") ? flow->clientTokenRequestPending()
                                                        : flow->userTokenRequestPending());
        clock->advance(1);
        if (request == QLatin1String("client token"))
        {
            // The client token's waiters are told; no user text.
            QTRY_COMPARE(clientFailed.size(), 1);
            QVERIFY(!flow->clientTokenRequestPending());
            QVERIFY(error.isEmpty());
        }
        else if (request == QLatin1String("renewal"))
        {
            // The token still holds: the user stays signed in, and the renewal is tried again.
            QTRY_VERIFY(!flow->userTokenRequestPending());
            QVERIFY(error.isEmpty());
            QCOMPARE(flow->status(), Flow::Granted);
            // Looks for the retry timer among those pending instead of comparing the whole list,
            // as other timers may be running beside it.
            QVERIFY(clock->pendingIntervals().contains(Flow::RefreshRetryMs));
        }
        else
        {
            QTRY_COMPARE(error.size(), 1);
            // A missing answer gives the server-error text, whereas the damaged replies in
            // failedTransfersAreInvalidReplies() give the reply text.
            QCOMPARE(error.at(0).at(1).toString(), Flow::loginServerErrorText(StatusHost));
            QCOMPARE(flow->status(), Flow::NotAuthenticated);
            QVERIFY(!flow->userTokenRequestPending());
        }
        // No retry was sent on the quiet. With the silent server there is nothing to compare,
        // because the fake never sees the request.
        if (!silent)
            QCOMPARE(tokenRequests(), sentBefore + 1);
        QTest::qWait(20);
        // The extra wait gives a second report time to show up: ending the request must not also
        // be reported as a failed reply. A renewal reports nothing at all.
        QCOMPARE(error.size() + clientFailed.size(), request == QLatin1String("renewal") ? 0 : 1);
    }

    void failedTransfersAreInvalidReplies_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("connection closed at once") << "refuse";
        QTest::newRow("closed without a reply") << "close";
        QTest::newRow("body cut short") << "truncated";
        QTest::newRow("no HTTP at all") << "garbage";
        QTest::newRow("no reply within the transfer time-out") << "hold";
        QTest::newRow("reply larger than the cap") << "oversize";
    }

    void failedTransfersAreInvalidReplies()
    {
        QFETCH(QString, failure);
        // A complete and valid reply, so that the cut in the "truncated" case is the only thing
        // wrong with it.
        const QByteArray token = R"({"access_token":"abc","expires_in":3600})";
        if (failure == QLatin1String("refuse"))
            fake->setRefuseConnections(true);
        else if (failure == QLatin1String("close"))
            fake->setReply(FakeWebApi::TokenPath, Reply::damaged(Reply::Damage::CloseWithoutReply));
        else if (failure == QLatin1String("truncated"))
            fake->setReply(FakeWebApi::TokenPath, Reply::damaged(Reply::Damage::TruncatedBody, token));
        else if (failure == QLatin1String("garbage"))
            fake->setReply(FakeWebApi::TokenPath, Reply::damaged(Reply::Damage::NotHttp));
        else if (failure == QLatin1String("hold"))
        {
            fake->holdReplies(FakeWebApi::TokenPath, true);
            // This limit is the network transfer's own and runs in real time: the clock is not
            // advanced in this test, and the error comes after about 300 ms.
            flow->setTransferTimeout(300);
        }
        else if (failure == QLatin1String("oversize"))
        {
            // The reply is valid JSON with a usable token, but its 8192 bytes of padding exceed
            // the cap of 4096, so its size alone causes the failure.
            flow->setMaximumReplySize(4096);
            fake->queueReply(FakeWebApi::TokenPath,
                             Reply::json("{\"access_token\":\"abc\",\"padding\":\"" + QByteArray(8192, 'x') + "\"}"));
        }

        QSignalSpy error(flow.get(), &Flow::error);
        flow->grant();
        QVERIFY(error.wait(5000));
        // However the transfer breaks, the user hears of it once; a failed reply must not be
        // reported both as a network failure and as bad content.
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.at(0).at(0).toString(), QStringLiteral("invalid_reply"));
        QCOMPARE(error.at(0).at(1).toString(), Flow::loginReplyText(StatusHost));
        QCOMPARE(flow->status(), Flow::NotAuthenticated);
    }

    void postSendsTheParametersAsTheBody()
    {
        flow->setContentType(Flow::Json);
        // Sent without any grant before it: only what reached the server matters here, so the
        // reply's own result is not looked at.
        QNetworkReply *reply = flow->post(fake->url(QStringLiteral("/v2/echo")), {{QStringLiteral("a"), 1}});
        reply->setParent(this);
        QTRY_VERIFY(reply->isFinished());
        const FakeWebApi::Request request = fake->requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        // The body is an indented JSON document with four blanks per level and a line feed at the
        // end. The integer stays a number and is not turned into the text "1".
        QCOMPARE(request.body, QByteArray("{\n    \"a\": 1\n}\n"));
        QCOMPARE(request.header("user-agent"), QByteArray("XELT Corvanta"));
    }
};

// The flow needs an event loop but no window, so the test runs on a QCoreApplication and works
// without a display.
QTEST_GUILESS_MAIN(OAuth2PasswordGrantFlowTest)
#include "OAuth2PasswordGrantFlow_test.moc"
