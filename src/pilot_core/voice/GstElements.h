#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "AudioDevice.h"

// Small GStreamer helpers shared by the receive chain and the capture pipeline.
namespace GstElements
{
// The voice's period: captured buffers, the engine's tick, the mixers' output.
inline constexpr GstClockTime VOICE_PERIOD = 20 * GST_MSECOND;
// Bytes of 8 kHz 16-bit mono PCM per millisecond.
inline constexpr size_t BYTES_PER_MS = 16;
// The voice's sample rate.
inline constexpr guint64 SAMPLE_RATE = 8000;

// Makes an element and takes a reference of our own on it (not floating); throws
// std::runtime_error naming the factory when it cannot be made.
GstElement *make(const std::string &factory, const std::string &name);

// Adds to the bin and links in order; throws std::runtime_error when a link fails.
void addAndLink(GstBin *bin, std::initializer_list<GstElement *> elements);

// A resampler of a pipeline that meets a sound device. Where the sound server converts
// (AudioPlatform::DEVICE_CAPS set) it only passes the audio through, and uses linear
// interpolation: GStreamer's default filter cannot be made exact in 16 bits and is recomputed,
// with a warning, at every start even when nothing is resampled.
void configureResampler(GstElement *resampler);

// An audio mixer that mixes 20 ms at a time (the voice's period), not GStreamer's 10 ms.
void configureMixer(GstElement *mixer);
// A sound device's source takes audio from the sound server 20 ms at a time (its default is
// 10 ms). Elements that are not a device's (tests use their own) are left as they are.
void configureDevicePeriod(GstElement *element);
// The time a sound device's sink holds ahead of what plays: DEVICE_BUFFER rather than the 200 ms
// default, which the speaker is heard later by.
inline constexpr GstClockTime DEVICE_BUFFER = 80 * GST_MSECOND;
// What a sound device's sink writes at a time, and the least the server asks it for. The server
// keeps room for two such requests out of DEVICE_BUFFER and plays half of the rest from its own
// device buffer: the shorter the period, the longer that buffer and the less often the server
// wakes and asks for more (every 30 ms with 10 ms, every 20 ms with 20 ms; with 40 ms it kept
// no buffer of its own and woke several times as often).
inline constexpr GstClockTime DEVICE_PERIOD = 10 * GST_MSECOND;
// PipeWire's PulseAudio service plays a stream later than PulseAudio for the same buffer (a graph
// period of its own on top of it): there a sink holds DEVICE_BUFFER_PIPEWIRE ahead, which takes
// 10 ms of that back. PulseAudio keeps DEVICE_BUFFER: shorter, it wakes more often (see above).
inline constexpr GstClockTime DEVICE_BUFFER_PIPEWIRE = 70 * GST_MSECOND;
// What a sound device's sink holds ahead on the server of this name (AudioDeviceWatch::serverName;
// empty when unknown).
GstClockTime deviceBufferFor(const std::string &serverName);
// A sound device's sink: `buffer` ahead, in DEVICE_PERIOD writes. It keeps its own alignment:
// a step in where it places what it writes is taken once it is 40 ms or more and has lasted a
// second; a smaller one is written on over (see DeviceClockFollower). Read as the sink opens its
// stream.
void configureDeviceSink(GstElement *sink, GstClockTime buffer = DEVICE_BUFFER);
// The element is a sound device's sink or source (an audio base sink or source), not one of the
// tests' own.
bool isDeviceElement(GstElement *element);

// A generated source (an audiotestsrc) answers the mixer's latency question only once its format
// is settled; the mixer asks from its first cycle on, again on every cycle until it gets an
// answer, and warns each time. Until the source can, its latency (live as the source is, one
// buffer) is answered for it.
void answerLatencyUntilNegotiated(GstElement *generatedSource);

// A sound device's sink is handed silence marked as a gap (what the mixers make while nobody is
// heard) as plain silence: a sink drops a gap's contents, so a device stream fed only gaps runs dry,
// the sound server stops the stream's clock, and when data comes again the pipeline catches up in a
// rush in which the idle sources' silence runs ahead of the voice that follows it (heard late, or
// beyond what a slot holds, not at all). Fed plain silence the stream keeps playing at its pace.
void playGapsAsSilence(GstElement *deviceSink);

// The mixers mix in floating point (MIX_CAPS), so that voices that add up beyond full scale are
// not clipped on the way; limitPeaks then keeps the sum under full scale.
inline constexpr const char *MIX_CAPS = "audio/x-raw,format=F32LE,rate=8000,channels=1";
// A peak limiter on the element's output (floating-point samples): a sample that would go beyond
// LIMIT_LEVEL turns the gain down at once, just enough, and the gain comes back over about
// LIMIT_RELEASE. Below the level nothing is touched: one speaker keeps his level, several at once
// are not clipped. The level leaves 2 dB for the sound server's resampling to the device's rate,
// whose peaks come out a little above those it was given.
inline constexpr float LIMIT_LEVEL = 0.8f;
inline constexpr double LIMIT_RELEASE_SECONDS = 0.1;
void limitPeaks(GstElement *element);
// An audio converter that leaves samples as they are where it can: no dither (which would add
// noise to silence) and no noise shaping.
void configureConverter(GstElement *converter);

// A caps filter with the platform's device format (AudioPlatform::DEVICE_CAPS, or
// CAPTURE_DEVICE_CAPS for a capture from the platform's source; any format where that is empty),
// for the side of a pipeline that meets a sound device. A capture from another source (the tests'
// own) keeps that source's channels.
GstElement *makeDeviceCapsFilter(const std::string &name, const std::string &captureSource = "");

// Caps of the voice format: S16LE, 8000 Hz, one channel, interleaved.
GstCaps *voiceCaps();

// Changes the state of a pipeline (or of one of its elements); a change that fails is logged.
// Nothing for none.
void setState(GstElement *element, GstState state);
// Lets a pipeline go: to the null state, the sync handler of its bus taken off, our reference
// dropped and the pointer set to none. Nothing for none.
void releasePipeline(GstElement *&pipeline);

// Sets the element's "device" property from the record's id: as a number when the property is an
// integer, else as the text. An empty id, an element without that property, or an id that does
// not fit the property is not set (logged); returns whether it was set.
bool setDevice(GstElement *element, const AudioDevice &device);
// Gives the element's "device" property its default back (the server's default device).
void clearDevice(GstElement *element);

// Drops our own reference on each element that was made, when the scope ends: once a bin holds
// them, or when building failed part way.
class LocalRefs
{
public:
    LocalRefs(std::initializer_list<GstElement **> elements) : m_elements(elements) {}
    ~LocalRefs()
    {
        for (GstElement **element : m_elements)
            if (*element != nullptr)
                gst_object_unref(*element);
    }
    LocalRefs(const LocalRefs &) = delete;
    LocalRefs &operator=(const LocalRefs &) = delete;

private:
    std::vector<GstElement **> m_elements;
};
} // namespace GstElements
