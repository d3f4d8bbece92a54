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

// Whether a file is a WAVE file of uncompressed PCM samples that the sound effects can play: a
// RIFF/WAVE header, a format chunk (PCM, 8, 16 or 32 bits) before a non-empty data chunk that lies
// inside the file; other chunks anywhere are skipped. The effects' decoder waits for ever on a file
// that ends early or lacks these chunks, and an effect whose loading never ends blocks when it is
// destroyed, so such files are refused before they reach it. error names the fault.
bool isPlayableWave(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    if (file.size() > maxSoundFileSize) {
        error = QStringLiteral("larger than %1 bytes").arg(maxSoundFileSize);
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        error = QStringLiteral("no RIFF/WAVE header");
        return false;
    }
    bool haveFormat = false;
    qsizetype position = 12;
    while (position + 8 <= bytes.size()) {
        const QByteArray tag = bytes.mid(position, 4);
        const qint64 size = qFromLittleEndian<quint32>(bytes.constData() + position + 4);
        const qint64 body = position + 8;
        if (body + size > bytes.size()) {
            error = QStringLiteral("the chunk \"%1\" runs past the end of the file").arg(QString::fromLatin1(tag));
            return false;
        }
        if (tag == "fmt ") {
            if (size < 16) {
                error = QStringLiteral("format chunk too short");
                return false;
            }
            const char *format = bytes.constData() + body;
            const int formatTag = qFromLittleEndian<quint16>(format);
            const int channels = qFromLittleEndian<quint16>(format + 2);
            const quint32 rate = qFromLittleEndian<quint32>(format + 4);
            const int align = qFromLittleEndian<quint16>(format + 12);
            const int bits = qFromLittleEndian<quint16>(format + 14);
            if (formatTag != 1 || channels < 1 || channels > 8 || rate < 1000 || rate > 192000
                || (bits != 8 && bits != 16 && bits != 32) || align != channels * bits / 8) {
                error = QStringLiteral("not uncompressed PCM of 8, 16 or 32 bits (format %1, %2 channels, %3 Hz, %4 bits)")
                            .arg(formatTag)
                            .arg(channels)
                            .arg(rate)
                            .arg(bits);
                return false;
            }
            haveFormat = true;
        } else if (tag == "data") {
            if (!haveFormat) {
                error = QStringLiteral("the data chunk comes before the format chunk");
                return false;
            }
            if (size == 0) {
                error = QStringLiteral("no samples");
                return false;
            }
            return true;
        }
        position = body + size + (size & 1);
    }
    error = haveFormat ? QStringLiteral("no data chunk") : QStringLiteral("no format chunk");
    return false;
}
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

QPointer<QSoundEffect> SoundService::loadSoundFile(const QString &fileName)
{
    auto *effect = new QSoundEffect(this);
    const QFileInfo replacement(QString::fromLatin1(ReplacementFolder) + fileName);
    if (!replacement.exists()) {
        effect->setSource(QUrl::fromLocalFile(QString::fromLatin1(BuiltInFolder) + fileName));
        return effect;
    }
    // A replacement that cannot be played leaves its slot silent (no built-in sound instead).
    QString error;
    if (isPlayableWave(replacement.filePath(), error))
        effect->setSource(QUrl::fromLocalFile(replacement.absoluteFilePath()));
    else
        qWarning().noquote() << "Sound file" << replacement.filePath() << "cannot be played:" << error;
    return effect;
}

void SoundService::playSound(SoundType type)
{
    if (!isSlot(type) || !m_effects[type])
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
