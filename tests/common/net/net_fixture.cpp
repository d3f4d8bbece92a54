/*
 * Supplies the far ends and the witnesses for the network tests: plain loopback sockets that play
 * the peer, and connection objects that record what is reported to them. Reads, writes and accepts
 * on the sockets are non-blocking and wait through one poll helper with a deadline, so a missing
 * byte fails a test instead of hanging it. The recorders append under a mutex and then signal,
 * which lets a test thread block until the ASIO thread has delivered what it expects. A log
 * capture redirects the program-wide log for as long as it lives.
 */
#include "NetTestSupport.h"

#include "ASIOCore.h"
#include "Log.h"

#include <asio/ip/address_v4.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nettest
{
namespace
{
// Keeps the ASIO thread running for the whole test program.
class AsioEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASIOCore_Initialize(); }
    void TearDown() override { ASIOCore_Shutdown(); }
};
// Registered while statics are initialised, before the tests run. GoogleTest takes ownership of
// the environment and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new AsioEnvironment);

// Waits until the descriptor is ready for the events or the deadline passes.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        // Recomputed on each pass, so an interrupted poll does not restart the full wait. The cast
        // drops fractions: with 0.4 ms left the count is 0 and the wait ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // Errors and hang-ups also make poll return a positive count. The caller learns which it
        // was from its next socket call.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}
} // namespace

// Without a running core this is the default id, which equals that of no running thread.
std::thread::id AsioThreadId() { return pASIOCoreThread != nullptr ? pASIOCoreThread->get_id() : std::thread::id(); }

// The iterator's own descriptor on the folder is counted too. It is there in each call, so
// comparing two results still works.
size_t OpenDescriptorCount()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A file that is missing or empty gives an empty string, not an error.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

LogCapture::LogCapture()
{
    // mkdtemp overwrites the X characters in place, so the string must be writable and afterwards
    // holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "xelt_net_log_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder for the log");
    m_folder = pattern;
    m_path = m_folder + "/test.log";
    // This redirects the log for the whole process, so create the capture before the action whose
    // messages are wanted.
    sLog->SetLogPath(m_path);
}

LogCapture::~LogCapture()
{
    // The log leaves the folder before the folder is deleted. The path goes to /dev/null, not back
    // to whatever was set earlier.
    sLog->SetLogPath("/dev/null");
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

// Port 0 makes the system pick a free port, which is read before the close. Nothing reserves the
// number afterwards, so use it at once.
uint16_t ClosedPort()
{
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const uint16_t port = acceptor.local_endpoint().port();
    acceptor.close();
    return port;
}

RawSocket::RawSocket() : m_socket(m_context) {}

// Takes over an accepted socket. After release() the source no longer owns the descriptor, so its
// destructor does not close it, and this object does not depend on the listener's context.
RawSocket::RawSocket(asio::ip::tcp::socket &&socket) : m_socket(m_context)
{
    // Move the descriptor over to this object's own context.
    const asio::ip::tcp::socket::native_handle_type fd = socket.release();
    m_socket.assign(asio::ip::tcp::v4(), fd);
    m_socket.non_blocking(true);
}

// The connect itself blocks and has no deadline; non-blocking mode is set afterwards, for the
// reads and writes that follow.
bool RawSocket::Connect(uint16_t port)
{
    std::error_code error;
    m_socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), error);
    if (error)
        return false;
    m_socket.non_blocking(true);
    return true;
}

// One deadline covers the whole buffer, however many partial writes it takes. On false, some of
// the bytes may already have been sent.
bool RawSocket::Write(const std::vector<uint8_t> &bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    size_t done = 0;
    while (done < bytes.size())
    {
        std::error_code error;
        const size_t n = m_socket.write_some(asio::buffer(bytes.data() + done, bytes.size() - done), error);
        if (error == asio::error::would_block)
        {
            if (!WaitReady(m_socket.native_handle(), POLLOUT, deadline))
                return false;
            continue;
        }
        if (error)
            return false;
        done += n;
    }
    return true;
}

bool RawSocket::Write(const std::string &text) { return Write(std::vector<uint8_t>(text.begin(), text.end())); }

// Returns what arrived, which may be fewer than n bytes after a close, an error or the deadline,
// so callers compare the size or the contents. Asking for 11 when the peer closes after 7 gives 7
// bytes.
std::vector<uint8_t> RawSocket::Read(size_t n, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<uint8_t> bytes(n);
    size_t done = 0;
    while (done < n)
    {
        std::error_code error;
        const size_t got = m_socket.read_some(asio::buffer(bytes.data() + done, n - done), error);
        if (error == asio::error::would_block)
        {
            if (!WaitReady(m_socket.native_handle(), POLLIN, deadline))
                break;
            continue;
        }
        if (error)
            break;
        done += got;
    }
    // Cuts off the zero-filled tail that no read reached.
    bytes.resize(done);
    return bytes;
}

// Bytes still in the stream are read and thrown away, because the end of the stream only shows
// after them. A later Read will not see them.
bool RawSocket::WaitForClose(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    uint8_t scratch[4096];
    for (;;)
    {
        std::error_code error;
        m_socket.read_some(asio::buffer(scratch), error);
        if (error == asio::error::would_block)
        {
            if (!WaitReady(m_socket.native_handle(), POLLIN, deadline))
                return false;
            continue;
        }
        if (error)
            return true; // end of stream or reset
    }
}

// A close by the peer also makes the socket readable, so true means neither data nor a close came
// during the whole limit.
bool RawSocket::NothingArrives(std::chrono::milliseconds limit)
{
    return !WaitReady(m_socket.native_handle(), POLLIN, std::chrono::steady_clock::now() + limit);
}

void RawSocket::Close()
{
    std::error_code ignored;
    m_socket.close(ignored);
}

// The acceptor is bound and listening once constructed, so Port() is valid and peers can connect
// before Accept is called.
RawListener::RawListener()
    : m_acceptor(m_context, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0))
{
    m_acceptor.non_blocking(true);
}

uint16_t RawListener::Port() const { return m_acceptor.local_endpoint().port(); }

// Returns null when the deadline passes or accept fails for a reason other than having nobody
// waiting.
std::unique_ptr<RawSocket> RawListener::Accept(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        std::error_code error;
        asio::ip::tcp::socket socket(m_context);
        m_acceptor.accept(socket, error);
        if (!error)
            return std::make_unique<RawSocket>(std::move(socket));
        if (error != asio::error::would_block && error != asio::error::try_again)
            return nullptr;
        if (!WaitReady(m_acceptor.native_handle(), POLLIN, deadline))
            return nullptr;
    }
}

void EventLog::Add(Event event)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    // Signalled after the lock is released, so a woken waiter can take the mutex at once.
    m_changed.notify_all();
}

std::vector<Event> EventLog::Events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<uint8_t> EventLog::Data() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data;
}

void EventLog::AddData(const uint8_t *data, uint32_t length)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_data.insert(m_data.end(), data, data + length);
    }
    m_changed.notify_all();
}

// The predicate runs with the mutex held and must not call back into this log, as Events() or
// Data() would lock it again. It is tested before the first wait, so events logged earlier count.
bool EventLog::WaitFor(const std::function<bool(const std::vector<Event> &)> &predicate,
                       std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return predicate(m_events); });
}

// Counts from the start of the log, which is never emptied. To wait for a second connection, ask
// for one more than the number already seen.
bool EventLog::WaitForKind(const std::string &kind, size_t count, std::chrono::milliseconds limit) const
{
    return WaitFor([&](const std::vector<Event> &events) { return Count(events, kind) >= count; }, limit);
}

bool EventLog::WaitForData(size_t bytes, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_data.size() >= bytes; });
}

size_t EventLog::Count(const std::vector<Event> &events, const std::string &kind)
{
    size_t n = 0;
    for (const Event &e : events)
        n += e.kind == kind ? 1 : 0;
    return n;
}

// Lists the kinds in order, with the number added for state events only: state 1, state 2 and a
// connect give "state1 state2 connected". Messages and data lengths are left out.
std::string EventLog::Summary() const
{
    std::string text;
    for (const Event &e : Events())
    {
        if (!text.empty())
            text += ' ';
        text += e.kind;
        if (e.kind == "state")
            text += std::to_string(e.state);
    }
    return text;
}

// Every object built by the constructor below counts, a test's prototype included, so a count of 1
// can mean that only the prototype is left.
std::atomic<int> RecordingConnection::liveCount{0};

RecordingConnection::RecordingConnection(std::shared_ptr<EventLog> eventLog) : log(std::move(eventLog)) { ++liveCount; }

RecordingConnection::~RecordingConnection() { --liveCount; }

// Acts as a factory on the prototype. The new object gets copies of the callbacks but not the
// prototype's log, and the list keeps it alive until a test clears it.
std::shared_ptr<ITCPConnection> RecordingConnection::Create()
{
    auto made = std::make_shared<RecordingConnection>();
    made->onConnected = onConnected;
    made->onData = onData;
    {
        std::lock_guard<std::mutex> lock(createdMutex);
        created.push_back(made);
    }
    // Goes to the prototype's log, and only after the object is in the list, so a test that waited
    // for this event will find the object there.
    log->Add({"create", -1, {}, std::this_thread::get_id()});
    return made;
}

void RecordingConnection::OnStateChanged(uint8_t state) { log->Add({"state", state, {}, std::this_thread::get_id()}); }

void RecordingConnection::OnConnected()
{
    log->Add({"connected", -1, {}, std::this_thread::get_id()});
    if (onConnected)
        onConnected(*this);
}

void RecordingConnection::OnDisconnected() { log->Add({"disconnected", -1, {}, std::this_thread::get_id()}); }

void RecordingConnection::OnError(const std::string &message) { log->Add({"error", -1, message, std::this_thread::get_id()}); }

void RecordingConnection::OnDataReceived(uint8_t *data, uint32_t length)
{
    // Bytes are stored before the event, so whoever sees the "data" event can already read them.
    // The event carries the length where state events carry the state.
    log->AddData(data, length);
    log->Add({"data", static_cast<int>(length), {}, std::this_thread::get_id()});
    if (onData)
        onData(*this);
}

FrameRecorder::FrameRecorder(std::shared_ptr<EventLog> eventLog) : log(std::move(eventLog)) {}

std::shared_ptr<ITCPConnection> FrameRecorder::Create() { return std::make_shared<FrameRecorder>(); }
void FrameRecorder::OnStateChanged(uint8_t state) { log->Add({"state", state, {}, std::this_thread::get_id()}); }
void FrameRecorder::OnConnected() { log->Add({"connected", -1, {}, std::this_thread::get_id()}); }
void FrameRecorder::OnDisconnected() { log->Add({"disconnected", -1, {}, std::this_thread::get_id()}); }
void FrameRecorder::OnError(const std::string &message) { log->Add({"error", -1, message, std::this_thread::get_id()}); }

// The frame is stored before the handler runs, so one whose handler throws is still recorded. The
// handler is called without the mutex, which lets it call Frames() or close the connection.
void FrameRecorder::OnBufferReceived(uint8_t *payload, uint32_t length)
{
    std::vector<uint8_t> frame(payload, payload + length);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(frame);
    }
    m_changed.notify_all();
    if (onFrame)
        onFrame(frame);
}

std::vector<std::vector<uint8_t>> FrameRecorder::Frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

// Frames accumulate across connections: after one frame on the first, a test waits for 2 to see
// the next one.
bool FrameRecorder::WaitForFrames(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_frames.size() >= count; });
}

std::vector<uint8_t> Frame(const std::vector<uint8_t> &payload)
{
    const auto n = static_cast<uint32_t>(payload.size());
    std::vector<uint8_t> bytes(4 + payload.size());
    // The length goes lowest byte first and leaves out its own four bytes: a payload of 300
    // (0x012C) starts 2C 01 00 00 and makes 304 bytes.
    bytes[0] = static_cast<uint8_t>(n);
    bytes[1] = static_cast<uint8_t>(n >> 8);
    bytes[2] = static_cast<uint8_t>(n >> 16);
    bytes[3] = static_cast<uint8_t>(n >> 24);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
    return bytes;
}

} // namespace nettest
