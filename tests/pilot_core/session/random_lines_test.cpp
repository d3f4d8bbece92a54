// 100,000 random and damaged lines through the session's line reader and dispatcher: nothing may
// crash, hang, read out of bounds or trip the undefined-behaviour checks (run under the sanitizers
// with scripts/test --asan and --tsan).

#include "ATCList.h"
#include "SimulatorData.h"
#include "TrafficSink.h"
#include "XELTConnection.h"
#include "support/QuietStderr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
// Counts the traffic model's calls.
class CountingSink : public ITrafficSink
{
public:
    void OnNetworkConnected() override { ++calls; }
    void OnNetworkDisconnected() override { ++calls; }
    void NetPlayerPositionReceived(const std::string &, double latitude, double longitude, double altitude, double,
                                   double, double, int32_t, bool, bool, int32_t) override
    {
        // Damaged number fields may spell nan or overflow, and such a position must be rejected
        // before it gets here.
        EXPECT_TRUE(std::isfinite(latitude) && std::isfinite(longitude) && std::isfinite(altitude));
        ++calls;
    }
    void NetPlayerInfoReceived(const std::string &, const std::string &) override { ++calls; }
    void NetPlayerParamsReceived(const std::string &, uint32_t) override { ++calls; }
    void NetPlayerDeleteReceived(const std::string &callsign) override
    {
        ++calls;
        lastDeleted = callsign;
    }
    // The test aircraft and range calls are not counted, so the total reflects network events
    // alone.
    void CreateMtlTestAircraft(const std::string &, const std::string &, double, double, int32_t) override {}
    void DeleteMtlTestAircraft(const std::string &) override {}
    void SetMTLVisibilityRange(int32_t) override {}

    std::atomic<int> calls{0};
    std::string lastDeleted;
};

// Well-formed lines to be damaged. Those addressed to a pilot use DLH123, which must stay the
// callsign the test sets; otherwise they would be ignored as somebody else's.
const std::vector<std::string> kTemplates = {
    "@N:BAW1:2000:1:51.5:-0.5:35000:450:4265725950:0",
    "@S:BAW2:1200:1:-33.9:151.2:100:0:0",
    "%EDDF_TWR:19900:5:50:4:50.05:8.57:0",
    "#AAEDDF_TWR:SERVER:Tom Tower:1000001:x:5:B",
    "#DAEDDF_TWR:1",
    "#DPBAW1:1",
    "-PDBAW1:DLH123:B738BAW",
    "-MDBAW1:DLH123:123456",
    "#TMEDDF_TWR:@19900:Hello$Cworld",
    "#TMEDDF_TWR:DLH123:Contact EDDF_TWR, 119.900",
    "#TMEDDF_CTR:DLH123:CPDLC> CONTACT LANGEN RADAR 127.505",
    "#TMSERVER:DLH123:Welcome",
    "#TMSUP1:*S:Help",
    "#TMSUP1:*:All",
    "#ATEDDF_ATIS:DLH123:INFO A$CRWY 25C",
    "&DSERVER:DLH123:0:EDDF 121250Z CAVOK",
    "$ERSERVER:DLH123:009:First:Second",
    "$ERSERVER:DLH123:008:No flight plan",
    "$FPDLH123:*A:I:A320/L:450:EDDF:1200:0:FL350:EGLL:1:30:2:0:EDDM:PBN/A1 SEL/AHJM:DCT",
    "$CREDDF_TWR:DLH123:SEL:AHJM",
    "$CRSERVER:DLH123:VOICE:EDDF_TWR:voice.example.org/EDDF_TWR",
    "$CRSERVER:DLH123:ATC:EDDF_TWR",
    "$CRBAW1:DLH123:T2:1",
    "$CQEDDF_TWR:DLH123:C?",
    "$CQEDDF_TWR:DLH123:INF",
    "$PISERVER:DLH123:1",
    "!SSERVER:DLH123:XELT:305419896",
    "!RSERVER:DLH123:XELT:12345:2:0:127.0.0.1",
    "$!!SUP1:BAW1:Bye",
    "# Timeout",
};

class Generator
{
public:
    // The same seed gives the same numbers on each run, so a failure can be repeated.
    explicit Generator(uint32_t seed) : m_random(seed) {}

    std::string Line()
    {
        // About one line in four is pure noise. The rest start from a template and so get past the
        // check of the line type more often.
        switch (Below(4))
        {
        case 0:
            return Noise(Below(60));
        default:
            return Mutate(kTemplates[Below(kTemplates.size())]);
        }
    }

    // Gives 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
    size_t Below(size_t n) { return n == 0 ? 0 : m_random() % n; }

private:
    std::string Noise(size_t n)
    {
        static const std::string alphabet = "@%#!&=$*:-0123456789.eE+ABCDEFNSY_\r\t \x80\xff";
        std::string text;
        // About one character in eight can be any byte, including zero and newline; the others
        // come from characters the protocol uses.
        for (size_t i = 0; i < n; ++i)
            text += Below(8) == 0 ? static_cast<char>(m_random()) : alphabet[Below(alphabet.size())];
        return text;
    }

    std::string Mutate(std::string line)
    {
        // Zero to three changes, so about a quarter of the template lines stay intact and reach
        // the handlers behind the parsing.
        const size_t mutations = Below(4);
        // A cut at position 0 leaves nothing to index, so the loop stops on an empty line.
        for (size_t i = 0; i < mutations && !line.empty(); ++i)
        {
            const size_t at = Below(line.size());
            switch (Below(8))
            {
            case 0: // flip a character
                line[at] = static_cast<char>(m_random());
                break;
            case 1: // cut the line
                line.resize(at);
                break;
            case 2: // an extra separator
                line.insert(at, ":");
                break;
            case 3: // a dollar escape
                line.insert(at, Below(2) ? "$" : "$C");
                break;
            case 4: // a long number
                // One digit repeated 1 to 30 times, which at the long end is more than 64 bits can
                // hold.
                line.insert(at, std::string(1 + Below(30), static_cast<char>('0' + Below(10))));
                break;
            case 5: // letters or signs into a number
                line.insert(at, Below(2) ? "x" : "+-");
                break;
            case 6: // a field removed
            {
                const size_t end = line.find(':', at);
                // Erases from the chosen place up to the next colon, which stays, or to the end of
                // the line when there is none.
                line.erase(at, end == std::string::npos ? std::string::npos : end - at);
                break;
            }
            default: // a long text
                line.insert(at, std::string(Below(3000), 'A'));
                break;
            }
        }
        return line;
    }

    std::mt19937 m_random;
};
} // namespace

TEST(SessionRandomLines, HundredThousandDamagedLinesDoNoHarm)
{
    auto sink = std::make_shared<CountingSink>();
    SetTrafficSink(sink);
    SimulatorState own;
    own.latitude = 50.03;
    own.longitude = 8.57;
    own.altitude = 2000;
    // Both radios are on the templates' 119.900, so frequency texts and SELCAL calls pass the
    // tuning check. Being airborne opens the path that sends the flight plan again.
    own.com1Active = 119900;
    own.com2Active = 119900;
    own.onGround = false;
    sSimulatorData->SetState(own);
    // No TCP client: the writers send nothing, and every line is handled.
    auto session = std::make_shared<XELTConnection>();
    ASSERT_TRUE(session->SetCallsign("DLH123"));
    ASSERT_TRUE(session->SetVID("1234567"));

    Generator generator(20240613);
    {
        QuietStderr quiet;
        // This half goes straight to the dispatcher; the second half passes through the line
        // reader first.
        for (int i = 0; i < 50000; ++i)
            session->OnMessage(generator.Line());
        // The other half as a byte stream cut at random places, with both kinds of line ending.
        std::string stream;
        for (int i = 0; i < 50000; ++i)
            stream += generator.Line() + (generator.Below(3) == 0 ? "\r\n" : "\n");
        for (size_t at = 0; at < stream.size();)
        {
            // Pieces of 1 to 9000 bytes: never zero, so the loop always advances, and never past
            // the end of the stream.
            const size_t n = std::min(stream.size() - at, 1 + generator.Below(9000));
            session->OnDataReceived(reinterpret_cast<uint8_t *>(stream.data() + at), static_cast<uint32_t>(n));
            at += n;
        }
        // The temporary string lives until the call returns, so the pointer stays valid for it.
        session->OnDataReceived(reinterpret_cast<uint8_t *>(std::string("\n").data()), 1);
    }

    // Still handles packets.
    const int before = sink->calls.load();
    session->OnMessage("#DPBAW9:1");
    EXPECT_EQ(sink->calls.load(), before + 1);
    EXPECT_EQ(sink->lastDeleted, "BAW9");
    // Guards against an empty success: if nearly all lines were rejected early, the run would
    // prove little.
    EXPECT_GT(before, 1000);

    // The session is shut down before its surroundings are cleared. Sink, directory and simulator
    // data are shared by the whole process and would otherwise carry leftovers into later tests.
    session->Shutdown();
    SetTrafficSink(nullptr);
    sATCList->clear();
    sSimulatorData->TakeRequests();
}
