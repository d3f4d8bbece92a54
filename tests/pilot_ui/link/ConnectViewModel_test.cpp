// The plugin connection view model: the three errors it makes itself, what it stores, the client's
// states as the overlay sees them, one connectedToPilotCore per establishment, errors of the TCP
// layer, a host-name look-up that keeps the window running, and 200 connections in a row.

#include <QtTest>

#include <functional>

#include "ConnectViewModel.h"
#include "ExternalInterfaceNetworkClient.h"
#include "ExternalUIConfiguration.h"
#include "LinkTestSupport.h"
#include "SimulatorData.h"

using namespace linktest;
using Client = ExternalInterfaceNetworkClient;
using Peer = FakePluginPeer;

namespace
{
// A look-up that answers when the test says so, and counts the names asked.
struct FakeLookup
{
    // Names in the order they were asked for. An empty list after a connect proves that the text
    // was handled without any look-up.
    QStringList asked;
    // Holds one callback at a time: a second request before the answer replaces the first. Empty
    // means that there is nothing to answer.
    std::function<void(const QHostInfo &)> pending;

    // The returned function captures this object's address, so the object must stay in place for
    // as long as a model can still call it.
    ConnectViewModel::HostLookup function()
    {
        // The context object is ignored, so nothing here drops the callback when the caller loses
        // interest. A test can therefore deliver an answer that the model no longer wants.
        return [this](const QString &name, QObject *, std::function<void(const QHostInfo &)> done) {
            asked.append(name);
            pending = std::move(done);
        };
    }
    // Runs the held callback synchronously on the calling thread, so a test can check the model's
    // state on the very next line. Without a held callback it does nothing.
    void answer(const QList<QHostAddress> &addresses, QHostInfo::HostInfoError error = QHostInfo::NoError)
    {
        QHostInfo info;
        info.setAddresses(addresses);
        info.setError(error);
        // The callback is taken out before it runs. If it asked for another look-up from inside,
        // the new callback would be kept rather than cleared afterwards. The explicit nullptr is
        // needed because a moved-from std::function has an unspecified value.
        auto done = std::move(pending);
        pending = nullptr;
        if (done)
            done(info);
    }
};
} // namespace

// The tests share one environment, and each gets a fresh client and view model through model().
// The network reports from another thread, so a result that needs the link is awaited with a QTRY
// macro, while a plain QCOMPARE right after a call demands that the effect is already there.
class ConnectViewModelTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LinkEnvironment> m_env;
    // Declared after the environment, so it is destroyed first even if cleanupTestCase() has not
    // run.
    std::unique_ptr<ConnectViewModel> m_model;
    FakeLookup m_lookup;

    // Gives a new view model on a client reset to the given port. The old model goes before the
    // client is reset and the new one is made after it, so no model spans two clients. The
    // reference is valid until the next call. Tests that never reach the network pass port 0.
    ConnectViewModel &model(uint16_t port)
    {
        m_model.reset();
        m_env->resetClient(port);
        m_model = std::make_unique<ConnectViewModel>();
        // Assigned in place, so the address that function() captures stays the same. This also
        // drops names and a callback left by the previous test, whose model is already gone.
        m_lookup = FakeLookup();
        m_model->setHostLookup(m_lookup.function());
        return *m_model;
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<LinkEnvironment>();
    }
    void cleanupTestCase()
    {
        m_model.reset();
        m_env.reset();
    }
    // Runs before every test function and every data row. The two values are markers: if "before"
    // or "old1" is still there after a call, nothing was stored over it.
    void init()
    {
        m_env->resetMirror();
        sExternalUIConfiguration->setAddress(QStringLiteral("before"));
        sExternalUIConfiguration->setAuthorizationKey(QStringLiteral("old1"));
    }

    void addressesThatCannotBeUsedGiveTheirError_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("lookups");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "" << 0 << "Invalid Pilot Core IP or host name";
        QTest::newRow("blanks") << "  " << 0 << "Invalid Pilot Core IP or host name";
        // An IPv6 literal is recognised as an address, so it gets the message about the missing
        // IPv4 address rather than the one for invalid input, and no look-up is tried.
        QTest::newRow("IPv6 literal") << "::1" << 0 << "No IPv4 address found for Pilot Core";
    }
    void addressesThatCannotBeUsedGiveTheirError()
    {
        QFETCH(QString, address);
        QFETCH(int, lookups);
        QFETCH(QString, error);
        ConnectViewModel &vm = model(0);
        QSignalSpy states(&vm, &ConnectViewModel::stateChanged);
        vm.connectToPilotCore(address);
        QCOMPARE(m_lookup.asked.size(), lookups);
        QCOMPARE(vm.state(), ConnectViewModel::INPUT);
        QCOMPARE(vm.connectErrorMessage(), error);
        // Not even a brief CONNECTING is allowed: the input is rejected before the state moves.
        QCOMPARE(states.count(), 0);
        QCOMPARE(sExternalInterfaceNetworkClient->state(), Client::IDLE);
        // Nothing stored.
        QCOMPARE(sExternalUIConfiguration->address(), QStringLiteral("before"));
        QCOMPARE(sExternalUIConfiguration->authorizationKey(), QStringLiteral("old1"));
    }

    void hostNamesThatGiveNoIPv4AddressGiveTheirError_data()
    {
        QTest::addColumn<QList<QHostAddress>>("addresses");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        // An answer that holds only IPv6 addresses proves that the name exists, so its message
        // differs from that of the two rows with an empty list.
        QTest::newRow("only IPv6") << QList<QHostAddress>{QHostAddress(QStringLiteral("::1")), QHostAddress(QStringLiteral("fe80::1"))}
                                   << int(QHostInfo::NoError) << "No IPv4 address found for Pilot Core";
        QTest::newRow("no answer") << QList<QHostAddress>{} << int(QHostInfo::HostNotFound) << "Invalid Pilot Core IP or host name";
        QTest::newRow("look-up failed") << QList<QHostAddress>{} << int(QHostInfo::UnknownError) << "Invalid Pilot Core IP or host name";
    }
    void hostNamesThatGiveNoIPv4AddressGiveTheirError()
    {
        QFETCH(QList<QHostAddress>, addresses);
        QFETCH(int, error);
        QFETCH(QString, message);
        ConnectViewModel &vm = model(0);
        // Seeded so that the check below can see a new attempt clear the previous message while
        // the look-up is still open.
        vm.setConnectErrorMessage(QStringLiteral("earlier"));
        vm.connectToPilotCore(QStringLiteral("sim-pc.local"));
        QCOMPARE(m_lookup.asked, QStringList{QStringLiteral("sim-pc.local")});
        QCOMPARE(vm.state(), ConnectViewModel::CONNECTING);
        QCOMPARE(vm.connectErrorMessage(), QString());
        m_lookup.answer(addresses, QHostInfo::HostInfoError(error));
        QCOMPARE(vm.state(), ConnectViewModel::INPUT);
        QCOMPARE(vm.connectErrorMessage(), message);
        // The typed name is not stored when the look-up yields no usable address.
        QCOMPARE(sExternalUIConfiguration->address(), QStringLiteral("before"));
        QCOMPARE(sExternalInterfaceNetworkClient->state(), Client::IDLE);
    }

    void aDottedAddressIsUsedUnchangedAndStoredAsTyped()
    {
        Peer peer;
        ConnectViewModel &vm = model(peer.port());
        QSignalSpy established(&vm, &ConnectViewModel::connectedToPilotCore);
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
        QCOMPARE(m_lookup.asked.size(), 0);
        QCOMPARE(vm.state(), ConnectViewModel::CONNECTING);
        // Stored as soon as the attempt starts, without waiting for the link to be established.
        QCOMPARE(sExternalUIConfiguration->address(), QStringLiteral("127.0.0.1"));
        // The stored key (the plugin's setting may differ from the built-in one) goes to the plugin.
        QCOMPARE(sExternalUIConfiguration->authorizationKey(), QStringLiteral("old1"));
        QTRY_COMPARE(vm.state(), ConnectViewModel::ESTABLISHED);
        QCOMPARE(established.count(), 1);
        QCOMPARE(peer.keys(), std::vector<std::string>{"old1"});

        // Stored for the next start, read back by an independent store.
        ExternalUIConfiguration next(QStringLiteral("xelt-test link"), nullptr);
        // This object starts with values of its own, so the matches below can only come from what
        // was saved outside the first object.
        next.loadConfiguration();
        QCOMPARE(next.address(), QStringLiteral("127.0.0.1"));
        QCOMPARE(next.authorizationKey(), QStringLiteral("old1"));
    }

    void withNoStoredKeyTheBuiltInKeyIsSent()
    {
        Peer peer;
        ConnectViewModel &vm = model(peer.port());
        // Replaces the "old1" that init() put there, so the model finds an empty key and has to
        // fall back.
        sExternalUIConfiguration->setAuthorizationKey(QString());
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(vm.state(), ConnectViewModel::ESTABLISHED);
        QCOMPARE(peer.keys(), std::vector<std::string>{"xelt"});
    }

    void anExplicitKeyIsStoredAndSent()
    {
        Peer peer;
        ConnectViewModel &vm = model(peer.port());
        // The second argument wins over the stored "old1" and replaces it in the configuration at
        // once, before the link is up.
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"), QStringLiteral("abcd"));
        QCOMPARE(sExternalUIConfiguration->authorizationKey(), QStringLiteral("abcd"));
        QTRY_COMPARE(vm.state(), ConnectViewModel::ESTABLISHED);
        QCOMPARE(peer.keys(), std::vector<std::string>{"abcd"});
    }

    void connectingWhileNotInInputDoesNothing()
    {
        Peer peer;
        ConnectViewModel &vm = model(peer.port());
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
        // Changed behind the model's back after the first connect. If either of the next two calls
        // were acted on, it would show: the host name as a look-up, the empty text as an error
        // message, a stored address as a changed marker.
        sExternalUIConfiguration->setAddress(QStringLiteral("unchanged"));
        vm.connectToPilotCore(QStringLiteral("sim-pc.local"));
        vm.connectToPilotCore(QString());
        QCOMPARE(m_lookup.asked.size(), 0);
        QCOMPARE(vm.connectErrorMessage(), QString());
        QCOMPARE(sExternalUIConfiguration->address(), QStringLiteral("unchanged"));
        QTRY_COMPARE(vm.state(), ConnectViewModel::ESTABLISHED);
        QCOMPARE(peer.connectionsAccepted(), 1);
    }

    void theOverlaySeesTheLinkStatesInOrder()
    {
        Peer peer;
        ConnectViewModel &vm = model(peer.port());
        QList<ConnectViewModel::State> seen;
        // Sender and receiver live on the same thread, so the lambda runs inside the signal and
        // reads the state that was just announced, not a later one.
        connect(&vm, &ConnectViewModel::stateChanged, this, [&] { seen.append(vm.state()); });
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(vm.state(), ConnectViewModel::ESTABLISHED);
        // The client's own reports while it starts, then connecting until the TCP connection is
        // up; then on through the client's states. When the I/O thread is through the connect
        // (and further) before the start returns, the client keeps the state it reached, so the
        // start is seen as connecting alone.
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first(), ConnectViewModel::CONNECTING);
        // Index of the first entry that must be greater than the one before it. With CONNECTING,
        // CONNECTED, CONNECTING, CONNECTED, ESTABLISHED it becomes 3, so the step back at index 2
        // is skipped and only indexes 3 and 4 are compared. Without the step back it stays 1. The
        // comparison relies on the enum values rising in the order of the link's progress.
        qsizetype rising = 1;
        if (seen.size() >= 2 && seen[1] == ConnectViewModel::CONNECTED)
        {
            // mid() returns a shorter list when fewer than three states were seen, so the
            // comparison fails cleanly instead of reading past the end.
            QCOMPARE(seen.mid(0, 3), QList<ConnectViewModel::State>({ConnectViewModel::CONNECTING,
                                                                     ConnectViewModel::CONNECTED,
                                                                     ConnectViewModel::CONNECTING}));
            rising = 3;
        }
        QCOMPARE(seen.last(), ConnectViewModel::ESTABLISHED);
        for (qsizetype i = rising; i < seen.size(); ++i)
            QVERIFY(seen[i] > seen[i - 1]);

        vm.disconnectFromPilotCore();
        QCOMPARE(vm.state(), ConnectViewModel::INPUT);
        QCOMPARE(sExternalInterfaceNetworkClient->state(), Client::IDLE);
        // Gives late reports from the I/O thread time to arrive. They must not add a second INPUT
        // or leave an error after a disconnect that the user asked for.
        QTest::qWait(50);
        QCOMPARE(seen.last(), ConnectViewModel::INPUT);
        QCOMPARE(seen.count(ConnectViewModel::INPUT), 1);
        QCOMPARE(vm.connectErrorMessage(), QString());
        vm.disconnectFromPilotCore(); // nothing in INPUT
        QCOMPARE(seen.count(ConnectViewModel::INPUT), 1);
    }

    void establishedIsAnnouncedOncePerLink()
    {
        Peer peer;
        ConnectViewModel &vm = model(peer.port());
        QSignalSpy established(&vm, &ConnectViewModel::connectedToPilotCore);
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(established.count(), 1);
        // The client's state reported again without a change.
        emit sExternalInterfaceNetworkClient->stateChanged();
        emit sExternalInterfaceNetworkClient->stateChanged();
        QCOMPARE(established.count(), 1);

        // Lost, and connected again.
        peer.closeConnection();
        // The model has to be back in INPUT before the next call, because connecting is ignored in
        // any other state. No disconnect call is needed after the peer has closed the link.
        QTRY_COMPARE(vm.state(), ConnectViewModel::INPUT);
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(established.count(), 2);
    }

    void aPluginThatClosesTheLinkLeavesItsError()
    {
        Peer peer;
        ConnectViewModel &vm = model(peer.port());
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(vm.state(), ConnectViewModel::ESTABLISHED);
        peer.closeConnection();
        QTRY_COMPARE(vm.state(), ConnectViewModel::INPUT);
        // Awaited separately from the state, so the test does not depend on which of the two is
        // set first. Only the fixed prefix is compared, and the reason after it is left open.
        QTRY_VERIFY(vm.connectErrorMessage().startsWith(QStringLiteral("Connection failed: ")));
    }

    void aRefusedKeyReturnsToInputWithoutAMessage()
    {
        Peer::Options options;
        options.answer = Peer::Answer::Refuse;
        Peer peer(options);
        ConnectViewModel &vm = model(peer.port());
        // Created after model(), so that it watches the client this model works with. The refusal
        // is announced by the client's alert, which is why the connect message stays empty.
        QSignalSpy alerts(sExternalInterfaceNetworkClient.get(), &Client::alertRequested);
        vm.setConnectErrorMessage(QStringLiteral("earlier"));
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(alerts.count(), 1);
        QTRY_COMPARE(vm.state(), ConnectViewModel::INPUT);
        QCOMPARE(vm.connectErrorMessage(), QString());
    }

    void aRefusedConnectionShowsTheReason()
    {
        quint16 port = 0;
        {
            // The inner scope opens a listener only to learn a port number and then closes it, so
            // the connection attempt below finds nobody listening and is refused.
            Peer gone;
            port = gone.port();
        }
        ConnectViewModel &vm = model(port);
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(vm.connectErrorMessage(), QStringLiteral("Failed to connect: Connection refused"));
        // Checked without waiting: the model must already be in INPUT by the time the message can
        // be seen.
        QCOMPARE(vm.state(), ConnectViewModel::INPUT);
    }

    void disconnectingWhileTheConnectionIsMadeShowsTheCancelledAttempt()
    {
        StalledListener stalled;
        // The test needs an attempt that neither succeeds nor fails by itself, so it is skipped
        // where the system cannot provide one.
        if (!stalled.ready())
            QSKIP("this system does not hold connection attempts to a full listener");
        ConnectViewModel &vm = model(stalled.port());
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
        QTest::qWait(50);
        QCOMPARE(vm.state(), ConnectViewModel::CONNECTING);
        vm.disconnectFromPilotCore();
        QCOMPARE(vm.state(), ConnectViewModel::INPUT);
        // The abandoned attempt still reports its failure after the state has returned to INPUT.
        // The late message is shown but must not move the state again. Disconnecting an
        // established link, in contrast, leaves no message.
        QTRY_VERIFY(vm.connectErrorMessage().startsWith(QStringLiteral("Failed to connect: ")));
        QCOMPARE(vm.state(), ConnectViewModel::INPUT);
    }

    void aHostNameIsLookedUpWhileTheWindowRuns()
    {
        Peer peer;
        ConnectViewModel &vm = model(peer.port());
        vm.connectToPilotCore(QStringLiteral("sim-pc.local"));
        QCOMPARE(vm.state(), ConnectViewModel::CONNECTING);

        // Timers fire only while the event loop turns, so a model that blocked this thread during
        // the look-up would yield no ticks. The low bound of three leaves room for a busy machine.
        const int ticks = timerTicksWhileWaiting(200);
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
        QCOMPARE(vm.state(), ConnectViewModel::CONNECTING);
        QCOMPARE(peer.connectionsAccepted(), 0);

        // The first IPv4 address of the answer is used; the name is what is stored.
        m_lookup.answer({QHostAddress(QStringLiteral("::1")), QHostAddress(QStringLiteral("127.0.0.1")),
                         QHostAddress(QStringLiteral("127.0.0.2"))});
        QTRY_COMPARE(vm.state(), ConnectViewModel::ESTABLISHED);
        QCOMPARE(sExternalUIConfiguration->address(), QStringLiteral("sim-pc.local"));
        QCOMPARE(peer.connectionsAccepted(), 1);
    }

    void disconnectingDuringTheLookUpAbandonsIt()
    {
        Peer peer;
        ConnectViewModel &vm = model(peer.port());
        vm.connectToPilotCore(QStringLiteral("sim-pc.local"));
        // The fake still holds the callback after this, so it is up to the model to recognise the
        // answer below as outdated. If it did not, the state would leave INPUT, the peer would
        // count a connection and "before" would be overwritten.
        vm.disconnectFromPilotCore();
        QCOMPARE(vm.state(), ConnectViewModel::INPUT);
        // The answer that comes later starts nothing.
        m_lookup.answer({QHostAddress(QStringLiteral("127.0.0.1"))});
        QTest::qWait(100);
        QCOMPARE(vm.state(), ConnectViewModel::INPUT);
        QCOMPARE(peer.connectionsAccepted(), 0);
        QCOMPARE(sExternalUIConfiguration->address(), QStringLiteral("before"));
    }

    void realLookUpOfADottedNameIsNotNeeded()
    {
        // The default look-up is the system's, in the background; a literal never reaches it.
        Peer peer;
        // Built by hand in the same order as model(), which would install the fake look-up.
        m_model.reset();
        m_env->resetClient(peer.port());
        m_model = std::make_unique<ConnectViewModel>();
        m_model->connectToPilotCore(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(m_model->state(), ConnectViewModel::ESTABLISHED);
    }

    // The close of the last link reaches the client only after the next one has begun, as when
    // the I/O thread is held up inside a callback on a busy machine.
    void aCloseReportedLateNeitherFailsNorAnnouncesTheNextLinkTwice()
    {
        Peer peer;
        ConnectViewModel &vm = model(peer.port());
        QSignalSpy established(&vm, &ConnectViewModel::connectedToPilotCore);
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(vm.state(), ConnectViewModel::ESTABLISHED);

        // Taken once the first link is up, so the reports held back are the close of that link and
        // those of the next one.
        std::shared_ptr<HeldReports> held = HeldReports::holdFor(sExternalInterfaceNetworkClient);
        vm.disconnectFromPilotCore();
        QCOMPARE(vm.state(), ConnectViewModel::INPUT);
        vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
        // When the newest held report is "connected", the second TCP connection exists while the
        // close of the first is still undelivered. Releasing now gives the model the stale close
        // in the middle of the new attempt.
        QTRY_VERIFY(!held->held().empty() && held->held().back() == "connected");
        held->release();
        QTRY_COMPARE(vm.state(), ConnectViewModel::ESTABLISHED);
        QTest::qWait(50);
        QCOMPARE(vm.state(), ConnectViewModel::ESTABLISHED);
        // One announcement for each link. A stale close mistaken for the new link's could drop the
        // state to INPUT, or cause a third announcement once it recovered.
        QCOMPARE(established.count(), 2);
        QVERIFY2(vm.connectErrorMessage().isEmpty(), qPrintable(vm.connectErrorMessage()));
        held->put();
    }

    void twoHundredConnectionsAllEndEstablished()
    {
        Peer peer;
        ConnectViewModel &vm = model(peer.port());
        QSignalSpy established(&vm, &ConnectViewModel::connectedToPilotCore);
        int descriptors = 0;
        for (int i = 0; i < 200; ++i)
        {
            if (i == 1)
                descriptors = openDescriptors(); // after what the first connection sets up once
            vm.connectToPilotCore(QStringLiteral("127.0.0.1"));
            // Woken by each change of state rather than polled.
            QEventLoop loop;
            // The loop is the context object, so the connection ends with it in each round and no
            // lambda is left referring to a dead loop. INPUT also ends the wait, so a failed
            // attempt is reported at once instead of after the five-second limit.
            connect(&vm, &ConnectViewModel::stateChanged, &loop, [&] {
                if (vm.state() == ConnectViewModel::ESTABLISHED || vm.state() == ConnectViewModel::INPUT)
                    loop.quit();
            });
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            // If the link is already up, its signal came before the loop was watching, and the
            // loop would then sit until the timeout.
            if (vm.state() != ConnectViewModel::ESTABLISHED)
                loop.exec();
            QVERIFY2(vm.state() == ConnectViewModel::ESTABLISHED, qPrintable(QStringLiteral("connection %1").arg(i + 1)));
            vm.disconnectFromPilotCore();
            QCOMPARE(vm.state(), ConnectViewModel::INPUT);
        }
        QCOMPARE(established.count(), 200);
        QCOMPARE(peer.connectionsAccepted(), 200);
        QCOMPARE(int(peer.keys().size()), 200);
        // The peer notices a close later than the program makes it, so this count is awaited while
        // the ones above are exact already.
        QTRY_COMPARE(peer.connectionsClosedByProgram(), 200);
        QTest::qWait(50);
        // The margin of two allows for unrelated descriptors. A leak of one per connection would
        // far exceed it: from a base of 30, the count would end near 229, against a limit of 32.
        QVERIFY2(openDescriptors() <= descriptors + 2,
                 qPrintable(QStringLiteral("%1 -> %2").arg(descriptors).arg(openDescriptors())));
        QVERIFY(vm.connectErrorMessage().isEmpty());
    }
};

// Runs with a QCoreApplication, so the event loop that the queued reports and timers need is
// there, but no display is required.
QTEST_GUILESS_MAIN(ConnectViewModelTest)
#include "ConnectViewModel_test.moc"
