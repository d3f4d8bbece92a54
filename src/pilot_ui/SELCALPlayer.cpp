/*
 * Turns a four-letter code into one finished block of samples and hands it to the shared output.
 * play() looks up a frequency for each letter, getSELCALAudio() joins two tone segments around a
 * silent one, and generateAudioFromTonePair() computes each segment. The player keeps no playback
 * state of its own: whether a call is under way is asked of the output's channel each time.
 */
#include "SELCALPlayer.h"

#include <QtEndian>
#include <cmath>
#include <memory>

#include "AlertOutput.h"

SELCALPlayer::SELCALPlayer(QObject *parent, AlertOutput *output, int channel)
    : QObject(parent), m_output(output), m_channel(channel)
{
}

SELCALPlayer::~SELCALPlayer() = default;

bool SELCALPlayer::hasOutput() const
{
    return m_output != nullptr && m_output->connected();
}

bool SELCALPlayer::isPlaying() const
{
    return m_output != nullptr && m_output->busy(m_channel);
}

void SELCALPlayer::play(const QString &code)
{
    // The null test must come first, because the last test calls the output. A busy channel drops
    // the request; it is not queued for later.
    if (m_output == nullptr || code.size() != 4 || m_output->busy(m_channel))
        return;
    auto call = std::make_shared<AlertOutput::Sound>();
    call->format = AlertOutput::SampleFormat::Signed16Native;
    call->rate = SampleRate;
    call->channels = Channels;
    // Letters are not checked before this: one outside the table gives 0. As a pair's first tone
    // that silences the pair, as its second it leaves the first tone alone. The whole call is 2.5
    // s, or 220500 bytes.
    call->samples = getSELCALAudio(getToneFrequency(code.at(0)), getToneFrequency(code.at(1)),
                                   getToneFrequency(code.at(2)), getToneFrequency(code.at(3)));
    m_output->play(m_channel, std::move(call));
}

double SELCALPlayer::getToneFrequency(QChar letter)
{
    switch (letter.unicode()) {
    case 'A': return 312.6;
    case 'B': return 346.7;
    case 'C': return 384.6;
    case 'D': return 426.6;
    case 'E': return 473.2;
    case 'F': return 524.8;
    case 'G': return 582.1;
    case 'H': return 645.7;
    case 'J': return 716.1;
    case 'K': return 794.3;
    case 'L': return 881.0;
    case 'M': return 977.2;
    case 'P': return 1083.9;
    case 'Q': return 1202.3;
    case 'R': return 1333.5;
    case 'S': return 1479.1;
    default: return 0.0;
    }
}

QByteArray SELCALPlayer::getSELCALAudio(double tone1, double tone2, double tone3, double tone4) const
{
    return generateAudioFromTonePair(tone1, tone2, 1000) + generateAudioFromTonePair(0, 0, 500)
           + generateAudioFromTonePair(tone3, tone4, 1000);
}

QByteArray SELCALPlayer::generateAudioFromTonePair(double frequency1, double frequency2, int durationMs) const
{
    const int channels = Channels;
    const int sampleRate = SampleRate;
    // Two bytes per sample: 1000 ms gives 88200 bytes, 500 ms gives 44100. Widening the first
    // factor keeps the product from overflowing int for long durations.
    const qint64 bytes = qint64(durationMs) * channels * sampleRate * 2 / 1000;
    if (bytes <= 0)
        return {};
    QByteArray audio(bytes, '\0');
    // The buffer is already zero-filled, so returning it here is silence of the full length. The
    // gap between the pairs is made this way.
    if (frequency1 <= 10.0)
        return audio;

    const qint64 frameBytes = qint64(channels) * 2;
    const qint64 frames = bytes / frameBytes;
    char *out = audio.data();
    qint16 previous = 0;
    qint64 lastZero = 0; // the frame at which the waveform last crossed or touched zero
    for (qint64 k = 0; k < frames; ++k) {
        const double t = double(k % sampleRate) / sampleRate;
        // sin(a+b)·cos(a-b) equals half of sin(2a) + sin(2b), so this product is both tones at
        // half amplitude, and the sum cannot exceed full scale.
        double v = frequency2 != 0.0
                       ? std::sin((frequency1 + frequency2) * M_PI * t) * std::cos((frequency1 - frequency2) * M_PI * t)
                       : std::sin(t * frequency1 * 2.0 * M_PI);
        v = qBound(-1.0, v, 1.0);
        const qint16 sample = qint16(v * 32767.0);
        for (int c = 0; c < channels; ++c)
            qToUnaligned<qint16>(sample, out + k * frameBytes + c * 2); // machine byte order
        // A sign change counts as well as an exact zero, because samples rarely land on zero.
        // Going from 5 to -3 marks the frame of -3, so the 5 is the last sample kept if no later
        // zero follows. Frame 0 is itself a zero.
        if (sample == 0 || (previous > 0 && sample < 0) || (previous < 0 && sample > 0))
            lastZero = k;
        previous = sample;
    }
    // The tone ends at the waveform's last zero: that frame and every frame after it are silent.
    std::fill(out + lastZero * frameBytes, out + bytes, '\0');
    return audio;
}
