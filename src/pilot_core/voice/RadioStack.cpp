#include "RadioStack.h"

#include <algorithm>
#include <random>

#include "GstElements.h"
#include "Log.h"
#include "MicClips.h"
#include "NumberText.h"
#include "Radio.h"

namespace
{
// Nothing to be heard this long, the playback pipeline pauses.
constexpr auto IDLE_SUSPEND_AFTER = std::chrono::seconds(1);

// The generator that picks receive clicks, seeded once from the system's random device.
std::mutex s_randomMutex;
std::minstd_rand &randomGenerator()
{
    static std::minstd_rand generator = [] {
        std::random_device device("/dev/urandom");
        // A seed of 0 becomes 1 (the engine's rule for a zero state).
        return std::minstd_rand(device());
    }();
    return generator;
}
} // namespace

RadioStack::RadioStack(CaptureCallback onCapture, Elements elements, Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
    m_playback = std::make_unique<PlaybackChain>(elements.sink);
    m_capture = std::make_unique<CaptureChain>(elements.source, std::move(onCapture));
    m_supervisor = std::make_unique<PipelineSupervisor>(*m_playback, *m_capture, static_cast<PlaybackUsers &>(*this));
}

RadioStack::~RadioStack()
{
    stop();
    // The radios' sources go with the playback; the bus handlers are off once both pipelines are
    // released, and the supervisor waits for one still running before it lets its loop go.
    m_playback->release();
    m_capture->release();
    m_supervisor->release();
}

void RadioStack::addElementToPipelineRx(GstElement *element)
{
    m_playback->add(element);
}

bool RadioStack::linkElementToMixer(GstElement *element)
{
    return m_playback->linkToMixer(element);
}

// -------------------------------------------------------------------------------------------------
// Radios

std::string RadioStack::claimElementPrefix(const std::string &radioName)
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    std::string prefix = radioName + "-";
    for (int n = 2; std::find(m_prefixes.begin(), m_prefixes.end(), prefix) != m_prefixes.end(); ++n)
        prefix = radioName + "~" + NumberText::IntToText(n) + "-";
    m_prefixes.push_back(prefix);
    return prefix;
}

void RadioStack::registerRadio(uint16_t id, std::shared_ptr<Radio> radio)
{
    if (!radio)
        return;
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    m_radios.push_back(radio);
    m_radioById[id] = std::move(radio);
}

std::shared_ptr<Radio> RadioStack::getRadio(size_t index) const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    return index < m_radios.size() ? m_radios[index] : nullptr;
}

std::shared_ptr<Radio> RadioStack::radioById(uint16_t id) const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    auto it = m_radioById.find(id);
    return it != m_radioById.end() ? it->second : nullptr;
}

std::optional<uint16_t> RadioStack::transceiverIdAt(size_t index) const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    if (index >= m_radios.size())
        return std::nullopt;
    for (const auto &[id, radio] : m_radioById)
    {
        if (radio == m_radios[index])
            return id;
    }
    return std::nullopt; // its id was taken over by a radio registered later
}

std::vector<uint16_t> RadioStack::activeTransceivers() const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    std::vector<uint16_t> ids;
    for (const auto &[id, radio] : m_radioById)
    {
        if (radio->rx())
            ids.push_back(id);
    }
    return ids;
}

std::vector<bool> RadioStack::isReceiving() const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    std::vector<bool> flags;
    for (const auto &radio : m_radios)
        flags.push_back(radio->isReceiving());
    return flags;
}

std::map<uint8_t, std::vector<std::string>> RadioStack::emittingStations() const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    std::map<uint8_t, std::vector<std::string>> stations;
    for (size_t i = 0; i < m_radios.size() && i < 255; ++i)
        stations[static_cast<uint8_t>(i + 1)] = m_radios[i]->emittingStations();
    return stations;
}

void RadioStack::enqueueRX(uint16_t id, GstBuffer *buffer, const std::string &name, uint64_t hash, double level,
                           double ppm, bool last)
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    auto it = m_radioById.find(id);
    if (it == m_radioById.end())
        return;
    markActivityLocked();
    it->second->enqueueRX(buffer, name, hash, level, ppm, last);
}

void RadioStack::enqueueConcealment(uint16_t id, GstBuffer *buffer, uint64_t hash)
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    auto it = m_radioById.find(id);
    if (it != m_radioById.end())
        it->second->enqueueConcealment(buffer, hash);
}

void RadioStack::tick(bool ptt, uint16_t txRadio)
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    for (size_t i = 0; i < m_radios.size(); ++i)
        m_radios[i]->tick(i == txRadio ? ptt : false);
    if (!ptt && m_lastPtt && m_effects)
    {
        markActivityLocked();
        playMicClip(true, m_playback->clicks());
    }
    m_lastPtt = ptt;

    // A sender still heard, or sound still waiting in a source (voice a sender left as its slot
    // ended, a click), keeps the playback going; a second after the last of it everything has
    // played out.
    if (m_playback->clicks().holdsSound() || std::any_of(m_radios.begin(), m_radios.end(), [](const auto &radio) {
            return radio->isReceiving() || radio->holdsSound();
        }))
        markActivityLocked();
    else if (m_suspendWhenIdle && !m_wantSleep && m_clock() - m_lastActivity >= IDLE_SUSPEND_AFTER)
        requestSleepLocked(true);
}

// -------------------------------------------------------------------------------------------------
// The output's sleep while nothing is to be heard

void RadioStack::setSuspendWhenIdle(bool on)
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    m_suspendWhenIdle = on;
    m_lastActivity = m_clock();
    if (!on && m_wantSleep)
        requestSleepLocked(false);
}

bool RadioStack::suspended() const
{
    // Voice that came has the playback started again at once (on the main loop's thread).
    return m_wantSleep.load() && m_playback->asleep();
}

void RadioStack::markActivityLocked()
{
    m_lastActivity = m_clock();
    if (m_wantSleep)
        requestSleepLocked(false);
}

void RadioStack::requestSleepLocked(bool sleep)
{
    m_wantSleep = sleep;
    // Applied on the main loop's thread: the callers (ticks, received voice) never wait for the
    // pipeline. The latest request wins.
    m_supervisor->sleepOrWakeSoon();
}

void RadioStack::withdrawSleep()
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    m_wantSleep = false;
    m_lastActivity = m_clock();
}

void RadioStack::restartSources()
{
    // The streams start again from time 0; a second idle lets the output sleep again.
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    m_playback->clicks().restart();
    for (const auto &radio : m_radios)
        radio->restartSources();
    m_wantSleep = false;
    m_lastActivity = m_clock();
}

std::optional<GstClockTime> RadioStack::playoutPosition() const
{
    return m_playback->position();
}

GstClockTime RadioStack::deviceBuffer() const
{
    return m_playback->deviceBuffer();
}

bool RadioStack::effects() const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    return m_effects;
}

void RadioStack::setEffects(bool on)
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    for (const auto &radio : m_radios)
        radio->setEffects(on);
    m_effects = on;
}

void RadioStack::playMicClip(bool transmit, VoiceSource &source)
{
    size_t index = 0;
    if (!transmit)
    {
        std::lock_guard<std::mutex> lock(s_randomMutex);
        index = std::uniform_int_distribution<size_t>(1, MIC_CLIP_COUNT - 1)(randomGenerator());
    }
    source.pushStatic(micclips[index].samples, micclips[index].bytes);
}

// -------------------------------------------------------------------------------------------------
// The pipelines' life and the devices: the supervisor's

void RadioStack::setDeviceWatch(AudioDeviceWatch *watch)
{
    m_supervisor->setDeviceWatch(watch);
}

void RadioStack::devicesChanged()
{
    m_supervisor->devicesChanged();
}

void RadioStack::run()
{
    m_supervisor->run();
}

void RadioStack::stop()
{
    m_supervisor->stop();
}

bool RadioStack::running() const
{
    return m_supervisor->running();
}

std::string RadioStack::lastError() const
{
    return m_supervisor->lastError();
}

bool RadioStack::failed(bool input) const
{
    return m_supervisor->failed(sideOf(input));
}

bool RadioStack::away(bool input) const
{
    return m_supervisor->away(sideOf(input));
}

bool RadioStack::awaited(bool input) const
{
    return m_supervisor->awaited(sideOf(input));
}

AudioDevice RadioStack::inputDevice() const
{
    return m_supervisor->device(PipelineSupervisor::INPUT);
}

AudioDevice RadioStack::outputDevice() const
{
    return m_supervisor->device(PipelineSupervisor::OUTPUT);
}

void RadioStack::setInputDevice(const AudioDevice &device, DeviceOrigin origin)
{
    if (!device.input)
    {
        sLog->Error("invalid input device");
        return;
    }
    m_supervisor->setDevice(PipelineSupervisor::INPUT, device, origin);
}

void RadioStack::setOutputDevice(const AudioDevice &device, DeviceOrigin origin)
{
    if (!device.output)
    {
        sLog->Error("invalid output device");
        return;
    }
    m_supervisor->setDevice(PipelineSupervisor::OUTPUT, device, origin);
}

void RadioStack::clearGstElementDevice(GstElement *element)
{
    GstElements::clearDevice(element);
}

bool RadioStack::setGstElementDevice(GstElement *element, const AudioDevice &device)
{
    return GstElements::setDevice(element, device);
}
