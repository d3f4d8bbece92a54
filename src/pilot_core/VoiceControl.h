#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AudioDevice.h"

class VoiceManager;

// Radio voice as the pilot core and the UI-link handlers use it: the operations of the voice
// facade (VoiceManager). The plugin runs the facade behind it (VoiceManagerControl); tests put a
// fake in its place. Radios are numbered from 0 (COM1) as in the facade. Every operation may be
// called from any thread.
class VoiceControl
{
public:
    virtual ~VoiceControl() = default;

    virtual void initialize(const std::string &inputId, const std::string &outputId, const std::string &pttKey,
                            bool effects, double volumeCom1, double volumeCom2) = 0;
    virtual void shutdown() = 0;

    virtual void setCredentials(const std::string &vid, const std::string &password, const std::string &callsign) = 0;
    virtual void connect(const std::string &server) = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    virtual int useVoice() const = 0;
    virtual void setUseVoice(int value) = 0;

    virtual void setTS2(uint16_t radio, const std::string &server, const std::string &channel) = 0;
    virtual void setFrequency(uint16_t radio, uint32_t kHz) = 0;
    virtual void setPosition(double latitude, double longitude, double altitudeFeet) = 0;
    virtual void setRXRadio(uint16_t radio, bool on) = 0;
    virtual void setTXRadio(uint16_t radio) = 0;
    virtual void setVolume(uint16_t radio, int percent) = 0;

    virtual bool isTransmittingVoice() const = 0;
    virtual std::vector<bool> isReceivingVoice() const = 0;
    virtual std::map<uint8_t, std::vector<std::string>> emittingStations() const = 0;

    virtual std::vector<AudioDevice> listDevices() = 0;
    // How many changes of the audio devices (a device added or removed, the sound server come or
    // gone) the device watch has reported so far; it only grows. Never blocks.
    virtual uint64_t deviceChanges() const = 0;
    virtual void setAudioInput(const std::string &id) = 0;
    virtual void setAudioOutput(const std::string &id) = 0;
    virtual void setPttKey(const std::string &key) = 0;
    // Waits up to the time for a key press; its key code as decimal text, or "".
    virtual std::string getNextPressedKey(double seconds) const = 0;
    virtual bool effects() const = 0;
    virtual void setEffects(bool on) = 0;
    virtual void setAudioLocalTest(bool on) = 0;
    virtual bool audioLocalTest() const = 0;
};

// The plugin's voice: the voice facade with its audio engine. Making it initialises GStreamer
// (std::runtime_error when that fails). While it lives, sVoiceManager points at its facade.
class VoiceManagerControl final : public VoiceControl
{
public:
    VoiceManagerControl();
    // With the voice service's public signing key (64 hexadecimal characters) in place of the
    // built-in one.
    explicit VoiceManagerControl(const std::string &voiceServerKey);
    ~VoiceManagerControl() override;

    void initialize(const std::string &inputId, const std::string &outputId, const std::string &pttKey, bool effects,
                    double volumeCom1, double volumeCom2) override;
    void shutdown() override;
    void setCredentials(const std::string &vid, const std::string &password, const std::string &callsign) override;
    void connect(const std::string &server) override;
    void disconnect() override;
    bool isConnected() const override;
    int useVoice() const override;
    void setUseVoice(int value) override;
    void setTS2(uint16_t radio, const std::string &server, const std::string &channel) override;
    void setFrequency(uint16_t radio, uint32_t kHz) override;
    void setPosition(double latitude, double longitude, double altitudeFeet) override;
    void setRXRadio(uint16_t radio, bool on) override;
    void setTXRadio(uint16_t radio) override;
    void setVolume(uint16_t radio, int percent) override;
    bool isTransmittingVoice() const override;
    std::vector<bool> isReceivingVoice() const override;
    std::map<uint8_t, std::vector<std::string>> emittingStations() const override;
    std::vector<AudioDevice> listDevices() override;
    uint64_t deviceChanges() const override;
    void setAudioInput(const std::string &id) override;
    void setAudioOutput(const std::string &id) override;
    void setPttKey(const std::string &key) override;
    std::string getNextPressedKey(double seconds) const override;
    bool effects() const override;
    void setEffects(bool on) override;
    void setAudioLocalTest(bool on) override;
    bool audioLocalTest() const override;

private:
    std::unique_ptr<VoiceManager> m_voice;
};
