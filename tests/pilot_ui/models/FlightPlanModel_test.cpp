// The flight-plan model: a network plan record in, the ICAO message, the route status and the
// single fields out; writes that change nothing stay silent; short records are read safely; a
// plan stored on another thread is never seen half-written.

#include <QtTest>

#include <atomic>
#include <thread>

#include "FlightPlanModel.h"

namespace
{
// A record in the network's field order (0 callsign ... 19 second alternate).
QString record(const QStringList &fields)
{
    // The position of a field is its only label, so a missing entry must be passed as an empty
    // string; leaving it out would shift all later fields.
    return fields.join(QLatin1Char(':'));
}

// The tests below copy this list and overwrite single positions: 2 holds the rules, 3 the
// aircraft, 5 and 6 the departure and its time, 8 the altitude, 9 the destination, 10 and 11 hours
// and minutes, 14 and 19 the alternates, 16 the route. Changing a value here changes expected
// texts in several slots.
const QStringList sampleFields = {
    "DLH4AB", "*A", "I", "M/A320/L", "N0450", "EDDF", "830", "0", "F350", "EGLL",
    "1", "5", "2", "30", "EGKK", "PBN/A1B1 DOF/240101", "ANEKI L607 KONAN", "S", "x", "EGSS",
};
} // namespace

// Each slot feeds a fresh model with a colon-separated record and reads the result back through
// the getters or the properties. The message and the status are checked after single writes too,
// which shows that they follow the current fields and not the record as it came in. The last slot
// adds a second thread that stores plans while this one reads.
class FlightPlanModelTest : public QObject
{
    Q_OBJECT
private slots:
    void formatsAReceivedPlan()
    {
        FlightPlanModel model;
        QSignalSpy changed(&model, &FlightPlanModel::flightPlanChanged);
        QVERIFY(!model.isValid());

        model.onFlightPlanReceived(record(sampleFields));
        // A whole record gives one signal, not one for each field it fills.
        QCOMPARE(changed.count(), 1);
        QVERIFY(model.isValid());
        // Times are padded on the left: 830 becomes 0830, and 1 hour with 5 minutes becomes 0105.
        QCOMPARE(model.formattedFP(),
                 QStringLiteral("(FPL-DLH4AB-IS\n"
                                "-M/A320/L\n"
                                "-EDDF0830\n"
                                "-N0450F350 ANEKI L607 KONAN\n"
                                "-EGLL0105 EGKK EGSS\n"
                                "-PBN/A1B1 DOF/240101)"));
        QCOMPARE(model.property("formattedFlightPlan").toString(), model.formattedFP());
        QCOMPARE(model.statusText(), QStringLiteral("(EDDF - EGLL)"));
        QCOMPARE(model.property("statusText").toString(), QStringLiteral("(EDDF - EGLL)"));
        QCOMPARE(model.aircraft(), QStringLiteral("M/A320/L"));
        // The type is the part between the slashes, A320 in M/A320/L.
        QCOMPARE(model.aircraftType(), QStringLiteral("A320"));
        QCOMPARE(model.flightRules(), QStringLiteral("IFR"));
        QCOMPARE(model.plannedAltitude(), QStringLiteral("F350"));
        QCOMPARE(model.formattedAltitude(), QStringLiteral("FL350"));
        QCOMPARE(model.departureAirport(), QStringLiteral("EDDF"));
        QCOMPARE(model.destinationAirport(), QStringLiteral("EGLL"));
        QCOMPARE(model.alternateAirport(), QStringLiteral("EGKK"));
        QCOMPARE(model.secondAlternateAirport(), QStringLiteral("EGSS"));
        QCOMPARE(model.route(), QStringLiteral("ANEKI L607 KONAN"));
    }

    void messageLines_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("message");

        // Padding only lengthens. 12345 stays as it is, and 123 hours with empty minutes give 123
        // followed by 00, so 12300.
        QStringList longTimes = sampleFields;
        longTimes[6] = "12345";
        longTimes[10] = "123";
        longTimes[11] = "";
        QTest::newRow("longer times stay whole, empty minutes padded")
            << longTimes
            << QStringLiteral("(FPL-DLH4AB-IS\n-M/A320/L\n-EDDF12345\n-N0450F350 ANEKI L607 KONAN\n-EGLL12300 EGKK EGSS\n"
                              "-PBN/A1B1 DOF/240101)");

        QStringList yankee = sampleFields;
        yankee[2] = "Y";
        // The blank before the second alternate is written even when there is none, so the line
        // ends in a space. The expected text must keep it.
        yankee[19] = "";
        QTest::newRow("rules Y with type S, no second alternate: a trailing blank")
            << yankee
            << QStringLiteral("(FPL-DLH4AB-YS\n-M/A320/L\n-EDDF0830\n-N0450F350 ANEKI L607 KONAN\n-EGLL0105 EGKK \n"
                              "-PBN/A1B1 DOF/240101)");

        // Built on the previous case, so the second alternate is already empty; clearing position
        // 14 leaves both separators at the end of the line.
        QStringList noAlternates = yankee;
        noAlternates[14] = "";
        QTest::newRow("no alternates: two trailing blanks")
            << noAlternates
            << QStringLiteral("(FPL-DLH4AB-YS\n-M/A320/L\n-EDDF0830\n-N0450F350 ANEKI L607 KONAN\n-EGLL0105  \n"
                              "-PBN/A1B1 DOF/240101)");

        QStringList extra = sampleFields;
        // Twenty fields become 22; the expected message is the same as for the plain sample.
        extra << "ignored" << "also ignored";
        QTest::newRow("positions past 19 ignored")
            << extra
            << QStringLiteral("(FPL-DLH4AB-IS\n-M/A320/L\n-EDDF0830\n-N0450F350 ANEKI L607 KONAN\n-EGLL0105 EGKK EGSS\n"
                              "-PBN/A1B1 DOF/240101)");
    }

    void messageLines()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, message);
        FlightPlanModel model;
        model.onFlightPlanReceived(record(fields));
        QCOMPARE(model.formattedFP(), message);
    }

    // Only the first character of the rules counts, and only as a capital I, V, Y or Z; anything
    // else gives an empty text. In the altitude each capital F becomes FL, as F350F shows with
    // FL350FL, but FL240 is left alone and does not turn into FLL240. Other forms, blanks
    // included, pass through unchanged.
    void flightRulesAndAltitudes_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("expectedRules");
        QTest::addColumn<QString>("altitude");
        QTest::addColumn<QString>("expectedAltitude");
        QTest::newRow("I") << "I" << "IFR" << "F350" << "FL350";
        QTest::newRow("V") << "V" << "VFR" << "A045" << "A045";
        QTest::newRow("Y") << "Y" << "IFR/VFR" << "5500" << "5500";
        QTest::newRow("Z") << "Z" << "VFR/IFR" << "   " << "   ";
        QTest::newRow("first letter decides") << "IX" << "IFR" << "" << "";
        QTest::newRow("lower case") << "i" << "" << "f350" << "f350";
        QTest::newRow("other letter") << "X" << "" << "S1130" << "S1130";
        QTest::newRow("empty") << "" << "" << "F350F" << "FL350FL";
        QTest::newRow("already a level") << "V" << "VFR" << "FL240" << "FL240";
    }

    void flightRulesAndAltitudes()
    {
        QFETCH(QString, rules);
        QFETCH(QString, altitude);
        QStringList fields = sampleFields;
        fields[2] = rules;
        fields[8] = altitude;
        FlightPlanModel model;
        model.onFlightPlanReceived(record(fields));
        // QTEST compares with the named column of the current data row, so the expected values
        // need no QFETCH.
        QTEST(model.flightRules(), "expectedRules");
        QTEST(model.formattedAltitude(), "expectedAltitude");
        // The stored altitude stays as received; the FL form exists only in formattedAltitude().
        QCOMPARE(model.plannedAltitude(), altitude);
    }

    void writesSignalOnlyChanges()
    {
        FlightPlanModel model;
        model.onFlightPlanReceived(record(sampleFields));
        // Created after the plan is stored, so the count starts at zero and covers the writes
        // alone.
        QSignalSpy changed(&model, &FlightPlanModel::flightPlanChanged);

        QVERIFY(model.setProperty("departureAirport", QStringLiteral("EDDF")));
        QCOMPARE(changed.count(), 0);
        model.setDepartureAirport("EDDM");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.statusText(), QStringLiteral("(EDDM - EGLL)"));
        // The new airport shows up next to the old departure time, so the setter replaces one
        // field and keeps the rest of the plan.
        QVERIFY(model.formattedFP().contains(QStringLiteral("\n-EDDM0830\n")));

        const struct
        {
            const char *property;
            // Each value differs from what the sample stored, otherwise the first write would be
            // silent and the count below would not rise.
            QString value;
        } writes[] = {
            {"aircraft", "H/B744/L"},       {"plannedAltitude", "F390"},      {"destinationAirport", "EGKK"},
            {"alternateAirport", "EGLL"},   {"secondAlternateAirport", ""},
        };
        for (const auto &write : writes) {
            // The first write must add exactly one signal and the repeat none, whatever the count
            // was before this pass.
            const int before = changed.count();
            QVERIFY(model.setProperty(write.property, write.value));
            QCOMPARE(changed.count(), before + 1);
            QVERIFY(model.setProperty(write.property, write.value));
            QCOMPARE(changed.count(), before + 1);
            QCOMPARE(model.property(write.property).toString(), write.value);
        }
        QCOMPARE(model.aircraftType(), QStringLiteral("B744"));
        // Section 4 is the fifth line of the message. The final blank belongs to the second
        // alternate, which the last write emptied.
        QCOMPARE(model.formattedFP().section('\n', 4, 4), QStringLiteral("-EGKK0105 EGLL "));
        // Read-only properties refuse writes.
        QVERIFY(!model.setProperty("route", QStringLiteral("DCT")));
        QVERIFY(!model.setProperty("isValid", false));
    }

    void clearEmptiesEverything()
    {
        FlightPlanModel model;
        QSignalSpy changed(&model, &FlightPlanModel::flightPlanChanged);
        model.clear();
        // Unlike the setters, clear() signals even when there was nothing to clear. That makes
        // three signals below: this one, the received plan and the second clear.
        QCOMPARE(changed.count(), 1);

        model.onFlightPlanReceived(record(sampleFields));
        model.clear();
        QCOMPARE(changed.count(), 3);
        QVERIFY(!model.isValid());
        for (const char *property : {"aircraft", "plannedAltitude", "departureAirport", "destinationAirport",
                                     "alternateAirport", "secondAlternateAirport", "route"})
            QVERIFY2(model.property(property).toString().isEmpty(), property);
        QCOMPARE(model.statusText(), QStringLiteral("( - )"));
        // The fixed parts of the message remain without a plan. An empty departure time is padded
        // to 0000, and empty hours and minutes give 00 each.
        QCOMPARE(model.formattedFP(), QStringLiteral("(FPL--\n-\n-0000\n- \n-0000  \n-)"));
        QCOMPARE(model.aircraftType(), QString());
        QCOMPARE(model.flightRules(), QString());
        QCOMPARE(model.formattedAltitude(), QString());
    }

    void shortRecordsLeaveMissingPartsEmpty_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("aircraft");
        QTest::addColumn<QString>("aircraftType");
        QTest::addColumn<QString>("status");
        // Positions count from 0, so the empty text between two colons still takes a place: in the
        // second case C172 is position 3 and EDFE position 5.
        QTest::newRow("callsign only") << "DLH4AB" << "" << "" << "( - )";
        QTest::newRow("up to the departure") << "DLH4AB::V:C172:100:EDFE" << "C172" << "" << "(EDFE - )";
        QTest::newRow("type without its separator") << "DLH4AB::V:C172" << "C172" << "" << "( - )";
        // There is a separator but nothing after it, so the aircraft text is kept and the type is
        // empty.
        QTest::newRow("type with the separator last") << "DLH4AB::V:L/" << "L/" << "" << "( - )";
        QTest::newRow("up to the destination") << "A:B:I:H/B744:N0480:KJFK:1200:0:F370:EGLL" << "H/B744" << "B744"
                                               << "(KJFK - EGLL)";
    }

    void shortRecordsLeaveMissingPartsEmpty()
    {
        QFETCH(QString, value);
        FlightPlanModel model;
        model.onFlightPlanReceived(value);
        // A callsign alone is enough for a valid plan; isValid() does not mean that the plan is
        // complete.
        QVERIFY(model.isValid());
        QTEST(model.aircraft(), "aircraft");
        QTEST(model.aircraftType(), "aircraftType");
        QTEST(model.statusText(), "status");
        QCOMPARE(model.secondAlternateAirport(), QString());
        // Five line breaks make six lines: missing fields leave gaps inside a line but never drop
        // one.
        QCOMPARE(model.formattedFP().count(QLatin1Char('\n')), 5);
    }

    void aPlanStoredOnAnotherThreadIsReadWhole()
    {
        FlightPlanModel model;
        QStringList other = sampleFields;
        other[0] = "BAW12";
        other[5] = "EGLL";
        other[6] = "1015";
        other[9] = "KJFK";
        other[16] = "DCT";
        // Both records and their expected messages are made before the writer starts, so the
        // reading loop has fixed texts to compare with.
        const QString first = record(sampleFields);
        const QString second = record(other);
        model.onFlightPlanReceived(first);
        const QString firstMessage = model.formattedFP();
        model.onFlightPlanReceived(second);
        const QString secondMessage = model.formattedFP();

        std::atomic<bool> stop{false};
        std::thread writer([&] {
            // Even passes store the second record and odd ones the first. Passes 6, 13, 20 and so
            // on clear the model beforehand, so the empty state can be seen as well.
            for (int i = 0; !stop.load(); ++i) {
                if (i % 7 == 6)
                    model.clear();
                model.onFlightPlanReceived(i % 2 ? first : second);
            }
        });
        // Taken from a separate, untouched model, since the shared one is already being changed by
        // the writer.
        const QString clearedMessage = FlightPlanModel().formattedFP();
        for (int i = 0; i < 20000; ++i) {
            const QString message = model.formattedFP();
            // Only three texts are possible. The two plans differ in callsign, departure, time,
            // destination and route, so a message with fields from both would match none of them.
            QVERIFY2(message == firstMessage || message == secondMessage || message == clearedMessage,
                     qPrintable(message));
            // A new plan may be stored between the two calls, so the status is checked on its own
            // and not against the message just read.
            const QString status = model.statusText();
            QVERIFY2(status == "(EDDF - EGLL)" || status == "(EGLL - KJFK)" || status == "( - )", qPrintable(status));
        }
        // The writer looks at the flag only at the top of its loop, so a pass already begun is
        // completed before join() returns.
        stop = true;
        writer.join();
    }
};

// The model needs no window or screen, so a core application is enough. The moc include after it
// is needed because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(FlightPlanModelTest)
#include "FlightPlanModel_test.moc"
