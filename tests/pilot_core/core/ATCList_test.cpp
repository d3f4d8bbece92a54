/*
 * Drives a list of ATC stations through the events that change it (announcements, position
 * reports, voice information, deletions) and reads it back by callsign, by frequency and as a list
 * for display. Position reports are measured against the own aircraft, whose place comes from the
 * shared sSimulatorData; the fixture sets it before each test and resets it afterwards. A station
 * is listed and found by frequency only once a position report within range has made it visible.
 * Reading the list with true also clears the changed flag, so the order of reads and events
 * matters in the tests of that flag.
 */
#include "ATCList.h"
#include "SimulatorData.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{
// One degree of latitude is 60 nm.
constexpr double OwnLatitude = 50.0;
// Stations share this longitude and differ in latitude alone, so the distance follows from the
// latitude difference without the narrowing of the meridians.
constexpr double OwnLongitude = 8.0;
// NorthBy(80) is 50 + 80 / 60 = 51.333 degrees.
double NorthBy(double nm) { return OwnLatitude + nm / 60.0; }

// Googletest builds a new fixture object for each test, so each starts with a new list;
// sSimulatorData outlives them and has to be put back by hand.
class ATCListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SimulatorState own;
        own.latitude = OwnLatitude;
        own.longitude = OwnLongitude;
        own.altitude = 3000;
        sSimulatorData->SetState(own);
    }
    // Back to the default state, so that tests running later in the same process do not inherit
    // this position.
    void TearDown() override { sSimulatorData->SetState(SimulatorState()); }

    // A visible station on the frequency, the distance north of the own aircraft.
    void Station(const std::string &callsign, uint32_t frequency, double nm = 10)
    {
        // The constants are facility 4, rating 5 and a visual range of 300 nm, beyond each
        // distance these tests use with it. A failed ASSERT leaves only this helper; the calling
        // test goes on.
        ASSERT_TRUE(list.onAtcPosition(callsign, frequency, 4, 5, 300, NorthBy(nm), OwnLongitude)) << callsign;
    }
    std::vector<std::string> Callsigns()
    {
        // Read with false, so that looking at the callsigns does not clear the changed flag.
        std::vector<std::string> names;
        for (const SATCListEntry &entry : list.atcList(false))
            names.push_back(entry.callsign);
        return names;
    }
    // A dash for an empty result lets one comparison cover both "found" and "which one", without
    // dereferencing an empty optional.
    std::string Found(const std::optional<AtcStation> &station) { return station ? station->callsign : "-"; }

    ATCList list;
};
} // namespace

TEST(ATCListStatic, StationSuffixes)
{
    // The suffix counts only after an underscore and in capitals: "TWR" and "EDDF_twr" fail, while
    // "_TWR" passes with nothing before it. A part "T" or "X" in the middle rules a callsign out,
    // also when it is not next to the suffix, as in "X_T_Y_CTR".
    struct Case
    {
        const char *callsign;
        bool station;
    } cases[] = {
        {"EDDF_TWR", true},      {"EDDF_N_GND", true},  {"EDDF_DEL", true},   {"EDGG_CTR", true},
        {"EDDF_APP", true},      {"EDDF_DEP", true},    {"EDWW_FSS", true},   {"EDDF_T_TWR", false},
        {"EDDF_X_APP", false},   {"X_T_Y_CTR", false},  {"EDDF_ATIS", false}, {"EDDF_twr", false},
        {"EDDF_TWR_", false},    {"DLH123", false},     {"UNICOM", false},    {"", false},
        {"_TWR", true},          {"TWR", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ATCList::isAtcStation(c.callsign), c.station) << c.callsign;
}

TEST_F(ATCListTest, StartsWithUnicomAlone)
{
    // A list that has not been read yet reports a change, so its first reader fetches it without a
    // special case.
    EXPECT_TRUE(list.atcListChanged());
    const std::vector<SATCListEntry> entries = list.atcList(true);
    // Asserted, not expected: the lines below index the first entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].callsign, "UNICOM");
    EXPECT_EQ(entries[0].frequency, 122800u);
    EXPECT_EQ(entries[0].facility, 1);
    EXPECT_FALSE(list.atcListChanged());
    // UNICOM is found by frequency though no position was ever reported for it, unlike ordinary
    // stations.
    EXPECT_EQ(Found(list.getAtcStationByExactFrequency(122800)), "UNICOM");
}

TEST_F(ATCListTest, PositionReportsBeyondTheVisualRangeAreIgnored)
{
    // 120 nm against a range of 100: the report is not just hidden, the station is not even
    // stored.
    EXPECT_FALSE(list.onAtcPosition("EDDF_TWR", 119905, 4, 5, 100, NorthBy(120), OwnLongitude));
    EXPECT_FALSE(list.getAtcStationbyCallsign("EDDF_TWR"));

    EXPECT_TRUE(list.onAtcPosition("EDDF_TWR", 119905, 4, 5, 100, NorthBy(80), OwnLongitude));
    const auto station = list.getAtcStationbyCallsign("EDDF_TWR");
    ASSERT_TRUE(station);
    EXPECT_TRUE(station->visible);
    EXPECT_EQ(station->distance, 80);
    EXPECT_EQ(station->frequency, 119905u);
    EXPECT_EQ(station->facility, 4);
    EXPECT_EQ(station->rating, 5);
    EXPECT_EQ(Callsigns(), (std::vector<std::string>{"EDDF_TWR", "UNICOM"}));

    // Moving out of range later keeps the station as it was.
    EXPECT_FALSE(list.onAtcPosition("EDDF_TWR", 118000, 4, 5, 100, NorthBy(150), OwnLongitude));
    // The report is dropped as a whole: neither its new frequency, 118000, nor the distance of 150
    // is taken over.
    EXPECT_EQ(list.getAtcStationbyCallsign("EDDF_TWR")->frequency, 119905u);
    EXPECT_EQ(list.getAtcStationbyCallsign("EDDF_TWR")->distance, 80);
}

TEST_F(ATCListTest, ReportsThatAreNotNumbersOrNotStationsAreIgnored)
{
    // Comparisons with NaN are false, so a check like "distance > range" alone would let such a
    // report through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(list.onAtcPosition("EDDF_TWR", 119905, 4, 5, nan, NorthBy(10), OwnLongitude));
    EXPECT_FALSE(list.onAtcPosition("EDDF_TWR", 119905, 4, 5, 100, nan, OwnLongitude));
    // In range and with sound numbers; only the suffix keeps this one out.
    EXPECT_FALSE(list.onAtcPosition("EDDF_ATIS", 118025, 4, 5, 100, NorthBy(10), OwnLongitude));
    EXPECT_EQ(Callsigns(), (std::vector<std::string>{"UNICOM"}));
}

TEST_F(ATCListTest, DistanceIsRoundedHalfAwayFromZero)
{
    // 12.5 tells the rounding rules apart: half away from zero gives 13, half to even would give
    // 12.
    Station("EDDF_TWR", 119905, 12.5);
    EXPECT_EQ(list.getAtcStationbyCallsign("EDDF_TWR")->distance, 13);
    Station("EDDF_TWR", 119905, 12.4);
    EXPECT_EQ(list.getAtcStationbyCallsign("EDDF_TWR")->distance, 12);
    // The list entry carries the same rounded value as the station, as an unsigned number.
    EXPECT_EQ(list.atcList(false)[0].distance, 12u);
}

TEST_F(ATCListTest, TolerantLookUpProbesFiveKilohertzStepsUpThenDown)
{
    // Tuned to 118000, the look up tries 118005, 118010 and 118015, then 117995, 117990 and
    // 117985, so 118020 is out of reach. Channels ending in 20 or 70 get a fourth step each way:
    // from 118020 up to 118040 and down to 118000.
    struct Case
    {
        uint32_t station;
        uint32_t tuned;
        bool found;
    } cases[] = {
        {118005, 118000, true},  // first upward probe
        {118015, 118000, true},  // third upward probe
        {118020, 118000, false}, // n = 3 for a channel ending in 00
        {117985, 118000, true},  // third downward probe
        {117980, 118000, false},
        {118040, 118020, true},  // n = 4 for a channel ending in 20
        {118000, 118020, true},  // 20 kHz below
        {118045, 118020, false},
        {118090, 118070, true},  // and for 70
        {118095, 118070, false},
        {118050, 118070, true},
        {118090, 118075, true},  // n = 3 for 75
        {118095, 118075, false},
        {118100, 118080, false},
    };
    for (const Case &c : cases)
    {
        // A new list per row, or a station from an earlier row could answer the look up.
        ATCList fresh;
        ASSERT_TRUE(fresh.onAtcPosition("EDDF_TWR", c.station, 4, 5, 300, NorthBy(10), OwnLongitude));
        EXPECT_EQ(fresh.getAtcStationByFrequency(c.tuned).has_value(), c.found)
            << "station " << c.station << " tuned " << c.tuned;
        // No row has the station on the tuned frequency itself, so the exact look up must fail
        // even where the tolerant one succeeds.
        EXPECT_EQ(fresh.getAtcStationByExactFrequency(c.tuned).has_value(), c.station == c.tuned);
    }
}

TEST_F(ATCListTest, LookUpsPreferExactThenNearestThenCallsignOrder)
{
    // Stations are added one by one so that each step adds a single reason to prefer another:
    // exact match first, then distance (20 nm against 40), then the callsign, where EDDK comes
    // before EDDM though it was reported later.
    Station("EDDF_N_TWR", 118005, 30);
    Station("EDDF_TWR", 118000, 40);
    EXPECT_EQ(Found(list.getAtcStationByFrequency(118000)), "EDDF_TWR"); // exact beats nearer probe
    Station("EDDM_TWR", 118000, 20);
    EXPECT_EQ(Found(list.getAtcStationByExactFrequency(118000)), "EDDM_TWR"); // nearest
    Station("EDDK_TWR", 118000, 20);
    EXPECT_EQ(Found(list.getAtcStationByExactFrequency(118000)), "EDDK_TWR"); // equal: callsign order
    // The upward probes come before the downward ones.
    Station("EDDS_TWR", 121005, 90);
    Station("EDDN_TWR", 120995, 5);
    // Direction outranks distance: the station 5 kHz above wins at 90 nm over the one 5 kHz below
    // at 5 nm.
    EXPECT_EQ(Found(list.getAtcStationByFrequency(121000)), "EDDS_TWR");
    // Steps down from 5 would pass zero, where an unsigned frequency wraps round; the answer must
    // simply be empty.
    EXPECT_EQ(Found(list.getAtcStationByFrequency(5)), "-");
}

TEST_F(ATCListTest, StationsWithoutAPositionAreNotListedNorFound)
{
    // An announcement brings number and name but no position. Until one comes, the station has the
    // default frequency 122800, the same as UNICOM, and must not be returned in its place.
    list.onAtcAdd("EDDF_TWR", 1234567, "Jane Doe");
    EXPECT_TRUE(list.getAtcStationbyCallsign("EDDF_TWR"));
    EXPECT_FALSE(list.getAtcStationByExactFrequency(122800)->callsign == "EDDF_TWR");
    EXPECT_EQ(Callsigns(), (std::vector<std::string>{"UNICOM"}));

    Station("EDDF_TWR", 119905);
    const std::vector<SATCListEntry> entries = list.atcList(false);
    ASSERT_EQ(entries.size(), 2u);
    // Name and number from the announcement survive the position report, which fills in frequency,
    // facility, rating and distance.
    EXPECT_EQ(entries[0], (SATCListEntry{"EDDF_TWR", 119905, "Jane Doe", 1234567, 4, 5, 10}));
}

TEST_F(ATCListTest, ClearKeepsUnicom)
{
    Station("EDDF_TWR", 119905);
    Station("EDGG_CTR", 136955);
    list.onAtcAdd("EDDM_APP", 1, "A");
    // Clears the changed flag, so that the change seen below can only come from clear().
    list.atcList(true);
    list.clear();
    EXPECT_TRUE(list.atcListChanged());
    EXPECT_EQ(Callsigns(), (std::vector<std::string>{"UNICOM"}));
    // The announced station was never visible, yet it is removed with the others.
    EXPECT_FALSE(list.getAtcStationbyCallsign("EDDM_APP"));
    ASSERT_TRUE(list.getAtcStationbyCallsign("UNICOM"));
    EXPECT_TRUE(list.getAtcStationbyCallsign("UNICOM")->permanent);
    list.onAtcDelete("UNICOM"); // not a station callsign: ignored
    EXPECT_TRUE(list.getAtcStationbyCallsign("UNICOM"));
}

TEST_F(ATCListTest, ChangedFlagFollowsWhatTheListShows)
{
    // 10.2 and 9.8 both show as 10, so the second report changes nothing a reader could see; 11
    // does.
    Station("EDDF_TWR", 119905, 10.2);
    list.atcList(true);
    EXPECT_FALSE(list.atcListChanged());

    Station("EDDF_TWR", 119905, 9.8); // same rounded distance, nothing else new
    EXPECT_FALSE(list.atcListChanged());
    Station("EDDF_TWR", 119905, 11);
    EXPECT_TRUE(list.atcListChanged());
    list.atcList(true);

    // The distance stays at 11, so that only the facility differs from the last report, and in the
    // next one only the rating.
    ASSERT_TRUE(list.onAtcPosition("EDDF_TWR", 119905, 5, 5, 300, NorthBy(11), OwnLongitude)); // facility
    EXPECT_TRUE(list.atcListChanged());
    list.atcList(true);
    ASSERT_TRUE(list.onAtcPosition("EDDF_TWR", 119905, 5, 7, 300, NorthBy(11), OwnLongitude)); // rating
    EXPECT_TRUE(list.atcListChanged());
    list.atcList(false);
    EXPECT_TRUE(list.atcListChanged()); // only a reset clears it
    list.atcList(true);

    list.onAtcDelete("EDDM_TWR"); // unknown
    EXPECT_FALSE(list.atcListChanged());
    list.onAtcDelete("EDDF_TWR");
    EXPECT_TRUE(list.atcListChanged());
    list.atcList(true);

    // A station announced earlier becomes visible with values equal to its defaults: still a change.
    list.onAtcAdd("EDDK_TWR", 7, "K");
    list.atcList(true);
    // Frequency 122800, facility 1, rating 0 and distance 0 match what the station already held.
    // Comparing these values alone would miss that it has now joined the list.
    ASSERT_TRUE(list.onAtcPosition("EDDK_TWR", 122800, 1, 0, 300, OwnLatitude, OwnLongitude));
    EXPECT_TRUE(list.atcListChanged());
}

TEST_F(ATCListTest, VoiceInfoSetsServerAndChannelOfKnownStations)
{
    Station("EDDF_TWR", 119905);
    // The text splits at the slash into server and channel, and the blanks around both are cut.
    list.onAtcVoiceInfo("EDDF_TWR", " voice.example.net / EDDF_TWR ");
    auto station = list.getAtcStationbyCallsign("EDDF_TWR");
    EXPECT_EQ(station->teamSpeakServer, "voice.example.net");
    EXPECT_EQ(station->teamSpeakChannel, "EDDF_TWR");

    // An empty text keeps what was known. Without a slash only the server is replaced and the
    // channel stays.
    list.onAtcVoiceInfo("EDDF_TWR", "");
    EXPECT_EQ(list.getAtcStationbyCallsign("EDDF_TWR")->teamSpeakServer, "voice.example.net");
    list.onAtcVoiceInfo("EDDF_TWR", "other.example.net");
    station = list.getAtcStationbyCallsign("EDDF_TWR");
    EXPECT_EQ(station->teamSpeakServer, "other.example.net");
    EXPECT_EQ(station->teamSpeakChannel, "EDDF_TWR");

    // Voice information for an unknown callsign does not create a station.
    list.onAtcVoiceInfo("EDDM_TWR", "voice.example.net/EDDM_TWR");
    EXPECT_FALSE(list.getAtcStationbyCallsign("EDDM_TWR"));
}

TEST_F(ATCListTest, CopiesStayValidAfterTheStationIsDeleted)
{
    Station("EDDF_TWR", 119905);
    list.onAtcVoiceInfo("EDDF_TWR", "voice.example.net/EDDF_TWR");
    // Found through the first step up, 119905. The optional holds an AtcStation of its own,
    // strings included, so it does not depend on the entry deleted next.
    const auto copy = list.getAtcStationByFrequency(119900);
    list.onAtcDelete("EDDF_TWR");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->teamSpeakChannel, "EDDF_TWR");
    EXPECT_FALSE(list.getAtcStationByFrequency(119900));
}

TEST_F(ATCListTest, TheNumberOfStationsIsBounded)
{
    // The callsigns end in _CTR to pass the suffix check; otherwise the limit would not be what
    // keeps them out.
    for (size_t i = 0; i < ATCList::MaxStations + 50; ++i)
        list.onAtcAdd("S" + std::to_string(i) + "_CTR", 1, "x");
    size_t known = 0;
    for (size_t i = 0; i < ATCList::MaxStations + 50; ++i)
        known += list.getAtcStationbyCallsign("S" + std::to_string(i) + "_CTR").has_value();
    EXPECT_EQ(known, ATCList::MaxStations - 1); // UNICOM takes one place
    list.clear();
    list.onAtcAdd("EDDF_TWR", 1, "x");
    // Clearing frees the places again, so a full list is not stuck.
    EXPECT_TRUE(list.getAtcStationbyCallsign("EDDF_TWR"));
}
