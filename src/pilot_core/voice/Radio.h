#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <memory>
#include <vector>

#include <gst/gst.h>

#include "GstElements.h"
#include "VoiceSource.h"
#include "WarningLimiter.h"

class RadioStack;

// One COM radio of the receive chain: four speaker slots (one per sender heard at the same
// time), each with its own app source, volume and band-limiting equalizer, a receiver noise
// source, three heterodyne whistle tones and the radio's output volume, all mixed into the
// stack's mixer. The engine's 20 ms tick recomputes every effect parameter.
//
// Made by the voice facade after the stack exists and shared with the stack (registerRadio).
// Every operation is safe to call from any thread.
class Radio
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int SPEAKER_COUNT = 4;
    static constexpr int TONE_COUNT = 3;

    // Builds the radio's branch in the stack's playback pipeline. The radio starts with the
    // stack's effects setting, reception on, volume 0.5 and frequency 0.
    explicit Radio(RadioStack &stack, const std::string &name = "unknown");
    ~Radio();
    Radio(const Radio &) = delete;
    Radio &operator=(const Radio &) = delete;

    const std::string &name() const { return m_name; }
    // Prefix of the names of the radio's elements in the playback pipeline: "<prefix>slot<i>-volume",
    // "<prefix>slot<i>-source", "<prefix>slot<i>-equalizer", "<prefix>noise", "<prefix>tone<k>",
    // "<prefix>mixer", "<prefix>mix-format", "<prefix>output". It is the radio's name and "-",
    // made unique within the pipeline.
    const std::string &elementPrefix() const { return m_prefix; }

    uint32_t frequency() const;
    void setFrequency(uint32_t kHz);
    // Output volume 0..1 (values outside are clipped).
    double volume() const;
    void setVolume(double volume);
    // Reception on or off.
    bool rx() const;
    void setRX(bool on);

    // Radio effects: equalizer cut (-24 dB bands), noise, whistles and receive clicks.
    bool effects() const;
    void setEffects(bool on);

    // Any speaker slot in use.
    bool isReceiving() const;
    // Any slot's source still holds sound to play (voice, its margin or a click), in use or not.
    bool holdsSound() const;
    // The names of the senders in use, in slot order; unnamed senders are left out.
    std::vector<std::string> emittingStations() const;

    // The slots' streams start again from time 0, with the playback pipeline (before it starts):
    // each sender is placed anew with his next buffer.
    void restartSources();

    // Plays one buffer of 8 kHz 16-bit mono PCM from a sender: its name ("" when unnamed), hash
    // (0: anonymous, never keeps a slot), received level in dB, frequency offset in ppm, and whether
    // it is the sender's last. A sender keeps its slot; a new sender takes the first free one;
    // with all four in use the buffer is dropped. A new sender's voice starts behind a playout
    // margin of about 100 ms, so that its later datagrams may arrive late without a hole in the speech.
    // A slot holds at most 300 ms: voice that comes faster than it plays is dropped beyond that
    // (logged). The caller keeps its reference to the buffer.
    void enqueueRX(GstBuffer *buffer, const std::string &name, uint64_t hash, double level, double ppm,
                   bool last);

    // The concealment of voice a sender lost just before his next buffer (see enqueueRX), which
    // follows it: it plays in his slot where the slot has not yet played silence in the lost
    // voice's place, and as far as the slot has room for it and his next buffer, so that what
    // follows plays where it would have had nothing been lost, never later. Nothing for a sender
    // without a slot (or without a hash).
    void enqueueConcealment(GstBuffer *buffer, uint64_t hash);

    // Every 20 ms: output volume, slot ageing (250 ms after a sender's last buffer, with a receive
    // click when effects are on), noise, slot volumes and heterodyne whistles.
    void tick(bool transmitting);

    // Level curves: received level in dB -> volume 0..1.
    static double signalVolume(double level);
    static double noiseVolume(double level);

private:
    struct s_speaker
    {
        uint64_t hash = 0;
        std::string name;
        double ppm = 0.0;
        double level = 0.0;
        std::chrono::steady_clock::time_point lastPacket{};
        // His voice has been placed on the playback's present stream (see enqueueRX).
        bool placed = false;
        std::unique_ptr<VoiceSource> source;
        GstElement *volume = nullptr;
        GstElement *equalizer = nullptr;
    };
    struct Beat
    {
        double frequency;
        double amplitude;
    };

    void applyEffects();
    // The radio's clock in milliseconds.
    int64_t nowMs() const;
    // The noise and tone sources make their sound in longer buffers (fewer wake-ups) while they
    // are bound to be silent: the noise without a sender, the whistles without two; otherwise at
    // the tick's pace, so that changes are heard at once.
    void updatePace();
    // Sets a property only when the value differs from the one set last.
    static void setIfChanged(GstElement *element, const char *property, double value, double &last);

    const std::string m_name;
    std::string m_prefix;
    RadioStack &m_stack;
    Clock m_clock;

    mutable std::mutex m_mutex;
    uint32_t m_frequency = 0;
    double m_lastBest = -999.0;
    double m_volume = 0.5;
    bool m_effects = true;
    bool m_rx = true;
    std::array<s_speaker, SPEAKER_COUNT> m_speakers;
    WarningLimiter m_dropLog;
    std::array<GstElement *, TONE_COUNT> m_tones{};
    GstElement *m_noise = nullptr;
    GstElement *m_subMixer = nullptr;
    GstElement *m_mixFormat = nullptr;
    GstElement *m_outVolume = nullptr;
    std::array<Beat, TONE_COUNT> m_lastBeats{};
    size_t m_lastBeatCount = 0;
    int m_noisePace = 0; // samples per buffer set last (updatePace)
    int m_tonePace = 0;
    // Values set last on the elements the tick drives (NaN: none yet).
    double m_setOutVolume = std::nan("");
    double m_setNoiseVolume = std::nan("");
    std::array<double, TONE_COUNT> m_setToneVolumes{std::nan(""), std::nan(""), std::nan("")};
    std::array<double, TONE_COUNT> m_setToneFrequencies{std::nan(""), std::nan(""), std::nan("")};
};
