#include "SELCALPlayer.h"

#include <QAudioSink>
#include <QDebug>
#include <QMediaDevices>
#include <QMutexLocker>
#include <QTimer>
#include <QtEndian>
#include <cmath>
#include <utility>

SELCALPlayer::SELCALPlayer(QObject *parent) : QObject(parent), m_audioDevice(QMediaDevices::defaultAudioOutput())
{
    m_format.setSampleRate(SampleRate);
    m_format.setChannelConfig(QAudioFormat::ChannelConfigMono);
    m_format.setSampleFormat(QAudioFormat::Int16);
    if (!m_audioDevice.isNull() && m_audioDevice.isFormatSupported(m_format)) {
        m_audioSink = new QAudioSink(m_audioDevice, m_format, this);
        connect(m_audioSink, &QAudioSink::stateChanged, this, &SELCALPlayer::handleStateChanged);
    } else {
        qWarning() << "Sound format (44100Hz, mono, int16) is not supported by device";
    }
}

SELCALPlayer::~SELCALPlayer()
{
    // Qt's audio sink runs the event loop while it closes its stream: the player must be whole
    // then, and nothing of it may start the sink again (a call just requested, a state report).
    QAudioSink *sink = nullptr;
    {
        QMutexLocker lock(&m_lock);
        sink = std::exchange(m_audioSink, nullptr);
    }
    if (sink == nullptr)
        return;
    disconnect(sink, nullptr, this, nullptr);
    sink->stop();
    delete sink;
}

QAudio::State SELCALPlayer::state() const
{
    QMutexLocker lock(&m_lock);
    return m_audioSink ? m_audioSink->state() : QAudio::StoppedState;
}

void SELCALPlayer::play(const QString &code)
{
    QMutexLocker lock(&m_lock);
    if (!m_audioSink || m_audioSink->state() != QAudio::StoppedState || code.size() != 4)
        return;
    m_toneBuffer = getSELCALAudio(getToneFrequency(code.at(0)), getToneFrequency(code.at(1)),
                                  getToneFrequency(code.at(2)), getToneFrequency(code.at(3)));
    QTimer::singleShot(0, this, &SELCALPlayer::playBuffer);
}

void SELCALPlayer::playBuffer()
{
    QMutexLocker lock(&m_lock);
    if (!m_audioSink || m_audioSink->state() == QAudio::ActiveState)
        return;
    m_bufferDevice.close();
    m_bufferDevice.setBuffer(&m_toneBuffer);
    m_bufferDevice.open(QIODevice::ReadOnly);
    m_audioSink->start(&m_bufferDevice);
}

void SELCALPlayer::handleStateChanged(QAudio::State state)
{
    QMutexLocker lock(&m_lock);
    if (state != QAudio::IdleState || !m_audioSink)
        return;
    // Idle with every sample handed over: the call is over, stop so that the next one is accepted.
    // Idle before that is an underrun (the sink was not fed in time, as when a loaded machine holds
    // the GUI thread up): the sink picks the call up again once it is fed, so it goes on. Any
    // other error ends it.
    const QAudio::Error error = m_audioSink->error();
    if (m_bufferDevice.atEnd() || (error != QAudio::NoError && error != QAudio::UnderrunError))
        m_audioSink->stop();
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
    const int channels = m_format.channelCount();
    const int sampleRate = m_format.sampleRate();
    const qint64 bytes = qint64(durationMs) * channels * sampleRate * 2 / 1000;
    if (bytes <= 0)
        return {};
    QByteArray audio(bytes, '\0');
    if (frequency1 <= 10.0)
        return audio;

    const qint64 frameBytes = qint64(channels) * 2;
    const qint64 frames = bytes / frameBytes;
    char *out = audio.data();
    qint16 previous = 0;
    qint64 lastZero = 0; // the frame at which the waveform last crossed or touched zero
    for (qint64 k = 0; k < frames; ++k) {
        const double t = double(k % sampleRate) / sampleRate;
        double v = frequency2 != 0.0
                       ? std::sin((frequency1 + frequency2) * M_PI * t) * std::cos((frequency1 - frequency2) * M_PI * t)
                       : std::sin(t * frequency1 * 2.0 * M_PI);
        v = qBound(-1.0, v, 1.0);
        const qint16 sample = qint16(v * 32767.0);
        for (int c = 0; c < channels; ++c)
            qToUnaligned<qint16>(sample, out + k * frameBytes + c * 2); // machine byte order
        if (sample == 0 || (previous > 0 && sample < 0) || (previous < 0 && sample > 0))
            lastZero = k;
        previous = sample;
    }
    // The tone ends at the waveform's last zero: that frame and every frame after it are silent.
    std::fill(out + lastZero * frameBytes, out + bytes, '\0');
    return audio;
}
