#pragma once

// Whether this process runs inside a network namespace that run_in_netns.sh made for it (loopback
// only, with routes for the multicast range and the broadcast address): the only place where the
// tests and benchmarks join a multicast group, send multicast or broadcast, or run the remote feed.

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
