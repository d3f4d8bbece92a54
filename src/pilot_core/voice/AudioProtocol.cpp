#include "AudioProtocol.h"

#include "Log.h"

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
                recv(bytes > BufferSize ? BufferSize : bytes);
            }
            catch (const std::exception &exception)
            {
                sLog->Error("Voice: datagram dropped: %s", exception.what());
            }
        }
    }
    listen();
}

void AudioProtocol::send(size_t n)
{
    if (n > BufferSize || m_server.port() == 0 || !m_socket.is_open())
        return;
    asio::error_code ignored;
    m_socket.send_to(asio::buffer(m_sendBuffer.data(), n), m_server, 0, ignored);
}
