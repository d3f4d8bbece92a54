// Another pilot who flies with this client sends the lines our own writers produce. Each line the
// session writes (pilot position, observer position, parameter word), for typical and edge values
// of the own aircraft, is sent back by the server under another callsign, and what reaches the
// traffic model (or the ATC directory) is checked against the values the line format carries.

#include "SessionFixture.h"

#include <cmath>

using namespace sessiontest;

namespace
{
using Lines = std::vector<std::string>;

// 1024/360 as the single-precision number of the attitude word.
constexpr double kUnits = 2.844444513320923;

// The line with its sender's callsign (the field after the first ":" of a position report, or
// right after the type of the other lines) replaced.
std::string Relayed(const std::string &line, const std::string &own, const std::string &other)
{
    const size_t at = line.find(own);
    EXPECT_NE(at, std::string::npos) << line;
    return at == std::string::npos ? line : line.substr(0, at) + other + line.substr(at + own.size());
}

std::string Num(double value) { return FakeTrafficSink::Num(value); }

struct PositionRow
{
    const char *name;
    // The own aircraft.
    double latitude, longitude, altitude, groundSpeed, pitch, bank, heading;
    bool onGround, transponderOn, ident;
    uint16_t squawk;
    // What the traffic model must receive: the numbers of the six-decimal text, the attitude in
    // units of 360/1024 degree, the ground speed as a whole number of knots (truncated).
    double wantLatitude, wantLongitude, wantAltitude;
    int pitchUnits, bankUnits, headingUnits;
    int32_t wantGroundSpeed;
};

const PositionRow kPositions[] = {
    {"taxiing with decimals", 50.0333, 8.5706, 364.25, 15.25, -2.5, 10.0, 359.9, true, true, false, 1200, 50.0333,
     8.5706, 364.25, -7, 28, 1023, 15},
    {"cruise with a fast ground speed", 51.4706, -0.4619, 37000.5, 1500.25, 2.0, -25.0, 90.0, false, true, false,
     4321, 51.4706, -0.4619, 37000.5, 5, -71, 256, 1500},
    {"standing still", -33.9461, 151.1772, 21.0, 0.0, 0.0, 0.0, 0.0, true, false, false, 2000, -33.9461, 151.1772,
     21.0, 0, 0, 0, 0},
    {"just under a knot", 40.6413, -73.7781, 13.0, 0.999999, 0.0, 0.0, 180.0, true, true, false, 7000, 40.6413,
     -73.7781, 13.0, 0, 0, 512, 0},
    {"below sea level, transponder ident", 31.5, 35.5, -1300.75, 99.999, -10.0, 45.0, 359.99, false, true, true,
     7700, 31.5, 35.5, -1300.75, -28, 128, 1023, 99},
    {"near the pole and the date line", 89.999999, -179.999999, 45000.0, 612.5, 30.0, -60.0, 270.5, false, true,
     false, 1, 89.999999, -179.999999, 45000.0, 85, -170, 769, 612},
    {"seven decimals are cut to six", 50.12345678, 8.98765432, 1000.1234567, 250.9999, 0.0, 0.0, 10.0, false, true,
     false, 7777, 50.123457, 8.987654, 1000.123457, 0, 0, 28, 250},
};

std::string ExpectedPosition(const std::string &callsign, const PositionRow &row)
{
    return "position " + callsign + " " + Num(row.wantLatitude) + " " + Num(row.wantLongitude) + " " +
           Num(row.wantAltitude) + " " + Num(row.pitchUnits / kUnits) + " " + Num(row.bankUnits / kUnits) + " " +
           Num(row.headingUnits / kUnits) + " " + std::to_string(row.wantGroundSpeed) + " " +
           (row.onGround ? "ground" : "air") + " " + (row.transponderOn || row.ident ? "on" : "off") + " " +
           std::to_string(row.squawk);
}

class OwnLinesTest : public SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        Login();
    }

    // The next line the server receives that begins with the prefix, once `write` has run.
    std::string Written(const std::string &prefix, const std::function<void()> &write)
    {
        const size_t before = server->count(prefix);
        write();
        EXPECT_TRUE(server->waitFor(prefix, before + 1)) << prefix;
        const std::vector<std::string> texts = server->texts(prefix);
        return texts.size() > before ? texts[before] : std::string();
    }
};

TEST_F(OwnLinesTest, OurOwnPositionReportsReachTheTrafficModelWithEveryValue)
{
    for (const PositionRow &row : kPositions)
    {
        SCOPED_TRACE(row.name);
        SimulatorState state = PlacedAircraft();
        state.latitude = row.latitude;
        state.longitude = row.longitude;
        state.altitude = row.altitude;
        state.pressureAltitude = row.altitude - 20.0;
        state.groundSpeed = row.groundSpeed;
        state.pitch = row.pitch;
        state.bank = row.bank;
        state.heading = row.heading;
        state.onGround = row.onGround;
        state.transponderOn = row.transponderOn;
        state.squawk = row.squawk;
        sSimulatorData->SetState(state);
        sSimulatorData->SetIdentActive(row.ident);

        const std::string line = Written("@", [&] { ASSERT_TRUE(session->Send_PlanePosition()); });
        sSimulatorData->SetIdentActive(false);
        const Effects effects = Deliver({Relayed(line, kCallsign, "BAW42")});
        EXPECT_EQ(effects.traffic, Lines{ExpectedPosition("BAW42", row)}) << line;
    }
}

TEST_F(OwnLinesTest, OurOwnParameterWordsReachTheTrafficModel)
{
    for (const uint32_t word : {0u, 0x1Fu, 0x000F7FFFu, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(word);
        const std::string line = Written("-MD", [&] { session->Send_PlaneParameters(word); });
        const Effects effects = Deliver({Relayed(line, kCallsign, "BAW42")});
        EXPECT_EQ(effects.traffic, Lines{"params BAW42 " + std::to_string(word)}) << line;
    }
}

// An observer's report has the layout of a controller's: sent back under a station's callsign it
// reaches the ATC directory with its frequency, range and place.
TEST_F(OwnLinesTest, OurOwnObserverReportsReachTheAtcDirectory)
{
    struct Row
    {
        double latitude, longitude;
        bool hideRating;
        uint8_t facility;
    };
    const Row rows[] = {
        {50.0333, 8.5706, false, 12},      // where the own aircraft is
        {50.51234567, 8.1234567, false, 12}, // half a degree away: within the 50 nm
        {50.0333, 8.5706, true, 1},        // the hidden rating
    };
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.latitude);
        sATCList->clear();
        session->SetHideAdmSupRating(row.hideRating);
        const std::string line = Written(
            "%", [&] { ASSERT_TRUE(session->Send_ATCPosition("99999", "50", row.latitude, row.longitude)); });
        const Effects effects = Deliver({Relayed(line, kCallsign, "EDDF_TWR")});
        EXPECT_EQ(effects.server, Lines{"$CQDLH123:SERVER:VOICE:EDDF_TWR"}) << line;
        const std::optional<AtcStation> station = sATCList->getAtcStationbyCallsign("EDDF_TWR");
        ASSERT_TRUE(station.has_value()) << line;
        EXPECT_EQ(station->frequency, 199999u);
        EXPECT_EQ(station->facility, row.facility);
        EXPECT_EQ(station->rating, 0);
    }
    session->SetHideAdmSupRating(false);
}

// Numbers that other writers may send with decimals are read as decimals; the model's whole
// numbers are truncated toward zero. What is not a number stays dropped.
TEST_F(OwnLinesTest, WholeNumberFieldsSentWithDecimalsAreTruncatedAndNonNumbersDropped)
{
    const std::string word = std::to_string(FakeFsdServer::attitudeWord(0.0, 0.0, 90.0, false));
    const auto report = [&](const std::string &squawk, const std::string &speed) {
        return "@N:AFR7:" + squawk + ":1:50.1:8.6:3000.0:" + speed + ":" + word + ":0";
    };
    const Effects read = Deliver({report("2000", "250.75"), report("2000.0", "-3.9"), report("7000", "1e3"),
                                  report("2000", "nan"), report("2000", "1e10"), report("20x0", "250"),
                                  report("2000", "25O")});
    ASSERT_EQ(read.traffic.size(), 3u) << ::testing::PrintToString(read.traffic);
    EXPECT_NE(read.traffic[0].find(" 250 air on 2000"), std::string::npos) << read.traffic[0];
    EXPECT_NE(read.traffic[1].find(" -3 air on 2000"), std::string::npos) << read.traffic[1];
    EXPECT_NE(read.traffic[2].find(" 1000 air on 7000"), std::string::npos) << read.traffic[2];
}
} // namespace
