#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// A real sound server of the test's own (scripts/lib/sound_server), its devices, a microphone fed
// from the test and recordings of what its loudspeakers play, for tests that listen where a pilot
// listens.
//
// Every process started here is a child of the thread that made the object (the test's main
// thread), gets a parent-death signal, and is ended by the object; the server's own processes run
// under a supervisor (`sound_server run`) that stops them when this process ends in any way.
namespace devicetest
{
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

enum class ServerKind
{
    PulseAudio,
    PipeWire,
};
// "PulseAudio" or "PipeWire" (the tests' name suffix).
std::string kindName(ServerKind kind);
void PrintTo(ServerKind kind, std::ostream *out);

// A child process with its standard input, output and error as the caller chose.
class Subprocess
{
public:
    struct Options
    {
        std::vector<std::string> environment; // "NAME=value", added to (and replacing in) ours
        bool pipeStdin = false;               // else /dev/null
        bool pipeStdout = false;              // else the file below
        std::string stdoutFile = "/dev/null";
        std::string stderrFile = "/dev/null"; // appended to
        bool newSession = false;              // out of our session and process group
        int deathSignal = 9;                  // sent to it when the thread that started it ends
    };

    Subprocess(const std::vector<std::string> &argv, const Options &options);
    ~Subprocess(); // kills it (SIGKILL) when it still runs, and reaps it
    Subprocess(const Subprocess &) = delete;
    Subprocess &operator=(const Subprocess &) = delete;

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    int stdoutFd() const { return m_stdout; }
    // Closes our end of its standard input.
    void closeStdin();
    // A line of its standard output ("" and false at its end or when the time is up).
    bool readLine(std::string &line, Clock::duration limit);
    // Waits for it to end; its exit status (as waitpid gives it), none when the time was up.
    std::optional<int> wait(Clock::duration limit);
    void signal(int sig);

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_pending;
    bool m_reaped = false;
};

// A command's standard output and whether it ended with status 0 within the time.
struct CommandResult
{
    bool ok = false;
    std::string output;
};
// Its standard error is appended to a file.
CommandResult runCommand(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                         Clock::duration limit, const std::string &errors = "/dev/null");

// One stream of this process on the server: a playback (sink input) or a capture (source output),
// the device it is on now and its properties as the server lists them (key -> value).
struct ServerStream
{
    uint32_t index = 0;
    std::string device;
    std::map<std::string, std::string> properties;
};

class SoundServer
{
public:
    // The programs a server of the kind needs are installed (scripts/setup installs them).
    static bool installed(ServerKind kind);
    // PipeWire's graph held at a period (samples; 0: PipeWire's own) and a rate (Hz; 0: 48000), as
    // many desktops hold it (scripts/lib/sound_server's --quantum and --rate). PulseAudio has none.
    struct Graph
    {
        int quantum = 0;
        int rate = 0;
    };
    // Makes the server's folder; the server is not started yet.
    explicit SoundServer(ServerKind kind);
    SoundServer(ServerKind kind, Graph graph);
    // Stops the server and removes the folder (also when the process ends without it: a crash).
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    ServerKind kind() const { return m_kind; }
    const Graph &graph() const { return m_graph; }
    // Where PulseAudio clients reach it (known before it starts: the same on every start).
    const std::string &address() const { return m_address; }
    const std::string &folder() const { return m_dir; }
    // This process's PulseAudio clients (the engine's elements, its device provider) use this
    // server from now on: set before any engine is made.
    void useForThisProcess() const;

    // Starts it (waits up to 20 s for it to answer, as the scripts do) and loads every device
    // that was loaded before (a restart on the same socket with the same devices); false with
    // the reason in lastError() when it did not come up.
    bool start();
    bool running() const { return m_supervisor != nullptr; }
    // The sound server's own processes (pulseaudio; pipewire, wireplumber, pipewire-pulse).
    const std::vector<pid_t> &serverPids() const { return m_serverPids; }
    // Ends it as a crash or an update would: SIGTERM or SIGKILL to its processes, waits until
    // they are gone, and the supervisor ends what ran for them. The devices are kept in mind for
    // the next start().
    void stop();
    void kill();
    // Holds it (SIGSTOP to its processes) and lets it go on (SIGCONT).
    void hang();
    void resume();
    // stop() or kill(), a pause, start().
    bool restart(bool killed, Ms pause);

    // Devices. A null sink (a loudspeaker or headset) of a rate and channel count; a pipe source
    // (a microphone) whose samples a PipeMicrophone writes. Unloading keeps the device in mind
    // for load(name) and restarts. A device plugged in while the server does not run is loaded
    // when it starts.
    bool loadSink(const std::string &name, int channels = 2, int rate = 48000);
    bool loadPipeSource(const std::string &name, int channels = 1, int rate = 48000);
    // A pipe sink (a loudspeaker whose sound card a PipeLoudspeaker plays at its own pace: made
    // before, on fifoPath(name)), in 16-bit samples.
    bool loadPipeSink(const std::string &name, int channels = 2, int rate = 48000);
    bool unload(const std::string &name);
    bool load(const std::string &name); // again, as it was
    // The FIFO a pipe source reads or a pipe sink writes.
    std::string fifoPath(const std::string &source) const;
    // A device's own channel count and rate, as it was loaded (2 channels at 48 kHz for one this
    // server never had).
    struct Format
    {
        int channels = 2;
        int rate = 48000;
    };
    Format deviceFormat(const std::string &name) const;

    // pactl against this server (10 s at most).
    CommandResult pactl(const std::vector<std::string> &arguments, Clock::duration limit = std::chrono::seconds(10)) const;
    // This process's streams: its playbacks and its captures, with the device each is on.
    std::vector<ServerStream> playbacks() const;
    std::vector<ServerStream> captures() const;

    // A recording of a monitor stays on it: PulseAudio moves a recording whose device the client
    // chose to a new default source as if it had chosen none (when a microphone comes back while
    // only monitors were left, say), so after every device change here such a recording is moved
    // back to its monitor.
    void pinRecording(pid_t recorder, const std::string &monitor);
    void unpinRecording(pid_t recorder);

    std::string lastError() const { return m_error; }
    // The end of every log of the server (for a failure's message).
    std::string logs() const;

private:
    struct Device
    {
        bool sink = true;
        int channels = 2;
        int rate = 48000;
        bool loaded = false;
        uint32_t module = 0;
        bool pipe = false; // a sink: a pipe sink, not a null one
    };
    bool addDevice(const std::string &name, const Device &made);
    bool plug(const std::string &name, Device &device);
    // Waits (10 s at most) until the device is listed, or not.
    bool waitListed(const std::string &name, bool sink, bool listed) const;
    bool loadDevice(const std::string &name, Device &device);
    void endServer(int sig);
    void endSupervisor();
    std::vector<ServerStream> streams(bool playback) const;
    void repinRecordings();

    const ServerKind m_kind;
    const Graph m_graph;
    std::string m_dir;
    std::string m_address;
    std::unique_ptr<Subprocess> m_supervisor;
    std::unique_ptr<Subprocess> m_janitor; // removes the folder if this process ends abruptly
    std::vector<pid_t> m_serverPids;
    std::map<std::string, Device> m_devices;
    std::vector<std::string> m_deviceOrder;
    std::map<pid_t, std::string> m_pinned; // recorder process -> its monitor
    std::string m_error;
    int m_starts = 0;
};
} // namespace devicetest
