// The desktop program's reader of the user's replacement sounds (./sounds/*.wav): the RIFF
// chunks, the PCM format check, the copy of the format and data chunks, and the samples and format
// the alert output is handed from that copy.

#include "SoundService.h"

#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QtEndian>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::filesystem::path path = fuzz::Folder() / "sounds/freq.wav";
    fuzz::WriteFile(path, data, size);
    QString error;
    const QByteArray wave = SoundService::playableWave(QString::fromStdString(path.string()), error);
    // Either a copy or the reason there is none.
    if (wave.isEmpty() == error.isEmpty())
        __builtin_trap();
    if (wave.isEmpty())
        return 0;
    // The copy is one canonical WAVE file: a 44-byte header whose sizes match what follows.
    if (wave.size() < 46 || !wave.startsWith("RIFF") || wave.mid(8, 8) != "WAVEfmt " || wave.mid(36, 4) != "data")
        __builtin_trap();
    const quint32 riff = qFromLittleEndian<quint32>(wave.constData() + 4);
    const quint32 samples = qFromLittleEndian<quint32>(wave.constData() + 40);
    if (samples == 0 || riff != static_cast<quint32>(wave.size() - 8) ||
        static_cast<qsizetype>(44 + samples + (samples & 1)) != wave.size())
        __builtin_trap();
    // Whole frames of the data chunk, or nothing where it holds less than one.
    const std::shared_ptr<const AlertOutput::Sound> sound = SoundService::soundOf(wave);
    const qsizetype frame = qsizetype(qFromLittleEndian<quint16>(wave.constData() + 32));
    if (sound && (sound->samples.isEmpty() || sound->samples.size() % frame != 0 ||
                  sound->samples.size() > qsizetype(samples) || sound->channels < 1 || sound->rate < 1000))
        __builtin_trap();
    if (!sound && qsizetype(samples) >= frame)
        __builtin_trap();
    return 0;
}
