/*
 * Feeds colon-separated flight plan lines to FsdFlightPlan::parse and checks the stored fields,
 * the line that toFsdMessage rebuilds, the received flag and the SELCAL check of the remarks. A
 * plan keeps its fields, its SELCAL code and its flag from one parse to the next, so the order of
 * the calls within a test is part of what is tested. Tests that look at UI errors parse through a
 * Recorded, whose callback collects each error text with its sender.
 */
#include "FsdFlightPlan.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Errors = std::vector<std::pair<std::string, std::string>>;

// A 20-field plan line (without "$FP") with the given remarks in field 16.
std::string Plan(const std::string &remarks, const std::string &aircraft = "B738")
{
    // Fifteen fields come before the remarks, the aircraft being field 3. An empty aircraft still
    // leaves its field in place, but a colon within the remarks would shift every later field by
    // one.
    return "DLH4AB:EDDF_DEL:" + aircraft + ":450:EDDF:1200:0:FL360:XX:EGLL:1:10:3:0:EGKK:" + remarks +
           ":ANEKI1L ANEKI Y163 NATOR:I:9:X";
}

struct Recorded
{
    // The callback holds this, so a Recorded has to stay where it was built.
    Recorded() : plan([this](const std::string &text, const std::string &sender) { errors.emplace_back(text, sender); })
    {
    }
    // Declared before plan, so it exists before the callback can run and is destroyed after the
    // plan.
    Errors errors;
    FsdFlightPlan plan;
};
} // namespace

TEST(FsdFlightPlan, SelcalRemarks)
{
    const std::string formatError =
        "The format of the SELCAL remark in your flight plan is invalid, please check the remarks of your flight plan.";
    auto codeError = [](const std::string &code) {
        return "The SELCAL code in your flight plan (" + code +
               ") is invalid, please check the remarks of your flight plan.";
    };
    // An accepted code has four capital letters with each pair rising. BAHK and ABKH each have a
    // falling pair, ABIK contains I, ABNO contains N and O, and AHJMK is one letter too long. A
    // second slash or nothing after "SEL/" is a format error instead, and "SELCAL/" does not count
    // as a SEL/ remark at all.
    struct Case
    {
        std::string remarks;
        std::string code;       // stored afterwards
        std::string error;      // UI error text, empty for none
        std::string logLevel;   // "INF", "WRN" or empty
        std::string logText;
    } cases[] = {
        {"PBN/A1 SEL/AHJM RMK/TCAS", "AHJM", "", "INF", "SELCAL found in FPL: AHJM"},
        {"SEL/ABHK", "ABHK", "", "INF", "SELCAL found in FPL: ABHK"},
        {"SEL/PQRS", "PQRS", "", "INF", "SELCAL found in FPL: PQRS"},
        {"SEL/BAHK", "", codeError("BAHK"), "WRN", "SELCAL code in FPL invalid, code: BAHK"},
        {"SEL/ABKH", "", codeError("ABKH"), "WRN", "SELCAL code in FPL invalid, code: ABKH"},
        {"SEL/ABIK", "", codeError("ABIK"), "WRN", "SELCAL code in FPL invalid, code: ABIK"},
        {"SEL/ABNO", "", codeError("ABNO"), "WRN", "SELCAL code in FPL invalid, code: ABNO"},
        {"SEL/AHJMK", "", codeError("AHJMK"), "WRN", "SELCAL code in FPL invalid, code: AHJMK"},
        {"SEL/ahjm", "", codeError("ahjm"), "WRN", "SELCAL code in FPL invalid, code: ahjm"},
        {"SEL/AB/CD", "", formatError, "WRN", "SELCAL format in FPL invalid, FPL remarks content: SEL/AB/CD"},
        {"RMK/X SEL/", "", formatError, "WRN", "SELCAL format in FPL invalid, FPL remarks content: RMK/X SEL/"},
        {"RMK/TCAS SELCAL/ABCD", "", "", "", ""},
        {"RMK/TCAS", "", "", "", ""},
    };
    for (const Case &c : cases)
    {
        // Every case needs a new plan and log: a used plan would still hold the code of the case
        // before, and a RMK/TCAS row expects an empty one.
        LogCapture log;
        Recorded r;
        r.plan.parse(Plan(c.remarks));
        EXPECT_EQ(r.plan.selcalCode(), c.code) << c.remarks;
        // The whole list is compared, so a second error for the same plan fails as well.
        const Errors expected = c.error.empty() ? Errors{} : Errors{{c.error, "#!"}};
        EXPECT_EQ(r.errors, expected) << c.remarks;
        // Counts any SELCAL warning, whatever its wording, so the accepted codes and the plain
        // remarks must cause none.
        EXPECT_EQ(log.Count("WRN", "SELCAL"), c.logLevel == "WRN" ? 1u : 0u) << c.remarks;
        if (!c.logLevel.empty())
        {
            EXPECT_EQ(log.Count(c.logLevel, c.logText), 1u) << c.remarks;
        }
    }
}

TEST(FsdFlightPlan, AnInvalidCodeKeepsTheEarlierOne)
{
    Recorded r;
    r.plan.parse(Plan("SEL/AHJM"));
    r.plan.parse(Plan("SEL/BAHK"));
    EXPECT_EQ(r.plan.selcalCode(), "AHJM");
    // Remarks without a SEL/ entry neither clear the code nor raise an error, so the single error
    // comes from BAHK.
    r.plan.parse(Plan("RMK/NONE"));
    EXPECT_EQ(r.plan.selcalCode(), "AHJM");
    EXPECT_EQ(r.errors.size(), 1u);
}

TEST(FsdFlightPlan, TheSameRemarksAreCheckedOnlyOnce)
{
    LogCapture log;
    Recorded r;
    r.plan.parse(Plan("SEL/BAHK"));
    r.plan.parse(Plan("SEL/BAHK")); // the periodic reply 30 s later
    EXPECT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(log.Count("WRN", "SELCAL code in FPL invalid"), 1u);

    // Changed remarks are checked again. The repeat on the next line is skipped, which leaves one
    // INF line.
    r.plan.parse(Plan("SEL/AHJM"));
    r.plan.parse(Plan("SEL/AHJM"));
    EXPECT_EQ(log.Count("INF", "SELCAL found in FPL: AHJM"), 1u);
}

TEST(FsdFlightPlan, ReceivedFlagNeedsTheAircraftField)
{
    FsdFlightPlan plan;
    plan.parse(Plan("RMK/X", ""));
    EXPECT_FALSE(plan.isReceived());
    plan.parse(Plan("RMK/X"));
    EXPECT_TRUE(plan.isReceived());
    // An empty field 3 clears the stored type but leaves the flag as it was.
    plan.parse(Plan("RMK/X", ""));
    EXPECT_TRUE(plan.isReceived());
    EXPECT_EQ(plan.field(3), "");
    plan.clearReceived();
    EXPECT_FALSE(plan.isReceived());
}

TEST(FsdFlightPlan, RoundTripToTheNetworkLine)
{
    FsdFlightPlan plan;
    plan.parse("DLH4AB:EDDF_DEL:B738:450:EDDF:1200:0:FL360:XX:EGLL:1:10:3:0:EGKK:PBN/A1 SEL/AHJM:ANEKI1L ANEKI:I:9:X");
    // Two fields do not survive the round trip: the EDDF_DEL received in field 2 goes out as
    // SERVER, and the FL360 of field 8 goes out empty.
    EXPECT_EQ(plan.toFsdMessage(),
              "$FPDLH4AB:SERVER:B738:450:EDDF:1200:0::XX:EGLL:1:10:3:0:EGKK:PBN/A1 SEL/AHJM:ANEKI1L ANEKI:I:9:X");
    EXPECT_EQ(plan.field(1), "DLH4AB");
    EXPECT_EQ(plan.field(2), "");
    EXPECT_EQ(plan.field(8), "");
    EXPECT_EQ(plan.remarks(), "PBN/A1 SEL/AHJM");
    EXPECT_EQ(plan.field(20), "X");
    // Fields are numbered from 1 to 20; a number on either side of that range gives an empty text.
    EXPECT_EQ(plan.field(0), "");
    EXPECT_EQ(plan.field(21), "");
}

TEST(FsdFlightPlan, ShortPlansUpdateOnlyTheirFieldsAndExtraFieldsAreIgnored)
{
    FsdFlightPlan plan;
    plan.parse(Plan("RMK/A"));
    // Four fields arrive, so only B738 and 450 change, to A320 and 430, while fields 5 to 20 keep
    // the values of the first plan.
    plan.parse("DLH4AB:SERVER:A320:430");
    EXPECT_EQ(plan.toFsdMessage(),
              "$FPDLH4AB:SERVER:A320:430:EDDF:1200:0::XX:EGLL:1:10:3:0:EGKK:RMK/A:ANEKI1L ANEKI Y163 NATOR:I:9:X");
    plan.parse(Plan("RMK/A") + ":21:22");
    EXPECT_EQ(plan.field(3), "B738");
    // The surplus must not be joined to the last field, which would give "X:21:22".
    EXPECT_EQ(plan.field(20), "X");
}

TEST(FsdFlightPlan, AnEmptiedLastFieldReplacesTheOldText)
{
    FsdFlightPlan plan;
    plan.parse(Plan("RMK/A"));
    std::string line = Plan("RMK/A");
    // The last colon stays, so the line still has twenty fields. Without it there would be only
    // nineteen, and the old X would be kept.
    line.erase(line.rfind(':') + 1); // field 20 empty
    plan.parse(line);
    EXPECT_EQ(plan.field(20), "");
    EXPECT_EQ(plan.toFsdMessage(),
              "$FPDLH4AB:SERVER:B738:450:EDDF:1200:0::XX:EGLL:1:10:3:0:EGKK:RMK/A:ANEKI1L ANEKI Y163 NATOR:I:9:");
}

TEST(FsdFlightPlan, FieldsCannotBreakTheNetworkLine)
{
    FsdFlightPlan plan;
    plan.parse(Plan("RMK/A"));
    // A colon would add a field and a line break would end the message early, so neither may reach
    // the line that is sent.
    plan.setCallsign("DLH:4AB\r\n");
    const std::string line = plan.toFsdMessage();
    EXPECT_EQ(line.rfind("$FPDLH4AB:SERVER:B738:", 0), 0u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
}

TEST(FsdFlightPlan, AnEmptyLineChangesNoFieldButStillSetsTheReceivedFlag)
{
    FsdFlightPlan plan;
    plan.parse(Plan("RMK/A"));
    const std::string before = plan.toFsdMessage();
    plan.clearReceived(); // the callsign changed, the stored fields stay
    // The flag comes back because field 3 still holds B738 from the first plan.
    plan.parse("");
    EXPECT_TRUE(plan.isReceived());
    EXPECT_EQ(plan.toFsdMessage(), before);

    // With no aircraft type stored, the same empty line leaves the flag unset.
    FsdFlightPlan empty;
    empty.parse("");
    EXPECT_FALSE(empty.isReceived());
    EXPECT_EQ(empty.field(1), "");
}
