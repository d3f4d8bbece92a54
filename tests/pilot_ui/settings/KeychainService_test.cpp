// The Secret Service that the tests run on answers the way the program's keychain code expects:
// entries are written, read back, replaced and removed, an absent entry reads as "not found", and
// entries of two service names stay apart.

#include <QtTest>

#include "KeychainTestSupport.h"

using namespace keychaintest;

// Calls the keychain helpers directly, without the settings store, so a failure here points to the
// service or the helpers. There is no cleanup(); each test removes its own entries at its end.
class KeychainServiceTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function, so the requirement needn't be repeated in them.
    void init() { XELT_REQUIRE_SECRET_SERVICE(); }

    void writeReadReplaceRemove()
    {
        const QString service = uniqueService(QStringLiteral("round trip"));
        const QString key = QStringLiteral("network/password");
        QKeychain::Error error = QKeychain::NoError;

        QVERIFY(read(service, key, &error).isNull());
        QCOMPARE(error, QKeychain::EntryNotFound);

        // Outer blanks, a two-byte UTF-8 letter and separator characters must all come back
        // unchanged.
        const QString secret = QString::fromUtf8(" p\xC3\xA4ss|w=rd&+ ");
        QCOMPARE(write(service, key, secret), QKeychain::NoError);
        QCOMPARE(read(service, key), secret);

        // Writing to an existing key replaces the entry; no removal is needed first.
        QCOMPARE(write(service, key, QStringLiteral("second")), QKeychain::NoError);
        QCOMPARE(read(service, key), QStringLiteral("second"));

        QCOMPARE(remove(service, key), QKeychain::NoError);
        // The same question as at the start, so a removed entry can't be told from one never
        // written.
        QVERIFY(read(service, key, &error).isNull());
        QCOMPARE(error, QKeychain::EntryNotFound);
    }

    void servicesAndKeysStayApart()
    {
        const QString first = uniqueService(QStringLiteral("first"));
        const QString second = uniqueService(QStringLiteral("second"));
        const QString password = QStringLiteral("network/password");
        const QString token = QStringLiteral("network/refresh_token");
        QCOMPARE(write(first, password, QStringLiteral("one")), QKeychain::NoError);
        QCOMPARE(write(first, token, QStringLiteral("two")), QKeychain::NoError);
        QCOMPARE(write(second, password, QStringLiteral("three")), QKeychain::NoError);

        QCOMPARE(read(first, password), QStringLiteral("one"));
        QCOMPARE(read(first, token), QStringLiteral("two"));
        QCOMPARE(read(second, password), QStringLiteral("three"));
        // The one combination not written: neither the same service nor the same key is enough to
        // find an entry.
        QVERIFY(read(second, token).isNull());

        remove(first, password);
        remove(first, token);
        remove(second, password);
    }
};

QTEST_GUILESS_MAIN(KeychainServiceTest)
#include "KeychainService_test.moc"
