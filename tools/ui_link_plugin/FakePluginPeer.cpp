/*
 * Runs a scripted TCP peer on one background thread, started by the constructor. On that thread a
 * connection is accepted, its bytes are gathered into frames, and each frame is recorded and, if
 * need be, answered. The output calls post their work to the same thread, so sockets and open
 * flags need no lock; the mutex covers only the records, the scripted answer and the connection
 * list that callers on other threads share. The encoder functions build payloads, and frame adds
 * the length that precedes each on the wire.
 */
#include "FakePluginPeer.h"

#include <cstring>
#include <future>
#include <utility>

namespace
{
// An opcode fills the first two bytes of a payload, low byte first: 0x1000 travels as 00 10.
constexpr uint16_t OpAuthentication = 0x1000;
constexpr uint16_t OpPing = 0x2044;
constexpr uint16_t OpPong = 0x2045;
constexpr uint16_t OpAuthenticationResponse = 0x2000;
constexpr uint16_t OpSelcal = 0x2201;
constexpr uint16_t OpAtcList = 0x2200;
constexpr uint16_t OpAudioDevices = 0x2300;
constexpr uint16_t OpAudioLocalTest = 0x2310;
constexpr uint16_t OpDatum = 0x3000;
// A length above 16777216 bytes closes the connection, which bounds how much input can pile up.
constexpr uint32_t MaxFrame = 16 * 1024 * 1024;

// Payloads shorter than two bytes, the empty one included, give 0, which none of the opcodes above
// uses. Bytes 44 20 give 0x2044.
uint16_t opcodeOf(const FakePluginPeer::Bytes &payload)
{
    if (payload.size() < 2)
        return 0;
    return static_cast<uint16_t>(payload[0] | (payload[1] << 8));
}
} // namespace

// Shared by the connection list and the pending read's handler, so the buffers outlive an
// unfinished read. The open flag is touched only on the peer's thread.
struct FakePluginPeer::Connection
{
    explicit Connection(asio::ip::tcp::socket s, int n) : socket(std::move(s)), number(n) {}
    asio::ip::tcp::socket socket;
    int number;
    std::array<uint8_t, 4096> chunk{};
    // Bytes received but not yet forming a whole frame; they carry over from one read to the next.
    Bytes inbound;
    bool open = true;
};

// ---- Encoder --------------------------------------------------------------------------------------

FakePluginPeer::Writer &FakePluginPeer::Writer::u8(uint8_t value)
{
    bytes.push_back(value);
    return *this;
}

FakePluginPeer::Writer &FakePluginPeer::Writer::u16(uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    return *this;
}

FakePluginPeer::Writer &FakePluginPeer::Writer::u32(uint32_t value)
{
    // Low byte first, whatever the byte order of the machine.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
}

FakePluginPeer::Writer &FakePluginPeer::Writer::u64(uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
}

FakePluginPeer::Writer &FakePluginPeer::Writer::f64(double value)
{
    // Copies the bit pattern through memcpy, since reading a double through an integer pointer is
    // undefined. 1.0 becomes 0x3FF0000000000000 and ends in F0 3F on the wire.
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return u64(bits);
}

FakePluginPeer::Writer &FakePluginPeer::Writer::str(const std::string &value)
{
    // The prefix counts bytes and no terminator follows: "EDDF" becomes 04 00 00 00 45 44 44 46,
    // and an empty string is four zero bytes.
    u32(static_cast<uint32_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    return *this;
}

FakePluginPeer::Bytes FakePluginPeer::frame(const Bytes &payload)
{
    Writer w;
    // The length leaves out its own four bytes, so a 2-byte payload makes a 6-byte frame.
    w.u32(static_cast<uint32_t>(payload.size()));
    w.bytes.insert(w.bytes.end(), payload.begin(), payload.end());
    return w.bytes;
}

FakePluginPeer::Bytes FakePluginPeer::authResponse(bool accepted, const std::string &version, uint8_t simulatorType)
{
    return Writer().u16(OpAuthenticationResponse).u8(accepted ? 1 : 0).str(version).u8(simulatorType).bytes;
}

FakePluginPeer::Bytes FakePluginPeer::datum(uint16_t id, const std::string &value)
{
    return Writer().u16(OpDatum).u16(id).str(value).bytes;
}

FakePluginPeer::Bytes FakePluginPeer::textAndSender(uint16_t opcode, const std::string &text, const std::string &sender)
{
    return Writer().u16(opcode).str(text).str(sender).bytes;
}

FakePluginPeer::Bytes FakePluginPeer::oneText(uint16_t opcode, const std::string &text)
{
    return Writer().u16(opcode).str(text).bytes;
}

FakePluginPeer::Bytes FakePluginPeer::selcal(const std::string &code, const std::string &sender, uint32_t frequency)
{
    return Writer().u16(OpSelcal).str(code).str(sender).u32(frequency).bytes;
}

FakePluginPeer::Bytes FakePluginPeer::atcList(const std::vector<Station> &stations)
{
    Writer w;
    // The count has 16 bits, so a list can hold at most 65535 stations. A station with empty
    // strings takes 22 bytes.
    w.u16(OpAtcList).u16(static_cast<uint16_t>(stations.size()));
    for (const Station &s : stations)
        w.str(s.callsign).u32(s.frequency).u8(s.facility).str(s.name).u8(s.rating).u32(s.userId).u32(s.distance);
    return w.bytes;
}

FakePluginPeer::Bytes FakePluginPeer::audioDevices(const std::vector<Device> &devices)
{
    Writer w;
    w.u16(OpAudioDevices).u16(static_cast<uint16_t>(devices.size()));
    for (const Device &d : devices)
        w.str(d.id).str(d.name).u8(d.flags).u8(d.selected);
    return w.bytes;
}

FakePluginPeer::Bytes FakePluginPeer::audioLocalTest(bool running)
{
    return Writer().u16(OpAudioLocalTest).u8(running ? 1 : 0).bytes;
}

FakePluginPeer::Bytes FakePluginPeer::pong(uint64_t time)
{
    return Writer().u16(OpPong).u64(time).bytes;
}

// ---- Server ---------------------------------------------------------------------------------------

FakePluginPeer::FakePluginPeer(Options options)
    : m_options(std::move(options)), m_work(asio::make_work_guard(m_context)), m_acceptor(m_context),
      m_answer(m_options.answer), m_snapshot(m_options.snapshot)
{
    // The initial answer and snapshot were taken from m_options, as the parameter had already been
    // moved from. The setup calls below throw on failure, before any thread exists that would have
    // to be joined.
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(m_options.address), m_options.port);
    m_acceptor.open(endpoint.protocol());
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    // With port 0 the system picks the port in bind, so the real number can only be read
    // afterwards.
    m_port = m_acceptor.local_endpoint().port();
    // The first accept is queued before the thread starts; the work guard keeps run() from
    // returning whenever nothing is pending.
    accept();
    m_thread = std::thread([this] { m_context.run(); });
}

FakePluginPeer::~FakePluginPeer()
{
    // Everything closed on the peer's thread; the thread ends when the last handler has run.
    asio::post(m_context, [this] {
        std::error_code ignored;
        m_acceptor.close(ignored);
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::shared_ptr<Connection> &connection : m_connections)
        {
            // Cleared before the close, so that the aborted read finds the connection already
            // dealt with.
            connection->open = false;
            connection->socket.close(ignored);
        }
        m_connections.clear();
        m_current.reset();
    });
    // Released only after the closing work is queued, so run() cannot return before doing it.
    m_work.reset();
    if (m_thread.joinable())
        m_thread.join();
}

void FakePluginPeer::accept()
{
    m_acceptor.async_accept([this](const std::error_code &error, asio::ip::tcp::socket socket) {
        if (error)
        {
            // An aborted accept means the acceptor was closed, so it is not renewed; after other
            // errors the peer goes on listening.
            if (error != asio::error::operation_aborted)
                accept();
            return;
        }
        // Turns off Nagle's algorithm, which could otherwise merge the small writes of
        // sendByteByByte.
        socket.set_option(asio::ip::tcp::no_delay(true));
        auto connection = std::make_shared<Connection>(std::move(socket), ++m_accepted);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Scripted output now goes to this connection. Earlier ones stay in the list and are
            // still read and answered.
            m_current = connection;
            m_connections.push_back(connection);
        }
        read(connection);
        accept();
    });
}

void FakePluginPeer::read(const std::shared_ptr<Connection> &connection)
{
    connection->socket.async_read_some(asio::buffer(connection->chunk), [this, connection](const std::error_code &error,
                                                                                           size_t count) {
        if (error)
        {
            // A flag already false means this side closed the connection, which must not count as
            // a close by the program.
            if (connection->open)
            {
                connection->open = false;
                if (error == asio::error::eof || error == asio::error::connection_reset)
                    ++m_closedByProgram;
                std::error_code ignored;
                connection->socket.close(ignored);
            }
            return;
        }
        Bytes &in = connection->inbound;
        in.insert(in.end(), connection->chunk.begin(), connection->chunk.begin() + static_cast<std::ptrdiff_t>(count));
        // TCP keeps no message boundaries, so one read may bring several frames or part of one.
        // Given a 6-byte frame and 4 bytes more, the loop handles the first and keeps the 4, which
        // hold the next frame's length.
        for (;;)
        {
            if (in.size() < 4)
                break;
            // The top byte is widened first, because shifting it as an int could reach the sign
            // bit.
            const uint32_t length = in[0] | (in[1] << 8) | (in[2] << 16) | (uint32_t(in[3]) << 24);
            if (length > MaxFrame)
            {
                std::error_code ignored;
                connection->socket.close(ignored);
                connection->open = false;
                return;
            }
            if (in.size() < 4 + size_t(length))
                break;
            Bytes payload(in.begin() + 4, in.begin() + 4 + length);
            // Removed before the next pass, which expects a length at the front. A length of 0 is
            // valid and yields an empty payload.
            in.erase(in.begin(), in.begin() + 4 + length);
            handle(connection, std::move(payload));
        }
        // handle may have closed the connection after a failed write; then no further read is
        // started.
        if (connection->open)
            read(connection);
    });
}

void FakePluginPeer::handle(const std::shared_ptr<Connection> &connection, Bytes payload)
{
    const uint16_t opcode = opcodeOf(payload);
    Answer answer;
    std::vector<Bytes> snapshot;
    {
        // The frame is recorded before any answer is written, so whoever sees the answer will also
        // find the frame. Answer and snapshot are copied so that the write happens without the
        // lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(Frame{connection->number, payload});
        if (opcode == OpAuthentication)
        {
            std::string key;
            if (payload.size() >= 6)
            {
                const uint32_t n = payload[2] | (payload[3] << 8) | (payload[4] << 16) | (uint32_t(payload[5]) << 24);
                // Compares by subtraction, which cannot wrap because the size is at least 6 here.
                // A key that does not fit stays empty but is still recorded, keeping one entry per
                // authentication.
                if (payload.size() - 6 >= n)
                    key.assign(payload.begin() + 6, payload.begin() + 6 + n);
            }
            m_keys.push_back(key);
        }
        answer = m_answer;
        snapshot = m_snapshot;
    }

    if (opcode == OpAuthentication)
    {
        Bytes out;
        // Frames each payload separately but collects them all in one buffer for a single write.
        auto append = [&out](const Bytes &payloadBytes) {
            const Bytes f = frame(payloadBytes);
            out.insert(out.end(), f.begin(), f.end());
        };
        switch (answer)
        {
        case Answer::Accept:
            append(authResponse(true, m_options.version, m_options.simulatorType));
            for (const Bytes &p : snapshot)
                append(p);
            break;
        case Answer::Refuse:
            append(authResponse(false, m_options.version, m_options.simulatorType));
            for (const Bytes &p : snapshot)
                append(p);
            break;
        case Answer::Never:
            break;
        case Answer::Garbage:
            // Sent as it stands, without a length in front.
            out = m_options.garbage;
            break;
        }
        if (!out.empty())
            write(connection, out);
    }
    else if (opcode == OpPing && m_options.answerPings)
    {
        // The time comes from the options and does not echo the ping.
        write(connection, frame(pong(m_options.pongTime)));
    }
}

void FakePluginPeer::write(const std::shared_ptr<Connection> &connection, const Bytes &bytes)
{
    // Output is dropped silently when no connection was ever accepted or the current one is
    // closed.
    if (!connection || !connection->open || bytes.empty())
        return;
    std::error_code error;
    // Blocks the peer's thread until every byte is handed over, which keeps writes in order;
    // meanwhile nothing else is read or accepted.
    asio::write(connection->socket, asio::buffer(bytes), error);
    if (error)
    {
        connection->open = false;
        std::error_code ignored;
        connection->socket.close(ignored);
    }
}

std::shared_ptr<FakePluginPeer::Connection> FakePluginPeer::current()
{
    // The mutex is not recursive, so this must not be called with it already held.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

std::vector<FakePluginPeer::Frame> FakePluginPeer::frames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::vector<FakePluginPeer::Bytes> FakePluginPeer::framesWithOpcode(uint16_t opcode)
{
    std::vector<Bytes> result;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Frame &f : m_frames)
        if (opcodeOf(f.payload) == opcode)
            result.push_back(f.payload);
    return result;
}

std::vector<std::string> FakePluginPeer::keys()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keys;
}

bool FakePluginPeer::currentConnectionOpen()
{
    std::promise<bool> open;
    std::future<bool> result = open.get_future();
    // The flag belongs to the peer's thread, so the question is asked there. The caller blocks
    // until the answer comes, which keeps the captured promise alive; calling this on the peer's
    // thread would deadlock.
    asio::post(m_context, [this, &open] {
        std::shared_ptr<Connection> connection = current();
        open.set_value(connection && connection->open);
    });
    return result.get();
}

void FakePluginPeer::setAnswer(Answer answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = answer;
}

void FakePluginPeer::setSnapshot(std::vector<Bytes> snapshot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot = std::move(snapshot);
}

void FakePluginPeer::send(const Bytes &payload)
{
    sendRaw(frame(payload));
}

void FakePluginPeer::sendAll(const std::vector<Bytes> &payloads)
{
    Bytes out;
    for (const Bytes &p : payloads)
    {
        const Bytes f = frame(p);
        out.insert(out.end(), f.begin(), f.end());
    }
    sendRaw(out);
}

void FakePluginPeer::sendRaw(const Bytes &bytes)
{
    // The bytes are copied because the caller's buffer may be gone by then. The target is the
    // connection that is current when the handler runs.
    asio::post(m_context, [this, bytes] { write(current(), bytes); });
}

void FakePluginPeer::sendByteByByte(const Bytes &bytes)
{
    asio::post(m_context, [this, bytes] {
        // Looked up once, so all bytes go to the same connection.
        std::shared_ptr<Connection> connection = current();
        for (uint8_t byte : bytes)
            write(connection, Bytes{byte});
    });
}

void FakePluginPeer::closeConnection()
{
    asio::post(m_context, [this] {
        std::shared_ptr<Connection> connection = current();
        if (connection && connection->open)
        {
            // Cleared first, so the ending read does not count this as a close by the program.
            connection->open = false;
            std::error_code ignored;
            connection->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            connection->socket.close(ignored);
        }
    });
}

void FakePluginPeer::flush()
{
    std::promise<void> done;
    std::future<void> result = done.get_future();
    // A single thread runs posted handlers in order, so this one comes after those posted earlier.
    // It does not show that the program has read the output, and it must not be called on the
    // peer's thread.
    asio::post(m_context, [&done] { done.set_value(); });
    result.wait();
}
