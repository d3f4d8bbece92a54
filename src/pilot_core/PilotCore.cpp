/*
 * Runs the services behind the desktop program: a start-up in order of dependence, a periodic tick
 * that turns simulator state into messages, and a stop that undoes both. Each tick takes a
 * snapshot of the own aircraft, compares it with the record kept from the tick before, and passes
 * the differences to the UI connections and the voice. Key captures run on their own threads and
 * share the voice pointer, which a mutex guards, and the configuration with the tick. Starting
 * needs the configuration before the server and the voice; stopping joins the threads before the
 * voice is shut down.
 */
#include "PilotCore.h"

#include "ATCList.h"
#include "Log.h"
#include "NumberText.h"
#include "PluginSettings.h"
#include "TCPClient.h"
#include "TrafficNumbers.h"
#include "TrafficSink.h"
#include "UIClientConnection.h"
#include "Utility.h"
#include "VoiceControl.h"
#include "XELTConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>

PilotCore *sPilotCore = new PilotCore();

namespace
{
// Text from outside as a log line may show it (no control characters, capped).
std::string Shown(const std::string &text) { return LogUtility::Printable(text); }

constexpr std::chrono::seconds kIdentDuration{5};
constexpr uint32_t kFrameWarningInterval = 30000; // ms
constexpr const char *kPttWarning =
    "Warning: you have been transmitting over voice for more than 30 seconds - Please release your PTT button";

// Four decimals keep smaller jitter from counting as a change when a tick is compared with the
// last: 50.12341 and 50.12344 both become 50.1234.
double Round4(double value) { return MathUtility::RoundDoubleDecimals(value, 4); }

// Creates the file empty, readable by its owner only, when it does not exist yet.
void CreateIfMissing(const std::string &path)
{
    // O_EXCL makes the open fail when the file exists, so an existing file keeps its contents and
    // its mode. The result is not reported; a path that cannot be created shows up later, when the
    // configuration is used.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}
} // namespace

// Starts nothing. m_clock stays null until Initialize or StartUIDataThread sets it, and both the
// tick and ElapsedMilliseconds dereference it.
PilotCore::PilotCore() = default;

// The stop has to happen here: m_identEnds, m_lastReported and other tick state are declared after
// m_uiDataThread, so they would be destroyed before the thread's own destructor joined it.
PilotCore::~PilotCore() { Shutdown(); }

void PilotCore::SetOptions(PilotCoreOptions options) { m_options = std::move(options); }

std::shared_ptr<VoiceControl> PilotCore::GetVoice() const
{
    std::lock_guard<std::mutex> lock(m_voiceMutex);
    return m_voice;
}

uint32_t PilotCore::ElapsedMilliseconds() const
{
    // The cast keeps the low 32 bits, which wrap after about 49.7 days. Compare two of these times
    // by unsigned subtraction, not by which is larger.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->Now() - m_start).count();
    return static_cast<uint32_t>(elapsed);
}

// -------------------------------------------------------------------------------------------------
// Start and stop

void PilotCore::Initialize()
{
    if (m_initialized.load())
        return;
    sLog->Info("Initializing Pilot Core ...");
    SystemUtility::InitTimer();
    // Shutdown closes the set of captures, so a later Initialize has to open it again before a
    // capture can start.
    m_keyCaptures.Reopen();
    m_clock = m_options.clock ? m_options.clock : WaitClock::System();
    m_start = m_clock->Now();

    // The configuration holds the UI link's port and key, so it comes before the server.
    InitializeConfigFile();
    // A session may exist before the core starts; it gets the check values as soon as the file has
    // been read.
    if (const std::shared_ptr<XELTConnection> session = GetXeltConnection())
        session->SetServerCheck(PluginSettings::ReadServerCheck(m_config));

    m_networkManager.Start(PluginSettings::ReadUiLinkPort(m_config), PluginSettings::ReadUiLinkKey(m_config),
                           m_options.uiLinkClock);

    std::shared_ptr<VoiceControl> voice;
    if (m_options.makeVoice)
        voice = m_options.makeVoice();
    else
    {
        // The voice service's signing key is a setting (the built-in one unless set).
        voice = std::make_shared<VoiceManagerControl>(PluginSettings::ReadVoiceServerKey(m_config));
    }
    if (voice)
    {
        using namespace PluginSettings;
        // Initialised while still a local object and published afterwards, so GetVoice never hands
        // out a voice that is not set up. If this throws, m_voice stays as it was and
        // m_initialized stays false.
        voice->initialize(m_config.GetString(Audio, Input, ""), m_config.GetString(Audio, Output, ""),
                          m_config.GetString(Audio, PTT, ""), m_config.GetBool(Audio, Effects, false),
                          m_config.GetInt(Audio, VolumeCOM1, 50), m_config.GetInt(Audio, VolumeCOM2, 50));
        std::lock_guard<std::mutex> lock(m_voiceMutex);
        m_voice = std::move(voice);
    }
    sSimulatorData->RequestComVolume(1, m_config.GetInt(PluginSettings::Audio, PluginSettings::VolumeCOM1, 50));
    sSimulatorData->RequestComVolume(2, m_config.GetInt(PluginSettings::Audio, PluginSettings::VolumeCOM2, 50));

    StartUIDataThread();
    // Set last, so IsInitialized stays false while the parts are starting and after a start that
    // threw.
    m_initialized.store(true);
}

void PilotCore::InitializeConfigFile()
{
    std::string path = m_options.configPath;
    if (path.empty())
        path = ProcessUtility::GetCurrentExecutableDirectory() + "/" + ConfigFile::PluginFileName;
    sLog->Debug("Loading config file %s", path.c_str());
    // Done before the configuration object gets the path, so that a new file already has its
    // owner-only mode when the keys are written into it.
    CreateIfMissing(path);
    m_config.SetPath(path, true);
    // Seeding comes before the reads below, so on a first start they already see the seeded
    // values.
    PluginSettings::SeedDefaults(m_config);
    sSimulatorData->SetAircraftLabels(
        m_config.GetBool(PluginSettings::General, PluginSettings::AircraftLabel, false));
    const int range = m_config.GetInt(PluginSettings::General, PluginSettings::MTLVisibilityRange, 50);
    WithTrafficSink("SetMTLVisibilityRange", [range](ITrafficSink &sink) { sink.SetMTLVisibilityRange(range); });
}

void PilotCore::Shutdown()
{
    // Every part is stopped whether or not Initialize went through.
    StopUIDataThread();
    m_keyCaptures.StopAllAndClose();
    if (const std::shared_ptr<XELTConnection> session = GetXeltConnection())
        session->Shutdown();
    m_networkManager.Stop();
    std::shared_ptr<VoiceControl> voice;
    {
        // Moved out under the lock and shut down after it is released: GetVoice returns null from
        // here on, and no caller waits on the mutex while the voice stops.
        std::lock_guard<std::mutex> lock(m_voiceMutex);
        voice = std::move(m_voice);
    }
    if (voice)
        voice->shutdown();
    m_initialized.store(false);
}

void PilotCore::StartUIDataThread()
{
    // A second call while the thread exists changes nothing; the tick state below may be reset
    // only when no thread is using it.
    if (m_uiDataThread.joinable())
        return;
    if (!m_clock)
        m_clock = WaitClock::System();
    // Each thread starts afresh: its first tick reports the devices, and every value that differs
    // from a fresh record.
    m_tick = 0;
    m_transmitTicks = 0;
    m_deviceLists.Reset();
    m_lastReported = SimulatorState();
    m_lastLabels = false;
    m_lastVoiceStatus = VoiceStatus();
    m_identEnds.clear();
    // A thread that cannot be made throws std::system_error to the caller.
    m_uiDataThread = std::jthread([this](std::stop_token stop) { UIDataThreadRoutine(stop); });
}

void PilotCore::StopUIDataThread()
{
    if (!m_uiDataThread.joinable())
        return;
    // The stop request also goes to the sleep between ticks, through the token. The join waits for
    // a tick in progress, so this must not be called from the UI data thread itself.
    m_uiDataThread.request_stop();
    m_uiDataThread.join();
    m_uiDataThread = std::jthread();
}

void PilotCore::UIDataThreadRoutine(std::stop_token stop)
{
    SystemUtility::NameThisThread("xelt-uidata");
    while (!stop.stop_requested())
    {
        // An exception leaving a thread function would end the process. Caught per tick, it costs
        // the rest of that tick; if it came before m_lastReported was updated, the next tick finds
        // the same differences and sends them again.
        try
        {
            RunUIDataTick();
        }
        catch (const std::exception &e)
        {
            sLog->Error("UI data thread: %s", e.what());
        }
        catch (...)
        {
            sLog->Error("UI data thread: unknown exception");
        }
        // The pause follows the work, so a period is 100 ms plus the length of the tick. The
        // intervals counted in ticks below are therefore minimums, not exact times.
        if (!m_clock->SleepFor(UIDataPeriod, stop))
            break;
    }
}

// -------------------------------------------------------------------------------------------------
// The UI data thread's tick

std::optional<AtcStation> PilotCore::StationOn(uint32_t frequency) const
{
    // Radios with 8.33 kHz spacing look a station up by its exact frequency; others use the list's
    // ordinary lookup.
    return sSimulatorData->Has833Radios() ? sATCList->getAtcStationByExactFrequency(frequency)
                                          : sATCList->getAtcStationByFrequency(frequency);
}

void PilotCore::RefreshRadioCallsign(uint8_t radio, uint32_t frequency)
{
    // Without a station on the frequency, the broadcast still goes out with an empty callsign,
    // which replaces the one shown before.
    const std::optional<AtcStation> station = StationOn(frequency);
    UIClientConnection::Broadcast_DATUM_RADIO_DATA(radio, frequency, station ? station->callsign : std::string());
    RefreshTeamSpeak();
}

void PilotCore::RefreshTeamSpeak()
{
    const std::shared_ptr<VoiceControl> voice = GetVoice();
    if (!voice)
        return;
    const SimulatorState own = sSimulatorData->GetState();
    const uint32_t frequency = own.activeRadio == 1 ? own.com1Active : own.com2Active;
    const std::optional<AtcStation> station = StationOn(frequency);
    // Both server and channel are needed to tune. Otherwise the empty pair is sent, so the voice
    // does not stay on the previous station's channel.
    if (station && !station->teamSpeakServer.empty() && !station->teamSpeakChannel.empty())
    {
        sLog->Info("Tuning to %s frequency on TS: %s channel %s", Shown(station->callsign).c_str(),
                   Shown(station->teamSpeakServer).c_str(), Shown(station->teamSpeakChannel).c_str());
        voice->setTS2(static_cast<uint16_t>(own.activeRadio - 1), station->teamSpeakServer, station->teamSpeakChannel);
    }
    else
        voice->setTS2(0, "", "");
}

void PilotCore::RunUIDataTick()
{
    ++m_tick;
    // One reading serves the whole tick, so ident ends and the device schedule are judged against
    // the same moment.
    const WaitClock::TimePoint now = m_clock->Now();
    const SimulatorState own = sSimulatorData->GetState();
    const std::shared_ptr<XELTConnection> session = GetXeltConnection();
    const std::shared_ptr<VoiceControl> voice = GetVoice();
    SimulatorState &last = m_lastReported;

    // Position.
    const double latitude = Round4(own.latitude);
    const double longitude = Round4(own.longitude);
    const double altitude = Round4(own.altitude);
    const double pressureAltitude = Round4(own.pressureAltitude);
    const double pitch = Round4(own.pitch);
    const double bank = Round4(own.bank);
    const double heading = Round4(own.heading);
    if (latitude != last.latitude || longitude != last.longitude || altitude != last.altitude ||
        pitch != last.pitch || bank != last.bank || heading != last.heading || own.onGround != last.onGround ||
        pressureAltitude != 0)
    {
        UIClientConnection::Broadcast_DATUM_POSITION_ATTITUDE(latitude, longitude, altitude, pitch, bank, heading,
                                                              own.onGround, pressureAltitude);
        // The own aircraft's true altitude: the reference every pilot reports in.
        m_tcas.update_position(session ? session->GetCallsign() : std::string(), own.latitude, own.longitude,
                               TrafficNumbers::TruncToInt32(own.altitude));
    }

    // Transponder.
    if (own.squawk != last.squawk)
        UIClientConnection::Broadcast_DATUM_XPDR_CODE_A(own.squawk);
    if (own.transponderOn != last.transponderOn)
        UIClientConnection::Broadcast_DATUM_XPDR_MODE(own.transponderOn ? 1 : 0);

    // Ident: each request shows it for 5 s; the first of overlapping idents to end ends it.
    const size_t identsBefore = m_identEnds.size();
    // Expiry runs before a new request is taken, so a request in the same tick leaves the ident
    // on. With requests at 0 s and 3 s, the flag goes off at 5 s, and the second entry clears it
    // again at 8 s.
    std::erase_if(m_identEnds, [now](WaitClock::TimePoint end) { return end <= now; });
    if (m_identEnds.size() != identsBefore)
        sSimulatorData->SetIdentActive(false);
    if (sSimulatorData->TakeIdentRequest())
    {
        sSimulatorData->SetIdentActive(true);
        UIClientConnection::Broadcast_DATUM_XPDR_IDENT();
        m_identEnds.push_back(now + kIdentDuration);
    }

    // Every 10 s.
    if (m_tick % 100 == 0)
    {
        RefreshTeamSpeak();
        if (sATCList->atcListChanged())
            UIClientConnection::Broadcast_SV_ATC_LIST(sATCList->atcList(true));
        if (voice)
            voice->setPosition(own.latitude, own.longitude, own.altitude);
    }

    // Radios.
    if (own.com1Active != last.com1Active)
    {
        // The UI counts radios from 1 and the voice from 0, so COM1 is 1 here and 0 in
        // setFrequency below.
        RefreshRadioCallsign(1, own.com1Active);
        if (voice)
            voice->setFrequency(0, own.com1Active);
    }
    if (own.com2Active != last.com2Active)
    {
        RefreshRadioCallsign(2, own.com2Active);
        if (voice)
            voice->setFrequency(1, own.com2Active);
    }
    if (own.com1Volume != last.com1Volume)
    {
        // The voice and the saved setting follow a volume change on the active radio; the UI is
        // told either way. Flush runs per change, so turning the knob can write the file on many
        // ticks.
        if (own.activeRadio == 1)
        {
            if (voice)
                voice->setVolume(0, own.com1Volume);
            m_config.WriteInt(PluginSettings::Audio, PluginSettings::VolumeCOM1, own.com1Volume);
            m_config.Flush();
        }
        UIClientConnection::Broadcast_DATUM_RADIO_VOLUME(1, own.com1Volume);
    }
    if (own.com2Volume != last.com2Volume)
    {
        if (own.activeRadio == 2)
        {
            if (voice)
                voice->setVolume(1, own.com2Volume);
            m_config.WriteInt(PluginSettings::Audio, PluginSettings::VolumeCOM2, own.com2Volume);
            m_config.Flush();
        }
        UIClientConnection::Broadcast_DATUM_RADIO_VOLUME(2, own.com2Volume);
    }
    // The voice needs index 0 or 1. Any other activeRadio has no such index, and 0 - 1 cast to
    // uint16_t would be 65535, so those calls are skipped.
    const bool knownRadio = own.activeRadio == 1 || own.activeRadio == 2;
    const uint16_t otherRadio = own.activeRadio == 1 ? 1 : 0;
    if (own.activeRadio != last.activeRadio)
    {
        UIClientConnection::Broadcast_DATUM_RADIO_ACTIVEINDEX(own.activeRadio);
        if (voice && knownRadio)
        {
            voice->setTXRadio(static_cast<uint16_t>(own.activeRadio - 1));
            // The transmitting radio is always received as well; the other one is heard only with
            // dual receive.
            voice->setRXRadio(static_cast<uint16_t>(own.activeRadio - 1), true);
            voice->setRXRadio(otherRadio, own.dualReceive);
        }
        RefreshTeamSpeak();
    }
    if (own.dualReceive != last.dualReceive)
    {
        UIClientConnection::Broadcast_DATUM_RADIO_DUAL_RECEIVE(own.dualReceive);
        if (voice && knownRadio)
            voice->setRXRadio(otherRadio, own.dualReceive);
    }
    const bool labels = sSimulatorData->GetAircraftLabels();
    if (labels != m_lastLabels)
        UIClientConnection::Broadcast_DATUM_AC_LABEL(labels);
    m_lastLabels = labels;

    // The copy holds raw values, while the next tick compares rounded ones, so the rounded fields
    // are put back over it. Without that, an aircraft standing still at 50.12341 would differ from
    // 50.1234 on each tick.
    last = own;
    last.latitude = latitude;
    last.longitude = longitude;
    last.altitude = altitude;
    last.pitch = pitch;
    last.bank = bank;
    last.heading = heading;

    // Voice status.
    VoiceStatus status;
    // Without a voice the status stays all false, so losing a connected voice is reported once as
    // disconnected.
    if (voice)
    {
        status.connected = voice->isConnected();
        status.transmitting = voice->isTransmittingVoice();
        status.receiving = voice->isReceivingVoice();
    }
    if (!(status == m_lastVoiceStatus))
    {
        UIClientConnection::Broadcast_DATUM_RADIO_VOICE_STATUS(status.connected, status.transmitting, status.receiving);
        // Reset before the count below, so the first transmitting tick after a change counts as 1.
        m_transmitTicks = 0;
    }
    m_lastVoiceStatus = status;

    // Every 0.5 s: who is heard on each radio.
    if (m_tick % 5 == 0 && voice)
        for (const auto &[radio, names] : voice->emittingStations())
            UIClientConnection::Broadcast_DATUM_AUDIO_EMITTING_STATIONS(radio, names);

    // Push-to-talk held for more than 30 s.
    if (status.transmitting)
    {
        ++m_transmitTicks;
        // Tick 301 lies 300 periods of 100 ms after tick 1, which makes 30 s. The remainder test
        // then repeats the warning at 311, 321 and so on, about once a second.
        if (m_transmitTicks >= 301 && m_transmitTicks % 10 == 1)
            UIClientConnection::Broadcast_SV_ACTIVE_FREQ_TEXT_MESSAGE(kPttWarning, "XELT_SERVER");
    }

    // At the start and every 50 s: the devices and the local test; the devices also soon after
    // the device watch reported a change. Listing waits for the sound server (a hung one up to a
    // moment), which this thread can afford and the simulator's frame loop could not.
    const bool periodic = m_tick % 500 == 1;
    if (voice)
    {
        // Read before the devices are listed, so a change that arrives during the listing is not
        // recorded as already sent.
        const uint64_t deviceChanges = voice->deviceChanges();
        if (periodic || m_deviceLists.Due(now, deviceChanges))
        {
            UIClientConnection::Broadcast_SV_AUDIO_DEVICES(voice->listDevices());
            m_deviceLists.Sent(now, deviceChanges);
        }
        if (periodic)
            UIClientConnection::Broadcast_SV_AUDIO_LOCAL_TEST(voice->audioLocalTest());
    }

    // Every second while connected: frame time.
    if (m_tick % 10 == 0)
    {
        // Losing the connection clears the count, so slow frames from before a reconnect do not
        // add to those after it.
        if (!session || session->GetState() != TCPClient::STATE_CONNECTED)
            sSimulatorData->SetSlowFrameCount(0);
        else if (own.frameTime > SlowFrameTime)
        {
            const int32_t count = sSimulatorData->GetSlowFrameCount();
            sSimulatorData->SetSlowFrameCount(count + 1);
            const uint32_t nowMs = ElapsedMilliseconds();
            // The count is the one before this sample, so the third slow sample in a row is the
            // first that can warn. The unsigned difference survives the wrap: from 4294960000 to
            // 22704 it is 30000.
            if (count >= 2 && nowMs - sSimulatorData->GetLastFrameTimeWarning() >= kFrameWarningInterval)
            {
                UIClientConnection::Broadcast_SV_ACTIVE_FREQ_TEXT_MESSAGE(
                    "Warning: your frame time is above 0.05 (" + NumberText::FixedToText(own.frameTime, 2) +
                        ") - Please make sure your framerate is above 20FPS",
                    "XELT_SERVER");
                sSimulatorData->SetLastFrameTimeWarning(nowMs);
                sSimulatorData->SetSlowFrameCount(0);
            }
        }
        else
            sSimulatorData->SetSlowFrameCount(0);
    }
}

// -------------------------------------------------------------------------------------------------
// Push-to-talk key capture

bool PilotCore::StartKeyCapture(const std::shared_ptr<UIClientConnection> &requester)
{
    // Held weakly, so a capture of up to 10 s does not keep a closed connection alive.
    std::weak_ptr<UIClientConnection> weak = requester;
    return m_keyCaptures.Start(
        "Push-to-talk key capture", [this, weak](std::stop_token stop) { CaptureKey(stop, weak); },
        UIClientConnection::MaxConnections);
}

void PilotCore::CaptureKey(std::stop_token stop, std::weak_ptr<UIClientConnection> requester)
{
    // Waited for in short slices, so that a shutdown does not wait for the user.
    constexpr double kSlice = 0.25;
    std::string key;
    if (const std::shared_ptr<VoiceControl> voice = GetVoice())
    {
        // 10 s in slices of 0.25 s gives 40 rounds; the loop ends early with the first key or on a
        // stop request.
        for (int slice = 0; slice < static_cast<int>(KeyCaptureSeconds / kSlice) && key.empty(); ++slice)
        {
            if (stop.stop_requested())
                break;
            key = voice->getNextPressedKey(kSlice);
        }
        // With no key pressed, the voice and the file keep the push-to-talk key they had, and the
        // requester gets an empty answer.
        if (!key.empty())
        {
            voice->setPttKey(key);
            m_config.WriteString(PluginSettings::Audio, PluginSettings::PTT, key);
            m_config.Flush();
        }
    }
    // If the requester has gone, a captured key stays in force and just the answer is dropped.
    if (const std::shared_ptr<UIClientConnection> connection = requester.lock())
    {
        // Ended before the answer goes out: a request that follows the answer starts a new capture.
        connection->KeyCaptureEnded();
        connection->Send_DATUM_AUDIO_PTT(key);
    }
}
