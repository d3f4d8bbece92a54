#pragma once

// Tests that join a multicast group, send multicast or broadcast datagrams, or let the remote
// feed run do so only inside a network namespace that run_in_netns.sh made for this process
// (loopback only, with routes for the multicast range and the broadcast address).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

// True inside a network namespace that run_in_netns.sh made for this process.
inline bool InOwnNetworkNamespace()
{
    const char *outer = std::getenv("XELT_OUTER_NETNS");
    if (outer == nullptr || *outer == '\0')
        return false;
    char own[128] = "";
    const ssize_t n = readlink("/proc/self/ns/net", own, sizeof(own) - 1);
    return n > 0 && std::string(own, static_cast<size_t>(n)) != outer;
}

// Skips the test unless it runs in a network namespace of its own.
#define REQUIRE_OWN_NETNS()                                                                    \
    do {                                                                                       \
        if (!InOwnNetworkNamespace())                                                          \
            GTEST_SKIP() << "multicast and broadcast run only in a network namespace of the "  \
                            "test's own (run_in_netns.sh)";                                    \
    } while (0)
