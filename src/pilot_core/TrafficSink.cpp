#include "TrafficSink.h"

#include "Log.h"

#include <mutex>
#include <utility>

namespace
{
std::mutex g_sinkMutex;
std::shared_ptr<ITrafficSink> g_sink;
} // namespace

void SetTrafficSink(std::shared_ptr<ITrafficSink> sink)
{
    std::shared_ptr<ITrafficSink> previous;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        previous = std::exchange(g_sink, std::move(sink));
    }
}

std::shared_ptr<ITrafficSink> GetTrafficSink()
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    return g_sink;
}

void LogTrafficSinkFailure(const char *what, const char *message)
{
    sLog->Error("Traffic model: %s failed: %s", what, message);
}
