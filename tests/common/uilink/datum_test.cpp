// DATUM values: which texts each datum accepts, what it makes of them, and what the writers put
// in a value.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>

#include "uilink_wire.h"

using namespace uilinktest;

namespace
{
// One row of the table: the id and value passed to On_DATUM, and the text the Recorder should hold
// afterwards.
struct DatumCase
{
    uint16_t id;
    std::string value;
    std::string expected; // the handler call, or empty when the datum is dropped
};

// Integers may have leading spaces and trailing text, so " 1200" and "2000abc" are accepted, but a
// value without digits is dropped. The range check comes before the cut to 16 bits: 70000 passes
// and becomes 4464, while 99999999999 is dropped. Doubles also accept forms such as ".5" and
// "5E-1", but not nan, inf or an overflowing 1e999. One bad field drops the whole datum, with no
// partial call. Text datums accept an empty value.
const std::vector<DatumCase> kDatumCases = {
    // Transponder code: the four digits as one number, cut to 16 bits.
    {0x0100, "7000", "XPDR_CODE_A 7000"},
    {0x0100, "40", "XPDR_CODE_A 40"},
    {0x0100, "0040", "XPDR_CODE_A 40"},
    {0x0100, " 1200", "XPDR_CODE_A 1200"},
    {0x0100, "2000abc", "XPDR_CODE_A 2000"},
    {0x0100, "70000", "XPDR_CODE_A 4464"}, // 70000 - 65536
    {0x0100, "", ""},
    {0x0100, "abc", ""},
    {0x0100, "-", ""},
    {0x0100, "99999999999", ""},
    {0x0101, "1", "XPDR_MODE 1"},
    {0x0102, "whatever", "XPDR_IDENT"},
    {0x0102, "", "XPDR_IDENT"},

    // Radio data: at least radio and frequency; the station may be missing.
    {0x0200, "2|122800|EDDF_TWR", "RADIO_DATA 2 122800 'EDDF_TWR'"},
    {0x0200, "2|122800", "RADIO_DATA 2 122800 ''"},
    {0x0200, "2|122800|", "RADIO_DATA 2 122800 ''"},
    {0x0200, "1|122800|TWR|extra", "RADIO_DATA 1 122800 'TWR'"},
    {0x0200, "2", ""},
    {0x0200, "", ""},
    {0x0200, "x|122800|TWR", ""},
    {0x0202, "2", "RADIO_ACTIVEINDEX 2"},
    {0x0203, "1", "RADIO_DUAL_RECEIVE true"},
    {0x0203, "0", "RADIO_DUAL_RECEIVE false"},
    {0x0203, "2", "RADIO_DUAL_RECEIVE false"},

    // Position: eight fields or nothing.
    {0x0301, "51.5|-0.125|1000|2.5|-3|270|1|990.25", "POSITION_ATTITUDE 51.5 -0.125 1000 2.5 -3 270 true 990.25"},
    {0x0301, "1e1|+2|.5|-0.0|3.|4|0|5E-1", "POSITION_ATTITUDE 10 2 0.5 -0 3 4 false 0.5"},
    {0x0301, "51.5|-0.125|1000|2.5|-3|270|1", ""},
    {0x0301, "51.5|-0.125|abc|2.5|-3|270|1|990.25", ""},
    {0x0301, "nan|-0.125|1000|2.5|-3|270|1|990.25", ""},
    {0x0301, "51.5|inf|1000|2.5|-3|270|1|990.25", ""},
    {0x0301, "1e999|0|0|0|0|0|0|0", ""},
    // One sign at most, in doubles as in integers.
    {0x0301, "+-1|0|0|0|0|0|0|0", ""},
    {0x0301, "-+1|0|0|0|0|0|0|0", ""},
    {0x0301, "--1|0|0|0|0|0|0|0", ""},
    {0x0301, "0|0|0|0|0|0|0|+-5", ""},
    {0x0301, "-1|+1|0|0|0|0|0|-0.5", "POSITION_ATTITUDE -1 1 0 0 0 0 false -0.5"},
    {0x0100, "+-1", ""},
    {0x0100, "-+1", ""},

    // Credentials: ten fields; fewer are dropped, more are ignored.
    {0xDDDD, "DLH1|123|pw|Max M|B738|1|0|1|10.0.0.1|6809",
     "XELT_CREDENTIALS 'DLH1' '123' 'pw' 'Max M' 'B738' true false true '10.0.0.1' 6809"},
    {0xDDDD, "DLH1|123|pw|Max M|B738|1|0|1|10.0.0.1|6809|more",
     "XELT_CREDENTIALS 'DLH1' '123' 'pw' 'Max M' 'B738' true false true '10.0.0.1' 6809"},
    {0xDDDD, "DLH1|123|pw|Max M|B738|1|0|1|10.0.0.1", ""},
    {0xDDDD, "DLH1|123|pw|Max M|B738|1|0|1|10.0.0.1|port", ""},
    {0xDDDE, "-5", "XELT_USE_VOICE -5"},
    {0xDDDE, "3000000000", ""}, // past a signed 32-bit value
    {0xDD00, "2", "XELT_NETWORK_STATUS 2"},
    {0xDDDF, "", "FLIGHT_PLAN ''"},

    // Flags are integers equal to 1; audio effects alone want the exact text "1".
    {0xDDE0, "01", "AC_LABEL true"},
    {0xDDE0, "1", "AC_LABEL true"},
    {0xDDE0, "2", "AC_LABEL false"},
    {0xDDE0, "x", ""},
    {0xDDEA, "1", "AUDIO_EFFECTS true"},
    {0xDDEA, "01", "AUDIO_EFFECTS false"},
    {0xDDEA, "2", "AUDIO_EFFECTS false"},
    {0xDDEA, "1 ", "AUDIO_EFFECTS false"},
    {0xDDEA, "", "AUDIO_EFFECTS false"},

    {0xDDE1, "DLH1", "NETWORK_CALLSIGN 'DLH1'"},
    {0xDDE2, "AAL1|40.5|-73.75|35000|450|90|-1500|1|3", "TCAS_TRAFFIC 'AAL1' 40.5 -73.75 35000 450 90 -1500 '1' '3'"},
    {0xDDE2, "AAL1|40.5|-73.75|35000|450|90|-1500|1", ""},
    {0xDDE3, "-2", "TCAS_ALERT -2"},
    {0xDDE4, "B738DLH", "XELT_MTL 'B738DLH'"},

    // Voice status: connected, transmitting, then at least one radio.
    {0xDDE5, "1|0|1|0", "RADIO_VOICE_STATUS true false [true,false]"},
    {0xDDE5, "0|1|01", "RADIO_VOICE_STATUS false true [true]"},
    {0xDDE5, "1|0", ""},
    {0xDDE5, "1|0|1|y", ""},
    {0xDDE6, "2|80", "RADIO_VOLUME 2 80"},
    {0xDDE6, "2", ""},
    {0xDDE7, "alsa:hw0", "AUDIO_INPUT 'alsa:hw0'"},
    {0xDDE8, "", "AUDIO_OUTPUT ''"},
    {0xDDE9, "65", "AUDIO_PTT '65'"},

    // Emitting stations: the radio, then any number of callsigns.
    {0xDDEB, "1", "AUDIO_EMITTING_STATIONS 1 []"},
    {0xDDEB, "2|EDDF_TWR|DLH1", "AUDIO_EMITTING_STATIONS 2 ['EDDF_TWR','DLH1']"},
    {0xDDEB, "", ""},
    {0xDDEB, "r|A", ""},

    // Ids without a datum.
    {0x0201, "1", ""},
    {0xFFFF, "1", ""},
};
} // namespace

TEST(DatumValues, AcceptAndRejectTable)
{
    for (const auto &c : kDatumCases)
    {
        // A new recorder for each row keeps the calls of earlier rows out of the comparison.
        Recorder recorder;
        recorder.On_DATUM(c.id, c.value);
        // An empty expected text means no call at all, so it becomes an empty list and not a list
        // holding one empty string.
        const std::vector<std::string> expected =
            c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected};
        EXPECT_EQ(recorder.calls, expected) << "datum 0x" << std::hex << c.id << " value '" << c.value << "'";
    }
}

namespace
{
// The value text of a DATUM frame: length (4), opcode (2), id (2), text length (4), text.
std::string ValueOf(const std::vector<uint8_t> &frame)
{
    // Checks the smallest possible length first, so that the opcode bytes can be read. The marker
    // text matches no expected value, so a wrong frame shows up in the failure message. The id is
    // not compared.
    if (frame.size() < 12 || frame[4] != 0x00 || frame[5] != 0x30)
        return "<not a DATUM frame>";
    // The text starts at 4 + 2 + 2 + 4 = 12; a frame of exactly 12 bytes gives an empty string.
    return std::string(frame.begin() + 12, frame.end());
}

// Makes the process use a decimal comma for the C library's number formatting and for C++
// streams, as a host program may do. Builds a small locale with localedef when the system has
// none; false when that is not possible either.
class CommaLocale
{
public:
    // Saves the current locales before changing anything, then tries installed locales and only
    // after that builds one. The destructor undoes the changes whichever way this returns.
    bool Enter()
    {
        // A null name only queries the locale. The result is copied into a string because a later
        // setlocale call may overwrite the returned buffer.
        m_previous = std::setlocale(LC_NUMERIC, nullptr);
        // A default-constructed std::locale is a copy of the current global one.
        m_previousGlobal = std::locale();
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name) != nullptr)
                return Installed();
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        const auto dir = std::filesystem::temp_directory_path() / ("uilink-locale-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // Set before the remaining steps that can fail, so the destructor removes the directory on
        // every later return.
        m_dir = dir;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before localedef reads it.
        std::ofstream(dir / "comma.src") << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                                            "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
                                            "END LC_NUMERIC\n";
        // The single quotes keep a path with spaces together, and -c makes localedef write its
        // output even when it has warnings.
        const std::string command = "localedef -c -i '" + (dir / "comma.src").string() + "' -f UTF-8 '" +
                                    (dir / "xcomma").string() + "' >/dev/null 2>&1";
        // Only a failure to start the command is caught here. If localedef itself fails, setlocale
        // below finds no usable locale and returns null.
        if (std::system(command.c_str()) == -1)
            return false;
        ::setenv("LOCPATH", dir.c_str(), 1);
        // The name is looked up under LOCPATH, so the variable has to be set before this call.
        if (std::setlocale(LC_NUMERIC, "xcomma") == nullptr)
            return false;
        return Installed();
    }

    // Also runs when the test is skipped, so later tests in the process get the earlier number
    // format back. It relies on Enter having saved both locales.
    ~CommaLocale()
    {
        std::setlocale(LC_NUMERIC, m_previous.c_str());
        std::locale::global(m_previousGlobal);
        if (!m_dir.empty())
        {
            ::unsetenv("LOCPATH");
            // The overload with an error code does not throw when removal fails, which matters
            // inside a destructor.
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
    }

private:
    // Changes only the decimal mark; digit grouping keeps the default of the base class, which is
    // none.
    struct CommaPunct : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };

    // Runs once the C locale is set: adds the matching C++ stream locale and reports whether the
    // comma really took effect.
    bool Installed()
    {
        // The locale object owns the facet and deletes it with the last locale that uses it, so
        // there is no matching delete.
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
        char text[32];
        // Probes the C library after the C++ locale has changed. Any result other than "0,5" makes
        // Enter return false and the test skip, since it would prove nothing.
        std::snprintf(text, sizeof(text), "%.1f", 0.5);
        return std::string(text) == "0,5";
    }

    std::string m_previous;
    std::locale m_previousGlobal;
    // Empty unless a locale was built here, which tells the destructor whether LOCPATH and a
    // directory need cleaning up.
    std::filesystem::path m_dir;
};
} // namespace

TEST_F(WireTest, NumbersIgnoreTheProcessLocale)
{
    // Has to stay alive until the last check, because its destructor brings back the earlier
    // number format.
    CommaLocale locale;
    if (!locale.Enter())
        GTEST_SKIP() << "no locale with a decimal comma can be made here";

    m_codec->Send_DATUM_POSITION_ATTITUDE(0.5, -12.25, 1000, 0, 0, 359.5, false, 1234567.125);
    m_codec->Send_DATUM_TCAS_TRAFFIC("A", 0.5, -0.5, 10000, 1, 2, 3, "1", "4");
    // Doubles are written with six decimals and a point whatever the locale, and false becomes 0.
    // In the traffic value only the two coordinates are doubles.
    EXPECT_EQ(ValueOf(ReadFrame()), "0.500000|-12.250000|1000.000000|0.000000|0.000000|359.500000|0|1234567.125000");
    EXPECT_EQ(ValueOf(ReadFrame()), "A|0.500000|-0.500000|10000|1|2|3|1|4");

    Recorder recorder;
    // The reading direction: a parser that followed the comma locale would stop at the point and
    // turn 0.500000 into 0.
    recorder.On_DATUM(0x0301, "0.500000|-12.250000|1000.000000|0|0|0|1|0.125");
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"POSITION_ATTITUDE 0.5 -12.25 1000 0 0 0 true 0.125"});
}

TEST_F(WireTest, TextsInsideFieldListsCannotShiftTheFields)
{
    // The separator is removed from each text, not escaped. Left in, the bar in "DL|H1" would add
    // an eleventh field and move all later ones by one place.
    m_codec->Send_DATUM_XELT_CREDENTIALS("DL|H1", "12|3", "p|w", "Max|M", "B7|38", true, false, false, "10.0.0.1|",
                                         6809);
    m_codec->Send_DATUM_RADIO_DATA(2, 121500, "EDDF|TWR");
    m_codec->Send_DATUM_AUDIO_EMITTING_STATIONS(1, {"A|B", "C"});
    m_codec->Send_DATUM_TCAS_TRAFFIC("N|1", 1, 2, 3, 4, 5, 6, "|1", "2|");

    // The four frames are read in the order they were sent, so the checks below must keep that
    // order.
    const std::string value = ValueOf(ReadFrame());
    EXPECT_EQ(value, "DLH1|123|pw|MaxM|B738|1|0|0|10.0.0.1|6809");
    Recorder recorder;
    // Reading the value back shows that the number of fields and their places survived, not just
    // the text.
    recorder.On_DATUM(0xDDDD, value);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{
                                  "XELT_CREDENTIALS 'DLH1' '123' 'pw' 'MaxM' 'B738' true false false '10.0.0.1' 6809"});
    EXPECT_EQ(ValueOf(ReadFrame()), "2|121500|EDDFTWR");
    // Inside a station name the bar disappears; kept, "A|B" would read as two stations.
    EXPECT_EQ(ValueOf(ReadFrame()), "1|AB|C");
    EXPECT_EQ(ValueOf(ReadFrame()), "N1|1.000000|2.000000|3|4|5|6|1|2");
}

TEST_F(WireTest, OtherDatumWriterTexts)
{
    struct Case
    {
        const char *name;
        std::function<void(const PilotCoreUIProtocol &)> write;
        std::string value;
    };
    // The MTL value keeps its bar because that datum is one text and not a list of fields. The
    // alert uses -2147483647 - 1 because the literal 2147483648 does not fit an int, so it cannot
    // simply be negated. 65535 is the top of the 16-bit code range and must not come out negative.
    const std::vector<Case> cases = {
        {"mode", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_XPDR_MODE(1); }, "1"},
        {"active radio", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_RADIO_ACTIVEINDEX(2); }, "2"},
        {"dual receive off", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_RADIO_DUAL_RECEIVE(false); }, "0"},
        {"network status", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_XELT_NETWORK_STATUS(2); }, "2"},
        {"labels", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_AC_LABEL(true); }, "1"},
        {"callsign", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_NETWORK_CALLSIGN("DLH1"); }, "DLH1"},
        {"alert", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_TCAS_ALERT(-2147483647 - 1); }, "-2147483648"},
        {"MTL", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_XELT_MTL("B738|DLH"); }, "B738|DLH"},
        {"input", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_AUDIO_INPUT("hw:0"); }, "hw:0"},
        {"output", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_AUDIO_OUTPUT("hw:1"); }, "hw:1"},
        {"push-to-talk key", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_AUDIO_PTT("65"); }, "65"},
        {"effects off", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_AUDIO_EFFECTS(false); }, "0"},
        {"silent radio", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_AUDIO_EMITTING_STATIONS(1, {}); }, "1"},
        {"largest code", [](const PilotCoreUIProtocol &c) { c.Send_DATUM_XPDR_CODE_A(65535); }, "65535"},
        {"voice status without radios",
         [](const PilotCoreUIProtocol &c) { c.Send_DATUM_RADIO_VOICE_STATUS(true, true, {}); }, "1|1"},
    };
    // All frames are written before any is read, so the second loop has to walk the table in the
    // same order; a missing or extra frame would shift every later comparison.
    for (const auto &c : cases)
        c.write(*m_codec);
    for (const auto &c : cases)
        EXPECT_EQ(ValueOf(ReadFrame()), c.value) << c.name;

    // A voice status without radios has only two fields, which the reader does not accept.
    Recorder recorder;
    // The reader wants connected, transmitting and at least one radio, so what the writer produces
    // for an empty radio list leads to no handler call.
    recorder.On_DATUM(0xDDE5, "1|1");
    EXPECT_TRUE(recorder.calls.empty());
}
