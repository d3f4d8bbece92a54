#pragma once

// Standard error goes to a scratch file while it lives (for runs that log every one of many
// inputs); a sanitizer's report written meanwhile is passed on to the real standard error.

#include <cstdio>
#include <cstring>
#include <unistd.h>

class QuietStderr
{
public:
    QuietStderr()
    {
        std::fflush(stderr);
        m_saved = dup(fileno(stderr));
        m_scratch = std::tmpfile();
        if (m_saved < 0 || m_scratch == nullptr || dup2(fileno(m_scratch), fileno(stderr)) < 0)
        {
            if (m_scratch != nullptr)
                std::fclose(m_scratch);
            m_scratch = nullptr;
        }
    }
    ~QuietStderr()
    {
        std::fflush(stderr);
        if (m_saved >= 0)
        {
            dup2(m_saved, fileno(stderr));
            close(m_saved);
        }
        if (m_scratch == nullptr)
            return;
        // Only lines from a sanitizer report are kept: a report starts with "==" or "WARNING:".
        std::rewind(m_scratch);
        char line[4096];
        bool inReport = false;
        while (std::fgets(line, sizeof(line), m_scratch) != nullptr)
        {
            if (std::strstr(line, "Sanitizer") != nullptr || std::strncmp(line, "==", 2) == 0)
                inReport = true;
            if (inReport)
                std::fputs(line, stderr);
        }
        std::fclose(m_scratch);
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    int m_saved = -1;
    std::FILE *m_scratch = nullptr;
};
