/*
 * Accepts TCP connections and turns each accepted socket into a client with a connection object of
 * its own. One accept is pending at a time: BeginAccept starts it, and HandleAccept sets up the
 * client before it starts the next one. The acceptor, retry timer, state and prototype sit in a
 * shared block under one mutex, and the completion handlers hold that block instead of the server
 * object. A prototype has to be set before Start, and Start also refuses once Stop has closed the
 * listening socket.
 */
#include "TCPServer.h"

#include "ASIOCore.h"
#include "Log.h"
#include "TCPClient.h"

#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <system_error>

namespace
{
// Connections the system may hold ready while the server is not accepting, for example between the
// constructor and Start.
constexpr int kListenBacklog = 128;
// Pause before accepting again after a failed accept (for example when the process is out of
// file descriptors), so that a lasting failure does not spin the ASIO thread.
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
} // namespace

// The part of the server that pending completions share: they keep it alive, so a server that
// is stopped and deleted while an accept is still in flight leaves them something valid to find.
struct TCPServer::Shared : std::enable_shared_from_this<TCPServer::Shared>
{
    std::mutex mutex; // guards everything below
    // 0 stopped, 1 accepting; 2 exists only inside Stop while the mutex is held, so GetState
    // cannot return it.
    uint8_t state = 0;
    asio::ip::tcp::acceptor acceptor{sASIOCoreIOService};
    asio::steady_timer retryTimer{sASIOCoreIOService};
    // Ids of the clients accepted so far that are still alive; the server holds them weakly.
    std::map<uint32_t, std::weak_ptr<TCPClient>> clients;
    // Null until SetConnectionPrototype and again after the server's destructor, which is how
    // HandleAccept knows to close a late socket.
    std::shared_ptr<ITCPConnection> prototype;
    std::mt19937 random{std::random_device{}()};

    void BeginAccept(); // mutex held
    void HandleAccept(const std::error_code &error, asio::ip::tcp::socket socket);
    void SetUpClient(asio::ip::tcp::socket socket, const std::shared_ptr<ITCPConnection> &prototypeCopy);
    uint32_t RegisterClient(const std::shared_ptr<TCPClient> &client);
};

// async_accept returns at once and does not run its handler from inside the call, so starting it
// under the mutex cannot deadlock with HandleAccept, which locks the same mutex.
void TCPServer::Shared::BeginAccept()
{
    std::shared_ptr<Shared> self = shared_from_this();
    acceptor.async_accept(sASIOCoreIOService, [self](const std::error_code &error, asio::ip::tcp::socket socket) {
        self->HandleAccept(error, std::move(socket));
    });
}

// Holds the mutex to judge the result, releases it for the setup, then takes it again for the next
// accept. The gap is needed because RegisterClient locks the same non-recursive mutex, and so
// would an OnConnected that calls a method of the server.
void TCPServer::Shared::HandleAccept(const std::error_code &error, asio::ip::tcp::socket socket)
{
    std::shared_ptr<ITCPConnection> prototypeCopy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (error)
        {
            if (state != 1)
                return; // stopped: accepting ends
            // A retry cannot succeed without a listening socket, so the server becomes stopped
            // instead of arming the timer.
            if (!acceptor.is_open())
            {
                state = 0;
                return;
            }
            std::shared_ptr<Shared> self = shared_from_this();
            retryTimer.expires_after(kAcceptRetryDelay);
            // A wait that had already expired can still run this handler without an error after
            // cancel, so the state is tested again under the mutex.
            retryTimer.async_wait([self](const std::error_code &timerError) {
                std::lock_guard<std::mutex> retryLock(self->mutex);
                if (!timerError && self->state == 1)
                    self->BeginAccept();
            });
            return;
        }
        // A counted copy keeps the prototype alive through SetUpClient even if it is replaced or
        // dropped meanwhile.
        prototypeCopy = prototype;
    }

    if (prototypeCopy)
        SetUpClient(std::move(socket), prototypeCopy);
    else
    {
        std::error_code ignored;
        socket.close(ignored); // the server is gone
    }

    // Stop or the destructor may have run during the setup; reading the state again keeps an
    // accept from starting on a closed acceptor.
    std::lock_guard<std::mutex> lock(mutex);
    if (state == 1)
        BeginAccept();
}

// Entries of dead clients are removed here, at each new registration, so the map does not grow
// with every connection ever accepted. The search for a free id and the insertion share one lock.
uint32_t TCPServer::Shared::RegisterClient(const std::shared_ptr<TCPClient> &client)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = clients.begin(); it != clients.end();)
        it = it->second.expired() ? clients.erase(it) : std::next(it);
    // Ids stay within the positive int range (they are logged with %d) and are never 0, the id
    // of a client that no server made.
    std::uniform_int_distribution<uint32_t> draw(1, 0x7FFFFFFF);
    uint32_t id = draw(random);
    while (clients.count(id) != 0)
        id = draw(random);
    clients[id] = client;
    return id;
}

// The order matters: the client has its id and both objects are linked before OnConnected runs,
// and reading starts last, so no bytes are read before OnConnected has returned. A std::exception
// from OnConnected is logged and reading still starts; anything else it throws reaches the outer
// handler and skips BeginRead.
void TCPServer::Shared::SetUpClient(asio::ip::tcp::socket socket, const std::shared_ptr<ITCPConnection> &prototypeCopy)
{
    try
    {
        std::shared_ptr<TCPClient> client = std::make_shared<TCPClient>(std::move(socket));
        const uint32_t id = RegisterClient(client);
        client->SetClientId(id);

        std::shared_ptr<ITCPConnection> connection = prototypeCopy->Create();
        if (!connection)
        {
            sLog->Error("TCPServer: the connection prototype made no connection object, closing client %d",
                        static_cast<int>(id));
            client->Disconnect();
            return;
        }
        connection->m_client = client;
        client->SetConnectionObject(connection);
        sLog->Debug("TCPServer: Accepted client, ID %d.", static_cast<int>(id));
        try
        {
            connection->OnConnected();
        }
        catch (const std::exception &e)
        {
            sLog->Error("TCPServer: OnConnected raised an exception: %s", e.what());
        }
        client->BeginRead();
    }
    catch (const std::exception &e)
    {
        sLog->Error("TCPServer: cannot set up an accepted client: %s", e.what());
    }
    catch (...)
    {
        sLog->Error("TCPServer: cannot set up an accepted client");
    }
}

TCPServer::TCPServer(const char *address, uint16_t port) : m_shared(std::make_shared<Shared>())
{
    // make_address_v4 cannot be given a null pointer, so this case is turned into the exception
    // type that a malformed address causes.
    if (address == nullptr)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "TCPServer: no address");
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(address), port);
    asio::ip::tcp::acceptor &acceptor = m_shared->acceptor;
    acceptor.open(endpoint.protocol());
    // Has to be set before bind to count; it lets a restarted server take its port while old
    // connections are still in TIME_WAIT.
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(kListenBacklog);
}

// Handlers still pending find state 0 or no prototype afterwards, so they start nothing new.
// Clearing the map does not end clients, since it holds only weak pointers.
TCPServer::~TCPServer()
{
    // Releasing the last reference runs the prototype's destructor, which could wait forever if it
    // needed this mutex.
    std::shared_ptr<ITCPConnection> prototype;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->state = 0;
        std::error_code ignored;
        m_shared->acceptor.close(ignored);
        m_shared->retryTimer.cancel();
        m_shared->clients.clear();
        prototype = std::move(m_shared->prototype);
    }
    // The prototype is released outside the lock.
}

// HandleAccept reads the prototype when an accept completes, so a change also applies to the
// accept already pending.
void TCPServer::SetConnectionPrototype(const std::shared_ptr<ITCPConnection> &prototype)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->prototype = prototype;
}

void TCPServer::Start()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->state != 0)
        return;
    if (!m_shared->prototype)
    {
        sLog->Error("Failed to start TCP Server: no connection prototype specified");
        return;
    }
    if (!m_shared->acceptor.is_open())
    {
        sLog->Error("Failed to start TCP Server: the listening socket is closed");
        return;
    }
    m_shared->state = 1;
    m_shared->BeginAccept();
}

// Closing the acceptor completes the pending accept with an error; HandleAccept then finds a state
// other than 1 and the chain of accepts ends.
void TCPServer::Stop()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->state != 1)
        return;
    m_shared->state = 2;
    std::error_code ignored;
    m_shared->acceptor.close(ignored);
    m_shared->retryTimer.cancel();
    m_shared->state = 0;
}

uint16_t TCPServer::GetPort() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    std::error_code error;
    const asio::ip::tcp::endpoint endpoint = m_shared->acceptor.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

uint8_t TCPServer::GetState() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->state;
}
