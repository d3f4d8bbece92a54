#include "Audio.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "Log.h"
#include "Radio.h"
#include "TS2AudioProtocol.h"
#include "Utility.h"
#include "XELTAudioProtocol.h"

namespace
{
// Captured buffers waiting for the send thread at most (five seconds of audio); beyond that new
// ones are dropped.
constexpr size_t MAX_PENDING_TX = 250;
constexpr auto SEND_WAIT = std::chrono::milliseconds(500);

int64_t nanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// GStreamer stays loaded for the life of the process, longer than any engine and than this
// library: its log lines reach our handler only while an engine exists.
std::mutex s_logHandlerMutex;
int s_logHandlerUsers = 0;
} // namespace

Audio::LogHandlerUse::LogHandlerUse()
{
    sLog->Debug("Initializing GStreamer ...");
    // Removed before the first initialisation, GStreamer's own printer is never installed.
    gst_debug_remove_log_function(gst_debug_log_default);
    std::lock_guard<std::mutex> lock(s_logHandlerMutex);
    if (s_logHandlerUsers++ == 0)
        gst_debug_add_log_function(gstreamerLogHandler, nullptr, nullptr);
}

Audio::LogHandlerUse::~LogHandlerUse()
{
    std::lock_guard<std::mutex> lock(s_logHandlerMutex);
    if (--s_logHandlerUsers == 0)
        gst_debug_remove_log_function(gstreamerLogHandler);
}

Audio::Audio(Options options) : m_options(std::move(options)), m_tickTimer(m_ioContext)
{
    GError *error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error))
    {
        sLog->Error("Failed to initialize GStreamer: %s",
                    error != nullptr && error->message != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        throw std::runtime_error("Failed to initialize GStreamer");
    }
    // Warnings and errors reach the log. Raising the default level turns the log on up to that
    // level only: turning it on as such sends every statement below it, hundreds for each buffer
    // that flows, through GStreamer's logging path to be dropped there.
    if (!gst_debug_is_active() && gst_debug_get_default_threshold() < GST_LEVEL_WARNING)
        gst_debug_set_default_threshold(GST_LEVEL_WARNING);

    sLog->Debug("Initializing TS2 audio ...");
    m_ts2Protocol = std::make_unique<TS2AudioProtocol>(*this, m_ioContext, m_options.ts2Port);
    m_ts2Protocol->listen();

    sLog->Debug("Initializing XELT Voice Server audio ...");
    m_networkProtocol = std::make_unique<XELTAudioProtocol>(*this, m_ioContext, m_options.voiceServerKey);
    m_networkProtocol->listen();

    m_ptt = std::make_unique<AudioPtt>(m_options.keyboard);

    sLog->Debug("Initializing radio stack ...");
    m_radioStack = std::make_unique<RadioStack>([this](GstBuffer *buffer) { enqueueTXVoiceData(buffer); },
                                                m_options.elements, m_options.clock);
    m_radioStack->setSuspendWhenIdle(m_options.suspendWhenIdle);
    m_deviceProvider = std::make_unique<AudioDeviceProvider>(m_options.deviceProvider);
    m_deviceWatch = m_options.deviceWatch;
    if (!m_deviceWatch &&
        (m_options.elements.source == AudioPlatform::SOURCE || m_options.elements.sink == AudioPlatform::SINK))
        m_deviceWatch = AudioDeviceWatch::createPlatform();
    m_radioStack->setDeviceWatch(m_deviceWatch.get());

    sLog->Debug("Starting audio loop ...");
    m_sendThread = std::thread([this] {
        SystemUtility::NameThisThread("xelt-voice-tx");
        sendBuffers();
    });

    // The first tick; it arms the timer, which fires once start() runs the I/O context.
    tick();
}

Audio::~Audio()
{
    // A key capture waiting on another thread ends first: it reads the keyboard reader that goes
    // with the engine.
    m_ptt->cancelCaptures();
    stop();
    // Every thread of the engine has ended: nothing uses what goes now.
    m_deviceProvider.reset();
    m_radioStack.reset();
    m_networkProtocol.reset();
    m_ts2Protocol.reset();
    // The timer and then the I/O context go with the members; their handlers never run again.
}

// -------------------------------------------------------------------------------------------------
// Threads

void Audio::start()
{
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    if (m_started || m_stopped)
        return;
    m_started = true;
    // The pipelines start where the sound server answers, and start again by themselves when it
    // comes later, restarts, or gives a device back: the watch tells. Its first answer is waited
    // for a moment, so that a server that runs is found running.
    if (m_deviceWatch)
        m_deviceWatch->start(
            [this] {
                m_deviceChanges.fetch_add(1);
                m_radioStack->devicesChanged();
            },
            std::chrono::milliseconds(500));
    m_loopThread = std::thread([this] {
        SystemUtility::NameThisThread("xelt-voice-loop");
        try
        {
            m_radioStack->run();
        }
        catch (const std::exception &exception)
        {
            sLog->Error("Voice: the audio main loop failed: %s", exception.what());
        }
    });
    m_ioThread = std::thread([this] {
        SystemUtility::NameThisThread("xelt-voice-io");
        runIo();
    });
}

void Audio::runIo()
{
    // Keeps run() going also when no timer is armed (ticks driven from outside).
    auto work = asio::make_work_guard(m_ioContext);
    for (;;)
    {
        try
        {
            m_ioContext.run();
            return;
        }
        catch (const std::exception &exception)
        {
            sLog->Error("Voice: an I/O handler failed: %s", exception.what());
        }
        catch (...)
        {
            sLog->Error("Voice: an I/O handler failed");
        }
    }
}

// Order: first the I/O thread (ticks and received datagrams reach the radios and the protocols),
// then the pipelines with their streaming threads and the main loop (no more captured buffers),
// last the send thread, which drains what was captured before.
void Audio::stop()
{
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    if (m_stopped)
        return;
    m_stopped = true;

    // Nobody waits for a key of a stopped engine.
    m_ptt->cancelCaptures();
    m_ioContext.stop();
    if (m_ioThread.joinable())
        m_ioThread.join();

    // The watch's thread tells the main loop of changes: it ends before the loop does.
    if (m_deviceWatch)
        m_deviceWatch->stop();
    m_radioStack->stop();
    if (m_loopThread.joinable())
        m_loopThread.join();

    m_txChannel.Close();
    if (m_sendThread.joinable())
        m_sendThread.join();
}

// -------------------------------------------------------------------------------------------------
// Tick

void Audio::tick()
{
    auto start = std::chrono::steady_clock::now();
    m_lastTickStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        auto locked = std::chrono::steady_clock::now();
        if (m_tickCount >= PROTOCOL_TICK_EVERY)
        {
            m_tickCount = 0;
            for (AudioProtocol *protocol : {static_cast<AudioProtocol *>(m_ts2Protocol.get()),
                                            static_cast<AudioProtocol *>(m_networkProtocol.get())})
            {
                try
                {
                    protocol->tick();
                }
                catch (const std::exception &exception)
                {
                    sLog->Error("Voice: protocol tick failed: %s", exception.what());
                }
            }
        }
        else
        {
            ++m_tickCount;
        }

        bool connected = m_networkProtocol->state() == AudioProtocol::Connected ||
                         m_ts2Protocol->state() == AudioProtocol::Connected;
        // Receiving only, or testing the microphone locally, nothing goes out: the radios are
        // not muted for it either.
        bool mayTransmit = !m_receiveOnly.load() && !m_localTest.load();
        m_pttPressed = connected && mayTransmit && m_ptt->isKeyPressed();
        try
        {
            m_radioStack->tick(m_pttPressed, m_txRadio);
        }
        catch (const std::exception &exception)
        {
            sLog->Error("Voice: radio tick failed: %s", exception.what());
        }
        m_lastHoldNs = nanosecondsSince(locked);
    }
    m_lastTickNs = nanosecondsSince(start);
    nextTick();
}

void Audio::nextTick()
{
    if (m_options.tickPeriod <= std::chrono::nanoseconds::zero())
        return;
    m_tickTimer.expires_after(m_options.tickPeriod);
    m_tickTimer.async_wait([this](const asio::error_code &error) {
        // A wait replaced by a newer one is cancelled; the newer one carries the ticks on.
        if (error != asio::error::operation_aborted)
            tick();
    });
}

// -------------------------------------------------------------------------------------------------
// Transmission

void Audio::enqueueTXVoiceData(GstBuffer *buffer)
{
    if (buffer == nullptr)
        return;
    if (m_pendingTX.load() >= MAX_PENDING_TX)
    {
        if (!m_dropLogged.exchange(true))
            sLog->Warn("Voice: captured audio dropped, the send queue is full");
        return;
    }
    BufferRef reference(gst_buffer_ref(buffer));
    ++m_pendingTX;
    if (!m_txChannel.TryWrite(std::move(reference)))
    {
        --m_pendingTX;
        if (!m_dropLogged.exchange(true))
            sLog->Warn("Voice: captured audio dropped, the send queue is closed");
    }
}

void Audio::sendBuffers()
{
    for (;;)
    {
        std::optional<BufferRef> item = m_txChannel.Read(std::chrono::steady_clock::now() + SEND_WAIT);
        if (!item)
        {
            if (m_txChannel.IsClosedAndEmpty())
                return;
            continue;
        }
        try
        {
            sendBuffer(item->get());
        }
        catch (const std::exception &exception)
        {
            sLog->Error("Voice: captured audio not sent: %s", exception.what());
        }
        item.reset(); // the reference taken when it was queued, released after the lock
        --m_pendingTX;
        ++m_handledTX;
    }
}

void Audio::sendBuffer(GstBuffer *buffer)
{
    if (m_localTest.load())
    {
        // The first radio plays the microphone; the radio stack guards itself.
        static const uint64_t hash = StringUtility::Hash(LOCAL_TEST_SENDER);
        if (std::optional<uint16_t> id = m_radioStack->transceiverIdAt(0))
            m_radioStack->enqueueRX(*id, buffer, LOCAL_TEST_SENDER, hash, LOCAL_TEST_LEVEL_DB, LOCAL_TEST_PPM, false);
        return;
    }

    std::unique_lock<std::shared_mutex> lock(m_mutex);
    // While the key is held every buffer goes out; after its release exactly one more, the last.
    if (!m_pttPressed && m_releaseSent)
        return;
    const bool last = !m_pttPressed;
    // The TeamSpeak 2 channel belongs to one radio: it hears the pilot only while that radio
    // transmits. Selecting another radio mid-transmission ends the transmission there.
    const std::optional<uint16_t> txId = m_radioStack->transceiverIdAt(m_txRadio);
    if (txId && *txId == m_ts2Protocol->radio())
        m_ts2Protocol->enqueueTXVoiceData(buffer, last);
    else
        m_ts2Protocol->endTransmission();
    std::shared_ptr<Radio> radio = m_radioStack->getRadio(m_txRadio);
    if (radio && radio->frequency() == UNICOM_KHZ)
    {
        if (txId)
            m_networkProtocol->setTXRadio(*txId);
        m_networkProtocol->enqueueTXVoiceData(buffer, last);
    }
    else
    {
        // Tuned away in the middle of a transmission: it ends there, and what was said before
        // goes out now rather than at the head of the next one.
        m_networkProtocol->endTransmission();
    }
    m_releaseSent = !m_pttPressed;
}

void Audio::setPttKey(const std::string &key)
{
    m_ptt->setPttKey(key);
}

std::string Audio::getNextPressedKey(double seconds) const
{
    return m_ptt->getNextPressedKey(seconds);
}

bool Audio::isTransmitting() const
{
    return !m_receiveOnly.load() && m_ptt->isKeyPressed();
}

void Audio::setReceiveOnly(bool on)
{
    m_receiveOnly = on;
}

void Audio::setAudioLocalTest(bool on)
{
    m_localTest.exchange(on);
}

bool Audio::audioLocalTest() const
{
    return m_localTest.load();
}

// -------------------------------------------------------------------------------------------------
// Session and radios

void Audio::setCredentials(const std::string &vid, const std::string &password, const std::string &callsign)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    if (vid != m_vid || password != m_password || callsign != m_callsign)
    {
        m_vid = vid;
        m_password = password;
        m_callsign = callsign;
    }
}

void Audio::connect(const std::string &server)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_wanted = 2;
    m_networkProtocol->setServer(server);
}

void Audio::disconnect()
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_wanted = 0;
}

void Audio::setAudioChannel(uint16_t radio, const std::string &server, const std::string &channel)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    // The protocols name radios by the transceiver id they are registered under.
    uint16_t id = m_radioStack->transceiverIdAt(radio).value_or(NO_RADIO);
    m_ts2Protocol->setAudioChannel(id, server, channel);
    m_networkProtocol->setIgnoreRadio(!server.empty() && !channel.empty() ? id : NO_RADIO);
}

bool Audio::isConnectedXELT() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_networkProtocol->state() == AudioProtocol::Connected;
}

bool Audio::isConnectedTS2() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_ts2Protocol->state() == AudioProtocol::Connected;
}

void Audio::setTransceivers(const std::vector<AudioTransceiver> &transceivers)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    std::vector<uint16_t> active = m_radioStack->activeTransceivers();
    std::vector<AudioTransceiver> kept;
    for (const AudioTransceiver &transceiver : transceivers)
    {
        if (std::find(active.begin(), active.end(), transceiver.id) == active.end())
            continue;
        kept.push_back(transceiver);
        if (std::shared_ptr<Radio> radio = m_radioStack->radioById(transceiver.id))
            radio->setFrequency(transceiver.frequency);
    }
    m_networkProtocol->updateTransceivers(kept);
}

void Audio::setVolume(uint16_t radio, double value)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    if (std::shared_ptr<Radio> found = m_radioStack->getRadio(radio))
        found->setVolume(value);
}

void Audio::setRXRadio(uint16_t radio, bool on)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    sLog->Debug("Setting RX %d for radio %d", on ? 1 : 0, radio);
    if (std::shared_ptr<Radio> found = m_radioStack->getRadio(radio))
        found->setRX(on);
    else
        sLog->Warn("Invalid radio index %d", radio);
}

void Audio::setTXRadio(uint16_t radio)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_txRadio = radio;
    if (std::optional<uint16_t> id = m_radioStack->transceiverIdAt(radio))
        m_networkProtocol->setTXRadio(*id);
}

bool Audio::effects() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_radioStack->effects();
}

void Audio::setEffects(bool on)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_radioStack->setEffects(on);
}

std::vector<bool> Audio::isReceiving() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_radioStack->isReceiving();
}

std::map<uint8_t, std::vector<std::string>> Audio::emittingStations() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_radioStack->emittingStations();
}

uint64_t Audio::receivedVoiceDatagrams() const
{
    return m_ts2Protocol->voiceDatagrams() + m_networkProtocol->voiceDatagrams();
}

std::chrono::steady_clock::time_point Audio::now() const
{
    return m_options.clock ? m_options.clock() : std::chrono::steady_clock::now();
}

void Audio::enqueueRX(uint16_t transceiverId, GstBuffer *buffer, const std::string &sender, uint64_t senderHash,
                      double levelDb, double ppm, bool last)
{
    m_radioStack->enqueueRX(transceiverId, buffer, sender, senderHash, levelDb, ppm, last);
    ++m_receivedRX;
}

void Audio::enqueueConcealment(uint16_t transceiverId, GstBuffer *buffer, uint64_t senderHash)
{
    m_radioStack->enqueueConcealment(transceiverId, buffer, senderHash);
}

// -------------------------------------------------------------------------------------------------
// Devices and logging

std::vector<AudioDevice> Audio::listAudioDevices()
{
    return m_deviceProvider->listAudioDevices();
}

void Audio::setDefaultDevices(const std::string &inputId, const std::string &outputId)
{
    applyConfiguredDevices(*m_radioStack, *m_deviceProvider, inputId, outputId);
}

void Audio::applyConfiguredDevices(RadioStack &stack, AudioDeviceProvider &provider, const std::string &inputId,
                                   const std::string &outputId)
{
    if (inputId.empty() && outputId.empty())
        return;
    // The record the server lists for an id; the id alone where it lists none (not plugged in
    // yet, or no server answers yet): the stack waits for that device. An id the server lists
    // only the other way round (an output named as the input) is none to wait for.
    const std::optional<std::vector<AudioDevice>> devices = provider.listIfAnswered();
    auto recordOf = [&](const std::string &id, bool input) -> std::optional<AudioDevice> {
        bool listedOtherwise = false;
        for (const AudioDevice &device : devices.value_or(std::vector<AudioDevice>{}))
        {
            if (device.id != id)
                continue;
            if (input ? device.input : device.output)
                return device;
            listedOtherwise = true;
        }
        if (listedOtherwise)
            return std::nullopt;
        AudioDevice device;
        device.id = id;
        device.input = input;
        device.output = !input;
        return device;
    };
    if (std::optional<AudioDevice> input = inputId.empty() ? std::nullopt : recordOf(inputId, true))
        stack.setInputDevice(*input, RadioStack::DeviceOrigin::Configuration);
    if (std::optional<AudioDevice> output = outputId.empty() ? std::nullopt : recordOf(outputId, false))
        stack.setOutputDevice(*output, RadioStack::DeviceOrigin::Configuration);
}

void Audio::gstreamerLogHandler(GstDebugCategory *category, GstDebugLevel level, const gchar *file,
                                const gchar *function, gint line, GObject *object, GstDebugMessage *message,
                                gpointer)
{
    gchar *text = gst_debug_log_get_line(category, level, file, function, line, object, message);
    if (text == nullptr)
        return;
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
    sLog->Debug("GStreamer log: %s", text);
    g_free(text);
}
