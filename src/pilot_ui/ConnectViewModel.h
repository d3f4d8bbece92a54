#pragma once

#include <QHostInfo>
#include <QObject>
#include <QString>

#include <functional>

// What the connect overlay and the settings popup use to open and close the UI link: it resolves
// the address the user typed to an IPv4 address, stores the address and the link key in the
// settings, starts the UI-link client, mirrors the client's link state for the screens, keeps the
// last error text and announces each established link with connectedToPilotCore.
//
// A host name is looked up in the background: the window keeps running meanwhile, the state shows
// CONNECTING, and disconnectFromPilotCore abandons the look-up. A dotted address needs no look-up.
// GUI thread only. One instance, sConnectViewModel, made by start-up after the UI-link client.
class ConnectViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString connectErrorMessage READ connectErrorMessage WRITE setConnectErrorMessage NOTIFY
                   connectErrorMessageChanged)

public:
    enum State
    {
        INPUT = 0,
        CONNECTING = 1,
        CONNECTED = 2,
        AUTHENTICATING = 3,
        ESTABLISHED = 4,
    };
    Q_ENUM(State)

    // Starts a host-name look-up and calls done with its answer on the GUI thread.
    using HostLookup = std::function<void(const QString &name, QObject *context,
                                          std::function<void(const QHostInfo &)> done)>;

    explicit ConnectViewModel(QObject *parent = nullptr);

    State state() const { return m_state; }
    QString connectErrorMessage() const { return m_connectErrorMessage; }
    void setConnectErrorMessage(const QString &message);

    // Connects with the given link key; does nothing unless the state is INPUT.
    Q_INVOKABLE void connectToPilotCore(const QString &address, const QString &authorizationKey);
    // The same with the link key of the settings (the built-in key when none is stored), which the
    // plugin's own setting must match.
    Q_INVOKABLE void connectToPilotCore(const QString &address);
    Q_INVOKABLE void disconnectFromPilotCore();

    // Replaces the host-name look-up (tests); the default asks the system in the background.
    void setHostLookup(HostLookup lookup) { m_hostLookup = std::move(lookup); }

signals:
    void connectedToPilotCore();
    void stateChanged();
    void connectErrorMessageChanged();

private slots:
    void onNetworkClientStateChanged();
    void onConnectFailed(const QString &errorMessage);

private:
    void setState(State state);
    void onHostLookedUp(const QHostInfo &answer, const QString &address, const QString &key);
    void startLink(const QString &ipv4, const QString &address, const QString &key);

    State m_state = INPUT;
    QString m_connectErrorMessage;
    HostLookup m_hostLookup;
    // Counts look-ups: an answer that comes after its look-up was abandoned is ignored.
    quint64 m_lookup = 0;
    bool m_lookingUp = false;
};

// The program's one plugin connection view model, set by start-up.
extern ConnectViewModel *sConnectViewModel;
