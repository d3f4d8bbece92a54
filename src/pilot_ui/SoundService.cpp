/*
 * Loads the alert sounds once, in the constructor, and afterwards only hands them to the output. A
 * file passes through playableWave, which rewrites it as a plain 44-byte header plus samples, and
 * then through soundOf, which relies on those fixed offsets. A file that fails leaves its slot
 * with a null sound, which playSound skips, so one bad file silences only the slots that use it. A
 * slot's number is also its channel in the output.
 */
#include "SoundService.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace
{
// Indexed by SoundType, so the order must follow the enum: entry 22 is the crossing descent and 23
// the crossing climb.
constexpr const char *slotFiles[SoundTypes::SoundTypeCount] = {
    "connect.wav",           "disconnect.wav",        "freq.wav",          "freqme.wav",
    "private.wav",           "wallop.wav",            "forceact.wav",      "broadcast.wav",
    "error.wav",             "selcal_buzzer.wav",     "tcas_clear.wav",    "tcas_climb.wav",
    "tcas_descend.wav",      "tcas_monitor_vs.wav",   "tcas_monitor_vs.wav", "tcas_climb_incr.wav",
    "tcas_descend_incr.wav", "tcas_monitor_vs.wav",   "tcas_climb_now.wav", "tcas_descend_now.wav",
    "tcas_traffic.wav",      "tcas_monitor_vs.wav",   "tcas_descend_x.wav", "tcas_climb_x.wav",
};

bool isSlot(int type)
{
    return type >= 0 && type < SoundTypes::SoundTypeCount;
}

// Largest replacement sound read (about six minutes of CD-quality stereo).
constexpr qint64 maxSoundFileSize = 64 * 1024 * 1024;

} // namespace

// The output gets 25 channels: 0 to 23 for the slots and 24 for SELCAL. m_output is declared
// before m_selcalPlayer and so is built first, which matters because the player is handed its
// address.
SoundService::SoundService(QObject *parent)
    : QObject(parent),
      m_output(SoundTypes::SoundTypeCount + 1, "XELT Pilot Client",
               [](int channel, AlertOutput::Failure failure) {
                   // Only a server that is there can refuse a format.
                   if (channel == SelcalChannel && failure == AlertOutput::Failure::FormatRefused)
                       qWarning() << "Sound format (44100Hz, mono, int16) is not supported by device";
               }),
      m_selcalPlayer(new SELCALPlayer(this, &m_output, SelcalChannel))
{
    // Goes upward so that a later slot can take over an earlier one's sound: slot 14 finds the
    // file name of slot 13 equal to its own and copies the pointer and source instead of reading
    // the file again.
    for (int type = 0; type < SoundTypes::SoundTypeCount; ++type) {
        const QString name = fileName(type);
        // Slots that share a file share its sound, read once.
        for (int earlier = 0; earlier < type && !m_sounds[type]; ++earlier) {
            if (fileName(earlier) == name && !m_sources[earlier].isEmpty()) {
                m_sounds[type] = m_sounds[earlier];
                m_sources[type] = m_sources[earlier];
            }
        }
        if (m_sounds[type])
            continue;
        m_sounds[type] = loadSoundFile(name);
        if (m_sounds[type]) {
            // Repeats the choice made in loadSoundFile, which returns the sound but not its path;
            // a change to the lookup order has to be made in both places.
            const QFileInfo replacement(QString::fromLatin1(ReplacementFolder) + name);
            m_sources[type] = replacement.exists() ? replacement.filePath() : QString::fromLatin1(BuiltInFolder) + name;
        }
    }
}

QString SoundService::fileName(int type)
{
    return isSlot(type) ? QString::fromLatin1(slotFiles[type]) : QString();
}

QByteArray SoundService::playableWave(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return {};
    }
    if (file.size() > maxSoundFileSize) {
        error = QStringLiteral("larger than %1 bytes").arg(maxSoundFileSize);
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        error = QStringLiteral("no RIFF/WAVE header");
        return {};
    }
    QByteArray format;
    qsizetype position = 12;
    while (position + 8 <= bytes.size()) {
        const QByteArray tag = bytes.mid(position, 4);
        // Held in 64 bits so that body + size cannot wrap, even for a chunk size near 4 GiB, and
        // the bounds check below holds.
        const qint64 size = qFromLittleEndian<quint32>(bytes.constData() + position + 4);
        const qint64 body = position + 8;
        if (body + size > bytes.size()) {
            error = QStringLiteral("the chunk \"%1\" runs past the end of the file").arg(QString::fromLatin1(tag));
            return {};
        }
        if (tag == "fmt ") {
            if (size < 16) {
                error = QStringLiteral("format chunk too short");
                return {};
            }
            format = bytes.mid(body, 16);
            const char *fields = format.constData();
            const int formatTag = qFromLittleEndian<quint16>(fields);
            const int channels = qFromLittleEndian<quint16>(fields + 2);
            const quint32 rate = qFromLittleEndian<quint32>(fields + 4);
            const int align = qFromLittleEndian<quint16>(fields + 12);
            const int bits = qFromLittleEndian<quint16>(fields + 14);
            // The align test ties the frame size to the other fields: 2 channels of 16 bits must
            // give 4. Only tag 1 passes, so a file with the extensible format tag is refused even
            // when its samples are plain PCM.
            if (formatTag != 1 || channels < 1 || channels > 8 || rate < 1000 || rate > 192000
                || (bits != 8 && bits != 16 && bits != 32) || align != channels * bits / 8) {
                error = QStringLiteral("not uncompressed PCM of 8, 16 or 32 bits (format %1, %2 channels, %3 Hz, %4 bits)")
                            .arg(formatTag)
                            .arg(channels)
                            .arg(rate)
                            .arg(bits);
                return {};
            }
        } else if (tag == "data") {
            if (format.isEmpty()) {
                error = QStringLiteral("the data chunk comes before the format chunk");
                return {};
            }
            if (size == 0) {
                error = QStringLiteral("no samples");
                return {};
            }
            // Chunks are padded to an even length while their size field keeps the true count.
            // With 5 data bytes, padded is 6, the RIFF size is 42, the data size field says 5 and
            // the result is 50 bytes long.
            const qint64 padded = size + (size & 1);
            QByteArray wave;
            wave.reserve(44 + padded);
            auto put32 = [&wave](quint32 value) {
                char raw[4];
                qToLittleEndian(value, raw);
                wave.append(raw, 4);
            };
            wave.append("RIFF");
            put32(quint32(36 + padded));
            wave.append("WAVEfmt ");
            put32(16);
            wave.append(format);
            wave.append("data");
            put32(quint32(size));
            wave.append(bytes.constData() + body, size);
            if (size & 1)
                wave.append('\0');
            return wave;
        }
        // Steps over the pad byte of an odd chunk: a 5-byte chunk at position 12 has its body at
        // 20, and the next chunk starts at 26.
        position = body + size + (size & 1);
    }
    error = format.isEmpty() ? QStringLiteral("no format chunk") : QStringLiteral("no data chunk");
    return {};
}

std::shared_ptr<const AlertOutput::Sound> SoundService::soundOf(const QByteArray &wave)
{
    if (wave.size() <= 44)
        return {};
    // In the header playableWave writes, the format fields start at byte 20, the data size stands
    // at 40 and the samples begin at 44. The two methods must agree on this layout.
    const char *fields = wave.constData() + 20;
    auto sound = std::make_shared<AlertOutput::Sound>();
    sound->channels = qFromLittleEndian<quint16>(fields + 2);
    sound->rate = int(qFromLittleEndian<quint32>(fields + 4));
    const int bits = qFromLittleEndian<quint16>(fields + 14);
    sound->format = bits == 8    ? AlertOutput::SampleFormat::Unsigned8
                    : bits == 32 ? AlertOutput::SampleFormat::Signed32
                                 : AlertOutput::SampleFormat::Signed16;
    const qint64 size = qFromLittleEndian<quint32>(wave.constData() + 40);
    const qint64 frame = qint64(sound->channels) * bits / 8;
    // Whole frames only: a data chunk that ends inside a frame loses that part.
    sound->samples = wave.mid(44, frame > 0 ? size - size % frame : 0);
    if (sound->samples.isEmpty())
        return {};
    return sound;
}

std::shared_ptr<const AlertOutput::Sound> SoundService::loadSoundFile(const QString &fileName)
{
    const QFileInfo replacement(QString::fromLatin1(ReplacementFolder) + fileName);
    const QString path = replacement.exists() ? replacement.filePath() : QString::fromLatin1(BuiltInFolder) + fileName;
    QString error;
    std::shared_ptr<const AlertOutput::Sound> sound = soundOf(playableWave(path, error));
    if (!sound) {
        // Reached when playableWave succeeded but soundOf kept nothing, for example 3 data bytes
        // with a 4-byte frame.
        if (error.isEmpty())
            error = QStringLiteral("no whole sample");
        qWarning().noquote() << "Sound file" << path << "cannot be played:" << error;
    }
    return sound;
}

SoundService::~SoundService() = default;

void SoundService::playSound(SoundType type)
{
    if (!isSlot(type) || !m_sounds[type])
        return;
    // A slot still playing goes on with it; the output drops the request.
    m_output.play(type, m_sounds[type]);
}

void SoundService::playSELCAL(const QString &code)
{
    m_selcalPlayer->play(code);
}

QString SoundService::source(int type) const
{
    return isSlot(type) ? m_sources[type] : QString();
}

std::shared_ptr<const AlertOutput::Sound> SoundService::sound(int type) const
{
    return isSlot(type) ? m_sounds[type] : nullptr;
}

bool SoundService::isPlaying(int type) const
{
    // The slot check comes first because channel 24 exists in the output but belongs to SELCAL.
    return isSlot(type) && m_output.busy(type);
}
