#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakePluginPeer.h"
#include "ITCPConnection.h"

class ExternalInterfaceNetworkClient;
class ExternalUIConfiguration;
class SimulatorData;
class TemporarySettingsFolder;

namespace linktest
{
using Bytes = FakePluginPeer::Bytes;

// Opcodes and datum ids as numbers, written out here rather than taken from the code under test.
enum : uint16_t
{
    OpAuthentication = 0x1000,
    OpFrequencyMessage = 0x2100,
    OpPrivateMessage = 0x2101,
    OpWallop = 0x2102,
    OpBroadcast = 0x2103,
    OpAtis = 0x2104,
    OpErrorMessage = 0x2105,
    OpAirportAtc = 0x2202,
};

Bytes bytes(const QByteArray &hex);
Bytes utf8(const QString &text);
QByteArray hex(const Bytes &bytes);

// The process-wide objects the client works with, made for one test program: the settings store
// (in a temporary folder, without a keychain), the state mirror and the client, with the asio
// thread running. The client is made anew for each test case by resetClient().
class LinkEnvironment
{
public:
    LinkEnvironment();
    ~LinkEnvironment();

    // A fresh client (the previous one shut down), set to connect to that port.
    ExternalInterfaceNetworkClient &resetClient(uint16_t port);
    // A fresh mirror.
    SimulatorData &resetMirror();
    void setOwnCallsign(const QString &callsign);

private:
    QTemporaryDir m_busFolder;
    std::unique_ptr<TemporarySettingsFolder> m_settingsFolder;
};

// Every routing signal of the client as one line each, in order: "frequency|EDDF_TWR|hello|white",
// "sound|2", "flash", ... Also the mirror's change signals as "mirror|<signal>".
class EventRecorder : public QObject
{
public:
    explicit EventRecorder(ExternalInterfaceNetworkClient &client, SimulatorData *mirror = nullptr);
    QStringList lines() const { return m_lines; }
    QStringList take();
    int count(const QString &prefix) const;

private:
    void add(const QString &line) { m_lines.append(line); }
    QStringList m_lines;
};

// A loopback port on which a TCP connection attempt stays pending: a listener whose queue of
// connections not yet accepted is full, so the system drops further connection requests.
class StalledListener
{
public:
    StalledListener();
    ~StalledListener();
    bool ready() const { return m_ready; }
    uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    uint16_t m_port = 0;
    bool m_ready = false;
};

// What a busy machine does to the client's TCP reports: the I/O thread is held up inside a
// callback, and every report made meanwhile (also those of a Disconnect or ConnectTo on another
// thread) is handed over only when it gets going again, in order. Put in the client's place as
// the TCP client's connection object, it keeps the reports until release(), then hands them
// over and passes on every later one at once. put() puts the client back.
class HeldReports : public ITCPConnection
{
public:
    explicit HeldReports(std::shared_ptr<ITCPConnection> target) : m_target(std::move(target)) {}
    // Starts holding the reports of the client's TCP client.
    static std::shared_ptr<HeldReports> holdFor(const std::shared_ptr<ITCPConnection> &target);
    void release();
    // The target back as the connection object.
    void put();
    // Reports held so far: "state 0", "connected", "disconnected", "error", "data".
    std::vector<std::string> held();

    std::shared_ptr<ITCPConnection> Create() override { return nullptr; }
    void OnStateChanged(uint8_t state) override;
    void OnConnected() override;
    void OnDisconnected() override;
    void OnError(const std::string &message) override;
    void OnDataReceived(uint8_t *data, uint32_t length) override;

private:
    void report(std::string name, std::function<void(ITCPConnection &)> call);

    std::shared_ptr<ITCPConnection> m_target;
    // Recursive: a report handed over may make the TCP client report again at once.
    std::recursive_mutex m_mutex;
    bool m_holding = true;
    std::deque<std::pair<std::string, std::function<void(ITCPConnection &)>>> m_held;
};

// Open file descriptors of this process.
int openDescriptors();

// Runs the event loop for that long with a 10 ms timer going, and returns how often it fired: a
// window whose thread is kept busy would see none.
int timerTicksWhileWaiting(int milliseconds);
} // namespace linktest
