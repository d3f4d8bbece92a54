#pragma once

// The library running in the host with its remote feed on, inside a network namespace of the
// test's own (run_in_netns.sh), where a peer on plain sockets plays the other simulator; outside
// one the tests skip. Datagrams the peer receives, cut into their records. Waits for what the
// feed's thread does are generous (tens of seconds on a loaded machine) and end as soon as it is
// done; what the feed does by the clock runs on the test's clock.

#include "LibraryFixture.h"
#include "McPeer.h"
#include "Netns.h"
#include "RemoteRecorder.h"

#include "Remote.h"
#include "Utility.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace rmtfeed {

using namespace MPA;
using rmt::Bytes;
using namespace std::chrono_literals;

inline constexpr const char *GROUP = "239.255.1.1";
inline constexpr uint16_t PORT = 49788;
inline constexpr size_t DET = sizeof(RemoteAcDetailTy);
inline constexpr size_t POS = sizeof(RemoteAcPosUpdateTy);

// The feed's setting the preferences callback answers ("planes", "support_remote").
inline int gSupportRemote = -1;

// One datagram the peer received, cut into its records.
struct Dgram
{
    uint8_t type = 0;
    uint8_t ver = 0;
    Bytes bytes;

    // Plane ids of the records, and for animation records their pairs.
    std::vector<uint32_t> Ids() const
    {
        std::vector<uint32_t> ids;
        auto id = [&](size_t ofs) {
            uint32_t v = 0;
            std::memcpy(&v, &bytes[ofs], 4);
            return v;
        };
        size_t rec = type == RMT_MSG_AC_DETAIL ? DET : type == RMT_MSG_AC_POS_UPDATE ? POS : 4;
        if (type == RMT_MSG_AC_ANIM) {
            for (size_t ofs = 8; ofs + 6 <= bytes.size(); ofs += 6 + 2 * size_t(bytes[ofs + 4]))
                ids.push_back(id(ofs));
        } else if (type >= RMT_MSG_AC_DETAIL) {
            for (size_t ofs = 8; ofs + rec <= bytes.size(); ofs += rec)
                ids.push_back(id(ofs));
        }
        return ids;
    }
    std::vector<std::pair<uint8_t, uint8_t>> AnimPairs(uint32_t forId) const
    {
        std::vector<std::pair<uint8_t, uint8_t>> pairs;
        for (size_t ofs = 8; ofs + 6 <= bytes.size(); ofs += 6 + 2 * size_t(bytes[ofs + 4])) {
            uint32_t v = 0;
            std::memcpy(&v, &bytes[ofs], 4);
            if (v == forId)
                for (size_t k = 0; k < bytes[ofs + 4]; ++k)
                    pairs.emplace_back(bytes[ofs + 6 + 2 * k], bytes[ofs + 7 + 2 * k]);
        }
        return pairs;
    }
};

class RemoteFeedTest : public LibraryTest
{
protected:
    static int FeedPrefs(const char *section, const char *key, int dflt)
    {
        const std::string s = section, k = key;
        if (s == "planes" && k == "support_remote")
            return gSupportRemote;
        if (s == "debug" && k == "log_level")
            return 0;
        return dflt;
    }

    void SetUp() override
    {
        LibraryTest::SetUp();
        if (!InOwnNetworkNamespace())
            GTEST_SKIP() << "the remote feed runs only in a network namespace of the test's own (run_in_netns.sh)";
        gSupportRemote = 1;
        SystemUtility::SetWallClockForTesting([this] { return RealMs() + clockOffsetMs.load(); });
        host.SetLocalOrigin(50.0, 8.5);  // the aircraft fly near it: centimetres in the local floats
        StartLibrary();
        glob.prefsFuncInt = FeedPrefs;
        RemoteRecorder::Get().Clear();
        sentBefore = RemoteGetSendStats().datagrams;
    }

    void TearDown() override
    {
        LibraryTest::TearDown();  // aircraft deleted, library ended
        EXPECT_EQ(RemoteGetStatus(), REMOTE_OFF);
        SystemUtility::SetWallClockForTesting({});
        gSupportRemote = -1;
    }

    static int64_t RealMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // Steps frames until the condition holds; false after maxMs of real time.
    bool FramesUntil(const std::function<bool()> &cond, int maxMs = WAIT_MS)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            host.StepFrames(1);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Real time passes (no frames) until the condition holds; false after maxMs.
    static bool Until(const std::function<bool()> &cond, int maxMs = WAIT_MS)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Datagrams sent since the test began (the peer is made before the feed runs).
    uint64_t SentSinceStart() const { return RemoteGetSendStats().datagrams - sentBefore; }

    // Every datagram the feed sent that the peer has not received yet: once the feed's thread
    // has handled everything queued so far, until the peer has as many as were sent.
    std::vector<Dgram> Drain(McPeer &peer)
    {
        std::vector<Dgram> out;
        EXPECT_TRUE(Until([] { return RemoteGetSendStats().pending == 0; }))
            << RemoteGetSendStats().pending << " queued records not handled by the sender";
        const uint64_t sent = SentSinceStart();
        while (peer.Received() < sent) {
            std::optional<Bytes> b = peer.Recv(ARRIVAL_WAIT_MS);
            if (!b) {
                ADD_FAILURE() << "the peer received " << peer.Received() << " of the " << sent << " datagrams sent";
                break;
            }
            Dgram d;
            d.type = b->empty() ? 0xFF : (*b)[0] & 0x0F;
            d.ver = b->empty() ? 0 : (*b)[0] >> 4;
            d.bytes = std::move(*b);
            out.push_back(std::move(d));
        }
        return out;
    }

    static std::vector<Dgram> OfType(const std::vector<Dgram> &all, uint8_t type)
    {
        std::vector<Dgram> out;
        for (const Dgram &d : all)
            if (d.type == type)
                out.push_back(d);
        return out;
    }

    static std::multiset<uint32_t> IdsOf(const std::vector<Dgram> &all, uint8_t type)
    {
        std::multiset<uint32_t> ids;
        for (const Dgram &d : OfType(all, type))
            for (uint32_t id : d.Ids())
                ids.insert(id);
        return ids;
    }

    // An aircraft that stays at a place (and moves as the test changes it).
    TestAircraft &Parked(const std::string &type, const std::string &airline = {}, const std::string &livery = {})
    {
        TestAircraft &ac = Add(type, airline, livery);
        ac.update = [this](TestAircraft &a) {
            const auto &p = places[a.GetModeS_id()];
            a.SetLocation(p.lat, p.lon, p.alt_ft);
        };
        const Place p{50.0 + 0.01 * double(places.size()), 8.5, 1000.0};
        places[ac.GetModeS_id()] = p;
        return ac;
    }

    // Starts the sender (first configuration check with an aircraft), lets the peer show
    // interest, and waits until it sends. The sender is waiting before its socket has joined the
    // group, and a datagram sent before that is not heard: the peer shows its interest again, as
    // a remote client does, until the sender answers.
    void StartSending(McPeer &peer)
    {
        ASSERT_TRUE(ModelsLoaded());
        ASSERT_TRUE(FramesUntil([] { return RemoteGetStatus() == REMOTE_SEND_WAITING; }));
        const RemoteMsgBeaconTy beacon;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        do {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the sender never heard the peer's interest";
            peer.Send(&beacon, sizeof(beacon));
        } while (!Until([] { return RemoteGetStatus() == REMOTE_SENDING; }, 200));
    }

    // Steps frames until every aircraft shows its model: from then on its vertical offset is
    // known and stays (in the frame it becomes known, the position sent differs by it).
    bool ModelsLoaded()
    {
        return FramesUntil([this] {
            return std::all_of(aircraft.begin(), aircraft.end(),
                               [](const std::unique_ptr<TestAircraft> &a) { return a->GetNumInstances() > 0; });
        });
    }

    struct Place
    {
        double lat, lon, alt_ft;
    };
    // A wait for what another thread does: generous, it ends as soon as the condition holds.
    static constexpr int WAIT_MS = 30000;

    std::map<MPAPlaneID, Place> places;
    std::atomic<int64_t> clockOffsetMs{0};
    uint64_t sentBefore = 0;  // datagrams the feed sent before the test
};

}  // namespace rmtfeed
