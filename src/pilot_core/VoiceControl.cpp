/*
 * Puts the VoiceControl interface in front of a VoiceManager that each control object makes and
 * owns. Both constructors fill m_voice and nothing here empties it afterwards, so the methods
 * forward their arguments and results without a null check. The constructors also publish the
 * manager through the global sVoiceManager, for code that reaches voice without holding a control,
 * and the destructor withdraws it. No state is kept here besides that pointer and the owned
 * manager.
 */
#include "VoiceControl.h"

#include "VoiceManager.h"

VoiceManagerControl::VoiceManagerControl() : m_voice(std::make_unique<VoiceManager>())
{
    // Only a plain pointer is published; ownership stays with m_voice, so the global is valid no
    // longer than this object.
    sVoiceManager = m_voice.get();
}

VoiceManagerControl::VoiceManagerControl(const std::string &voiceServerKey)
{
    // Only the key is set here; every other option keeps the default that AudioOptions gives it.
    // The manager takes its options at construction, so the key has to be in place before
    // make_unique runs.
    AudioOptions options;
    options.voiceServerKey = voiceServerKey;
    m_voice = std::make_unique<VoiceManager>(std::move(options));
    sVoiceManager = m_voice.get();
}

VoiceManagerControl::~VoiceManagerControl()
{
    // Clears the global only if it still points at this object's manager. If a second control was
    // made before this one is destroyed, the global already belongs to the newer one and must
    // stay. The body of a destructor runs before the members are destroyed, so the pointer is gone
    // before the manager is freed.
    if (sVoiceManager == m_voice.get())
        sVoiceManager = nullptr;
}

void VoiceManagerControl::initialize(const std::string &inputId, const std::string &outputId,
                                     const std::string &pttKey, bool effects, double volumeCom1, double volumeCom2)
{
    m_voice->initialize(inputId, outputId, pttKey, effects, volumeCom1, volumeCom2);
}

void VoiceManagerControl::shutdown() { m_voice->shutdown(); }
void VoiceManagerControl::setCredentials(const std::string &vid, const std::string &password,
                                         const std::string &callsign)
{
    m_voice->setCredentials(vid, password, callsign);
}
void VoiceManagerControl::connect(const std::string &server) { m_voice->connect(server); }
void VoiceManagerControl::disconnect() { m_voice->disconnect(); }
bool VoiceManagerControl::isConnected() const { return m_voice->isConnected(); }
int VoiceManagerControl::useVoice() const { return m_voice->useVoice(); }
void VoiceManagerControl::setUseVoice(int value) { m_voice->setUseVoice(value); }
void VoiceManagerControl::setTS2(uint16_t radio, const std::string &server, const std::string &channel)
{
    m_voice->setTS2(radio, server, channel);
}
void VoiceManagerControl::setFrequency(uint16_t radio, uint32_t kHz) { m_voice->setFrequency(radio, kHz); }
void VoiceManagerControl::setPosition(double latitude, double longitude, double altitudeFeet)
{
    m_voice->setPosition(latitude, longitude, altitudeFeet);
}
void VoiceManagerControl::setRXRadio(uint16_t radio, bool on) { m_voice->setRXRadio(radio, on); }
void VoiceManagerControl::setTXRadio(uint16_t radio) { m_voice->setTXRadio(radio); }
void VoiceManagerControl::setVolume(uint16_t radio, int percent) { m_voice->setVolume(radio, percent); }
bool VoiceManagerControl::isTransmittingVoice() const { return m_voice->isTransmittingVoice(); }
std::vector<bool> VoiceManagerControl::isReceivingVoice() const { return m_voice->isReceivingVoice(); }
std::map<uint8_t, std::vector<std::string>> VoiceManagerControl::emittingStations() const
{
    return m_voice->emittingStations();
}
std::vector<AudioDevice> VoiceManagerControl::listDevices() { return m_voice->listDevices(); }
uint64_t VoiceManagerControl::deviceChanges() const { return m_voice->deviceChanges(); }
void VoiceManagerControl::setAudioInput(const std::string &id) { m_voice->setAudioInput(id); }
void VoiceManagerControl::setAudioOutput(const std::string &id) { m_voice->setAudioOutput(id); }
void VoiceManagerControl::setPttKey(const std::string &key) { m_voice->setPttKey(key); }
std::string VoiceManagerControl::getNextPressedKey(double seconds) const { return m_voice->getNextPressedKey(seconds); }
bool VoiceManagerControl::effects() const { return m_voice->effects(); }
void VoiceManagerControl::setEffects(bool on) { m_voice->setEffects(on); }
void VoiceManagerControl::setAudioLocalTest(bool on) { m_voice->setAudioLocalTest(on); }
bool VoiceManagerControl::audioLocalTest() const { return m_voice->audioLocalTest(); }
