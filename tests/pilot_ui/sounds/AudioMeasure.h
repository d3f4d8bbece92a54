#pragma once

// Measuring sound in tests: tone amplitudes by a DFT, a recorder of what the PulseAudio daemon's
// default sink plays (its monitor, through parec), and a writer of PCM WAVE files with extra chunks.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <vector>

namespace AudioMeasure
{
// Amplitude of the sine of the given frequency in signed 16-bit mono samples [first, first+count)
// (a full-scale sine gives 32767).
double toneAmplitude(const std::vector<qint16> &samples, double frequency, int sampleRate, size_t first = 0,
                     size_t count = 0);
std::vector<qint16> samplesOf(const QByteArray &bytes);

// True when a PulseAudio daemon answers (pactl info).
bool pulseAvailable();

// A PulseAudio daemon of this test program's own, with one null sink, so that what other test
// programs play at the same time is not recorded here. start() launches it in a temporary folder
// and points this process (and the programs it starts) at it through PULSE_SERVER; call it before
// anything here uses audio. The daemon is stopped with the object.
class PrivatePulseServer
{
public:
    ~PrivatePulseServer();
    bool start();

private:
    QTemporaryDir folder;
    QProcess daemon;
};

// Records the default sink's monitor as 44100 Hz mono 16-bit samples while it runs.
class MonitorRecorder
{
public:
    // Starts recording; false when parec did not start or delivered nothing within ten seconds.
    bool start();
    // Stops and returns everything recorded.
    std::vector<qint16> stop();

private:
    QProcess process;
};

struct Chunk
{
    QByteArray tag;
    QByteArray body;
};
// A RIFF/WAVE file of 16-bit samples: the format chunk (16 bytes, or 18 when longFormat), the
// given chunks before the data chunk, the data, then the chunks after it.
QByteArray waveFile(int channels, int sampleRate, const std::vector<qint16> &interleaved, bool longFormat,
                    const QList<Chunk> &before, const QList<Chunk> &after);
std::vector<qint16> sine(double frequency, double seconds, int sampleRate, int channels, double amplitude);
} // namespace AudioMeasure
