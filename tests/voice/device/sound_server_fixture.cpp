/*
 * Runs a PulseAudio or PipeWire server of its own for a test, together with the child processes
 * that this takes. Subprocess forks one child and carries its pipes, time limits and reaping.
 * SoundServer keeps one such child as supervisor, which runs the server script, and another that
 * removes the temporary folder. start() reads the supervisor's lines up to "ready" and keeps the
 * pids it reports; ending or hanging the server signals those pids directly. Devices and streams
 * are handled by running pactl against the socket in the folder. The device records outlive the
 * server, so a restart can load the same devices again.
 */
#include "SoundServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

#ifndef XELT_SOUND_SERVER_SCRIPT
#error "XELT_SOUND_SERVER_SCRIPT must name scripts/lib/sound_server"
#endif

namespace devicetest
{
namespace
{
// The sound server's processes answer within this on a loaded two-core machine; the script
// waits up to 20 s itself.
constexpr auto kStartLimit = std::chrono::seconds(40);
// One limit for all the server's processes together, not for each of them.
constexpr auto kEndLimit = std::chrono::seconds(10);

// execve() does no PATH search, so it is done here, in the parent. A name with a slash is taken as
// it stands, and a name that is not found comes back unchanged.
std::string resolve(const std::string &program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char *path = getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
    {
        // An empty PATH entry means the current directory: with "PATH=:/bin" the first candidate
        // is "./program".
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return program;
}

// Our environment with the additions (an addition replaces a variable of the same name).
std::vector<std::string> mergedEnvironment(const std::vector<std::string> &additions)
{
    std::vector<std::string> out;
    // An entry without '=' makes find() return npos, so the whole text counts as its name.
    auto nameOf = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    for (char **entry = environ; *entry != nullptr; ++entry)
    {
        std::string text = *entry;
        bool replaced = false;
        for (const std::string &addition : additions)
            replaced = replaced || nameOf(addition) == nameOf(text);
        if (!replaced)
            out.push_back(text);
    }
    out.insert(out.end(), additions.begin(), additions.end());
    return out;
}

// Gone: no such process, or one that has ended and waits to be reaped.
bool processGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text))
        return true;
    // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses,
    // so the last ')' is the one that counts. In "12 (a) b) S 1" it is at 8 and the state 'S' at
    // 10.
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return true;
    char state = text[close + 2];
    return state == 'Z' || state == 'X';
}

// The last lines of a file, or nothing if it cannot be opened. With 20 lines and a limit of 15 the
// copy starts at index 5; the comparison keeps the unsigned subtraction from wrapping when the
// file is shorter.
std::string tailOf(const std::string &path, size_t lines)
{
    std::ifstream in(path);
    std::vector<std::string> all;
    std::string line;
    while (std::getline(in, line))
        all.push_back(line);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        out += all[i] + "\n";
    return out;
}

// "server-pids 41 42" gives {41, 42}. Reading stops at the first word that is not a number.
std::vector<pid_t> pidsOf(const std::string &line)
{
    std::vector<pid_t> pids;
    std::stringstream words(line);
    std::string word;
    words >> word; // the label
    long pid = 0;
    while (words >> pid)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}
} // namespace

std::string kindName(ServerKind kind)
{
    return kind == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire";
}

// This has the signature that GoogleTest looks up to print a value, so a test parameter shows as a
// name and not as bytes.
void PrintTo(ServerKind kind, std::ostream *out)
{
    *out << kindName(kind);
}

// -------------------------------------------------------------------------------------------------
// Subprocess

Subprocess::Subprocess(const std::vector<std::string> &argv, const Options &options)
{
    // Everything the child needs is made before it is forked: between fork and exec it calls
    // only what is safe in the child of a process with threads.
    std::string program = resolve(argv.at(0));
    std::vector<std::string> environment = mergedEnvironment(options.environment);
    // args and envp only point into the strings of argv and environment, so neither vector may
    // change between here and the fork. Both arrays need the closing null pointer that execve()
    // stops at.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &entry : environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    // -1 stands for "no descriptor" in the closing loops below and in the members, so an end that
    // was not asked for needs no case of its own.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // O_CLOEXEC is set as the pipe is made, so a child forked by another thread at this moment
    // does not carry our end through its exec. A stray copy of a write end would keep the reader
    // from ever seeing the end of input.
    if (options.pipeStdin && pipe2(in, O_CLOEXEC) != 0)
        return;
    if (options.pipeStdout && pipe2(out, O_CLOEXEC) != 0)
        return;
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int outFd = options.pipeStdout
                    ? -1
                    : open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // O_APPEND lets successive children share one log: each pactl run adds to the same pactl.log,
    // and a restarted supervisor carries on in supervisor.log.
    int errFd = open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t parent = getpid();
    const bool newSession = options.newSession;
    const int deathSignal = options.deathSignal;

    pid_t pid = fork();
    if (pid == 0)
    {
        if (newSession)
            setsid();
        // On Linux this follows the thread that forked, not the whole process, so a child with a
        // death signal has to be started from a thread that lives as long as the child is needed.
        prctl(PR_SET_PDEATHSIG, deathSignal); // 0: none
        // If the parent ended between fork() and prctl(), its death came too early to be
        // signalled. The changed parent pid shows this, and the child ends by itself.
        if (getppid() != parent)
            _exit(127);
        // The signal mask and ignored signals survive an exec. Without this reset a program could
        // start with SIGTERM blocked, or with SIGPIPE ignored, because this process has them so.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        dup2(options.pipeStdin ? in[0] : nullFd, 0);
        dup2(options.pipeStdout ? out[1] : (outFd >= 0 ? outFd : nullFd), 1);
        dup2(errFd >= 0 ? errFd : nullFd, 2);
        // Closes every descriptor from 3 up, including those that other code opened without the
        // close-on-exec flag.
        syscall(SYS_close_range, 3u, ~0u, 0u);
        execve(program.c_str(), args.data(), envp.data());
        // Reached only if execve() failed. _exit() runs no exit handlers and flushes no stdio
        // buffers, which are copies of the parent's. The parent sees exit code 127.
        _exit(127);
    }
    // The parent gives up the child's ends. If it kept out[1] open, readLine() would never see the
    // end of the output, even after the child is gone.
    for (int fd : {nullFd, outFd, errFd, in[0], out[1]})
    {
        if (fd >= 0)
            close(fd);
    }
    if (pid < 0)
    {
        for (int fd : {in[1], out[0]})
        {
            if (fd >= 0)
                close(fd);
        }
        return;
    }
    m_pid = pid;
    m_stdin = in[1];
    m_stdout = out[0];
}

// A child that wait() has not collected is killed and gets no time to finish after its input
// closes. Whoever wants an orderly end calls closeStdin() and wait() first, as endSupervisor()
// does. The blocking waitpid() leaves no zombie.
Subprocess::~Subprocess()
{
    closeStdin();
    if (m_pid > 0 && !m_reaped)
    {
        ::kill(m_pid, SIGKILL);
        ::kill(m_pid, SIGCONT);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_stdout >= 0)
        close(m_stdout);
}

void Subprocess::closeStdin()
{
    if (m_stdin >= 0)
        close(m_stdin);
    // Makes a second call harmless: the destructor calls this again, and by then the number may
    // belong to another open file.
    m_stdin = -1;
}

// Hands out complete lines only. If one read brings "ab\ncd", this call returns "ab" and "cd"
// waits in m_pending for its newline. Buffered lines are returned even when the limit is zero or
// already past; false means time ran out, the output ended or reading failed.
bool Subprocess::readLine(std::string &line, Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;)
    {
        size_t end = m_pending.find('\n');
        if (end != std::string::npos)
        {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        if (m_stdout < 0)
            return false;
        // Worked out anew in each round, so interrupted polls and partial lines do not stretch the
        // limit. Less than a millisecond counts as none left.
        auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd{m_stdout, POLLIN, 0};
        int ready = poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[4096];
        ssize_t n = read(m_stdout, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the output and a read error are treated alike. The pipe is closed for good,
        // and the next round finds no descriptor and returns false.
        if (n <= 0)
        {
            close(m_stdout);
            m_stdout = -1;
            continue;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

// Returns the raw waitpid() status, not the exit code: exit code 1 arrives as 256, so callers need
// WIFEXITED and WEXITSTATUS. nullopt means the child still runs at the limit. Without a child the
// result is 0, so a caller that cares checks started() first.
std::optional<int> Subprocess::wait(Clock::duration limit)
{
    if (m_pid <= 0)
        return 0;
    const auto deadline = Clock::now() + limit;
    for (;;)
    {
        int status = 0;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
        {
            m_reaped = true;
            return status;
        }
        // There is no such child to wait for any more, for instance because it was collected
        // elsewhere. WIFEXITED(-1) is false, so runCommand() does not take this for success.
        if (done < 0 && errno != EINTR)
        {
            m_reaped = true;
            return -1;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(Ms(5));
    }
}

// Once the child is reaped its pid may be given to an unrelated process, so nothing is sent from
// then on.
void Subprocess::signal(int sig)
{
    if (m_pid > 0 && !m_reaped)
        ::kill(m_pid, sig);
}

CommandResult runCommand(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                         Clock::duration limit, const std::string &errors)
{
    Subprocess::Options options;
    options.environment = environment;
    options.pipeStdout = true;
    options.stderrFile = errors;
    Subprocess process(argv, options);
    CommandResult result;
    if (!process.started())
        return result;
    const auto deadline = Clock::now() + limit;
    std::string line;
    // The output is read to its end before waiting, because a child that fills the pipe would
    // block and never exit. Both steps share one deadline.
    while (process.readLine(line, deadline - Clock::now()))
        result.output += line + "\n";
    // With no time left the limit is zero, and wait() still checks once. A command that is still
    // running then gives ok = false and is killed by the destructor of process.
    std::optional<int> status = process.wait(std::max(Clock::duration::zero(), deadline - Clock::now()));
    result.ok = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    return result;
}

// -------------------------------------------------------------------------------------------------
// SoundServer

bool SoundServer::installed(ServerKind kind)
{
    std::vector<std::string> programs{"bash", "setpriv", "pactl", "parec"};
    if (kind == ServerKind::PulseAudio)
        programs.push_back("pulseaudio");
    else
        programs.insert(programs.end(), {"pipewire", "wireplumber", "pipewire-pulse", "pw-cli", "dbus-daemon"});
    return std::all_of(programs.begin(), programs.end(),
                       [](const std::string &program) { return access(resolve(program).c_str(), X_OK) == 0; });
}

SoundServer::SoundServer(ServerKind kind) : SoundServer(kind, Graph{}) {}

SoundServer::SoundServer(ServerKind kind, Graph graph) : m_kind(kind), m_graph(graph)
{
    // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/xelt-sound-XXXXXX";
    const char *dir = mkdtemp(pattern);
    m_dir = dir != nullptr ? dir : "/tmp/xelt-sound-unmade";
    m_address = "unix:" + m_dir + "/native";
    // Without a janitor the destructor leaves the folder alone too, so setting the variable to
    // anything keeps the logs for reading afterwards.
    if (dir == nullptr || getenv("XELT_KEEP_SOUND_SERVER_FOLDERS") != nullptr)
        return;
    // The folder goes also when this process ends without the destructor (a crash, a kill): a
    // process of its own removes it once our end of its standard input closes, after the
    // supervisor has had a moment to stop the server.
    Subprocess::Options options;
    options.pipeStdin = true;
    // Its own session and no death signal let the janitor outlive this process, also when the
    // terminal's Ctrl-C ends the test.
    options.newSession = true;
    options.deathSignal = 0;
    // cat returns when the last copy of our end of the pipe closes. The folder is passed as $0,
    // the first argument after the -c text, so the shell does not parse the path as code.
    m_janitor = std::make_unique<Subprocess>(
        std::vector<std::string>{"sh", "-c", "cat >/dev/null; sleep 3; exec rm -rf \"$0\"", m_dir}, options);
}

SoundServer::~SoundServer()
{
    // The server goes first, since it has its socket, FIFOs and logs in the folder that is removed
    // next.
    endSupervisor();
    if (m_janitor)
    {
        // Ended before its standard input closes: the folder is removed here.
        m_janitor->signal(SIGKILL);
        m_janitor.reset();
        runCommand({"rm", "-rf", m_dir}, {}, std::chrono::seconds(10));
    }
}

// libpulse reads both variables when a context is created, so this comes before the first
// connection. Children started later inherit them through mergedEnvironment().
void SoundServer::useForThisProcess() const
{
    setenv("PULSE_SERVER", m_address.c_str(), 1);
    // libpulse never starts a daemon of its own for this process.
    setenv("PULSE_CLIENTCONFIG", (m_dir + "/client.conf").c_str(), 1);
    std::ofstream(m_dir + "/client.conf") << "autospawn = no\n";
}

// While a supervisor is held this returns true without looking at the server. A new server
// therefore needs endSupervisor() first, which stop() and kill() both reach.
bool SoundServer::start()
{
    if (m_supervisor)
        return true;
    m_error.clear();
    Subprocess::Options options;
    options.pipeStdin = true;
    options.pipeStdout = true;
    options.stderrFile = m_dir + "/supervisor.log";
    options.newSession = true;
    options.deathSignal = SIGTERM; // it stops the server and ends
    options.environment = {"PULSE_SERVER=" + m_address};
    const char *kind = m_kind == ServerKind::PulseAudio ? "pulseaudio" : "pipewire";
    std::vector<std::string> command{"bash", XELT_SOUND_SERVER_SCRIPT, "run", kind, m_dir};
    // Zero for quantum or rate passes no option and leaves the value to the script.
    if (m_graph.quantum > 0)
        command.insert(command.end(), {"--quantum", std::to_string(m_graph.quantum)});
    if (m_graph.rate > 0)
        command.insert(command.end(), {"--rate", std::to_string(m_graph.rate)});
    m_supervisor = std::make_unique<Subprocess>(command, options);
    m_serverPids.clear();
    const auto deadline = Clock::now() + kStartLimit;
    bool ready = false;
    std::string line;
    // Ends at "ready", at the deadline, or when the supervisor closes its output. The pids have to
    // be printed before "ready", as nothing is read after it, and a start without pids counts as
    // failed.
    while (!ready && m_supervisor->readLine(line, deadline - Clock::now()))
    {
        if (line.rfind("server-pids", 0) == 0)
            m_serverPids = pidsOf(line);
        ready = line == "ready";
    }
    if (!ready || m_serverPids.empty())
    {
        // logs() has to run before endSupervisor(), which clears the pids it lists.
        m_error = kindName(m_kind) + " did not come up within " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStartLimit).count()) + " s:\n" +
                  logs();
        endSupervisor();
        return false;
    }
    ++m_starts;
    // The devices that are plugged in come back with the server.
    for (const std::string &name : m_deviceOrder)
    {
        // Ending the server does not clear loaded, so here it tells which devices to bring back.
        // The module number is still the old server's until loadDevice() replaces it.
        // m_deviceOrder keeps the order in which the devices were first added.
        Device &device = m_devices[name];
        if (device.loaded && !loadDevice(name, device))
            return false;
    }
    return true;
}

void SoundServer::endServer(int sig)
{
    // The member kill() hides the system call of that name, hence the "::".
    for (pid_t pid : m_serverPids)
        ::kill(pid, sig);
    // A process stopped by hang() acts on SIGTERM only once it is continued. SIGKILL needs no such
    // help.
    if (sig != SIGKILL)
    {
        for (pid_t pid : m_serverPids)
            ::kill(pid, SIGCONT);
    }
    const auto deadline = Clock::now() + kEndLimit;
    // These are not children of this process, so waitpid() cannot be used and /proc is polled. The
    // deadline is shared: if the first process takes 9 s, the others have 1 s left.
    for (pid_t pid : m_serverPids)
    {
        while (!processGone(pid) && Clock::now() < deadline)
            std::this_thread::sleep_for(Ms(5));
    }
    endSupervisor();
}

void SoundServer::endSupervisor()
{
    if (!m_supervisor)
        return;
    // Its standard input closes: it stops what is left of the server (the bus, a process that
    // ignored the signal) and ends.
    m_supervisor->closeStdin();
    // After a SIGKILL it is the reset() below that waits for the supervisor, in the destructor of
    // Subprocess.
    if (!m_supervisor->wait(std::chrono::seconds(15)))
        m_supervisor->signal(SIGKILL); // its children have a parent-death signal
    m_supervisor.reset();
    m_serverPids.clear();
}

// The devices keep their records and their loaded marks, so the next start() plugs them in again.
void SoundServer::stop()
{
    endServer(SIGTERM);
}

void SoundServer::kill()
{
    endServer(SIGKILL);
}

// The sockets of a stopped process stay open, so clients meet a server that does not answer, not
// one that is gone.
void SoundServer::hang()
{
    for (pid_t pid : m_serverPids)
        ::kill(pid, SIGSTOP);
}

void SoundServer::resume()
{
    for (pid_t pid : m_serverPids)
        ::kill(pid, SIGCONT);
}

// The pause is counted after the server has been ended, so clients are without one for at least
// that long.
bool SoundServer::restart(bool killed, Ms pause)
{
    killed ? kill() : stop();
    std::this_thread::sleep_for(pause);
    return start();
}

// The address goes with each call, so this does not depend on useForThisProcess(). LC_ALL=C keeps
// the output untranslated, because streams() and repinRecordings() search it for English labels.
CommandResult SoundServer::pactl(const std::vector<std::string> &arguments, Clock::duration limit) const
{
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv, {"PULSE_SERVER=" + m_address, "LC_ALL=C"}, limit, m_dir + "/pactl.log");
}

// The format asked for when the device was added, not one read from the server. An unknown name
// gives a default Format.
SoundServer::Format SoundServer::deviceFormat(const std::string &name) const
{
    auto it = m_devices.find(name);
    return it == m_devices.end() ? Format{} : Format{it->second.channels, it->second.rate};
}

// Serves pipe sinks as well as sources, whatever the parameter is called.
std::string SoundServer::fifoPath(const std::string &source) const
{
    return m_dir + "/" + source + ".fifo";
}

bool SoundServer::loadSink(const std::string &name, int channels, int rate)
{
    return addDevice(name, Device{true, channels, rate, false, 0});
}

bool SoundServer::loadPipeSource(const std::string &name, int channels, int rate)
{
    return addDevice(name, Device{false, channels, rate, false, 0});
}

bool SoundServer::loadPipeSink(const std::string &name, int channels, int rate)
{
    Device device{true, channels, rate, false, 0};
    device.pipe = true;
    return addDevice(name, device);
}

bool SoundServer::addDevice(const std::string &name, const Device &made)
{
    // A name added again keeps its first place, so start() goes through each name once.
    if (m_devices.count(name) == 0)
        m_deviceOrder.push_back(name);
    Device &device = m_devices[name];
    device = made;
    return plug(name, device);
}

bool SoundServer::plug(const std::string &name, Device &device)
{
    if (running())
        return loadDevice(name, device);
    // Plugged in before the server runs: it finds the device when it starts.
    device.loaded = true;
    return true;
}

// Plugs a known device back in with its remembered format. One that is already loaded gives true
// with nothing done, an unknown name false.
bool SoundServer::load(const std::string &name)
{
    auto it = m_devices.find(name);
    return it != m_devices.end() && (it->second.loaded || plug(name, it->second));
}

bool SoundServer::loadDevice(const std::string &name, Device &device)
{
    std::vector<std::string> arguments{"load-module"};
    const std::string spec = "rate=" + std::to_string(device.rate) + " channels=" + std::to_string(device.channels);
    if (device.sink && device.pipe)
    {
        // Its FIFO is the reader's, made before (see PipeLoudspeaker).
        arguments.insert(arguments.end(), {"module-pipe-sink", "sink_name=" + name, "file=" + fifoPath(name),
                                           "format=s16le", "rate=" + std::to_string(device.rate),
                                           "channels=" + std::to_string(device.channels)});
    }
    else if (device.sink)
    {
        arguments.insert(arguments.end(), {"module-null-sink", "sink_name=" + name, "rate=" + std::to_string(device.rate),
                                           "channels=" + std::to_string(device.channels)});
    }
    else
    {
        // A server that was killed leaves its FIFO behind, and a new one will not take it over.
        unlink(fifoPath(name).c_str());
        arguments.insert(arguments.end(), {"module-pipe-source", "source_name=" + name, "file=" + fifoPath(name),
                                           "format=s16le", "rate=" + std::to_string(device.rate),
                                           "channels=" + std::to_string(device.channels)});
    }
    CommandResult result = pactl(arguments);
    if (!result.ok)
    {
        m_error = "could not load " + name + " (" + spec + "):\n" + logs();
        return false;
    }
    // pactl prints the number of the new module, so "23\n" becomes 23; unload() needs it.
    device.module = static_cast<uint32_t>(std::strtoul(result.output.c_str(), nullptr, 10));
    device.loaded = true;
    // Listed once the server has made it (PipeWire makes the node after the module answers).
    if (waitListed(name, device.sink, true))
    {
        repinRecordings();
        return true;
    }
    m_error = name + " was loaded but never listed";
    return false;
}

// Asks pactl every 20 ms until the name's presence equals listed, so it serves both loading and
// unloading. The second column is compared whole: "mic" does not match "mic2".
bool SoundServer::waitListed(const std::string &name, bool sink, bool listed) const
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline)
    {
        bool found = false;
        std::stringstream lines(pactl({"list", "short", sink ? "sinks" : "sources"}).output);
        std::string line;
        while (std::getline(lines, line))
        {
            std::stringstream words(line);
            std::string index, entry;
            words >> index >> entry;
            found = found || entry == name;
        }
        if (found == listed)
            return true;
        std::this_thread::sleep_for(Ms(20));
    }
    return false;
}

bool SoundServer::unload(const std::string &name)
{
    auto it = m_devices.find(name);
    if (it == m_devices.end() || !it->second.loaded)
        return false;
    Device &device = it->second;
    CommandResult result = pactl({"unload-module", std::to_string(device.module)});
    // Cleared before the result is looked at, so start() will not bring the device back. The
    // record itself stays, and load() can use it.
    device.loaded = false;
    if (!result.ok)
    {
        m_error = "could not unload " + name + ":\n" + logs();
        return false;
    }
    if (waitListed(name, device.sink, false))
    {
        repinRecordings();
        return true;
    }
    m_error = name + " was unloaded but is still listed";
    return false;
}

// Lists the streams of this process only. A short listing first gives the device names by index;
// the long listing is then read line by line, each header opening a new stream.
std::vector<ServerStream> SoundServer::streams(bool playback) const
{
    // Device index -> name.
    std::map<std::string, std::string> names;
    {
        std::stringstream lines(pactl({"list", "short", playback ? "sinks" : "sources"}).output);
        std::string line;
        while (std::getline(lines, line))
        {
            std::stringstream words(line);
            std::string index, name;
            words >> index >> name;
            names[index] = name;
        }
    }
    const std::string header = playback ? "Sink Input #" : "Source Output #";
    const std::string deviceField = playback ? "Sink: " : "Source: ";
    const std::string ours = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    std::vector<ServerStream> out;
    std::stringstream lines(pactl({"list", playback ? "sink-inputs" : "source-outputs"}).output);
    std::string line;
    ServerStream current;
    bool inStream = false, mine = false;
    // A stream is complete only when the next header or the end of the listing comes, so this runs
    // at both places.
    auto finish = [&] {
        if (inStream && mine)
            out.push_back(current);
    };
    while (std::getline(lines, line))
    {
        if (line.rfind(header, 0) == 0)
        {
            finish();
            current = ServerStream{};
            current.index = static_cast<uint32_t>(std::strtoul(line.c_str() + header.size(), nullptr, 10));
            inStream = true;
            mine = false;
            continue;
        }
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        std::string field = line.substr(start);
        if (field.rfind(deviceField, 0) == 0)
        {
            std::string index = field.substr(deviceField.size());
            // "Sink: 3" becomes the name listed under 3, or "#3" if the short listing had no such
            // device, as when it appeared between the two calls.
            current.device = names.count(index) ? names[index] : "#" + index;
        }
        if (field == ours)
            mine = true;
        // A property: key = "value".
        const size_t equals = field.find(" = \"");
        // For media.name = "abc" the match is at 10 and the size is 18, so the value is the 3
        // characters from 14. The size check makes sure the last quote is not the opening one; an
        // empty value passes.
        if (equals != std::string::npos && field.size() >= equals + 5 && field.back() == '"')
            current.properties[field.substr(0, equals)] = field.substr(equals + 4, field.size() - equals - 5);
    }
    finish();
    return out;
}

// Only notes the wish. The recording is moved the next time a device is loaded or unloaded.
void SoundServer::pinRecording(pid_t recorder, const std::string &monitor)
{
    m_pinned[recorder] = monitor;
}

void SoundServer::unpinRecording(pid_t recorder)
{
    m_pinned.erase(recorder);
}

// The server may move recordings to another source when devices come and go. This puts each pinned
// recorder back on its monitor, matching it by process id.
void SoundServer::repinRecordings()
{
    if (m_pinned.empty())
        return;
    std::stringstream lines(pactl({"list", "source-outputs"}).output);
    std::string line;
    std::string index;
    while (std::getline(lines, line))
    {
        // 15 is the length of the header text. The index is kept because the process id follows on
        // a later line of the same block.
        if (line.rfind("Source Output #", 0) == 0)
            index = line.substr(15);
        const size_t at = line.find("application.process.id = \"");
        if (at == std::string::npos)
            continue;
        // 26 is the length of the searched text, opening quote included; strtol() stops at the
        // closing quote, so "812" gives 812.
        const auto pinned = m_pinned.find(pid_t(std::strtol(line.c_str() + at + 26, nullptr, 10)));
        if (pinned != m_pinned.end())
            pactl({"move-source-output", index, pinned->second}); // where it is already, nothing happens
    }
}

std::vector<ServerStream> SoundServer::playbacks() const
{
    return streams(true);
}

std::vector<ServerStream> SoundServer::captures() const
{
    return streams(false);
}

std::string SoundServer::logs() const
{
    std::string out = "server processes:";
    for (pid_t pid : m_serverPids)
        out += " " + std::to_string(pid) + (processGone(pid) ? " (gone)" : " (running)");
    out += "\n";
    for (const char *name : {"supervisor", "pactl", "log/pulseaudio", "log/pipewire", "log/wireplumber", "log/pipewire-pulse"})
    {
        std::string path = m_dir + "/" + name + ".log";
        // Only files that exist are shown, so one list serves both kinds of server.
        if (access(path.c_str(), R_OK) == 0)
            out += "--- " + path + "\n" + tailOf(path, 15);
    }
    return out;
}
} // namespace devicetest
