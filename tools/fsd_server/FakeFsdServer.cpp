/*
 * Runs a small line-based TCP server on a thread of its own, records what clients send and answers
 * logins, checks, queries and weather requests from its options. Incoming bytes pass through
 * accept, read and handleLine; outgoing ones through reply or sendRaw into write and writeNext.
 * Once the thread runs, sockets and write queues are used on it alone, and calls from other
 * threads are posted to it. The recorded lines, checks, connection list and counters are shared
 * under m_mutex, and m_changed wakes the waiting observers when they grow or a connection goes.
 */
#include "FakeFsdServer.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <deque>
#include <random>

namespace
{
// An empty prefix matches every text, so count("") gives the number of all recorded lines.
bool StartsWith(const std::string &text, const std::string &prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Accepts plain decimal digits only. Empty text, a sign, a space or any other character gives
// UINT64_MAX instead of an exception, so a malformed field cannot stop the server thread.
uint64_t ToNumber(const std::string &text)
{
    uint64_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return UINT64_MAX;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return text.empty() ? UINT64_MAX : value;
}

// Fixed notation with six decimals, as the position packets use it: 50.0333 becomes "50.033300".
std::string Decimal(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.6f", value);
    return buffer;
}
} // namespace

// One client's socket and protocol state. Each pending handler holds a shared_ptr to it, so it
// outlives its removal from m_connections until the last handler has run.
struct FakeFsdServer::Connection
{
    explicit Connection(asio::io_context &io) : socket(io) {}
    asio::ip::tcp::socket socket;
    std::array<char, 4096> buffer{};
    // Received bytes that do not yet end in a newline; the next read continues them.
    std::string pending;
    // The front element is the one being sent. It must stay in place until its write completes,
    // because asio reads straight from its bytes; push_back on a deque does not move it.
    std::deque<std::string> writes;
    // Place in the order of acceptance, from 1; it is stamped on each recorded line to tell
    // connections apart.
    int number = 0;
    // Login of this connection.
    std::string callsign;
    // Empty until a login line arrives, in which case the check is answered with 0.
    std::string vid;
    // The number last sent to this client; its check answer is measured against it.
    uint32_t challenge = 0;
};

// The acceptor is built from m_options, since options has been moved from by then. m_io and
// m_options therefore have to be declared before m_acceptor. A malformed address or a port in use
// makes the constructor throw.
FakeFsdServer::FakeFsdServer(Options options)
    : m_options(std::move(options)),
      m_acceptor(m_io, asio::ip::tcp::endpoint(asio::ip::make_address(m_options.address), m_options.port))
{
    // With port 0 the system picks a free one, so the real number is read back from the socket.
    m_port = m_acceptor.local_endpoint().port();
    // The first accept must be pending before the thread starts: run() returns as soon as it has
    // no work.
    accept();
    m_thread = std::thread([this] { m_io.run(); });
}

FakeFsdServer::~FakeFsdServer()
{
    // Closed on the server's thread; once nothing is pending its run() returns.
    asio::post(m_io, [this] {
        std::error_code ignored;
        m_acceptor.close(ignored);
        std::vector<std::shared_ptr<Connection>> connections;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The list is emptied under the lock, while the sockets are closed outside it.
            connections.swap(m_connections);
        }
        for (const auto &connection : connections)
        {
            connection->writes.clear();
            connection->socket.close(ignored);
        }
    });
    // The handlers use this object, so the members may go only after the thread has ended.
    if (m_thread.joinable())
        m_thread.join();
}

// -------------------------------------------------------------------------------------------------
// I/O (server thread)

void FakeFsdServer::accept()
{
    // Each accept gets a fresh connection, which its handler keeps alive until a client arrives.
    auto connection = std::make_shared<Connection>(m_io);
    m_acceptor.async_accept(connection->socket, [this, connection](const std::error_code &error) {
        // Closing the acceptor lands here; by not calling accept again the chain ends and run()
        // can finish.
        if (error)
            return; // closed
        // Small packets go out at once instead of being held back to be merged with later ones.
        asio::ip::tcp::no_delay noDelay(true);
        std::error_code ignored;
        connection->socket.set_option(noDelay, ignored);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counter and list change under one lock, so a waiter who sees the new count also
            // finds the connection in the list.
            connection->number = static_cast<int>(++m_accepted);
            m_connections.push_back(connection);
        }
        m_changed.notify_all();
        read(connection);
        accept();
    });
}

// Keeps one read pending per connection: the handler takes in its bytes, deals with the complete
// lines and only then asks for more.
void FakeFsdServer::read(const std::shared_ptr<Connection> &connection)
{
    connection->socket.async_read_some(
        asio::buffer(connection->buffer), [this, connection](const std::error_code &error, size_t n) {
            // A client's hang-up, a network error and a socket closed by closeConnections all
            // arrive here. This is where a connection leaves the list while the server runs.
            if (error)
            {
                std::error_code ignored;
                connection->socket.close(ignored);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    std::erase(m_connections, connection);
                }
                m_changed.notify_all();
                return;
            }
            connection->pending.append(connection->buffer.data(), n);
            // TCP keeps no line boundaries, so one read may bring half a line or several.
            // "$CQA:SERVER:FP\r\n&D" yields one line and leaves "&D" in pending.
            for (size_t end = connection->pending.find('\n'); end != std::string::npos;
                 end = connection->pending.find('\n'))
            {
                std::string line = connection->pending.substr(0, end);
                connection->pending.erase(0, end + 1);
                // Lines may end in CR LF or in LF alone; the recorded text has neither.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                {
                    // Recorded before it is handled, so by the time a client sees the reply its
                    // line is already visible to observers.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_lines.push_back(Line{line, std::chrono::steady_clock::now(), connection->number});
                }
                m_changed.notify_all();
                // Called on the server thread without the lock, so the callback may use the
                // observers that only read. It must not wait for further lines, since no other
                // line is read until it returns.
                if (m_options.onLine)
                    m_options.onLine(line);
                handleLine(connection, line);
            }
            read(connection);
        });
}

// Server thread only. A write is started only if the queue was empty; otherwise the running one
// picks the new bytes up when it completes. Two writes at once on a socket could mix their bytes.
void FakeFsdServer::write(const std::shared_ptr<Connection> &connection, const std::string &bytes)
{
    connection->writes.push_back(bytes);
    if (connection->writes.size() == 1)
        writeNext(connection);
}

void FakeFsdServer::writeNext(const std::shared_ptr<Connection> &connection)
{
    asio::async_write(connection->socket, asio::buffer(connection->writes.front()),
                      [this, connection](const std::error_code &error, size_t) {
                          // The destructor may have emptied the queue while this write was
                          // running, and pop_front on an empty deque is undefined. After an error
                          // the remaining bytes are dropped.
                          if (error || connection->writes.empty())
                          {
                              connection->writes.clear();
                              return;
                          }
                          connection->writes.pop_front();
                          if (!connection->writes.empty())
                              writeNext(connection);
                      });
}

// Answers one connection, whereas send goes to all of them.
void FakeFsdServer::reply(const std::shared_ptr<Connection> &connection, const std::string &line)
{
    write(connection, line + m_options.lineEnding);
}

// -------------------------------------------------------------------------------------------------
// What the server answers

void FakeFsdServer::handleLine(const std::shared_ptr<Connection> &connection, const std::string &line)
{
    if (StartsWith(line, "#AP") || StartsWith(line, "#AA"))
    {
        // The callsign follows the three-character tag directly, so it becomes field 0.
        const std::vector<std::string> f = fields(line.substr(3));
        if (f.size() < 5)
            return;
        connection->callsign = f[0];
        // The two logins place the vid differently: third field after #AP, fourth after #AA, where
        // the name comes before it.
        connection->vid = StartsWith(line, "#AP") ? f[2] : f[3];
        if (!m_options.sendChallenge)
            return;
        uint32_t challenge = m_options.challenge;
        // A configured challenge of 0 means a new one for each login. The generator step relies on
        // unsigned arithmetic wrapping at 32 bits.
        if (challenge == 0)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_nextChallenge = m_nextChallenge * 1103515245u + 12345u;
            challenge = m_nextChallenge;
        }
        connection->challenge = challenge;
        reply(connection, "!SSERVER:" + connection->callsign + ":XELT-FAKE:" + std::to_string(challenge));
        return;
    }
    if (StartsWith(line, "!C"))
    {
        // !C<callsign>:SERVER:3:<answer>:<client>:<version>:<token>
        const std::vector<std::string> f = fields(line.substr(2));
        if (f.size() < 7)
            return;
        Check check;
        check.callsign = f[0];
        check.challenge = connection->challenge;
        check.clientAnswer = static_cast<uint32_t>(ToNumber(f[3]));
        check.clientToken = ToNumber(f[6]);
        // The server computes the answer the client should have given, from the same constant,
        // challenge, moduli and mask. Clearing the top bit keeps it within a signed 32-bit number.
        const uint32_t expected =
            checkHash(m_options.checkConstant, connection->challenge, m_options.clientModuli, m_options.clientMask) &
            0x7FFFFFFFu;
        // Compared in 64 bits: a malformed answer is UINT64_MAX and cannot equal a value of at
        // most 0x7FFFFFFF, whereas the narrowed clientAnswer is kept just for the record.
        check.clientAnswerValid = ToNumber(f[3]) == expected;
        uint32_t answer = 0;
        // The server proves itself in turn, hashing the vid from the login with the client's token
        // plus its answer as seed.
        if (!connection->vid.empty())
            answer = checkHash(connection->vid, check.clientToken + check.clientAnswer, m_options.serverModuli,
                               m_options.serverMask) &
                     0x7FFFFFFFu;
        // Adding one always gives a different number, even at the top of the range, where
        // 0x7FFFFFFF becomes 0.
        if (m_options.failServerCheck)
            answer = (answer + 1) & 0x7FFFFFFFu;
        check.serverAnswer = answer;
        {
            // Stored before the reply is sent, so a caller who has seen the client's reaction
            // finds the check here.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_checks.push_back(check);
        }
        m_changed.notify_all();
        std::vector<std::string> data = {"XELT-FAKE", std::to_string(answer), std::to_string(m_options.rating), "0",
                                         m_options.publicAddress};
        // Cuts the reply short on request: 2 leaves only the name and the answer. The clamp to 5
        // keeps resize from adding empty fields.
        data.resize(static_cast<size_t>(std::clamp(m_options.verificationDataFields, 0, 5)));
        std::string verification = "!RSERVER:" + connection->callsign;
        for (const std::string &field : data)
            verification += ":" + field;
        reply(connection, verification);
        return;
    }
    // Queries that match no branch, or ask for something the options do not hold, get no reply at
    // all.
    if (StartsWith(line, "$CQ"))
    {
        const std::vector<std::string> f = fields(line.substr(3));
        if (f.size() < 3)
            return;
        const std::string &from = f[0];
        if (f[1] == "SERVER" && f[2] == "FP" && !m_options.flightPlan.empty())
            reply(connection, "$FP" + m_options.flightPlan);
        else if (f[1] == "SERVER" && f[2] == "VOICE" && f.size() >= 4)
        {
            auto it = m_options.voiceAddresses.find(f[3]);
            if (it != m_options.voiceAddresses.end())
                reply(connection, "$CRSERVER:" + from + ":VOICE:" + f[3] + ":" + it->second);
        }
        else if (f[2] == "ATIS")
        {
            // The query is addressed to the station itself, so the reply carries the station as
            // sender, with one packet per line of text.
            auto it = m_options.atis.find(f[1]);
            if (it != m_options.atis.end())
                for (const std::string &atisLine : it->second)
                    reply(connection, "#AT" + f[1] + ":" + from + ":" + escape(atisLine));
        }
        return;
    }
    if (StartsWith(line, "&D"))
    {
        const std::vector<std::string> f = fields(line.substr(2));
        if (f.size() < 4)
            return;
        // Field 2 selects the table: "1" is a TAF, anything else a METAR. An unknown station in
        // field 3 gets no reply.
        const auto &reports = f[2] == "1" ? m_options.tafs : m_options.metars;
        auto it = reports.find(f[3]);
        if (it != reports.end())
            reply(connection, "&DSERVER:" + f[0] + ":" + f[2] + ":" + it->second);
    }
}

// -------------------------------------------------------------------------------------------------
// Observations

std::vector<FakeFsdServer::Line> FakeFsdServer::lines() const
{
    // Returns a copy, so the caller can walk through it while the server thread goes on appending.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> FakeFsdServer::texts(const std::string &prefix) const
{
    std::vector<std::string> result;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Line &line : m_lines)
        if (StartsWith(line.text, prefix))
            result.push_back(line.text);
    return result;
}

size_t FakeFsdServer::count(const std::string &prefix) const { return texts(prefix).size(); }

// Counts every line since the last clearLines, also those that came before the call, so nothing is
// missed if the client was quicker. Returns false when the limit passes; n = 0 succeeds at once.
bool FakeFsdServer::waitFor(const std::string &prefix, size_t n, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] {
        size_t found = 0;
        for (const Line &line : m_lines)
            found += StartsWith(line.text, prefix) ? 1 : 0;
        return found >= n;
    });
}

// Takes the present count as its base and waits for one more. Success costs the full time, while a
// new line ends the wait early with false.
bool FakeFsdServer::nothingMore(const std::string &prefix, std::chrono::milliseconds time) const
{
    const size_t now = count(prefix);
    return !waitFor(prefix, now + 1, time);
}

// Empties the recorded lines only; checks and connection counts stay. Call it before the action
// whose lines are to be awaited, or it may discard them.
void FakeFsdServer::clearLines()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

std::vector<FakeFsdServer::Check> FakeFsdServer::checks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_checks;
}

size_t FakeFsdServer::openConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.size();
}

// Total since the start: unlike openConnections it does not fall when a client leaves.
size_t FakeFsdServer::acceptedConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

// Compares with the total since the start, so to await a reconnection after one login, pass 2.
bool FakeFsdServer::waitForConnections(size_t accepted, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_accepted >= accepted; });
}

// Also true at once if nobody has connected yet.
bool FakeFsdServer::waitForNoConnection(std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_connections.empty(); });
}

// -------------------------------------------------------------------------------------------------
// Scripted packets

void FakeFsdServer::send(const std::string &line) { sendRaw(line + m_options.lineEnding); }

// Adds no line ending, so a packet can be sent in pieces or several in one go. The bytes reach the
// connections open when the posted task runs; with none open they are dropped, so wait for the
// client first.
void FakeFsdServer::sendRaw(const std::string &bytes)
{
    asio::post(m_io, [this, bytes] {
        std::vector<std::shared_ptr<Connection>> connections;
        {
            // Works on a copy of the list so that the lock is not held while writing.
            std::lock_guard<std::mutex> lock(m_mutex);
            connections = m_connections;
        }
        for (const auto &connection : connections)
            write(connection, bytes);
    });
}

// The server goes on accepting afterwards. The entries are not removed here: closing makes each
// pending read fail, and its handler takes the connection off the list, which waitForNoConnection
// can await.
void FakeFsdServer::closeConnections()
{
    asio::post(m_io, [this] {
        std::vector<std::shared_ptr<Connection>> connections;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            connections = m_connections;
        }
        for (const auto &connection : connections)
        {
            std::error_code ignored;
            connection->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            connection->socket.close(ignored);
        }
    });
}

void FakeFsdServer::sendPilotPosition(const std::string &callsign, const std::string &mode, int squawk,
                                      double latitude, double longitude, double altitude, int groundSpeed,
                                      double pitch, double bank, double heading, bool onGround)
{
    // The three angles and the ground flag travel together as one decimal number, packed by
    // attitudeWord.
    send("@" + mode + ":" + callsign + ":" + std::to_string(squawk) + ":1:" + Decimal(latitude) + ":" +
         Decimal(longitude) + ":" + Decimal(altitude) + ":" + std::to_string(groundSpeed) + ":" +
         std::to_string(attitudeWord(pitch, bank, heading, onGround)) + ":0");
}

void FakeFsdServer::sendPlaneInfo(const std::string &callsign, const std::string &to, const std::string &model)
{
    send("-PD" + callsign + ":" + to + ":" + model);
}

void FakeFsdServer::sendPlaneParams(const std::string &callsign, const std::string &to, uint32_t word)
{
    send("-MD" + callsign + ":" + to + ":" + std::to_string(word));
}

void FakeFsdServer::sendDeletePilot(const std::string &callsign) { send("#DP" + callsign + ":1234567"); }

void FakeFsdServer::sendAtcAdd(const std::string &callsign, const std::string &name, const std::string &vid)
{
    send("#AA" + callsign + ":SERVER:" + name + ":" + vid + ":x:5:B");
}

void FakeFsdServer::sendAtcPosition(const std::string &callsign, uint32_t kHz, int facility, int rating, int range,
                                    double latitude, double longitude)
{
    char digits[16];
    // The leading 1 of the frequency is left off and zeros are kept: 119900 kHz becomes "19900"
    // and 100050 becomes "00050".
    std::snprintf(digits, sizeof(digits), "%05u", kHz % 100000u);
    // The packet has rating, range, facility, while the parameters come as facility, rating,
    // range.
    send("%" + callsign + ":" + digits + ":" + std::to_string(rating) + ":" + std::to_string(range) + ":" +
         std::to_string(facility) + ":" + Decimal(latitude) + ":" + Decimal(longitude) + ":0");
}

void FakeFsdServer::sendDeleteAtc(const std::string &callsign) { send("#DA" + callsign + ":1234567"); }

void FakeFsdServer::sendText(const std::string &from, const std::string &to, const std::string &text)
{
    // Free text is escaped because a bare colon would start a new field.
    send("#TM" + from + ":" + to + ":" + escape(text));
}

void FakeFsdServer::sendAtis(const std::string &from, const std::string &to, const std::string &line)
{
    send("#AT" + from + ":" + to + ":" + escape(line));
}

void FakeFsdServer::sendWeather(const std::string &to, int kind, const std::string &report)
{
    // kind has the meaning it has in a client's request, so 1 marks a TAF. The report goes out as
    // given.
    send("&DSERVER:" + to + ":" + std::to_string(kind) + ":" + report);
}

void FakeFsdServer::sendKill(const std::string &from, const std::string &to, const std::string &reason)
{
    send("$!!" + from + ":" + to + ":" + reason);
}

void FakeFsdServer::sendError(const std::string &to, const std::string &code, const std::string &text1,
                              const std::string &text2)
{
    send("$ERSERVER:" + to + ":" + code + ":" + text1 + ":" + text2);
}

void FakeFsdServer::sendResponse(const std::string &from, const std::string &to, const std::string &kind,
                                 const std::vector<std::string> &data)
{
    // The data is appended as it stands, so a colon inside an element splits it into two fields;
    // with no data the line ends after kind.
    std::string line = "$CR" + from + ":" + to + ":" + kind;
    for (const std::string &field : data)
        line += ":" + field;
    send(line);
}

// -------------------------------------------------------------------------------------------------
// The protocol's numbers

uint32_t FakeFsdServer::checkHash(const std::string &text, uint64_t seed, const std::array<int, 4> &moduli, int mask)
{
    // Turns the seed into a shift count: seed 100 with modulus 7 and mask 31 gives 2. The moduli
    // must not be 0, and the result must stay below 32 for the shifts to be defined.
    const auto shift = [&](int modulus) {
        return static_cast<uint32_t>(seed % static_cast<uint64_t>(modulus)) & static_cast<uint32_t>(mask);
    };
    const uint32_t evenRight = shift(moduli[0]);
    const uint32_t evenLeft = shift(moduli[1]);
    const uint32_t oddRight = shift(moduli[2]);
    const uint32_t oddLeft = shift(moduli[3]);
    uint32_t hash = 0;
    // Characters alternate between two formulas, starting with the even one; empty text hashes to
    // 0.
    bool odd = false;
    for (unsigned char byte : text)
    {
        // The character as a signed byte, widened: 0x80 and above set the upper 24 bits.
        const uint32_t c = byte >= 0x80 ? 0xFFFFFF00u | byte : byte;
        // For "AB" with odd shifts of 1 right and 2 left: A makes the hash 65, then 32 ^ 260 ^ 65
        // ^ 66 is 295, and its complement is 0xFFFFFED8.
        if (!odd)
            hash = (hash >> evenRight) ^ (hash << evenLeft) ^ hash ^ c;
        else
            hash = ~((hash >> oddRight) ^ (hash << oddLeft) ^ hash ^ c);
        odd = !odd;
    }
    return hash;
}

uint32_t FakeFsdServer::attitudeWord(double pitch, double bank, double heading, bool onGround)
{
    // The factor is rounded to single precision first, slightly up to about 2.8444445. So 90
    // degrees gives just over 256 and truncation keeps 256.
    const double unitsPerDegree = static_cast<float>(1024.0 / 360.0);
    // Truncates towards zero and keeps ten bits. Going through a signed integer makes negative
    // angles wrap: -10 degrees is -28, stored as 996. A heading of 360 becomes 0.
    const auto field = [unitsPerDegree](double degrees) {
        return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(degrees * unitsPerDegree))) & 0x3FFu;
    };
    // From the top: ten bits each of pitch, bank and heading, then the ground flag in bit 1; bit 0
    // stays 0. Level on the ground with heading 90 gives 256 * 4 + 2 = 1026.
    return field(pitch) << 22 | field(bank) << 12 | field(heading) << 2 | (onGround ? 1u : 0u) << 1;
}

// Empty fields are kept, so positions stay fixed: "A::B" gives three parts. Empty text gives one
// empty part, so element 0 always exists.
std::vector<std::string> FakeFsdServer::fields(const std::string &text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end = text.find(':'); end != std::string::npos; end = text.find(':', start))
    {
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Works in one pass over the input, so the dollar signs it adds are not escaped again: "5$:"
// becomes "5$$$C".
std::string FakeFsdServer::escape(const std::string &text)
{
    std::string escaped;
    for (char c : text)
    {
        if (c == '$')
            escaped += "$$";
        else if (c == ':')
            escaped += "$C";
        else if (c == '\n')
            escaped += "$N";
        else if (c == '\r')
            escaped += "$R";
        else
            escaped += c;
    }
    return escaped;
}
