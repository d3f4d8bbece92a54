// The demo's stand-in for the desktop program: a console client of the UI link.
//
//   xelt_ui_console [--port N] [--key K] [--server HOST:PORT] [--voice HOST:PORT] [--seconds S]
//                   [--callsign C] [--id N] [--password P] [--name TEXT] [--aircraft CODE]
//
// It connects to the plugin (127.0.0.1, port 4827 unless given), signs in with the link's key,
// hands over the pilot's credentials (the password from $XELT_DEMO_PASSWORD when not given, never
// printed), connects to the network server and, when given, to the voice service; it says hello on
// the active frequency and to the tower, and prints the network status, the traffic the plugin
// reports (a line per aircraft when it appears and when its TCAS level changes, a summary every
// 15 s), the texts and the TCAS advisories. It ends after S seconds (0: until the link closes or
// Ctrl-C), closing the link, which ends the plugin's session.

#include "ASIOCore.h"
#include "PilotCoreUIProtocol.h"
#include "TCPBufferedConnection.h"
#include "TCPClient.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace
{
// Runs one signed-in session over the link. main reads the options, retries the TCP connection
// until the plugin answers, then only polls, while the work happens in Console's callbacks. Each
// step there triggers the next: connecting sends the key, an accepted key sends the credentials
// and the connect request, and the first "connected" status sends the voice server and the
// greetings. The callbacks and main's loop share the closed flag, which is atomic, and the traffic
// table with the own position, which a mutex guards. Teardown has a fixed order at the end of
// main.
std::atomic<bool> g_stop{false};
// Only stores the flag, which is about all a signal handler may do. The session loop sees it
// within about 100 ms; a connection attempt under way is finished first.
void OnSignal(int) { g_stop = true; }

struct Settings
{
    uint16_t port = 4827;
    std::string key = "xelt";
    std::string server = "127.0.0.1:6809";
    std::string voice;
    // Zero or less means no time limit, because the loop in main tests for a value above zero.
    double seconds = 0;
    std::string callsign = "DLH123";
    std::string id = "1234567";
    // Left empty here so that main can tell whether the environment or --password supplied one.
    std::string password;
    std::string name = "Demo Pilot";
    std::string aircraft = "A320DLH";
};

// Levels arrive as text digits, so they are compared as strings; an unknown or empty one falls
// through to "other".
const char *LevelName(const std::string &level)
{
    if (level == "4")
        return "RESOLUTION ADVISORY";
    if (level == "3")
        return "TRAFFIC ADVISORY";
    if (level == "2")
        return "proximate";
    return "other";
}

// Both halves of the link in one object: the connection base delivers bytes and link events, and
// the protocol base turns messages into the On_ callbacks and offers the Send_ calls. One object
// serves one session, since the closed, greeted and tuned flags are never set back.
class Console : public PilotCoreUIProtocol, public TCPBufferedConnection
{
public:
    explicit Console(Settings settings) : m_settings(std::move(settings)) { SetConnection(this); }

    std::shared_ptr<ITCPConnection> Create() override { return nullptr; }
    void OnStateChanged(uint8_t) override {}
    void OnConnected() override
    {
        Print("link: connected to the plugin, signing in");
        // Nothing else is sent until the answer to this key arrives in
        // On_SV_AUTHENTICATION_RESPONSE.
        Send_CL_AUTHENTICATION(m_settings.key);
    }
    void OnDisconnected() override
    {
        Print("link: closed");
        m_closed = true;
    }
    void OnError(const std::string &message) override { Print("link: " + message); }
    void OnBufferReceived(uint8_t *payload, uint32_t length) override { HandleBuffer(payload, length); }

    void On_SV_AUTHENTICATION_RESPONSE(bool accepted, const std::string &version, SimulatorType) override
    {
        // A refusal returns before the credentials are sent, so the password never goes to a
        // plugin that rejected the key. Setting m_closed makes main's loop end.
        if (!accepted)
        {
            Print("link: the plugin refused the key");
            m_closed = true;
            return;
        }
        Print("link: signed in (plugin " + version + "); connecting " + m_settings.callsign + " to " +
              m_settings.server);
        const size_t colon = m_settings.server.rfind(':');
        const std::string host = m_settings.server.substr(0, colon);
        const int port = colon == std::string::npos ? 6809 : std::atoi(m_settings.server.c_str() + colon + 1);
        // The voice choice and the credentials go out before the request to connect, which relies
        // on them.
        Send_DATUM_XELT_USE_VOICE(1);
        Send_DATUM_XELT_CREDENTIALS(m_settings.callsign, m_settings.id, m_settings.password, m_settings.name,
                                    m_settings.aircraft, false, false, false, host, port);
        Send_CL_NETWORK_CONTROL(true);
    }

    void On_DATUM_XELT_NETWORK_STATUS(uint8_t status) override
    {
        static const char *names[] = {"disconnected", "connecting", "connected"};
        // The range test protects the table lookup: status 1 prints "connecting", while 5 prints
        // "status 5".
        Print(std::string("network: ") + (status < 3 ? names[status] : "status " + std::to_string(status)));
        // The status can be reported again, for example after a reconnection; the flag keeps the
        // voice request and the greetings to one per run.
        if (status == 2 && !m_greeted)
        {
            m_greeted = true;
            if (!m_settings.voice.empty())
            {
                Print("voice: using the voice service at " + m_settings.voice);
                Send_CL_VOICE_SERVER(m_settings.voice);
            }
            Send_CL_TEXT_MESSAGE("@", "Frankfurt traffic, " + m_settings.callsign + " departing runway 25C");
            Send_CL_TEXT_MESSAGE("EDDF_TWR", "Good day, " + m_settings.callsign + " airborne");
        }
    }

    void On_DATUM_RADIO_DATA(uint8_t radio, uint32_t frequency, const std::string &station) override
    {
        Print("radio: COM" + std::to_string(radio) + " " + Frequency(frequency) +
              (station.empty() ? "" : " (" + station + ")"));
    }
    void On_DATUM_RADIO_VOICE_STATUS(bool connected, bool transmitting, const std::vector<bool> &) override
    {
        // Only changes are printed. As m_voiceConnected starts false, a first report of "not
        // connected" prints nothing.
        if (connected != m_voiceConnected)
            Print(std::string("voice: ") + (connected ? "connected" : "not connected"));
        m_voiceConnected = connected;
        (void)transmitting;
    }

    void On_SV_ACTIVE_FREQ_TEXT_MESSAGE(const std::string &text, const std::string &sender) override
    {
        Print("text: [frequency] " + sender + ": " + text);
    }
    void On_SV_PRIVATE_MESSAGE(const std::string &text, const std::string &sender) override
    {
        Print("text: [private] " + sender + ": " + text);
    }
    void On_SV_BROADCAST_MESSAGE(const std::string &text, const std::string &sender) override
    {
        Print("text: [broadcast] " + sender + ": " + text);
    }
    void On_SV_WALLOP_MESSAGE(const std::string &text, const std::string &sender) override
    {
        Print("text: [wallop] " + sender + ": " + text);
    }
    void On_SV_ERROR_MESSAGE(const std::string &text, const std::string &sender) override
    {
        Print("text: [error] " + sender + ": " + text);
    }
    void On_SV_ATIS_MESSAGE(const std::string &line) override { Print("text: [ATIS] " + line); }
    // New stations are printed; the first tower heard of is tuned on COM1 (its frequency texts and
    // its TeamSpeak 2 channel follow).
    void On_SV_ATC_LIST(const std::vector<SATCListEntry> &stations) override
    {
        for (const auto &station : stations)
        {
            // insert reports false for a callsign already in the set, so a station is handled only
            // the first time it is listed. The set is never emptied: a station that leaves and
            // comes back, or changes frequency, prints no new line.
            if (!m_stations.insert(station.callsign).second)
                continue;
            Print("atc: " + station.callsign + " on " + Frequency(station.frequency) +
                  (station.controllerName.empty() ? "" : " (" + station.controllerName + ")"));
            // The length test requires something before the suffix and keeps size() - 4 from
            // wrapping round on short callsigns. For "EDDF_TWR" the comparison starts at index 4.
            if (!m_tunedTower && station.callsign.size() > 4 &&
                station.callsign.compare(station.callsign.size() - 4, 4, "_TWR") == 0)
            {
                m_tunedTower = true;
                Print("radio: tuning COM1 to " + station.callsign);
                Send_CL_RADIO_TUNE_FREQ(1, station.frequency);
            }
        }
    }

    void On_DATUM_TCAS_TRAFFIC(const std::string &callsign, double latitude, double longitude, int32_t altitude,
                               int32_t speed, int32_t heading, int32_t, const std::string &,
                               const std::string &trafficType) override
    {
        // Held for the whole update, because Describe reads the own position and Summary walks the
        // same map from main's thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Indexing creates the entry for a new callsign with an empty level, and that empty level
        // is what marks the aircraft as fresh.
        Traffic &t = m_traffic[callsign];
        const bool fresh = t.level.empty();
        if (fresh || t.level != trafficType)
            Print("traffic: " + callsign + " " + Describe(latitude, longitude, altitude, speed, heading) + " " +
                  (fresh ? "appears, " : "now ") + LevelName(trafficType));
        // Announced only when the level rises. Going 2, 3, 4 prints a traffic advisory and then a
        // resolution advisory; falling back from 4 to 3 prints just the "now" line above.
        if (trafficType == "3" && t.level != "3" && t.level != "4")
            Print("TCAS: TRAFFIC ADVISORY, " + callsign);
        if (trafficType == "4" && t.level != "4")
            Print("TCAS: RESOLUTION ADVISORY, " + callsign);
        // Stored after the comparisons, which need the previous level.
        t.level = trafficType;
        t.latitude = latitude;
        t.longitude = longitude;
        t.altitude = altitude;
        t.speed = speed;
        t.heading = heading;
        // Summary counts the aircraft by this time. Entries are never removed, so one that returns
        // at the same level after a silence prints no "appears" line.
        t.seen = std::chrono::steady_clock::now();
    }
    // The aural alert when it changes (it is repeated while it stands).
    void On_DATUM_TCAS_ALERT(int32_t alert) override
    {
        // exchange stores the new value and returns the old one in a single step. The start value
        // of -1 lets a first alert of 0 be printed.
        if (alert != m_lastAlert.exchange(alert))
            Print("TCAS: aural alert " + std::to_string(alert));
    }
    void On_DATUM_POSITION_ATTITUDE(double latitude, double longitude, double altitude, double, double, double,
                                    bool, double) override
    {
        // Distances, bearings and relative altitudes in Describe are measured from this position,
        // which is all zeros until the first report.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ownLatitude = latitude;
        m_ownLongitude = longitude;
        m_ownAltitude = altitude;
    }

    // A line per aircraft heard from in the last 15 s.
    void Summary()
    {
        // Called from main's loop. The lock spans both passes and they share one "now", so the
        // count always matches the lines printed below it.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        int count = 0;
        for (const auto &[callsign, t] : m_traffic)
            if (now - t.seen < std::chrono::seconds(15))
                ++count;
        Print("traffic: " + std::to_string(count) + " aircraft reported by the plugin");
        for (const auto &[callsign, t] : m_traffic)
            if (now - t.seen < std::chrono::seconds(15))
                Print("traffic:   " + callsign + " " + Describe(t.latitude, t.longitude, t.altitude, t.speed, t.heading) +
                      " " + LevelName(t.level));
    }

    bool Closed() const { return m_closed; }

private:
    struct Traffic
    {
        std::string level;
        double latitude = 0, longitude = 0;
        int32_t altitude = 0, speed = 0, heading = 0;
        std::chrono::steady_clock::time_point seen;
    };

    static void Print(const std::string &line)
    {
        std::printf("ui: %s\n", line.c_str());
        // Flushed per line so that output sent to a pipe or a file shows up at once.
        std::fflush(stdout);
    }
    // Turns kHz into MHz text: 118700 gives "118.700". The largest 32-bit value needs 11
    // characters, so the buffer is ample.
    static std::string Frequency(uint32_t kHz)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%.3f", kHz / 1000.0);
        return text;
    }
    // Distance and bearing from the own aircraft (the mutex held).
    std::string Describe(double latitude, double longitude, int32_t altitude, int32_t speed, int32_t heading) const
    {
        // Treats the surroundings as flat: a minute of latitude is about one nautical mile, and a
        // minute of longitude shrinks with the cosine of the latitude. From 50.0, 8.0 to 50.1, 8.1
        // that is 6.0 north and 3.86 east, printed as "7.1 nm at 033°".
        const double toRad = M_PI / 180.0;
        const double north = (latitude - m_ownLatitude) * 60.0;
        const double east = (longitude - m_ownLongitude) * 60.0 * std::cos(m_ownLatitude * toRad);
        char text[128];
        // atan2 with east first gives the angle clockwise from north, between -180 and 180. Adding
        // 360 and taking the remainder moves it to a compass bearing, so -90 becomes 270. The
        // signed figure in feet is the height relative to the own aircraft.
        std::snprintf(text, sizeof text, "%.1f nm at %03.0f°, %d ft (%+d ft), %d kt, heading %03d",
                      std::hypot(north, east), std::fmod(std::atan2(east, north) / toRad + 360.0, 360.0), altitude,
                      altitude - static_cast<int32_t>(m_ownAltitude), speed, heading);
        return text;
    }

    Settings m_settings;
    std::atomic<bool> m_closed{false};
    bool m_greeted = false;
    bool m_tunedTower = false;
    std::atomic<int32_t> m_lastAlert{-1};
    std::set<std::string> m_stations;
    bool m_voiceConnected = false;
    // Guards m_traffic and the own position. The plain flags and m_stations are used only by the
    // callbacks.
    std::mutex m_mutex;
    std::map<std::string, Traffic> m_traffic;
    double m_ownLatitude = 0, m_ownLongitude = 0, m_ownAltitude = 0;
};

// Asked for (--help): on standard output, a success; otherwise a mistake in the arguments.
int Usage(bool asked = false)
{
    // Gives exit status 0 or 1; main uses 2 when no plugin was reached.
    std::fprintf(asked ? stdout : stderr,
                 "usage: xelt_ui_console [--port N] [--key K] [--server HOST:PORT] [--voice HOST:PORT] "
                 "[--seconds S] [--callsign C] [--id N] [--password P] [--name TEXT] [--aircraft CODE]\n");
    return asked ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
    Settings settings;
    // Read before the arguments, so --password overrides the environment. getenv returns null for
    // an unset variable, hence the test.
    if (const char *password = std::getenv("XELT_DEMO_PASSWORD"))
        settings.password = password;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return Usage(true);
        // Every option past this point takes a value, so a last argument standing alone is a
        // mistake.
        if (i + 1 >= argc)
            return Usage();
        const std::string value = argv[++i];
        if (arg == "--port")
            settings.port = static_cast<uint16_t>(std::atoi(value.c_str()));
        else if (arg == "--key")
            settings.key = value;
        else if (arg == "--server")
            settings.server = value;
        else if (arg == "--voice")
            settings.voice = value;
        else if (arg == "--seconds")
            settings.seconds = std::atof(value.c_str());
        else if (arg == "--callsign")
            settings.callsign = value;
        else if (arg == "--id")
            settings.id = value;
        else if (arg == "--password")
            settings.password = value;
        else if (arg == "--name")
            settings.name = value;
        else if (arg == "--aircraft")
            settings.aircraft = value;
        else
            return Usage();
    }
    if (settings.password.empty())
        settings.password = "demo";

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Comes before the client is created; the matching shutdown comes after the client is
    // released.
    ASIOCore_Initialize();
    auto console = std::make_shared<Console>(settings);
    auto client = std::make_shared<TCPClient>(console);
    // The console and the client refer to each other from here on; the resets at the end undo this
    // link.
    console->m_client = client;
    // The plugin may still be starting: try for 30 s.
    const auto start = std::chrono::steady_clock::now();
    // Both the first summary and the --seconds limit count from the first connection attempt. If
    // the plugin takes 8 s to answer, --seconds 20 leaves about 12 s of session.
    auto lastSummary = start;
    bool connected = false;
    while (!g_stop && !connected && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    {
        client->ConnectTo("127.0.0.1", settings.port);
        // ConnectTo's result is awaited by polling the state, 20 times 50 ms, so for about one
        // second. With the pause after a failure, a try takes up to roughly 1.5 s.
        for (int i = 0; i < 20 && client->GetState() == TCPClient::STATE_CONNECTING; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connected = client->GetState() == TCPClient::STATE_CONNECTED;
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    int status = connected ? 0 : 2;
    if (!connected)
        std::fprintf(stderr, "xelt_ui_console: no plugin on 127.0.0.1:%u\n", settings.port);
    while (connected && !g_stop && !console->Closed())
    {
        const auto now = std::chrono::steady_clock::now();
        if (settings.seconds > 0 && now - start > std::chrono::duration<double>(settings.seconds))
            break;
        if (now - lastSummary > std::chrono::seconds(15))
        {
            console->Summary();
            lastSummary = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The link is closed first, then both references to the client are dropped, and only then is
    // the networking core shut down.
    client->Disconnect();
    console->m_client.reset();
    client.reset();
    ASIOCore_Shutdown();
    return status;
}
