// Software versions: the running build's version text, version-list entries (from values and from
// JSON), equality and the ordering of numbers and branch suffixes.

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "SoftwareVersion.h"

using Numbers = SoftwareVersion::Numbers;
// QTest data columns store their cells as meta types, so Numbers is registered before
// addColumn<Numbers> and QFETCH(Numbers, ...) use it. The macro specialises a Qt template and
// therefore has to stand outside the anonymous namespace below.
Q_DECLARE_METATYPE(Numbers)

namespace
{
// Builds a list entry whose id, name, validity and change log are fixed, so two entries made here
// can differ only in version text and suffix. The constructor takes the suffix before the version,
// the reverse of this helper's parameters; both are strings, so a swap would still compile.
std::unique_ptr<SoftwareVersion> entry(const QString &version, const QString &suffix = QString())
{
    return std::make_unique<SoftwareVersion>(1, QStringLiteral("entry"), suffix, version, true, QString());
}
} // namespace

// QTest runs each private slot as a test; a slot ending in _data fills the table for the slot it
// is named after, which then runs once per row. The tables contrast two ways of making a version:
// from one free text that is searched for numbers, and from separate values whose version text is
// kept as given.
class SoftwareVersionTest : public QObject
{
    Q_OBJECT
private slots:
    // The one-argument constructor looks for four dotted numbers anywhere in the text and takes an
    // a or b directly behind them as the suffix. Without such a match, version and suffix stay
    // empty and all four numbers are 0.
    void runningBuild_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<Numbers>("numbers");

        QTest::newRow("release") << "1.13.0.32" << "1.13.0.32" << "" << Numbers{1, 13, 0, 32};
        QTest::newRow("alpha") << "1.13.0.32a" << "1.13.0.32" << "a" << Numbers{1, 13, 0, 32};
        QTest::newRow("beta") << "1.13.0.33b" << "1.13.0.33" << "b" << Numbers{1, 13, 0, 33};
        QTest::newRow("text around it") << "Corvanta v2.0.1.7b (nightly)" << "2.0.1.7" << "b" << Numbers{2, 0, 1, 7};
        QTest::newRow("first of two") << "1.2.3.4 then 5.6.7.8" << "1.2.3.4" << "" << Numbers{1, 2, 3, 4};
        QTest::newRow("five numbers: the first four") << "1.2.3.4.5" << "1.2.3.4" << "" << Numbers{1, 2, 3, 4};
        QTest::newRow("other letter is no suffix") << "1.2.3.4c" << "1.2.3.4" << "" << Numbers{1, 2, 3, 4};
        QTest::newRow("one suffix letter only") << "1.2.3.4ab" << "1.2.3.4" << "a" << Numbers{1, 2, 3, 4};
        QTest::newRow("upper-case letter is no suffix") << "1.2.3.4A" << "1.2.3.4" << "" << Numbers{1, 2, 3, 4};
        // 99999999999 is above 2147483647, so only this number falls back to 0; the version text
        // keeps its digits and the first three numbers still count.
        QTest::newRow("too large for 32 bits") << "1.2.3.99999999999" << "1.2.3.99999999999" << ""
                                               << Numbers{1, 2, 3, 0};
        // Too few numbers mean no match at all, so even the version text is empty. A list entry
        // given the same text keeps it and only its numbers become 0.
        QTest::newRow("three numbers") << "1.13.0" << "" << "" << Numbers{0, 0, 0, 0};
        QTest::newRow("no digits") << "current" << "" << "" << Numbers{0, 0, 0, 0};
        QTest::newRow("empty") << "" << "" << "" << Numbers{0, 0, 0, 0};
        // With the first digit not accepted, only 2.3.4 is left, which is one number short of a
        // match.
        QTest::newRow("other digits are not numbers") << QString::fromUtf8("\xd9\xa1.2.3.4") << "" << ""
                                                      << Numbers{0, 0, 0, 0};
    }
    void runningBuild()
    {
        QFETCH(QString, text);
        QFETCH(QString, version);
        QFETCH(QString, suffix);
        QFETCH(Numbers, numbers);
        SoftwareVersion running(text);
        QCOMPARE(running.version(), version);
        QCOMPARE(running.versionSuffix(), suffix);
        QCOMPARE(running.versionNumbers(), numbers);
        // The running build has no list data behind it, so these values are the same for matching
        // and non-matching texts.
        QCOMPARE(running.id(), -1);
        QCOMPARE(running.name(), QStringLiteral("current"));
        QCOMPARE(running.valid(), false);
        QVERIFY(running.changeLog().isEmpty());
    }

    // List entries are split at the dots and must give exactly four parts, otherwise all numbers
    // are 0. Within four parts, one that does not convert becomes 0 alone and its neighbours keep
    // their values.
    void listEntry_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<Numbers>("numbers");

        QTest::newRow("four numbers") << "1.13.0.32" << "b" << Numbers{1, 13, 0, 32};
        QTest::newRow("three parts") << "1.13.0" << "" << Numbers{0, 0, 0, 0};
        // Five parts are rejected here, while the running build's text 1.2.3.4.5 yields its first
        // four numbers.
        QTest::newRow("five parts") << "1.13.0.32.1" << "" << Numbers{0, 0, 0, 0};
        QTest::newRow("empty part") << "1..0.32" << "" << Numbers{1, 0, 0, 32};
        QTest::newRow("part that is no number") << "1.x.0.32" << "" << Numbers{1, 0, 0, 32};
        // The branch letter is not split off for list entries: 32b is no integer, so the last
        // number is 0 and the suffix stays as passed.
        QTest::newRow("suffix inside the version text") << "1.13.0.32b" << "" << Numbers{1, 13, 0, 0};
        QTest::newRow("blank inside a part") << "1. 13.0.32" << "" << Numbers{1, 0, 0, 32};
        // 2147483648 is one above the largest signed 32-bit value and reads as 0; the next row
        // shows that the limit itself is still accepted.
        QTest::newRow("too large") << "1.13.0.2147483648" << "" << Numbers{1, 13, 0, 0};
        QTest::newRow("largest") << "1.13.0.2147483647" << "" << Numbers{1, 13, 0, 2147483647};
        // A sign is part of a valid integer here, so a list entry can hold a negative number.
        QTest::newRow("signed") << "1.-2.+3.0" << "" << Numbers{1, -2, 3, 0};
        QTest::newRow("leading zero") << "1.13.0.032" << "" << Numbers{1, 13, 0, 32};
        QTest::newRow("empty") << "" << "" << Numbers{0, 0, 0, 0};
    }
    void listEntry()
    {
        QFETCH(QString, version);
        QFETCH(QString, suffix);
        QFETCH(Numbers, numbers);
        SoftwareVersion listed(42, QStringLiteral("Corvanta"), suffix, version, true, QStringLiteral("# Changes"));
        QCOMPARE(listed.version(), version);
        QCOMPARE(listed.versionSuffix(), suffix);
        QCOMPARE(listed.versionNumbers(), numbers);
        QCOMPARE(listed.id(), 42);
        QCOMPARE(listed.name(), QStringLiteral("Corvanta"));
        QCOMPARE(listed.valid(), true);
        QCOMPARE(listed.changeLog(), QStringLiteral("# Changes"));
        QCOMPARE(listed.fullVersion(), version + suffix);
    }

    // The three results are separate columns because none follows from the others: some pairs are
    // neither greater, smaller nor equal. Code using these operators must not conclude "older"
    // from "not newer and not equal".
    void ordering_data()
    {
        // left, its suffix, right, its suffix, left > right, right > left, left == right
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("leftSuffix");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("rightSuffix");
        QTest::addColumn<bool>("greater");
        QTest::addColumn<bool>("smaller");
        QTest::addColumn<bool>("equal");

        // Compared as text, 9 would beat 13; as numbers the second place decides with 13 > 9, and
        // the 99 at the end is not reached.
        QTest::newRow("numbers, not text") << "1.13.0.32" << "" << "1.9.0.99" << "" << true << false << false;
        QTest::newRow("first number decides") << "2.0.0.0" << "" << "1.99.99.99" << "" << true << false << false;
        // Suffixes matter only when all four numbers are equal, so alpha 33 is above release 32.
        QTest::newRow("last number decides") << "1.13.0.33" << "a" << "1.13.0.32" << "" << true << false << false;
        QTest::newRow("same release") << "1.13.0.32" << "" << "1.13.0.32" << "" << false << false << true;
        // For equal numbers the empty suffix ranks highest, then b, then a; this row and the next
        // two check each pair.
        QTest::newRow("release above beta") << "1.13.0.32" << "" << "1.13.0.32" << "b" << true << false << false;
        QTest::newRow("beta above alpha") << "1.13.0.32" << "b" << "1.13.0.32" << "a" << true << false << false;
        QTest::newRow("release above alpha") << "1.13.0.32" << "" << "1.13.0.32" << "a" << true << false << false;
        QTest::newRow("same beta") << "1.13.0.32" << "b" << "1.13.0.32" << "b" << false << false << true;
        // A suffix outside empty, a and b has no rank, so > is false in both directions while the
        // differing suffix also rules out equality.
        QTest::newRow("other suffix ranks nowhere") << "1.13.0.32" << "rc" << "1.13.0.32" << "a" << false << false << false;
        QTest::newRow("other suffix against release") << "1.13.0.32" << "" << "1.13.0.32" << "rc" << false << false << false;
        QTest::newRow("suffixes compared exactly") << "1.13.0.32" << "B" << "1.13.0.32" << "b" << false << false << false;
        // Equality uses the version text and order uses the numbers: 032 and 32 differ as text but
        // both read as 32, so all three results are false.
        QTest::newRow("leading zero: same numbers, other text") << "1.13.0.032" << "" << "1.13.0.32" << "" << false
                                                                << false << false;
        QTest::newRow("malformed compares as 0.0.0.0") << "1.13.0" << "" << "0.0.0.1" << "" << false << true << false;
    }
    void ordering()
    {
        QFETCH(QString, left);
        QFETCH(QString, leftSuffix);
        QFETCH(QString, right);
        QFETCH(QString, rightSuffix);
        QFETCH(bool, greater);
        QFETCH(bool, smaller);
        QFETCH(bool, equal);
        const auto first = entry(left, leftSuffix);
        const auto second = entry(right, rightSuffix);
        QCOMPARE(*first > *second, greater);
        // The smaller case is checked by swapping the operands of the same operator.
        QCOMPARE(*second > *first, smaller);
        QCOMPARE(*first == *second, equal);
        QCOMPARE(*first != *second, !equal);
    }

    void runningBuildAgainstListEntries()
    {
        SoftwareVersion running(QStringLiteral("1.13.0.32b"));
        // Equality looks at version and suffix only: not at validity, id, name or change log.
        SoftwareVersion listed(7, QStringLiteral("Beta"), QStringLiteral("b"), QStringLiteral("1.13.0.32"), false,
                               QStringLiteral("notes"));
        QVERIFY(running == listed);
        QVERIFY(!(running > listed) && !(listed > running));
        SoftwareVersion release(8, QStringLiteral("Release"), QString(), QStringLiteral("1.13.0.32"), true, QString());
        QVERIFY(running != release);
        QVERIFY(release > running);
        QCOMPARE(running.fullVersion(), QStringLiteral("1.13.0.32b"));
    }

    // A member that is missing or of the wrong type takes its default: 0, empty text or false.
    // Nothing is converted, so the string "12" does not become 12 and 1.5 is not cut to 1.
    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("changeLog");

        QTest::newRow("complete") << QByteArray(R"({"id": 12, "name": "Corvanta 1.13", "versionSuffix": "b",
                                      "version": "1.13.0.32", "valid": true, "changeLog": "- fixes"})")
                                  << 12 << "Corvanta 1.13" << "b" << "1.13.0.32" << true << "- fixes";
        QTest::newRow("empty object") << QByteArray("{}") << 0 << "" << "" << "" << false << "";
        QTest::newRow("wrong types") << QByteArray(R"({"id": "12", "name": 5, "versionSuffix": null,
                                         "version": 1.13, "valid": "true", "changeLog": ["x"]})")
                                     << 0 << "" << "" << "" << false << "";
        QTest::newRow("fractional id") << QByteArray(R"({"id": 1.5})") << 0 << "" << "" << "" << false << "";
        QTest::newRow("id beyond 32 bits") << QByteArray(R"({"id": 4294967296})") << 0 << "" << "" << "" << false << "";
        QTest::newRow("negative id") << QByteArray(R"({"id": -3})") << -3 << "" << "" << "" << false << "";
        QTest::newRow("valid 1 is no bool") << QByteArray(R"({"valid": 1})") << 0 << "" << "" << "" << false << "";
    }
    void fromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, id);
        QFETCH(QString, name);
        QFETCH(QString, suffix);
        QFETCH(QString, version);
        QFETCH(bool, valid);
        QFETCH(QString, changeLog);
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
        // A failed parse also yields an empty object, which would satisfy the rows that expect
        // defaults, so the parse is checked before anything is read.
        QCOMPARE(error.error, QJsonParseError::NoError);
        // A failing QCOMPARE returns from the slot at once; the unique_ptr frees the entry on that
        // path too.
        std::unique_ptr<SoftwareVersion> read(SoftwareVersion::fromJson(object));
        QCOMPARE(read->id(), id);
        QCOMPARE(read->name(), name);
        QCOMPARE(read->versionSuffix(), suffix);
        QCOMPARE(read->version(), version);
        QCOMPARE(read->valid(), valid);
        QCOMPARE(read->changeLog(), changeLog);
    }
};

// Supplies a main with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SoftwareVersionTest)
#include "SoftwareVersion_test.moc"
