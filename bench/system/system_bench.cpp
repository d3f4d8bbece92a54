// The plugin as one program in the stand-in host, measured as a pilot runs it: the bridge set up
// as the plugin's enable does it (pilot core, UI-link server, traffic model, the multiplayer-
// aircraft library on the installed models), logged in to the fake network server, a desktop
// program's connection reading everything the plugin sends. The fake server feeds N other pilots
// as position lines (each every 5 s, circling within 40 nm, one in ten on the ground) and answers
// the plugin's information and parameter requests.
//
// Per level of N (0, 100, 200, 500, 1,000 unless --levels says otherwise), once every aircraft is
// drawn, frames run at 90 Hz on the wall clock for --seconds (20) and the program measures:
//   - the main thread's time per frame (on the processor's time-stamp counter, MainThreadUs): the
//     bridge's frame loop (jobs, timers, traffic events, datarefs) and the library's flight-loop
//     pass (median and 99th percentile, and the median per aircraft); of it the time inside the
//     simulator's functions (the host's own work behind each call, which the simulator makes cost
//     what it costs; the host counts it) apart from the plugin's own work;
//   - the plugin's drawing in the window phase (labels, its windows), its own work and the
//     simulator's apart;
//   - the simulator calls per aircraft per frame, by kind (instance positions, dataref reads and
//     writes, terrain probes, coordinate conversions, sound, drawing, the rest), median and 99th
//     percentile, and at the highest level the calls per frame of each function;
//   - the traffic worker's CPU time per 16 ms pass (its thread's CPU time over the run divided by
//     the passes in it; the reports it takes meanwhile included);
//   - the UI data thread's CPU time per 100 ms tick.
// Then, at the highest level, frames at 2 Hz for --seconds: the most jobs and traffic events the
// main thread found waiting at a frame (the queues must stay bounded however slow the frames);
// --slow 0 leaves this out.
//
// The simulator's own aircraft sounds are there (our stand-ins from resources/sounds, as a pilot's
// simulator has them), so the library plays engine, tyre and flap sounds. Each figure with a
// target is printed also as a share of it; every level ends with a line "result: ..." of its
// figures for scripts/bench, which runs the old and the new code side by side.
//
// --main-cpu N keeps the main thread on processor N while frames are measured (the other threads
// stay where they may run). Two programs measured at the same time with the same N then meet the
// same state of that processor, which on a shared machine changes within seconds (see
// bench/system/compare.sh).
//
//   system_bench [--seconds S] [--levels 0,100,200,500,1000] [--slow 1] [--main-cpu N]

#include "ASIOCore.h"
#include "FakeFsdServer.h"
#include "LibraryPassTimer.h"
#include "Log.h"
#include "MPA.h"
#include "ModelFolder.h"
#include "PilotCore.h"
#include "PilotCoreUIProtocol.h"
#include "SimHost.h"
#include "SimulatorData.h"
#include "XELTConnection.h"
#include "XPlaneConnector.h"

#include "XPLMDisplay.h"
#include "XPLMPlugin.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char *const kCodes[] = {"A320BAW", "A320DLH", "B738RYR", "B77WUAE", "A333DLH",
                              "AT76HOP", "DH8D",    "C172",    "P28A",    "B738KLM"};

// The main thread's time: the processor's time-stamp counter, not the thread's CPU clock, whose
// every read is a system call that on this kind of machine also empties the TLB, so that the
// frames' parts (timed between such reads) would carry the measurement's own cost.
double MainThreadUs()
{
    return LibraryPassTimer::ThreadClockUs();
}

// The CPU time (microseconds) of this process's thread with the name, or -1.
double NamedThreadCpuUs(const std::string &name)
{
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        std::getline(comm, taskName);
        if (taskName != name)
            continue;
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = -1;
        schedstat >> ns;
        return ns / 1e3;
    }
    return -1;
}

// Keeps the calling thread on the processor (the threads it starts later would inherit it: called
// once every thread of the plugin runs).
void KeepThreadOn(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
        std::fprintf(stderr, "system_bench: cannot keep the main thread on processor %d\n", cpu);
}

double Percentile(std::vector<double> values, int percent)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<size_t>(percent) / 100)];
}

// The desktop program's end of the UI link: signs in and reads whatever comes.
class UiReader
{
public:
    bool Open(uint16_t port, const std::string &key)
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_socket < 0 || connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        // One frame: length, opcode 0x1000, the key as a length-prefixed text (little-endian).
        std::vector<uint8_t> frame;
        auto le = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                frame.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        le(static_cast<uint32_t>(2 + 4 + key.size()), 4);
        le(0x1000, 2);
        le(static_cast<uint32_t>(key.size()), 4);
        frame.insert(frame.end(), key.begin(), key.end());
        if (send(m_socket, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size()))
            return false;
        m_thread = std::thread([this] {
            std::vector<char> buffer(65536);
            while (recv(m_socket, buffer.data(), buffer.size(), 0) > 0)
                m_bytes += 1;
        });
        return true;
    }
    ~UiReader()
    {
        if (m_socket >= 0)
            shutdown(m_socket, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            close(m_socket);
    }

private:
    int m_socket = -1;
    std::thread m_thread;
    std::atomic<uint64_t> m_bytes{0};
};

// N pilots reporting every 5 s, spread evenly, from a thread of their own.
class Feeder
{
public:
    explicit Feeder(FakeFsdServer &server) : m_server(server)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~Feeder()
    {
        m_stop = true;
        m_thread.join();
    }
    void SetCount(int count) { m_count = count; }

private:
    void Run()
    {
        int64_t slice = 0;
        while (!m_stop)
        {
            // 100 slices of 50 ms make the 5 s round.
            const int count = m_count.load();
            const int64_t s = slice % 100;
            for (int i = static_cast<int>(s * count / 100); i < static_cast<int>((s + 1) * count / 100); ++i)
                Report(i, static_cast<int>(slice / 100));
            ++slice;
            std::this_thread::sleep_for(50ms);
        }
    }
    void Report(int i, int round)
    {
        const double radius = 1.0 + 39.0 * std::fmod(i * 0.6180339887, 1.0);
        const double angle = i * 0.4142135623 + round * 0.01;
        const bool onGround = i % 10 == 0;
        m_server.sendPilotPosition(Callsign(i), "N", 2000 + i % 5000, 50.0 + radius / 60.0 * std::cos(angle),
                                   8.0 + radius / 38.6 * std::sin(angle),
                                   onGround ? 300.0 : 3000.0 + 20.0 * (i % 1000), onGround ? 10 : 250, 2.0, 0.0,
                                   std::fmod(angle * 57.3 + 90.0, 360.0), onGround);
    }

public:
    static std::string Callsign(int i) { return "T" + std::to_string(100000 + i); }

private:
    FakeFsdServer &m_server;
    std::atomic<int> m_count{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Kinds of simulator calls, by function name.
enum CallKind : size_t
{
    kInstance,
    kRead,
    kWrite,
    kProbe,
    kConvert,
    kSound,
    kDraw,
    kOther,
    kKinds
};
const char *const kKindKeys[kKinds] = {"inst", "get", "set", "probe", "conv", "sound", "draw", "other"};
const char *const kKindNames[kKinds] = {"instance position", "dataref reads", "dataref writes", "terrain probes",
                                        "coordinate conversions", "sound", "drawing", "other"};

CallKind KindOf(const std::string &function)
{
    const auto is = [&](const char *prefix) { return function.rfind(prefix, 0) == 0; };
    if (function == "XPLMInstanceSetPosition")
        return kInstance;
    if (is("XPLMGetData"))
        return kRead;
    if (is("XPLMSetData"))
        return kWrite;
    if (function == "XPLMProbeTerrainXYZ")
        return kProbe;
    if (function == "XPLMWorldToLocal" || function == "XPLMLocalToWorld")
        return kConvert;
    if (is("XPLMPlayPCM") || is("XPLMStopAudio") || is("XPLMSetAudio"))
        return kSound;
    if (function.find("Draw") != std::string::npos || function.find("Map") != std::string::npos ||
        function.find("Graphics") != std::string::npos || function.find("Texture") != std::string::npos ||
        function.find("Font") != std::string::npos)
        return kDraw;
    return kOther;
}

// The plugin's drawing in the window phase: a draw callback of the benchmark's own before every
// other one of the phase (registered before the plugin's), and one after the phase.
struct DrawTimer
{
    static inline double timeStart = 0, time = 0;
    static inline uint64_t simStart = 0, sim = 0;
    static inline uint64_t frames = 0;
    static int Begin(XPLMDrawingPhase, int, void *)
    {
        simStart = simhost::Host().EntryTicks();
        timeStart = MainThreadUs();
        return 1;
    }
    static int End(XPLMDrawingPhase, int, void *)
    {
        time = MainThreadUs() - timeStart;
        sim = simhost::Host().EntryTicks() - simStart;
        ++frames;
        return 1;
    }
};

struct Row
{
    int aircraft = 0;
    size_t frames = 0;
    double median = 0, p99 = 0, whole = 0, update = 0, library = 0, worker = 0, uiTick = 0;
    double own = 0, ownP99 = 0, sim = 0, simP99 = 0, draw = 0, drawSim = 0;
    double calls[kKinds + 1][2] = {}; // per aircraft per frame (per frame without aircraft): median, p99
};
} // namespace

int main(int argc, char **argv)
{
    LibraryPassTimer::UseCounterClock(true);
    double seconds = 20;
    bool slow = true;
    std::vector<int> levels = {0, 100, 200, 500, 1000};
    int mainCpu = -1;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string arg = argv[i];
        if (arg == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (arg == "--slow")
            slow = std::atoi(argv[i + 1]) != 0;
        else if (arg == "--main-cpu")
            mainCpu = std::atoi(argv[i + 1]);
        else if (arg == "--levels")
        {
            levels.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');)
                levels.push_back(std::atoi(item.c_str()));
        }
    }

    simhost::SimHost &host = simhost::Host();
    host.Reset();
    char pattern[] = "/tmp/system_bench_XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    InstallModelFolder(dir);
    std::filesystem::copy(std::filesystem::path(XELT_RESOURCES_DIR) / "sounds", dir / "Resources/sounds",
                          std::filesystem::copy_options::recursive);
    host.SetSystemPath(dir.string());
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1); // as the plugin's start does
    host.SetLocalOrigin(50.0, 8.0);
    host.SetTerrainHeight(100.0);
    host.SetFramePeriod(1.0 / 90.0);
    // The simulator's drawing phases run (the plugin draws labels and its windows there).
    host.SetDrawing(true);
    host.SetDouble("sim/flightmodel/position/latitude", 50.0);
    host.SetDouble("sim/flightmodel/position/longitude", 8.0);
    host.SetDouble("sim/flightmodel/position/elevation", 5000.0 * 0.3048);
    host.SetInt("sim/flightmodel/failures/onground_any", 0);
    host.SetInt("sim/cockpit/switches/audio_panel_out", 6);
    host.SetInt("sim/cockpit2/radios/actuators/com1_frequency_hz_833", 122800);
    host.SetInt("sim/cockpit/radios/transponder_mode", 2);
    {
        std::ofstream config(dir / "XELT_Pilot_Client.conf");
        config << "[General]\nUILinkPort=0\nUILinkKey=bench-key\n";
    }

    // Every pilot the plugin asks about gets its aircraft and a parameter word.
    std::atomic<FakeFsdServer *> serverRef{nullptr};
    FakeFsdServer::Options options;
    options.onLine = [&](const std::string &line) {
        FakeFsdServer *server = serverRef.load();
        if (server == nullptr || (line.rfind("-PR", 0) != 0 && line.rfind("-MR", 0) != 0))
            return;
        const std::vector<std::string> f = FakeFsdServer::fields(line.substr(3));
        if (f.size() < 2 || f[1].size() < 2)
            return;
        const int i = std::atoi(f[1].c_str() + 1) - 100000;
        if (line[1] == 'P')
            server->sendPlaneInfo(f[1], f[0], kCodes[std::abs(i) % 10]);
        else
            server->sendPlaneParams(f[1], f[0], 0x3EU | 0x3U << 6 | 3U << 16);
    };
    FakeFsdServer server(options);
    serverRef = &server;

    // What the plugin's enable does before the bridge: its log, the I/O thread, a new session.
    sLog->SetLogPath((dir / "xelt_pilot_core_xpl_bench.log").string());
    PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_XPLANE);
    ASIOCore_Initialize();
    SetXeltConnection(XELTConnection::Make());
    PilotCoreOptions core;
    core.configPath = (dir / "XELT_Pilot_Client.conf").string();
    core.makeVoice = [] { return std::shared_ptr<VoiceControl>(); };
    sPilotCore->SetOptions(core);
    LibraryPassTimer timer; // its first loop before the library's
    XPLMRegisterDrawCallback(&DrawTimer::Begin, xplm_Phase_Window, 1, nullptr); // before the plugin's
    XPLMRegisterDrawCallback(&DrawTimer::End, xplm_Phase_Window, 0, nullptr);
    XPlaneConnector *connector = XPlaneConnector::GetInstance();
    connector->Initialize();
    if (!connector->IsInitialized())
    {
        std::fprintf(stderr, "system_bench: the bridge did not start\n");
        return 1;
    }
    UiReader ui;
    if (!ui.Open(sPilotCore->GetNetworkManager().GetPort(), "bench-key"))
        std::fprintf(stderr, "system_bench: no UI-link connection; the UI data thread has nobody to tell\n");
    const std::shared_ptr<XELTConnection> session = GetXeltConnection();
    session->SetCallsign("DLH123");
    session->SetVID("1234567");
    session->SetPassword("bench");
    session->SetRealName("Bench Pilot");
    session->SetMTLCode("A320DLH");
    session->SetServerIP("127.0.0.1");
    session->SetServerPort(server.port());
    session->Connect();

    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 90.0));
    auto next = Clock::now();
    // One frame as the plugin's flight loop and the host run it; its main-thread time.
    // The plugin's share: the bridge's frame loop and the library's flight-loop pass (timed by two
    // flight loops of the benchmark's own around it), and in it the ticks the host counted inside
    // its functions; the host's own work between the plugin's callbacks is not in it. The plugin's
    // drawing apart (DrawTimer). The simulator calls of the whole frame, by function.
    double wholeFrame = 0, updatePart = 0, libraryPart = 0, drawPart = 0;
    uint64_t simTicks = 0, drawTicks = 0;
    std::vector<uint64_t> countsBefore, countsAfter;
    auto frame = [&] {
        host.EntryCallCounts(countsBefore);
        const uint64_t sim0 = host.EntryTicks();
        const double start = MainThreadUs();
        connector->Update();
        const double update = MainThreadUs() - start;
        const uint64_t updateTicks = host.EntryTicks() - sim0;
        updatePart = update;
        const size_t passes = LibraryPassTimer::ThreadPasses().size();
        const uint64_t drawn = DrawTimer::frames;
        host.StepFrames(1);
        wholeFrame = MainThreadUs() - start;
        host.EntryCallCounts(countsAfter);
        const bool passed = LibraryPassTimer::ThreadPasses().size() > passes;
        libraryPart = passed ? LibraryPassTimer::ThreadPasses().back() : 0.0;
        simTicks = updateTicks + (passed ? LibraryPassTimer::SimPasses().back() : 0);
        drawPart = DrawTimer::frames > drawn ? DrawTimer::time : 0.0;
        drawTicks = DrawTimer::frames > drawn ? DrawTimer::sim : 0;
        return update + libraryPart;
    };
    auto paced = [&](Clock::duration step) {
        next += step;
        std::this_thread::sleep_until(next);
    };
    for (int i = 0; i < 90 * 10 && !connector->GetOnlineIndicator(); ++i)
    {
        frame();
        paced(period);
    }
    if (!connector->GetOnlineIndicator())
    {
        std::fprintf(stderr, "system_bench: not logged in to the fake network server\n");
        return 1;
    }

    std::vector<Row> rows;
    {
        Feeder feeder(server);
        for (int level : levels)
        {
            feeder.SetCount(level);
            // Until every aircraft is drawn, then two seconds more.
            const auto deadline = Clock::now() + 60s;
            next = Clock::now();
            while (connector->GetTraffic().DrawnCount() < static_cast<size_t>(level) && Clock::now() < deadline)
            {
                frame();
                paced(period);
            }
            if (connector->GetTraffic().DrawnCount() > 0)
            {
                timer.StartAfterLoop();
                timer.Record(true, 1 << 16);
            }
            for (int i = 0; i < 180; ++i)
            {
                frame();
                paced(period);
            }
            if (connector->GetTraffic().DrawnCount() != static_cast<size_t>(level))
            {
                std::fprintf(stderr, "system_bench: %zu of %d aircraft drawn\n", connector->GetTraffic().DrawnCount(),
                             level);
                for (const std::string &line : host.LogLines())
                    if (line.find("ERROR") != std::string::npos || line.find("Could not") != std::string::npos)
                        std::fprintf(stderr, "system_bench: simulator log: %s\n", line.c_str());
            }

            if (mainCpu >= 0)
                KeepThreadOn(mainCpu);
            Row row;
            row.aircraft = level;
            std::vector<double> times, wholeTimes, updateTimes, libraryTimes, drawTimes;
            std::vector<uint64_t> simTimes, drawSimTimes;
            std::vector<double> kindCalls[kKinds + 1];
            std::vector<uint64_t> functionCalls; // summed over the frames, by function
            std::vector<CallKind> kinds;         // by function
            const double perAircraft = level > 0 ? 1.0 / level : 1.0;
            const double worker0 = NamedThreadCpuUs("xelt-traffic");
            const double ui0 = NamedThreadCpuUs("xelt-uidata");
            const auto start = Clock::now();
            next = start;
            while (Clock::now() - start < std::chrono::duration<double>(seconds))
            {
                times.push_back(frame());
                wholeTimes.push_back(wholeFrame);
                updateTimes.push_back(updatePart);
                libraryTimes.push_back(libraryPart);
                simTimes.push_back(simTicks);
                drawTimes.push_back(drawPart);
                drawSimTimes.push_back(drawTicks);
                if (kinds.size() < countsAfter.size())
                {
                    const std::vector<std::string> names = host.EntryFunctions();
                    for (size_t f = kinds.size(); f < countsAfter.size(); ++f)
                        kinds.push_back(f < names.size() ? KindOf(names[f]) : kOther);
                    functionCalls.resize(countsAfter.size());
                }
                double byKind[kKinds + 1] = {};
                for (size_t f = 0; f < countsAfter.size(); ++f)
                {
                    const uint64_t n = countsAfter[f] - (f < countsBefore.size() ? countsBefore[f] : 0);
                    functionCalls[f] += n;
                    byKind[kinds[f]] += static_cast<double>(n);
                    byKind[kKinds] += static_cast<double>(n);
                }
                for (size_t k = 0; k <= kKinds; ++k)
                    kindCalls[k].push_back(byKind[k] * perAircraft);
                paced(period);
                if (LibraryPassTimer::ThreadPasses().size() > 60000)
                    timer.Record(true, 1 << 16);
            }
            const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            row.frames = times.size();
            row.median = Percentile(times, 50);
            row.p99 = Percentile(times, 99);
            row.whole = Percentile(wholeTimes, 50);
            row.update = Percentile(updateTimes, 50);
            row.library = Percentile(libraryTimes, 50);
            row.worker = (NamedThreadCpuUs("xelt-traffic") - worker0) / (elapsedMs / 16.0);
            row.uiTick = (NamedThreadCpuUs("xelt-uidata") - ui0) / (elapsedMs / 100.0);
            // The plugin's own work: each frame's time less its time inside the simulator.
            const double tickUs = host.EntryTickSeconds() * 1e6;
            std::vector<double> own, sim, drawOwn, drawSim;
            for (size_t f = 0; f < times.size(); ++f)
            {
                sim.push_back(static_cast<double>(simTimes[f]) * tickUs);
                own.push_back(times[f] - sim.back());
                drawSim.push_back(static_cast<double>(drawSimTimes[f]) * tickUs);
                drawOwn.push_back(drawTimes[f] - drawSim.back());
            }
            row.own = Percentile(own, 50);
            row.ownP99 = Percentile(own, 99);
            row.sim = Percentile(sim, 50);
            row.simP99 = Percentile(sim, 99);
            row.draw = Percentile(drawOwn, 50);
            row.drawSim = Percentile(drawSim, 50);
            for (size_t k = 0; k <= kKinds; ++k)
            {
                row.calls[k][0] = Percentile(kindCalls[k], 50);
                row.calls[k][1] = Percentile(kindCalls[k], 99);
            }
            rows.push_back(row);
            std::printf("%5d aircraft: plugin per frame median %7.1f us, p99 %7.1f us (%zu frames; the bridge's frame "
                        "loop %.1f us, the library's flight-loop pass %.1f us, whole frame with the host %7.1f us); "
                        "worker %6.1f us per 16 ms pass; UI data thread %6.1f us per tick\n",
                        row.aircraft, row.median, row.p99, row.frames, row.update, row.library, row.whole, row.worker,
                        row.uiTick);
            std::printf("%5d aircraft: the plugin's own work median %7.1f us, p99 %7.1f us; inside the simulator's "
                        "functions median %.1f us, p99 %.1f us; its drawing %.1f us own, %.1f us inside\n",
                        row.aircraft, row.own, row.ownP99, row.sim, row.simP99, row.draw, row.drawSim);
            std::printf("result: aircraft=%d median=%.1f p99=%.1f library=%.1f bridge=%.1f worker=%.1f ui=%.1f own=%.1f "
                        "own_p99=%.1f sim=%.1f sim_p99=%.1f draw=%.1f draw_sim=%.1f",
                        row.aircraft, row.median, row.p99, row.library, row.update, row.worker, row.uiTick, row.own,
                        row.ownP99, row.sim, row.simP99, row.draw, row.drawSim);
            for (size_t k = 0; k <= kKinds; ++k)
                std::printf(" calls_%s=%.3f calls_%s_p99=%.3f", k < kKinds ? kKindKeys[k] : "all", row.calls[k][0],
                            k < kKinds ? kKindKeys[k] : "all", row.calls[k][1]);
            std::printf("\n");
            if (level == levels.back() && !times.empty())
            {
                // Which functions, at the highest level: the mean calls per frame of each.
                const std::vector<std::string> names = host.EntryFunctions();
                std::printf("calls per frame at %d aircraft, by function:", level);
                for (size_t f = 0; f < functionCalls.size(); ++f)
                    if (functionCalls[f] > 0)
                        std::printf(" %s=%.2f", f < names.size() ? names[f].c_str() : "?",
                                    static_cast<double>(functionCalls[f]) / static_cast<double>(times.size()));
                std::printf("\n");
            }
            std::fflush(stdout);
        }

        // Slow frames at the highest level: what waits for the main thread at each frame.
        size_t maxJobs = 0, maxEvents = 0;
        if (slow)
        {
        std::vector<double> slowTimes;
        const auto start = Clock::now();
        next = start;
        while (Clock::now() - start < std::chrono::duration<double>(seconds))
        {
            maxJobs = std::max(maxJobs, connector->QueuedJobCount());
            maxEvents = std::max(maxEvents, connector->GetTraffic().QueuedCount());
            slowTimes.push_back(frame());
            paced(500ms);
        }
        std::printf("slow frames (2 Hz) at %d aircraft: at most %zu jobs and %zu traffic events waiting at a frame; "
                    "frame median %.1f us, max %.1f us\n",
                    levels.empty() ? 0 : levels.back(), maxJobs, maxEvents, Percentile(slowTimes, 50),
                    Percentile(slowTimes, 100));
        }
        feeder.SetCount(0);
    }

    // Targets of the main thread per frame: 110 us median and 220 us p99 at 200 aircraft, linear to
    // 550 us median at 1,000; the library's own pass 80 us at 200.
    const auto share = [](double value, double target) {
        char text[32];
        std::snprintf(text, sizeof text, " (%.2f)", value / target);
        return std::string(text);
    };
    std::printf("\n| aircraft | main thread per frame, median (share of target) | p99 (share) | library's flight-loop "
                "pass, median (share) | median per aircraft | whole host frame, median | traffic worker per 16 ms "
                "pass | UI data thread per 100 ms tick |\n|---|---|---|---|---|---|---|---|\n");
    const double base = rows.empty() ? 0 : rows.front().median;
    for (const Row &row : rows)
    {
        const double scale = row.aircraft / 200.0;
        const bool targeted = row.aircraft > 0;
        std::printf("| %d | %.1f us%s | %.1f us%s | %.1f us%s | %s | %.1f us | %.1f us | %.1f us |\n", row.aircraft,
                    row.median, targeted ? share(row.median, 110.0 * scale).c_str() : "", row.p99,
                    targeted ? share(row.p99, 220.0 * scale).c_str() : "", row.library,
                    targeted ? share(row.library, 80.0 * scale).c_str() : "",
                    row.aircraft > 0 ? (std::to_string((row.median - base) / row.aircraft).substr(0, 5) + " us").c_str()
                                     : "-",
                    row.whole, row.worker, row.uiTick);
    }
    // The plugin's own work: 60 us median at 200 aircraft (0.3 us per aircraft), 300 us at 1,000.
    std::printf("\n| aircraft | the plugin's own work, median (share of target) | p99 | inside the simulator's functions, "
                "median | p99 | its drawing: own | inside |\n|---|---|---|---|---|---|---|\n");
    for (const Row &row : rows)
        std::printf("| %d | %.1f us%s | %.1f us | %.1f us | %.1f us | %.1f us | %.1f us |\n", row.aircraft, row.own,
                    row.aircraft > 0 ? share(row.own, 0.3 * row.aircraft).c_str() : "", row.ownP99, row.sim,
                    row.simP99, row.draw, row.drawSim);
    std::printf("\nSimulator calls per aircraft per frame (per frame without aircraft), median / p99:\n\n| aircraft |");
    for (size_t k = 0; k <= kKinds; ++k)
        std::printf(" %s |", k < kKinds ? kKindNames[k] : "all");
    std::printf("\n|---|");
    for (size_t k = 0; k <= kKinds; ++k)
        std::printf("---|");
    std::printf("\n");
    for (const Row &row : rows)
    {
        std::printf("| %d |", row.aircraft);
        for (size_t k = 0; k <= kKinds; ++k)
            std::printf(" %.2f / %.2f |", row.calls[k][0], row.calls[k][1]);
        std::printf("\n");
    }

    session->Disconnect();
    timer.Destroy();
    XPLMUnregisterDrawCallback(&DrawTimer::Begin, xplm_Phase_Window, 1, nullptr);
    XPLMUnregisterDrawCallback(&DrawTimer::End, xplm_Phase_Window, 0, nullptr);
    connector->Shutdown();
    if (const std::shared_ptr<XELTConnection> last = GetXeltConnection())
        last->Shutdown();
    SetXeltConnection(nullptr);
    ASIOCore_Shutdown();
    sPilotCore->SetOptions({});
    host.Reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
