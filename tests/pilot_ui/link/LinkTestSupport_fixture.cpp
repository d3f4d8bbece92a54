/*
 * Support code for the link tests: it controls when a TCP connection's reports arrive, sets up the
 * globals the network client works with, and turns signals into text a test can compare.
 * HeldReports stands between a TCP client and its connection object, queues the reports and
 * replays them in arrival order. LinkEnvironment builds the globals and takes them down in reverse
 * order; clients and mirrors are replaced through it, and an EventRecorder stays tied to the
 * client and mirror it was built with. StalledListener offers a loopback port whose queue is full,
 * so that a further connect stays pending. The free functions at the end give figures for a
 * blocked event loop and for leaked descriptors.
 */
#include "LinkTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ASIOCore.h"
#include "ExternalInterfaceNetworkClient.h"
#include "ExternalUIConfiguration.h"
#include "SimulatorData.h"
#include "TCPClient.h"
#include "settings/SettingsTestSupport.h"

namespace linktest
{
// The new object takes the target's place as the connection object of the target's own client, so
// the client reports to the queue from here on. The target stays reachable through m_target, and
// put() undoes the swap.
std::shared_ptr<HeldReports> HeldReports::holdFor(const std::shared_ptr<ITCPConnection> &target)
{
    auto held = std::make_shared<HeldReports>(target);
    target->m_client->SetConnectionObject(held);
    return held;
}

// Replays the queue in arrival order while holding the lock. The mutex is recursive because a
// replayed call may report again on the same thread; such a report joins the end of the queue
// while m_holding is still set, and the loop delivers it too.
void HeldReports::release()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    while (!m_held.empty())
    {
        // The entry leaves the queue before it is called, so the queue is consistent if the call
        // reports again or calls release() itself.
        auto call = std::move(m_held.front().second);
        m_held.pop_front();
        call(*m_target);
    }
    // Cleared only once the queue is empty. Done earlier, a report raised during the replay would
    // go straight to the target, ahead of older ones still waiting.
    m_holding = false;
}

// The order matters: the queue is emptied before the target gets its place back. The other way
// round, a new report could reach the target before older held ones.
void HeldReports::put()
{
    release();
    m_target->m_client->SetConnectionObject(m_target);
}

// Returns a copy of the names, oldest first, so the caller can look at it without the lock. A
// connection that came up and then received data might read "connected", "data".
std::vector<std::string> HeldReports::held()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const auto &entry : m_held)
        names.push_back(entry.first);
    return names;
}

// The choice between queueing and passing on, and the direct call itself, happen under the lock. A
// report from another thread therefore waits until a running release() has finished and cannot
// overtake the queue.
void HeldReports::report(std::string name, std::function<void(ITCPConnection &)> call)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_holding)
        m_held.emplace_back(std::move(name), std::move(call));
    else
        call(*m_target);
}

void HeldReports::OnStateChanged(uint8_t state)
{
    // The number is part of the name, so held() tells the states apart: state 2 is listed as
    // "state 2".
    report("state " + std::to_string(state), [state](ITCPConnection &c) { c.OnStateChanged(state); });
}

void HeldReports::OnConnected()
{
    report("connected", [](ITCPConnection &c) { c.OnConnected(); });
}

void HeldReports::OnDisconnected()
{
    report("disconnected", [](ITCPConnection &c) { c.OnDisconnected(); });
}

void HeldReports::OnError(const std::string &message)
{
    report("error", [message](ITCPConnection &c) { c.OnError(message); });
}

void HeldReports::OnDataReceived(uint8_t *data, uint32_t length)
{
    // The bytes are copied because the call may run long after the caller's buffer has been
    // reused. The lambda is mutable since OnDataReceived takes a pointer to non-const data.
    std::vector<uint8_t> bytes(data, data + length);
    report("data", [bytes](ITCPConnection &c) mutable { c.OnDataReceived(bytes.data(), uint32_t(bytes.size())); });
}

// fromHex skips characters that are not hex digits, so the text may be spaced for reading: "01 ff"
// gives the two bytes 1 and 255.
Bytes bytes(const QByteArray &hexText)
{
    const QByteArray raw = QByteArray::fromHex(hexText);
    return Bytes(raw.begin(), raw.end());
}

Bytes utf8(const QString &text)
{
    const QByteArray raw = text.toUtf8();
    return Bytes(raw.begin(), raw.end());
}

// Writes lower-case pairs separated by spaces, so the bytes 1 and 255 become "01 ff", which
// bytes() reads back.
QByteArray hex(const Bytes &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size())).toHex(' ');
}

// ---- Environment ----------------------------------------------------------------------------------

LinkEnvironment::LinkEnvironment()
{
    // No keychain: the settings keep their secrets for the session (before anything uses D-Bus).
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(m_busFolder.path()) + "/bus");
    // Made before the configuration object. As a member it also outlives the deletes in the
    // destructor's body.
    m_settingsFolder = std::make_unique<TemporarySettingsFolder>();
    sExternalUIConfiguration = new ExternalUIConfiguration(QStringLiteral("xelt-test link"), nullptr);
    sSimulatorData = new SimulatorData();
    ASIOCore_Initialize();
}

// Takes things down in the reverse order of their making: the client is shut down while the ASIO
// core still runs, and the mirror and the configuration go last. There may be no client, since
// only resetClient() makes one.
LinkEnvironment::~LinkEnvironment()
{
    if (sExternalInterfaceNetworkClient)
    {
        sExternalInterfaceNetworkClient->shutdown();
        sExternalInterfaceNetworkClient.reset();
    }
    ASIOCore_Shutdown();
    delete sSimulatorData;
    sSimulatorData = nullptr;
    delete sExternalUIConfiguration;
    sExternalUIConfiguration = nullptr;
}

// The old client is shut down and released before the new one is created. The returned reference
// holds until the next call or the end of the environment, and a recorder connected to the old
// client hears nothing from the new one.
ExternalInterfaceNetworkClient &LinkEnvironment::resetClient(uint16_t port)
{
    if (sExternalInterfaceNetworkClient)
    {
        sExternalInterfaceNetworkClient->shutdown();
        sExternalInterfaceNetworkClient.reset();
    }
    sExternalInterfaceNetworkClient = ExternalInterfaceNetworkClient::create();
    sExternalInterfaceNetworkClient->setPort(port);
    sExternalInterfaceNetworkClient->setAuthorizationKey(QStringLiteral("xelt"));
    return *sExternalInterfaceNetworkClient;
}

// Deletes the old mirror, so references and pointers to it end here. A recorder that should hear
// the new mirror must be built after this call.
SimulatorData &LinkEnvironment::resetMirror()
{
    delete sSimulatorData;
    sSimulatorData = new SimulatorData();
    return *sSimulatorData;
}

void LinkEnvironment::setOwnCallsign(const QString &callsign)
{
    sExternalUIConfiguration->setCallsign(callsign);
}

// ---- Recorder -------------------------------------------------------------------------------------

EventRecorder::EventRecorder(ExternalInterfaceNetworkClient &client, SimulatorData *mirror)
{
    using C = ExternalInterfaceNetworkClient;
    // Each signal becomes one line, its name first and its arguments after "|". With the recorder
    // as context object, the connections end when it is destroyed.
    connect(&client, &C::frequencyMessageReceived, this,
            [this](const QString &s, const QString &m, const QString &c) { add("frequency|" + s + "|" + m + "|" + c); });
    connect(&client, &C::inboundTextMessage, this,
            [this](const QString &s, const QString &d, const QString &m) { add("inbound|" + s + "|" + d + "|" + m); });
    connect(&client, &C::atisMessageReceived, this, [this](const QString &l) { add("atis|" + l); });
    connect(&client, &C::airportAtcReceived, this, [this](const QString &l) { add("airportAtc|" + l); });
    connect(&client, &C::alertRequested, this, [this](const QString &l) { add("alert|" + l); });
    connect(&client, &C::soundRequested, this, [this](int s) { add("sound|" + QString::number(s)); });
    connect(&client, &C::selcalRequested, this, [this](const QString &c) { add("selcal|" + c); });
    connect(&client, &C::taskbarFlashRequested, this, [this] { add("flash"); });
    connect(&client, &C::networkConnected, this, [this] { add("networkConnected"); });
    connect(&client, &C::transponderIdentAcknowledged, this, [this] { add("ident"); });
    connect(&client, &C::radioVolumeReceived, this,
            [this](int r, int v) { add(QStringLiteral("volume|%1|%2").arg(r).arg(v)); });
    // The list of receive flags may have any length: true, false and the flags true, false give
    // "voice|1|0|1|0".
    connect(&client, &C::radioVoiceStatusReceived, this, [this](bool c, bool t, const QList<bool> &rx) {
        QString line = QStringLiteral("voice|%1|%2").arg(int(c)).arg(int(t));
        for (bool r : rx)
            line += QStringLiteral("|%1").arg(int(r));
        add(line);
    });
    connect(&client, &C::pttKeyReceived, this, [this](const QString &k) { add("ptt|" + k); });
    connect(&client, &C::audioEffectsReceived, this, [this](bool on) { add(QStringLiteral("effects|%1").arg(int(on))); });
    connect(&client, &C::audioLocalTestReceived, this,
            [this](bool on) { add(QStringLiteral("localTest|%1").arg(int(on))); });
    connect(&client, &C::audioDevicesReceived, this, [this] { add("devicesChanged"); });
    connect(&client, &C::flightPlanReceived, this, [this](const QString &p) { add("flightPlan|" + p); });
    connect(&client, &C::flightPlanCleared, this, [this] { add("flightPlanCleared"); });
    connect(&client, &C::tcasTrafficReceived, this,
            [this](const QString &cs, double lat, double lon, int alt, int spd, int hdg, int vs, const QString &mode,
                   const QString &type) {
                // Coordinates are written with six fixed decimals, so 50.0333 appears as 50.033300
                // and lines compare exactly.
                add(QStringLiteral("traffic|%1|%2|%3|%4|%5|%6|%7|%8|%9")
                        .arg(cs)
                        .arg(lat, 0, 'f', 6)
                        .arg(lon, 0, 'f', 6)
                        .arg(alt)
                        .arg(spd)
                        .arg(hdg)
                        .arg(vs)
                        .arg(mode, type));
            });
    connect(&client, &C::tcasAlertReceived, this, [this](int a) { add(QStringLiteral("tcasAlert|%1").arg(a)); });
    // The count comes first, so an empty list still leaves a line, "atc|0". Commas part the fields
    // of a station and "|" parts the stations.
    connect(&client, &C::atcListReceived, this, [this](const QList<SATCListEntry> &list) {
        QString line = QStringLiteral("atc|%1").arg(list.size());
        for (const SATCListEntry &e : list)
            line += QStringLiteral("|%1,%2,%3,%4,%5,%6,%7")
                        .arg(QString::fromStdString(e.callsign))
                        .arg(e.frequency)
                        .arg(e.facility)
                        .arg(QString::fromStdString(e.controllerName))
                        .arg(e.rating)
                        .arg(e.userId)
                        .arg(e.distance);
        add(line);
    });
    // The recorder deletes the devices once their line is built, so no other receiver may use them
    // afterwards. The three flags stand together without separators: an input that is selected but
    // is no output ends in "101".
    auto devices = [this](const char *which, const QList<UiAudioDevice *> &list) {
        QString line = QString::fromLatin1(which);
        for (UiAudioDevice *d : list)
            line += QStringLiteral("|%1,%2,%3%4%5").arg(d->id(), d->name()).arg(int(d->input())).arg(int(d->output())).arg(int(d->selected()));
        add(line);
        qDeleteAll(list);
    };
    connect(&client, &C::inputAudioDevicesReceived, this, [devices](const QList<UiAudioDevice *> &l) { devices("inputs", l); });
    connect(&client, &C::outputAudioDevicesReceived, this, [devices](const QList<UiAudioDevice *> &l) { devices("outputs", l); });

    if (mirror != nullptr)
    {
        using M = SimulatorData;
        // The mirror's signals carry no value, so their lines hold only a name; a test reads the
        // value from the mirror itself.
        const std::pair<void (M::*)(), const char *> mirrorSignals[] = {
            {&M::onGroundChanged, "onGround"},
            {&M::networkStatusChanged, "networkStatus"},
            {&M::networkCallsignChanged, "networkCallsign"},
            {&M::altitudeChanged, "altitude"},
            {&M::xpdrCodeAChanged, "xpdrCodeA"},
            {&M::xpdrModeChanged, "xpdrMode"},
            {&M::radioCom1FreqChanged, "radioCom1Freq"},
            {&M::radioCom1NameChanged, "radioCom1Name"},
            {&M::radioCom1EmittingStationsChanged, "radioCom1EmittingStations"},
            {&M::radioCom2FreqChanged, "radioCom2Freq"},
            {&M::radioCom2NameChanged, "radioCom2Name"},
            {&M::radioCom2EmittingStationsChanged, "radioCom2EmittingStations"},
            {&M::radioActiveChanged, "radioActive"},
            {&M::radioDualReceiveChanged, "radioDualReceive"},
            {&M::taggingChanged, "tagging"},
        };
        for (const auto &[signal, name] : mirrorSignals)
        {
            // Built once per signal and captured by value, because the loop variables are gone
            // when the signal fires.
            const QString line = QStringLiteral("mirror|") + QString::fromLatin1(name);
            connect(mirror, signal, this, [this, line] { add(line); });
        }
    }
}

// The swap empties the record, so each call returns only what came in since the previous one.
QStringList EventRecorder::take()
{
    QStringList lines;
    lines.swap(m_lines);
    return lines;
}

// Compares the start of the line only: "flightPlan" also counts "flightPlanCleared", while
// "flightPlan|" does not. The lines stay recorded.
int EventRecorder::count(const QString &prefix) const
{
    int n = 0;
    for (const QString &line : m_lines)
        if (line.startsWith(prefix))
            ++n;
    return n;
}

// ---- Stalled listener -----------------------------------------------------------------------------

StalledListener::StalledListener()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0, so the kernel picks a free one and getsockname writes it into the
    // address, which the fillers then connect to. A backlog of 0 asks for the smallest queue. If a
    // step fails, the constructor ends before m_ready is set.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 0) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    // Connections that are never accepted fill the queue; the first that stays pending shows that
    // the next one (the client's) will stay pending too.
    for (int i = 0; i < 16 && !m_ready; ++i)
    {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (filler < 0)
            return;
        // Stored before the connect, so the destructor closes it whatever happens next. The
        // fillers must stay open, since they are what keeps the queue full.
        m_fillers.push_back(filler);
        if (::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            continue;
        if (errno != EINPROGRESS)
            return;
        // The connect is under way. A poll that returns 0 after 200 ms means it is still pending,
        // so the queue is full; another result lets the loop try the next filler.
        pollfd wait{filler, POLLOUT, 0};
        if (::poll(&wait, 1, 200) == 0)
            m_ready = true;
    }
}

StalledListener::~StalledListener()
{
    for (int filler : m_fillers)
        ::close(filler);
    if (m_listener >= 0)
        ::close(m_listener);
}

// The wait runs the event loop, so a free loop gives about ten ticks in 100 ms. Timeouts missed
// while something blocks the loop are not made up, so a blocked loop shows as a low count.
int timerTicksWhileWaiting(int milliseconds)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    QTest::qWait(milliseconds);
    return ticks;
}

// Counts the entries Linux keeps for this process. One figure says little; a leak shows as a
// difference between two calls.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}
} // namespace linktest
