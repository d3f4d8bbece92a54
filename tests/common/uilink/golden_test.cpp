// Golden UI-link messages: every row is a writer call, the payload bytes it must put on the wire
// (written out by hand from the message tables) and the handler call the decoder must make for
// those bytes.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "uilink_wire.h"

using namespace uilinktest;

namespace
{
// Checks both directions of the UI link against one shared table, so a change to the wire format
// shows up as a mismatch in the writer, the decoder or both. The writer test sends every row
// through the codec and compares the frames read back with the framed payload bytes. The decoder
// tests feed the same bytes to a Recorder, which turns each handler call into a line of text, and
// compare that text with the row. They do so with whole payloads, with one long stream cut into
// random pieces and with payloads that end early. Row order matters only within a test: what is
// read or recorded must come in table order.
struct GoldenRow
{
    // Printed when a check on the row fails. The loops run over the whole table, so this is what
    // tells the failing row from the others.
    const char *name;
    // Run by the writer test only. It takes the codec as const and captures nothing, so any state
    // a message depends on has to be set inside the lambda, as the authentication rows do.
    std::function<void(const PilotCoreUIProtocol &)> write;
    // Opcode and fields without the outer framing, which Frame() adds where a test needs it.
    // Numbers are little-endian and a text is a four-byte count followed by its bytes. In the
    // first row 20 20 is opcode 0x2020, 01 is the radio and B0 DF 01 00 is 0x0001DFB0, or 122800.
    std::vector<uint8_t> payload;
    // Describes what the decoder hands on, which can differ from what the writer was given. The
    // heading -1 travels as FF FF and comes back as 65535, and an audio device's rate comes back
    // empty.
    std::string decoded;
};

// The rate may be left out because it never reaches the wire. One row passes "48000" just to show
// that it adds no bytes to the payload.
AudioDevice Device(const char *id, const char *name, bool input, bool output, bool selected, const char *rate = "")
{
    AudioDevice device;
    device.id = id;
    device.name = name;
    device.input = input;
    device.output = output;
    device.selected = selected;
    device.rate = rate;
    return device;
}

// The arguments follow the order of the decoded text, not that of the wire, where facility comes
// before the controller name and rating before the user id. Keep the two orders apart when adding
// a row.
SATCListEntry Station(const char *callsign, uint32_t frequency, const char *name, uint32_t userId, uint8_t facility,
                      uint8_t rating, uint32_t distance)
{
    SATCListEntry entry;
    entry.callsign = callsign;
    entry.frequency = frequency;
    entry.controllerName = name;
    entry.userId = userId;
    entry.facility = facility;
    entry.rating = rating;
    entry.distance = distance;
    return entry;
}

// A DATUM row has one more layer than the others: opcode 0x3000, a two-byte id, a four-byte count
// and then the value as text, with bars between its fields. Transponder 7000 gives id 0x0100,
// count 4 and the digits "7000", while 40 gives count 2 and "40", as no leading zeros are added.
// After changing a value, recount its characters and correct the count by hand.
const std::vector<GoldenRow> &GoldenTable()
{
    // Built once, on the first call, and then shared by the tests of a run, so the returned
    // reference stays valid and no test may depend on changing a row.
    static const std::vector<GoldenRow> table = {
        {"radio tune COM1 122.800",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_RADIO_TUNE_FREQ(1, 122800); },
         Hex("20 20 01 B0 DF 01 00"), "CL_RADIO_TUNE_FREQ 1 122800"},
        {"network control connect",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_NETWORK_CONTROL(true); },
         Hex("01 10 01 00 00 00 00 00 00 00"), "CL_NETWORK_CONTROL true"},
        {"network control disconnect",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_NETWORK_CONTROL(false); },
         Hex("01 10 00 00 00 00 00 00 00 00"), "CL_NETWORK_CONTROL false"},
        {"authentication key",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_AUTHENTICATION("k3y!"); },
         Hex("00 10 04 00 00 00 6B 33 79 21"), "CL_AUTHENTICATION 'k3y!'"},
        {"transponder toggle",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_TRANSPONDER_TOGGLE(); },
         Hex("01 20 00"), "CL_TRANSPONDER_MODE_TOGGLE"},
        {"transponder ident",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_TRANSPONDER_IDENT(); },
         Hex("02 20 00"), "CL_TRANSPONDER_IDENT"},
        {"text message to the frequency",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_TEXT_MESSAGE("@", "hi"); },
         Hex("10 20 01 00 00 00 40 02 00 00 00 68 69"), "CL_TEXT_MESSAGE '@' 'hi'"},
        {"voice server",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_VOICE_SERVER("v.x:3782"); },
         Hex("21 20 08 00 00 00") + Ascii("v.x:3782"), "CL_VOICE_SERVER 'v.x:3782'"},
        {"METAR request",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_REQUEST_METAR("EDDF"); },
         Hex("31 20 04 00 00 00 45 44 44 46"), "CL_REQUEST_METAR 'EDDF'"},
        {"ATIS request",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_REQUEST_ATIS("EDDF_ATIS"); },
         Hex("30 20 09 00 00 00") + Ascii("EDDF_ATIS"), "CL_REQUEST_ATIS 'EDDF_ATIS'"},
        {"TAF request",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_REQUEST_TAF("EGLL"); },
         Hex("32 20 04 00 00 00 45 47 4C 4C"), "CL_REQUEST_TAF 'EGLL'"},
        {"airport ATC request",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_REQUEST_AIRPORT_ATC("KJFK"); },
         Hex("33 20 04 00 00 00 4B 4A 46 4B"), "CL_REQUEST_AIRPORT_ATC 'KJFK'"},
        {"test aircraft with heading -1",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_REQUEST_ADD_TEST_AIRCRAFT("T1", "B738", 51.5, -0.25, -1); },
         Hex("34 20"
             "02 00 00 00 54 31"
             "04 00 00 00 42 37 33 38"
             "00 00 00 00 00 C0 49 40" // 51.5
             "00 00 00 00 00 00 D0 BF" // -0.25
             "FF FF"),
         "CL_REQUEST_ADD_TEST_AIRCRAFT 'T1' 'B738' 51.5 -0.25 65535"},
        {"test aircraft removal",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_REQUEST_DEL_TEST_AIRCRAFT("T1"); },
         Hex("35 20 02 00 00 00 54 31"), "CL_REQUEST_DEL_TEST_AIRCRAFT 'T1'"},
        {"audio local test off",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_REQUEST_AUDIO_LOCAL_TEST(false); },
         Hex("36 20 00"), "CL_REQUEST_AUDIO_LOCAL_TEST false"},
        {"kill",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_KILL("X", "spam"); },
         Hex("41 20 01 00 00 00 58 04 00 00 00 73 70 61 6D"), "CL_KILL 'X' 'spam'"},
        {"wallop",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_WALLOP("help"); },
         Hex("40 20 04 00 00 00 68 65 6C 70"), "CL_WALLOP 'help'"},
        {"info request",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_REQUEST_INFO("DLH1"); },
         Hex("42 20 04 00 00 00 44 4C 48 31"), "CL_REQUEST_INFO 'DLH1'"},
        {"broadcast request",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_BROADCAST_MESSAGE("all"); },
         Hex("43 20 03 00 00 00 61 6C 6C"), "CL_BROADCAST_MESSAGE 'all'"},
        {"ping at the clock's second",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_PING(); },
         Hex("44 20 00 F1 53 65 00 00 00 00"), "CL_PING 1700000000"},
        {"pong at the clock's second",
         [](const PilotCoreUIProtocol &c) { c.Send_CL_PONG(); },
         Hex("45 20 00 F1 53 65 00 00 00 00"), "CL_PONG 1700000000"},
        {"authentication response",
         [](const PilotCoreUIProtocol &c) {
             // The type has to be set before the send because it supplies the last byte of the
             // response, here 06. The setter is called on the class, not on the codec, so the
             // value outlives this row.
             PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_XPLANE);
             c.Send_SV_AUTHENTICATION_RESPONSE(true);
         },
         Hex("00 20 01 09 00 00 00") + Ascii("1.13.0.32") + Hex("06"),
         "SV_AUTHENTICATION_RESPONSE true '1.13.0.32' 6"},
        {"authentication refused, simulator not known yet",
         [](const PilotCoreUIProtocol &c) {
             // Needed although unknown sounds like a starting value: the row before has just set
             // X-Plane for the whole class, and this row expects 00 as its last byte.
             PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_UNKNOWN);
             c.Send_SV_AUTHENTICATION_RESPONSE(false);
         },
         Hex("00 20 00 09 00 00 00") + Ascii("1.13.0.32") + Hex("00"),
         "SV_AUTHENTICATION_RESPONSE false '1.13.0.32' 0"},
        {"frequency message from the plugin",
         [](const PilotCoreUIProtocol &c) { c.Send_SV_ACTIVE_FREQ_TEXT_MESSAGE("hi", "XELT_SERVER"); },
         Hex("00 21 02 00 00 00 68 69 0B 00 00 00") + Ascii("XELT_SERVER"),
         "SV_ACTIVE_FREQ_TEXT_MESSAGE 'hi' 'XELT_SERVER'"},
        {"private message",
         [](const PilotCoreUIProtocol &c) { c.Send_SV_PRIVATE_MESSAGE("hello", "DLH1"); },
         Hex("01 21 05 00 00 00 68 65 6C 6C 6F 04 00 00 00 44 4C 48 31"), "SV_PRIVATE_MESSAGE 'hello' 'DLH1'"},
        {"wallop from the plugin",
         [](const PilotCoreUIProtocol &c) { c.Send_SV_WALLOP_MESSAGE("w", "SUP"); },
         Hex("02 21 01 00 00 00 77 03 00 00 00 53 55 50"), "SV_WALLOP_MESSAGE 'w' 'SUP'"},
        {"broadcast from the plugin",
         [](const PilotCoreUIProtocol &c) { c.Send_SV_BROADCAST_MESSAGE("b", "SUP"); },
         Hex("03 21 01 00 00 00 62 03 00 00 00 53 55 50"), "SV_BROADCAST_MESSAGE 'b' 'SUP'"},
        {"error message",
         [](const PilotCoreUIProtocol &c) { c.Send_SV_ERROR_MESSAGE("No", "#!"); },
         Hex("05 21 02 00 00 00 4E 6F 02 00 00 00 23 21"), "SV_ERROR_MESSAGE 'No' '#!'"},
        {"ATIS line",
         [](const PilotCoreUIProtocol &c) { c.Send_SV_ATIS_MESSAGE("INFO A"); },
         Hex("04 21 06 00 00 00 49 4E 46 4F 20 41"), "SV_ATIS_MESSAGE 'INFO A'"},
        {"empty ATC list",
         [](const PilotCoreUIProtocol &c) { c.Send_SV_ATC_LIST({}); },
         Hex("00 22 00 00"), "SV_ATC_LIST []"},
        {"ATC list in wire order",
         [](const PilotCoreUIProtocol &c) {
             // Nearly every number differs within a station, so fields written in the wrong order
             // change the bytes. The second station has an empty controller name, which still
             // takes its four count bytes, and a distance of 300, which needs a second byte (2C
             // 01).
             c.Send_SV_ATC_LIST({Station("TWR", 118500, "Al", 1000001, 4, 3, 7),
                                 Station("APP", 120800, "", 2, 5, 7, 300)});
         },
         Hex("00 22 02 00"
             "03 00 00 00 54 57 52" // callsign
             "E4 CE 01 00"          // frequency
             "04"                   // facility
             "02 00 00 00 41 6C"    // controller name
             "03"                   // rating
             "41 42 0F 00"          // user id
             "07 00 00 00"          // distance
             "03 00 00 00 41 50 50"
             "E0 D7 01 00"
             "05"
             "00 00 00 00"
             "07"
             "02 00 00 00"
             "2C 01 00 00"),
         "SV_ATC_LIST [{'TWR' 118500 'Al' 1000001 4 3 7},{'APP' 120800 '' 2 5 7 300}]"},
        {"SELCAL",
         [](const PilotCoreUIProtocol &c) { c.Send_SV_SELCAL("AB-CD", "EDDF_TWR", 119900); },
         Hex("01 22 05 00 00 00") + Ascii("AB-CD") + Hex("08 00 00 00") + Ascii("EDDF_TWR") + Hex("5C D4 01 00"),
         "SV_SELCAL 'AB-CD' 'EDDF_TWR' 119900"},
        {"airport ATC",
         [](const PilotCoreUIProtocol &c) { c.Send_SV_AIRPORT_ATC("none"); },
         Hex("02 22 04 00 00 00 6E 6F 6E 65"), "SV_AIRPORT_ATC 'none'"},
        {"audio devices with their flags",
         [](const PilotCoreUIProtocol &c) {
             // The three devices cover the values of the flags byte: 01 for input, 02 for output
             // and 03 for both. The byte after it is the selection. The decoder splits the one
             // wire list in two, and a device with both flags goes to the input list only, so the
             // handler gets a and c first, then b.
             c.Send_SV_AUDIO_DEVICES({Device("a", "Mic", true, false, true, "48000"),
                                      Device("b", "Spk", false, true, false), Device("c", "Both", true, true, false)});
         },
         Hex("00 23 03 00"
             "01 00 00 00 61 03 00 00 00 4D 69 63 01 01"
             "01 00 00 00 62 03 00 00 00 53 70 6B 02 00"
             "01 00 00 00 63 04 00 00 00 42 6F 74 68 03 00"),
         "SV_AUDIO_DEVICES [{'a' 'Mic' in=true out=false sel=true rate=''},"
         "{'c' 'Both' in=true out=true sel=false rate=''}] [{'b' 'Spk' in=false out=true sel=false rate=''}]"},
        {"audio local test on",
         [](const PilotCoreUIProtocol &c) { c.Send_SV_AUDIO_LOCAL_TEST(true); },
         Hex("10 23 01"), "SV_AUDIO_LOCAL_TEST true"},
        {"DATUM transponder 7000",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_XPDR_CODE_A(7000); },
         Hex("00 30 00 01 04 00 00 00 37 30 30 30"), "XPDR_CODE_A 7000"},
        {"DATUM transponder 0040",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_XPDR_CODE_A(40); },
         Hex("00 30 00 01 02 00 00 00 34 30"), "XPDR_CODE_A 40"},
        {"DATUM ident",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_XPDR_IDENT(); },
         Hex("00 30 02 01 00 00 00 00"), "XPDR_IDENT"},
        {"DATUM transponder mode",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_XPDR_MODE(1); },
         Hex("00 30 01 01 01 00 00 00 31"), "XPDR_MODE 1"},
        {"DATUM radio data without station",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_RADIO_DATA(1, 122800, ""); },
         Hex("00 30 00 02 09 00 00 00") + Ascii("1|122800|"), "RADIO_DATA 1 122800 ''"},
        {"DATUM radio data with station",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_RADIO_DATA(2, 121500, "EDDF_TWR"); },
         Hex("00 30 00 02 11 00 00 00") + Ascii("2|121500|EDDF_TWR"), "RADIO_DATA 2 121500 'EDDF_TWR'"},
        {"DATUM active radio",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_RADIO_ACTIVEINDEX(2); },
         Hex("00 30 02 02 01 00 00 00 32"), "RADIO_ACTIVEINDEX 2"},
        {"DATUM dual receive",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_RADIO_DUAL_RECEIVE(true); },
         Hex("00 30 03 02 01 00 00 00 31"), "RADIO_DUAL_RECEIVE true"},
        {"DATUM position",
         [](const PilotCoreUIProtocol &c) {
             // Floating-point values are written with six decimals and the flag as 1, so -0.1234
             // becomes "-0.123400". The whole value is 73 characters long, the 49 (hex) in the
             // count.
             c.Send_DATUM_POSITION_ATTITUDE(0.5, -12.25, 1000, 2.5, -3, 270, true, -0.1234);
         },
         Hex("00 30 01 03 49 00 00 00") +
             Ascii("0.500000|-12.250000|1000.000000|2.500000|-3.000000|270.000000|1|-0.123400"),
         "POSITION_ATTITUDE 0.5 -12.25 1000 2.5 -3 270 true -0.1234"},
        {"DATUM network status",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_XELT_NETWORK_STATUS(2); },
         Hex("00 30 00 DD 01 00 00 00 32"), "XELT_NETWORK_STATUS 2"},
        {"DATUM credentials",
         [](const PilotCoreUIProtocol &c) {
             // Flags travel as 0 or 1 and the port as decimal digits. The ten fields and their
             // nine bars make 58 characters, 3A in the count.
             c.Send_DATUM_XELT_CREDENTIALS("DLH1", "1234567", "secret", "Max Muster", "B738DLH", false, true, false,
                                           "10.0.0.1", 6809);
         },
         Hex("00 30 DD DD 3A 00 00 00") + Ascii("DLH1|1234567|secret|Max Muster|B738DLH|0|1|0|10.0.0.1|6809"),
         "XELT_CREDENTIALS 'DLH1' '1234567' 'secret' 'Max Muster' 'B738DLH' false true false '10.0.0.1' 6809"},
        {"DATUM use voice -1",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_XELT_USE_VOICE(-1); },
         Hex("00 30 DE DD 02 00 00 00 2D 31"), "XELT_USE_VOICE -1"},
        {"DATUM flight plan keeps its bars",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_FLIGHT_PLAN("I|B738"); },
         Hex("00 30 DF DD 06 00 00 00 49 7C 42 37 33 38"), "FLIGHT_PLAN 'I|B738'"},
        {"DATUM labels off",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_AC_LABEL(false); },
         Hex("00 30 E0 DD 01 00 00 00 30"), "AC_LABEL false"},
        {"DATUM network callsign",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_NETWORK_CALLSIGN("DLH1"); },
         Hex("00 30 E1 DD 04 00 00 00 44 4C 48 31"), "NETWORK_CALLSIGN 'DLH1'"},
        {"DATUM TCAS traffic",
         [](const PilotCoreUIProtocol &c) {
             // Only the first two numbers carry six decimals; the next four are plain integers,
             // sign included. The last two arguments are texts and are copied as they are.
             c.Send_DATUM_TCAS_TRAFFIC("AAL1", 40.5, -73.75, 35000, 450, 90, -1500, "1", "3");
         },
         Hex("00 30 E2 DD 30 00 00 00") + Ascii("AAL1|40.500000|-73.750000|35000|450|90|-1500|1|3"),
         "TCAS_TRAFFIC 'AAL1' 40.5 -73.75 35000 450 90 -1500 '1' '3'"},
        {"DATUM TCAS alert",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_TCAS_ALERT(3); },
         Hex("00 30 E3 DD 01 00 00 00 33"), "TCAS_ALERT 3"},
        {"DATUM MTL code",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_XELT_MTL("B738DLH"); },
         Hex("00 30 E4 DD 07 00 00 00") + Ascii("B738DLH"), "XELT_MTL 'B738DLH'"},
        {"DATUM voice status",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_RADIO_VOICE_STATUS(true, false, {true, false}); },
         Hex("00 30 E5 DD 07 00 00 00") + Ascii("1|0|1|0"), "RADIO_VOICE_STATUS true false [true,false]"},
        {"DATUM radio volume",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_RADIO_VOLUME(2, 80); },
         Hex("00 30 E6 DD 04 00 00 00 32 7C 38 30"), "RADIO_VOLUME 2 80"},
        {"DATUM audio input",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_AUDIO_INPUT("hw:0"); },
         Hex("00 30 E7 DD 04 00 00 00 68 77 3A 30"), "AUDIO_INPUT 'hw:0'"},
        {"DATUM audio output",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_AUDIO_OUTPUT("hw:1"); },
         Hex("00 30 E8 DD 04 00 00 00 68 77 3A 31"), "AUDIO_OUTPUT 'hw:1'"},
        {"DATUM push-to-talk key",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_AUDIO_PTT("65"); },
         Hex("00 30 E9 DD 02 00 00 00 36 35"), "AUDIO_PTT '65'"},
        {"DATUM audio effects on",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_AUDIO_EFFECTS(true); },
         Hex("00 30 EA DD 01 00 00 00 31"), "AUDIO_EFFECTS true"},
        {"DATUM emitting stations",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_AUDIO_EMITTING_STATIONS(2, {"EDDF_TWR", "DLH1"}); },
         Hex("00 30 EB DD 0F 00 00 00") + Ascii("2|EDDF_TWR|DLH1"), "AUDIO_EMITTING_STATIONS 2 ['EDDF_TWR','DLH1']"},
    };
    return table;
}

} // namespace

// ReadFrame is not called until the whole table has been written, so the frames of all rows add up
// in what is waiting to be read.
TEST_F(WireTest, WritersPutTheGoldenFramesOnTheWire)
{
    // All frames first, then the reading: frames of one connection arrive in the order written.
    for (const auto &row : GoldenTable())
        row.write(*m_codec);
    // Must walk the table in the same order as the writing loop. A row that sends no frame, or
    // two, shifts every later comparison, so with many failures look at the first name reported.
    for (const auto &row : GoldenTable())
        EXPECT_EQ(ReadFrame(), Frame(row.payload)) << row.name;
}

// The explicit length 6 keeps the NUL in the text; without it the string would end after the first
// two bytes. The 70000 further characters push the count past 65535, so a count cut to 16 bits
// would be noticed.
TEST_F(WireTest, TextsOfEveryLengthKeepTheirBytes)
{
    // A text is its byte count and the raw bytes, none changed (UTF-8, controls, NUL).
    const std::string text = std::string("\xC3\xA4\0\n|\x7F", 6) + std::string(70000, 'x');
    m_codec->Send_CL_WALLOP(text);
    const std::vector<uint8_t> expected =
        Hex("40 20 76 11 01 00") + std::vector<uint8_t>(text.begin(), text.end()); // 70006 = 0x011176
    EXPECT_EQ(ReadFrame(), Frame(expected));
}

// Bypasses the framing and gives each payload straight to HandleBuffer, so a failure here points
// at the decoding of fields and not at the splitting of the stream.
TEST_F(FixedClock, DecoderCallsTheGoldenHandlers)
{
    for (const auto &row : GoldenTable())
    {
        // A fresh recorder for each row, so that its calls hold nothing from the rows before.
        Recorder recorder;
        recorder.HandleBuffer(row.payload.data(), static_cast<uint32_t>(row.payload.size()));
        // Comparing the whole list, not just its first entry, also catches a message that reaches
        // no handler or more than one.
        EXPECT_EQ(recorder.calls, std::vector<std::string>{row.decoded}) << row.name;
    }
}

TEST_F(FixedClock, DecoderGetsEveryFrameOfAStreamCutAtRandomPoints)
{
    std::vector<uint8_t> stream;
    std::vector<std::string> expected;
    for (const auto &row : GoldenTable())
    {
        // The framing is needed here, unlike in the test above, because the receiver has to find
        // where each message ends.
        stream = stream + Frame(row.payload);
        expected.push_back(row.decoded);
    }

    // The fixed seed gives the same cuts in every run. The generator runs on from round to round,
    // so to repeat the cuts of a failing round the loop has to start from 0 again.
    std::mt19937 random(4);
    for (int round = 0; round < 50; ++round)
    {
        // Each round starts with a new receiver, so bytes left over from a failed round cannot
        // disturb the next.
        Recorder recorder;
        size_t offset = 0;
        // Odd rounds use pieces of 1 to 7 bytes, even rounds 1 to 97. The 1 added to the draw
        // makes every pass move forward, and the minimum stops at the end of the stream: with 3
        // bytes left and a draw of 5, the piece is 3.
        while (offset < stream.size())
        {
            // Mostly short pieces, so that cuts land inside length fields and inside fields.
            const size_t piece = std::min<size_t>(stream.size() - offset, 1 + random() % (round % 2 ? 7 : 97));
            // The receiver must keep an unfinished frame from one call to the next, and a single
            // piece may also hold the end of one frame and the start of another.
            recorder.OnDataReceived(stream.data() + offset, static_cast<uint32_t>(piece));
            offset += piece;
        }
        // Checked only after the last piece, when no frame may still be pending. A lost, repeated
        // or reordered message fails as well as a wrong one, and the first bad round ends the
        // test.
        ASSERT_EQ(recorder.calls, expected) << "round " << round;
    }
}

TEST_F(FixedClock, CutPayloadsStillReachTheirOwnHandler)
{
    // A payload that ends early is decoded with zero or empty fields and goes to the same handler;
    // a DATUM cut inside its value may be dropped instead, never sent elsewhere.
    for (const auto &row : GoldenTable())
    {
        // The two opcode bytes of a DATUM, 0x3000 in little-endian order. Reading them needs no
        // size check, as every row has at least three bytes.
        const bool isDatum = row.payload[0] == 0x00 && row.payload[1] == 0x30;
        // Starts at 2 because without a full opcode there is no handler to expect, and stops one
        // byte short of the full payload, which the golden test covers. A three-byte row such as
        // the transponder toggle gets a single cut.
        for (size_t cut = 2; cut < row.payload.size(); ++cut)
        {
            Recorder recorder;
            recorder.HandleBuffer(row.payload.data(), static_cast<uint32_t>(cut));
            // Only a DATUM may go unanswered. If it does make a call, the checks below still
            // apply, so it cannot arrive under another name.
            if (isDatum && recorder.calls.empty())
                continue;
            // Has to be an ASSERT, since the next line reads the first call and there may be none.
            ASSERT_EQ(recorder.calls.size(), 1u) << row.name << " cut at " << cut;
            // Only the handler's name is compared, because the arguments change with the cut. The
            // radio tune row cut at 3 keeps its radio but has lost the frequency, so it gives
            // CL_RADIO_TUNE_FREQ with 1 and 0.
            EXPECT_EQ(FirstWord(recorder.calls[0]), FirstWord(row.decoded)) << row.name << " cut at " << cut;
        }
    }
}
