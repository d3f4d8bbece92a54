/*
 * Takes the connection form from user input to the messages that start a network session. An
 * attempt runs through networkConnect, which checks the form and settles the server address, and
 * connectTo, which applies the remaining rules, saves and sends; a host name passes through
 * onServerLookedUp in between. Look-ups share a running number and a flag, so an answer counts
 * only for the attempt that is still current. Failures end in an alert and a false result, with
 * nothing saved or sent. The server list and the aircraft list arrive through signals and fill the
 * choices the form needs.
 */
#include "NetworkConnectViewModel.h"

#include "ExternalInterfaceNetworkClient.h"
#include "ExternalUIConfiguration.h"
#include "Log.h"
#include "LoginViewModel.h"
#include "MTLAircraftListModel.h"
#include "MainViewModel.h"
#include "StaffPosition.h"
#include "User.h"
#include "XeltApi.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

NetworkConnectViewModel *sNetworkConnectViewModel = nullptr;

namespace
{
// The default look-up. It returns at once; Qt delivers the answer in the thread of the context
// object and drops it if that object has been destroyed by then.
void lookUpInBackground(const QString &name, QObject *context, std::function<void(const QHostInfo &)> done)
{
    QHostInfo::lookupHost(name, context, [done = std::move(done)](const QHostInfo &answer) { done(answer); });
}

// A JSON number as an int; 0 when it is missing or not a number.
int jsonInt(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // A number with a fraction also gives 0, and so does a number sent as text: 40 reads as 40,
    // but 12.5 and "40" read as 0.
    return value.isDouble() ? value.toInt() : 0;
}

// Characters that would cut a field of the credentials datum ("|") or a line of the network's
// protocol (":" between fields, line breaks between lines).
bool breaksNetworkLine(const QString &text)
{
    for (QChar c : text)
        if (c == QLatin1Char('|') || c == QLatin1Char(':') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    return false;
}
} // namespace

NetworkConnectViewModel::NetworkConnectViewModel(XeltApi *api, QObject *parent)
    : QObject(parent), m_api(api), m_hostLookup(lookUpInBackground)
{
    m_serverListModel = new ServerListModel(this);
    if (m_api != nullptr)
        connect(m_api, &XeltApi::serverListReceived, this, &NetworkConnectViewModel::onServerListResponse);
    // This is the one place where the aircraft list is connected, so without the main view model
    // mtlLoaded is not emitted for this object.
    if (sMainViewModel != nullptr && sMainViewModel->mtlAircraftListModel() != nullptr)
        connect(sMainViewModel->mtlAircraftListModel(), &MTLAircraftListModel::mtlListLoaded, this,
                &NetworkConnectViewModel::onMtlLoaded);
    else
        sLog->Error("NetworkConnectViewModel: made before the main view model");
    loadFromConfiguration();
}

NetworkConnectViewModel::~NetworkConnectViewModel() = default;

void NetworkConnectViewModel::loadFromConfiguration()
{
    if (sExternalUIConfiguration)
    {
        const int voice = sExternalUIConfiguration->useVoice();
        // The settings hold a plain int, so a value outside the enum must not be cast: 2 becomes
        // RX_ONLY, while 7 or -1 falls back to RX_TX.
        m_useVoice = (voice >= NO_VOICE && voice <= RX_ONLY) ? UseVoice(voice) : RX_TX;
        m_hideAdmSupRating = sExternalUIConfiguration->hideAdmSupRating();
        m_callsign = sExternalUIConfiguration->lastCallsign();
        m_lastSelectedMtlAircraft = sExternalUIConfiguration->mtlAircraft();
        m_lastSelectedMtlVariant = sExternalUIConfiguration->mtlVariant();
    }
    emit dataChanged();
}

void NetworkConnectViewModel::loadServerList()
{
    if (m_api != nullptr)
        m_api->requestServerList();
}

void NetworkConnectViewModel::onServerListResponse(const QJsonDocument &jsonDoc)
{
    // The list is rebuilt from nothing on each answer. A document that is not a JSON array gives
    // an empty array, which leaves just the fixed entry added at the end. The voice server is not
    // reset, so an answer without a "U" entry keeps the earlier one.
    m_serverListModel->clear();
    const QJsonArray servers = jsonDoc.array();
    for (const QJsonValue &element : servers)
    {
        const QJsonObject server = element.toObject();
        const QString id = server.value(QLatin1String("id")).toString();
        const QString ip = server.value(QLatin1String("ip")).toString();
        const QString type = server.value(QLatin1String("type")).toString();
        const int current = jsonInt(server, "currentConnections");
        const int maximum = jsonInt(server, "maximumConnections");
        // A missing or non-numeric maximum reads as 0, so such an entry is skipped too, whatever
        // its type.
        if (maximum <= 0)
            continue;
        // "N" entries can be chosen in the form, while a "U" entry only supplies the voice
        // server's address; with several of them the last one wins.
        if (type == QLatin1String("N"))
            m_serverListModel->addServer(id, ip, current, maximum, !id.contains(QLatin1String("WS")));
        else if (type == QLatin1String("U"))
            m_voiceServer = ip;
    }
    m_serverListModel->addServer(QStringLiteral("Connector"), QStringLiteral("127.0.0.1"), 0, 100, false);
    emit serverListChanged();
}

void NetworkConnectViewModel::onMtlLoaded()
{
    emit mtlLoaded();
}

void NetworkConnectViewModel::selectMtlAircraft(const QString &code)
{
    MTLAircraftListModel *aircraft = sMainViewModel ? sMainViewModel->mtlAircraftListModel() : nullptr;
    m_selectedMtlList = aircraft ? aircraft->getMtlListModelByAircraftCode(code) : nullptr;
    // The first livery is preselected, so the pilot can connect without choosing one. An unknown
    // code clears both selections, so an old livery cannot stay paired with a type that is no
    // longer selected.
    m_selectedMtlVariant = m_selectedMtlList ? m_selectedMtlList->getMtlByIndex(0) : nullptr;
    emit selectedMtlChanged();
}

void NetworkConnectViewModel::selectMtlVariant(const QString &mtlName)
{
    m_selectedMtlVariant = m_selectedMtlList ? m_selectedMtlList->getMtlByName(mtlName) : nullptr;
}

void NetworkConnectViewModel::changeMtl()
{
    if (m_selectedMtlList == nullptr || m_selectedMtlVariant == nullptr)
        return;
    const QString code = m_selectedMtlList->code();
    const QString mtlName = m_selectedMtlVariant->mtlName();
    // Checked before the settings are touched, so a refused name leaves both the saved and the
    // remembered choice as they were.
    if (breaksNetworkLine(mtlName))
    {
        fail(QStringLiteral("The MTL code cannot contain \"|\", \":\" or a line break."));
        return;
    }
    if (sExternalUIConfiguration)
    {
        sExternalUIConfiguration->setMtlAircraft(code);
        sExternalUIConfiguration->setMtlVariant(mtlName);
        sExternalUIConfiguration->saveConfiguration();
    }
    m_lastSelectedMtlAircraft = code;
    m_lastSelectedMtlVariant = mtlName;
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_DATUM_XELT_MTL(mtlName);
}

void NetworkConnectViewModel::networkDisconnect()
{
    // The pending answer carries the old number and finds the flag cleared, so it is dropped when
    // it arrives. The disconnect command below goes out in either case.
    if (m_lookingUp)
    {
        // The connection whose server is still being looked up is not made.
        m_lookingUp = false;
        ++m_lookup;
    }
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_CL_NETWORK_CONTROL(false);
}

bool NetworkConnectViewModel::isFollowMeCallsign(const QString &callsign)
{
    // The pattern is tied to the start but not to the end: "LFPG_FM_1" and "LFPG_FM_1-X" match,
    // "LFPG_FM_" does not. Lower case does not match either, which is why connectTo converts the
    // callsign first.
    static const QRegularExpression followMe(QStringLiteral("^[A-Z]{4}_FM_[A-Z0-9]+"));
    return followMe.match(callsign).hasMatch();
}

void NetworkConnectViewModel::fail(const QString &alert)
{
    if (sMainViewModel)
        sMainViewModel->showAlert(alert);
}

QString NetworkConnectViewModel::refusedField(const QString &userId, const QString &password,
                                              const QString &fullName, const QString &mtlName) const
{
    // The entries refer to the caller's strings without copying them, so the table must not
    // outlive this call. Their order decides which field is named: with ":" in both callsign and
    // password, the alert names the callsign.
    const struct
    {
        const char *name;
        const QString &value;
    } fields[] = {
        {"callsign", m_callsign}, {"network ID", userId}, {"password", password},
        {"full name", fullName},  {"MTL code", mtlName},
    };
    for (const auto &field : fields)
        if (breaksNetworkLine(field.value))
            return QStringLiteral("The %1 cannot contain \"|\", \":\" or a line break.")
                .arg(QLatin1String(field.name));
    return QString();
}

bool NetworkConnectViewModel::networkConnect()
{
    if (m_callsign.trimmed().isEmpty())
    {
        fail(QStringLiteral("Callsign is required"));
        return false;
    }
    if (m_selectedMtlVariant == nullptr)
    {
        fail(QStringLiteral("Please select MTL"));
        return false;
    }
    if (m_serverIP.isEmpty())
    {
        fail(QStringLiteral("Please select Server"));
        return false;
    }

    // A look-up still on its way is replaced by this attempt.
    ++m_lookup;
    // Needed for an address literal, which starts no new look-up: the flag of the replaced one
    // would otherwise stay set.
    m_lookingUp = false;

    // The server as a dotted IPv4 address: a literal as it is, a host name looked up in the
    // background.
    const QString server = m_serverIP.trimmed();
    QHostAddress literal;
    // Parsing succeeds only for address literals, so a host name falls through to the look-up. An
    // IPv6 literal such as "::1" parses but is refused, because only IPv4 is passed on.
    if (literal.setAddress(server))
    {
        if (literal.protocol() != QAbstractSocket::IPv4Protocol)
        {
            fail(QStringLiteral("No IPv4 address found for server"));
            return false;
        }
        return connectTo(literal.toString());
    }

    const quint64 lookup = m_lookup;
    // Set before the look-up starts, because an answer may come during the call itself and would
    // be ignored while the flag is false.
    m_lookingUp = true;
    sLog->Debug("Looking up server %s", qUtf8Printable(server));
    std::optional<bool> immediate;
    // Points to a local variable, so it is valid only until this method returns. An answer given
    // during the call stores its result there; a later one finds null, and its failure shows only
    // as an alert.
    m_immediateOutcome = &immediate;
    m_hostLookup(server, this, [this, lookup, server](const QHostInfo &answer) {
        // If attempt 1 is pending and a second attempt raises the number to 2, the answer still
        // carrying 1 is ignored here.
        if (lookup != m_lookup || !m_lookingUp)
            return; // abandoned or replaced
        m_lookingUp = false;
        const bool outcome = onServerLookedUp(answer, server);
        if (m_immediateOutcome != nullptr)
            *m_immediateOutcome = outcome;
    });
    m_immediateOutcome = nullptr;
    // An answer that came at once is the outcome; otherwise the connection is on its way.
    return immediate.value_or(true);
}

bool NetworkConnectViewModel::onServerLookedUp(const QHostInfo &answer, const QString &name)
{
    // The name was trimmed before the look-up, so the form's text is trimmed here as well;
    // otherwise a stray space would look like a change of server.
    if (m_serverIP.trimmed() != name)
    {
        // The form names another server now: this answer is not for it.
        sLog->Debug("Look-up of %s answered after the server changed; ignored", qUtf8Printable(name));
        return false;
    }
    if (answer.error() != QHostInfo::NoError)
    {
        fail(QStringLiteral("Invalid server IP or host name"));
        return false;
    }
    // The first IPv4 address in the answer's order is used. Its outcome is final: further
    // addresses are not tried when connectTo refuses.
    for (const QHostAddress &candidate : answer.addresses())
    {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            return connectTo(candidate.toString());
    }
    fail(QStringLiteral("No IPv4 address found for server"));
    return false;
}

bool NetworkConnectViewModel::connectTo(const QString &address)
{
    // The resolved address replaces the host name in the form, even if a later check fails, so the
    // next attempt takes the literal path unless the server is edited.
    if (m_serverIP != address)
    {
        m_serverIP = address;
        emit dataChanged();
    }

    if (m_serverPort < 1 || m_serverPort > 65535)
    {
        fail(QStringLiteral("Invalid server port"));
        return false;
    }
    sLog->Info("Connecting to server %s:%d", qUtf8Printable(m_serverIP), m_serverPort);

    // Normalized before the rules below, which compare in upper case: " lfpg_fm_1 " becomes
    // "LFPG_FM_1".
    const QString callsign = m_callsign.trimmed().toUpper();
    if (m_callsign != callsign)
    {
        m_callsign = callsign;
        emit dataChanged();
    }

    User *user = sLoginViewModel ? sLoginViewModel->user() : nullptr;
    QString followOrObserverLine;
    // With both flags set, the observer rule applies and the follow-me format is not checked.
    if (m_connectAsObserver)
    {
        bool staff = false;
        if (user != nullptr)
        {
            for (const StaffPosition *position : user->staffPositionsList())
            {
                // These positions use their id unchanged as callsign; the others need the prefix,
                // so an id of "ABC" is expected as "XELT-ABC". The match must be exact.
                const bool ownCallsign = !position->divisionId().isEmpty() ||
                                         position->staffPositionId() == QLatin1String("-CH") ||
                                         position->staffPositionId() == QLatin1String("-ACH");
                const QString expected = ownCallsign ? position->id() : QStringLiteral("XELT-") + position->id();
                if (expected == m_callsign)
                {
                    staff = true;
                    break;
                }
            }
        }
        // A staff callsign may observe without the suffix. With no user there are no positions to
        // match, so "_OBS" is required.
        if (!staff && !m_callsign.endsWith(QLatin1String("_OBS")))
        {
            fail(QStringLiteral("Please use _OBS for observers (or shared cockpit)."));
            return false;
        }
        followOrObserverLine =
            QStringLiteral("You are connected as Observer. Your aircraft will not be displayed on the network.");
    }
    else if (m_connectAsFollowMe)
    {
        if (!isFollowMeCallsign(m_callsign))
        {
            fail(QStringLiteral("Invalid callsign format for follow me."));
            return false;
        }
        followOrObserverLine = QStringLiteral("You are connected as Follow Me.");
    }

    const QString userId = sLoginViewModel ? sLoginViewModel->vid() : QString();
    const QString password = sLoginViewModel ? sLoginViewModel->password() : QString();
    // simplified() turns line breaks into single spaces, so they do not cause a refusal, whereas
    // "|" and ":" remain for refusedField to find. With no user, only the trailing spaces are
    // sent.
    const QString fullName = (user ? user->realName().simplified() : QString()) + QStringLiteral("     ");
    const QString mtlName = m_selectedMtlVariant->mtlName();
    const QString refused = refusedField(userId, password, fullName, mtlName);
    if (!refused.isEmpty())
    {
        fail(refused);
        return false;
    }
    // Written only after the last check has passed, so a refused attempt does not claim a
    // connection.
    if (!followOrObserverLine.isEmpty() && sMainViewModel)
        sMainViewModel->appendActiveFrequencyMessage(followOrObserverLine, QStringLiteral("Orange"));

    const QString code = m_selectedMtlList ? m_selectedMtlList->code() : QString();
    if (sExternalUIConfiguration)
    {
        // Server, port and the observer and follow-me flags are not stored here. The callsign is
        // saved in its normalized form.
        sExternalUIConfiguration->setUseVoice(int(m_useVoice));
        sExternalUIConfiguration->setHideAdmSupRating(m_hideAdmSupRating);
        sExternalUIConfiguration->setCallsign(m_callsign);
        sExternalUIConfiguration->setMtlAircraft(code);
        sExternalUIConfiguration->setMtlVariant(mtlName);
        sExternalUIConfiguration->saveConfiguration();
    }
    m_lastSelectedMtlAircraft = code;
    m_lastSelectedMtlVariant = mtlName;
    m_sentFullName = fullName;

    if (sExternalInterfaceNetworkClient)
    {
        ExternalInterfaceNetworkClient &client = *sExternalInterfaceNetworkClient;
        // The order matters: the command that starts the session goes last, after the parameters
        // it depends on have been sent.
        client.Send_CL_VOICE_SERVER(m_voiceServer);
        client.Send_DATUM_XELT_CREDENTIALS(m_callsign, userId, password, m_sentFullName, mtlName, m_hideAdmSupRating,
                                           m_connectAsObserver, m_connectAsFollowMe, m_serverIP, m_serverPort);
        client.Send_DATUM_XELT_USE_VOICE(int32_t(m_useVoice));
        client.Send_CL_NETWORK_CONTROL(true);
    }
    return true;
}
