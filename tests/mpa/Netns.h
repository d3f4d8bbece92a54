#pragma once

// Tests that join a multicast group, send multicast or broadcast datagrams, or let the remote
// feed run do so only inside a network namespace that run_in_netns.sh made for this process
// (loopback only, with routes for the multicast range and the broadcast address).

#include "NetnsCheck.h"

#include <gtest/gtest.h>

// Skips the test unless it runs in a network namespace of its own.
#define REQUIRE_OWN_NETNS()                                                                    \
    do {                                                                                       \
        if (!InOwnNetworkNamespace())                                                          \
            GTEST_SKIP() << "multicast and broadcast run only in a network namespace of the "  \
                            "test's own (run_in_netns.sh)";                                    \
    } while (0)
