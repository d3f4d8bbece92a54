#include "Radio.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <gst/app/gstappsrc.h>

#include "GstElements.h"
#include "Log.h"
#include "RadioStack.h"
#include "Utility.h"

namespace
{
struct Band
{
    double frequency; // centre, Hz
    double bandwidth; // Hz
    double gain;      // dB, when effects are on
};
// The receiver's pass band: cut below and above the voice band.
constexpr Band BANDS[] = {{150.0, 150.0, -24.0}, {3000.0, 600.0, -24.0}};
constexpr guint BAND_COUNT = sizeof(BANDS) / sizeof(BANDS[0]);

// A sender is heard until this long after its last buffer.
constexpr std::chrono::milliseconds HOLD_TIME{250};
// A buffer marked last ends the sender this much sooner.
constexpr std::chrono::milliseconds LAST_BACKDATE{240};
// Playout margin ahead of a new sender's first buffer: 80 ms less what its source still holds. With
// the silence already on its way to the mixer (up to one dry piece), datagrams up to about 80 ms
// later than the first one still find voice queued ahead. An output that paused holds what it held
// as it played, from where it stopped (at most a piece more that went on its way as it paused):
// nothing of it counts against the margin of a sender who wakes it, who is heard as long after his
// first datagram as on an output that never paused.
constexpr GstClockTime PLAYOUT_MARGIN = 80 * GST_MSECOND;
// From what plays now to a new sender's first sample, where the output plays by the clock: the
// playout margin behind what is on its way to the device anyway (the device's buffer, which
// depends on the sound server, and a mixer period in each of the two mixers).
GstClockTime playoutDelay(GstClockTime deviceBuffer)
{
    return PLAYOUT_MARGIN + deviceBuffer + 2 * GstElements::VOICE_PERIOD;
}
// Received voice enters its source 20 ms at a time, a mixer's period.
constexpr gsize PIECE_BYTES = 20 * GstElements::BYTES_PER_MS;
// The most a slot's source holds: the playout margin, the datagram being played (the protocols
// hand 100 ms) and 120 ms more for datagrams that come early after one that came late. Voice that
// comes faster than it plays (a flood, or a network that held datagrams up and releases them at
// once) is dropped beyond that as it comes, so that it is never heard later than this, nor in
// front of whoever is heard next.
constexpr size_t SLOT_QUEUE_BYTES = 300 * GstElements::BYTES_PER_MS;
// A sender's buffer as the protocols hand it (100 ms): room a lost voice's concealment leaves for it.
constexpr size_t DATAGRAM_BYTES = 100 * GstElements::BYTES_PER_MS;
// Dropped voice is logged at most this often per radio.
constexpr int DROP_LOG_BURST = 3;
constexpr int64_t DROP_LOG_WINDOW_MS = 10000;
// Silence a slot's source plays when it runs dry. In use 10 ms, so that voice arriving late waits
// behind little more than it was late (the mixers hold a few pieces ahead); a speaker who talks
// keeps it from running dry, so it costs nothing then. Free 20 ms; while the radio's reception
// is off, which nobody hears, 100 ms.
constexpr size_t BUSY_SILENCE_BYTES = 10 * GstElements::BYTES_PER_MS;
constexpr size_t FREE_SILENCE_BYTES = 20 * GstElements::BYTES_PER_MS;
constexpr size_t UNHEARD_SILENCE_BYTES = 100 * GstElements::BYTES_PER_MS;

// Heterodyne whistle: Hz per ppm of frequency difference, audible range, level.
constexpr double HZ_PER_PPM = 120.0;
constexpr double MIN_BEAT_HZ = 100.0;
constexpr double MAX_BEAT_HZ = 1500.0;
constexpr double TONE_LEVEL = 0.3;
// Samples per buffer of the noise and tone sources: one tick while the radio hears a sender, so
// that changes are heard at once; longer while it hears nobody (they are silent then); 100 ms,
// as its slots' silence, while its reception is off.
constexpr int GENERATED_SAMPLES = 160;
constexpr int IDLE_GENERATED_SAMPLES = 400;
constexpr int UNHEARD_GENERATED_SAMPLES = 800;
constexpr int RED_NOISE = 10;

// Levels from the network are outside input: keep them finite.
double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}
} // namespace

double Radio::signalVolume(double level)
{
    return MathUtility::Clip(1.0 + MathUtility::Power(-93.0, (level + 93.0) / -45.0), 0.0, 1.0);
}

double Radio::noiseVolume(double level)
{
    return MathUtility::Clip(-MathUtility::Power(-93.0, (level + 93.0) / -10.0), 0.0, 1.0);
}

Radio::Radio(RadioStack &stack, const std::string &name)
    : m_name(name), m_prefix(stack.claimElementPrefix(name)), m_stack(stack), m_clock(stack.clock()),
      m_effects(stack.effects()),
      m_dropLog(DROP_LOG_BURST, DROP_LOG_WINDOW_MS)
{
    // Every element is made (and owned by one reference of ours) before any joins the pipeline.
    std::vector<GstElement *> made;
    auto make = [&](const char *factory, const std::string &role) {
        GstElement *element = GstElements::make(factory, m_prefix + role);
        made.push_back(element);
        return element;
    };
    std::array<GstElement *, SPEAKER_COUNT> sources{};
    try
    {
        m_subMixer = make("audiomixer", "mixer");
        GstElements::configureMixer(m_subMixer);
        // The radio's voices add up in floating point, unclipped, as in the stack's mixer after it.
        m_mixFormat = make("capsfilter", "mix-format");
        GstCaps *mixCaps = gst_caps_from_string(GstElements::MIX_CAPS);
        g_object_set(m_mixFormat, "caps", mixCaps, nullptr);
        gst_caps_unref(mixCaps);
        m_outVolume = make("volume", "output");
        g_object_set(m_outVolume, "volume", m_volume, nullptr);
        m_noise = make("audiotestsrc", "noise");
        g_object_set(m_noise, "wave", RED_NOISE, "volume", 0.0, "samplesperbuffer", GENERATED_SAMPLES, nullptr);
        for (int i = 0; i < SPEAKER_COUNT; ++i)
        {
            std::string slot = "slot" + std::to_string(i) + "-";
            s_speaker &speaker = m_speakers[i];
            sources[i] = make("appsrc", slot + "source");
            speaker.volume = make("volume", slot + "volume");
            speaker.equalizer = make("equalizer-nbands", slot + "equalizer");
        }
        for (int k = 0; k < TONE_COUNT; ++k)
        {
            m_tones[k] = make("audiotestsrc", "tone" + std::to_string(k));
            g_object_set(m_tones[k], "volume", 0.0, "samplesperbuffer", GENERATED_SAMPLES, nullptr);
        }
    }
    catch (...)
    {
        for (GstElement *element : made)
            gst_object_unref(element);
        throw;
    }

    for (int i = 0; i < SPEAKER_COUNT; ++i)
    {
        m_speakers[i].source = std::make_unique<VoiceSource>(sources[i]);
        m_speakers[i].source->setMaxQueued(SLOT_QUEUE_BYTES);
    }
    for (GstElement *element : made)
        stack.addElementToPipelineRx(element);
    bool linked = gst_element_link_many(m_subMixer, m_mixFormat, m_outVolume, nullptr) &&
                  stack.linkElementToMixer(m_outVolume) &&
                  gst_element_link(m_noise, m_subMixer);
    for (int i = 0; i < SPEAKER_COUNT; ++i)
    {
        s_speaker &speaker = m_speakers[i];
        linked = linked &&
                 gst_element_link_many(sources[i], speaker.volume, speaker.equalizer, m_subMixer, nullptr);
    }
    applyEffects();
    for (GstElement *tone : m_tones)
        linked = linked && gst_element_link(tone, m_subMixer);
    if (!linked)
        sLog->Error("Radio %s: failed to link its audio elements", m_name.c_str());

    updatePace();
    GstElements::answerLatencyUntilNegotiated(m_noise);
    for (GstElement *tone : m_tones)
        GstElements::answerLatencyUntilNegotiated(tone);

    // The sources are held by their VoiceSource; the other elements keep a reference of ours.
    for (GstElement *source : sources)
        gst_object_unref(source);
    if (stack.running())
    {
        for (GstElement *element : made)
            gst_element_sync_state_with_parent(element);
    }
}

Radio::~Radio()
{
    for (s_speaker &speaker : m_speakers)
    {
        for (GstElement *element : {speaker.volume, speaker.equalizer})
            gst_object_unref(element);
    }
    for (GstElement *element : m_tones)
        gst_object_unref(element);
    for (GstElement *element : {m_noise, m_subMixer, m_mixFormat, m_outVolume})
        gst_object_unref(element);
}

uint32_t Radio::frequency() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frequency;
}

void Radio::setFrequency(uint32_t kHz)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frequency = kHz;
}

double Radio::volume() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_volume;
}

void Radio::setVolume(double volume)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_volume = MathUtility::Clip(finiteOr(volume, 0.0), 0.0, 1.0);
}

bool Radio::rx() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rx;
}

void Radio::setRX(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rx = on;
    updatePace();
}

bool Radio::effects() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_effects;
}

void Radio::setEffects(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_effects = on;
    applyEffects();
    updatePace();
}

// The equalizers cut the bands with effects on and are flat with them off.
void Radio::applyEffects()
{
    for (s_speaker &speaker : m_speakers)
    {
        g_object_set(speaker.equalizer, "num-bands", BAND_COUNT, nullptr);
        for (guint i = 0; i < BAND_COUNT; ++i)
        {
            GObject *band = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(speaker.equalizer), i);
            if (band == nullptr)
                continue;
            g_object_set(band, "freq", BANDS[i].frequency, "bandwidth", BANDS[i].bandwidth, "gain",
                         m_effects ? BANDS[i].gain : 0.0, nullptr);
            g_object_unref(band);
        }
    }
}

bool Radio::isReceiving() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_speakers.begin(), m_speakers.end(), [](const s_speaker &s) { return s.hash != 0; });
}

std::vector<std::string> Radio::emittingStations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const s_speaker &speaker : m_speakers)
    {
        if (speaker.hash != 0 && !speaker.name.empty())
            names.push_back(speaker.name);
    }
    return names;
}

void Radio::enqueueRX(GstBuffer *buffer, const std::string &name, uint64_t hash, double level, double ppm, bool last)
{
    if (buffer == nullptr)
        return;
    level = finiteOr(level, 0.0);
    ppm = finiteOr(ppm, 0.0);
    std::lock_guard<std::mutex> lock(m_mutex);
    s_speaker *slot = nullptr;
    if (hash != 0)
    {
        for (s_speaker &speaker : m_speakers)
        {
            if (speaker.hash == hash)
            {
                slot = &speaker;
                break;
            }
        }
    }
    if (slot == nullptr)
    {
        for (s_speaker &speaker : m_speakers)
        {
            if (speaker.hash == 0)
            {
                slot = &speaker;
                break;
            }
        }
    }
    if (slot == nullptr)
        return; // a fifth sender is not heard

    const bool newSender = slot->hash == 0;
    if (newSender)
        g_object_set(slot->volume, "volume", signalVolume(level), nullptr);
    slot->hash = hash;
    slot->name = name;
    slot->ppm = ppm;
    slot->level = level;
    slot->lastPacket = m_clock();
    if (last)
        slot->lastPacket -= LAST_BACKDATE;

    if (newSender)
        updatePace();
    // A new sender starts behind a short playout margin, so that his next datagrams may come up
    // to about that much late without the source running dry. Where the output plays by the
    // clock, his voice is placed playoutDelay() after what plays now: as long after his first
    // datagram whenever it comes, whatever the mixers and the device hold at that moment.
    // Otherwise the margin is counted from what his source holds.
    // A sender without a hash keeps no slot and gets none: every buffer of it would add one.
    // One who goes on talking while the playback starts anew (a device picked) is placed anew on
    // the new stream: what his source held went with the old one.
    if ((newSender || !slot->placed) && hash != 0)
    {
        slot->placed = true;
        if (std::optional<GstClockTime> playing = m_stack.playoutPosition())
        {
            slot->source->pushSilenceUntil(*playing + playoutDelay(m_stack.deviceBuffer()));
        }
        else
        {
            const size_t margin = size_t(PLAYOUT_MARGIN / GST_MSECOND) * GstElements::BYTES_PER_MS;
            const size_t queued = slot->source->queuedBytes();
            if (queued < margin)
                slot->source->pushSilence(margin - queued);
        }
    }
    // In 20 ms pieces: the source asks for more (and is fed silence when there is none) only as
    // its last piece goes, not a whole datagram ahead of the end of the voice it holds.
    const size_t dropped = slot->source->push(buffer, PIECE_BYTES);
    uint64_t suppressed = 0;
    if (dropped > 0 && m_dropLog.Allow(nowMs(), suppressed))
        sLog->Warn("Radio %s: %zu ms of voice from %s dropped: it came faster than it plays (%llu more such drops "
                   "not logged before)",
                   m_name.c_str(), dropped / GstElements::BYTES_PER_MS,
                   name.empty() ? "an unnamed sender" : LogUtility::Printable(name).c_str(),
                   static_cast<unsigned long long>(suppressed));
}

void Radio::enqueueConcealment(GstBuffer *buffer, uint64_t hash)
{
    if (buffer == nullptr || hash == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (s_speaker &speaker : m_speakers)
    {
        if (speaker.hash == hash)
        {
            speaker.source->fillLostTime(buffer, PIECE_BYTES, DATAGRAM_BYTES);
            return;
        }
    }
}

bool Radio::holdsSound() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_speakers.begin(), m_speakers.end(),
                       [](const s_speaker &s) { return s.source->holdsSound(); });
}

int64_t Radio::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock().time_since_epoch()).count();
}

void Radio::restartSources()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (s_speaker &speaker : m_speakers)
    {
        speaker.source->restart();
        speaker.placed = false;
    }
}

void Radio::updatePace()
{
    for (s_speaker &speaker : m_speakers)
        speaker.source->setDrySilence(speaker.hash != 0 ? BUSY_SILENCE_BYTES
                                      : m_rx            ? FREE_SILENCE_BYTES
                                                        : UNHEARD_SILENCE_BYTES);
    const auto senders = std::count_if(m_speakers.begin(), m_speakers.end(), [](const s_speaker &s) { return s.hash != 0; });
    // The noise sounds with a sender, the whistles with two.
    const int idle = m_rx ? IDLE_GENERATED_SAMPLES : UNHEARD_GENERATED_SAMPLES;
    const int noise = m_rx && m_effects && senders >= 1 ? GENERATED_SAMPLES : idle;
    const int tones = m_rx && m_effects && senders >= 2 ? GENERATED_SAMPLES : idle;
    if (noise != m_noisePace)
    {
        m_noisePace = noise;
        g_object_set(m_noise, "samplesperbuffer", noise, nullptr);
    }
    if (tones != m_tonePace)
    {
        m_tonePace = tones;
        for (GstElement *tone : m_tones)
            g_object_set(tone, "samplesperbuffer", tones, nullptr);
    }
}

void Radio::setIfChanged(GstElement *element, const char *property, double value, double &last)
{
    if (value == last)
        return;
    last = value;
    g_object_set(element, property, value, nullptr);
}

void Radio::tick(bool transmitting)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto now = m_clock();

    setIfChanged(m_outVolume, "volume", transmitting ? 0.0 : (m_rx ? m_volume : 0.0), m_setOutVolume);

    // Senders whose last buffer is old enough end, with a squelch click.
    auto threshold = now - HOLD_TIME;
    double best = -999.0;
    for (s_speaker &speaker : m_speakers)
    {
        if (speaker.hash == 0)
            continue;
        if (speaker.lastPacket <= threshold)
        {
            speaker.hash = 0;
            speaker.name.clear();
            if (m_effects)
                RadioStack::playMicClip(false, *speaker.source);
        }
        else
        {
            best = std::max(best, speaker.level);
        }
    }
    updatePace();
    if (best != m_lastBest)
    {
        m_lastBest = best;
        sLog->Debug("Radio %s RX attenuation %f dB", m_name.c_str(), best);
    }

    setIfChanged(m_noise, "volume", (m_effects && best > -100.0) ? noiseVolume(best) : 0.0, m_setNoiseVolume);

    // The strongest sender plays at its level's volume; weaker ones are pushed under it.
    std::array<double, SPEAKER_COUNT> volumes{};
    for (int i = 0; i < SPEAKER_COUNT; ++i)
    {
        s_speaker &speaker = m_speakers[i];
        if (speaker.hash == 0)
            continue;
        double v = signalVolume(speaker.level);
        if (best > speaker.level)
            v = MathUtility::Clip(MathUtility::Power(10.0, (speaker.level - best) / 20.0) * v, 0.0, 1.0);
        volumes[i] = v;
        g_object_set(speaker.volume, "volume", v, nullptr);
    }

    // Overlapping senders on slightly different frequencies whistle at their difference.
    std::array<Beat, TONE_COUNT> beats{};
    size_t kept = 0;
    for (int i = 0; i < SPEAKER_COUNT; ++i)
    {
        for (int j = i + 1; j < SPEAKER_COUNT; ++j)
        {
            if (m_speakers[i].hash == 0 || m_speakers[j].hash == 0)
                continue;
            double f = std::fabs(m_speakers[i].ppm - m_speakers[j].ppm) * HZ_PER_PPM;
            if (f >= MIN_BEAT_HZ && f <= MAX_BEAT_HZ && kept < beats.size())
                beats[kept++] = {f, std::max(0.01, std::min(volumes[i], volumes[j]))};
        }
    }
    // Logged when the whistles change, not on every tick.
    bool changed = kept != m_lastBeatCount;
    for (size_t k = 0; k < kept && !changed; ++k)
        changed = beats[k].frequency != m_lastBeats[k].frequency;
    if (changed)
    {
        for (size_t k = 0; k < kept; ++k)
            sLog->Debug("Radio %s whistle #%zu at %f Hz, volume %f", m_name.c_str(), k, beats[k].frequency,
                        beats[k].amplitude);
        m_lastBeats = beats;
        m_lastBeatCount = kept;
    }

    for (size_t k = 0; k < TONE_COUNT; ++k)
    {
        if (m_effects && k < kept)
        {
            setIfChanged(m_tones[k], "freq", beats[k].frequency, m_setToneFrequencies[k]);
            setIfChanged(m_tones[k], "volume", beats[k].amplitude * TONE_LEVEL, m_setToneVolumes[k]);
        }
        else
        {
            setIfChanged(m_tones[k], "volume", 0.0, m_setToneVolumes[k]);
        }
    }
}
