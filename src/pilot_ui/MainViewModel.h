#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

#include "ATCListModel.h"
#include "ATISListModel.h"
#include "ActiveFrequencyMessagesListModel.h"
#include "ActivePrivateChatsListModel.h"
#include "AudioDeviceListModel.h"
#include "FlightPlanModel.h"
#include "MTLAircraftListModel.h"
#include "PrivateChatListModel.h"
#include "SoundType.h"

class ApiClock;
class SoundService;
class XeltApi;

// The screens' main entry into the back end. It owns the sound service and the list models of the
// main layer, holds what the plugin reports and the screens show (radio volumes, voice activity,
// audio settings, online time), turns the user's actions on radios, transponder, audio and ATIS
// into UI-link messages, and is the channel through which the back end asks the screens for
// something: alerts, the messages popup, taskbar flashing, closing the TCAS window.
//
// The text side: what the pilot types on the active frequency or in a private chat, the dot
// commands such a text may be, the lines of the frequency text, and the private chats.
//
// Threads. The view model belongs to the GUI thread. The UI-link client hands everything it
// decodes over to the GUI thread before it calls in here (its routing signals are connected in the
// constructor). The operations that only emit a signal (alerts, sounds, lines, inbound texts) may
// be called from any thread; those that store a value the screens read hand the write over to the
// GUI thread when called from elsewhere, so the screens never read a value another thread writes.
//
// Sends go through the UI-link client. A text or command typed by the pilot while the UI link is
// not established is not sent and shows an alert instead of its echo.
//
// Time (the online time, the clock of the main layer, the minute of frequency lines) comes from a
// clock that tests replace (the system clock by default).
//
// One instance, sMainViewModel, made by start-up after the settings store, the web-API client, the
// UI-link client and the state mirror, and before the other view models.
class MainViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ActiveFrequencyMessagesListModel *activeFrequencyMessagesListModel READ activeFrequencyMessagesListModel
                   NOTIFY viewModelReady)
    Q_PROPERTY(ATCListModel *atcListModel READ atcListModel NOTIFY viewModelReady)
    Q_PROPERTY(QSortFilterProxyModel *atcListModelSorted READ atcListModelSorted NOTIFY viewModelReady)
    Q_PROPERTY(ActivePrivateChatsListModel *activePrivateChatsListModel READ activePrivateChatsListModel NOTIFY
                   viewModelReady)
    Q_PROPERTY(FlightPlanModel *flightPlanModel READ flightPlanModel NOTIFY flightPlanUpdate)
    Q_PROPERTY(MTLAircraftListModel *mtlAircraftListModel READ mtlAircraftListModel NOTIFY viewModelReady)
    Q_PROPERTY(PrivateChatListModel *selectedPrivateChat READ selectedPrivateChatModel NOTIFY selectedPrivateChatChanged)
    Q_PROPERTY(QString selectedPrivateChatName READ selectedPrivateChatName NOTIFY selectedPrivateChatChanged)
    Q_PROPERTY(QString selectedPrivateChatText READ selectedPrivateChatText NOTIFY selectedPrivateChatTextChanged)
    Q_PROPERTY(ATISListModel *atisListModel READ atisListModel NOTIFY viewModelReady)
    Q_PROPERTY(AudioDeviceListModel *inputAudioDeviceListModel READ inputAudioDeviceListModel NOTIFY viewModelReady)
    Q_PROPERTY(AudioDeviceListModel *outputAudioDeviceListModel READ outputAudioDeviceListModel NOTIFY viewModelReady)
    Q_PROPERTY(QStringList atisAtcList MEMBER m_atisAtcList NOTIFY viewModelReady)
    Q_PROPERTY(QString tickString MEMBER m_tickString NOTIFY ticked)
    Q_PROPERTY(bool windowPinnedOnTop MEMBER m_windowPinnedOnTop NOTIFY viewModelReady)
    Q_PROPERTY(bool tcasWindowVisible MEMBER m_tcasWindowVisible NOTIFY viewModelReady)
    Q_PROPERTY(bool atisPopupVisible MEMBER m_atisPopupVisible NOTIFY viewModelReady)
    Q_PROPERTY(bool autoUnicomWindowVisible MEMBER m_autoUnicomWindowVisible NOTIFY viewModelReady)
    Q_PROPERTY(bool radioVoiceActive MEMBER m_radioVoiceActive NOTIFY radioVoiceStatusChanged)
    Q_PROPERTY(bool radioVoiceTx MEMBER m_radioVoiceTx NOTIFY radioVoiceStatusChanged)
    Q_PROPERTY(QList<bool> radioVoiceRx MEMBER m_radioVoiceRx NOTIFY radioVoiceStatusChanged)
    Q_PROPERTY(bool showEmittingStationName READ showEmittingStationName WRITE setShowEmittingStationName NOTIFY
                   showEmittingStationNameChanged)
    Q_PROPERTY(bool audioEffects MEMBER m_audioEffects NOTIFY audioEffectsChanged)
    Q_PROPERTY(bool audioLocalTest READ audioLocalTest WRITE setAudioLocalTest NOTIFY audioLocalTestChanged)
    Q_PROPERTY(bool flashTaskbarIcon MEMBER m_flashTaskbarIcon NOTIFY flashTaskbarIconChanged)
    Q_PROPERTY(QString connectedSince READ connectedSince NOTIFY ticked)
    Q_PROPERTY(QString utcTime READ utcTime NOTIFY ticked)
    Q_PROPERTY(int radioCom1Volume MEMBER m_radioCom1Volume NOTIFY radioCom1VolumeChanged)
    Q_PROPERTY(int radioCom2Volume MEMBER m_radioCom2Volume NOTIFY radioCom2VolumeChanged)
    Q_PROPERTY(QString newVersionAvailable READ newVersionAvailable WRITE setNewVersionAvailable NOTIFY
                   newVersionAvailableChanged)
    Q_PROPERTY(QUrl newVersionDownloadUrl READ newVersionDownloadUrl WRITE setNewVersionDownloadUrl NOTIFY
                   newVersionDownloadUrlChanged)
    Q_PROPERTY(QString newVersionChangeLog READ newVersionChangeLog WRITE setNewVersionChangeLog NOTIFY
                   newVersionChangeLogChanged)

public:
    // The alert of a typed text or command that cannot go out because the UI link is down.
    static QString notSentText();
    // The endpoint of the chat that collects wallops, and the network's wallop destination.
    static QString wallopEndpoint() { return QStringLiteral("[WALLOP]"); }
    static QString wallopDestination() { return QStringLiteral("*S"); }
    // The help text's resource.
    static constexpr const char *HelpResource = ":/imports/PilotUi/data/Help.txt";

    MainViewModel(XeltApi *api, QObject *parent = nullptr);
    ~MainViewModel() override;

    // Replaces the clock (tests).
    void setClock(ApiClock *clock);

    // ---- Accessors -------------------------------------------------------------------------------
    ActiveFrequencyMessagesListModel *activeFrequencyMessagesListModel() const { return m_activeFrequencyMessages; }
    ATCListModel *atcListModel() const { return m_atcListModel; }
    // The stations nearest first; the order follows later distance changes.
    QSortFilterProxyModel *atcListModelSorted();
    ActivePrivateChatsListModel *activePrivateChatsListModel() const { return m_activePrivateChats; }
    FlightPlanModel *flightPlanModel() const { return m_flightPlanModel; }
    MTLAircraftListModel *mtlAircraftListModel() const { return m_mtlAircraftListModel; }
    ATISListModel *atisListModel() const { return m_atisListModel; }
    AudioDeviceListModel *inputAudioDeviceListModel() const { return m_inputAudioDevices; }
    AudioDeviceListModel *outputAudioDeviceListModel() const { return m_outputAudioDevices; }
    SoundService *soundService() const { return m_soundService; }
    QSharedPointer<PrivateChatListModel> selectedPrivateChat() const { return m_selectedPrivateChat; }
    PrivateChatListModel *selectedPrivateChatModel() const { return m_selectedPrivateChat.data(); }
    QString selectedPrivateChatName() const;
    QString selectedPrivateChatText() const;
    QStringList atisAtcList() const { return m_atisAtcList; }
    QString tickString() const { return m_tickString; }
    bool radioVoiceActive() const { return m_radioVoiceActive; }
    bool radioVoiceTx() const { return m_radioVoiceTx; }
    QList<bool> radioVoiceRx() const { return m_radioVoiceRx; }
    bool showEmittingStationName() const { return m_showEmittingStationName; }
    bool audioEffects() const { return m_audioEffects; }
    bool audioLocalTest() const { return m_audioLocalTest; }
    bool flashTaskbarIconEnabled() const { return m_flashTaskbarIcon; }
    int radioCom1Volume() const { return m_radioCom1Volume; }
    int radioCom2Volume() const { return m_radioCom2Volume; }
    QString newVersionAvailable() const { return m_newVersionAvailable; }
    QUrl newVersionDownloadUrl() const { return m_newVersionDownloadUrl; }
    QString newVersionChangeLog() const { return m_newVersionChangeLog; }
    // The current UTC time, "hh:mm".
    QString utcTime() const;
    // The time since the network session connected, "hh:mm" (00:00 before the first connection;
    // starts again at 00:00 after 24 hours).
    QString connectedSince() const;

    // ---- For the screens -------------------------------------------------------------------------
    Q_INVOKABLE void appendActiveFrequencyMessage(const QString &message, const QString &color);
    Q_INVOKABLE void appendActiveFrequencyMessage(const QString &message);
    // A line "<source> (<minute of the local time>)> <message>".
    Q_INVOKABLE void appendActiveFrequencyMessageFormatted(const QString &source, const QString &message,
                                                           const QString &color);
    Q_INVOKABLE void appendActiveFrequencyMessageFormatted(const QString &source, const QString &message);
    Q_INVOKABLE void clearATISATCList();
    Q_INVOKABLE void setActiveRadio(int radioIndex);
    Q_INVOKABLE void toggleRadioDualReceive();
    Q_INVOKABLE void setTagging(bool useTagging);
    Q_INVOKABLE void requestAudioInput(const QString &deviceId);
    Q_INVOKABLE void requestAudioOutput(const QString &deviceId);
    // The properties follow only when the plugin reports back.
    Q_INVOKABLE void requestAudioEffects(bool enabled);
    Q_INVOKABLE void requestAudioLocalTest(bool active);
    // The plugin then waits for the next key pressed and reports it (pttKeyUpdated).
    Q_INVOKABLE void selectPTTKey();
    // A text on the active frequency, or a dot command.
    Q_INVOKABLE void sendMessageToActiveFrequency(const QString &text);
    Q_INVOKABLE void toggleTransponderMode();
    Q_INVOKABLE void transponderIdent();
    // Every "." removed, the rest read as kHz (0 when it is not a number); COM1 and COM2 also set
    // the mirror's frequency at once.
    Q_INVOKABLE void tuneRadioToFrequency(int radioIndex, const QString &frequency);
    Q_INVOKABLE void setRadioVolume(int radioIndex, int volume);
    Q_INVOKABLE void selectPrivateChatByEndpointId(const QString &endpointId);
    Q_INVOKABLE void closePrivateChat(const QString &endpointId);
    Q_INVOKABLE void sendMessageToSelectedPrivateChat(const QString &text);
    Q_INVOKABLE void setMessagesPopupVisible(bool visible);
    Q_INVOKABLE void showMessagesPopUp(const QString &endpointId);
    Q_INVOKABLE void closeTCASWindow();
    // Asks a station for its ATIS and puts a separator line into the ATIS lines.
    Q_INVOKABLE void requestATIS(const QString &atcPosition);
    Q_INVOKABLE void requestAirportATCList(const QString &airportIcao);
    // Stores the flag and saves it in the settings (no signal).
    Q_INVOKABLE void setTaskbarAlert(bool enabled);

    // ---- For the back end ------------------------------------------------------------------------
    // Toggles the tick text ("*" and empty) and emits ticked.
    void tick();
    // The network session has just connected: the online time starts now.
    void setConnected();
    void showAlert(const std::string &text);
    void showAlert(const QString &text);
    void appendATISMessage(const QString &message);
    void appendATISATCList(const QString &atcPosition);
    void transponderIdentAck();
    // Index 1 is COM1; any other index COM2. Signals also when the value stays.
    void updateRadioVolume(int radioIndex, int volume);
    void setRadioVoiceStatus(bool active, bool tx, const QList<bool> &rx);
    void setAudioEffects(bool enabled);
    void setAudioLocalTest(bool active);
    void setShowEmittingStationName(bool show);
    void playSound(SoundType type);
    void playSELCAL(const QString &selcalCode);
    // Asks the screens to flash the taskbar icon (they do while flashTaskbarIcon is set).
    void flashTaskbarIcon();
    void processInboundTextMessage(const QString &source, const QString &dest, const QString &message);
    bool messagesPopupVisible() const { return m_messagesPopupVisible; }
    void setNewVersionAvailable(const QString &version);
    void setNewVersionDownloadUrl(const QUrl &url);
    void setNewVersionChangeLog(const QString &changeLog);

    // Runs a dot command; false when the text is not one (it is then ordinary text).
    bool parseDotCommand(const QString &text);

    // Whether the UI link is established, so that commands can go out.
    bool linkEstablished() const;

signals:
    void ticked();
    void viewModelReady();
    void alertRequested(const QString &message);
    void showMessagesPopupRequested();
    void newActiveFrequencyMessage(const QString &message, const QString &color);
    void newTextMessage(const QString &source, const QString &dest, const QString &message);
    void newATISMessage(const QString &message);
    void selectedPrivateChatChanged();
    void selectedPrivateChatTextChanged();
    void newPrivateMessage();
    void xpdrIdentAck();
    void requestPlaySound(SoundType type);
    void requestPlaySELCAL(const QString &selcalCode);
    void flightPlanUpdate();
    void requestCloseTCASWindow();
    void radioVoiceStatusChanged();
    void audioDeviceChanged();
    void showEmittingStationNameChanged();
    void audioEffectsChanged();
    void audioLocalTestChanged();
    void showAddMtlTestAircraftPopupRequested();
    void pttKeyUpdated(const QString &key);
    void requestFlashTaskbarIcon();
    void flashTaskbarIconChanged();
    void radioCom1VolumeChanged(int volume);
    void radioCom2VolumeChanged(int volume);
    void newVersionAvailableChanged();
    void newVersionDownloadUrlChanged();
    void newVersionChangeLogChanged();

private slots:
    void onNewActiveFrequencyMessage(const QString &message, const QString &color);
    void onNewTextMessage(const QString &source, const QString &dest, const QString &message);
    void onNewATISMessage(const QString &message);
    void onRequestPlaySound(SoundType type);
    void onRequestPlaySELCAL(const QString &selcalCode);

private:
    // Runs the action on the GUI thread: at once when called there, else queued.
    void onGuiThread(std::function<void()> action);
    void connectToLinkClient();
    void showKeychainNotice();
    // The source of own lines: the network callsign, or "ME" while there is none.
    QString ownSource() const;
    // Runs a send when the link is up; otherwise shows the not-sent alert. True when it was sent.
    bool sendIfLinkUp(const std::function<void()> &send);
    void selectChat(const QSharedPointer<PrivateChatListModel> &chat);
    void showHelp();

    ApiClock *m_clock;
    SoundService *m_soundService = nullptr;
    ActiveFrequencyMessagesListModel *m_activeFrequencyMessages = nullptr;
    ATCListModel *m_atcListModel = nullptr;
    QSortFilterProxyModel *m_atcListModelSorted = nullptr;
    ActivePrivateChatsListModel *m_activePrivateChats = nullptr;
    QSharedPointer<PrivateChatListModel> m_selectedPrivateChat;
    MTLAircraftListModel *m_mtlAircraftListModel = nullptr;
    ATISListModel *m_atisListModel = nullptr;
    AudioDeviceListModel *m_inputAudioDevices = nullptr;
    AudioDeviceListModel *m_outputAudioDevices = nullptr;
    QStringList m_atisAtcList;
    QString m_tickString;
    bool m_messagesPopupVisible = false;
    bool m_atisPopupVisible = false;
    bool m_tcasWindowVisible = false;
    bool m_autoUnicomWindowVisible = false;
    FlightPlanModel *m_flightPlanModel = nullptr;
    bool m_windowPinnedOnTop = false;
    bool m_radioVoiceActive = false;
    bool m_radioVoiceTx = false;
    QList<bool> m_radioVoiceRx{false, false};
    bool m_showEmittingStationName = false;
    bool m_audioEffects = true;
    bool m_audioLocalTest = false;
    bool m_flashTaskbarIcon = true;
    QDateTime m_connectionTime;
    // The clock texts as last formatted, and the minute they show.
    mutable QString m_utcTimeText;
    mutable qint64 m_utcTimeMinute = 0;
    mutable QString m_connectedSinceText;
    mutable qint64 m_connectedSinceMinute = 0;
    int m_radioCom1Volume = 50;
    int m_radioCom2Volume = 50;
    QString m_newVersionAvailable;
    QUrl m_newVersionDownloadUrl;
    QString m_newVersionChangeLog;
};

// The program's one main view model, set by start-up.
extern MainViewModel *sMainViewModel;
