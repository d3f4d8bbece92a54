#pragma once

// Standard error goes nowhere while it lives (for runs that log every one of many inputs).

#include <cstdio>
#include <unistd.h>

class QuietStderr
{
public:
    QuietStderr()
    {
        std::fflush(stderr);
        m_saved = dup(fileno(stderr));
        if (std::freopen("/dev/null", "w", stderr) == nullptr)
            m_saved = -1;
    }
    ~QuietStderr()
    {
        std::fflush(stderr);
        if (m_saved >= 0)
        {
            dup2(m_saved, fileno(stderr));
            close(m_saved);
        }
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    int m_saved = -1;
};
