#include "SoundService.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QtEndian>

namespace
{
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

SoundService::SoundService(QObject *parent) : QObject(parent), m_selcalPlayer(new SELCALPlayer(this))
{
    for (int type = 0; type < SoundTypes::SoundTypeCount; ++type)
        m_effects[type] = loadSoundFile(fileName(type));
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
        position = body + size + (size & 1);
    }
    error = format.isEmpty() ? QStringLiteral("no format chunk") : QStringLiteral("no data chunk");
    return {};
}

QPointer<QSoundEffect> SoundService::loadSoundFile(const QString &fileName)
{
    auto *effect = new QSoundEffect(this);
    const QFileInfo replacement(QString::fromLatin1(ReplacementFolder) + fileName);
    if (!replacement.exists()) {
        effect->setSource(QUrl::fromLocalFile(QString::fromLatin1(BuiltInFolder) + fileName));
        return effect;
    }
    // A replacement that cannot be played leaves its slot silent (no built-in sound instead); one
    // that can is played from a copy of its format and data chunks.
    QString error;
    const QByteArray wave = playableWave(replacement.filePath(), error);
    if (wave.isEmpty()) {
        qWarning().noquote() << "Sound file" << replacement.filePath() << "cannot be played:" << error;
        return effect;
    }
    // Slots that share a file share its copy, written once (an effect may be reading it already).
    QFile copy(m_replacementCopies.filePath(fileName));
    if (!copy.exists()) {
        if (!m_replacementCopies.isValid() || !copy.open(QIODevice::WriteOnly) || copy.write(wave) != wave.size()) {
            qWarning().noquote() << "Sound file" << replacement.filePath() << "cannot be played: no room for its copy";
            copy.remove();
            return effect;
        }
        copy.close();
    }
    effect->setSource(QUrl::fromLocalFile(copy.fileName()));
    return effect;
}

SoundService::~SoundService()
{
    // The effects go before the folder of copies they may still be reading.
    for (QPointer<QSoundEffect> &effect : m_effects)
        delete effect.data();
}

void SoundService::playSound(SoundType type)
{
    if (!isSlot(type) || !m_effects[type])
        return;
    if (m_effects[type]->isPlaying())
        return;
    m_effects[type]->play();
}

void SoundService::playSELCAL(const QString &code)
{
    m_selcalPlayer->play(code);
}

QSoundEffect *SoundService::effect(int type) const
{
    return isSlot(type) ? m_effects[type].data() : nullptr;
}
