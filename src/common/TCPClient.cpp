#include "TCPClient.h"

#include "ASIOCore.h"
#include "Log.h"

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/post.hpp>

#include <exception>
#include <utility>

namespace
{
// Bytes queued for writing beyond which the peer is taken as gone: a peer that stops reading
// must not make the queue grow without bound.
constexpr size_t kMaxQueuedWriteBytes = 64 * 1024 * 1024;
} // namespace

void ITCPConnection::Send(const uint8_t *data, uint32_t length) const
{
    if (m_client)
        m_client->Send(data, length);
}

void ITCPConnection::Send(std::vector<uint8_t> &&bytes) const
{
    if (m_client)
        m_client->Send(std::move(bytes));
}

std::vector<uint8_t> ITCPConnection::SpareBuffer(size_t capacity) const
{
    if (m_client)
        return m_client->SpareBuffer(capacity);
    std::vector<uint8_t> buffer;
    buffer.reserve(capacity);
    return buffer;
}

TCPClient::TCPClient(std::shared_ptr<ITCPConnection> connection)
    : m_mode(MODE_OUTGOING), m_socket(sASIOCoreIOService),
      m_strand(asio::make_strand(sASIOCoreIOService)), m_connection(std::move(connection))
{
    m_socket.open(asio::ip::tcp::v4());
    m_socket.set_option(asio::ip::tcp::no_delay(true));
}

TCPClient::TCPClient(asio::ip::tcp::socket socket)
    : m_mode(MODE_ACCEPTED), m_socket(std::move(socket)),
      m_strand(asio::make_strand(sASIOCoreIOService)), m_state(STATE_CONNECTED)
{
    std::error_code error;
    m_socket.set_option(asio::ip::tcp::no_delay(true), error);
    if (error)
        sLog->Warn("TCPClient: cannot set TCP_NODELAY: %s", error.message().c_str());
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
    // Bytes left over from an earlier connection are never sent on this one.
    m_writeQueue.clear();
    m_writeOffset = 0;
    m_queuedBytes = 0;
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
            asio::dispatch(m_strand, [self]() { self->CloseSocket(); });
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
    ++m_generation;
    m_reading = false;
    if (m_socket.is_open())
    {
        std::error_code ignored;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }
}

void TCPClient::OpenSocket(std::error_code &error)
{
    m_socket.open(asio::ip::tcp::v4(), error);
    if (!error)
        m_socket.set_option(asio::ip::tcp::no_delay(true), error);
}

void TCPClient::Send(const uint8_t *data, uint32_t length)
{
    if (data == nullptr || length == 0)
        return;
    // Read the socket generation before the state: bytes sent while connected are then bound to
    // that connection and never written on a later one.
    const uint64_t generation = m_generation.load();
    if (m_state.load() != STATE_CONNECTED)
        return;
    PostWrite(std::vector<uint8_t>(data, data + length), generation);
}

void TCPClient::Send(std::vector<uint8_t> &&bytes)
{
    if (bytes.empty())
        return;
    const uint64_t generation = m_generation.load();
    if (m_state.load() != STATE_CONNECTED)
        return;
    PostWrite(std::move(bytes), generation);
}

std::vector<uint8_t> TCPClient::SpareBuffer(size_t capacity)
{
    if (capacity >= kSpareMinimum)
    {
        std::lock_guard<std::mutex> lock(m_spareMutex);
        for (auto it = m_spare.begin(); it != m_spare.end(); ++it)
            if (it->capacity() >= capacity)
            {
                std::vector<uint8_t> buffer = std::move(*it);
                m_spare.erase(it);
                m_spareBytes -= buffer.capacity();
                buffer.clear();
                return buffer;
            }
    }
    std::vector<uint8_t> buffer;
    buffer.reserve(capacity);
    return buffer;
}

void TCPClient::KeepSpare(std::vector<uint8_t> &&buffer)
{
    if (buffer.capacity() < kSpareMinimum)
        return;
    std::lock_guard<std::mutex> lock(m_spareMutex);
    if (m_spareBytes + buffer.capacity() > kMaxSpareBytes)
        return;
    m_spareBytes += buffer.capacity();
    m_spare.push_back(std::move(buffer));
}

void TCPClient::PostWrite(std::vector<uint8_t> &&bytes, uint64_t generation)
{
    std::shared_ptr<TCPClient> self = weak_from_this().lock();
    if (!self)
        return;
    asio::post(m_strand, [self, bytes = std::move(bytes), generation]() mutable {
        self->WriteToQueue(std::move(bytes), generation);
    });
}

void TCPClient::WriteToQueue(std::vector<uint8_t> &&bytes, uint64_t generation)
{
    if (generation != m_generation.load() || m_state.load() != STATE_CONNECTED)
        return;
    m_queuedBytes += bytes.size();
    m_writeQueue.push_back(std::move(bytes));
    if (m_queuedBytes > kMaxQueuedWriteBytes)
    {
        HandleFailure("send", std::make_error_code(std::errc::no_buffer_space), generation);
        return;
    }
    if (m_writeQueue.size() == 1)
    {
        m_writeOffset = 0;
        Write();
    }
}

void TCPClient::Write()
{
    // One system write takes the queued buffers in order (the rest of the front one first), so
    // that many small frames do not cost one write each. Bytes still leave in Send order and only
    // one write is in flight.
    std::array<asio::const_buffer, kMaxBuffersPerWrite> buffers;
    size_t count = 0;
    size_t offset = m_writeOffset;
    for (auto it = m_writeQueue.begin(); it != m_writeQueue.end() && count < buffers.size(); ++it)
    {
        buffers[count++] = asio::buffer(it->data() + offset, it->size() - offset);
        offset = 0;
    }
    const uint64_t generation = m_generation.load();
    std::shared_ptr<TCPClient> self = shared_from_this();
    m_socket.async_write_some(
        std::vector<asio::const_buffer>(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(count)),
        asio::bind_executor(m_strand, [self, generation](const std::error_code &error, size_t written) {
            self->HandleWrite(error, written, generation);
        }));
}

void TCPClient::HandleWrite(const std::error_code &error, size_t written, uint64_t generation)
{
    if (generation != m_generation.load() || m_writeQueue.empty())
        return; // the socket was closed and the queue belongs to another connection now
    if (error)
    {
        m_queuedBytes -= m_writeQueue.front().size();
        m_writeQueue.pop_front();
        m_writeOffset = 0;
        HandleFailure("send", error, generation);
        return;
    }
    // Drop what was written: whole buffers from the front, then part of the next one.
    while (written > 0 && !m_writeQueue.empty())
    {
        const size_t left = m_writeQueue.front().size() - m_writeOffset;
        if (written < left)
        {
            m_writeOffset += written;
            break;
        }
        written -= left;
        m_queuedBytes -= m_writeQueue.front().size();
        KeepSpare(std::move(m_writeQueue.front()));
        m_writeQueue.pop_front();
        m_writeOffset = 0;
    }
    if (!m_writeQueue.empty())
        Write();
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
