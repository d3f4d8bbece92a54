#pragma once

#include <asio/ip/udp.hpp>

#include <exception>
#include <string>

// Thrown by getUDPEndpoint for every failure: a lookup that fails or a host without an IPv4
// address. The message names the address: "Unable to resolve address for <host>:<port>".
class ResolverException : public std::exception
{
public:
    ResolverException(const std::string &host, const std::string &port);
    ~ResolverException() override;

    const char *what() const noexcept override;

private:
    std::string m_message;
};

// Resolves a host (name or address literal) and a port (number or service name) synchronously
// with the given resolver and returns the first IPv4 endpoint, in the order the system gave them.
// Blocks the calling thread for the lookup.
asio::ip::udp::endpoint getUDPEndpoint(asio::ip::udp::resolver &resolver, const std::string &host,
                                       const std::string &port);
