// The test-aircraft view model: fresh callsigns per refresh, a proposed position about 50 m ahead
// of the own aircraft (six decimals), the own heading in whole degrees, and the exact request
// frames at the fake plugin.

#include <QtTest>

#include <cmath>

#include "AddMtlTestAircraftViewModel.h"
#include "SimulatorData.h"
#include "ViewModelTestSupport.h"

using namespace vmtest;

namespace
{
constexpr double Pi = 3.14159265358979323846;

// Builds the expected payload field by field: opcode, two length-prefixed strings, latitude,
// longitude, then a 16-bit heading. Two equal coordinates would hide a swap, so tests use places
// where they differ.
Bytes addRequest(const std::string &callsign, const std::string &mtl, double latitude, double longitude,
                 uint16_t heading)
{
    return Writer().u16(OpAddTestAircraft).str(callsign).str(mtl).f64(latitude).f64(longitude).u16(heading).bytes;
}

// Most decimal fractions have no exact binary form, so the scaled value is compared with its
// nearest whole number within 1e-3. 47.458217 scales to about 47458217 and passes; a seventh
// decimal of 1 leaves a remainder of 0.1 and fails.
bool hasSixDecimals(double value)
{
    const double scaled = value * 1e6;
    return std::fabs(scaled - std::round(scaled)) < 1e-3;
}
} // namespace

// The slots share one environment, and the simulator data behind it is global, so a position set
// in one test is still there in the next. A test that refreshes and checks coordinates must place
// the own aircraft first; the models themselves are made anew in each test.
class AddMtlTestAircraftViewModelTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ViewModelEnvironment> m_env;

    // Writes to the global simulator data, not to a model. A model takes the new position over
    // when refresh() runs, so this call has to come before it.
    void placeOwnAircraft(double latitude, double longitude, double heading)
    {
        sSimulatorData->setPosition(latitude, longitude, 3000, false, 3000);
        sSimulatorData->setAttitude(0, 0, heading);
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<ViewModelEnvironment>();
        // Qt Test runs no test slot when this check fails, so the tests can rely on an established
        // link.
        QVERIFY(m_env->establish());
    }

    void cleanupTestCase() { m_env.reset(); }

    void callsignsCountRefreshes()
    {
        AddMtlTestAircraftViewModel model;
        QStringList callsigns;
        // Eleven rounds go past the step from one digit to two. The number is appended to a fixed
        // "MTL0", so the tenth callsign is "MTL010" and not "MTL10".
        for (int i = 0; i < 11; ++i)
        {
            model.refresh();
            callsigns.append(model.callsign());
        }
        QCOMPARE(callsigns, (QStringList{"MTL01", "MTL02", "MTL03", "MTL04", "MTL05", "MTL06", "MTL07", "MTL08",
                                         "MTL09", "MTL010", "MTL011"}));
        QCOMPARE(model.mtl(), QStringLiteral("A320")); // kept
    }

    void proposedPosition_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<double>("heading");
        QTest::addColumn<int>("wholeHeading");
        // The heading is cut, not rounded: 271.9 must give 271, where rounding would give 272.
        QTest::newRow("Zurich, heading 271.9") << 47.458217 << 8.555475 << 271.9 << 271;
        QTest::newRow("null island, north") << 0.0 << 0.0 << 0.0 << 0;
        QTest::newRow("Sydney, south-east") << -33.946111 << 151.177222 << 135.5 << 135;
        // Meridians lie close together here: with a cosine of about 0.204, 50 m east is about
        // 0.0022 degrees of longitude, against 0.00045 at the equator. A proposal without that
        // correction would fall short of 49 m.
        QTest::newRow("high latitude, east") << 78.246111 << 15.465556 << 89.99 << 89;
        // About 50 m east of 179.99999 is 180.00046, which has to come back as about -179.99954.
        QTest::newRow("across the date line") << -17.755 << 179.99999 << 90.0 << 90;
    }

    void proposedPosition()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(double, heading);
        QFETCH(int, wholeHeading);
        placeOwnAircraft(latitude, longitude, heading);
        AddMtlTestAircraftViewModel model;
        QSignalSpy changed(&model, &AddMtlTestAircraftViewModel::dataChanged);
        model.refresh();
        // Several values change in one refresh, yet the signal comes once.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.heading(), double(wholeHeading));
        QVERIFY(hasSixDecimals(model.latitude()));
        QVERIFY(hasSixDecimals(model.longitude()));

        // Where it is, in metres east and north of the own aircraft (111,111 m a degree).
        double eastDegrees = model.longitude() - longitude;
        // Undoes the date line jump: -179.99954 minus 179.99999 is about -359.99953, and adding
        // 360 gives the true step of about 0.00047 degrees.
        if (eastDegrees < -180)
            eastDegrees += 360;
        const double north = (model.latitude() - latitude) * 111111.0;
        const double east = eastDegrees * 111111.0 * std::cos(latitude * Pi / 180);
        const double distance = std::hypot(north, east);
        // The metre of play on either side covers the rounding to six decimals, where one last
        // digit is about 0.11 m.
        QVERIFY2(distance > 49 && distance < 51, qPrintable(QString::number(distance)));
        // Ahead of the own aircraft, along its heading.
        const double bearing = std::fmod(std::atan2(east, north) * 180 / Pi + 360, 360);
        // Takes the shorter way round the compass. For heading 0 a bearing of 359.9 differs by
        // 359.9 at first, and folding makes that 0.1.
        double off = std::fabs(bearing - heading);
        off = std::min(off, 360 - off);
        QVERIFY2(off < 1.0, qPrintable(QString::number(bearing)));
        QVERIFY(model.longitude() >= -180 && model.longitude() <= 180);
    }

    void writesThroughTheProperties()
    {
        AddMtlTestAircraftViewModel model;
        QSignalSpy changed(&model, &AddMtlTestAircraftViewModel::dataChanged);
        QVERIFY(model.setProperty("heading", 90.7));
        QCOMPARE(model.heading(), 90.0);
        QVERIFY(model.setProperty("heading", 90.2)); // the same whole degree: no change
        QVERIFY(model.setProperty("heading", -12.7));
        // The cut goes toward zero, so -12.7 becomes -12 and not -13. Negative headings are kept
        // as they are, not turned into 0 to 360.
        QCOMPARE(model.heading(), -12.0);
        QVERIFY(model.setProperty("mtl", QStringLiteral("B738")));
        QVERIFY(model.setProperty("mtl", QStringLiteral("B738")));
        QVERIFY(model.setProperty("callsign", QStringLiteral("TEST1")));
        QVERIFY(model.setProperty("latitude", 1.5));
        QVERIFY(model.setProperty("longitude", -2.5));
        // Six changes from eight writes: heading 90, heading -12, type, callsign, latitude and
        // longitude. The 90.2 and the second "B738" change nothing and stay silent.
        QCOMPARE(changed.count(), 6);
    }

    void spawnBeforeAnyRefresh()
    {
        AddMtlTestAircraftViewModel model;
        const std::vector<Bytes> sent = m_env->framesSentBy([&] { model.spawnAircraft(); });
        QCOMPARE(describe(sent), describe({addRequest("", "A320", 0, 0, 0)}));
        // Written out: opcode 0x2034, an empty callsign, "A320", two zero doubles, heading 0.
        QCOMPARE(linktest::hex(sent.at(0)), QByteArray("34 20 00 00 00 00 04 00 00 00 41 33 32 30 "
                                                       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    }

    // The plugin reads the first coordinate as the latitude.
    void spawnSendsTheProposal()
    {
        placeOwnAircraft(47.458217, 8.555475, 271.9);
        AddMtlTestAircraftViewModel model;
        model.refresh();
        model.setMtl(QStringLiteral("B738SWR"));
        const std::vector<Bytes> sent = m_env->framesSentBy([&] {
            model.spawnAircraft();
            // Changing the type must leave the proposal alone, so the second frame differs from
            // the first in this text and nothing else.
            model.setMtl(QStringLiteral("A20NSWR"));
            model.spawnAircraft(); // no refresh between: the same callsign again
        });
        QCOMPARE(describe(sent),
                 describe({addRequest("MTL01", "B738SWR", model.latitude(), model.longitude(), 271),
                           addRequest("MTL01", "A20NSWR", model.latitude(), model.longitude(), 271)}));
        // The frames above were compared with the model's own values, so these two lines tie those
        // values to the real place. 0.001 degrees is about 111 m north and 75 m east here, enough
        // room for the 50 m offset.
        QVERIFY(std::fabs(model.latitude() - 47.458217) < 0.001);
        QVERIFY(std::fabs(model.longitude() - 8.555475) < 0.001);
    }
};

QTEST_MAIN(AddMtlTestAircraftViewModelTest)
#include "AddMtlTestAircraftViewModel_test.moc"
