#include "TCPClient.h"

#include "ASIOCore.h"
#include "Log.h"

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace
{
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// One non-blocking gathered write; the bytes taken, or -1 with errno set.
ssize_t WriteSome(int fd, iovec *parts, size_t count)
{
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    for (;;)
    {
        const ssize_t n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

void SetSendBuffer(asio::ip::tcp::socket &socket)
{
    std::error_code error;
    socket.set_option(asio::socket_base::send_buffer_size(TCPClient::kSendBufferSize), error);
    if (error)
        sLog->Warn("TCPClient: cannot set the send buffer size: %s", error.message().c_str());
}

// A connection without this limit whose path drops everything silently stays up until the
// system gives up retransmitting (about 15 minutes); failing to set it is not fatal.
void SetUserTimeoutOption(int fd, int64_t milliseconds)
{
    const unsigned int value =
        static_cast<unsigned int>(std::min<int64_t>(milliseconds, std::numeric_limits<int>::max()));
    if (::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &value, sizeof(value)) != 0)
        sLog->Warn("TCPClient: cannot set the user time-out: %s", std::strerror(errno));
}
} // namespace

void ITCPConnection::Send(const uint8_t *data, uint32_t length) const
{
    if (m_client)
        m_client->Send(data, length);
}

void ITCPConnection::Send(const uint8_t *first, size_t firstLength, const uint8_t *second, size_t secondLength) const
{
    if (m_client)
        m_client->Send(first, firstLength, second, secondLength);
}

TCPClient::TCPClient(std::shared_ptr<ITCPConnection> connection)
    : m_mode(MODE_OUTGOING), m_socket(sASIOCoreIOService),
      m_strand(asio::make_strand(sASIOCoreIOService)), m_connection(std::move(connection))
{
    m_socket.open(asio::ip::tcp::v4());
    m_socket.set_option(asio::ip::tcp::no_delay(true));
    SetSendBuffer(m_socket);
    m_fd = m_socket.native_handle();
}

TCPClient::TCPClient(asio::ip::tcp::socket socket)
    : m_mode(MODE_ACCEPTED), m_socket(std::move(socket)),
      m_strand(asio::make_strand(sASIOCoreIOService)), m_state(STATE_CONNECTED)
{
    std::error_code error;
    m_socket.set_option(asio::ip::tcp::no_delay(true), error);
    if (error)
        sLog->Warn("TCPClient: cannot set TCP_NODELAY: %s", error.message().c_str());
    SetSendBuffer(m_socket);
    m_fd = m_socket.native_handle();
}

TCPClient::~TCPClient()
{
    // No completion can be pending here: every one holds a shared pointer to this client.
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_state.load() != STATE_DISCONNECTED)
        {
            SetState(STATE_DISCONNECTED);
            CloseSocket();
            Queue(Event(Event::Disconnected));
        }
        CloseSocket();
    }
    DeliverEvents(true);
}

void TCPClient::Queue(Event event)
{
    event.origin = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_events.push_back(std::move(event));
}

void TCPClient::DeliverEvents(bool mayWait)
{
    const std::thread::id self = std::this_thread::get_id();
    {
        std::unique_lock<std::mutex> lock(m_eventMutex);
        if (m_delivering && m_deliveringThread == self)
        {
            // From inside a callback on the delivering thread: reported before returning.
            lock.unlock();
            DrainEvents(true);
            return;
        }
        if (m_delivering)
        {
            if (!mayWait)
                return; // the completion threads never wait: that thread delivers these too
            // Another thread is between callbacks, or inside one. Ask for this thread's reports
            // back: the other hands the turn over when it reaches them. A callback that does not
            // return soon (it may wait for a lock this thread holds) keeps them instead.
            auto claim = [&](bool claimed) {
                for (Event &e : m_events)
                    if (e.origin == self)
                        e.claimed = claimed;
            };
            claim(true);
            const bool mine = m_turnChanged.wait_for(lock, kHandOverWait, [&] {
                return !m_delivering || m_deliveringThread == self;
            });
            if (!mine)
            {
                claim(false);
                return;
            }
        }
        m_delivering = true;
        m_deliveringThread = self;
    }
    DrainEvents(false);
}

void TCPClient::DrainEvents(bool nested)
{
    const std::thread::id self = std::this_thread::get_id();
    for (;;)
    {
        Event event;
        {
            std::lock_guard<std::mutex> lock(m_eventMutex);
            if (m_events.empty())
            {
                if (!nested)
                {
                    m_delivering = false;
                    m_deliveringThread = std::thread::id();
                    m_turnChanged.notify_all();
                }
                return;
            }
            Event &next = m_events.front();
            if (!nested && next.claimed && next.origin != self)
            {
                // The thread that queued it waits to report it itself.
                m_deliveringThread = next.origin;
                m_turnChanged.notify_all();
                return;
            }
            event = std::move(next);
            m_events.pop_front();
        }
        RunEvent(event);
    }
}

void TCPClient::RunEvent(Event &event)
{
    switch (event.kind)
    {
    case Event::StateChanged:
        Notify("OnStateChanged", [state = event.state](ITCPConnection &c) { c.OnStateChanged(state); });
        break;
    case Event::Connected:
        Notify("OnConnected", [](ITCPConnection &c) { c.OnConnected(); });
        break;
    case Event::Disconnected:
        Notify("OnDisconnected", [](ITCPConnection &c) { c.OnDisconnected(); });
        break;
    case Event::Error:
        Notify("OnError", [&event](ITCPConnection &c) { c.OnError(event.text); });
        break;
    case Event::Data:
        // Bytes of a connection closed since are dropped, as a read completing then would be.
        if (event.generation == m_generation.load() && m_state.load() == STATE_CONNECTED)
            Notify("OnDataReceived", [&event](ITCPConnection &c) {
                c.OnDataReceived(event.bytes.data(), static_cast<uint32_t>(event.bytes.size()));
            });
        // The read loop waited for these bytes to be delivered, so that they cannot pile up.
        if (!weak_from_this().expired())
            BeginRead();
        break;
    case Event::Release:
        ReleaseAfterClose();
        break;
    }
}

template <typename Function> void TCPClient::Notify(const char *what, Function &&function)
{
    std::shared_ptr<ITCPConnection> connection = GetConnectionObject();
    if (!connection)
        return;
    try
    {
        function(*connection);
    }
    catch (const std::exception &e)
    {
        sLog->Error("TCPClient: %s raised an exception: %s", what, e.what());
    }
    catch (...)
    {
        sLog->Error("TCPClient: %s raised an unknown exception", what);
    }
}

std::shared_ptr<ITCPConnection> TCPClient::GetConnectionObject() const
{
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    return m_connection;
}

void TCPClient::SetConnectionObject(std::shared_ptr<ITCPConnection> connection)
{
    std::shared_ptr<ITCPConnection> previous;
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        previous = std::exchange(m_connection, std::move(connection));
    }
    // `previous` is released here, outside the lock: its destruction may release this client's
    // last other owner.
}

void TCPClient::SetState(uint8_t state)
{
    if (m_state.exchange(state) != state)
        Queue(Event(Event::StateChanged, state));
}

void TCPClient::ConnectTo(const std::string &host, uint16_t port)
{
    std::shared_ptr<TCPClient> self;
    uint64_t attempt = 0;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_state.load() != STATE_DISCONNECTED)
            return;
        self = weak_from_this().lock();
        if (!self)
        {
            sLog->Error("TCPClient: cannot connect a client that is not held by a shared pointer");
            return;
        }
        SetState(STATE_CONNECTING);
        attempt = ++m_connectAttempt;
    }
    DeliverEvents(true);
    // Posted after the state report, so that a Disconnect made from OnStateChanged(1) is seen.
    asio::post(m_strand, [self, host, port, attempt]() { self->StartConnect(host, port, attempt); });
}

void TCPClient::StartConnect(const std::string &host, uint16_t port, uint64_t attempt)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Disconnected before the connect could start, or connecting again by a later call.
        if (m_state.load() == STATE_CONNECTING && attempt == m_connectAttempt)
            StartConnectLocked(host, port);
    }
    DeliverEvents(false);
}

void TCPClient::StartConnectLocked(const std::string &host, uint16_t port)
{
    // Bytes left over from an earlier connection are never sent on this one (closing empties
    // the queue).
    CloseSocket();

    std::error_code error;
    asio::ip::address_v4 address = asio::ip::make_address_v4(host, error);
    if (!error)
        OpenSocket(error);
    if (error)
    {
        ReportConnectFailure(host, port, error);
        return;
    }

    const uint64_t generation = m_generation.load();
    std::shared_ptr<TCPClient> self = shared_from_this();
    m_socket.async_connect(asio::ip::tcp::endpoint(address, port),
                           asio::bind_executor(m_strand, [self, generation, host, port](const std::error_code &e) {
                               self->HandleConnect(e, generation, host, port);
                           }));
}

void TCPClient::HandleConnect(const std::error_code &error, uint64_t generation, const std::string &host,
                              uint16_t port)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Checked under the lock: a Disconnect (and a new ConnectTo) made meanwhile on another
        // thread has changed the generation, and this result belongs to the attempt it abandoned.
        if (generation != m_generation.load() || m_state.load() != STATE_CONNECTING)
            return; // disconnected locally meanwhile; that was reported already
        if (error)
        {
            ReportConnectFailure(host, port, error);
        }
        else
        {
            sLog->Debug("TCPClient: connected to %s:%d", host.c_str(), static_cast<int>(port));
            SetState(STATE_CONNECTED);
            // A Disconnect before its delivery takes it back (OnStateChanged(2) may close again).
            Queue(Event(Event::Connected));
            // The first bytes cannot be delivered before the reports above: they come through the
            // same queue, or after it on this strand.
            StartRead(generation);
        }
    }
    DeliverEvents(false);
}

void TCPClient::ReportConnectFailure(const std::string &host, uint16_t port, const std::error_code &error)
{
    const std::string text = error.message();
    sLog->Error("TCPClient: failed to connect to %s:%d: %s", host.c_str(), static_cast<int>(port), text.c_str());
    CloseSocket();
    SetState(STATE_DISCONNECTED);
    Queue(Event(Event::Error, 0, "Failed to connect: " + text));
}

void TCPClient::Disconnect()
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_state.load() == STATE_DISCONNECTED)
            return;
        m_state.store(STATE_DISCONNECTED);
        // Completions of operations started on this connection find another generation from now
        // on, also those already waiting on the strand ahead of the close below.
        ++m_generation;

        // The socket is closed on the strand: at once when called there, else right after the
        // handler that runs now. The close is queued before any callback, so that a ConnectTo
        // made from a callback finds it done.
        std::shared_ptr<TCPClient> self = weak_from_this().lock();
        if (self)
        {
            // The peer learns of the close now, whenever the strand gets to run the rest: the
            // I/O thread may be busy with another handler, or stopped before it gets there.
            ShutDownSocket();
            asio::dispatch(m_strand, [self]() { self->CloseSocket(); });
        }
        else
            CloseSocket(); // not shared: no operation can be in flight

        {
            // A connect reported but not yet announced, and bytes not yet handed out, belong to
            // the connection closed here.
            std::lock_guard<std::mutex> events(m_eventMutex);
            std::erase_if(m_events,
                          [](const Event &e) { return e.kind == Event::Connected || e.kind == Event::Data; });
        }
        Queue(Event(Event::StateChanged, STATE_DISCONNECTED));
        Queue(Event(Event::Disconnected));
        if (m_mode == MODE_ACCEPTED)
            Queue(Event(Event::Release));
    }
    DeliverEvents(true);
}

void TCPClient::ReleaseAfterClose()
{
    // Only accepted clients: the owner of an outgoing client keeps the pair for reconnecting.
    std::shared_ptr<TCPClient> self = weak_from_this().lock();
    if (!self)
        return;
    // Later, on the strand: the connection object may still be inside one of its own operations.
    asio::post(m_strand, [self]() {
        if (self->m_state.load() == STATE_DISCONNECTED)
            self->SetConnectionObject(nullptr);
    });
}

void TCPClient::CloseSocket()
{
    // Under the write lock: no caller is inside a write on the descriptor while it is closed, and
    // none finds a queue of the closed connection afterwards.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    ++m_generation;
    m_reading = false;
    m_fd = -1;
    m_writeQueue.clear();
    m_writeOffset = 0;
    m_queuedCost = 0;
    m_spareBlocks.clear();
    m_spareBytes = 0;
    m_writerActive = false;
    m_writeFailed = false;
    if (m_socket.is_open())
    {
        std::error_code ignored;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }
}

void TCPClient::ShutDownSocket()
{
    // Under the write lock: the descriptor stays open meanwhile (only CloseSocket closes it, and
    // under this lock). Operations in flight on it complete with an error or the end of the
    // stream on the strand and find another generation.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void TCPClient::OpenSocket(std::error_code &error)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    m_socket.open(asio::ip::tcp::v4(), error);
    if (error)
        return;
    m_socket.set_option(asio::ip::tcp::no_delay(true), error);
    if (error)
        return;
    SetSendBuffer(m_socket);
    m_fd = m_socket.native_handle();
    const int64_t userTimeout = m_userTimeoutMs.load();
    if (userTimeout > 0)
        SetUserTimeoutOption(m_fd, userTimeout);
}

void TCPClient::SetUserTimeout(std::chrono::milliseconds timeout)
{
    m_userTimeoutMs.store(std::max<int64_t>(0, timeout.count()));
}

void TCPClient::Send(const uint8_t *data, uint32_t length)
{
    if (data != nullptr)
        Send(data, length, nullptr, 0);
}

void TCPClient::Send(const uint8_t *first, size_t firstLength, const uint8_t *second, size_t secondLength)
{
    if (first == nullptr)
        firstLength = 0;
    if (second == nullptr)
        secondLength = 0;
    const size_t total = firstLength + secondLength;
    if (total == 0)
        return;
    // Read the socket generation before the state: bytes sent while connected are then bound to
    // that connection and never written on a later one.
    const uint64_t generation = m_generation.load();
    if (m_state.load() != STATE_CONNECTED)
        return;

    std::vector<std::vector<uint8_t>> done; // written blocks, freed after the lock
    std::unique_lock<std::mutex> lock(m_writeMutex);
    if (generation != m_generation.load() || m_fd < 0 || m_writeFailed)
        return; // closed (or failing) since
    size_t written = 0;
    if (!m_writeToken && total >= kDirectWriteMinimum)
    {
        // Nobody is writing: what is queued goes first, then these bytes, straight from the
        // caller's memory, as far as the socket takes them now.
        std::array<iovec, kMaxBlocksPerWrite + 2> parts;
        size_t queuedBytes = 0;
        size_t count = GatherQueued(parts.data(), kMaxBlocksPerWrite, queuedBytes);
        if (count == m_writeQueue.size())
        {
            if (firstLength > 0)
                parts[count++] = {const_cast<uint8_t *>(first), firstLength};
            if (secondLength > 0)
                parts[count++] = {const_cast<uint8_t *>(second), secondLength};
        }
        const ssize_t n = WriteSome(m_fd, parts.data(), count);
        if (n < 0 && !WouldBlock(errno))
        {
            const std::error_code error(errno, std::system_category());
            m_writeFailed = true;
            lock.unlock();
            PostWriteFailure(error, generation);
            return;
        }
        const size_t taken = n < 0 ? 0 : static_cast<size_t>(n);
        DropWritten(std::min(taken, queuedBytes), done);
        written = taken > queuedBytes ? taken - queuedBytes : 0;
        if (written == total)
            return;
    }
    // The rest waits in the queue behind what is there.
    if (written < firstLength)
    {
        first += written;
        firstLength -= written;
    }
    else
    {
        second += written - firstLength;
        secondLength -= written - firstLength;
        firstLength = 0;
    }
    if (!WriteToQueue(first, firstLength, second, secondLength, generation))
    {
        m_writeFailed = true;
        lock.unlock();
        PostWriteFailure(std::make_error_code(std::errc::no_buffer_space), generation);
    }
}

bool TCPClient::WriteToQueue(const uint8_t *first, size_t firstLength, const uint8_t *second, size_t secondLength,
                             uint64_t generation)
{
    const size_t length = firstLength + secondLength;
    std::vector<uint8_t> *block = nullptr;
    // Small sends fill the last block while it has room and is not being written; larger ones
    // get a block of their own size.
    if (m_writeQueue.size() > m_sealedBlocks && length < kDirectWriteMinimum &&
        m_writeQueue.back().capacity() - m_writeQueue.back().size() >= length)
    {
        block = &m_writeQueue.back();
    }
    else
    {
        const size_t capacity = length < kDirectWriteMinimum ? kQueueBlockSize : length;
        if (m_queuedCost + capacity + kQueueBlockOverhead > kMaxQueuedWriteBytes)
            return false;
        m_writeQueue.push_back(TakeBlock(capacity));
        block = &m_writeQueue.back();
        m_queuedCost += block->capacity() + kQueueBlockOverhead;
    }
    block->insert(block->end(), first, first + firstLength);
    block->insert(block->end(), second, second + secondLength);

    if (!m_writerActive)
    {
        m_writerActive = true;
        std::shared_ptr<TCPClient> self = weak_from_this().lock();
        if (self)
            asio::post(m_strand, [self, generation]() { self->Write(generation); });
    }
    return true;
}

size_t TCPClient::GatherQueued(iovec *parts, size_t limit, size_t &bytes) const
{
    size_t count = 0;
    size_t offset = m_writeOffset;
    bytes = 0;
    for (auto it = m_writeQueue.begin(); it != m_writeQueue.end() && count < limit; ++it)
    {
        parts[count++] = {const_cast<uint8_t *>(it->data()) + offset, it->size() - offset};
        bytes += it->size() - offset;
        offset = 0;
    }
    return count;
}

void TCPClient::DropWritten(size_t written, std::vector<std::vector<uint8_t>> &done)
{
    while (written > 0 && !m_writeQueue.empty())
    {
        std::vector<uint8_t> &front = m_writeQueue.front();
        const size_t left = front.size() - m_writeOffset;
        if (written < left)
        {
            m_writeOffset += written;
            return;
        }
        written -= left;
        m_queuedCost -= front.capacity() + kQueueBlockOverhead;
        if (!KeepBlock(front))
            done.push_back(std::move(front));
        m_writeQueue.pop_front();
        m_writeOffset = 0;
    }
}

std::vector<uint8_t> TCPClient::TakeBlock(size_t capacity)
{
    // The smallest written block that is large enough.
    auto best = m_spareBlocks.end();
    for (auto it = m_spareBlocks.begin(); it != m_spareBlocks.end(); ++it)
        if (it->capacity() >= capacity && (best == m_spareBlocks.end() || it->capacity() < best->capacity()))
            best = it;
    std::vector<uint8_t> block;
    if (best != m_spareBlocks.end())
    {
        block = std::move(*best);
        m_spareBlocks.erase(best);
        m_spareBytes -= block.capacity();
    }
    else
    {
        block.reserve(capacity);
    }
    return block;
}

bool TCPClient::KeepBlock(std::vector<uint8_t> &block)
{
    if (m_spareBytes + block.capacity() > kMaxSpareBytes)
        return false;
    block.clear();
    m_spareBytes += block.capacity();
    m_spareBlocks.push_back(std::move(block));
    return true;
}

void TCPClient::PostWriteFailure(const std::error_code &error, uint64_t generation)
{
    std::shared_ptr<TCPClient> self = weak_from_this().lock();
    if (self)
        asio::post(m_strand, [self, error, generation]() { self->HandleFailure("send", error, generation); });
}

void TCPClient::Write(uint64_t generation)
{
    // Runs while m_writerActive is set, one system write per turn. It writes outside the lock,
    // holding the write token: callers then only append behind the blocks it writes. Closing
    // the socket also runs on the strand, never during this. When bytes are left, the next turn
    // is posted behind whatever else waits for the ASIO thread: a sender that keeps the queue
    // filled for a fast reader must not hold the thread that every connection shares.
    std::vector<std::vector<uint8_t>> done; // written blocks, freed outside the lock
    std::unique_lock<std::mutex> lock(m_writeMutex);
    if (generation != m_generation.load())
        return; // closed since; the close resets the writer
    if (m_writeQueue.empty())
    {
        m_writerActive = false;
        return;
    }
    std::array<iovec, kMaxBlocksPerWrite> parts;
    size_t bytes = 0;
    const size_t count = GatherQueued(parts.data(), parts.size(), bytes);
    m_sealedBlocks = count;
    m_writeToken = true;
    lock.unlock();
    const ssize_t n = WriteSome(m_fd, parts.data(), count);
    const int error = n < 0 ? errno : 0;
    lock.lock();
    m_writeToken = false;
    m_sealedBlocks = 0;
    std::shared_ptr<TCPClient> self = shared_from_this();
    if (n < 0 && WouldBlock(error))
    {
        // The socket is full: wait until it takes bytes again (or a caller writes meanwhile).
        m_socket.async_wait(asio::socket_base::wait_write,
                            asio::bind_executor(m_strand, [self, generation](const std::error_code &e) {
                                if (e && e != asio::error::operation_aborted)
                                    self->HandleFailure("send", e, generation);
                                else
                                    self->Write(generation);
                            }));
        return;
    }
    if (n < 0)
    {
        m_writeFailed = true;
        lock.unlock();
        HandleFailure("send", std::error_code(error, std::system_category()), generation);
        return;
    }
    DropWritten(static_cast<size_t>(n), done);
    if (m_writeQueue.empty())
    {
        m_writerActive = false;
        return;
    }
    asio::post(m_strand, [self, generation]() { self->Write(generation); });
}

void TCPClient::BeginRead()
{
    std::shared_ptr<TCPClient> self = weak_from_this().lock();
    if (!self)
    {
        sLog->Error("TCPClient: cannot read on a client that is not held by a shared pointer");
        return;
    }
    const uint64_t generation = m_generation.load();
    asio::dispatch(m_strand, [self, generation]() {
        if (generation == self->m_generation.load() && self->m_state.load() == STATE_CONNECTED &&
            !self->m_reading)
            self->StartRead(generation);
    });
}

void TCPClient::StartRead(uint64_t generation)
{
    m_reading = true;
    std::shared_ptr<TCPClient> self = shared_from_this();
    m_socket.async_read_some(asio::buffer(m_readBuffer),
                             asio::bind_executor(m_strand, [self, generation](const std::error_code &error, size_t read) {
                                 self->HandleRead(error, read, generation);
                             }));
}

void TCPClient::HandleRead(const std::error_code &error, size_t read, uint64_t generation)
{
    if (generation != m_generation.load())
        return;
    m_reading = false;
    if (error)
    {
        HandleFailure("receive", error, generation);
        return;
    }
    bool direct = false;
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        // Checked under the queue's lock: a Disconnect changes the generation before it queues
        // its reports, so bytes handed out here always come before them.
        if (generation != m_generation.load() || m_state.load() != STATE_CONNECTED)
            return; // closed locally; the close is on its way
        if (!m_delivering && m_events.empty())
        {
            m_delivering = true;
            m_deliveringThread = std::this_thread::get_id();
            direct = true;
        }
        else
        {
            // Another thread is inside a callback: it delivers a copy after the reports ahead,
            // and starts the next read then.
            Event data(Event::Data);
            data.generation = generation;
            data.bytes.assign(m_readBuffer.begin(), m_readBuffer.begin() + static_cast<std::ptrdiff_t>(read));
            m_events.push_back(std::move(data));
        }
    }
    if (!direct)
    {
        DeliverEvents(false);
        return;
    }
    Notify("OnDataReceived", [this, read](ITCPConnection &c) {
        c.OnDataReceived(m_readBuffer.data(), static_cast<uint32_t>(read));
    });
    DrainEvents(false);
    if (generation == m_generation.load() && m_state.load() == STATE_CONNECTED && !m_reading)
        StartRead(generation);
}

void TCPClient::HandleFailure(const char *operation, const std::error_code &error, uint64_t generation)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (generation != m_generation.load() || m_state.load() == STATE_DISCONNECTED)
            return; // closed locally (and perhaps connecting again): nothing to report
        const std::string text = error.message();
        // The other end closing its side is how a connection normally ends, not a fault.
        if (error == asio::error::eof)
            sLog->Info("TCPClient: the other end closed the connection");
        else
            sLog->Error("TCPClient: failed to %s data, error was: %s", operation, text.c_str());
        Queue(Event(Event::Error, 0, "Connection failed: " + text));
        SetState(STATE_DISCONNECTED);
        CloseSocket();
        Queue(Event(Event::Disconnected));
        if (m_mode == MODE_ACCEPTED)
            Queue(Event(Event::Release));
    }
    DeliverEvents(false);
}
