// Stalls a running process as a busy machine would: every thread of it but those of one name stops
// for a span, then runs on; one span after another, a few seconds apart. What it shows is how long a
// stall the process comes through: the drifting-card test (tests/voice/device/drifting_card_test.cpp)
// names its sound cards' threads "card-reader", so that the engine and its peers stall while the
// cards play on at their pace and record what was heard.
//
//   stall_threads PID [--keep NAME] [--after SECONDS] [--every SECONDS] SPAN_MS [SPAN_MS ...]
//
// e.g. stall_threads 1234 --after 8 10 20 30 40 50 60: the first stall 8 s after it starts, then one
// every 4.5 to 6.7 s (--every sets the least), the spans in turn, as long as the process runs (at most
// 100 stalls). Each stall is printed with the system's time it began at and how long it lasted.
//
// A thread is stopped by seizing it with ptrace and interrupting it, and let go again by detaching,
// so that between stalls nothing is traced (a signal the process gets meanwhile is handled as ever;
// one that comes during a stall is passed on as the thread is let go). Needs the right to trace the
// process (the same user, and ptrace allowed; root in a container).
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <dirent.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
void sleepMs(double ms)
{
    if (ms <= 0)
        return;
    timespec span{time_t(ms / 1000), long((ms - 1000.0 * double(long(ms / 1000))) * 1e6)};
    while (nanosleep(&span, &span) != 0 && errno == EINTR)
    {
    }
}

double nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The process's threads, but those named `keep`.
std::vector<pid_t> threadsOf(pid_t pid, const std::string &keep)
{
    std::vector<pid_t> threads;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return threads;
    while (dirent *entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(folder + "/" + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (!keep.empty() && name == keep)
            continue;
        threads.push_back(pid_t(std::atoi(entry->d_name)));
    }
    closedir(dir);
    return threads;
}

struct Stopped
{
    pid_t thread;
    int signal; // one that came as it stopped, passed on as it goes on
};

// Stops the threads given (those gone meanwhile are left out); returns the ones stopped.
std::vector<Stopped> stop(const std::vector<pid_t> &threads)
{
    std::vector<pid_t> seized;
    for (pid_t thread : threads)
        if (ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) == 0)
            seized.push_back(thread);
    std::vector<Stopped> stopped;
    for (pid_t thread : seized)
    {
        if (ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0)
        {
            ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
            continue;
        }
        int status = 0;
        if (waitpid(thread, &status, __WALL) != thread || !WIFSTOPPED(status))
            continue; // gone
        // An interrupt's stop carries an event; a signal's stop does not, and its signal goes on.
        const bool signalStop = (status >> 16) == 0 && WSTOPSIG(status) != SIGTRAP;
        stopped.push_back({thread, signalStop ? WSTOPSIG(status) : 0});
    }
    return stopped;
}

void letGo(const std::vector<Stopped> &stopped)
{
    for (const Stopped &thread : stopped)
        ptrace(PTRACE_DETACH, thread.thread, nullptr, reinterpret_cast<void *>(long(thread.signal)));
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: stall_threads PID [--keep NAME] [--after SECONDS] [--every SECONDS] SPAN_MS ...\n");
        return 2;
    }
    const pid_t pid = pid_t(std::atoi(argv[1]));
    std::string keep;
    double after = 5, every = 4.5;
    std::vector<double> spans;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if ((arg == "--keep" || arg == "--after" || arg == "--every") && i + 1 < argc)
        {
            const char *value = argv[++i];
            if (arg == "--keep")
                keep = value;
            else if (arg == "--after")
                after = std::atof(value);
            else
                every = std::atof(value);
        }
        else if (std::atof(arg.c_str()) > 0)
        {
            spans.push_back(std::atof(arg.c_str()));
        }
        else
        {
            std::fprintf(stderr, "stall_threads: not a span: %s\n", arg.c_str());
            return 2;
        }
    }
    if (pid <= 0 || spans.empty())
    {
        std::fprintf(stderr, "stall_threads: a process and at least one span are needed\n");
        return 2;
    }
    sleepMs(after * 1000);
    for (size_t k = 0; k < 100 && kill(pid, 0) == 0; ++k)
    {
        const std::vector<pid_t> threads = threadsOf(pid, keep);
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        const double began = nowMs();
        const std::vector<Stopped> stopped = stop(threads);
        sleepMs(spans[k % spans.size()] - (nowMs() - began));
        letGo(stopped);
        std::printf("%lld.%03ld: %zu of %zu threads stopped for %.1f ms\n", static_cast<long long>(wall.tv_sec),
                    wall.tv_nsec / 1000000, stopped.size(), threads.size(), nowMs() - began);
        std::fflush(stdout);
        // Apart by a transmission's cycle and more, so that the stalls fall at different points of it.
        sleepMs(every * 1000 + 1100.0 * double(k % 3));
    }
    return 0;
}
