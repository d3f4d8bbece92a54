#pragma once

#include "FakeFsdServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// Pilots and controllers that come and go, for long runs of the plugin: `pilots` other pilots on
// the air at a time, each living a random time between `minLife` and `maxLife` seconds, reporting
// its position every 5 s (circling within 40 nm of the origin, one in ten standing on the ground)
// and leaving with a delete packet; a new callsign takes each one's place, so thousands are made
// over half an hour. One in ten changes its aircraft halfway through its life. `stations`
// controllers come and go the same way (minutes apart). They talk: `textsPerSecond` texts on the
// frequency the pilot listens to, a private message to the pilot every 10 s and a broadcast every
// minute.
//
// Thread safety: Tick runs on one thread (the program's loop); AircraftOf may be called from the
// server's thread meanwhile.
class PilotChurn
{
public:
    struct Options
    {
        int pilots = 300;
        double minLife = 60.0;
        double maxLife = 210.0;
        int stations = 10;
        double textsPerSecond = 1.0;
        uint32_t frequencyKHz = 119900; // where the frequency texts go
        uint32_t seed = 1;
    };

    struct Counts
    {
        size_t live = 0;
        size_t created = 0;
        size_t left = 0;
        size_t aircraftChanges = 0;
        size_t texts = 0;
        size_t stationsCreated = 0;
    };

    PilotChurn(FakeFsdServer &server, Options options);

    // One second of the churn, `second` counted from 0; pilots fly around the origin; `pilot` is
    // the logged-in pilot's callsign (for private messages; empty: none sent).
    void Tick(int second, double originLatitude, double originLongitude, const std::string &pilot);

    // The aircraft code a pilot of the churn flies (for the plane-information answer); empty for
    // a callsign that is not one of them.
    std::string AircraftOf(const std::string &callsign) const;

    Counts counts() const;

private:
    struct Pilot
    {
        std::string callsign;
        std::string aircraft;
        double radius = 0;   // nm from the origin
        double angle = 0;    // radians at its birth
        double rate = 0;     // radians per second (0: on the ground)
        double altitude = 0; // ft
        int birth = 0, death = 0;
        bool changes = false, changed = false;
    };
    struct Station
    {
        std::string callsign;
        uint32_t kHz = 0;
        int death = 0;
        double north = 0, east = 0; // nm from the origin
    };

    Pilot MakePilot(int second, bool atStart);
    Station MakeStation(int second, bool atStart);
    double Uniform(double low, double high);

    FakeFsdServer &m_server;
    Options m_options;
    std::mt19937 m_random;
    std::vector<Pilot> m_pilots;
    std::vector<Station> m_stations;
    size_t m_nextPilot = 0, m_nextStation = 0;

    mutable std::mutex m_mutex; // the two below
    std::map<std::string, std::string> m_aircraft;
    Counts m_counts;
};
