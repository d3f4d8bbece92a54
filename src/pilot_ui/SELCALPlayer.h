#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class AlertOutput;

// Plays the two-tone SELCAL call of a four-letter code on the sound server's default output: the
// first letter pair's tones together for 1 s, 0.5 s of silence, the second pair's for 1 s (44100
// Hz, mono, signed 16-bit samples). A call is generated whole before it plays, on a channel of the
// given output (which plays it on a thread of its own); a request while a call is under way is
// dropped. GUI thread only.
class SELCALPlayer : public QObject
{
    Q_OBJECT

public:
    static constexpr int SampleRate = 44100;
    static constexpr int Channels = 1;

    // Without an output, calls are generated but never played.
    explicit SELCALPlayer(QObject *parent = nullptr, AlertOutput *output = nullptr, int channel = 0);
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

    // A sound server answers the output.
    bool hasOutput() const;
    // A call is queued or playing.
    bool isPlaying() const;

private:
    AlertOutput *const m_output;
    const int m_channel;
};
