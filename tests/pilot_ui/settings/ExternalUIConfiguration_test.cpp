// The settings store: values written by an independent QSettings read back with the trimming,
// case and default rules, saved back, and kept apart from the secrets, which live in the keychain
// (a private Secret Service started by scripts/test) and nowhere in the file or the log.

#include <QtTest>

#include <QFileInfo>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "ExternalUIConfiguration.h"
#include "KeychainTestSupport.h"
#include "SettingsTestSupport.h"

using namespace keychaintest;

namespace
{
// Gives the permission bits of a path, or -1 when stat() fails. As -1 equals no real mode, a
// missing file fails a comparison with 0600 instead of passing by chance.
int modeOf(const QString &path)
{
    // The word struct is needed because the function stat() has the same name; the empty braces
    // set the fields to zero.
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits:
    // a regular file with st_mode 0100600 gives 0600.
    return int(status.st_mode & 07777);
}

// The same two strings serve as keys in the settings file and as entry names in the keychain, so
// one constant can check that a secret is in one place and absent from the other.
const QString PasswordKey = QStringLiteral("network/password");
const QString TokenKey = QStringLiteral("network/refresh_token");

// The twelve values as the getters give them.
QVariantMap values(const ExternalUIConfiguration &store)
{
    // The map's keys are the getter names, which the "getter" column of the data test looks up. A
    // value added to the store needs an entry here and in both expected maps below, or these tests
    // don't notice it.
    return {
        {QStringLiteral("address"), store.address()},
        {QStringLiteral("authorizationKey"), store.authorizationKey()},
        {QStringLiteral("networkUserId"), store.networkUserId()},
        {QStringLiteral("networkPassword"), store.networkPassword()},
        {QStringLiteral("refreshToken"), store.refreshToken()},
        {QStringLiteral("useVoice"), store.useVoice()},
        {QStringLiteral("hideAdmSupRating"), store.hideAdmSupRating()},
        {QStringLiteral("lastCallsign"), store.lastCallsign()},
        {QStringLiteral("mtlAircraft"), store.mtlAircraft()},
        {QStringLiteral("mtlVariant"), store.mtlVariant()},
        {QStringLiteral("showEmittingStationName"), store.showEmittingStationName()},
        {QStringLiteral("alertTaskbarEnabled"), store.alertTaskbarEnabled()},
    };
}
} // namespace

// Each test works on a settings file and a keychain service name of its own. Qt Test calls init()
// before and cleanup() after each test function, and for each row of a data-driven one, so no
// value carries over. The usual path is to prepare the file through raw(), load a store, change
// and save it, then look at the file, the keychain or a second store. Stores live in inner scopes
// where a later step has to see what a closed one left behind.
class ExternalUIConfigurationTest : public QObject
{
    Q_OBJECT

private:
    // The store gets no path from makeStore(); firstStartGivesTheDefaults() checks that the file
    // it chose is the one in this folder.
    std::unique_ptr<TemporarySettingsFolder> m_folder;
    QString m_service;

    // Builds a store without loading it, for checks on what construction alone does to the file.
    std::unique_ptr<ExternalUIConfiguration> makeStore()
    {
        auto store = std::make_unique<ExternalUIConfiguration>(m_service, nullptr);
        return store;
    }
    // Builds a new store at each call. What its getters answer was therefore read from the file
    // and the keychain, not remembered from an earlier store in the same test.
    std::unique_ptr<ExternalUIConfiguration> loadedStore()
    {
        auto store = makeStore();
        store->loadConfiguration();
        return store;
    }

private slots:
    // Both must be set before a store is made, since makeStore() passes the service name on and
    // the store's file has to land in the new folder.
    void init()
    {
        m_folder = std::make_unique<TemporarySettingsFolder>();
        m_service = uniqueService(QStringLiteral("settings"));
    }
    // The entries live in the Secret Service and would outlast the temporary folder, so they are
    // removed by name. Without a session bus there is no service to ask. The results are ignored
    // because many tests leave no entry behind.
    void cleanup()
    {
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        {
            remove(m_service, PasswordKey);
            remove(m_service, TokenKey);
        }
        m_folder.reset();
    }

    // With an empty folder and an unused service name, every value has to come from the built-in
    // defaults. Voice (1) and the taskbar alert (true) are the ones whose default is not what a
    // zeroed variable would give.
    void firstStartGivesTheDefaults()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        const auto store = loadedStore();
        const QVariantMap expected{
            {QStringLiteral("address"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("authorizationKey"), QStringLiteral("xelt")},
            {QStringLiteral("networkUserId"), QString()},
            {QStringLiteral("networkPassword"), QString()},
            {QStringLiteral("refreshToken"), QString()},
            {QStringLiteral("useVoice"), 1},
            {QStringLiteral("hideAdmSupRating"), false},
            {QStringLiteral("lastCallsign"), QString()},
            {QStringLiteral("mtlAircraft"), QString()},
            {QStringLiteral("mtlVariant"), QString()},
            {QStringLiteral("showEmittingStationName"), false},
            {QStringLiteral("alertTaskbarEnabled"), true},
        };
        QCOMPARE(values(*store), expected);
        // Shows that the defaults came from a working keychain without entries, and not from a
        // store that had to do without one.
        QVERIFY(store->secretsPersistent());
        QVERIFY(store->keychainNotice().isEmpty());
        QCOMPARE(store->fileName(), m_folder->file());
    }

    // Checks the mode at three moments: after construction, after a save, and after construction
    // over an existing file with wider permissions.
    void fileIsOwnerOnlyFromTheStart()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        {
            // Made without loading, so that the file's existence and mode can only be the
            // constructor's work.
            const auto store = makeStore();
            // Made before the first value is written.
            QVERIFY(QFileInfo::exists(m_folder->file()));
            QCOMPARE(modeOf(m_folder->file()), 0600);
            store->setAddress(QStringLiteral("10.0.0.2"));
            store->saveConfiguration();
        }
        QCOMPARE(m_folder->raw()->value(QStringLiteral("zemra/address")).toString(), QStringLiteral("10.0.0.2"));
        // Checked again after the save, because a writer that replaces the file instead of
        // changing it in place would give the new one its own mode.
        QCOMPARE(modeOf(m_folder->file()), 0600);

        // A file an older program left readable by others is closed to them.
        QCOMPARE(::chmod(QFile::encodeName(m_folder->file()).constData(), 0644), 0);
        // Construction alone has to bring 0644 back to 0600; no load or save follows.
        const auto store = makeStore();
        QCOMPARE(modeOf(m_folder->file()), 0600);
    }

    // Each row puts one stored value under "key", then names the getter to ask, the value it must
    // give after loading, and the text the file must hold after a save. The last two differ where
    // a default is shown but not stored.
    void storedValuesLoadWithTheRules_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QVariant>("loaded");
        QTest::addColumn<QVariant>("saved");

        QTest::newRow("address trimmed") << "zemra/address" << QVariant(QStringLiteral("  192.168.1.20 "))
                                         << "address" << QVariant(QStringLiteral("192.168.1.20"))
                                         << QVariant(QStringLiteral("192.168.1.20"));
        QTest::newRow("address of blanks: default shown, empty saved")
            << "zemra/address" << QVariant(QStringLiteral("   ")) << "address" << QVariant(QStringLiteral("127.0.0.1"))
            << QVariant(QString());
        QTest::newRow("host name kept") << "zemra/address" << QVariant(QStringLiteral("simpc.local")) << "address"
                                        << QVariant(QStringLiteral("simpc.local")) << QVariant(QStringLiteral("simpc.local"));
        QTest::newRow("key trimmed") << "zemra/key" << QVariant(QStringLiteral(" abcd\t")) << "authorizationKey"
                                     << QVariant(QStringLiteral("abcd")) << QVariant(QStringLiteral("abcd"));
        QTest::newRow("empty key: built-in shown, empty saved")
            << "zemra/key" << QVariant(QString()) << "authorizationKey" << QVariant(QStringLiteral("xelt")) << QVariant(QString());
        QTest::newRow("user id trimmed") << "network/user_id" << QVariant(QStringLiteral(" 1234567 ")) << "networkUserId"
                                         << QVariant(QStringLiteral("1234567")) << QVariant(QStringLiteral("1234567"));
        // The getter answers text whatever type was stored, so the number 1234567 comes back as
        // "1234567".
        QTest::newRow("user id stored as a number") << "network/user_id" << QVariant(1234567) << "networkUserId"
                                                    << QVariant(QStringLiteral("1234567"))
                                                    << QVariant(QStringLiteral("1234567"));
        // The voice rows accept 0 and 2 and turn 7 and -1 into the default 1. Unlike the address,
        // a rejected number is replaced in the file too: after the save it holds "1".
        QTest::newRow("voice receive only") << "network/use_voice" << QVariant(QStringLiteral("2")) << "useVoice"
                                            << QVariant(2) << QVariant(QStringLiteral("2"));
        QTest::newRow("voice off") << "network/use_voice" << QVariant(0) << "useVoice" << QVariant(0)
                                   << QVariant(QStringLiteral("0"));
        QTest::newRow("voice no number: default") << "network/use_voice" << QVariant(QStringLiteral("lots"))
                                                  << "useVoice" << QVariant(1) << QVariant(QStringLiteral("1"));
        QTest::newRow("voice out of range: default") << "network/use_voice" << QVariant(QStringLiteral("7"))
                                                     << "useVoice" << QVariant(1) << QVariant(QStringLiteral("1"));
        QTest::newRow("voice negative: default") << "network/use_voice" << QVariant(QStringLiteral("-1"))
                                                 << "useVoice" << QVariant(1) << QVariant(QStringLiteral("1"));
        // 4294967298 is 2^32 + 2. Cut to 32 bits it would become 2, a valid setting, so this row
        // fails if the range is checked after narrowing.
        QTest::newRow("voice beyond 32 bits: default") << "network/use_voice" << QVariant(QStringLiteral("4294967298"))
                                                       << "useVoice" << QVariant(1) << QVariant(QStringLiteral("1"));
        QTest::newRow("hide rating") << "network/hide_adm_sup_rating" << QVariant(QStringLiteral("true"))
                                     << "hideAdmSupRating" << QVariant(true) << QVariant(QStringLiteral("true"));
        // Flags are accepted as 1 but saved in one form: "1" in the file becomes "true".
        QTest::newRow("hide rating as 1") << "network/hide_adm_sup_rating" << QVariant(QStringLiteral("1"))
                                          << "hideAdmSupRating" << QVariant(true) << QVariant(QStringLiteral("true"));
        QTest::newRow("hide rating not a flag: default") << "network/hide_adm_sup_rating"
                                                         << QVariant(QStringLiteral("sometimes")) << "hideAdmSupRating"
                                                         << QVariant(false) << QVariant(QStringLiteral("false"));
        // " ab12c " loses its blanks and is put in upper case on loading, so getter and file agree
        // on "AB12C".
        QTest::newRow("callsign trimmed and upper-cased") << "network/callsign" << QVariant(QStringLiteral(" ab12c "))
                                                          << "lastCallsign" << QVariant(QStringLiteral("AB12C"))
                                                          << QVariant(QStringLiteral("AB12C"));
        // Aircraft and variant are taken as they are: trimming them like the callsign would break
        // this row and the next.
        QTest::newRow("aircraft kept with its blanks") << "network/mtl_aircraft" << QVariant(QStringLiteral(" B738 "))
                                                       << "mtlAircraft" << QVariant(QStringLiteral(" B738 "))
                                                       << QVariant(QStringLiteral(" B738 "));
        QTest::newRow("variant kept with its blanks") << "network/mtl_variant" << QVariant(QStringLiteral(" B738RYR "))
                                                      << "mtlVariant" << QVariant(QStringLiteral(" B738RYR "))
                                                      << QVariant(QStringLiteral(" B738RYR "));
        QTest::newRow("emitting station names") << "settings/showEmittingStationName" << QVariant(true)
                                                << "showEmittingStationName" << QVariant(true)
                                                << QVariant(QStringLiteral("true"));
        QTest::newRow("taskbar alert off") << "settings/alertTaskbarEnabled" << QVariant(QStringLiteral("false"))
                                           << "alertTaskbarEnabled" << QVariant(false) << QVariant(QStringLiteral("false"));
        // The default here is true, so a text that is no flag must give true; reading it simply as
        // "not true" would switch the alert off.
        QTest::newRow("taskbar alert not a flag: default") << "settings/alertTaskbarEnabled"
                                                           << QVariant(QStringLiteral("maybe")) << "alertTaskbarEnabled"
                                                           << QVariant(true) << QVariant(QStringLiteral("true"));
        // A list of two texts has no single value to read as a flag, so the default applies and
        // the save replaces the list with "true".
        QTest::newRow("taskbar alert of another type: default")
            << "settings/alertTaskbarEnabled" << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
            << "alertTaskbarEnabled" << QVariant(true) << QVariant(QStringLiteral("true"));
    }
    void storedValuesLoadWithTheRules()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, getter);
        QFETCH(QVariant, loaded);
        QFETCH(QVariant, saved);

        // Written before the store is built, so that loading meets it. The other keys stay absent
        // and take their defaults.
        m_folder->raw()->setValue(key, stored);
        {
            const auto store = loadedStore();
            // A getter name missing from the map gives an invalid QVariant, so a misspelt row
            // fails here instead of being skipped.
            QCOMPARE(values(*store).value(getter), loaded);
            store->saveConfiguration();
        }
        const auto raw = m_folder->raw();
        // Compared as text because the file keeps text: a saved flag is "true" or "false", a saved
        // number its digits.
        QCOMPARE(raw->value(key).toString(), saved.toString());
        // Saving writes every key, also those that were absent.
        QCOMPARE(raw->childKeys().size() + raw->childGroups().size(), 3);
        // Ten is the twelve values less the two secrets: two under zemra, six under network, two
        // under settings. The port and the filing address are read but not saved, so they don't
        // count. A new saved setting changes this number.
        QCOMPARE(raw->allKeys().size(), 10);
        QVERIFY(!raw->contains(PasswordKey) && !raw->contains(TokenKey));
    }

    // Each of the twelve values is set to something other than its default, so one that is not
    // saved or not loaded shows up as a difference.
    void allValuesSavedAndLoadedAgain()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        {
            const auto store = loadedStore();
            // The blanks here, and the lower case and blank in the callsign below, must be gone in
            // the second store.
            store->setAddress(QStringLiteral(" 10.1.2.3 "));
            store->setAuthorizationKey(QStringLiteral("qwer"));
            store->setNetworkUserId(QStringLiteral("987654"));
            store->setNetworkPassword(QStringLiteral("pw"));
            store->setRefreshToken(QStringLiteral("token"));
            store->setUseVoice(2);
            store->setHideAdmSupRating(true);
            store->setCallsign(QStringLiteral("dlh4ab "));
            store->setMtlAircraft(QStringLiteral("A320"));
            store->setMtlVariant(QStringLiteral("A320DLH"));
            store->setShowEmittingStationName(true);
            store->setAlertTaskbarEnabled(false);
            store->saveConfiguration();
            // The second store reads the secrets from the keychain, so the writes started by the
            // save have to be finished first.
            QVERIFY(store->secretStore().waitForWrites());
        }
        const auto store = loadedStore();
        const QVariantMap expected{
            {QStringLiteral("address"), QStringLiteral("10.1.2.3")},
            {QStringLiteral("authorizationKey"), QStringLiteral("qwer")},
            {QStringLiteral("networkUserId"), QStringLiteral("987654")},
            {QStringLiteral("networkPassword"), QStringLiteral("pw")},
            {QStringLiteral("refreshToken"), QStringLiteral("token")},
            {QStringLiteral("useVoice"), 2},
            {QStringLiteral("hideAdmSupRating"), true},
            {QStringLiteral("lastCallsign"), QStringLiteral("DLH4AB")},
            {QStringLiteral("mtlAircraft"), QStringLiteral("A320")},
            {QStringLiteral("mtlVariant"), QStringLiteral("A320DLH")},
            {QStringLiteral("showEmittingStationName"), true},
            {QStringLiteral("alertTaskbarEnabled"), false},
        };
        QCOMPARE(values(*store), expected);
    }

    // Setters change only the store in memory. The first store is dropped without a save and must
    // leave file and keychain as they were; the second saves, and the file then gets the callsign
    // in its stored form.
    void settersAloneStoreNothing()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        m_folder->raw()->setValue(QStringLiteral("network/callsign"), QStringLiteral("OLD1"));
        {
            const auto store = loadedStore();
            store->setCallsign(QStringLiteral("ab12c "));
            // The getter answers exactly what was set; only a save stores its trimmed, upper-case form.
            QCOMPARE(store->lastCallsign(), QStringLiteral("ab12c "));
            store->setAddress(QStringLiteral("10.9.9.9"));
            store->setNetworkPassword(QStringLiteral("unsaved"));
            store->setUseVoice(0);
        }
        QCOMPARE(m_folder->raw()->value(QStringLiteral("network/callsign")).toString(), QStringLiteral("OLD1"));
        // The address was never in the file, so this also shows that loading doesn't write
        // defaults into it.
        QVERIFY(!m_folder->raw()->contains(QStringLiteral("zemra/address")));
        QVERIFY(read(m_service, PasswordKey).isNull());

        {
            const auto store = loadedStore();
            QCOMPARE(store->lastCallsign(), QStringLiteral("OLD1"));
            store->setCallsign(QStringLiteral("ab12c "));
            store->saveConfiguration();
            // Saving tidies what goes into the file but leaves the value in memory as it was set;
            // only a newly loaded store answers "AB12C".
            QCOMPARE(store->lastCallsign(), QStringLiteral("ab12c "));
        }
        QCOMPARE(m_folder->raw()->value(QStringLiteral("network/callsign")).toString(), QStringLiteral("AB12C"));
        QCOMPARE(loadedStore()->lastCallsign(), QStringLiteral("AB12C"));
    }

    // Follows both secrets through a save and a reload, and looks for them in the three places
    // they could end up: keychain, file and log.
    void secretsLiveInTheKeychainOnly()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        // Created before the first store, so that messages from loading, saving and the keychain
        // work are all captured.
        MessageCapture log;
        // Blanks around a password belong to it; the refresh token is trimmed.
        const QString password = QString::fromUtf8(" pa\xC3\x9F|w=rd&+ ");
        const QString token = QStringLiteral("def50200a1b2c3d4e5f6");
        {
            const auto store = loadedStore();
            store->setNetworkUserId(QStringLiteral("1234567"));
            store->setNetworkPassword(password);
            // The blank and the newline are added to show the trimming: the keychain must hold the
            // bare token.
            store->setRefreshToken(QStringLiteral(" ") + token + QStringLiteral("\n"));
            store->saveConfiguration();
            QVERIFY(store->secretStore().waitForWrites());
            QVERIFY(store->secretsPersistent());
        }
        QCOMPARE(read(m_service, PasswordKey), password);
        QCOMPARE(read(m_service, TokenKey), token);

        const auto raw = m_folder->raw();
        QVERIFY(!raw->contains(PasswordKey));
        QVERIFY(!raw->contains(TokenKey));
        QCOMPARE(raw->value(QStringLiteral("network/user_id")).toString(), QStringLiteral("1234567"));
        const QByteArray file = m_folder->bytes();
        // An empty file would pass the searches below without proving anything.
        QVERIFY(!file.isEmpty());
        // The two letters start the password and are plain ASCII, so they would be found even if
        // the file escaped the letter after them. They also start the key name "password". A new
        // settings key or value containing them would fail this check.
        QVERIFY(!file.contains("pa"));
        QVERIFY(!file.contains(token.toUtf8()));
        QVERIFY(!file.contains("password") && !file.contains("refresh_token"));

        const auto store = loadedStore();
        QCOMPARE(store->networkPassword(), password);
        QCOMPARE(store->refreshToken(), token);

        QVERIFY(!log.anyContains(QStringLiteral("pa\u00DF")));
        QVERIFY(!log.anyContains(token));
    }

    void anEmptiedSecretLeavesTheKeychain()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        {
            const auto store = loadedStore();
            store->setRefreshToken(QStringLiteral("token-1"));
            store->saveConfiguration();
            QVERIFY(store->secretStore().waitForWrites());
        }
        QCOMPARE(read(m_service, TokenKey), QStringLiteral("token-1"));
        {
            const auto store = loadedStore();
            // An empty secret means removing the entry, not storing an empty one.
            store->setRefreshToken(QString());
            store->saveConfiguration();
            QVERIFY(store->secretStore().waitForWrites());
        }
        // The error code tells an absent entry from a read that failed for another reason, which a
        // null text alone would not.
        QKeychain::Error error = QKeychain::NoError;
        QVERIFY(read(m_service, TokenKey, &error).isNull());
        QCOMPARE(error, QKeychain::EntryNotFound);
        QVERIFY(loadedStore()->refreshToken().isEmpty());
    }

    // Five saves follow each other without waiting, so keychain work may pile up. The end state
    // must be that of the last save, whatever the earlier ones were still doing.
    void theLastSavedValueWins()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        const auto store = loadedStore();
        for (int i = 1; i <= 5; ++i)
        {
            store->setRefreshToken(QStringLiteral("token-%1").arg(i));
            // The last round empties the password after four writes. If the removal overtook an
            // earlier write, "pw-4" would be left in the keychain.
            store->setNetworkPassword(i == 5 ? QString() : QStringLiteral("pw-%1").arg(i));
            store->saveConfiguration();
        }
        // Set after the last save: not stored.
        store->setRefreshToken(QStringLiteral("token-6"));
        // Waits for the work of the five saves; "token-6" belongs to none of them.
        QVERIFY(store->secretStore().waitForWrites());
        QCOMPARE(read(m_service, TokenKey), QStringLiteral("token-5"));
        QKeychain::Error error = QKeychain::NoError;
        QVERIFY(read(m_service, PasswordKey, &error).isNull());
        QCOMPARE(error, QKeychain::EntryNotFound);
    }

    // Loading alone moves the secrets: no save is called here. They are taken from the file,
    // written to the keychain and deleted from the file, while ordinary values stay.
    void secretsInTheFileMoveToTheKeychain()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        // What a program that kept them in plain text left behind.
        {
            const auto raw = m_folder->raw();
            raw->setValue(PasswordKey, QStringLiteral("plain-pw"));
            // The blanks show that a moved token is trimmed like one that was set.
            raw->setValue(TokenKey, QStringLiteral(" plain-token "));
            raw->setValue(QStringLiteral("network/user_id"), QStringLiteral("111"));
        }
        {
            const auto store = loadedStore();
            QCOMPARE(store->networkPassword(), QStringLiteral("plain-pw"));
            QCOMPARE(store->refreshToken(), QStringLiteral("plain-token"));
            QVERIFY(store->secretStore().waitForWrites());
        }
        QCOMPARE(read(m_service, PasswordKey), QStringLiteral("plain-pw"));
        QCOMPARE(read(m_service, TokenKey), QStringLiteral("plain-token"));
        const QByteArray file = m_folder->bytes();
        // Both secrets contain "plain", so one search covers the two.
        QVERIFY(!file.contains("plain"));
        QCOMPARE(m_folder->raw()->value(QStringLiteral("network/user_id")).toString(), QStringLiteral("111"));

        // The keychain's entry wins over an older copy in the file, which goes too.
        m_folder->raw()->setValue(PasswordKey, QStringLiteral("older-pw"));
        {
            const auto store = loadedStore();
            // The entry moved above is still in the keychain and decides; "older-pw" must neither
            // be loaded nor written over it.
            QCOMPARE(store->networkPassword(), QStringLiteral("plain-pw"));
        }
        QVERIFY(!m_folder->raw()->contains(PasswordKey));
        QCOMPARE(read(m_service, PasswordKey), QStringLiteral("plain-pw"));
    }

    // Accepted ports run from 1 to 65535, after trimming; other input gives 4827. The range has to
    // be checked before the value becomes a 16-bit port: cut to 16 bits, 65536 would be 0 and
    // -4827 would be 60709, which looks like a usable port.
    void uiLinkPortReadNeverWritten_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("port");
        // An invalid QVariant marks the row for which nothing is written to the file.
        QTest::newRow("absent") << QVariant() << 4827;
        QTest::newRow("a port") << QVariant(QStringLiteral(" 40001 ")) << 40001;
        QTest::newRow("lowest") << QVariant(1) << 1;
        QTest::newRow("highest") << QVariant(65535) << 65535;
        QTest::newRow("0") << QVariant(0) << 4827;
        QTest::newRow("above 65535") << QVariant(65536) << 4827;
        QTest::newRow("negative") << QVariant(-4827) << 4827;
        // The whole text must be a number: reading only the leading digits would give 48.
        QTest::newRow("no number") << QVariant(QStringLiteral("48x27")) << 4827;
    }
    void uiLinkPortReadNeverWritten()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        QFETCH(QVariant, stored);
        QFETCH(int, port);
        if (stored.isValid())
            m_folder->raw()->setValue(QStringLiteral("zemra/port"), stored);
        {
            const auto store = loadedStore();
            QCOMPARE(int(store->uiLinkPort()), port);
            store->saveConfiguration();
        }
        // The save must leave the entry as found, even one that was rejected or has blanks around
        // it, such as " 40001 ". For the absent row both sides are empty.
        QCOMPARE(m_folder->raw()->value(QStringLiteral("zemra/port")).toString(), stored.toString());
    }

    // Only http and https addresses with a host are accepted, after trimming; anything else in
    // these rows falls back to the built-in address.
    void flightPlanFilingSiteReadNeverWritten_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("url");
        const QString builtIn = QStringLiteral("https://flightplan.xelt.network/");
        QTest::newRow("absent") << QVariant() << builtIn;
        // The query must come through unchanged, with its "=" and "&", while the outer blanks go.
        QTest::newRow("https") << QVariant(QStringLiteral(" https://fp.example.org/file?x=1&y=2 "))
                               << QStringLiteral("https://fp.example.org/file?x=1&y=2");
        QTest::newRow("http with port") << QVariant(QStringLiteral("http://127.0.0.1:8080/fp"))
                                        << QStringLiteral("http://127.0.0.1:8080/fp");
        QTest::newRow("a file") << QVariant(QStringLiteral("file:///etc/passwd")) << builtIn;
        QTest::newRow("script") << QVariant(QStringLiteral("javascript:alert(1)")) << builtIn;
        QTest::newRow("other scheme") << QVariant(QStringLiteral("ftp://fp.example.org/")) << builtIn;
        // The scheme is accepted but nothing stands between the second and third slash, so the
        // host is empty.
        QTest::newRow("no host") << QVariant(QStringLiteral("https:///path")) << builtIn;
        QTest::newRow("not an address") << QVariant(QStringLiteral("flight plans")) << builtIn;
    }
    void flightPlanFilingSiteReadNeverWritten()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        QFETCH(QVariant, stored);
        QFETCH(QString, url);
        const QString key = QStringLiteral("web/flight_plan_filing_url");
        if (stored.isValid())
            m_folder->raw()->setValue(key, stored);
        {
            const auto store = loadedStore();
            QCOMPARE(store->flightPlanFilingUrl(), url);
            store->saveConfiguration();
        }
        // A rejected address stays in the file as written; the fallback is used in memory only.
        QCOMPARE(m_folder->raw()->value(key).toString(), stored.toString());
    }

    // One thread sets the callsign while another reads it. Each read must give a complete value,
    // never a mixture of two.
    void lastCallsignFromAnotherThread()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        const auto store = loadedStore();
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        // The reader only counts, because a failing QCOMPARE just returns from the function it
        // stands in. No check may stand between this line and join() either: returning early would
        // destroy a running std::thread, which ends the program.
        std::thread reader([&] {
            while (!stop.load())
            {
                const QString callsign = store->lastCallsign();
                // Empty is allowed because the reader may run before the first callsign is set.
                if (!callsign.isEmpty() && callsign != QStringLiteral("DLH4AB") && callsign != QStringLiteral("BAW123"))
                    ++torn;
            }
        });
        for (int i = 0; i < 20000; ++i)
            store->setCallsign(i % 2 == 0 ? QStringLiteral("DLH4AB") : QStringLiteral("BAW123"));
        // Must come before join(), as the reader's loop ends only on this flag.
        stop = true;
        reader.join();
        QCOMPARE(torn.load(), 0);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ExternalUIConfigurationTest)
#include "ExternalUIConfiguration_test.moc"
