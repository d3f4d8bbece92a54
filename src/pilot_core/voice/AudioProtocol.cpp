/*
 * Receives datagrams, sends them and looks up the server's address for the protocols built on this
 * base. Reception is a loop on the I/O context: listen arms one receive, onReceive passes the
 * datagram to recv and calls listen again. The constructor does not arm it, so listen has to be
 * called once to start it. An address look-up goes from resolveServer to the helper thread and
 * returns to the I/O context by a posted deliverLookup. The owner's lock guards the server
 * endpoint and the look-up generation, while the mutex in Lookup guards just the stop flag and the
 * waiting request.
 */
#include "AudioProtocol.h"

#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "Log.h"
#include "UDPResolver.h"

// The helper thread behind resolveServer: started on the first request, stopped and joined by
// the protocol's destructor (which waits for a look-up in progress to end).
struct AudioProtocol::Lookup
{
    struct Request
    {
        uint64_t generation;
        std::string host;
        std::string port;
    };

    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    // One slot, not a queue: a newer request overwrites one the thread has not taken yet.
    std::optional<Request> request;
    std::thread thread;
};

void AudioProtocol::writeLittleEndian(const int16_t *samples, size_t count, uint8_t *bytes)
{
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(bytes, samples, count * 2);
    else
        for (size_t k = 0; k < count; ++k)
        {
            // Low byte first: the sample 0x1234 is stored as 34 12.
            bytes[2 * k] = static_cast<uint8_t>(samples[k]);
            bytes[2 * k + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[k]) >> 8);
        }
}

void AudioProtocol::playConcealment(uint16_t transceiverId, const int16_t *samples, size_t count, uint64_t senderHash)
{
    if (count == 0 || m_owner->localTest())
        return;
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, count * 2, nullptr);
    if (buffer == nullptr)
        return;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE))
    {
        writeLittleEndian(samples, count, map.data);
        gst_buffer_unmap(buffer, &map);
        // The buffer is unmapped before the owner gets it, and the unref below also covers a
        // failed map.
        m_owner->enqueueConcealment(transceiverId, buffer, senderHash);
    }
    gst_buffer_unref(buffer);
}

AudioProtocol::AudioProtocol(AudioProtocolOwner &owner, asio::io_context &ioContext)
    : m_owner(&owner), m_ioContext(ioContext), m_socket(ioContext), m_resolver(ioContext)
{
    asio::error_code error;
    m_socket.open(asio::ip::udp::v4(), error);
    if (!error)
        m_socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), error);
    if (error)
        sLog->Error("Voice: unable to open UDP socket: %s", error.message().c_str());
}

AudioProtocol::~AudioProtocol()
{
    if (m_lookup)
    {
        {
            // Set under the mutex, so that the thread cannot test the flag, miss the notification
            // and then sleep for good. The lock is released before the join because the thread
            // needs it to wake up.
            std::lock_guard<std::mutex> lock(m_lookup->mutex);
            m_lookup->stop = true;
        }
        m_lookup->wake.notify_all();
        if (m_lookup->thread.joinable())
            m_lookup->thread.join();
    }
    asio::error_code ignored;
    m_socket.close(ignored);
}

asio::ip::udp::endpoint AudioProtocol::localEndpoint() const
{
    asio::error_code ignored;
    return m_socket.local_endpoint(ignored);
}

void AudioProtocol::listen()
{
    if (!m_socket.is_open())
        return;
    // The pending receive writes m_recvBuffer and m_sender, so a second one must not be armed
    // beside it.
    m_socket.async_receive_from(asio::buffer(m_recvBuffer), m_sender,
                                [this](const asio::error_code &error, size_t bytes) { onReceive(error, bytes); });
}

void AudioProtocol::onReceive(const asio::error_code &error, size_t bytes)
{
    // A closed socket ends the loop; any other error (such as a refused port reported by the
    // system for an earlier send) only re-arms.
    if (error == asio::error::operation_aborted || !m_socket.is_open())
        return;
    if (!error && bytes >= 2)
    {
        // The server endpoint is written under the lock, possibly from another thread.
        std::unique_lock<std::shared_mutex> lock(m_owner->protocolMutex());
        if (m_server.port() != 0 && m_sender == m_server)
        {
            try
            {
                // An exception leaving this handler would skip the listen below and end reception.
                recv(bytes > BufferSize ? BufferSize : bytes);
            }
            catch (const std::exception &exception)
            {
                sLog->Error("Voice: datagram dropped: %s", exception.what());
            }
        }
    }
    // Armed after recv has returned and the lock is released, so the next datagram cannot
    // overwrite the buffer while it is being read.
    listen();
}

void AudioProtocol::send(size_t n)
{
    if (n > BufferSize || m_server.port() == 0 || !m_socket.is_open())
        return;
    asio::error_code ignored;
    m_socket.send_to(asio::buffer(m_sendBuffer.data(), n), m_server, 0, ignored);
}

void AudioProtocol::resolveServer(const std::string &host, const std::string &port)
{
    // From here on the result of any earlier request is out of date, even if its look-up is still
    // running.
    ++m_lookupGeneration;
    m_lookupPending = true;
    if (!m_lookup)
    {
        m_lookup = std::make_unique<Lookup>();
        Lookup *lookup = m_lookup.get();
        try
        {
            lookup->thread = std::thread([this, lookup] {
            for (;;)
            {
                Lookup::Request request;
                {
                    std::unique_lock<std::mutex> lock(lookup->mutex);
                    // The condition is tested before sleeping, so a request stored before the
                    // thread got here is not missed.
                    lookup->wake.wait(lock, [&] { return lookup->stop || lookup->request.has_value(); });
                    if (lookup->stop)
                        return;
                    request = std::move(*lookup->request);
                    // Emptying the slot and leaving the mutex before the look-up lets
                    // resolveServer store a newer request without waiting for the name server.
                    lookup->request.reset();
                }
                std::optional<asio::ip::udp::endpoint> endpoint;
                std::string failure;
                try
                {
                    endpoint = getUDPEndpoint(m_resolver, request.host, request.port);
                }
                catch (const std::exception &exception)
                {
                    failure = exception.what();
                }
                // Checking stop and posting under one lock means that nothing more is posted once
                // the destructor has set the flag.
                std::lock_guard<std::mutex> lock(lookup->mutex);
                if (lookup->stop)
                    return;
                asio::post(m_ioContext, [this, request, endpoint, failure] {
                    deliverLookup(request.generation, request.host, request.port, endpoint ? &*endpoint : nullptr,
                                  failure);
                });
            }
        });
        }
        catch (const std::exception &exception)
        {
            sLog->Error("Voice: unable to start the address look-up: %s", exception.what());
            // Without a Lookup the next request tries to start the thread again. serverResolved is
            // not called for this failure; resolving() just turns false.
            m_lookup.reset();
            m_lookupPending = false;
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_lookup->mutex);
        // With request 5 being looked up, request 6 waits here and request 7 replaces it; the
        // result of 5 is then dropped because the generation is 7.
        m_lookup->request = Lookup::Request{m_lookupGeneration, host, port};
    }
    m_lookup->wake.notify_all();
}

void AudioProtocol::deliverLookup(uint64_t generation, const std::string &host, const std::string &port,
                                  const asio::ip::udp::endpoint *endpoint, const std::string &error)
{
    std::unique_lock<std::shared_mutex> lock(m_owner->protocolMutex());
    // An outdated result leaves m_lookupPending set, since the newest request is still to be
    // delivered.
    if (generation != m_lookupGeneration)
        return;
    // Cleared before the call, so that a serverResolved which asks for another look-up keeps the
    // flag that request sets.
    m_lookupPending = false;
    try
    {
        serverResolved(host, port, endpoint, error);
    }
    catch (const std::exception &exception)
    {
        sLog->Error("Voice: look-up result dropped: %s", exception.what());
    }
}
