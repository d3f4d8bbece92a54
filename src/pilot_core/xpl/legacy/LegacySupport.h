#pragma once

// What the older build's stand-ins share: the look-up of the simulator's own functions by name
// (the module never links the calls that older simulators lack, so it loads where they are
// missing), and the lines about handles that are none of theirs.

#include "XPLMUtilities.h"

#include <cstdio>

namespace legacy
{
// The simulator's own function of that name, or null.
template <typename Fn> Fn SimulatorFunction(const char *name)
{
    return reinterpret_cast<Fn>(XPLMFindSymbol(name));
}

// Lines about handles that are not what a stand-in keeps: a few, then silence (the callers
// repeat their calls every frame).
class UnknownHandleLines
{
public:
    // topic begins each line, what names the kind of handle ("instance of ours").
    UnknownHandleLines(const char *topic, const char *what) : m_topic(topic), m_what(what) {}

    void Report(const char *function, const void *handle)
    {
        if (m_lines >= kLimit)
            return;
        ++m_lines;
        char line[200];
        std::snprintf(line, sizeof(line), "%s: %s: %p is no %s, ignored%s\n", m_topic, function, handle, m_what,
                      m_lines == kLimit ? " (no more such lines)" : "");
        XPLMDebugString(line);
    }

private:
    static constexpr int kLimit = 10;
    const char *m_topic;
    const char *m_what;
    int m_lines = 0;
};
} // namespace legacy
