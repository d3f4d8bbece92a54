/*
 * Checks that a host and port given as text become an IPv4 UDP endpoint, and that a failed lookup
 * throws an exception naming both. The inputs are literals and an unknown service, so no name
 * server is needed.
 */
#include "UDPResolver.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>

namespace
{
struct ResolverTest : ::testing::Test
{
    // Declared before the resolver, which is built on it and must be destroyed first.
    asio::io_context context;
    asio::ip::udp::resolver resolver{context};
};
} // namespace

TEST_F(ResolverTest, Ipv4LiteralWithNumericPort)
{
    const asio::ip::udp::endpoint endpoint = getUDPEndpoint(resolver, "127.0.0.1", "6900");
    EXPECT_EQ(endpoint.address().to_string(), "127.0.0.1");
    EXPECT_EQ(endpoint.port(), 6900);
    EXPECT_TRUE(endpoint.address().is_v4());
}

TEST_F(ResolverTest, FailuresThrowWithTheAddressInTheMessage)
{
    struct Case
    {
        const char *host;
        const char *port;
    };
    const Case cases[] = {
        {"::1", "6900"},                      // IPv6 only
        {"127.0.0.1", "no-such-service-xyz"}, // lookup fails (unknown service, no network needed)
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.host) + " " + c.port);
        try
        {
            getUDPEndpoint(resolver, c.host, c.port);
            // Reached only when the call returned normally; without this line a missing exception
            // would pass unnoticed.
            ADD_FAILURE() << "no exception";
        }
        catch (const ResolverException &e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("Unable to resolve address for ") + c.host + ":" + c.port);
        }
    }
}

TEST_F(ResolverTest, ExceptionIsAStdException)
{
    // Built directly, so this host is never looked up.
    const ResolverException e("voice.example", "8767");
    const std::exception &base = e;
    EXPECT_STREQ(base.what(), "Unable to resolve address for voice.example:8767");
}
