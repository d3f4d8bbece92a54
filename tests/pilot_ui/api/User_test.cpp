// Account records: the profile and permissions replies of the web API read into User with its
// ratings, staff positions and permissions; the alpha and beta rules against an injected running
// version; malformed replies giving empty records; reloading and erasing.

#include <QtTest>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include "User.h"

namespace
{
// Reads a JSON object from the fixtures directory below XELT_TEST_DATA_DIR, which the build has to
// define as a string literal because it is joined with one here. Failures end in qFatal, as
// QVERIFY contains a plain return and cannot be used in a function that returns a value.
QJsonObject fixture(const char *name)
{
    QFile file(QStringLiteral(XELT_TEST_DATA_DIR "/fixtures/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Both conditions are needed: a broken document would give an empty object that looks like an
    // empty reply, and a top-level array parses without error but is no object.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("fixture %s is no JSON object: %s", name, qPrintable(error.errorString()));
    return document.object();
}

// Turns inline JSON into an object with the same strictness as fixture(), so a typing mistake in a
// test stops the run and does not pass as a malformed reply. Malformed cases therefore have to be
// valid JSON with unexpected members.
QJsonObject json(const char *text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad test JSON %s", text);
    return document.object();
}

// Flattens the permissions into one string each, in list order: the id followed by + when allowed
// and - when not. A record without an id and not allowed shows as a bare "-", so empty records
// remain countable.
QStringList permissionIds(const User &user)
{
    QStringList ids;
    for (const Permission *permission : user.permissionsList())
        ids.append(permission->id() + (permission->allowed() ? QStringLiteral("+") : QStringLiteral("-")));
    return ids;
}
} // namespace

// A User is filled by two independent loads, profile and permissions, and is ready once both have
// happened. Authorisation then depends on the suffix of the running version, which most tests pass
// to the constructor so that their result does not change with the program's own version. QTest
// creates no shared account: each slot builds its own User.
class UserTest : public QObject
{
    Q_OBJECT
private slots:
    // The expected values mirror profile.json and permissions.json, so those fixtures and this
    // test have to be changed together.
    void profileAndPermissionsFromTheWebApi()
    {
        User user(QStringLiteral("1.13.0.32"), nullptr);
        // The spies are connected before the first load, since a spy counts only what is emitted
        // after its creation.
        QSignalSpy profileChanged(&user, &User::profileChanged);
        QSignalSpy permissionsChanged(&user, &User::permissionsChanged);

        user.loadProfile(fixture("profile.json"));
        QCOMPARE(profileChanged.count(), 1);
        // Each load announces its own half only; the counts are checked again after the
        // permissions load.
        QCOMPARE(permissionsChanged.count(), 0);
        QCOMPARE(user.id(), 1234567);
        QCOMPARE(user.firstName(), QString::fromUtf8("J\xC3\xBCrgen"));
        // The literal is cut before "denscheidt" because a \x escape takes in every hex digit that
        // follows, and d and e are hex digits.
        QCOMPARE(user.lastName(), QString::fromUtf8("M\xC3\xBCller-L\xC3\xBC" "denscheidt"));
        QCOMPARE(user.divisionId(), QStringLiteral("EUD"));
        QCOMPARE(user.countryId(), QStringLiteral("DE"));
        QCOMPARE(user.languageId(), QStringLiteral("de"));
        QCOMPARE(user.centerId(), QStringLiteral("EDGG"));
        QVERIFY(user.isStaff());
        QVERIFY(user.isPilot());
        QVERIFY(user.isAtc());
        // Comparing in UTC keeps the result independent of the machine's time zone; the 123 shows
        // that milliseconds are kept.
        QCOMPARE(user.createdAt().toUTC(), QDateTime(QDate(2019, 5, 14), QTime(8, 30, 15, 123), Qt::UTC));

        QVERIFY(user.pilotRating() != nullptr);
        QCOMPARE(user.pilotRating()->id(), 3);
        QCOMPARE(user.pilotRating()->name(), QStringLiteral("Instrument Rating"));
        QCOMPARE(user.pilotRating()->shortName(), QStringLiteral("P3"));
        QCOMPARE(user.pilotRating()->description(), QStringLiteral("IFR pilot"));
        // Being a child of the user ties the rating's lifetime to it: it is deleted with the user
        // at the latest.
        QCOMPARE(user.pilotRating()->parent(), &user);
        QVERIFY(user.atcRating() != nullptr);
        QCOMPARE(user.atcRating()->shortName(), QStringLiteral("S3"));

        // Seconds to whole hours, rounded toward zero; a type in other case is not "pilot".
        QCOMPARE(user.pilotHours(), 1);
        QCOMPARE(user.atcHours(), 1);
        QCOMPARE(user.staffHours(), 1999);

        const QList<StaffPosition *> positions = user.staffPositionsList();
        // The size comes first because a failed QCOMPARE leaves the slot, which keeps the indexing
        // below from running past the end of the list.
        QCOMPARE(positions.size(), 2);
        QCOMPARE(positions[0]->id(), QStringLiteral("a1f3"));
        QCOMPARE(positions[0]->divisionId(), QStringLiteral("EUD"));
        QCOMPARE(positions[0]->staffPositionId(), QStringLiteral("EUD-ATC1"));
        QCOMPARE(positions[0]->onTrial(), false);
        QCOMPARE(positions[0]->description(), QStringLiteral("ATC director"));
        QCOMPARE(positions[1]->staffPositionId(), QStringLiteral("SUP"));
        QCOMPARE(positions[1]->onTrial(), true);
        QCOMPARE(positions[1]->parent(), &user);

        // Only half loaded: not ready, no real name yet.
        QVERIFY(user.profileLoaded());
        QVERIFY(!user.isReady());
        QVERIFY(user.realName().isEmpty());

        user.loadPermissions(fixture("permissions.json"));
        QCOMPARE(permissionsChanged.count(), 1);
        QCOMPARE(profileChanged.count(), 1);
        // In the order of the object's keys.
        QCOMPARE(permissionIds(user), (QStringList{QStringLiteral("CORVANTA_ALPHA-"), QStringLiteral("ATC_BOOKING+"),
                                                   QStringLiteral("FORUM_MODERATE+")}));
        QVERIFY(user.isReady());
        QVERIFY(user.isAuthorized());
        QCOMPARE(user.realName(), QString::fromUtf8("J\xC3\xBCrgen M\xC3\xBCller-L\xC3\xBC" "denscheidt"));
    }

    // Loads the permissions first, the reverse of the test above. Readiness and the real name have
    // to wait for the second half, whichever that is.
    void loadOrderDoesNotMatter()
    {
        User user(QStringLiteral("1.13.0.32"), nullptr);
        user.loadPermissions(fixture("permissions.json"));
        QVERIFY(!user.isReady());
        QVERIFY(user.realName().isEmpty());
        user.loadProfile(fixture("profile_pilot.json"));
        QVERIFY(user.isReady());
        QCOMPARE(user.realName(), QStringLiteral("Ana Silva"));
        QCOMPARE(user.createdAt().toUTC(), QDateTime(QDate(2023, 1, 2), QTime(1, 4, 5), Qt::UTC));
        QCOMPARE(user.pilotRating()->shortName(), QStringLiteral("P1"));
        // A rating the profile does not give is a null pointer, not an empty record, so callers
        // have to check before using it.
        QCOMPARE(user.atcRating(), nullptr);
        QVERIFY(user.isPilot() && !user.isAtc() && !user.isStaff());
        QCOMPARE(user.pilotHours(), 2);
        QVERIFY(user.staffPositionsList().isEmpty());
    }

    // Each row pairs a running version with staff positions and permissions. Suffix a asks for a
    // permission record with the id CORVANTA_ALPHA, suffix b for at least one staff position, and
    // no suffix asks for nothing more than a ready account.
    void branchRules_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QByteArray>("staffPositions");
        QTest::addColumn<QByteArray>("permissions");
        QTest::addColumn<bool>("authorized");

        const QByteArray noStaff = "[]";
        // A position held on trial counts as a staff position for the beta rule, but does not help
        // with an alpha build.
        const QByteArray onTrial = R"([{"id": "x", "staffPositionId": "MENTOR", "onTrial": true}])";
        const QByteArray alphaDenied = R"({"1": {"permissionId": "CORVANTA_ALPHA", "allowed": false}})";
        // Neither of these ids opens a branch: the set is used for an alpha and a beta row, and
        // both expect false, even with CORVANTA_BETA allowed.
        const QByteArray othersAllowed = R"({"1": {"permissionId": "ATC_BOOKING", "allowed": true},
                                             "2": {"permissionId": "CORVANTA_BETA", "allowed": true}})";
        // Permission ids are compared with their case, so this record does not count as
        // CORVANTA_ALPHA.
        const QByteArray alphaLowerCase = R"({"1": {"permissionId": "corvanta_alpha", "allowed": true}})";

        QTest::newRow("release, nothing") << "1.13.0.32" << noStaff << QByteArray("{}") << true;
        QTest::newRow("alpha permission, not allowed") << "1.13.0.32a" << noStaff << alphaDenied << true;
        QTest::newRow("alpha without the permission") << "1.13.0.32a" << onTrial << othersAllowed << false;
        QTest::newRow("alpha permission in lower case") << "1.13.0.32a" << noStaff << alphaLowerCase << false;
        QTest::newRow("beta without staff position") << "1.13.0.32b" << noStaff << othersAllowed << false;
        QTest::newRow("beta with a position on trial") << "1.13.0.32b" << onTrial << QByteArray("{}") << true;
        QTest::newRow("beta, alpha permission is no staff position") << "1.13.0.32b" << noStaff << alphaDenied << false;
    }
    void branchRules()
    {
        QFETCH(QString, running);
        QFETCH(QByteArray, staffPositions);
        QFETCH(QByteArray, permissions);
        QFETCH(bool, authorized);
        User user(running, nullptr);
        // The staff positions are spliced into the profile text as they are, so that column has to
        // hold a complete JSON array.
        user.loadProfile(json(QByteArray(R"({"firstName": "A", "userStaffPositions": )" + staffPositions + "}")));
        user.loadPermissions(json(permissions.constData()));
        // An account that is not ready is not authorised either, so readiness is checked first; a
        // false result below then comes from the branch rule and not from a missing half.
        QVERIFY(user.isReady());
        QCOMPARE(user.isAuthorized(), authorized);
    }

    void theProgramsOwnVersionDecidesByDefault()
    {
        // The program is a release build: any ready account is authorised.
        User user;
        // An empty object counts as a loaded reply, so these two calls are enough to make the
        // account ready. With no permission and no staff position in it, the account would fail
        // under a version with suffix a or b.
        user.loadProfile(json("{}"));
        user.loadPermissions(json("{}"));
        QVERIFY(user.isAuthorized());
    }

    // Only the id, the number of positions and the pilot hours vary between rows. The slot expects
    // every other value to be empty, false or null, so a new row must not contain, for example, a
    // valid name.
    void malformedProfiles_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("positions");
        QTest::addColumn<int>("pilotHours");

        QTest::newRow("empty object") << QByteArray("{}") << 0 << 0 << 0;
        // Containers are checked as well: hours and userStaffPositions are objects here where
        // arrays are expected, and are ignored even though their contents look usable.
        QTest::newRow("every member of another type")
            << QByteArray(R"({"id": "1234567", "firstName": 12, "lastName": null, "divisionId": [], "countryId": {},
                             "languageId": true, "centerId": 1.5, "isStaff": "true", "createdAt": 1557822615,
                             "rating": "P3", "hours": {"type": "pilot", "hours": 3600},
                             "userStaffPositions": {"id": "a1f3"}})")
            << 0 << 0 << 0;
        // 3000000000 is above 2147483647 and reads as 0. The 3600.5 seconds are not rounded to one
        // hour but dropped, because the value is not whole.
        QTest::newRow("numbers that are not whole or too large")
            << QByteArray(R"({"id": 3000000000, "hours": [{"type": "pilot", "hours": 3600.5}]})") << 0 << 0 << 0;
        QTest::newRow("negative id") << QByteArray(R"({"id": -5})") << -5 << 0 << 0;
        QTest::newRow("rating members of another type")
            << QByteArray(R"({"rating": {"isPilot": 1, "isAtc": "yes", "pilotRating": "P3", "atcRating": []}})") << 0
            << 0 << 0;
        // Elements that are not objects are skipped, so five list elements give one position, from
        // the object with wrong member types. The hours object without a number adds nothing.
        QTest::newRow("list elements that are not objects")
            << QByteArray(R"({"hours": [1, "pilot", null, {"type": "pilot"}],
                             "userStaffPositions": [1, "SUP", null, [], {"id": 5, "onTrial": "yes"}]})")
            << 0 << 1 << 0;
    }
    void malformedProfiles()
    {
        QFETCH(QByteArray, profile);
        QFETCH(int, id);
        QFETCH(int, positions);
        QFETCH(int, pilotHours);
        User user(QStringLiteral("1.13.0.32"), nullptr);
        user.loadProfile(json(profile.constData()));
        QCOMPARE(user.id(), id);
        QVERIFY(user.firstName().isEmpty() && user.lastName().isEmpty());
        QVERIFY(user.divisionId().isEmpty() && user.countryId().isEmpty());
        QVERIFY(user.languageId().isEmpty() && user.centerId().isEmpty());
        QVERIFY(!user.isStaff() && !user.isPilot() && !user.isAtc());
        QVERIFY(!user.createdAt().isValid());
        QCOMPARE(user.pilotRating(), nullptr);
        QCOMPARE(user.atcRating(), nullptr);
        QCOMPARE(user.pilotHours(), pilotHours);
        QCOMPARE(user.atcHours(), 0);
        QCOMPARE(user.staffHours(), 0);
        QCOMPARE(user.staffPositionsList().size(), positions);
        // A position read from an object of wrong member types is all empty.
        for (const StaffPosition *position : user.staffPositionsList())
        {
            QVERIFY(position->id().isEmpty());
            QVERIFY(!position->onTrial());
        }
        // The flag says that a reply was taken in, not that it held usable data; a malformed
        // profile sets it too.
        QVERIFY(user.profileLoaded());
    }

    void malformedPermissions()
    {
        User user(QStringLiteral("1.13.0.32a"), nullptr);
        // The first four values are not objects; e is one with wrong member types, and f has a
        // usable id but no allowed member, which reads as not allowed. That makes six records,
        // where a profile's staff list would skip the first four.
        user.loadPermissions(json(R"({"a": 1, "b": "CORVANTA_ALPHA", "c": null, "d": [],
                                      "e": {"permissionId": 7, "allowed": "true"},
                                      "f": {"permissionId": "CORVANTA_ALPHA"}})"));
        // One permission per value; values that are not objects read as empty ones.
        QCOMPARE(permissionIds(user),
                 (QStringList{QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
                              QStringLiteral("-"), QStringLiteral("CORVANTA_ALPHA-")}));
        QVERIFY(user.permissionsLoaded());
        QVERIFY(user.isAuthorized());
    }

    void aSecondLoadReplacesTheLists()
    {
        User user(QStringLiteral("1.13.0.32"), nullptr);
        user.loadProfile(fixture("profile.json"));
        user.loadPermissions(fixture("permissions.json"));
        // A QPointer turns null when its object is destroyed, so these three tell real deletion
        // from mere removal from the lists. No event loop runs between the loads and the checks,
        // so the old records have to be gone by the time the second load returns. Raw pointers
        // taken from a User must not be kept across a reload.
        const QPointer<StaffPosition> oldPosition = user.staffPositionsList().first();
        const QPointer<Permission> oldPermission = user.permissionsList().first();
        const QPointer<Rating> oldRating = user.pilotRating();

        user.loadProfile(fixture("profile.json"));
        user.loadPermissions(fixture("permissions.json"));
        QCOMPARE(user.staffPositionsList().size(), 2);
        QCOMPARE(user.permissionsList().size(), 3);
        QVERIFY(oldPosition.isNull());
        QVERIFY(oldPermission.isNull());
        QVERIFY(oldRating.isNull());
        QCOMPARE(user.pilotRating()->shortName(), QStringLiteral("P3"));
        // Only the records held now are children of the user.
        QCOMPARE(user.findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly).size(), 2 + 2 + 3);

        // A profile without hours of a type keeps that type's hours; one with none drops the
        // positions.
        user.loadProfile(fixture("profile_pilot.json"));
        QCOMPARE(user.pilotHours(), 2);
        // These two values are left over from profile.json, while the pilot hours went from 1 to 2
        // with the new profile.
        QCOMPARE(user.atcHours(), 1);
        QCOMPARE(user.staffHours(), 1999);
        QVERIFY(user.staffPositionsList().isEmpty());
        // Ratings are not carried over as hours are: a profile without an ATC rating clears the
        // earlier one.
        QCOMPARE(user.atcRating(), nullptr);
        QCOMPARE(user.realName(), QStringLiteral("Ana Silva"));
    }

    void eraseUser()
    {
        User user(QStringLiteral("1.13.0.32"), nullptr);
        user.loadProfile(fixture("profile.json"));
        user.loadPermissions(fixture("permissions.json"));
        const QPointer<Rating> rating = user.atcRating();
        const QPointer<StaffPosition> position = user.staffPositionsList().last();
        const QPointer<Permission> permission = user.permissionsList().last();
        // Created after both loads, so the spies count only what the erasure itself emits.
        QSignalSpy profileChanged(&user, &User::profileChanged);
        QSignalSpy permissionsChanged(&user, &User::permissionsChanged);

        user.eraseUser();
        // Erasing is silent: code that shows the account cannot rely on these two signals to learn
        // that it is now empty.
        QCOMPARE(profileChanged.count(), 0);
        QCOMPARE(permissionsChanged.count(), 0);
        QVERIFY(rating.isNull() && position.isNull() && permission.isNull());
        QCOMPARE(user.id(), 0);
        QVERIFY(user.firstName().isEmpty() && user.lastName().isEmpty() && user.realName().isEmpty());
        QVERIFY(user.divisionId().isEmpty() && user.centerId().isEmpty());
        QVERIFY(!user.isStaff() && !user.isPilot() && !user.isAtc());
        QVERIFY(!user.createdAt().isValid());
        QCOMPARE(user.pilotRating(), nullptr);
        QCOMPARE(user.atcRating(), nullptr);
        // Erasing does reset the hours, which loading another profile would keep for any type it
        // does not mention.
        QCOMPARE(user.pilotHours() + user.atcHours() + user.staffHours(), 0);
        QVERIFY(user.staffPositionsList().isEmpty() && user.permissionsList().isEmpty());
        QVERIFY(!user.profileLoaded() && !user.permissionsLoaded());
        QVERIFY(!user.isReady() && !user.isAuthorized());
        // With the ratings, positions and permissions deleted, nothing may remain as a child of
        // the user.
        QVERIFY(user.children().isEmpty());

        // Both halves are needed again.
        user.loadProfile(fixture("profile_pilot.json"));
        // The permissions loaded before the erasure no longer count, so a profile alone leaves the
        // account unready, as with a new User.
        QVERIFY(!user.isReady());
    }
};

// The account classes are tested with a QCoreApplication only, so the test runs without a display.
QTEST_GUILESS_MAIN(UserTest)
#include "User_test.moc"
