/*
 * Turns a typed address into a running UI link and follows that link for the screens.
 * connectToPilotCore clears the last error and either hands a dotted address straight to startLink
 * or starts a look-up whose answer reaches startLink through onHostLookedUp. From then on the
 * client's signals drive the state through onNetworkClientStateChanged and onConnectFailed. While
 * m_lookingUp is set those two slots do nothing, because the state shown belongs to the look-up
 * and not to the client.
 */
#include "ConnectViewModel.h"

#include "DefaultKeys.h"
#include "ExternalInterfaceNetworkClient.h"
#include "ExternalUIConfiguration.h"
#include "Log.h"

#include <QHostAddress>

ConnectViewModel *sConnectViewModel = nullptr;

namespace
{
const QString InvalidAddress = QStringLiteral("Invalid Pilot Core IP or host name");
const QString NoIPv4Address = QStringLiteral("No IPv4 address found for Pilot Core");

void lookUpInBackground(const QString &name, QObject *context, std::function<void(const QHostInfo &)> done)
{
    // QHostInfo drops the answer when context has been destroyed, so the callback does not run on
    // a dead view model.
    QHostInfo::lookupHost(name, context, [done = std::move(done)](const QHostInfo &answer) { done(answer); });
}
} // namespace

ConnectViewModel::ConnectViewModel(QObject *parent) : QObject(parent), m_hostLookup(lookUpInBackground)
{
    if (!sExternalInterfaceNetworkClient)
    {
        sLog->Error("ConnectViewModel: made before the UI-link client");
        return;
    }
    connect(sExternalInterfaceNetworkClient.get(), &ExternalInterfaceNetworkClient::stateChanged, this,
            &ConnectViewModel::onNetworkClientStateChanged);
    connect(sExternalInterfaceNetworkClient.get(), &ExternalInterfaceNetworkClient::error, this,
            &ConnectViewModel::onConnectFailed);
}

void ConnectViewModel::setConnectErrorMessage(const QString &message)
{
    if (m_connectErrorMessage == message)
        return;
    m_connectErrorMessage = message;
    emit connectErrorMessageChanged();
}

void ConnectViewModel::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void ConnectViewModel::connectToPilotCore(const QString &address)
{
    connectToPilotCore(address, sExternalUIConfiguration ? sExternalUIConfiguration->authorizationKey()
                                                         : QString::fromLatin1(DefaultKeys::UiLinkKey));
}

void ConnectViewModel::connectToPilotCore(const QString &address, const QString &authorizationKey)
{
    if (m_state != INPUT)
        return;
    setConnectErrorMessage(QString());

    const QString host = address.trimmed();
    if (host.isEmpty())
    {
        setConnectErrorMessage(InvalidAddress);
        return;
    }

    QHostAddress literal;
    // setAddress also accepts IPv6 literals, hence the protocol test: "::1" is refused here with
    // the IPv4 message and not looked up as a name.
    if (literal.setAddress(host))
    {
        if (literal.protocol() != QAbstractSocket::IPv4Protocol)
        {
            setConnectErrorMessage(NoIPv4Address);
            return;
        }
        startLink(literal.toString(), address, authorizationKey);
        return;
    }

    // A host name: asked in the background while the overlay shows that it is connecting.
    const quint64 lookup = ++m_lookup;
    // Set before the state changes, so that a slot running from stateChanged already finds the
    // look-up under way.
    m_lookingUp = true;
    setState(CONNECTING);
    m_hostLookup(host, this, [this, lookup, address, authorizationKey](const QHostInfo &answer) {
        if (lookup != m_lookup || !m_lookingUp)
            return; // abandoned
        // Cleared before the answer is used: startLink makes the client report, and
        // onNetworkClientStateChanged would drop those reports otherwise.
        m_lookingUp = false;
        onHostLookedUp(answer, address, authorizationKey);
    });
}

void ConnectViewModel::onHostLookedUp(const QHostInfo &answer, const QString &address, const QString &key)
{
    if (answer.error() != QHostInfo::NoError)
    {
        setState(INPUT);
        setConnectErrorMessage(InvalidAddress);
        return;
    }
    // The first IPv4 address wins; the rest are not tried if it fails to connect.
    for (const QHostAddress &candidate : answer.addresses())
    {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
        {
            startLink(candidate.toString(), address, key);
            return;
        }
    }
    setState(INPUT);
    setConnectErrorMessage(NoIPv4Address);
}

void ConnectViewModel::startLink(const QString &ipv4, const QString &address, const QString &key)
{
    // The key is a secret: never logged.
    sLog->Debug("Connect to %s", qUtf8Printable(ipv4));
    if (sExternalUIConfiguration)
    {
        // Stored as typed, not as resolved, so a host name is looked up again the next time.
        sExternalUIConfiguration->setAddress(address);
        sExternalUIConfiguration->setAuthorizationKey(key);
        sExternalUIConfiguration->saveConfiguration();
    }
    if (sExternalInterfaceNetworkClient)
    {
        sExternalInterfaceNetworkClient->setAuthorizationKey(key);
        sExternalInterfaceNetworkClient->connectToHost(ipv4);
    }
    // Connecting until the TCP connection is up and the client reports that it authenticates.
    // The I/O thread may have got that far (or further) before the start returned: a state the
    // link has reached stays.
    if (m_state < AUTHENTICATING)
        setState(CONNECTING);
}

void ConnectViewModel::disconnectFromPilotCore()
{
    if (m_state == INPUT)
        return;
    if (m_lookingUp)
    {
        // The new number makes the late answer stale: look-up 3 is abandoned, m_lookup becomes 4,
        // and the answer that still carries 3 is ignored.
        m_lookingUp = false;
        ++m_lookup;
    }
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->disconnectFromHost();
    setState(INPUT);
}

void ConnectViewModel::onNetworkClientStateChanged()
{
    if (m_lookingUp || !sExternalInterfaceNetworkClient)
        return; // the client is not in use while a name is looked up
    // Reads the client's present state, not the one that caused the signal. If AUTHENTICATING and
    // ESTABLISHED are both reached before the first queued signal arrives, that one moves straight
    // to ESTABLISHED and the second changes nothing, so connectedToPilotCore goes out once per
    // link.
    State mapped = INPUT;
    switch (sExternalInterfaceNetworkClient->state())
    {
    case ExternalInterfaceNetworkClient::IDLE:
        mapped = INPUT;
        break;
    case ExternalInterfaceNetworkClient::CONNECTING:
        mapped = CONNECTING;
        break;
    case ExternalInterfaceNetworkClient::CONNECTED:
        mapped = CONNECTED;
        break;
    case ExternalInterfaceNetworkClient::AUTHENTICATING:
        mapped = AUTHENTICATING;
        break;
    case ExternalInterfaceNetworkClient::ESTABLISHED:
        mapped = ESTABLISHED;
        break;
    }
    if (mapped == m_state)
        return;
    setState(mapped);
    if (mapped == ESTABLISHED)
        emit connectedToPilotCore();
}

void ConnectViewModel::onConnectFailed(const QString &errorMessage)
{
    if (m_lookingUp)
        return; // a report of an earlier link; the current one has not started yet
    setState(INPUT);
    setConnectErrorMessage(errorMessage);
}
