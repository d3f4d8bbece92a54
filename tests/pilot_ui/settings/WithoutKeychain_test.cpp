// The settings store when no keychain service answers (a session bus address where nothing
// listens): the secrets are kept for the running session only, never written to the file, and
// the user is told once; plain secrets an older program left in the file stay there.

#include <QtTest>

#include <memory>

#include "ExternalUIConfiguration.h"
#include "SettingsTestSupport.h"

namespace
{
const QString PasswordKey = QStringLiteral("network/password");
const QString TokenKey = QStringLiteral("network/refresh_token");
} // namespace

class WithoutKeychainTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_busFolder;
    std::unique_ptr<TemporarySettingsFolder> m_folder;

private slots:
    void initTestCase()
    {
        // Before anything in this process has used D-Bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(m_busFolder.path()) + "/bus");
    }
    void init() { m_folder = std::make_unique<TemporarySettingsFolder>(); }
    void cleanup() { m_folder.reset(); }

    void secretsAreKeptForTheSessionOnly()
    {
        MessageCapture log;
        ExternalUIConfiguration store(QStringLiteral("xelt-test no keychain"), nullptr);
        QSignalSpy told(&store, &ExternalUIConfiguration::keychainUnavailable);
        store.loadConfiguration();

        QVERIFY(!store.secretsPersistent());
        QVERIFY(!store.keychainNotice().isEmpty());
        QCOMPARE(told.count(), 1);
        QCOMPARE(told.first().first().toString(), store.keychainNotice());
        QVERIFY(store.networkPassword().isEmpty());
        QVERIFY(store.refreshToken().isEmpty());

        store.setNetworkUserId(QStringLiteral("1234567"));
        store.setNetworkPassword(QStringLiteral("session-pw"));
        store.setRefreshToken(QStringLiteral("session-token"));
        store.saveConfiguration();
        store.saveConfiguration();
        QVERIFY(store.secretStore().waitForWrites());
        // Told once for the whole run; the values stay for the session.
        QCOMPARE(told.count(), 1);
        QCOMPARE(store.networkPassword(), QStringLiteral("session-pw"));
        QCOMPARE(store.refreshToken(), QStringLiteral("session-token"));

        QVERIFY(!log.anyContains(QStringLiteral("session-pw")));
        QVERIFY(!log.anyContains(QStringLiteral("session-token")));
        QVERIFY(log.anyContains(QStringLiteral("Keychain not available")));
    }

    void nothingReachesTheFile()
    {
        {
            ExternalUIConfiguration store(QStringLiteral("xelt-test no keychain"), nullptr);
            store.loadConfiguration();
            store.setNetworkUserId(QStringLiteral("1234567"));
            store.setNetworkPassword(QStringLiteral("session-pw"));
            store.setRefreshToken(QStringLiteral("session-token"));
            store.saveConfiguration();
        }
        const QByteArray file = m_folder->bytes();
        QVERIFY(file.contains("1234567"));
        QVERIFY(!file.contains("session"));

        // The next start has no secrets.
        ExternalUIConfiguration next(QStringLiteral("xelt-test no keychain"), nullptr);
        next.loadConfiguration();
        QCOMPARE(next.networkUserId(), QStringLiteral("1234567"));
        QVERIFY(next.networkPassword().isEmpty());
        QVERIFY(next.refreshToken().isEmpty());
    }

    void plainSecretsInTheFileStayUntilAKeychainTakesThem()
    {
        {
            const auto raw = m_folder->raw();
            raw->setValue(PasswordKey, QStringLiteral("plain-pw"));
            raw->setValue(TokenKey, QStringLiteral("plain-token"));
        }
        // Two starts without a keychain, each saving: the plain values serve each run and stay
        // where they are, since nothing else would keep them.
        for (int start = 0; start < 2; ++start)
        {
            ExternalUIConfiguration store(QStringLiteral("xelt-test no keychain"), nullptr);
            store.loadConfiguration();
            QCOMPARE(store.networkPassword(), QStringLiteral("plain-pw"));
            QCOMPARE(store.refreshToken(), QStringLiteral("plain-token"));
            store.saveConfiguration();
            QVERIFY(store.secretStore().waitForWrites());
        }
        QVERIFY(m_folder->bytes().contains("plain-pw"));
        QVERIFY(m_folder->bytes().contains("plain-token"));

        // A value that replaces one (a new refresh token) or empties it (signing out) makes the
        // old plain copy useless: it goes, and the new value is written nowhere.
        {
            ExternalUIConfiguration store(QStringLiteral("xelt-test no keychain"), nullptr);
            store.loadConfiguration();
            store.setRefreshToken(QStringLiteral("rotated-token"));
            store.setNetworkPassword(QString());
            store.saveConfiguration();
        }
        const QByteArray file = m_folder->bytes();
        QVERIFY(!file.contains("plain"));
        QVERIFY(!file.contains("rotated"));
    }
};

QTEST_GUILESS_MAIN(WithoutKeychainTest)
#include "WithoutKeychain_test.moc"
