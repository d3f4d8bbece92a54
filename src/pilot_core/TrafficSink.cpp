/*
 * Holds the one registered traffic model in a process-wide slot and logs what escapes from calls
 * to it.
 */
#include "TrafficSink.h"

#include "Log.h"
#include "SharedSlot.h"

namespace
{
SharedSlot<ITrafficSink> g_sink;
} // namespace

void SetTrafficSink(std::shared_ptr<ITrafficSink> sink) { g_sink.Set(std::move(sink)); }

std::shared_ptr<ITrafficSink> GetTrafficSink() { return g_sink.Get(); }

void LogTrafficSinkFailure(const char *what, const char *message)
{
    sLog->Error("Traffic model: %s failed: %s", what, message);
}
