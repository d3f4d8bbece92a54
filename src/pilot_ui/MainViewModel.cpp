/*
 * Joins the pilot screens to the UI-link client: what the client reports becomes models, members
 * and signals, and what the pilot does becomes Send_ calls. State changes that may be asked for
 * from another thread pass through onGuiThread or through a signal connected to a slot of the same
 * object. Typed text is first offered to parseDotCommand; other text goes out through sendIfLinkUp
 * and is shown as sent only if that succeeded. The link client has to exist before the constructor
 * runs, since it is wired only there.
 */
#include "MainViewModel.h"

#include "AddMtlTestAircraftViewModel.h"
#include "ApiClock.h"
#include "ExternalInterfaceNetworkClient.h"
#include "ExternalUIConfiguration.h"
#include "Log.h"
#include "SimulatorData.h"
#include "SoundService.h"
#include "XeltApi.h"

#include <QFile>
#include <QMetaObject>
#include <QTextStream>
#include <QThread>
#include <QTime>

#include <utility>

MainViewModel *sMainViewModel = nullptr;

namespace
{
// The line put into the ATIS lines before each requested ATIS.
const QString AtisSeparator = QString(46, QLatin1Char('-'));

// A transponder code: four digits 0 to 7.
bool isTransponderCode(const QString &word)
{
    if (word.size() != 4)
        return false;
    // "7000" passes, "1280" fails at the 8. Other characters, such as a sign, fail too, so the
    // number conversion done later on the word cannot fail.
    for (QChar c : word)
        if (c < QLatin1Char('0') || c > QLatin1Char('7'))
            return false;
    return true;
}

// The words of a command from the second on, joined with single blanks.
QString argumentsFrom(const QStringList &words, int first)
{
    // The index counts from 0 with the command itself as word 0: for ".kill ABC12 no reply", first
    // = 2 gives "no reply". An index past the end gives an empty string.
    return words.mid(first).join(QLatin1Char(' '));
}
} // namespace

QString MainViewModel::notSentText()
{
    return QStringLiteral("Not connected to the simulator: nothing was sent.");
}

MainViewModel::MainViewModel(XeltApi *api, QObject *parent) : QObject(parent), m_clock(ApiClock::system())
{
    // A signal that crosses threads is queued with copies of its arguments, and Qt can copy only
    // registered types. requestPlaySound carries a SoundType.
    qRegisterMetaType<SoundType>("SoundType");

    // All of these take the view model as parent and are deleted with it. They have to exist
    // before connectToLinkClient, which uses several of them as receivers.
    m_soundService = new SoundService(this);
    m_activeFrequencyMessages = new ActiveFrequencyMessagesListModel(this);
    m_atcListModel = new ATCListModel(api, this);
    m_atcListModelSorted = new QSortFilterProxyModel(this);
    m_activePrivateChats = new ActivePrivateChatsListModel(this);
    m_flightPlanModel = new FlightPlanModel(this);
    m_mtlAircraftListModel = new MTLAircraftListModel(api, this);
    m_atisListModel = new ATISListModel(this);
    m_inputAudioDevices = new AudioDeviceListModel(this);
    m_outputAudioDevices = new AudioDeviceListModel(this);

    if (sExternalUIConfiguration)
    {
        // Written to the members directly: the setters would save the configuration that was just
        // read.
        m_showEmittingStationName = sExternalUIConfiguration->showEmittingStationName();
        m_flashTaskbarIcon = sExternalUIConfiguration->alertTaskbarEnabled();
    }

    // These signals lead back to slots of the same object. Emitted on another thread, they are
    // queued to this object's thread, so the methods that only emit can be called from anywhere
    // while the models are touched on one thread. Calling the slots directly would lose that.
    connect(this, &MainViewModel::newActiveFrequencyMessage, this, &MainViewModel::onNewActiveFrequencyMessage);
    connect(this, &MainViewModel::newTextMessage, this, &MainViewModel::onNewTextMessage);
    connect(this, &MainViewModel::newATISMessage, this, &MainViewModel::onNewATISMessage);
    connect(this, &MainViewModel::requestPlaySound, this, &MainViewModel::onRequestPlaySound);
    connect(this, &MainViewModel::requestPlaySELCAL, this, &MainViewModel::onRequestPlaySELCAL);
    // The text of the selected chat changes for two reasons, another selection or a new message,
    // so both signals are passed on as the one that announces the text.
    connect(this, &MainViewModel::selectedPrivateChatChanged, this, &MainViewModel::selectedPrivateChatTextChanged);
    connect(this, &MainViewModel::newPrivateMessage, this, &MainViewModel::selectedPrivateChatTextChanged);
    connect(m_flightPlanModel, &FlightPlanModel::flightPlanChanged, this, &MainViewModel::flightPlanUpdate);
    connectToLinkClient();
    showKeychainNotice();

    emit viewModelReady();
}

MainViewModel::~MainViewModel() = default;

void MainViewModel::setClock(ApiClock *clock)
{
    // Null brings back the system clock, so the time methods use m_clock without a check. The
    // cached time texts need no reset: they are compared with the new clock's minute at the next
    // read.
    m_clock = clock != nullptr ? clock : ApiClock::system();
}

void MainViewModel::connectToLinkClient()
{
    ExternalInterfaceNetworkClient *client = sExternalInterfaceNetworkClient.get();
    if (client == nullptr)
    {
        // Nothing gets connected in this case and no later attempt is made here, so the order of
        // construction matters: the client first, then the view model.
        sLog->Error("MainViewModel: made before the UI-link client");
        return;
    }
    using C = ExternalInterfaceNetworkClient;
    connect(client, &C::atcListReceived, m_atcListModel, &ATCListModel::onAtcListReceived);
    connect(client, &C::inputAudioDevicesReceived, m_inputAudioDevices, &AudioDeviceListModel::onDevicesReceived);
    connect(client, &C::outputAudioDevicesReceived, m_outputAudioDevices, &AudioDeviceListModel::onDevicesReceived);
    connect(client, &C::audioDevicesReceived, this, &MainViewModel::audioDeviceChanged);
    connect(client, &C::pttKeyReceived, this, &MainViewModel::pttKeyUpdated);
    // The view model is given as context object, so the connection ends with it and the lambda
    // runs in its thread.
    connect(client, &C::frequencyMessageReceived, this,
            [this](const QString &source, const QString &message, const QString &color) {
                appendActiveFrequencyMessageFormatted(source, message, color);
            });
    connect(client, &C::inboundTextMessage, this, &MainViewModel::processInboundTextMessage);
    connect(client, &C::atisMessageReceived, this, &MainViewModel::appendATISMessage);
    connect(client, &C::airportAtcReceived, this, &MainViewModel::appendATISATCList);
    // showAlert exists for std::string and for QString; the overload has to be picked by hand for
    // the connection to compile.
    connect(client, &C::alertRequested, this, qOverload<const QString &>(&MainViewModel::showAlert));
    connect(client, &C::soundRequested, this, [this](int slot) { playSound(SoundType(slot)); });
    connect(client, &C::selcalRequested, this, &MainViewModel::playSELCAL);
    connect(client, &C::taskbarFlashRequested, this, &MainViewModel::flashTaskbarIcon);
    connect(client, &C::networkConnected, this, &MainViewModel::setConnected);
    connect(client, &C::transponderIdentAcknowledged, this, &MainViewModel::transponderIdentAck);
    connect(client, &C::radioVolumeReceived, this, &MainViewModel::updateRadioVolume);
    connect(client, &C::radioVoiceStatusReceived, this, &MainViewModel::setRadioVoiceStatus);
    connect(client, &C::audioEffectsReceived, this, &MainViewModel::setAudioEffects);
    connect(client, &C::audioLocalTestReceived, this, &MainViewModel::setAudioLocalTest);
    connect(client, &C::flightPlanReceived, m_flightPlanModel, &FlightPlanModel::onFlightPlanReceived);
    connect(client, &C::flightPlanCleared, m_flightPlanModel, &FlightPlanModel::clear);
}

void MainViewModel::showKeychainNotice()
{
    if (!sExternalUIConfiguration)
        return;
    // A keychain that failed while the settings were loaded: said once the screens are up.
    const QString notice = sExternalUIConfiguration->keychainNotice();
    if (!notice.isEmpty())
        QMetaObject::invokeMethod(this, [this, notice] { emit alertRequested(notice); }, Qt::QueuedConnection);
    // One that fails later says so itself, once.
    connect(sExternalUIConfiguration, &ExternalUIConfiguration::keychainUnavailable, this,
            qOverload<const QString &>(&MainViewModel::showAlert));
}

void MainViewModel::onGuiThread(std::function<void()> action)
{
    // In this object's own thread the action runs before the method returns; from another thread
    // it runs later, in the event loop. Callers therefore capture their values by copy, since a
    // reference to a local would be dead by then. A queued action is dropped if the view model is
    // destroyed first.
    if (QThread::currentThread() == thread())
        action();
    else
        QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

bool MainViewModel::linkEstablished() const
{
    return sExternalInterfaceNetworkClient &&
           sExternalInterfaceNetworkClient->state() == ExternalInterfaceNetworkClient::ESTABLISHED;
}

bool MainViewModel::sendIfLinkUp(const std::function<void()> &send)
{
    // The one gate for text and dot commands. The link has to be ESTABLISHED, not merely the
    // client present, and a refusal raises an alert. The result tells the caller whether to echo
    // the message locally. The action runs before the return, so callers may capture by reference
    // and use the client pointer in it unchecked.
    if (!linkEstablished())
    {
        emit alertRequested(notSentText());
        return false;
    }
    send();
    return true;
}

QString MainViewModel::ownSource() const
{
    const QString callsign = sSimulatorData ? sSimulatorData->networkCallsign() : QString();
    // Stands in for the sender's name until the simulator data has a network callsign.
    return callsign.isEmpty() ? QStringLiteral("ME") : callsign;
}

// ---- Time ----------------------------------------------------------------------------------------

void MainViewModel::tick()
{
    // Flips between "*" and an empty text, so the value differs at each tick and a binding on it
    // is evaluated again.
    m_tickString = m_tickString.isEmpty() ? QStringLiteral("*") : QString();
    emit ticked();
}

void MainViewModel::setConnected()
{
    // The clock is read when the action runs, on the GUI thread. Each new connection report
    // restarts the count shown by connectedSince.
    onGuiThread([this] { m_connectionTime = m_clock->now().toUTC(); });
}

namespace
{
// Whole minutes of a span of milliseconds, rounded down also below zero.
qint64 minutesOf(qint64 milliseconds)
{
    // Integer division cuts towards zero, so -1 ms would give minute 0 and share it with +1 ms.
    // The correction makes it -1, while exactly -60000 stays -1 because nothing was cut off.
    const qint64 minutes = milliseconds / 60000;
    return milliseconds < 0 && minutes * 60000 != milliseconds ? minutes - 1 : minutes;
}
} // namespace

QString MainViewModel::utcTime() const
{
    // The screens read it at every tick; its text changes only with the minute, so it is
    // formatted again only then.
    const QDateTime now = m_clock->now();
    const qint64 minute = minutesOf(now.toMSecsSinceEpoch());
    // A null text means nothing was formatted yet. Without that test, a minute equal to the
    // member's starting value would return an empty text.
    if (m_utcTimeText.isNull() || minute != m_utcTimeMinute)
    {
        m_utcTimeText = now.toUTC().toString(QStringLiteral("hh:mm"));
        m_utcTimeMinute = minute;
    }
    return m_utcTimeText;
}

QString MainViewModel::connectedSince() const
{
    // Stays 0, shown as "00:00", until a connection was reported. A connection 25 h 5 min old has
    // 90300000 ms; less one day of 86400000 this leaves 3900000, or "01:05". A clock set back
    // behind the connection time counts as 0 instead of giving a negative time.
    qint64 elapsed = 0;
    if (m_connectionTime.isValid())
        elapsed = m_connectionTime.msecsTo(m_clock->now().toUTC());
    // The time of day of the elapsed time: hours and minutes, again from 00:00 after a day.
    elapsed = elapsed < 0 ? 0 : elapsed % (24LL * 60 * 60 * 1000);
    const qint64 minute = minutesOf(elapsed);
    if (m_connectedSinceText.isNull() || minute != m_connectedSinceMinute)
    {
        // The remainder is below 86400000, so it fits an int and addMSecs does not wrap past
        // midnight.
        m_connectedSinceText = QTime(0, 0).addMSecs(int(elapsed)).toString(QStringLiteral("hh:mm"));
        m_connectedSinceMinute = minute;
    }
    return m_connectedSinceText;
}

// ---- Radios, transponder, audio ------------------------------------------------------------------

void MainViewModel::setActiveRadio(int radioIndex)
{
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_DATUM_RADIO_ACTIVEINDEX(uint8_t(radioIndex));
}

void MainViewModel::toggleRadioDualReceive()
{
    // The new state is the opposite of the mirrored one; without simulator data it counts as off,
    // so "on" is requested. The mirror is not changed here.
    const bool dual = sSimulatorData && sSimulatorData->radioDualReceive();
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_DATUM_RADIO_DUAL_RECEIVE(!dual);
}

void MainViewModel::setTagging(bool useTagging)
{
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_DATUM_AC_LABEL(useTagging);
}

void MainViewModel::requestAudioInput(const QString &deviceId)
{
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_DATUM_AUDIO_INPUT(deviceId);
    // The list shows the choice at once, also when there is no client to send it to.
    m_inputAudioDevices->setSelectedDevice(deviceId);
}

void MainViewModel::requestAudioOutput(const QString &deviceId)
{
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_DATUM_AUDIO_OUTPUT(deviceId);
    m_outputAudioDevices->setSelectedDevice(deviceId);
}

void MainViewModel::requestAudioEffects(bool enabled)
{
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_DATUM_AUDIO_EFFECTS(enabled);
}

void MainViewModel::requestAudioLocalTest(bool active)
{
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_CL_REQUEST_AUDIO_LOCAL_TEST(active);
}

void MainViewModel::selectPTTKey()
{
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_DATUM_AUDIO_PTT(std::string());
}

void MainViewModel::toggleTransponderMode()
{
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_CL_TRANSPONDER_TOGGLE();
}

void MainViewModel::transponderIdent()
{
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_CL_TRANSPONDER_IDENT();
}

void MainViewModel::tuneRadioToFrequency(int radioIndex, const QString &frequency)
{
    // The point is dropped and the rest read as kilohertz: "118.500" gives 118500. No zeros are
    // added here, unlike in the .c1 and .c2 commands. Text that is not a number becomes 0, for the
    // link as for the mirror.
    QString digits = frequency;
    digits.remove(QLatin1Char('.'));
    bool ok = false;
    uint kilohertz = digits.toUInt(&ok, 10);
    if (!ok)
        kilohertz = 0;
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_CL_RADIO_TUNE_FREQ(uint8_t(radioIndex), kilohertz);

    // The mirror follows at once, before the plugin reports the new frequency.
    int mirrored = digits.toInt(&ok, 10);
    if (!ok)
        mirrored = 0;
    if (!sSimulatorData)
        return;
    // Radio 1 is COM1 and radio 2 is COM2; another index is sent but not mirrored.
    if (radioIndex == 1)
        sSimulatorData->setRadioCom1Freq(mirrored);
    else if (radioIndex == 2)
        sSimulatorData->setRadioCom2Freq(mirrored);
}

void MainViewModel::setRadioVolume(int radioIndex, int volume)
{
    // Only sends the wish. The volume members and their signals change in updateRadioVolume, when
    // the link reports a volume, so the screens show what was reported and not what was asked for.
    sLog->Debug("Setting COM%d Volume %d", radioIndex, volume);
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_DATUM_RADIO_VOLUME(uint8_t(radioIndex), uint8_t(volume));
}

void MainViewModel::updateRadioVolume(int radioIndex, int volume)
{
    onGuiThread([this, radioIndex, volume] {
        // Index 1 is COM1; every other index lands in COM2.
        if (radioIndex == 1)
        {
            m_radioCom1Volume = volume;
            emit radioCom1VolumeChanged(volume);
        }
        else
        {
            m_radioCom2Volume = volume;
            emit radioCom2VolumeChanged(volume);
        }
    });
}

void MainViewModel::setRadioVoiceStatus(bool active, bool tx, const QList<bool> &rx)
{
    onGuiThread([this, active, tx, rx] {
        // The three values are stored before the single signal, so a reader woken by it sees one
        // consistent status. No comparison is made: each report is announced.
        m_radioVoiceActive = active;
        m_radioVoiceTx = tx;
        m_radioVoiceRx = rx;
        emit radioVoiceStatusChanged();
    });
}

void MainViewModel::setAudioEffects(bool enabled)
{
    onGuiThread([this, enabled] {
        // The comparison belongs inside the action: there the member is read on the GUI thread,
        // after earlier queued changes were applied. This return leaves only the action.
        if (m_audioEffects == enabled)
            return;
        m_audioEffects = enabled;
        emit audioEffectsChanged();
    });
}

void MainViewModel::setAudioLocalTest(bool active)
{
    onGuiThread([this, active] {
        if (m_audioLocalTest == active)
            return;
        m_audioLocalTest = active;
        emit audioLocalTestChanged();
    });
}

void MainViewModel::setShowEmittingStationName(bool show)
{
    // An unchanged value stops here, which spares writing the configuration and a needless signal.
    if (m_showEmittingStationName == show)
        return;
    m_showEmittingStationName = show;
    if (sExternalUIConfiguration)
    {
        sExternalUIConfiguration->setShowEmittingStationName(show);
        sExternalUIConfiguration->saveConfiguration();
    }
    emit showEmittingStationNameChanged();
}

void MainViewModel::setTaskbarAlert(bool enabled)
{
    m_flashTaskbarIcon = enabled;
    if (sExternalUIConfiguration)
    {
        sExternalUIConfiguration->setAlertTaskbarEnabled(enabled);
        sExternalUIConfiguration->saveConfiguration();
    }
}

void MainViewModel::transponderIdentAck()
{
    emit xpdrIdentAck();
}

// ---- Alerts, sounds, versions ----------------------------------------------------------------------

void MainViewModel::showAlert(const std::string &text)
{
    emit alertRequested(QString::fromStdString(text));
}

void MainViewModel::showAlert(const QString &text)
{
    emit alertRequested(text);
}

void MainViewModel::playSound(SoundType type)
{
    // Takes the way round through the signal, so that the sound service is used in this object's
    // thread whatever thread asks.
    emit requestPlaySound(type);
}

void MainViewModel::playSELCAL(const QString &selcalCode)
{
    emit requestPlaySELCAL(selcalCode);
}

void MainViewModel::onRequestPlaySound(SoundType type)
{
    m_soundService->playSound(type);
}

void MainViewModel::onRequestPlaySELCAL(const QString &selcalCode)
{
    m_soundService->playSELCAL(selcalCode);
}

void MainViewModel::flashTaskbarIcon()
{
    emit requestFlashTaskbarIcon();
}

void MainViewModel::closeTCASWindow()
{
    emit requestCloseTCASWindow();
}

void MainViewModel::setNewVersionAvailable(const QString &version)
{
    onGuiThread([this, version] {
        // An equal value raises no signal, so a repeated report of the same version does not wake
        // the screens again.
        if (m_newVersionAvailable == version)
            return;
        m_newVersionAvailable = version;
        emit newVersionAvailableChanged();
    });
}

void MainViewModel::setNewVersionDownloadUrl(const QUrl &url)
{
    onGuiThread([this, url] {
        if (m_newVersionDownloadUrl == url)
            return;
        m_newVersionDownloadUrl = url;
        emit newVersionDownloadUrlChanged();
    });
}

void MainViewModel::setNewVersionChangeLog(const QString &changeLog)
{
    onGuiThread([this, changeLog] {
        if (m_newVersionChangeLog == changeLog)
            return;
        m_newVersionChangeLog = changeLog;
        emit newVersionChangeLogChanged();
    });
}

// ---- ATC and ATIS ----------------------------------------------------------------------------------

QSortFilterProxyModel *MainViewModel::atcListModelSorted()
{
    // The constructor leaves the proxy without a source, so the sorted list is usable only through
    // this method. The dynamic filter keeps rows in order of rising distance as the source
    // changes, without another call to sort.
    m_atcListModelSorted->setSourceModel(m_atcListModel);
    m_atcListModelSorted->setSortRole(ATCListModel::DistanceRole);
    m_atcListModelSorted->setDynamicSortFilter(true);
    m_atcListModelSorted->sort(0, Qt::AscendingOrder);
    return m_atcListModelSorted;
}

void MainViewModel::clearATISATCList()
{
    m_atisAtcList.clear();
}

void MainViewModel::appendATISMessage(const QString &message)
{
    emit newATISMessage(message);
}

void MainViewModel::onNewATISMessage(const QString &message)
{
    m_atisListModel->appendATISMessage(message);
}

void MainViewModel::appendATISATCList(const QString &atcPosition)
{
    onGuiThread([this, atcPosition] {
        m_atisAtcList.append(atcPosition);
        // The list has no signal of its own here; the general one makes the screens read it again.
        emit viewModelReady();
    });
}

void MainViewModel::requestATIS(const QString &atcPosition)
{
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_CL_REQUEST_ATIS(atcPosition);
    // Added at once, ahead of the reply that comes later through appendATISMessage, and also when
    // no client exists. It goes straight into the model, so this method belongs on the GUI thread.
    m_atisListModel->appendATISMessage(AtisSeparator);
}

void MainViewModel::requestAirportATCList(const QString &airportIcao)
{
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->Send_CL_REQUEST_AIRPORT_ATC(airportIcao);
}

// ---- Frequency text --------------------------------------------------------------------------------

void MainViewModel::appendActiveFrequencyMessage(const QString &message, const QString &color)
{
    emit newActiveFrequencyMessage(message, color);
}

void MainViewModel::appendActiveFrequencyMessage(const QString &message)
{
    appendActiveFrequencyMessage(message, QStringLiteral("white"));
}

void MainViewModel::appendActiveFrequencyMessageFormatted(const QString &source, const QString &message,
                                                         const QString &color)
{
    // Only the minute is shown, in local time: at 14:07 the text "hello" from "ME" becomes "ME
    // (07)> hello". In zones offset by half an hour it differs from the minute in utcTime.
    const QString minute = m_clock->now().toLocalTime().toString(QStringLiteral("mm"));
    // The three texts go into one arg() call because it fills the places in one pass. With chained
    // calls, a "%3" typed by a user in an earlier text would be replaced as well.
    emit newActiveFrequencyMessage(QStringLiteral("%1 (%2)> %3").arg(source, minute, message), color);
}

void MainViewModel::appendActiveFrequencyMessageFormatted(const QString &source, const QString &message)
{
    appendActiveFrequencyMessageFormatted(source, message, QStringLiteral("white"));
}

void MainViewModel::onNewActiveFrequencyMessage(const QString &message, const QString &color)
{
    m_activeFrequencyMessages->appendMessage(message, color);
}

void MainViewModel::sendMessageToActiveFrequency(const QString &text)
{
    // Trims the ends and reduces inner runs of blanks to one. parseDotCommand relies on this: it
    // splits at single blanks and would otherwise get empty words.
    const QString simplified = text.simplified();
    if (simplified.isEmpty())
        return;
    if (parseDotCommand(simplified))
        return;
    if (!sendIfLinkUp([&] { sExternalInterfaceNetworkClient->Send_CL_TEXT_MESSAGE(QStringLiteral("@"), simplified); }))
        return;
    // The pilot's own line is put in here, and only after the text was sent; a refused one leaves
    // just the alert.
    appendActiveFrequencyMessageFormatted(ownSource(), simplified, QStringLiteral("green"));
}

bool MainViewModel::parseDotCommand(const QString &text)
{
    // Expects simplified text. True means the text was used up, even if an argument was missing or
    // the link was down; false comes back only for text that does not begin with a dot, so a
    // mistyped command never goes out as a message. Prefixes ignore case, and most need no blank
    // after them: ".broadcast hi" runs as ".broad".
    const QStringList words = text.split(QLatin1Char(' '));
    const int count = int(words.size());
    auto startsWith = [&text](const char *prefix) { return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive); };
    ExternalInterfaceNetworkClient *client = sExternalInterfaceNetworkClient.get();
    AddMtlTestAircraftViewModel *testAircraft = sAddMtlTestAircraftViewModel;

    if (startsWith(".x "))
    {
        // The four digits go out as a decimal number: "2000" as 2000, "0021" as 21. The test has
        // to come first, since it also rules out text that toUShort would turn into 0.
        if (count >= 2 && isTransponderCode(words[1]))
            sendIfLinkUp([&] { client->Send_DATUM_XPDR_CODE_A(uint16_t(words[1].toUShort())); });
        return true;
    }
    if (startsWith(".c1 ") || startsWith(".c2 "))
    {
        if (count < 2)
            return true;
        QString digits = words[1];
        digits.remove(QLatin1Char('.'));
        // Up to five digits are filled with zeros on the right, so trailing zeros may be left out:
        // "121.5" becomes "1215" and then 121500, and "118" becomes 118000. Six digits or more
        // stay as they are.
        if (digits.size() <= 5)
            digits = digits.leftJustified(6, QLatin1Char('0'));
        bool ok = false;
        const int kilohertz = digits.toInt(&ok, 10);
        // Both limits are allowed: 118000 and 136975 pass, 117999 and 136976 do not. A value
        // outside is dropped without an alert.
        if (!ok || kilohertz < 118000 || kilohertz > 136975)
            return true;
        const uint8_t radio = startsWith(".c1") ? 1 : 2;
        sendIfLinkUp([&] { client->Send_CL_RADIO_TUNE_FREQ(radio, uint32_t(kilohertz)); });
        return true;
    }
    if (startsWith(".chat"))
    {
        // Callsigns are looked up in capitals, so ".chat abc12" and ".chat ABC12" open the same
        // chat. The link is not needed to open one.
        if (count >= 2 && !words[1].isEmpty())
            showMessagesPopUp(words[1].toUpper());
        return true;
    }
    if (startsWith(".atis"))
    {
        // The link is tested here because requestATIS itself adds its separator line even when
        // nothing can be sent; without the gate a lone separator would appear.
        if (count >= 2)
            sendIfLinkUp([&] { requestATIS(words[1]); });
        return true;
    }
    if (startsWith(".metar") || startsWith(".wx"))
    {
        if (count >= 2)
            sendIfLinkUp([&] { client->Send_CL_REQUEST_METAR(words[1]); });
        return true;
    }
    if (startsWith(".taf"))
    {
        if (count >= 2)
            sendIfLinkUp([&] { client->Send_CL_REQUEST_TAF(words[1]); });
        return true;
    }
    if (startsWith(".wallop"))
    {
        if (count < 2)
            return true;
        const QString message = argumentsFrom(words, 1);
        // Echoed on the frequency only when sent, with a tag that sets it apart from ordinary
        // text. The private chat for wallops gets no line from this command.
        if (sendIfLinkUp([&] { client->Send_CL_WALLOP(message); }))
            appendActiveFrequencyMessageFormatted(ownSource(), QStringLiteral(" [WALLOP] ") + message,
                                                  QStringLiteral("green"));
        return true;
    }
    if (startsWith(".broad"))
    {
        if (count < 2)
            return true;
        const QString message = argumentsFrom(words, 1);
        if (sendIfLinkUp([&] { client->Send_CL_BROADCAST_MESSAGE(message); }))
        {
            appendActiveFrequencyMessageFormatted(ownSource(), QStringLiteral(" [BROADCAST] ") + message,
                                                  QStringLiteral("red"));
            // The sender hears the broadcast sound too, but only after the message went out.
            emit requestPlaySound(SoundType::Broadcast);
        }
        return true;
    }
    if (startsWith(".kill"))
    {
        // Three words at least: command, target and the first word of the reason. The reason may
        // be longer; all words after the target belong to it.
        if (count < 3)
        {
            emit alertRequested(QStringLiteral("Reason for killing not provided."));
            return true;
        }
        sendIfLinkUp([&] { client->Send_CL_KILL(words[1], argumentsFrom(words, 2)); });
        return true;
    }
    if (startsWith(".addacftmodel"))
    {
        if (count < 2)
        {
            // Without a model the command opens the input popup instead, and that works without
            // the link.
            emit showAddMtlTestAircraftPopupRequested();
            return true;
        }
        if (testAircraft != nullptr)
            sendIfLinkUp([&] {
                // The model is set before refresh and spawnAircraft are called on the same object.
                // The name may hold several words: "b738 dlh" becomes "B738 DLH".
                testAircraft->setProperty("mtl", argumentsFrom(words, 1).toUpper());
                testAircraft->refresh();
                testAircraft->spawnAircraft();
            });
        return true;
    }
    if (startsWith(".delacftmodel"))
    {
        if (testAircraft != nullptr)
            sendIfLinkUp([&] {
                client->Send_CL_REQUEST_DEL_TEST_AIRCRAFT(testAircraft->property("callsign").toString());
            });
        return true;
    }
    if (startsWith(".chgacftmodel"))
    {
        if (count >= 2 && testAircraft != nullptr)
            sendIfLinkUp([&] {
                // Like .addacftmodel, but without the refresh before the spawn.
                testAircraft->setProperty("mtl", argumentsFrom(words, 1).toUpper());
                testAircraft->spawnAircraft();
            });
        return true;
    }
    if (startsWith(".syncacftmodel"))
    {
        if (testAircraft != nullptr)
            sendIfLinkUp([&] { testAircraft->spawnAircraft(); });
        return true;
    }
    if (startsWith(".info"))
    {
        if (count >= 2)
            sendIfLinkUp([&] { client->Send_CL_REQUEST_INFO(words[1]); });
        return true;
    }
    if (startsWith(".position"))
    {
        const double latitude = sSimulatorData ? sSimulatorData->latitude() : 0.0;
        const double longitude = sSimulatorData ? sSimulatorData->longitude() : 0.0;
        const int altitude = sSimulatorData ? sSimulatorData->roundedAltitude() : 0;
        // A local line only; nothing is sent. Signs and leading zeros keep the width fixed:
        // latitude 5.5 gives "+05.5000" and longitude 11.5 gives "+011.5000". Without simulator
        // data all values are 0.
        appendActiveFrequencyMessageFormatted(
            QStringLiteral("POSITION"), QString::asprintf("%+08.4f%+09.4f/ (%d ft)", latitude, longitude, altitude),
            QStringLiteral("green"));
        return true;
    }
    if (startsWith(".help"))
    {
        showHelp();
        return true;
    }
    // Has to stay behind all known commands, since it catches whatever else begins with a dot.
    // Here also end ".x" and ".c1" without an argument, because their prefixes include the blank.
    if (text.startsWith(QLatin1Char('.')))
    {
        emit alertRequested(QStringLiteral("Invalid command"));
        return true;
    }
    return false;
}

void MainViewModel::showHelp()
{
    QFile help(QString::fromLatin1(HelpResource));
    if (!help.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream lines(&help);
    lines.setEncoding(QStringConverter::Utf8);
    // Each line of the text becomes a frequency message of its own, without sender or minute.
    while (!lines.atEnd())
        emit newActiveFrequencyMessage(lines.readLine(), QStringLiteral("white"));
}

// ---- Private chats ---------------------------------------------------------------------------------

QString MainViewModel::selectedPrivateChatName() const
{
    return m_selectedPrivateChat ? m_selectedPrivateChat->endpointId() : QString();
}

QString MainViewModel::selectedPrivateChatText() const
{
    return m_selectedPrivateChat ? m_selectedPrivateChat->text() : QString();
}

void MainViewModel::processInboundTextMessage(const QString &source, const QString &dest, const QString &message)
{
    emit newTextMessage(source, dest, message);
}

void MainViewModel::onNewTextMessage(const QString &source, const QString &dest, const QString &message)
{
    const QString ownCallsign = sSimulatorData ? sSimulatorData->networkCallsign() : QString();
    // Only messages to the own callsign or to the wallop destination become chats; text for other
    // destinations ends here.
    if (dest != ownCallsign && dest != wallopDestination())
        return;
    if (source == QLatin1String("SERVER"))
        return;
    const bool wallop = dest == wallopDestination();
    // Wallops from all senders share one chat, so the sender is handed to appendMessage there. In
    // an ordinary chat the endpoint already names the sender.
    const QString endpoint = wallop ? wallopEndpoint() : source;

    QSharedPointer<PrivateChatListModel> chat = m_activePrivateChats->getPrivateChatModelByEndpoint(endpoint);
    if (!chat)
        chat = m_activePrivateChats->createActiveChatWithEndpoint(endpoint);
    if (!chat)
        return;
    if (wallop)
        chat->appendMessage(false, message, source);
    else
        chat->appendMessage(false, message);

    // A message counts as read only if its chat is selected and the popup is open. With the popup
    // open on another chat, the selection stays and only the mark is set; with the popup closed,
    // the chat is also selected, so that opening shows the newest message.
    if (chat != m_selectedPrivateChat || !m_messagesPopupVisible)
    {
        m_activePrivateChats->setHasUnreadMessages(endpoint, true);
        if (!m_messagesPopupVisible)
            selectChat(chat);
    }
    emit newPrivateMessage();
}

void MainViewModel::selectChat(const QSharedPointer<PrivateChatListModel> &chat)
{
    // Leaves the unread mark alone, unlike selectPrivateChatByEndpointId: this selection is made
    // while the popup is closed, and setMessagesPopupVisible clears the mark once the pilot opens
    // it.
    m_selectedPrivateChat = chat;
    emit selectedPrivateChatChanged();
}

void MainViewModel::selectPrivateChatByEndpointId(const QString &endpointId)
{
    QSharedPointer<PrivateChatListModel> chat = m_activePrivateChats->getPrivateChatModelByEndpoint(endpointId);
    if (!chat)
        return;
    m_selectedPrivateChat = chat;
    m_activePrivateChats->setHasUnreadMessages(endpointId, false);
    emit selectedPrivateChatChanged();
}

void MainViewModel::closePrivateChat(const QString &endpointId)
{
    QSharedPointer<PrivateChatListModel> chat = m_activePrivateChats->getPrivateChatModelByEndpoint(endpointId);
    if (!chat)
        return;
    // The selection is let go and announced before the chat leaves the list, so the screens do not
    // go on showing a closed chat. Closing another chat leaves the selection as it is.
    if (chat == m_selectedPrivateChat)
    {
        m_selectedPrivateChat.reset();
        emit selectedPrivateChatChanged();
    }
    m_activePrivateChats->closeChat(endpointId);
}

void MainViewModel::setMessagesPopupVisible(bool visible)
{
    m_messagesPopupVisible = visible;
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->setMessagesPopupVisible(visible);
    // Opening the popup shows the selected chat, so that one becomes read; marks on the other
    // chats remain until they are selected.
    if (visible && m_selectedPrivateChat)
        m_activePrivateChats->setHasUnreadMessages(m_selectedPrivateChat->endpointId(), false);
}

void MainViewModel::showMessagesPopUp(const QString &endpointId)
{
    // An existing chat is used again with its text, but the "chat initialized" line below is added
    // on every call.
    if (!m_activePrivateChats->hasActiveChatWithEndpoint(endpointId))
        m_activePrivateChats->createActiveChatWithEndpoint(endpointId);
    selectPrivateChatByEndpointId(endpointId);
    if (m_selectedPrivateChat)
    {
        m_selectedPrivateChat->appendMessage(false, QStringLiteral("chat initialized with %1").arg(endpointId));
        // The selected chat's text now holds the new line.
        emit selectedPrivateChatChanged();
    }
    // Only asks for the popup. The visible flag changes in setMessagesPopupVisible, once the
    // screens report it.
    if (!m_messagesPopupVisible)
        emit showMessagesPopupRequested();
}

void MainViewModel::sendMessageToSelectedPrivateChat(const QString &text)
{
    const QString simplified = text.simplified();
    if (simplified.isEmpty())
        return;
    // Commands come before the test for a selected chat, so they work here even when none is
    // selected.
    if (parseDotCommand(simplified))
        return;
    if (!m_selectedPrivateChat)
        return;
    const QString endpoint = m_selectedPrivateChat->endpointId();
    const bool sent = sendIfLinkUp([&] {
        // The shared wallop chat has no single partner, so an answer typed there goes out as a
        // wallop again, not as a message to a callsign.
        if (endpoint == wallopEndpoint())
            sExternalInterfaceNetworkClient->Send_CL_WALLOP(simplified);
        else
            sExternalInterfaceNetworkClient->Send_CL_TEXT_MESSAGE(endpoint, simplified);
    });
    if (!sent)
        return;
    // The own line, marked by true, appears only after sending succeeded. The selection signal
    // follows because the selected text is announced through it.
    m_selectedPrivateChat->appendMessage(true, simplified);
    emit selectedPrivateChatChanged();
}
