/*
 * Runs the UI link to the plugin on two threads. The TCP client's callbacks arrive on its I/O
 * thread, where HandleBuffer decodes each frame into plain values; deliver puts a closure with
 * those values into m_pending, and drainPendingMessages runs it on the GUI thread, where handlers
 * update sSimulatorData and emit signals. The link state is atomic and changes through setState
 * and advanceState. Starting a link raises m_link, and that number lets late reports and left-over
 * messages of an earlier link be told apart and dropped. Apart from the authentication answer,
 * messages are accepted only once the state is ESTABLISHED.
 */
#include "ExternalInterfaceNetworkClient.h"

#include "Buffer.h"
#include "ExternalUIConfiguration.h"
#include "Log.h"
#include "SimulatorData.h"
#include "TCPClient.h"
#include "Version.h"

#include <QMetaEnum>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

std::shared_ptr<ExternalInterfaceNetworkClient> sExternalInterfaceNetworkClient;

namespace
{
// Sound slots the link's events play.
enum Sound : int
{
    SoundConnect = 0,
    SoundDisconnect = 1,
    SoundFrequency = 2,
    SoundFrequencyToMe = 3,
    SoundPrivate = 4,
    SoundWallop = 5,
    SoundContact = 6,
    SoundBroadcast = 7,
    SoundError = 8,
    SoundSelcalBuzzer = 9,
};

QString text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

// Text from the plugin as a log line may carry it (no control characters, length capped).
std::string logText(const QString &outside)
{
    return LogUtility::Printable(outside.toStdString());
}

// ---- DATUM value reading ------------------------------------------------------------------------

// An unsigned decimal number; 0 when the text is not one or does not fit 32 bits.
uint32_t readUnsigned(const QString &field)
{
    bool ok = false;
    const uint value = field.toUInt(&ok, 10);
    return ok ? value : 0;
}

// A signed decimal number; 0 when the text is not one or lies outside 32 bits.
int32_t readInteger(const QString &field)
{
    bool ok = false;
    const int value = field.toInt(&ok, 10);
    return ok ? value : 0;
}

// A number with fraction; 0 when the text is not one. False for a value that is not finite.
bool readDouble(const QString &field, double &value)
{
    bool ok = false;
    value = field.toDouble(&ok);
    if (!ok)
        value = 0;
    return std::isfinite(value);
}

// Exactly the number 1 means on: "0", "2", an empty field and plain text all give false.
bool readFlag(const QString &field)
{
    return readInteger(field) == 1;
}

// The frequency in MHz with three decimals: 122800 gives "122.800".
QString megahertz(uint32_t kilohertz)
{
    // The padding to three digits carries the value: 118005 splits into 118 and 5 and must read
    // "118.005", where unpadded output would be "118.5".
    return QStringLiteral("%1.%2").arg(kilohertz / 1000).arg(kilohertz % 1000, 3, 10, QLatin1Char('0'));
}

// A private message that tells the pilot to contact a station on a frequency. The sender's
// callsign is matched literally.
bool isContactInstruction(const QString &message, const QString &sender)
{
    const QString callsign = QRegularExpression::escape(sender);
    const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("Good day, please contact ") + callsign + QStringLiteral(" on \\d{3}.\\d{3}")),
        QRegularExpression(QStringLiteral("CPDLC> CONTACT .* \\d{3}.\\d{3}")),
        QRegularExpression(QStringLiteral("Contact ") + callsign + QStringLiteral(", \\d{3}.\\d{3}")),
    };
    for (const QRegularExpression &pattern : patterns)
        if (pattern.match(message).hasMatch())
            return true;
    return false;
}

const char *stateName(ExternalInterfaceNetworkClient::State state)
{
    const char *name = QMetaEnum::fromType<ExternalInterfaceNetworkClient::State>().valueToKey(state);
    return name != nullptr ? name : "?";
}
} // namespace

// ---- Life ---------------------------------------------------------------------------------------

std::shared_ptr<ExternalInterfaceNetworkClient> ExternalInterfaceNetworkClient::create()
{
    // The last owner may be a callback on the I/O thread: the object goes on its own thread.
    return std::shared_ptr<ExternalInterfaceNetworkClient>(new ExternalInterfaceNetworkClient(),
                                                          [](ExternalInterfaceNetworkClient *client) {
                                                              if (QThread::currentThread() == client->thread())
                                                                  delete client;
                                                              else
                                                                  client->deleteLater();
                                                          });
}

ExternalInterfaceNetworkClient::ExternalInterfaceNetworkClient()
{
    SetConnection(this);
    qRegisterMetaType<QList<SATCListEntry>>();
    qRegisterMetaType<QList<UiAudioDevice *>>();
}

ExternalInterfaceNetworkClient::~ExternalInterfaceNetworkClient()
{
    if (m_client)
    {
        // Detached before closing, so that the close is not reported to an object already under
        // destruction. shutdown does it the other way round, because there the object is still
        // whole.
        m_client->SetConnectionObject(nullptr);
        m_client->Disconnect();
    }
}

std::shared_ptr<ITCPConnection> ExternalInterfaceNetworkClient::Create()
{
    return create();
}

void ExternalInterfaceNetworkClient::shutdown()
{
    // The close runs first, through the ordinary path that sets IDLE and queues the lost-link
    // marker; then the callbacks are cut off. connectToHost reuses m_client without attaching it
    // again, so this call belongs at the end of the object's use.
    disconnectFromHost();
    if (m_client)
        m_client->SetConnectionObject(nullptr);
}

// ---- Link control -------------------------------------------------------------------------------

void ExternalInterfaceNetworkClient::setAuthorizationKey(const QString &key)
{
    // OnConnected reads the key on the I/O thread, hence the lock. A key set after OnConnected has
    // taken its copy counts from the next link on.
    std::lock_guard<std::mutex> lock(m_keyMutex);
    m_authorizationKey = key.toStdString();
}

// Starts a link from IDLE and does nothing in another state. The TCP client is made on the first
// call and reused. The steps before ConnectTo prepare what the callbacks read, since the I/O
// thread can report before ConnectTo returns.
void ExternalInterfaceNetworkClient::connectToHost(const QString &address)
{
    if (m_state.load() != IDLE)
        return;
    if (!m_client)
    {
        try
        {
            // shared_from_this needs an owning shared_ptr, so the object has to come from
            // create(); in the constructor this call would fail.
            m_client = std::make_shared<TCPClient>(shared_from_this());
        }
        catch (const std::exception &e)
        {
            sLog->Error("UI link: cannot open a socket: %s", e.what());
            reportError(QStringLiteral("Failed to connect: ") + QString::fromLocal8Bit(e.what()));
            return;
        }
    }
    // Every link starts from a closed TCP client, so that its first report is the one of this
    // ConnectTo (see OnStateChanged).
    if (m_client->GetState() != TCPClient::STATE_DISCONNECTED)
        m_client->Disconnect();
    // Raised before ConnectTo, so that reports beginning with the new STATE_CONNECTING are
    // compared with the right number.
    ++m_link;
    m_attemptPending = true;
    m_closingLocally = false;
    m_errorReported = false;
    // CONNECTING has to stand before the attempt starts, because OnConnected advances only from
    // CONNECTING or CONNECTED and would take IDLE for a link closed meanwhile.
    setState(CONNECTING);
    m_client->ConnectTo(address.toStdString(), m_port);
    // The attempt is under way; a state the I/O thread has reached meanwhile stays.
    advanceState({CONNECTING}, CONNECTED);
}

// Called for a wanted close and also from deliver and from the authentication answer, so possibly
// on the I/O thread.
void ExternalInterfaceNetworkClient::disconnectFromHost()
{
    if (m_state.load() == IDLE)
        return;
    // Set before Disconnect, so that OnDisconnected finds it and, once the connection has been
    // made, reports no failure for a close the program itself asked for.
    m_closingLocally = true;
    if (m_client)
        m_client->Disconnect();
    setSimulatorType(SIMULATOR_UNKNOWN);
    // Disconnect may already have led to IDLE through OnDisconnected; setState then sees no change
    // and announces nothing twice.
    setState(IDLE);
}

// ---- State --------------------------------------------------------------------------------------

void ExternalInterfaceNetworkClient::setState(State state)
{
    // exchange returns the old state in the same atomic step, so when two threads set IDLE at once
    // just one of them sees a change and announces it.
    if (m_state.exchange(state) != state)
        stateWasChanged(state);
}

// Moves to the new state only from one of the listed ones, and tells whether it did. A state the
// other thread has set in between is thereby not overwritten: after a close the state is IDLE, a
// late step to AUTHENTICATING finds no match, and the result is false.
bool ExternalInterfaceNetworkClient::advanceState(std::initializer_list<State> from, State to)
{
    for (State expected : from)
    {
        if (expected == to)
            continue;
        if (m_state.compare_exchange_strong(expected, to))
        {
            stateWasChanged(to);
            return true;
        }
    }
    return false;
}

void ExternalInterfaceNetworkClient::stateWasChanged(State state)
{
    sLog->Debug("Pilot Core / UI connection state: %s", stateName(state));
    if (state == IDLE)
    {
        // After the messages of the link that are still on their way to the GUI thread.
        Pending lost{Pending::LinkLost, m_link.load(), {}};
        enqueue(std::move(lost));
    }
    // On the GUI thread the signal goes out within the call, so code that started or closed the
    // link sees its effect on return. From the I/O thread it is queued, and state() may have moved
    // on by the time it arrives; slots should read the state and not count signals.
    if (QThread::currentThread() == thread())
        emit stateChanged();
    else
        enqueue(Pending{Pending::Notice, 0, [this] { emit stateChanged(); }});
}

void ExternalInterfaceNetworkClient::reportError(const QString &message)
{
    // Queued on the GUI thread as well. An error raised inside connectToHost therefore reaches the
    // slots after that call has returned, in order with the entries queued before it.
    enqueue(Pending{Pending::Notice, 0, [this, message] { emit error(message); }});
}

// ---- Hand-over to the GUI thread ----------------------------------------------------------------

void ExternalInterfaceNetworkClient::deliver(uint64_t link, std::function<void()> apply)
{
    // Overflow is only noted under the lock and acted on after it: reportError and
    // disconnectFromHost both reach enqueue, which takes m_pendingMutex again, and a std::mutex
    // must not be locked twice by one thread.
    bool overflow = false;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // The limit counts link messages alone. With a limit of 3 and three waiting, the fourth is
        // refused and closes the link; notices and lost-link markers go through enqueue, which has
        // no limit, because losing one would leave the screens with a wrong state.
        if (m_pendingLinkMessages >= m_maxPendingMessages.load())
        {
            overflow = true;
        }
        else
        {
            ++m_pendingLinkMessages;
            m_pending.push_back(Pending{Pending::LinkMessage, link, std::move(apply)});
            // One drain event serves many messages: it is posted with the first, and later ones
            // find m_drainPosted set and only join the queue.
            if (!m_drainPosted)
            {
                m_drainPosted = true;
                QMetaObject::invokeMethod(this, "drainPendingMessages", Qt::QueuedConnection);
            }
        }
    }
    // A refused message of an earlier link must not close the present one, and exchange lets one
    // overflow per link report and close, while further refused messages do nothing.
    if (overflow && link == m_link.load() && !m_errorReported.exchange(true))
    {
        sLog->Error("UI link: more than %zu messages from the plugin are waiting to be shown; closing the link",
                    m_maxPendingMessages.load());
        reportError(QStringLiteral("Connection failed: the plugin sends more than the program can take in"));
        disconnectFromHost();
    }
}

void ExternalInterfaceNetworkClient::enqueue(Pending pending)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    if (pending.kind == Pending::LinkMessage)
        ++m_pendingLinkMessages;
    m_pending.push_back(std::move(pending));
    if (!m_drainPosted)
    {
        m_drainPosted = true;
        QMetaObject::invokeMethod(this, "drainPendingMessages", Qt::QueuedConnection);
    }
}

void ExternalInterfaceNetworkClient::drainPendingMessages()
{
    // What is there now, then back to the event loop: a busy link cannot starve the window. One
    // at a time from the shared queue keeps the order also when a handler runs a nested loop.
    size_t budget = 0;
    {
        // Counting once fixes the work of this run: with 5 entries waiting and 2 more arriving
        // meanwhile, 5 are handled and the other 2 wait for the next event.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        budget = m_pending.size();
    }
    for (; budget > 0; --budget)
    {
        // The lock covers the removal only. The handler runs without it, since it may call deliver
        // or enqueue itself, and the I/O thread can keep adding.
        Pending next;
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            if (m_pending.empty())
                break;
            next = std::move(m_pending.front());
            m_pending.pop_front();
            if (next.kind == Pending::LinkMessage)
                --m_pendingLinkMessages;
        }
        // A throwing handler costs its own message: the loop goes on and reaches the end, where
        // m_drainPosted is settled. Left true with no event posted, the flag would stop all
        // further deliveries.
        try
        {
            switch (next.kind)
            {
            case Pending::LinkMessage:
                // After link 3 was lost m_lostLink is 3, so a message of link 3 still in the queue
                // is dropped, and one of link 4 is applied.
                if (next.link > m_lostLink)
                    next.apply();
                break;
            case Pending::LinkLost:
                handleLinkLost(next.link);
                break;
            case Pending::Notice:
                next.apply();
                break;
            }
        }
        catch (const std::exception &e)
        {
            sLog->Error("UI link: handling a message failed: %s", e.what());
        }
        catch (...)
        {
            sLog->Error("UI link: handling a message failed");
        }
    }
    // Testing the queue and clearing the flag happen under one lock. A message added just before
    // is seen here and gets a new event; one added just after finds the flag false and posts its
    // own.
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    if (m_pending.empty())
        m_drainPosted = false;
    else
        QMetaObject::invokeMethod(this, "drainPendingMessages", Qt::QueuedConnection);
}

void ExternalInterfaceNetworkClient::handleLinkLost(uint64_t link)
{
    if (link > m_lostLink)
        m_lostLink = link;
    // Takes the same path as a network status from the plugin: the flight plan is cleared and the
    // mirror gets the new status even when the plugin had no chance to send it.
    On_DATUM_XELT_NETWORK_STATUS(0);
}

// ---- Connection callbacks -----------------------------------------------------------------------

// The TCP client may hand its reports over late, on the I/O thread, when that thread was held up
// inside one of these callbacks (a busy machine): the close of a link can then be reported after
// the next link has started. Each ConnectTo opens one run of reports that starts with
// STATE_CONNECTING, and runs come in order, so the n-th such report begins the reports of link n.
// Reports of a link that is no longer the current one are dropped: its loss was handled when it
// was closed, and they must not end, fail or advance the link that replaced it. Before the first
// such report no link's reports have begun, so none can be of an earlier link.
bool ExternalInterfaceNetworkClient::reportsCurrentLink() const
{
    // Example: link 2 has been started while the close of link 1 is still to be reported. m_link
    // is 2 and m_reportingLink is 1, so the close is dropped; the STATE_CONNECTING of link 2 then
    // sets m_reportingLink to 2 and its reports count.
    const uint64_t reporting = m_reportingLink.load();
    return reporting == 0 || reporting == m_link.load();
}

void ExternalInterfaceNetworkClient::OnStateChanged(uint8_t state)
{
    // Has to come before the check below, which would otherwise compare the first report of a new
    // run with the number of the previous run and drop it.
    if (state == TCPClient::STATE_CONNECTING)
        m_reportingLink = ++m_linksStarted;
    if (!reportsCurrentLink())
        return;
    switch (state)
    {
    case TCPClient::STATE_DISCONNECTED:
        setState(IDLE);
        break;
    case TCPClient::STATE_CONNECTING:
        advanceState({IDLE}, CONNECTING);
        break;
    case TCPClient::STATE_CONNECTED:
        m_attemptPending = false;
        advanceState({CONNECTING}, CONNECTED);
        break;
    default:
        break;
    }
}

void ExternalInterfaceNetworkClient::OnConnected()
{
    if (!reportsCurrentLink())
        return;
    sLog->Debug("Connected");
    // Both sources are needed, and in this order: connectToHost may move CONNECTING to CONNECTED
    // between the two tries, which the second try then catches. The other way round both could
    // miss, and no key would be sent.
    if (!advanceState({CONNECTING, CONNECTED}, AUTHENTICATING))
        return; // closed meanwhile
    std::string key;
    {
        std::lock_guard<std::mutex> lock(m_keyMutex);
        key = m_authorizationKey;
    }
    Send_CL_AUTHENTICATION(key);
}

void ExternalInterfaceNetworkClient::OnDisconnected()
{
    if (!reportsCurrentLink())
        return;
    // The state goes first and the reason after it, so a slot that shows the error finds the link
    // already IDLE.
    setState(IDLE);
    // exchange clears the flag with the test, so the cancelled attempt is reported once. It is
    // reported even when the program closed the link itself.
    if (m_attemptPending.exchange(false))
    {
        // Closed while the connection was still being made: reported as the failed attempt.
        const std::string reason = std::error_code(ECANCELED, std::system_category()).message();
        sLog->Error("UI link: connection attempt cancelled");
        m_errorReported = true;
        reportError(QStringLiteral("Failed to connect: ") + text(reason));
        return;
    }
    if (!m_closingLocally.load() && !m_errorReported.exchange(true))
    {
        // Closed by the framing layer (a frame larger than it accepts): said as a failed link.
        reportError(QStringLiteral("Connection failed: the plugin sent data the program cannot read"));
    }
}

// Passes on the reason and leaves the state to the disconnect report. Clearing the pending flag
// and marking the error as reported keep OnDisconnected from adding a second, less exact text.
void ExternalInterfaceNetworkClient::OnError(const std::string &message)
{
    if (!reportsCurrentLink())
        return;
    m_attemptPending = false;
    m_errorReported = true;
    reportError(text(message));
}

void ExternalInterfaceNetworkClient::OnBufferReceived(uint8_t *payload, uint32_t length)
{
    if (!reportsCurrentLink())
        return;
    HandleBuffer(payload, length);
}

// ---- Decoder ------------------------------------------------------------------------------------

void ExternalInterfaceNetworkClient::HandleBuffer(const uint8_t *payload, uint32_t length)
{
    if (payload == nullptr && length != 0)
        return;
    Buffer buffer;
    buffer.Append(payload, length);
    buffer.SetReadPosition(0);
    const uint16_t opcode = buffer.ReadUInt16();
    const State state = m_state.load();
    // Taken while the frame is decoded, so the message keeps the number of the link it came with
    // even if a new link starts before the GUI thread gets to it.
    const uint64_t link = m_link.load();

    // Handled at once on the calling thread and not queued: the state must be ESTABLISHED before
    // the next frame is looked at, or messages sent right after the answer would be dropped as too
    // early.
    if (opcode == SV_AUTHENTICATION_RESPONSE && state == AUTHENTICATING)
    {
        const bool accepted = buffer.ReadUInt8() == 1;
        const std::string version = buffer.ReadString();
        const auto type = static_cast<SimulatorType>(buffer.ReadUInt8());
        On_SV_AUTHENTICATION_RESPONSE(accepted, version, type);
        return;
    }
    if (state != ESTABLISHED)
    {
        // exchange returns the link logged last, so a chatty plugin causes one warning per link
        // and not one per frame.
        if (m_earlyMessageLogged.exchange(link) != link)
            sLog->Warn("UI link: message 0x%04X before the link was established, ignored", opcode);
        return;
    }

    switch (opcode)
    {
    case CL_PONG:
    {
        const uint64_t time = buffer.ReadUInt64();
        deliver(link, [this, time] { On_CL_PONG(time); });
        break;
    }
    case SV_ACTIVE_FREQ_TEXT_MESSAGE:
    case SV_PRIVATE_MESSAGE:
    case SV_WALLOP_MESSAGE:
    case SV_BROADCAST_MESSAGE:
    case SV_ERROR_MESSAGE:
    {
        // These five kinds share one layout, the message text first and its sender or source
        // second. A kind added to the outer list needs a case of its own in the inner switch, or
        // it ends up as an error message.
        std::string first = buffer.ReadString();
        std::string second = buffer.ReadString();
        deliver(link, [this, opcode, first = std::move(first), second = std::move(second)] {
            switch (opcode)
            {
            case SV_ACTIVE_FREQ_TEXT_MESSAGE:
                On_SV_ACTIVE_FREQ_TEXT_MESSAGE(first, second);
                break;
            case SV_PRIVATE_MESSAGE:
                On_SV_PRIVATE_MESSAGE(first, second);
                break;
            case SV_WALLOP_MESSAGE:
                On_SV_WALLOP_MESSAGE(first, second);
                break;
            case SV_BROADCAST_MESSAGE:
                On_SV_BROADCAST_MESSAGE(first, second);
                break;
            default:
                On_SV_ERROR_MESSAGE(first, second);
                break;
            }
        });
        break;
    }
    case SV_ATIS_MESSAGE:
    {
        std::string line = buffer.ReadString();
        deliver(link, [this, line = std::move(line)] { On_SV_ATIS_MESSAGE(line); });
        break;
    }
    case SV_AIRPORT_ATC:
    {
        std::string line = buffer.ReadString();
        deliver(link, [this, line = std::move(line)] { On_SV_AIRPORT_ATC(line); });
        break;
    }
    case SV_ATC_LIST:
    {
        std::vector<SATCListEntry> stations = ReadATCList(buffer);
        deliver(link, [this, stations = std::move(stations)] { On_SV_ATC_LIST(stations); });
        break;
    }
    case SV_SELCAL:
    {
        std::string code = buffer.ReadString();
        std::string sender = buffer.ReadString();
        const uint32_t frequency = buffer.ReadUInt32();
        deliver(link, [this, code = std::move(code), sender = std::move(sender), frequency] {
            On_SV_SELCAL(code, sender, frequency);
        });
        break;
    }
    case SV_AUDIO_DEVICES:
    {
        // Plain records cross to the GUI thread; the UiAudioDevice objects are created there in
        // the handler, so they belong to the thread that uses them.
        std::vector<AudioDevice> inputs;
        std::vector<AudioDevice> outputs;
        ReadAudioDevices(buffer, inputs, outputs);
        deliver(link, [this, inputs = std::move(inputs), outputs = std::move(outputs)] {
            On_SV_AUDIO_DEVICES(inputs, outputs);
        });
        break;
    }
    case SV_AUDIO_LOCAL_TEST:
    {
        const bool running = buffer.ReadBool();
        deliver(link, [this, running] { On_SV_AUDIO_LOCAL_TEST(running); });
        break;
    }
    case DATUM:
    {
        const uint16_t id = buffer.ReadUInt16();
        std::string value = buffer.ReadString();
        deliver(link, [this, id, value = std::move(value)] { On_DATUM(id, text(value)); });
        break;
    }
    default:
        break; // not a message the plugin sends to the program
    }
}

void ExternalInterfaceNetworkClient::On_SV_AUTHENTICATION_RESPONSE(bool accepted, const std::string &version,
                                                                   SimulatorType type)
{
    // Set before the state advances, so a slot that reacts to ESTABLISHED can already read the
    // type. A refused link resets it in disconnectFromHost.
    setSimulatorType(type);
    // The version has to match as exact text, so a plugin of another version is refused even with
    // the right key.
    if (accepted && version == XELT_VERSION_TEXT)
    {
        advanceState({AUTHENTICATING}, ESTABLISHED);
        return;
    }
    const QString alert = accepted ? QStringLiteral("Plugin and client software versions do not match.")
                                   : QStringLiteral("Invalid authorisation key.");
    sLog->Warn("UI link: %s", qUtf8Printable(alert));
    // The alert has to enter the queue ahead of the close. disconnectFromHost queues the lost-link
    // marker, and an alert behind it would carry a number no greater than m_lostLink and be
    // dropped.
    deliver(m_link.load(), [this, alert] { emit alertRequested(alert); });
    disconnectFromHost();
}

// ---- Event handlers -----------------------------------------------------------------------------

void ExternalInterfaceNetworkClient::On_SV_ACTIVE_FREQ_TEXT_MESSAGE(const std::string &message,
                                                                    const std::string &from)
{
    const QString body = text(message);
    const QString sender = text(from);
    sLog->Debug("Recv Active Freq Message: %s %s", logText(sender).c_str(), logText(body).c_str());
    QString color = QStringLiteral("white");
    if (sender == QLatin1String("METAR") || sender == QLatin1String("TAF") || sender == QLatin1String("SHORTTAF"))
        color = QStringLiteral("cyan");
    // Addressed to the pilot: the text begins with the own callsign and a comma.
    const QString callsign = sExternalUIConfiguration ? sExternalUIConfiguration->lastCallsign() : QString();
    // The comma ends the callsign: with the callsign ABC12, the text "ABC12, climb" counts as
    // addressed and "ABC123, climb" does not. Without the empty test a text that starts with a
    // comma would match when no callsign is stored.
    const bool addressed = !callsign.isEmpty() && body.startsWith(callsign + QLatin1Char(','));
    if (addressed)
        color = QStringLiteral("#00ff00");
    emit frequencyMessageReceived(sender, body, color);
    if (addressed)
    {
        emit soundRequested(SoundFrequencyToMe);
        emit taskbarFlashRequested();
    }
    else
    {
        emit soundRequested(SoundFrequency);
    }
}

void ExternalInterfaceNetworkClient::On_SV_PRIVATE_MESSAGE(const std::string &message, const std::string &from)
{
    const QString body = text(message);
    const QString sender = text(from);
    sLog->Debug("Recv Private Message from %s: %s", logText(sender).c_str(), logText(body).c_str());
    emit inboundTextMessage(sender, sSimulatorData ? sSimulatorData->networkCallsign() : QString(), body);
    // inboundTextMessage has gone out in either case. A contact instruction is shown among the
    // frequency messages in addition and has its own sound; another message is copied there in
    // gray only while the messages popup is not visible.
    if (isContactInstruction(body, sender))
    {
        emit frequencyMessageReceived(sender, body, QStringLiteral("orange"));
        emit soundRequested(SoundContact);
    }
    else
    {
        if (!m_messagesPopupVisible)
            emit frequencyMessageReceived(sender, QStringLiteral("[MSG] ") + body, QStringLiteral("gray"));
        emit soundRequested(SoundPrivate);
    }
    emit taskbarFlashRequested();
}

void ExternalInterfaceNetworkClient::On_SV_WALLOP_MESSAGE(const std::string &message, const std::string &from)
{
    const QString body = text(message);
    const QString sender = text(from);
    sLog->Debug("Recv Wallop from %s: %s", logText(sender).c_str(), logText(body).c_str());
    emit inboundTextMessage(sender, QStringLiteral("*S"), body);
    emit soundRequested(SoundWallop);
}

void ExternalInterfaceNetworkClient::On_SV_BROADCAST_MESSAGE(const std::string &message, const std::string &from)
{
    const QString body = text(message);
    const QString sender = text(from);
    sLog->Debug("Recv Broadcast from %s: %s", logText(sender).c_str(), logText(body).c_str());
    emit frequencyMessageReceived(sender, QStringLiteral(" [BROADCAST] ") + body, QStringLiteral("red"));
    emit soundRequested(SoundBroadcast);
}

void ExternalInterfaceNetworkClient::On_SV_ATIS_MESSAGE(const std::string &line)
{
    const QString atis = text(line);
    sLog->Debug("Recv ATIS %s", logText(atis).c_str());
    emit atisMessageReceived(atis);
    emit soundRequested(SoundFrequency);
}

void ExternalInterfaceNetworkClient::On_SV_ERROR_MESSAGE(const std::string &message, const std::string &source)
{
    const QString body = text(message);
    const QString from = text(source);
    sLog->Debug("Recv Error Msg from %s: %s", logText(from).c_str(), logText(body).c_str());
    emit frequencyMessageReceived(from, body, QStringLiteral("red"));
    emit soundRequested(SoundError);
}

void ExternalInterfaceNetworkClient::On_SV_AIRPORT_ATC(const std::string &line)
{
    const QString stations = text(line);
    sLog->Debug("Received Airport ATC %s", logText(stations).c_str());
    emit airportAtcReceived(stations);
}

void ExternalInterfaceNetworkClient::On_SV_ATC_LIST(const std::vector<SATCListEntry> &stations)
{
    sLog->Debug("Received %zu ATCs", stations.size());
    emit atcListReceived(QList<SATCListEntry>(stations.begin(), stations.end()));
}

void ExternalInterfaceNetworkClient::On_SV_SELCAL(const std::string &selcal, const std::string &from,
                                                  uint32_t frequency)
{
    const QString code = text(selcal);
    const QString sender = text(from);
    sLog->Debug("Receive SELCAL %s from %s", logText(code).c_str(), logText(sender).c_str());
    // The range test guards the conversion: 3000000000 fits uint32_t but not int. Without the
    // mirror, or with such a frequency, the call counts as not heard and the buzzer sounds; the
    // orange line appears either way.
    const bool heard = sSimulatorData && frequency <= uint32_t(std::numeric_limits<int>::max()) &&
                       sSimulatorData->isSELCALTonePlayed(int(frequency));
    if (heard)
        emit selcalRequested(code);
    else
        emit soundRequested(SoundSelcalBuzzer);
    emit frequencyMessageReceived(QStringLiteral("SELCAL"), QStringLiteral("ATC Call On ") + megahertz(frequency),
                                  QStringLiteral("orange"));
}

void ExternalInterfaceNetworkClient::On_SV_AUDIO_DEVICES(const std::vector<AudioDevice> &inputs,
                                                         const std::vector<AudioDevice> &outputs)
{
    auto devices = [](const std::vector<AudioDevice> &records) {
        QList<UiAudioDevice *> list;
        for (const AudioDevice &record : records)
            list.append(new UiAudioDevice(text(record.id), text(record.name), record.input, record.output,
                                          record.selected));
        return list;
    };
    // The receivers take the devices over; devices nobody receives are not kept.
    const QList<UiAudioDevice *> inputDevices = devices(inputs);
    emit inputAudioDevicesReceived(inputDevices);
    // Tested after emitting, since receivers such as AudioDeviceListModel own the objects from
    // then on. Two owning receivers on one signal would both hold the same pointers, so connect at
    // most one.
    if (!isSignalConnected(QMetaMethod::fromSignal(&ExternalInterfaceNetworkClient::inputAudioDevicesReceived)))
        qDeleteAll(inputDevices);
    const QList<UiAudioDevice *> outputDevices = devices(outputs);
    emit outputAudioDevicesReceived(outputDevices);
    if (!isSignalConnected(QMetaMethod::fromSignal(&ExternalInterfaceNetworkClient::outputAudioDevicesReceived)))
        qDeleteAll(outputDevices);
    // Sent after both lists, so directly connected slots find the input and output devices already
    // handed over.
    emit audioDevicesReceived();
}

void ExternalInterfaceNetworkClient::On_SV_AUDIO_LOCAL_TEST(bool running)
{
    emit audioLocalTestReceived(running);
}

void ExternalInterfaceNetworkClient::On_CL_PONG(uint64_t time)
{
    // A larger unsigned value would turn into a negative time when converted, so it is capped at
    // the largest long long.
    const long long seconds =
        time > uint64_t(std::numeric_limits<long long>::max()) ? std::numeric_limits<long long>::max() : (long long)time;
    sLog->Info("Pong received at %s", LogUtility::FormatUtc(seconds, "%Y-%m-%d %H:%M:%S").c_str());
}

// ---- DATUM --------------------------------------------------------------------------------------

void ExternalInterfaceNetworkClient::On_DATUM(uint16_t id, const QString &value)
{
    // Empty parts are kept because fields are found by position: "1||X" gives three fields, the
    // middle one empty. Even empty text gives one field, so fields[0] exists without a size test.
    const QStringList fields = value.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    auto dropped = [id](const char *why) { sLog->Warn("UI link: DATUM 0x%04X dropped: %s", id, why); };

    switch (id)
    {
    case XPDR_CODE_A:
    {
        const uint32_t code = readUnsigned(value);
        // A number beyond 16 bits becomes 0 and is not cut down: 70000 would otherwise turn into
        // 4464, a code nobody sent.
        On_DATUM_XPDR_CODE_A(code > 0xFFFF ? 0 : uint16_t(code));
        break;
    }
    case XPDR_MODE:
        On_DATUM_XPDR_MODE(uint8_t(readUnsigned(value)));
        break;
    case XPDR_IDENT:
        On_DATUM_XPDR_IDENT();
        break;
    case RADIO_DATA:
        if (fields.size() < 2)
            break;
        // The station name is optional; with two fields an empty name is passed on and replaces
        // the one stored.
        On_DATUM_RADIO_DATA(uint8_t(readUnsigned(fields[0])), readUnsigned(fields[1]),
                            fields.size() > 2 ? fields[2] : QString());
        break;
    case RADIO_ACTIVEINDEX:
        On_DATUM_RADIO_ACTIVEINDEX(uint8_t(readUnsigned(value)));
        break;
    case RADIO_DUAL_RECEIVE:
        On_DATUM_RADIO_DUAL_RECEIVE(readUnsigned(value) == 1);
        break;
    case POSITION_ATTITUDE:
    {
        if (fields.size() < 8)
            break;
        double numbers[6];
        double pressureAltitude = 0;
        bool finite = readDouble(fields[7], pressureAltitude);
        // readDouble stands before the &&, so each number is filled in even after a bad one was
        // found. One value that is not finite drops the whole datum, and the mirror keeps its
        // earlier position and attitude.
        for (int i = 0; i < 6; ++i)
            finite = readDouble(fields[i], numbers[i]) && finite;
        if (!finite)
        {
            dropped("a position or attitude value is not finite");
            break;
        }
        On_DATUM_POSITION_ATTITUDE(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5],
                                   readUnsigned(fields[6]) == 1, pressureAltitude);
        break;
    }
    case XELT_NETWORK_STATUS:
        On_DATUM_XELT_NETWORK_STATUS(uint8_t(readUnsigned(value)));
        break;
    case FLIGHT_PLAN:
        On_DATUM_FLIGHT_PLAN(value);
        break;
    case AC_LABEL:
        On_DATUM_AC_LABEL(readUnsigned(value) == 1);
        break;
    case NETWORK_CALLSIGN:
        On_DATUM_NETWORK_CALLSIGN(value);
        break;
    case TCAS_TRAFFIC:
    {
        if (fields.size() < 9)
            break;
        double latitude = 0;
        double longitude = 0;
        if (!readDouble(fields[1], latitude) || !readDouble(fields[2], longitude))
        {
            dropped("a traffic position is not finite");
            break;
        }
        On_DATUM_TCAS_TRAFFIC(fields[0], latitude, longitude, readInteger(fields[3]), readInteger(fields[4]),
                              readInteger(fields[5]), readInteger(fields[6]), fields[7], fields[8]);
        break;
    }
    case TCAS_ALERT:
        On_DATUM_TCAS_ALERT(readInteger(value));
        break;
    case RADIO_VOICE_STATUS:
    {
        if (fields.size() < 3)
            break;
        // Field 0 is the connection, field 1 transmitting, and each further field one receiver:
        // "1|0|1|0" means connected, not transmitting, the first receiving and the second not.
        std::vector<bool> receiving;
        for (qsizetype i = 2; i < fields.size(); ++i)
            receiving.push_back(readFlag(fields[i]));
        On_DATUM_RADIO_VOICE_STATUS(readFlag(fields[0]), readFlag(fields[1]), receiving);
        break;
    }
    case RADIO_VOLUME:
        if (fields.size() < 2)
            break;
        On_DATUM_RADIO_VOLUME(uint8_t(readUnsigned(fields[0])), uint8_t(readUnsigned(fields[1])));
        break;
    case AUDIO_PTT:
        On_DATUM_AUDIO_PTT(value);
        break;
    case AUDIO_EFFECTS:
        On_DATUM_AUDIO_EFFECTS(value == QLatin1String("1"));
        break;
    case AUDIO_EMITTING_STATIONS:
        // With the radio number alone, mid(1) is an empty list, so the radio is left with no
        // emitting stations.
        On_DATUM_AUDIO_EMITTING_STATIONS(uint8_t(readUnsigned(fields[0])), fields.mid(1));
        break;
    default:
        break; // the program's own datums and unknown ids
    }
}

void ExternalInterfaceNetworkClient::On_DATUM_XPDR_CODE_A(uint16_t code)
{
    sLog->Debug("Received XPDR Mode A %u", unsigned(code));
    if (sSimulatorData)
        sSimulatorData->setXpdrCodeA(code);
}

void ExternalInterfaceNetworkClient::On_DATUM_XPDR_MODE(uint8_t mode)
{
    // Only the modes the mirror knows: another number is no value of its type.
    if (mode != SimulatorData::STANDBY && mode != SimulatorData::ALTICODER)
    {
        sLog->Warn("UI link: transponder mode %u is not known, ignored", unsigned(mode));
        return;
    }
    if (sSimulatorData)
        sSimulatorData->setXpdrMode(static_cast<SimulatorData::TransponderMode>(mode));
}

void ExternalInterfaceNetworkClient::On_DATUM_XPDR_IDENT()
{
    emit transponderIdentAcknowledged();
}

void ExternalInterfaceNetworkClient::On_DATUM_RADIO_DATA(uint8_t radio, uint32_t frequency, const QString &station)
{
    sLog->Debug("Received COM %u Freq %u", unsigned(radio), frequency);
    if (!sSimulatorData)
        return;
    // The mirror holds frequencies as int; kHz values beyond that are no frequency.
    const int kilohertz = frequency > uint32_t(std::numeric_limits<int>::max()) ? 0 : int(frequency);
    if (radio == 1)
    {
        sSimulatorData->setRadioCom1Freq(kilohertz);
        sSimulatorData->setRadioCom1Name(station);
    }
    else if (radio == 2)
    {
        sSimulatorData->setRadioCom2Freq(kilohertz);
        sSimulatorData->setRadioCom2Name(station);
    }
}

void ExternalInterfaceNetworkClient::On_DATUM_RADIO_ACTIVEINDEX(uint8_t radio)
{
    if (sSimulatorData)
        sSimulatorData->setRadioActive(radio);
}

void ExternalInterfaceNetworkClient::On_DATUM_RADIO_DUAL_RECEIVE(bool dual)
{
    if (sSimulatorData)
        sSimulatorData->setRadioDualReceive(dual);
}

void ExternalInterfaceNetworkClient::On_DATUM_RADIO_VOLUME(uint8_t radio, uint8_t volume)
{
    sLog->Debug("Received COM %u Volume %u", unsigned(radio), unsigned(volume));
    emit radioVolumeReceived(radio, volume);
}

void ExternalInterfaceNetworkClient::On_DATUM_POSITION_ATTITUDE(double latitude, double longitude, double altitude,
                                                                double pitch, double bank, double heading,
                                                                bool onGround, double pressureAltitude)
{
    if (!sSimulatorData)
        return;
    sSimulatorData->setPosition(latitude, longitude, altitude, onGround, pressureAltitude);
    sSimulatorData->setAttitude(pitch, bank, heading);
}

void ExternalInterfaceNetworkClient::On_DATUM_XELT_NETWORK_STATUS(uint8_t status)
{
    // Only the states the mirror knows: another number is no value of its type.
    if (status > SimulatorData::CONNECTED)
    {
        sLog->Warn("UI link: network status %u is not known, ignored", unsigned(status));
        return;
    }
    // Every report of CONNECTED plays the sound and emits networkConnected, also a repeated one;
    // the disconnect sound needs the mirror's previous status to be CONNECTED.
    if (status == SimulatorData::CONNECTED)
    {
        emit soundRequested(SoundConnect);
        emit networkConnected();
    }
    else if (status == SimulatorData::DISCONNECTED && sSimulatorData &&
             sSimulatorData->networkStatus() == SimulatorData::CONNECTED)
    {
        emit soundRequested(SoundDisconnect);
    }
    // Any known status clears the flight plan, so a plan has to arrive after the status it belongs
    // to.
    emit flightPlanCleared();
    // Written last, because the test for the disconnect sound reads the old status.
    if (sSimulatorData)
        sSimulatorData->setNetworkStatus(static_cast<SimulatorData::NetworkStatus>(status));
    sLog->Debug("Received network status %u", unsigned(status));
}

void ExternalInterfaceNetworkClient::On_DATUM_FLIGHT_PLAN(const QString &flightPlan)
{
    sLog->Debug("Received FP %s", logText(flightPlan).c_str());
    if (flightPlan.isEmpty())
        emit flightPlanCleared();
    else
        emit flightPlanReceived(flightPlan);
}

void ExternalInterfaceNetworkClient::On_DATUM_AC_LABEL(bool shown)
{
    if (sSimulatorData)
        sSimulatorData->setTagging(shown);
}

void ExternalInterfaceNetworkClient::On_DATUM_NETWORK_CALLSIGN(const QString &callsign)
{
    if (sSimulatorData)
        sSimulatorData->setNetworkCallsign(callsign);
}

void ExternalInterfaceNetworkClient::On_DATUM_TCAS_TRAFFIC(const QString &callsign, double latitude,
                                                           double longitude, int altitude, int speed, int heading,
                                                           int verticalSpeed, const QString &xpdrMode,
                                                           const QString &trafficType)
{
    emit tcasTrafficReceived(callsign, latitude, longitude, altitude, speed, heading, verticalSpeed, xpdrMode,
                             trafficType);
}

void ExternalInterfaceNetworkClient::On_DATUM_TCAS_ALERT(int32_t alert)
{
    emit tcasAlertReceived(alert);
}

void ExternalInterfaceNetworkClient::On_DATUM_RADIO_VOICE_STATUS(bool connected, bool transmitting,
                                                                 const std::vector<bool> &receiving)
{
    QString flags;
    for (bool rx : receiving)
        flags += rx ? QStringLiteral(" 1") : QStringLiteral(" 0");
    sLog->Debug("Received Voice Status: connected %d, TX %d, RX%s", int(connected), int(transmitting),
                qUtf8Printable(flags));
    emit radioVoiceStatusReceived(connected, transmitting, QList<bool>(receiving.begin(), receiving.end()));
}

void ExternalInterfaceNetworkClient::On_DATUM_AUDIO_PTT(const QString &key)
{
    emit pttKeyReceived(key);
}

void ExternalInterfaceNetworkClient::On_DATUM_AUDIO_EFFECTS(bool on)
{
    emit audioEffectsReceived(on);
}

void ExternalInterfaceNetworkClient::On_DATUM_AUDIO_EMITTING_STATIONS(uint8_t radio, const QStringList &callsigns)
{
    if (!sSimulatorData)
        return;
    // Radio numbers other than 1 and 2 change nothing.
    if (radio == 1)
        sSimulatorData->setRadioCom1EmittingStations(callsigns);
    else if (radio == 2)
        sSimulatorData->setRadioCom2EmittingStations(callsigns);
}

// ---- Senders ------------------------------------------------------------------------------------

void ExternalInterfaceNetworkClient::Send_CL_TEXT_MESSAGE(const QString &recipient, const QString &message) const
{
    // The method of the same name here hides the inherited one, so the base class is named to
    // reach it. The senders below follow the same pattern: text is converted to UTF-8 and handed
    // to the base class's sender.
    PilotCoreUIProtocol::Send_CL_TEXT_MESSAGE(recipient.toStdString(), message.toStdString());
}

void ExternalInterfaceNetworkClient::Send_CL_VOICE_SERVER(const QString &address) const
{
    PilotCoreUIProtocol::Send_CL_VOICE_SERVER(address.toStdString());
}

void ExternalInterfaceNetworkClient::Send_CL_REQUEST_ATIS(const QString &callsign) const
{
    PilotCoreUIProtocol::Send_CL_REQUEST_ATIS(callsign.toStdString());
}

void ExternalInterfaceNetworkClient::Send_CL_REQUEST_METAR(const QString &airport) const
{
    PilotCoreUIProtocol::Send_CL_REQUEST_METAR(airport.toStdString());
}

void ExternalInterfaceNetworkClient::Send_CL_REQUEST_TAF(const QString &airport) const
{
    PilotCoreUIProtocol::Send_CL_REQUEST_TAF(airport.toStdString());
}

void ExternalInterfaceNetworkClient::Send_CL_REQUEST_AIRPORT_ATC(const QString &airport) const
{
    PilotCoreUIProtocol::Send_CL_REQUEST_AIRPORT_ATC(airport.toStdString());
}

void ExternalInterfaceNetworkClient::Send_CL_REQUEST_ADD_TEST_AIRCRAFT(const QString &callsign, const QString &mtl,
                                                                       double latitude, double longitude,
                                                                       int heading) const
{
    PilotCoreUIProtocol::Send_CL_REQUEST_ADD_TEST_AIRCRAFT(callsign.toStdString(), mtl.toStdString(), latitude,
                                                           longitude, heading);
}

void ExternalInterfaceNetworkClient::Send_CL_REQUEST_DEL_TEST_AIRCRAFT(const QString &callsign) const
{
    PilotCoreUIProtocol::Send_CL_REQUEST_DEL_TEST_AIRCRAFT(callsign.toStdString());
}

void ExternalInterfaceNetworkClient::Send_CL_WALLOP(const QString &message) const
{
    PilotCoreUIProtocol::Send_CL_WALLOP(message.toStdString());
}

void ExternalInterfaceNetworkClient::Send_CL_KILL(const QString &callsign, const QString &reason) const
{
    PilotCoreUIProtocol::Send_CL_KILL(callsign.toStdString(), reason.toStdString());
}

void ExternalInterfaceNetworkClient::Send_CL_REQUEST_INFO(const QString &callsign) const
{
    PilotCoreUIProtocol::Send_CL_REQUEST_INFO(callsign.toStdString());
}

void ExternalInterfaceNetworkClient::Send_CL_BROADCAST_MESSAGE(const QString &message) const
{
    PilotCoreUIProtocol::Send_CL_BROADCAST_MESSAGE(message.toStdString());
}

void ExternalInterfaceNetworkClient::Send_DATUM_XELT_CREDENTIALS(const QString &callsign, const QString &userId,
                                                                 const QString &password, const QString &fullName,
                                                                 const QString &mtl, bool hideRating, bool observer,
                                                                 bool followMe, const QString &server, int port) const
{
    // A password is among these arguments, so keep them out of log lines.
    PilotCoreUIProtocol::Send_DATUM_XELT_CREDENTIALS(callsign.toStdString(), userId.toStdString(),
                                                     password.toStdString(), fullName.toStdString(),
                                                     mtl.toStdString(), hideRating, observer, followMe,
                                                     server.toStdString(), port);
}

void ExternalInterfaceNetworkClient::Send_DATUM_XELT_MTL(const QString &mtl) const
{
    PilotCoreUIProtocol::Send_DATUM_XELT_MTL(mtl.toStdString());
}

void ExternalInterfaceNetworkClient::Send_DATUM_AUDIO_INPUT(const QString &deviceId) const
{
    // Expects the device's id, by which AudioDeviceListModel tells devices apart, and not the name
    // shown.
    PilotCoreUIProtocol::Send_DATUM_AUDIO_INPUT(deviceId.toStdString());
}

void ExternalInterfaceNetworkClient::Send_DATUM_AUDIO_OUTPUT(const QString &deviceId) const
{
    PilotCoreUIProtocol::Send_DATUM_AUDIO_OUTPUT(deviceId.toStdString());
}
