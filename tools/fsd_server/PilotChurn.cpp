/*
 * Simulates a changing crowd of aircraft and controller stations, one second per Tick call, by
 * sending packets through the server it was given. The first Tick fills both vectors; later ones
 * replace expired entries in place, then send positions and finally texts. No current position is
 * stored: it follows from the birth angle, the rate and the second passed in, so the caller has to
 * count seconds upwards without gaps. m_mutex guards only the aircraft map and the counts; the
 * random generator and the vectors belong to the thread that runs Tick.
 */
#include "PilotChurn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Aircraft of every kind the installed models cover, by type and airline, and one no model has.
const char *const kCodes[] = {"A320BAW", "A320DLH", "A321DLH", "B738RYR", "B77WUAE", "A333DLH", "AT76HOP",
                              "DH8D",    "C172",    "P28A",    "B738KLM", "R44",     "EC35",    "ZZZZ"};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];

// Tick draws its index from 0 to 5, so that bound has to follow the length of this list.
const char *const kPhrases[] = {"request descent",          "with you at flight level 120", "ready for departure",
                                "request direct to the VOR", "field in sight",              "leaving the frequency"};
} // namespace

PilotChurn::PilotChurn(FakeFsdServer &server, Options options)
    : m_server(server), m_options(options), m_random(options.seed)
{
    m_options.pilots = std::max(0, m_options.pilots);
    m_options.stations = std::max(0, m_options.stations);
    // minLife is settled first because maxLife is then raised to it: a range of 90:30 becomes
    // 90:90, which keeps the bounds in the order the distribution requires.
    m_options.minLife = std::max(1.0, m_options.minLife);
    m_options.maxLife = std::max(m_options.minLife, m_options.maxLife);
}

double PilotChurn::Uniform(double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(m_random);
}

// Takes m_mutex itself, and the mutex is not recursive, so the caller must not hold it.
PilotChurn::Pilot PilotChurn::MakePilot(int second, bool atStart)
{
    Pilot pilot;
    // The counter only goes up (C10000, C10001, ...), so a delete packet for a pilot that left
    // cannot hit its successor.
    pilot.callsign = "C" + std::to_string(10000 + m_nextPilot++);
    pilot.aircraft = kCodes[std::uniform_int_distribution<size_t>(0, kCodeCount - 1)(m_random)];
    pilot.radius = Uniform(1.0, 40.0);
    pilot.angle = Uniform(0.0, 2 * kPi);
    const bool onGround = std::uniform_int_distribution<int>(0, 9)(m_random) == 0;
    const double knots = Uniform(120.0, 300.0);
    // Angular speed is distance per second over radius: 180 kt is 0.05 nm/s, which at 10 nm gives
    // 0.005 rad/s. Zero doubles as the on-ground mark that Tick tests.
    pilot.rate = onGround ? 0.0 : knots / 3600.0 / pilot.radius;
    // Airborne pilots get whole thousands, from 2000 to 19000 ft.
    pilot.altitude = onGround ? 364.0 : 1000.0 * std::floor(Uniform(2.0, 20.0));
    pilot.birth = second;
    // Those on the air at the start leave spread over a whole lifetime, so that the churn is even
    // from the first minute on.
    const double life = atStart ? Uniform(5.0, m_options.maxLife) : Uniform(m_options.minLife, m_options.maxLife);
    pilot.death = second + std::max(1, static_cast<int>(life));
    pilot.changes = std::uniform_int_distribution<int>(0, 9)(m_random) == 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aircraft[pilot.callsign] = pilot.aircraft;
    ++m_counts.created;
    return pilot;
}

PilotChurn::Station PilotChurn::MakeStation(int second, bool atStart)
{
    Station station;
    station.callsign = "X" + std::to_string(1000 + m_nextStation++) + "_APP";
    // 118.000 to 136.975 in 25 kHz steps, never the frequency the texts go to.
    do
        station.kHz = 118000 + 25 * std::uniform_int_distribution<uint32_t>(0, 759)(m_random);
    while (station.kHz == m_options.frequencyKHz);
    // Stations present at the start may leave after as little as 10 s, which staggers their
    // departures; later ones stay at least two minutes.
    const double life = Uniform(atStart ? 10.0 : 120.0, 600.0);
    station.death = second + static_cast<int>(life);
    station.north = Uniform(-30.0, 30.0);
    station.east = Uniform(-30.0, 30.0);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts.stationsCreated;
    return station;
}

void PilotChurn::Tick(int second, double originLatitude, double originLongitude, const std::string &pilot)
{
    const double cosLatitude = std::cos(originLatitude * kPi / 180.0);
    const bool start = m_pilots.empty() && m_stations.empty() && m_nextPilot == 0;
    if (start)
    {
        for (int i = 0; i < m_options.pilots; ++i)
            m_pilots.push_back(MakePilot(second, true));
        for (int i = 0; i < m_options.stations; ++i)
            m_stations.push_back(MakeStation(second, true));
    }

    // Those whose time is up leave; others take their places.
    size_t left = 0, changes = 0;
    for (Pilot &p : m_pilots)
    {
        if (second >= p.death)
        {
            // No server call in Tick is made with m_mutex held, so a thread asking AircraftOf
            // never waits for a send.
            m_server.sendDeletePilot(p.callsign);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_aircraft.erase(p.callsign);
            }
            ++left;
            // The newcomer takes over the slot with this second as its birth, so the position loop
            // below reports it in the same tick.
            p = MakePilot(second, false);
        }
        else if (p.changes && !p.changed && second >= p.birth + (p.death - p.birth) / 2 && !pilot.empty())
        {
            // Reached from mid-life on, once only: born at 100 and leaving at 220, a pilot changes
            // at 160, or later if no pilot is logged in until then.
            p.changed = true;
            std::string code = p.aircraft;
            // Draws again until the code differs; this ends because kCodes holds more than one
            // distinct code.
            while (code == p.aircraft)
                code = kCodes[std::uniform_int_distribution<size_t>(0, kCodeCount - 1)(m_random)];
            p.aircraft = code;
            {
                // The map is updated before the packet goes out, so a query prompted by the packet
                // already finds the new code.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_aircraft[p.callsign] = code;
            }
            m_server.sendPlaneInfo(p.callsign, pilot, code);
            ++changes;
        }
    }
    for (Station &s : m_stations)
    {
        // A station is announced at the start, at every multiple of 15 s, and at once when it
        // replaces one that left.
        if (second < s.death && !start && second % 15 != 0)
            continue;
        if (second >= s.death)
        {
            m_server.sendDeleteAtc(s.callsign);
            s = MakeStation(second, false);
        }
        m_server.sendAtcAdd(s.callsign, "Churn Approach", "1100001");
        m_server.sendAtcPosition(s.callsign, s.kHz, 5, 5, 100, originLatitude + s.north / 60.0,
                                 originLongitude + s.east / 60.0 / cosLatitude);
    }

    // Every pilot reports every 5 s, from its birth on.
    for (const Pilot &p : m_pilots)
    {
        // Counting from the birth spreads the reports over different ticks once replacements
        // appear; the first pilots share a birth second and report together.
        if ((second - p.birth) % 5 != 0)
            continue;
        const double angle = p.angle + p.rate * (second - p.birth);
        const double latitude = originLatitude + p.radius * std::cos(angle) / 60.0;
        const double longitude = originLongitude + p.radius * std::sin(angle) / 60.0 / cosLatitude;
        // The angle runs clockwise from north, so the direction of flight is 90 degrees further: a
        // pilot due north of the origin heads east.
        const double heading = std::fmod(angle * 180.0 / kPi + 90.0 + 720.0, 360.0);
        const bool onGround = p.rate == 0.0;
        const int speed = onGround ? 0 : static_cast<int>(p.rate * p.radius * 3600.0);
        const int squawk = 1000 + static_cast<int>(std::hash<std::string>()(p.callsign) % 6000);
        m_server.sendPilotPosition(p.callsign, "N", squawk, latitude, longitude, p.altitude, speed, onGround ? 0.0 : 2.0,
                                   onGround ? 0.0 : 15.0, heading, onGround);
    }

    // Texts: on the frequency, privately to the pilot, and a broadcast now and then.
    size_t texts = 0;
    char frequency[8];
    // Keeps the last five digits, so 119900 becomes "@19900"; with the terminator that takes seven
    // of the eight bytes.
    std::snprintf(frequency, sizeof frequency, "@%05u", m_options.frequencyKHz % 100000u);
    const auto somebody = [&]() -> const Pilot & {
        return m_pilots[std::uniform_int_distribution<size_t>(0, m_pilots.size() - 1)(m_random)];
    };
    if (!m_pilots.empty())
    {
        // The difference of the two floors carries fractions over without a stored remainder: at
        // 0.4 per second, seconds 0 and 1 send nothing and second 2 sends one (floor 1.2 minus
        // floor 0.8).
        const double due = m_options.textsPerSecond * (second + 1);
        const double done = m_options.textsPerSecond * second;
        for (int n = static_cast<int>(std::floor(due)) - static_cast<int>(std::floor(done)); n > 0; --n)
        {
            const Pilot &from = somebody();
            const char *phrase = kPhrases[std::uniform_int_distribution<size_t>(0, 5)(m_random)];
            const bool toPilot = !pilot.empty() && std::uniform_int_distribution<int>(0, 19)(m_random) == 0;
            m_server.sendText(from.callsign, frequency,
                              toPilot ? pilot + ", " + from.callsign + " has you in sight"
                                      : "Approach, " + from.callsign + " " + phrase);
            ++texts;
        }
        if (!pilot.empty() && second % 10 == 5)
        {
            const Pilot &from = somebody();
            m_server.sendText(from.callsign, pilot, "Hello " + pilot + ", " + from.callsign + " here, second " +
                                                        std::to_string(second));
            ++texts;
        }
        if (second % 60 == 30)
        {
            m_server.sendText(somebody().callsign, "*", "Broadcast at second " + std::to_string(second));
            ++texts;
        }
    }

    // The tallies of this tick are added under one lock, so counts() sees them together.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counts.live = m_pilots.size();
    m_counts.left += left;
    m_counts.aircraftChanges += changes;
    m_counts.texts += texts;
}

std::string PilotChurn::AircraftOf(const std::string &callsign) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_aircraft.find(callsign);
    return it == m_aircraft.end() ? std::string() : it->second;
}

PilotChurn::Counts PilotChurn::counts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}
