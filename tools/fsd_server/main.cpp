// The fake network server as a program for the demo: it logs a pilot in, flies a few other pilots
// in circles around the first position the pilot reports, puts a tower on the air near it (on
// 119.900, with the TeamSpeak 2 channel given by --tower-voice, talking on its frequency every
// 30 s) and answers private messages. With --intruder a pilot closes in on the pilot at its
// altitude, so that TCAS has something to say, and starts again 8 nm away once it has passed.
// Received lines are printed (passwords masked).
// With --churn N, N further pilots come and go (see PilotChurn.h; --life MIN:MAX seconds each,
// --stations controllers, --texts per second on 119.900) and a line "churn: ..." with the counts
// so far (and the connections accepted and open) is printed every --status seconds (10).

#include "FakeFsdServer.h"
#include "PilotChurn.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace
{
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

int Usage()
{
    std::fprintf(stderr, "usage: fsd_server [--port N] [--address A] [--traffic N] [--intruder] [--tower-voice HOST/CHANNEL] "
                         "[--fail-check] [--quiet]\n"
                         "                  [--churn N [--life MIN:MAX] [--stations N] [--texts PER_SECOND] [--status S]]\n");
    return 1;
}

// A received line as it may be shown: the password of a login is masked.
std::string Printable(const std::string &line)
{
    if (line.rfind("#AP", 0) != 0 && line.rfind("#AA", 0) != 0)
        return line;
    std::string shown;
    size_t field = 0;
    const size_t passwordField = line.rfind("#AP", 0) == 0 ? 3 : 4;
    for (char c : line)
    {
        if (c == ':')
            ++field;
        shown += (field == passwordField && c != ':') ? '*' : c;
    }
    return shown;
}
} // namespace

int main(int argc, char **argv)
{
    FakeFsdServer::Options options;
    options.port = 6809;
    int traffic = 3;
    bool quiet = false;
    bool intruder = false;
    PilotChurn::Options churnOptions;
    bool churning = false;
    int statusEvery = 10;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            options.port = static_cast<uint16_t>(std::atoi(argv[++i]));
        else if (arg == "--address" && i + 1 < argc)
            options.address = argv[++i];
        else if (arg == "--traffic" && i + 1 < argc)
            traffic = std::atoi(argv[++i]);
        else if (arg == "--intruder")
            intruder = true;
        else if (arg == "--tower-voice" && i + 1 < argc)
            options.voiceAddresses["EDDF_TWR"] = argv[++i];
        else if (arg == "--fail-check")
            options.failServerCheck = true;
        else if (arg == "--quiet")
            quiet = true;
        else if (arg == "--churn" && i + 1 < argc)
        {
            churning = true;
            churnOptions.pilots = std::atoi(argv[++i]);
        }
        else if (arg == "--life" && i + 1 < argc)
        {
            if (std::sscanf(argv[++i], "%lf:%lf", &churnOptions.minLife, &churnOptions.maxLife) != 2)
                return Usage();
        }
        else if (arg == "--stations" && i + 1 < argc)
            churnOptions.stations = std::atoi(argv[++i]);
        else if (arg == "--texts" && i + 1 < argc)
            churnOptions.textsPerSecond = std::atof(argv[++i]);
        else if (arg == "--status" && i + 1 < argc)
            statusEvery = std::max(1, std::atoi(argv[++i]));
        else
            return Usage();
    }

    std::mutex mutex;
    double originLatitude = 0.0, originLongitude = 0.0;
    bool haveOrigin = false;
    // The pilot's last two reports (for the intruder): position, altitude and when they came.
    struct Report
    {
        double latitude = 0, longitude = 0, altitude = 0;
        std::chrono::steady_clock::time_point at;
    };
    Report lastReport, previousReport;
    int reports = 0;
    std::string pilotCallsign; // of the last login
    std::atomic<FakeFsdServer *> server{nullptr};
    std::atomic<PilotChurn *> churn{nullptr};

    options.metars["EDDF"] = "EDDF 121250Z 25008KT CAVOK 18/07 Q1016 NOSIG";
    options.tafs["EDDF"] = "TAF EDDF 121100Z 1212/1318 25010KT CAVOK";
    options.atis["EDDF_ATIS"] = {"FRANKFURT INFORMATION A", "RUNWAY 25C IN USE"};
    options.onLine = [&](const std::string &line) {
        if (!quiet)
            std::printf("<- %s\n", Printable(line).c_str());
        std::lock_guard<std::mutex> lock(mutex);
        if (line.rfind("#AP", 0) == 0)
            pilotCallsign = FakeFsdServer::fields(line.substr(3))[0];
        if (line.rfind("@", 0) == 0)
        {
            const std::vector<std::string> f = FakeFsdServer::fields(line.substr(1));
            if (f.size() >= 7)
            {
                if (!haveOrigin)
                {
                    originLatitude = std::atof(f[4].c_str());
                    originLongitude = std::atof(f[5].c_str());
                    haveOrigin = true;
                }
                previousReport = lastReport;
                lastReport = {std::atof(f[4].c_str()), std::atof(f[5].c_str()), std::atof(f[6].c_str()),
                              std::chrono::steady_clock::now()};
                ++reports;
            }
        }
        else if (line.rfind("-PR", 0) == 0 || line.rfind("-MR", 0) == 0)
        {
            const std::vector<std::string> f = FakeFsdServer::fields(line.substr(3));
            FakeFsdServer *fake = server.load();
            if (f.size() >= 2 && fake != nullptr)
            {
                const PilotChurn *others = churn.load();
                const std::string code = others != nullptr ? others->AircraftOf(f[1]) : std::string();
                if (line[1] == 'P')
                    fake->sendPlaneInfo(f[1], f[0], code.empty() ? "A320DLH" : code);
                else
                    fake->sendPlaneParams(f[1], f[0], 0x0000001Fu);
            }
        }
        else if (line.rfind("#TM", 0) == 0 && server.load() != nullptr)
        {
            const std::vector<std::string> f = FakeFsdServer::fields(line.substr(3));
            if (f.size() >= 3 && !f[1].empty() && f[1][0] != '@' && f[1][0] != '*')
                server.load()->sendText(f[1], f[0], "Roger");
        }
    };

    try
    {
        std::unique_ptr<PilotChurn> others; // outlives the server, whose thread asks it
        FakeFsdServer fake(options);
        server = &fake;
        std::printf("fsd_server listening on %s:%u\n", options.address.c_str(), fake.port());
        std::fflush(stdout);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        if (churning)
        {
            others = std::make_unique<PilotChurn>(fake, churnOptions);
            churn = others.get();
        }
        int churnSecond = 0;

        // The intruder: where it is, and when it started its current approach.
        double intruderNorth = 0, intruderEast = 0; // nm from the pilot's last report
        bool intruderFlying = false;
        int intruderSeconds = 0;
        for (int tick = 0; !g_stop; ++tick)
        {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            double latitude, longitude;
            Report own, before;
            int ownReports;
            std::string pilot;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!haveOrigin)
                    continue;
                latitude = originLatitude;
                longitude = originLongitude;
                own = lastReport;
                before = previousReport;
                ownReports = reports;
                pilot = pilotCallsign;
            }
            if (others)
            {
                others->Tick(churnSecond, latitude, longitude, pilot);
                if (++churnSecond % statusEvery == 0)
                {
                    const PilotChurn::Counts c = others->counts();
                    std::printf("churn: second %d, %zu pilots on the air, %zu created, %zu left, %zu aircraft "
                                "changes, %zu texts, %zu controllers created, %zu connections accepted, %zu open\n",
                                churnSecond, c.live, c.created, c.left, c.aircraftChanges, c.texts, c.stationsCreated,
                                fake.acceptedConnections(), fake.openConnections());
                    std::fflush(stdout);
                }
            }
            if (intruder && ownReports >= 2 && (intruderFlying || ownReports >= 6))
            {
                // The pilot where it is now, from its last two reports; the intruder flies at
                // 300 kt towards it, at its altitude.
                const double span = std::chrono::duration<double>(own.at - before.at).count();
                const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - own.at).count();
                const double k = span > 0.5 ? since / span : 0.0;
                const double ownLatitude = own.latitude + (own.latitude - before.latitude) * k;
                const double ownLongitude = own.longitude + (own.longitude - before.longitude) * k;
                const double cosLat = std::cos(ownLatitude * M_PI / 180.0);
                if (!intruderFlying && ownReports >= 6)
                {
                    // 5 nm ahead on the pilot's track (somewhere around it while it stands still).
                    double north = (own.latitude - before.latitude) * 60.0;
                    double east = (own.longitude - before.longitude) * 60.0 * cosLat;
                    double length = std::hypot(north, east);
                    if (length < 0.01)
                    {
                        north = std::cos(tick * 0.7);
                        east = std::sin(tick * 0.7);
                        length = 1.0;
                    }
                    intruderNorth = ownLatitude * 60.0 + 5.0 * north / length;
                    intruderEast = ownLongitude * 60.0 * cosLat + 5.0 * east / length;
                    intruderFlying = true;
                    intruderSeconds = 0;
                }
                const double dNorth = ownLatitude * 60.0 - intruderNorth;
                const double dEast = ownLongitude * 60.0 * cosLat - intruderEast;
                const double range = std::hypot(dNorth, dEast);
                const double step = 300.0 / 3600.0;
                if (range > step)
                {
                    intruderNorth += dNorth / range * step;
                    intruderEast += dEast / range * step;
                }
                const double heading = std::fmod(std::atan2(dEast, dNorth) * 180.0 / M_PI + 360.0, 360.0);
                fake.sendPilotPosition("KLM7", "N", 3412, intruderNorth / 60.0, intruderEast / 60.0 / cosLat,
                                       own.altitude, 300, 0.0, 0.0, heading, false);
                if (++intruderSeconds > 150 || range < 0.2)
                    intruderFlying = false; // passed: a new approach from 8 nm
            }
            if (tick % 30 == 10)
                fake.sendText("EDDF_TWR", "@19900", "All stations, Frankfurt Tower, runway 25C in use, QNH 1016");
            if (traffic > 0 && tick % 30 == 20)
                fake.sendText("TEST1", "@22800", "TEST1 circling at 3000 ft");
            if (tick % 5 != 0)
                continue;
            for (int i = 0; i < traffic; ++i)
            {
                // Circles of 2 to 4 nm around the origin, one lap in two minutes.
                const double angle = (tick / 120.0 + i / static_cast<double>(traffic)) * 2 * M_PI;
                const double radius = (2.0 + i) / 60.0;
                const double lat = latitude + radius * std::cos(angle);
                const double lon = longitude + radius * std::sin(angle) / std::cos(latitude * M_PI / 180.0);
                const double heading = std::fmod(angle * 180.0 / M_PI + 90.0 + 360.0, 360.0);
                fake.sendPilotPosition("TEST" + std::to_string(i + 1), "N", 2000 + i, lat, lon, 3000.0 + 500 * i, 180,
                                       0.0, 15.0, heading, false);
            }
            if (tick % 15 == 0)
            {
                fake.sendAtcAdd("EDDF_TWR", "Demo Tower", "1000001");
                fake.sendAtcPosition("EDDF_TWR", 119900, 4, 5, 50, latitude + 0.05, longitude);
            }
        }
        churn = nullptr;
        server = nullptr;
    }
    catch (const std::exception &e)
    {
        std::fprintf(stderr, "fsd_server: %s\n", e.what());
        return 2;
    }
    return 0;
}
