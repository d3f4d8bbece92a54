/*
 * Looks up a host and port and picks the first IPv4 result, turning each kind of failure into one
 * exception type.
 */
#include "UDPResolver.h"

#include <system_error>

ResolverException::ResolverException(const std::string &host, const std::string &port)
    : m_message("Unable to resolve address for " + host + ":" + port)
{
}

ResolverException::~ResolverException() = default;

// The pointer refers to the exception's own string, so it is valid only as long as the exception
// object.
const char *ResolverException::what() const noexcept { return m_message.c_str(); }

asio::ip::udp::endpoint getUDPEndpoint(asio::ip::udp::resolver &resolver, const std::string &host,
                                       const std::string &port)
{
    std::error_code error;
    asio::ip::udp::resolver::results_type results;
    try
    {
        results = resolver.resolve(host, port, error);
    }
    catch (const std::exception &)
    {
        // Only allocation failures can get here; the caller sees the one documented exception.
        throw ResolverException(host, port);
    }
    if (error)
        throw ResolverException(host, port);

    // IPv6 entries are passed over, so a host that has only those fails like an unknown one.
    for (const auto &entry : results)
    {
        asio::ip::udp::endpoint endpoint = entry.endpoint();
        if (endpoint.address().is_v4())
            return endpoint;
    }
    throw ResolverException(host, port);
}
