#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <gst/gst.h>

#include "AudioDevice.h"
#include "AudioDeviceProvider.h"
#include "AudioDeviceWatch.h"
#include "AudioPlatform.h"
#include "AudioProtocol.h"
#include "AudioPtt.h"
#include "AudioTransceiver.h"
#include "Channel.h"
#include "DefaultKeys.h"
#include "RadioStack.h"
#include "TS2AudioProtocol.h"

class XELTAudioProtocol;

// Where the engine's platform parts come from; the defaults are the real ones, tests and
// benchmarks pass their own.
struct AudioOptions
{
    AudioElements elements;                                // capture source and playback sink
    std::string deviceProvider = AudioPlatform::DEVICE_PROVIDER;
    std::shared_ptr<KeyboardState> keyboard;               // the platform's when none
    std::string voiceServerKey = DefaultKeys::VoiceServerKey; // the voice service's signing key
    std::string ts2Port = TS2AudioProtocol::DefaultPort;  // UDP port of TeamSpeak 2 servers
    // Period of the tick; zero arms no timer, and the owner calls tick() itself.
    std::chrono::nanoseconds tickPeriod = std::chrono::milliseconds(20);
    RadioStack::Clock clock;                               // steady clock of the radios
    // The playback pipeline pauses while nothing is to be heard (RadioStack::setSuspendWhenIdle).
    bool suspendWhenIdle = true;
    // What the sound server says of its devices; with the platform's elements the platform's
    // watch when none is given, else none.
    std::shared_ptr<AudioDeviceWatch> deviceWatch;
};

// The voice engine: GStreamer, both voice protocols, the media pipelines, the push-to-talk key
// and the queue of captured buffers. It runs its own I/O context (a 20 ms tick and both
// protocols' UDP receives) on one thread, the GLib main loop of the pipelines on another, and a
// send thread that hands captured 20 ms buffers to the protocols. One reader/writer lock guards
// the protocols and the transmit state; the radio stack and the radios guard themselves.
//
// Thread safety: every public operation may be called from any thread.
class Audio : public AudioProtocolOwner
{
public:
    using Options = AudioOptions;

    static constexpr uint32_t UNICOM_KHZ = 122800;
    // The protocols tick on every (PROTOCOL_TICK_EVERY + 1)th engine tick.
    static constexpr uint16_t PROTOCOL_TICK_EVERY = 50;
    static constexpr uint16_t NO_RADIO = 99;
    static constexpr const char *LOCAL_TEST_SENDER = "TEST";
    static constexpr double LOCAL_TEST_LEVEL_DB = -50.0;
    static constexpr double LOCAL_TEST_PPM = 300.0;

    // Initialises GStreamer (throws std::runtime_error "Failed to initialize GStreamer" when it
    // cannot), makes both protocols and the radio stack and starts the send thread. Nothing runs
    // on the I/O context and the main loop until start().
    explicit Audio(Options options = {});
    ~Audio() override;
    Audio(const Audio &) = delete;
    Audio &operator=(const Audio &) = delete;

    // Starts the I/O thread and the main-loop thread (once; not again after stop).
    void start();
    // Stops the I/O thread, the pipelines and their main loop and the send thread, and joins all
    // three. Idempotent; the destructor calls it.
    void stop();

    // One engine tick: the protocols' one-second work on every 51st, the push-to-talk state and
    // the radios' effects on every one; then the next tick is armed.
    void tick();

    // Session.
    void setCredentials(const std::string &vid, const std::string &password, const std::string &callsign);
    void connect(const std::string &server);
    void disconnect();
    // The radio (by index) that plays the TeamSpeak 2 channel, its server and channel; two empty
    // texts end the TeamSpeak 2 session.
    void setAudioChannel(uint16_t radio, const std::string &server, const std::string &channel);
    bool isConnectedXELT() const;
    bool isConnectedTS2() const;

    // Radios, by index in registration order.
    // Keeps the transceivers of radios with reception on, copies their frequencies into their
    // radios and reports them to the network's voice service.
    void setTransceivers(const std::vector<AudioTransceiver> &transceivers);
    void setVolume(uint16_t radio, double value);
    void setRXRadio(uint16_t radio, bool on);
    void setTXRadio(uint16_t radio);
    bool effects() const;
    void setEffects(bool on);

    // Transmission.
    void setPttKey(const std::string &key);
    std::string getNextPressedKey(double seconds) const;
    // The push-to-talk key is down now (read on each call); false while receiving only.
    bool isTransmitting() const;
    // Receive only: push-to-talk transmits nothing.
    void setReceiveOnly(bool on);
    // Local microphone test: captured audio plays on the first radio and is not sent; received
    // voice is not played.
    void setAudioLocalTest(bool on);
    bool audioLocalTest() const;

    // State for the user.
    std::vector<bool> isReceiving() const;
    std::map<uint8_t, std::vector<std::string>> emittingStations() const;

    // Devices.
    std::vector<AudioDevice> listAudioDevices();
    void setDefaultDevices(const std::string &inputId, const std::string &outputId);
    // Applies the configured devices by id to the stack's capture and playback, as devices of
    // the configuration: with the record the provider lists for the id, or the id alone where it
    // lists none (the device is not plugged in, or no server answers yet); the stack plays on the
    // default device until such a device appears. An id listed only in the other direction is
    // not applied. Two empty ids do nothing (no listing).
    static void applyConfiguredDevices(RadioStack &stack, AudioDeviceProvider &provider, const std::string &inputId,
                                       const std::string &outputId);
    // How many changes the device watch has reported since start() (a device added or removed,
    // the server come or gone): raised on the watch's thread, read from any; it only grows.
    uint64_t deviceChanges() const { return m_deviceChanges.load(); }

    // The pipelines and radios (the facade registers its radios here).
    RadioStack &radioStack() { return *m_radioStack; }

    // A captured 20 ms buffer, from the capture pipeline's streaming thread: queued for the send
    // thread with a reference of its own. After stop it is dropped.
    void enqueueTXVoiceData(GstBuffer *buffer);
    // Captured buffers the send thread has finished with (sent, played or dropped) so far.
    uint64_t handledTXBuffers() const { return m_handledTX.load(); }
    // Received buffers handed to the radios so far.
    uint64_t receivedRXBuffers() const { return m_receivedRX.load(); }
    // Voice datagrams that reached either protocol so far, played or dropped.
    uint64_t receivedVoiceDatagrams() const;
    // How long the last tick held the lock and how long it took in all.
    std::chrono::nanoseconds lastTickLockHold() const { return std::chrono::nanoseconds(m_lastHoldNs.load()); }
    std::chrono::nanoseconds lastTickDuration() const { return std::chrono::nanoseconds(m_lastTickNs.load()); }
    // When the last tick began (the steady clock's time since its epoch; 0 before the first).
    std::chrono::nanoseconds lastTickStart() const { return std::chrono::nanoseconds(m_lastTickStartNs.load()); }

    // AudioProtocolOwner
    std::shared_mutex &protocolMutex() override { return m_mutex; }
    uint8_t voiceWanted() const override { return m_wanted; }
    const std::string &vid() const override { return m_vid; }
    const std::string &password() const override { return m_password; }
    const std::string &callsign() const override { return m_callsign; }
    bool localTest() const override { return m_localTest.load(); }
    std::chrono::steady_clock::time_point now() const override;
    void enqueueRX(uint16_t transceiverId, GstBuffer *buffer, const std::string &sender, uint64_t senderHash,
                   double levelDb, double ppm, bool last) override;
    void enqueueConcealment(uint16_t transceiverId, GstBuffer *buffer, uint64_t senderHash) override;

private:
    struct BufferRelease
    {
        void operator()(GstBuffer *buffer) const { gst_buffer_unref(buffer); }
    };
    using BufferRef = std::unique_ptr<GstBuffer, BufferRelease>;

    void nextTick();
    void sendBuffers();
    void sendBuffer(GstBuffer *buffer);
    void runIo();
    static void gstreamerLogHandler(GstDebugCategory *category, GstDebugLevel level, const gchar *file,
                                    const gchar *function, gint line, GObject *object, GstDebugMessage *message,
                                    gpointer data);

    // GStreamer's log lines go to our log from before its initialisation until the engine is
    // gone. The first member, so that it is released last, also when construction fails.
    struct LogHandlerUse
    {
        LogHandlerUse();
        ~LogHandlerUse();
        LogHandlerUse(const LogHandlerUse &) = delete;
        LogHandlerUse &operator=(const LogHandlerUse &) = delete;
    };
    LogHandlerUse m_logHandlerUse;

    const Options m_options;

    std::string m_vid;
    std::string m_password;
    std::string m_callsign;
    mutable std::shared_mutex m_mutex;
    uint8_t m_wanted = 0;
    uint16_t m_tickCount = 0;
    bool m_pttPressed = false;
    bool m_releaseSent = true;
    uint16_t m_txRadio = 0;
    std::atomic<bool> m_localTest{false};
    std::atomic<bool> m_receiveOnly{false};

    asio::io_context m_ioContext;
    asio::steady_timer m_tickTimer;
    std::unique_ptr<TS2AudioProtocol> m_ts2Protocol;
    std::unique_ptr<XELTAudioProtocol> m_networkProtocol;
    std::unique_ptr<AudioPtt> m_ptt;
    std::unique_ptr<RadioStack> m_radioStack;
    std::unique_ptr<AudioDeviceProvider> m_deviceProvider;
    std::shared_ptr<AudioDeviceWatch> m_deviceWatch;
    std::atomic<uint64_t> m_deviceChanges{0};

    Channel<BufferRef> m_txChannel;
    std::atomic<size_t> m_pendingTX{0};
    std::atomic<uint64_t> m_handledTX{0};
    std::atomic<uint64_t> m_receivedRX{0};
    std::atomic<bool> m_dropLogged{false};
    std::thread m_sendThread;

    std::mutex m_lifecycleMutex; // start and stop
    bool m_started = false;
    bool m_stopped = false;
    std::thread m_ioThread;
    std::thread m_loopThread;

    std::atomic<int64_t> m_lastHoldNs{0};
    std::atomic<int64_t> m_lastTickNs{0};
    std::atomic<int64_t> m_lastTickStartNs{0};
};
