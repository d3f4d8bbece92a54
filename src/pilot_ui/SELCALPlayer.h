#pragma once

#include <QAudio>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QBuffer>
#include <QByteArray>
#include <QObject>
#include <QRecursiveMutex>

class QAudioSink;

// Plays the two-tone SELCAL call of a four-letter code on the default audio output: the first
// letter pair's tones together for 1 s, 0.5 s of silence, the second pair's for 1 s (44100 Hz,
// mono, signed 16-bit samples). A call is generated whole before it plays; a request while a
// call is under way is dropped. GUI thread only.
class SELCALPlayer : public QObject
{
    Q_OBJECT

public:
    static constexpr int SampleRate = 44100;

    explicit SELCALPlayer(QObject *parent = nullptr);
    ~SELCALPlayer() override;

    // Starts the call of a four-letter code; nothing without an output, while a call plays, or for
    // a code of another length.
    void play(const QString &code);

    // The tone of a SELCAL letter (A-H, J-M, P-S, upper case) in Hz; 0 for any other character.
    static double getToneFrequency(QChar letter);
    // The samples of a whole call: tones 1 and 2 for 1 s, silence for 0.5 s, tones 3 and 4 for 1 s.
    QByteArray getSELCALAudio(double tone1, double tone2, double tone3, double tone4) const;
    // One segment: both tones at half amplitude each (one tone at full amplitude when
    // frequency2 is 0; silence when frequency1 is not above 10 Hz), trimmed after the waveform's
    // last zero so that it stops without a click.
    QByteArray generateAudioFromTonePair(double frequency1, double frequency2, int durationMs) const;

    bool hasOutput() const { return m_audioSink != nullptr; }
    QAudio::State state() const;

private:
    void playBuffer();
    void handleStateChanged(QAudio::State state);

    QAudioDevice m_audioDevice;
    QAudioSink *m_audioSink = nullptr;
    QByteArray m_toneBuffer;
    QBuffer m_bufferDevice;
    mutable QRecursiveMutex m_lock;
    QAudioFormat m_format;
};
