#pragma once

#include <QHostInfo>
#include <QJsonDocument>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "MTL.h"
#include "MTLListModel.h"
#include "ServerListModel.h"

class XeltApi;

// The form with which the pilot joins the network through the plugin: callsign, server (from the
// web API's server list, or typed), port, voice mode, the hide-rating flag, observer or follow-me,
// and the aircraft model and livery (MTL) the own aircraft is announced with. networkConnect
// checks the form, resolves the server to an IPv4 address (a host name in the background, so the
// window keeps running while a name server takes its time), applies the observer and follow-me
// callsign rules, saves the choices in the settings and sends the session's parameters to the
// plugin in a fixed order; networkDisconnect and changeMtl act during a session.
//
// Fields the plugin's credentials datum or the network's protocol lines cannot carry ("|"
// anywhere; ":" or a line break in callsign, network id, password, full name and MTL code) are
// refused with an alert naming the field, before anything is saved or sent.
//
// GUI thread only. One instance, sNetworkConnectViewModel, made by start-up after the main view
// model (whose aircraft list it listens to).
class NetworkConnectViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString callsign MEMBER m_callsign NOTIFY dataChanged)
    Q_PROPERTY(UseVoice useVoice MEMBER m_useVoice NOTIFY dataChanged)
    Q_PROPERTY(bool hideAdmSupRating MEMBER m_hideAdmSupRating NOTIFY dataChanged)
    Q_PROPERTY(bool connectAsObserver MEMBER m_connectAsObserver NOTIFY dataChanged)
    Q_PROPERTY(bool connectAsFollowMe MEMBER m_connectAsFollowMe NOTIFY dataChanged)
    Q_PROPERTY(QString serverIP MEMBER m_serverIP NOTIFY dataChanged)
    Q_PROPERTY(int serverPort MEMBER m_serverPort NOTIFY dataChanged)
    Q_PROPERTY(ServerListModel *serverListModel READ serverListModel NOTIFY serverListChanged)
    Q_PROPERTY(MTLListModel *selectedMtlList MEMBER m_selectedMtlList NOTIFY selectedMtlChanged)
    Q_PROPERTY(QString lastSelectedMtlAircraft MEMBER m_lastSelectedMtlAircraft NOTIFY selectedMtlChanged)
    Q_PROPERTY(QString lastSelectedMtlVariant MEMBER m_lastSelectedMtlVariant NOTIFY selectedMtlChanged)

public:
    enum UseVoice : int
    {
        NO_VOICE = 0,
        RX_TX = 1,
        RX_ONLY = 2,
    };
    Q_ENUM(UseVoice)

    // Starts a host-name look-up and calls done with its answer on the GUI thread (the system's,
    // in the background, by default; tests put their own answers in, at once or later).
    using HostLookup = std::function<void(const QString &name, QObject *context,
                                          std::function<void(const QHostInfo &)> done)>;

    NetworkConnectViewModel(XeltApi *api, QObject *parent = nullptr);
    ~NetworkConnectViewModel() override;

    ServerListModel *serverListModel() const { return m_serverListModel; }
    QString callsign() const { return m_callsign; }
    UseVoice useVoice() const { return m_useVoice; }
    bool hideAdmSupRating() const { return m_hideAdmSupRating; }
    bool connectAsObserver() const { return m_connectAsObserver; }
    bool connectAsFollowMe() const { return m_connectAsFollowMe; }
    QString serverIP() const { return m_serverIP; }
    int serverPort() const { return m_serverPort; }
    QString voiceServer() const { return m_voiceServer; }
    QString sentFullName() const { return m_sentFullName; }
    MTLListModel *selectedMtlList() const { return m_selectedMtlList; }
    MTL *selectedMtlVariant() const { return m_selectedMtlVariant; }
    QString lastSelectedMtlAircraft() const { return m_lastSelectedMtlAircraft; }
    QString lastSelectedMtlVariant() const { return m_lastSelectedMtlVariant; }

    void setHostLookup(HostLookup lookup) { m_hostLookup = std::move(lookup); }

    // Asks the web API for the server list.
    Q_INVOKABLE void loadServerList();
    // Checks, saves and sends the connection; true when it was sent, or, for a server given as a
    // host name, when its look-up is on its way in the background (the rest follows with the
    // answer). A failure shows its alert.
    Q_INVOKABLE bool networkConnect();
    // Sends the disconnect command; a server look-up still on its way is abandoned.
    Q_INVOKABLE void networkDisconnect();
    // A server's host name is being looked up.
    bool lookingUp() const { return m_lookingUp; }
    // The aircraft type of that code and its first livery (none when the list has no such type).
    Q_INVOKABLE void selectMtlAircraft(const QString &code);
    // The livery of that code in the selected type (none when there is no such livery).
    Q_INVOKABLE void selectMtlVariant(const QString &mtlName);
    // During a session: saves the selected type and livery and sends the livery to the plugin.
    Q_INVOKABLE void changeMtl();

    // Voice mode, hide flag, callsign and the last aircraft choice from the settings.
    void loadFromConfiguration();

    // The follow-me callsign rule: the callsign begins with four letters, "_FM_" and at least one
    // letter or digit.
    static bool isFollowMeCallsign(const QString &callsign);

signals:
    void dataChanged();
    void serverListChanged();
    void mtlLoaded();
    void selectedMtlChanged();

private slots:
    void onServerListResponse(const QJsonDocument &jsonDoc);
    void onMtlLoaded();

private:
    void fail(const QString &alert);
    // The look-up's answer for the server name: on to connectTo, or the alert.
    bool onServerLookedUp(const QHostInfo &answer, const QString &name);
    // Everything after the server's address is known: the port, the callsign rules, saving and
    // sending.
    bool connectTo(const QString &address);
    // The alert for the first field the credentials cannot carry; empty when all can go.
    QString refusedField(const QString &userId, const QString &password, const QString &fullName,
                         const QString &mtlName) const;

    XeltApi *m_api;
    QString m_callsign;
    QString m_sentFullName;
    UseVoice m_useVoice = RX_TX;
    bool m_hideAdmSupRating = false;
    bool m_connectAsObserver = false;
    bool m_connectAsFollowMe = false;
    QString m_serverIP;
    int m_serverPort = 6809;
    QString m_voiceServer;
    MTLListModel *m_selectedMtlList = nullptr;
    MTL *m_selectedMtlVariant = nullptr;
    ServerListModel *m_serverListModel = nullptr;
    QString m_lastSelectedMtlAircraft;
    QString m_lastSelectedMtlVariant;
    HostLookup m_hostLookup;
    // Counts look-ups: an answer that comes after its look-up was abandoned or replaced is ignored.
    quint64 m_lookup = 0;
    bool m_lookingUp = false;
    // While a look-up is being started: where an answer that comes at once puts its outcome.
    std::optional<bool> *m_immediateOutcome = nullptr;
};

// The program's one network-connect view model, set by start-up.
extern NetworkConnectViewModel *sNetworkConnectViewModel;
