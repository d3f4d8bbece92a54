// The SELCAL call's samples, measured: 2.5 s of 44100 Hz mono 16-bit audio, the two tones of each
// letter pair at half amplitude for a second each (found by a DFT at all sixteen tone
// frequencies), half a second of silence between, each tone ending at a zero of its waveform.

#include <QtTest>
#include <cmath>

#include "AudioMeasure.h"
#include "SELCALPlayer.h"

using namespace AudioMeasure;

namespace
{
const QString letters = QStringLiteral("ABCDEFGHJKLMPQRS");
const double tones[16] = {312.6, 346.7, 384.6, 426.6, 473.2, 524.8, 582.1, 645.7,
                          716.1, 794.3, 881.0, 977.2, 1083.9, 1202.3, 1333.5, 1479.1};
constexpr size_t second = 44100;
constexpr size_t gapEnd = second * 3 / 2;

// The last non-zero sample of [first, first + count), or first - 1 when all are zero.
qint64 lastSound(const std::vector<qint16> &samples, size_t first, size_t count)
{
    for (size_t i = first + count; i > first; --i) {
        if (samples[i - 1] != 0)
            return qint64(i - 1);
    }
    return qint64(first) - 1;
}
} // namespace

class SelcalTonesTest : public QObject
{
    Q_OBJECT
private slots:
    void toneFrequencies()
    {
        for (int i = 0; i < 16; ++i)
            QCOMPARE(SELCALPlayer::getToneFrequency(letters.at(i)), tones[i]);
        for (QChar other : QStringLiteral("INOTUVWXYZa s0-\u00c4"))
            QCOMPARE(SELCALPlayer::getToneFrequency(other), 0.0);
    }

    void callLayoutAndTones_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("ABCD") << "ABCD";
        QTest::newRow("AB-RS, the ends of the table") << "ASBR";
        QTest::newRow("neighbouring tones") << "EFGH";
        QTest::newRow("JKLM") << "JKLM";
        QTest::newRow("PQRS") << "PQRS";
        QTest::newRow("repeated pair") << "MPMP";
    }

    void callLayoutAndTones()
    {
        QFETCH(QString, code);
        SELCALPlayer player;
        double frequency[4];
        for (int i = 0; i < 4; ++i)
            frequency[i] = SELCALPlayer::getToneFrequency(code.at(i));
        const QByteArray call = player.getSELCALAudio(frequency[0], frequency[1], frequency[2], frequency[3]);
        QCOMPARE(call.size(), 220500);
        const std::vector<qint16> samples = samplesOf(call);
        QCOMPARE(samples.size(), size_t(110250));

        // Bytes 88200 to 132299: the gap.
        for (qsizetype i = 88200; i < 132300; ++i)
            QVERIFY2(call.at(i) == 0, qPrintable(QString::number(i)));
        QCOMPARE(samples[0], qint16(0));
        QCOMPARE(samples[gapEnd], qint16(0));

        const struct
        {
            size_t first;
            double a, b;
        } segments[] = {{0, frequency[0], frequency[1]}, {gapEnd, frequency[2], frequency[3]}};
        for (const auto &segment : segments) {
            // Measured over 0.9 s, clear of the trimmed end.
            const size_t count = second * 9 / 10;
            for (double tone : tones) {
                const double amplitude = toneAmplitude(samples, tone, 44100, segment.first, count);
                const bool expected = tone == segment.a || tone == segment.b;
                const double full = segment.a == segment.b ? 32767.0 : 16383.5;
                if (expected)
                    QVERIFY2(qAbs(amplitude - full) < full * 0.05,
                             qPrintable(QStringLiteral("%1 Hz: %2").arg(tone).arg(amplitude)));
                else
                    QVERIFY2(amplitude < 600, qPrintable(QStringLiteral("%1 Hz: %2").arg(tone).arg(amplitude)));
            }
            QVERIFY(toneAmplitude(samples, 1000.0, 44100, segment.first, count) < 600);
            QVERIFY(toneAmplitude(samples, 250.0, 44100, segment.first, count) < 600);
        }
    }

    void eachToneStopsAtAZeroOfItsWaveform()
    {
        SELCALPlayer player;
        for (int first = 0; first < 16; ++first) {
            for (int second2 = 0; second2 < 16; ++second2) {
                const double f1 = tones[first], f2 = tones[second2];
                const std::vector<qint16> segment = samplesOf(player.generateAudioFromTonePair(f1, f2, 1000));
                QCOMPARE(segment.size(), second);
                const qint64 last = lastSound(segment, 0, second);
                // Sounds for nearly the whole second ...
                QVERIFY2(last > qint64(second) - 441, qPrintable(QStringLiteral("%1+%2: %3").arg(f1).arg(f2).arg(last)));
                // ... and stops where the waveform reaches zero: the next sample of the untrimmed
                // tone is zero or has the other sign.
                const double t = double(last + 1) / 44100.0;
                const double next = std::sin((f1 + f2) * M_PI * t) * std::cos((f1 - f2) * M_PI * t);
                const double kept = segment[size_t(last)];
                QVERIFY2(qint16(next * 32767.0) == 0 || (kept > 0) != (next > 0),
                         qPrintable(QStringLiteral("%1+%2 at %3").arg(f1).arg(f2).arg(last)));
                // Nothing is trimmed before that point.
                for (size_t k = 1; k < size_t(last); k += 97) {
                    const double tk = double(k) / 44100.0;
                    const double v = std::sin((f1 + f2) * M_PI * tk) * std::cos((f1 - f2) * M_PI * tk);
                    QCOMPARE(segment[k], qint16(v * 32767.0));
                }
            }
        }
    }

    void silentAndSingleToneCalls()
    {
        SELCALPlayer player;
        // Lower-case letters are no SELCAL letters: a silent call.
        QString code = QStringLiteral("abcd");
        const QByteArray silent = player.getSELCALAudio(
            SELCALPlayer::getToneFrequency(code.at(0)), SELCALPlayer::getToneFrequency(code.at(1)),
            SELCALPlayer::getToneFrequency(code.at(2)), SELCALPlayer::getToneFrequency(code.at(3)));
        QCOMPARE(silent.size(), 220500);
        QCOMPARE(silent.count('\0'), 220500);

        // AIBC: the second letter is none, so the first pair is the A tone alone, at full amplitude.
        code = QStringLiteral("AIBC");
        const std::vector<qint16> samples = samplesOf(player.getSELCALAudio(
            SELCALPlayer::getToneFrequency(code.at(0)), SELCALPlayer::getToneFrequency(code.at(1)),
            SELCALPlayer::getToneFrequency(code.at(2)), SELCALPlayer::getToneFrequency(code.at(3))));
        const double a = toneAmplitude(samples, 312.6, 44100, 0, second * 9 / 10);
        QVERIFY2(qAbs(a - 32767.0) < 32767.0 * 0.03, qPrintable(QString::number(a)));
        const auto peak = *std::max_element(samples.begin(), samples.begin() + second);
        QVERIFY(peak >= 32700);
        const qint64 last = lastSound(samples, 0, second);
        QVERIFY(last > qint64(second) - 441);
        QVERIFY(toneAmplitude(samples, 384.6, 44100, gapEnd, second * 9 / 10) > 15000);

        // A first letter that is none silences its pair.
        const QByteArray firstSilent = player.generateAudioFromTonePair(0.0, 346.7, 1000);
        QCOMPARE(firstSilent.count('\0'), 88200);
        QCOMPARE(player.generateAudioFromTonePair(10.0, 0.0, 1000).count('\0'), 88200);
        QCOMPARE(player.generateAudioFromTonePair(312.6, 0.0, 500).size(), 44100);
        QVERIFY(player.generateAudioFromTonePair(312.6, 346.7, 0).isEmpty());
        QVERIFY(player.generateAudioFromTonePair(312.6, 346.7, -5).isEmpty());
    }
};

QTEST_MAIN(SelcalTonesTest)
#include "SelcalTones_test.moc"
