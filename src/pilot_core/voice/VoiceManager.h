#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Audio.h"
#include "AudioDevice.h"
#include "AudioTransceiver.h"

// The one door into radio voice: credentials and the voice servers, the two COM radios
// (frequency, reception, transmission, volume), the own position, audio devices, the
// push-to-talk key, radio effects, the local microphone test and the state shown to the user.
// It owns the engine and the two transceiver records that describe the radios to the network's
// voice service.
//
// Radios are named by their index in registration order (0 "VHF1" for COM1, 1 "VHF2" for COM2);
// the network's voice service and the protocols know them by transceiver id. The two are kept
// apart here even though they are equal today.
//
// Thread safety: every operation may be called from any thread.
class VoiceManager
{
public:
    static constexpr size_t RADIO_COUNT = 2;

    // Makes the engine (throws std::runtime_error "Failed to initialize GStreamer" when GStreamer
    // cannot be initialised) and the two transceiver records.
    explicit VoiceManager(Audio::Options options = {});
    ~VoiceManager();
    VoiceManager(const VoiceManager &) = delete;
    VoiceManager &operator=(const VoiceManager &) = delete;

    // Devices by id, the push-to-talk key, the effects flag and the two radios with their
    // volumes in percent; then the engine starts. Once only: a second call is ignored. Throws
    // std::runtime_error when a radio's audio elements cannot be made.
    void initialize(const std::string &inputId, const std::string &outputId, const std::string &pttKey,
                    bool effects, double volumeCom1, double volumeCom2);
    // Stops the engine and joins its threads.
    void shutdown();

    // Session.
    void setCredentials(const std::string &vid, const std::string &password, const std::string &callsign);
    // Voice wanted, with the network voice server as "host" or "host:port"; the protocols connect
    // from their next one-second tick.
    void connect(const std::string &server);
    void disconnect();
    // The TeamSpeak 2 session is up.
    bool isConnected() const;
    // The use-voice value from the user interface: 0 no voice, 1 receive and transmit, 2 receive
    // only (push-to-talk then transmits nothing).
    int useVoice() const;
    void setUseVoice(int value);

    // Radios.
    // The radio that plays the TeamSpeak 2 channel, the server and the channel; two empty texts
    // end the TeamSpeak 2 session.
    void setTS2(uint16_t radio, const std::string &server, const std::string &channel);
    void setFrequency(uint16_t radio, uint32_t kHz);
    void setPosition(double latitude, double longitude, double altitudeFeet);
    void setRXRadio(uint16_t radio, bool on);
    void setTXRadio(uint16_t radio);
    void setVolume(uint16_t radio, int percent);

    // State for the user.
    bool isTransmittingVoice() const;
    std::vector<bool> isReceivingVoice() const;
    // Radio number (1, 2) -> the names of the senders heard on it.
    std::map<uint8_t, std::vector<std::string>> emittingStations() const;

    // Devices, key and effects.
    std::vector<AudioDevice> listDevices();
    // Changes of the devices the engine's device watch has reported so far (Audio::deviceChanges).
    uint64_t deviceChanges() const;
    std::string audioInput() const;
    std::string audioOutput() const;
    void setAudioInput(const std::string &id);
    void setAudioOutput(const std::string &id);
    void setPttKey(const std::string &key);
    // Waits up to the time for a key press; its key code as decimal text, or "".
    std::string getNextPressedKey(double seconds) const;
    bool effects() const;
    void setEffects(bool on);
    void setAudioLocalTest(bool on);
    bool audioLocalTest() const;

    // A copy of the transceiver records, in radio order.
    std::vector<AudioTransceiver> transceivers() const;
    Audio &audio() { return *m_audio; }

private:
    // Hands the records to the engine; called with m_transceiversMutex held, so that the
    // engine sees the updates in the order they were made.
    void updateTransceivers();

    std::unique_ptr<Audio> m_audio;
    mutable std::mutex m_transceiversMutex;
    std::vector<AudioTransceiver> m_transceivers;
    std::atomic<int> m_useVoice{0};
    std::atomic<bool> m_initialized{false};
};

// The process's voice facade while the pilot core has one (made at its initialisation, deleted
// at its shutdown); null otherwise.
extern VoiceManager *sVoiceManager;
