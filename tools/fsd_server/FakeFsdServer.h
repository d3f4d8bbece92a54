#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

// A network server for the line protocol, on loopback, for tests and the demo. It answers a pilot
// or observer login with a challenge, checks the client's answer and sends its own verification
// (the server check, computed here with code of its own), answers flight-plan, weather, ATIS and
// voice-address queries when it has something scripted, and records every line it receives with
// its arrival time. Scripted packets go to every open connection, in call order.
//
// Thread safety: every public operation may be called from any thread. The server runs its own
// I/O thread.
class FakeFsdServer
{
public:
    struct Options
    {
        std::string address = "127.0.0.1";
        uint16_t port = 0; // 0: a free port chosen by the system

        // The server check, as the network's servers and the plugin share it.
        std::string checkConstant = "bOY00iBB9XkUYi73TQm5";
        std::array<int, 4> clientModuli = {23, 19, 29, 17};
        int clientMask = 31;
        std::array<int, 4> serverModuli = {27, 13, 31, 11};
        int serverMask = 31;

        uint32_t challenge = 0;        // 0: a random one per login
        bool sendChallenge = true;     // answer a login with "!S"
        bool failServerCheck = false;  // send a wrong answer in "!R"
        int verificationDataFields = 5; // data fields of "!R" (3 to 5)
        uint32_t rating = 2;           // sent in "!R"
        std::string publicAddress = "127.0.0.1";

        // Answers: "$FP" line sent for every flight-plan query (without its type: from the
        // callsign on; empty: none); weather reports by airport; ATIS lines and voice addresses
        // by station.
        std::string flightPlan;
        std::map<std::string, std::string> metars;
        std::map<std::string, std::string> tafs;
        std::map<std::string, std::vector<std::string>> atis;
        std::map<std::string, std::string> voiceAddresses;

        // Line ending of the packets the server sends.
        std::string lineEnding = "\r\n";
        // Called on the server's thread with each line received (tests and the demo's output).
        std::function<void(const std::string &)> onLine;
    };

    struct Line
    {
        std::string text;
        std::chrono::steady_clock::time_point at;
        int connection = 0; // counted from 1 in accept order
    };

    // One login's server check as the server saw it.
    struct Check
    {
        std::string callsign;
        uint32_t challenge = 0;
        uint32_t clientAnswer = 0;
        uint64_t clientToken = 0;
        bool clientAnswerValid = false;
        uint32_t serverAnswer = 0; // as sent in "!R"
    };

    explicit FakeFsdServer(Options options);
    FakeFsdServer() : FakeFsdServer(Options()) {}
    ~FakeFsdServer();
    FakeFsdServer(const FakeFsdServer &) = delete;
    FakeFsdServer &operator=(const FakeFsdServer &) = delete;

    uint16_t port() const { return m_port; }

    // ---- Observations ---------------------------------------------------------------------------
    std::vector<Line> lines() const;
    // Texts of the received lines that begin with the prefix ("" for all).
    std::vector<std::string> texts(const std::string &prefix = "") const;
    size_t count(const std::string &prefix) const;
    // Waits until at least `n` received lines begin with the prefix.
    bool waitFor(const std::string &prefix, size_t n = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // True when no further line beginning with the prefix arrives within the time.
    bool nothingMore(const std::string &prefix, std::chrono::milliseconds time) const;
    void clearLines();
    std::vector<Check> checks() const;
    // Connections open now, and accepted in all.
    size_t openConnections() const;
    size_t acceptedConnections() const;
    bool waitForConnections(size_t accepted, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    bool waitForNoConnection(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    // ---- Scripted packets to every open connection ----------------------------------------------
    void send(const std::string &line);
    // Bytes as they are (no line ending added).
    void sendRaw(const std::string &bytes);
    void closeConnections();

    void sendPilotPosition(const std::string &callsign, const std::string &mode, int squawk, double latitude,
                           double longitude, double altitude, int groundSpeed, double pitch, double bank,
                           double heading, bool onGround);
    void sendPlaneInfo(const std::string &callsign, const std::string &to, const std::string &model);
    void sendPlaneParams(const std::string &callsign, const std::string &to, uint32_t word);
    void sendDeletePilot(const std::string &callsign);
    void sendAtcAdd(const std::string &callsign, const std::string &name, const std::string &vid);
    // The frequency in kHz; the packet carries its last five digits.
    void sendAtcPosition(const std::string &callsign, uint32_t kHz, int facility, int rating, int range,
                         double latitude, double longitude);
    void sendDeleteAtc(const std::string &callsign);
    // The text is escaped here.
    void sendText(const std::string &from, const std::string &to, const std::string &text);
    void sendAtis(const std::string &from, const std::string &to, const std::string &line);
    void sendWeather(const std::string &to, int kind, const std::string &report);
    void sendKill(const std::string &from, const std::string &to, const std::string &reason);
    void sendError(const std::string &to, const std::string &code, const std::string &text1,
                   const std::string &text2);
    void sendResponse(const std::string &from, const std::string &to, const std::string &kind,
                      const std::vector<std::string> &data);

    // ---- The protocol's numbers, worked out here ---------------------------------------------------
    static uint32_t checkHash(const std::string &text, uint64_t seed, const std::array<int, 4> &moduli, int mask);
    static uint32_t attitudeWord(double pitch, double bank, double heading, bool onGround);
    static std::string escape(const std::string &text);
    // The ":"-separated fields of a text, every one kept (empty ones too).
    static std::vector<std::string> fields(const std::string &text);

private:
    struct Connection;

    void accept();
    void read(const std::shared_ptr<Connection> &connection);
    void handleLine(const std::shared_ptr<Connection> &connection, const std::string &line);
    void write(const std::shared_ptr<Connection> &connection, const std::string &bytes);
    void writeNext(const std::shared_ptr<Connection> &connection);
    void reply(const std::shared_ptr<Connection> &connection, const std::string &line);

    Options m_options;
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    uint16_t m_port = 0;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Line> m_lines;
    std::vector<Check> m_checks;
    std::vector<std::shared_ptr<Connection>> m_connections; // open ones
    size_t m_accepted = 0;
    uint32_t m_nextChallenge = 0x5EED1234;
};
