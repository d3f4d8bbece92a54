// The remote feed.
//
// RecvParse/<kind>: the receiver's check and hand-over of one full datagram (8 KB) of detail
// records, position updates, animation records or remove records, as datagrams and aircraft
// records per second. No socket: the datagrams go straight into the receiver's handling.
//
// SenderFrame/500: the main thread's share of a transfer frame at 500 aircraft (position updates
// and changed animation values of every aircraft, a tenth of them as detail records, queued for
// the sender thread, which sends them meanwhile), timed per frame. It runs the feed, so it needs
// a network namespace of its own: run it as tests/mpa/run_in_netns.sh build/bench/mpa/mpa_remote_bench
// (elsewhere it is skipped).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Aircraft.h"
#include "MPA.h"
#include "Remote.h"
#include "SimHost.h"
#include "Utilities.h"
#include "mpa/NetnsCheck.h"

#include "XPLMUtilities.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- receiver

Bytes Header(uint8_t type)
{
    return Bytes{type, 0, 7, 0, 0, 0, 0, 0};
}

void PutId(Bytes &b, uint32_t id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(id >> (8 * i)));
}

// A full datagram of records of one kind, and its record count.
std::pair<Bytes, size_t> FullDatagram(int kind)
{
    const size_t limit = MPA::RMT_MAX_DATAGRAM;
    Bytes b;
    size_t n = 0;
    switch (kind) {
    case MPA::RMT_MSG_AC_DETAIL:
    case MPA::RMT_MSG_AC_POS_UPDATE:
    case MPA::RMT_MSG_AC_REMOVE: {
        const size_t rec = kind == MPA::RMT_MSG_AC_DETAIL       ? sizeof(MPA::RemoteAcDetailTy)
                           : kind == MPA::RMT_MSG_AC_POS_UPDATE ? sizeof(MPA::RemoteAcPosUpdateTy)
                                                                : sizeof(MPA::RemoteAcRemoveTy);
        b = Header(static_cast<uint8_t>(kind | (kind == MPA::RMT_MSG_AC_DETAIL ? 0x30 : 0)));
        while (b.size() + rec <= limit) {
            PutId(b, static_cast<uint32_t>(++n));
            b.insert(b.end(), rec - 4, 0x11);
        }
        break;
    }
    default:  // animation records of six changed values
        b = Header(MPA::RMT_MSG_AC_ANIM);
        while (b.size() + 18 <= limit) {
            PutId(b, static_cast<uint32_t>(++n));
            b.push_back(6);
            b.push_back(0);
            for (uint8_t idx : {0, 2, 7, 13, 23, 33}) {
                b.push_back(idx);
                b.push_back(0x80);
            }
        }
        break;
    }
    return {b, n};
}

size_t gHanded = 0;

void RecvParse(benchmark::State &state)
{
    const auto [proto, records] = FullDatagram(static_cast<int>(state.range(0)));
    MPA::glob.logLvl = MPA::logFATAL;
    MPA::RemoteCBFctTy cb;
    cb.onAcDetails = [](const MPA::InetAddrTy &, size_t len, const MPA::RemoteMsgAcDetailTy &) { gHanded += len; };
    cb.onAcPosUpdate = [](const MPA::InetAddrTy &, size_t len, const MPA::RemoteMsgAcPosUpdateTy &) { gHanded += len; };
    cb.onAcAnim = [](const MPA::InetAddrTy &, size_t len, const MPA::RemoteMsgAcAnimTy &) { gHanded += len; };
    cb.onAcRemove = [](const MPA::InetAddrTy &, size_t len, const MPA::RemoteMsgAcRemoveTy &) { gHanded += len; };
    struct sockaddr_storage from{};
    auto *in = reinterpret_cast<struct sockaddr_in *>(&from);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.1", &in->sin_addr);
    const std::string fromTxt = "192.0.2.1:49788";

    Bytes buf = proto;
    const uint64_t passedBefore = MPA::RemoteGetRecvStats().passed;
    for (auto _ : state) {
        std::memcpy(buf.data(), proto.data(), 8);  // as a fresh receive would leave the header
        MPA::RmtRecvProcessMsg(cb, buf.data(), buf.size(), false, from, fromTxt);
    }
    if (MPA::RemoteGetRecvStats().passed - passedBefore != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("datagrams were rejected");
    state.counters["bytes"] = static_cast<double>(proto.size());
    state.counters["datagrams_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
    state.counters["aircraft_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * records),
                                                          benchmark::Counter::kIsRate);
}

// ---- sender

// An aircraft that moves a little and changes a few animation values every frame.
class MovingAircraft : public MPA::Aircraft
{
public:
    explicit MovingAircraft(int i) : Aircraft("A320", "", ""), m_i(i) {}
    void UpdatePosition(float, int) override {}

    // The next frame's state, set by the benchmark.
    void Step(float t)
    {
        SetLocation(50.0 + 0.0001 * (m_i % 50) + 0.0001 * t, 8.0 + 0.0001 * (m_i / 50), 3000.0 + m_i);
        drawInfo.heading = 90.0f + t;
        drawInfo.pitch = 2.0f;
        v[MPA::V_CONTROLS_GEAR_RATIO] = 0.5f + 0.5f * std::sin(t);
        v[MPA::V_CONTROLS_FLAP_RATIO] = 0.5f + 0.5f * std::cos(t);
        v[MPA::V_ENGINES_ENGINE_ROTATION_SPEED_RPM] = 2000.0f + 10.0f * t;
        v[MPA::V_ENGINES_ENGINE_ROTATION_ANGLE_DEG] = std::fmod(100.0f * t, 360.0f);
    }

private:
    int m_i;
};

// A simulator folder with the reference files and one package of one model.
std::string MakeSimulatorFolder()
{
    char pattern[] = "/tmp/mpa_remote_bench_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string res = dir + "/Resources/plugins/XELT_CSL/";
    std::filesystem::create_directories(res + "P");
    std::ofstream(res + "related.txt") << "A319 A320 A321\n";
    std::ofstream(res + "Doc8643.txt") << "AIRBUS\tA-320\tA320\tL2J\tM\n";
    std::ofstream(res + "MapIcons.png") << "\x89PNG\r\n\x1a\n";
    std::ofstream(res + "P/a.obj") << "A\n800\nOBJ\n\nTEXTURE white.png\nPOINT_COUNTS 0 0 0 0\n";
    std::ofstream(res + "P/xsb_aircraft.txt") << "EXPORT_NAME P\nOBJ8_AIRCRAFT A320\nOBJ8 SOLID YES P/a.obj\n"
                                                 "ICAO A320\nVERT_OFFSET 2\n";
    return dir;
}

int Prefs(const char *section, const char *key, int dflt)
{
    if (std::string(section) == "planes" && std::string(key) == "support_remote")
        return 1;
    if (std::string(key) == "log_level")
        return MPA::logERR;
    return dflt;
}

void SenderFrame(benchmark::State &state)
{
    if (!InOwnNetworkNamespace()) {
        state.SkipWithError("runs the remote feed: only in a network namespace of its own (run_in_netns.sh)");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    simhost::SimHost &host = simhost::Host();
    host.Reset();
    const std::string sys = MakeSimulatorFolder();
    host.SetSystemPath(sys);
    host.SetDrawing(false);
    host.SetLocalOrigin(50.0, 8.0);
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    const std::string res = sys + "/Resources/plugins/XELT_CSL/";
    if (*MPAMultiplayerInit("Corvanta/mac", res.c_str(), Prefs, "A320", nullptr) != '\0' ||
        *MPALoadCSLPackage(res.c_str()) != '\0') {
        state.SkipWithError("the library did not start");
        return;
    }
    std::vector<std::unique_ptr<MovingAircraft>> aircraft;
    for (int i = 0; i < count; ++i)
        aircraft.push_back(std::make_unique<MovingAircraft>(i));

    // Someone interested: a datagram to the group starts the sender.
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(static_cast<uint16_t>(MPA::glob.remotePort));
    inet_pton(AF_INET, MPA::glob.remoteMCGroup.c_str(), &group.sin_addr);
    for (int frame = 0; frame < 2000 && MPA::RemoteGetStatus() != MPA::REMOTE_SENDING; ++frame) {
        host.StepFrames(1);
        if (MPA::RemoteGetStatus() == MPA::REMOTE_SEND_WAITING) {
            const MPA::RemoteMsgBeaconTy beacon;
            sendto(sock, &beacon, sizeof(beacon), 0, reinterpret_cast<struct sockaddr *>(&group), sizeof(group));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(sock);
    if (MPA::RemoteGetStatus() != MPA::REMOTE_SENDING) {
        state.SkipWithError("the sender did not start");
        return;
    }

    // Transfer frames only (every 0.2 s of network time), called as the flight loop does.
    float now = static_cast<float>(host.SimTime()) + 1.0f;
    for (auto _ : state) {
        now += 0.2f;
        state.PauseTiming();
        for (auto &ac : aircraft)
            ac->Step(now);
        state.ResumeTiming();
        MPA::RemoteAcEnqueueStarts(now);
        for (auto &ac : aircraft)
            MPA::RemoteAcEnqueue(*ac);
        MPA::RemoteAcEnqueueDone();
    }
    state.counters["aircraft"] = count;
    aircraft.clear();
    MPAMultiplayerCleanup();
    host.Reset();
    std::error_code ignored;
    std::filesystem::remove_all(sys, ignored);
}

}  // namespace

BENCHMARK(RecvParse)
    ->ArgName("kind")
    ->Arg(MPA::RMT_MSG_AC_DETAIL)
    ->Arg(MPA::RMT_MSG_AC_POS_UPDATE)
    ->Arg(MPA::RMT_MSG_AC_ANIM)
    ->Arg(MPA::RMT_MSG_AC_REMOVE)
    ->UseRealTime();
BENCHMARK(SenderFrame)->Arg(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
