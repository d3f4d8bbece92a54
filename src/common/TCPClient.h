#pragma once

#include "ITCPConnection.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

struct iovec;

// One TCP socket on the process-wide I/O context (ASIOCore.h), reporting to a connection object
// (ITCPConnection.h lists the callbacks, their order and threads). Always made with
// std::make_shared. Every socket operation runs on the client's strand, except the writes that
// Send makes on the caller's thread (below); ConnectTo, Disconnect and Send may be called from
// any thread.
//
// Callbacks run one at a time, in the order of the events, and never with the client's locks
// held: a callback may wait for a lock of its owner while another thread of the owner holds that
// lock and calls Disconnect or ConnectTo. Each callback runs on the thread named in
// ITCPConnection.h, except when it comes while another thread is inside a callback of this
// client that does not return within kHandOverWait (or, for the ASIO thread's reports, at all):
// it then runs on that thread, right after the callback in progress. A Disconnect or ConnectTo
// made inside a callback reports before returning.
class TCPClient : public std::enable_shared_from_this<TCPClient>
{
public:
    enum : uint8_t
    {
        STATE_DISCONNECTED = 0,
        STATE_CONNECTING = 1,
        STATE_CONNECTED = 2,
    };
    enum : uint32_t
    {
        MODE_OUTGOING = 1,
        MODE_ACCEPTED = 2,
    };
    static constexpr uint32_t kReadBufferSize = 9000;
    // Socket send buffer asked for on every connection, so that a large frame mostly goes to the
    // system in the caller's own write.
    static constexpr int kSendBufferSize = 4 * 1024 * 1024;
    // What the write queue may hold (the memory its blocks take, not only their bytes) before the
    // peer is taken as gone: a peer that stops reading must not make it grow without bound.
    static constexpr size_t kMaxQueuedWriteBytes = 64 * 1024 * 1024;
    // Sends of at least this many bytes are written by the caller at once unless the ASIO thread
    // is writing; smaller ones are gathered in the queue, so that a burst of them costs few
    // system writes.
    static constexpr size_t kDirectWriteMinimum = 2048;
    // Small sends share queue blocks of this capacity.
    static constexpr size_t kQueueBlockSize = 16 * 1024;
    // What one queue block costs beside its capacity (allocation header, queue slot).
    static constexpr size_t kQueueBlockOverhead = 64;
    // Written blocks kept for reuse, at most this many bytes, so that a burst of large sends does
    // not fault in fresh memory for each.
    static constexpr size_t kMaxSpareBytes = 8 * 1024 * 1024;
    // Queued blocks that one system write takes at most.
    static constexpr size_t kMaxBlocksPerWrite = 64;
    // How long ConnectTo, Disconnect and the destructor wait for another thread's callback to
    // end so as to report on their own thread.
    static constexpr std::chrono::milliseconds kHandOverWait{20};

    // For outgoing connections: mode 1, state 0. Opens an IPv4 socket at once; failures throw
    // std::system_error.
    explicit TCPClient(std::shared_ptr<ITCPConnection> connection);
    // Takes over a socket that a server accepted: mode 2, state 2 from the start.
    explicit TCPClient(asio::ip::tcp::socket socket);
    ~TCPClient();

    TCPClient(const TCPClient &) = delete;
    TCPClient &operator=(const TCPClient &) = delete;

    // Starts connecting to a dotted IPv4 address; ignored unless the state is 0. Anything else
    // than an IPv4 literal is reported as a failed connect.
    void ConnectTo(const std::string &host, uint16_t port);
    // Closes the connection; reports state 0 and OnDisconnected (on the caller's thread unless
    // another thread is inside a callback; see above). The socket is shut down before the call
    // returns, so the peer sees the end whatever the ASIO thread does next; the descriptor is
    // closed on the strand.
    void Disconnect();
    // Writes the bytes after everything sent before; dropped when empty or not connected. Any
    // thread; never waits for the peer. A large send is written at once on the caller's thread
    // unless the ASIO thread is writing: what is queued first, then the caller's bytes straight
    // from its memory. Only what the socket does not take then is copied into the queue, which
    // the ASIO thread writes as the socket takes more. Bytes leave in the order of the calls.
    void Send(const uint8_t *data, uint32_t length);
    // The same for two byte ranges written back to back as one unit (a frame's header and its
    // payload): nothing of another send comes between them.
    void Send(const uint8_t *first, size_t firstLength, const uint8_t *second, size_t secondLength);
    // Starts the read loop (a server calls it for accepted sockets).
    void BeginRead();
    // How long bytes sent on a connection may stay unacknowledged before the system gives the
    // connection up (TCP_USER_TIMEOUT; the failure is then reported as any read or write failure).
    // Applies to every socket that ConnectTo opens from now on; zero keeps the system's default,
    // under which a path that silently drops everything is given up only after many minutes.
    void SetUserTimeout(std::chrono::milliseconds timeout);

    uint8_t GetState() const { return m_state.load(); }
    uint32_t GetMode() const { return m_mode; }
    uint32_t GetClientId() const { return m_clientId.load(); }
    void SetClientId(uint32_t id) { m_clientId.store(id); }
    // Changes whenever the socket is closed or opened again: bytes received under different
    // serials belong to different connections.
    uint64_t GetConnectionSerial() const { return m_generation.load(); }
    std::shared_ptr<ITCPConnection> GetConnectionObject() const;
    void SetConnectionObject(std::shared_ptr<ITCPConnection> connection);

private:
    // Everything below runs on the strand.
    void StartConnect(const std::string &host, uint16_t port, uint64_t attempt);
    void StartConnectLocked(const std::string &host, uint16_t port);
    void HandleConnect(const std::error_code &error, uint64_t generation, const std::string &host,
                       uint16_t port);
    void ReportConnectFailure(const std::string &host, uint16_t port, const std::error_code &error);
    void StartRead(uint64_t generation);
    void HandleRead(const std::error_code &error, size_t read, uint64_t generation);
    // Appends bytes to the write queue and has the ASIO thread write it unless it does already
    // (caller holds m_writeMutex). False when the queue would pass its limit.
    bool WriteToQueue(const uint8_t *first, size_t firstLength, const uint8_t *second, size_t secondLength,
                      uint64_t generation);
    // One system write of the queue's front on the strand; while bytes are left, posts the next
    // turn (other handlers run in between), or waits for the socket to take more when it is full.
    void Write(uint64_t generation);
    // Points parts at the queued bytes from the front, at most `limit` blocks; returns how many
    // and sets `bytes` to their sum (caller holds m_writeMutex).
    size_t GatherQueued(iovec *parts, size_t limit, size_t &bytes) const;
    // Drops written bytes from the front of the queue; blocks not kept for reuse go to `done`
    // (caller holds m_writeMutex and frees them after).
    void DropWritten(size_t written, std::vector<std::vector<uint8_t>> &done);
    // An empty block of at least the capacity, a written one when one fits (caller holds
    // m_writeMutex).
    std::vector<uint8_t> TakeBlock(size_t capacity);
    // Keeps a written block for reuse when there is room (true); else leaves it to the caller.
    bool KeepBlock(std::vector<uint8_t> &block);
    // Has the strand report a failed write of that generation.
    void PostWriteFailure(const std::error_code &error, uint64_t generation);
    // Reports a failed read or write of the connection of that generation, unless it is gone.
    void HandleFailure(const char *operation, const std::error_code &error, uint64_t generation);
    void CloseSocket();
    // Ends the connection in both directions without closing the descriptor; any thread.
    void ShutDownSocket();
    void OpenSocket(std::error_code &error);

    // A report for the connection object, queued under the state lock and delivered without it.
    struct Event
    {
        enum Kind : uint8_t
        {
            StateChanged,
            Connected,
            Disconnected,
            Error,
            Data,    // bytes copied because another thread was delivering
            Release, // an accepted client lets its connection object go
        };
        Event() = default;
        explicit Event(Kind k, uint8_t s = 0, std::string t = {}) : kind(k), state(s), text(std::move(t)) {}

        Kind kind = StateChanged;
        uint8_t state = 0;
        uint64_t generation = 0; // Data: the socket the bytes came from
        std::string text;
        std::vector<uint8_t> bytes;
        std::thread::id origin; // the thread that queued it
        bool claimed = false;   // that thread waits to deliver it itself
    };
    // Appends a report (caller holds m_stateMutex, except for data).
    void Queue(Event event);
    // Delivers the queued reports in order on this thread. While another thread is delivering,
    // a caller that may wait gets its own reports handed back when that thread reaches them,
    // unless it is held up for longer than kHandOverWait inside a callback; then (and always for
    // the completion handlers, which never wait) that thread delivers them after its callback.
    // Never called with m_stateMutex held, so a callback may wait for a lock whose holder calls
    // Disconnect or ConnectTo meanwhile.
    void DeliverEvents(bool mayWait);
    // Delivers until the queue is empty; a nested call (from inside a callback) keeps the turn.
    void DrainEvents(bool nested);
    void RunEvent(Event &event);
    // Runs an operation of the connection object; exceptions from it are logged and dropped.
    template <typename Function> void Notify(const char *what, Function &&function);
    // Stores the state and queues its report when it changed (caller holds m_stateMutex).
    void SetState(uint8_t state);
    // Lets an accepted client and its connection object go once the connection is closed.
    void ReleaseAfterClose();

    const uint32_t m_mode;
    asio::ip::tcp::socket m_socket;
    asio::strand<asio::io_context::executor_type> m_strand;

    std::atomic<uint8_t> m_state{STATE_DISCONNECTED};
    std::atomic<uint32_t> m_clientId{0};
    // Serialises state changes and the queueing of their reports, so that a connection object
    // sees them in order and OnDisconnected only once per connection. Never held during a callback.
    std::mutex m_stateMutex;
    // Counts ConnectTo calls: a connect posted by an earlier call finds a later number and does nothing.
    uint64_t m_connectAttempt = 0;

    // Reports not yet delivered, in order; the thread delivering them (one at a time).
    std::mutex m_eventMutex;
    std::deque<Event> m_events;
    bool m_delivering = false;
    std::thread::id m_deliveringThread;
    std::condition_variable m_turnChanged;

    mutable std::mutex m_connectionMutex;
    std::shared_ptr<ITCPConnection> m_connection;

    // Counts socket incarnations: a completion of an operation started on an earlier socket
    // (closed since) finds a different number and does nothing.
    std::atomic<uint64_t> m_generation{0};

    std::array<uint8_t, kReadBufferSize> m_readBuffer{};

    // The write side. m_writeMutex serialises the callers' writes with each other, with the queue
    // and with closing and opening the socket (never held during a callback; taken after
    // m_stateMutex when both are needed).
    std::mutex m_writeMutex;
    int m_fd = -1;                                   // the socket's descriptor while open
    std::deque<std::vector<uint8_t>> m_writeQueue;    // bytes not yet written, in order
    size_t m_writeOffset = 0;                         // bytes of the front block already written
    std::vector<std::vector<uint8_t>> m_spareBlocks; // written blocks kept for reuse
    size_t m_spareBytes = 0;
    size_t m_queuedCost = 0;     // memory of m_writeQueue's blocks with their overhead
    bool m_writerActive = false; // the strand writes the queue (posted, writing or waiting) until it is empty
    bool m_writeToken = false;   // the strand is inside a write of the first m_sealedBlocks blocks
    size_t m_sealedBlocks = 0;
    bool m_writeFailed = false;  // a failure of this connection is being reported
    bool m_reading = false; // a read is in flight
    std::atomic<int64_t> m_userTimeoutMs{0};
};
