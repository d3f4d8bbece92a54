/*
 * Puts one facade over the audio engine: most calls pass straight through to it, with percentages
 * turned into factors and device ids into device records on the way. The facade itself keeps the
 * transceiver records, the use-voice value and the flag that lets initialisation run once. A
 * change of frequency or position is made in the records under their mutex, and the whole set is
 * then handed to the engine before the mutex is released. Radios are built and registered during
 * initialisation, before the engine starts.
 */
#include "VoiceManager.h"

#include <cmath>
#include <limits>
#include <random>

#include "Log.h"
#include "Radio.h"

VoiceManager *sVoiceManager = nullptr;

namespace
{
// The two COM radios: name, transceiver id, reception at start.
struct RadioSetup
{
    const char *name;
    uint16_t transceiverId;
    bool rx;
};
// The position in this table is the radio index used throughout the class, and also the index of
// the radio's transceiver record. Only the first radio receives at start.
constexpr RadioSetup RADIOS[VoiceManager::RADIO_COUNT] = {{"VHF1", 0, true}, {"VHF2", 1, false}};

// Receive-only use of voice as the user interface sends it.
constexpr int USE_VOICE_RECEIVE_ONLY = 2;

// Frequency offsets of the transceivers, uniform in [-5, 5) ppm, drawn one after the other from
// one generator seeded from the system's random source.
std::vector<float> frequencyOffsets(size_t count)
{
    std::random_device device("/dev/urandom");
    std::minstd_rand generator(device()); // a seed of 0 becomes 1
    std::vector<float> offsets;
    for (size_t i = 0; i < count; ++i)
    {
        double draw = std::generate_canonical<double, std::numeric_limits<double>::digits>(generator);
        // A draw of 0.25 gives -2.5 ppm. A draw of 0.99999999 gives 4.9999999, which has no float
        // of its own and rounds to 5.0f, hence the check below.
        float ppm = static_cast<float>(draw * 10.0 - 5.0);
        // Rounding to float may reach the open end.
        if (ppm >= 5.0f)
            ppm = std::nextafter(5.0f, 0.0f);
        offsets.push_back(ppm);
    }
    return offsets;
}
} // namespace

VoiceManager::VoiceManager(Audio::Options options) : m_audio(std::make_unique<Audio>(std::move(options)))
{
    // The offsets are drawn once here and stay with the records, so each radio keeps its ppm for
    // the life of this object. No lock is needed, as no other thread can know the object yet.
    std::vector<float> offsets = frequencyOffsets(RADIO_COUNT);
    for (size_t i = 0; i < RADIO_COUNT; ++i)
    {
        AudioTransceiver transceiver;
        transceiver.id = RADIOS[i].transceiverId;
        transceiver.ppm = offsets[i];
        m_transceivers.push_back(transceiver);
    }
}

VoiceManager::~VoiceManager() = default;

void VoiceManager::initialize(const std::string &inputId, const std::string &outputId, const std::string &pttKey,
                              bool effects, double volumeCom1, double volumeCom2)
{
    sLog->Info("Initializing Voice Manager ...");
    // The exchange sets the flag and reads its old value in one step, so of two threads calling at
    // once only one goes on. Shutdown does not clear the flag, so a call after it ends here too.
    if (m_initialized.exchange(true))
    {
        sLog->Warn("Voice Manager is initialized already");
        return;
    }
    m_audio->setDefaultDevices(inputId, outputId);
    m_audio->setPttKey(pttKey);
    m_audio->setEffects(effects);

    const double volumes[RADIO_COUNT] = {volumeCom1, volumeCom2};
    std::shared_ptr<Radio> radios[RADIO_COUNT];
    // All radios are made before the first is registered, so a constructor that throws leaves none
    // of them in the engine's radio stack.
    for (size_t i = 0; i < RADIO_COUNT; ++i)
    {
        radios[i] = std::make_shared<Radio>(m_audio->radioStack(), RADIOS[i].name);
        radios[i]->setRX(RADIOS[i].rx);
    }
    for (size_t i = 0; i < RADIO_COUNT; ++i)
        radios[i]->setVolume(volumes[i] / 100.0);
    // Registration goes by transceiver id and comes before the start, so that the engine does not
    // begin without its radios.
    for (size_t i = 0; i < RADIO_COUNT; ++i)
        m_audio->radioStack().registerRadio(RADIOS[i].transceiverId, radios[i]);
    m_audio->start();
}

void VoiceManager::shutdown()
{
    sLog->Info("Shutting down Voice Manager ...");
    m_audio->stop();
}

// -------------------------------------------------------------------------------------------------
// Session

void VoiceManager::setCredentials(const std::string &vid, const std::string &password, const std::string &callsign)
{
    m_audio->setCredentials(vid, password, callsign);
}

void VoiceManager::connect(const std::string &server)
{
    m_audio->connect(server);
}

void VoiceManager::disconnect()
{
    m_audio->disconnect();
}

bool VoiceManager::isConnected() const
{
    // This reflects the TeamSpeak 2 session alone and says nothing about the server passed to
    // connect().
    return m_audio->isConnectedTS2();
}

int VoiceManager::useVoice() const
{
    return m_useVoice.load();
}

void VoiceManager::setUseVoice(int value)
{
    m_useVoice = value;
    // Only 2 turns receive-only on; 0 and 1 both turn it off. A value of 0 does not end a session
    // here, which takes a call of disconnect().
    m_audio->setReceiveOnly(value == USE_VOICE_RECEIVE_ONLY);
}

// -------------------------------------------------------------------------------------------------
// Radios

void VoiceManager::setTS2(uint16_t radio, const std::string &server, const std::string &channel)
{
    m_audio->setAudioChannel(radio, server, channel);
}

void VoiceManager::setFrequency(uint16_t radio, uint32_t kHz)
{
    std::lock_guard<std::mutex> lock(m_transceiversMutex);
    // An unknown radio index is ignored, and the engine is not told anything.
    if (radio >= m_transceivers.size())
        return;
    m_transceivers[radio].frequency = kHz;
    updateTransceivers();
}

void VoiceManager::setPosition(double latitude, double longitude, double altitudeFeet)
{
    std::lock_guard<std::mutex> lock(m_transceiversMutex);
    for (AudioTransceiver &transceiver : m_transceivers)
    {
        transceiver.latitude = latitude;
        transceiver.longitude = longitude;
        transceiver.altitude = altitudeFeet;
    }
    updateTransceivers();
}

void VoiceManager::setRXRadio(uint16_t radio, bool on)
{
    // The engine switches reception before the records are handed over again, and it does so
    // outside the records' mutex. The records themselves are not changed here.
    m_audio->setRXRadio(radio, on);
    std::lock_guard<std::mutex> lock(m_transceiversMutex);
    updateTransceivers();
}

void VoiceManager::setTXRadio(uint16_t radio)
{
    m_audio->setTXRadio(radio);
}

void VoiceManager::setVolume(uint16_t radio, int percent)
{
    // Dividing by 100.0 keeps the fraction: 80 becomes 0.8, where an integer division would give
    // 0. The range is not limited here.
    m_audio->setVolume(radio, percent / 100.0);
}

void VoiceManager::updateTransceivers()
{
    // The caller already holds m_transceiversMutex, which is not recursive, so locking it here
    // again would be an error. The full set goes over each time, not just the changed record.
    m_audio->setTransceivers(m_transceivers);
}

std::vector<AudioTransceiver> VoiceManager::transceivers() const
{
    std::lock_guard<std::mutex> lock(m_transceiversMutex);
    return m_transceivers;
}

// -------------------------------------------------------------------------------------------------
// State for the user

bool VoiceManager::isTransmittingVoice() const
{
    return m_audio->isTransmitting();
}

std::vector<bool> VoiceManager::isReceivingVoice() const
{
    return m_audio->isReceiving();
}

std::map<uint8_t, std::vector<std::string>> VoiceManager::emittingStations() const
{
    return m_audio->emittingStations();
}

// -------------------------------------------------------------------------------------------------
// Devices, key and effects

std::vector<AudioDevice> VoiceManager::listDevices()
{
    std::vector<AudioDevice> devices = m_audio->listAudioDevices();
    const std::string input = audioInput();
    const std::string output = audioOutput();
    for (AudioDevice &device : devices)
    {
        // An id counts only for its own direction, so an output device that shares its id with the
        // chosen input is not marked by it. An empty chosen id marks no device, even one whose own
        // id is empty.
        device.selected = (device.input && !input.empty() && device.id == input) ||
                          (device.output && !output.empty() && device.id == output);
    }
    return devices;
}

uint64_t VoiceManager::deviceChanges() const
{
    return m_audio->deviceChanges();
}

std::string VoiceManager::audioInput() const
{
    return m_audio->radioStack().inputDevice().id;
}

std::string VoiceManager::audioOutput() const
{
    return m_audio->radioStack().outputDevice().id;
}

void VoiceManager::setAudioInput(const std::string &id)
{
    // Only the id and the direction are filled in; the other fields keep their defaults, so the id
    // alone has to identify the device.
    AudioDevice device;
    device.id = id;
    device.input = true;
    m_audio->radioStack().setInputDevice(device);
}

void VoiceManager::setAudioOutput(const std::string &id)
{
    AudioDevice device;
    device.id = id;
    device.output = true;
    m_audio->radioStack().setOutputDevice(device);
}

void VoiceManager::setPttKey(const std::string &key)
{
    m_audio->setPttKey(key);
}

std::string VoiceManager::getNextPressedKey(double seconds) const
{
    return m_audio->getNextPressedKey(seconds);
}

bool VoiceManager::effects() const
{
    return m_audio->effects();
}

void VoiceManager::setEffects(bool on)
{
    m_audio->setEffects(on);
}

void VoiceManager::setAudioLocalTest(bool on)
{
    m_audio->setAudioLocalTest(on);
}

bool VoiceManager::audioLocalTest() const
{
    return m_audio->audioLocalTest();
}
