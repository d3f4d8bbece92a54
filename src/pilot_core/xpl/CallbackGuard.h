#pragma once

#include "Log.h"

#include <exception>
#include <utility>

// Runs a simulator callback's body so that no exception reaches the simulator: anything thrown is
// logged with the callback's name and the fallback is returned instead.
template <typename Result, typename Body>
Result GuardCallback(const char *where, Result fallback, Body &&body) noexcept
{
    try
    {
        return std::forward<Body>(body)();
    }
    catch (const std::exception &e)
    {
        sLog->Error("Exception caught in %s: %s", where, e.what());
    }
    catch (...)
    {
        sLog->Error("Unknown exception caught in %s", where);
    }
    return fallback;
}

template <typename Body>
void GuardCallback(const char *where, Body &&body) noexcept
{
    try
    {
        std::forward<Body>(body)();
    }
    catch (const std::exception &e)
    {
        sLog->Error("Exception caught in %s: %s", where, e.what());
    }
    catch (...)
    {
        sLog->Error("Unknown exception caught in %s", where);
    }
}
