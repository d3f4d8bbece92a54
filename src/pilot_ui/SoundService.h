#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSoundEffect>
#include <QString>
#include <QTemporaryDir>
#include <array>

#include "SELCALPlayer.h"
#include "SoundType.h"

// The program's audible signals: one sound effect per slot of SoundType, each loading its file
// once, at construction: "./sounds/<file>" in the working directory when that file exists (the
// user's replacement), else the built-in file of that name in the module's resources. Plays SELCAL
// calls through its SELCALPlayer. GUI thread only: requests from elsewhere arrive queued through
// the main view model's signals. Replacements are read here first: the effects' decoder cannot
// skip a padded chunk before the data and never finishes such a file, nor one that ends early, and
// an effect whose loading never finishes blocks when it is destroyed.
class SoundService : public QObject
{
    Q_OBJECT

public:
    // The folder of replacement sounds, relative to the working directory.
    static constexpr const char *ReplacementFolder = "./sounds/";
    // The built-in sounds in the program's resources.
    static constexpr const char *BuiltInFolder = ":/imports/PilotUi/sounds/";

    explicit SoundService(QObject *parent = nullptr);
    ~SoundService() override;

    // The file each slot loads.
    static QString fileName(int type);
    // Reads a replacement sound and returns it as a WAVE file of its format chunk (16 bytes) and
    // its data chunk only; empty, with the fault in error, when it is not a WAVE file of
    // uncompressed PCM samples (8, 16 or 32 bits) with a non-empty data chunk inside the file.
    // Other chunks, before or after the data, and a longer format chunk are dropped: the effects'
    // decoder cannot skip a padded chunk before the data and never finishes such a file, nor one
    // that ends early, and an effect whose loading never finishes blocks when it is destroyed.
    static QByteArray playableWave(const QString &path, QString &error);

    // A new effect for the file (replacement or built-in), loading at once. A replacement is
    // played from a copy of its format and data chunks; one that is not a WAVE file of PCM samples
    // is refused with a warning, and its slot plays nothing.
    QPointer<QSoundEffect> loadSoundFile(const QString &fileName);

    // Plays the slot's sound; a value outside 0..23 does nothing. A slot whose sound is still
    // playing goes on with it: a new request does not start it again (a restart cut the sound off,
    // and a burst of texts, one request each, made and ended a sound stream per text).
    void playSound(SoundType type);
    // Plays the SELCAL call of a four-letter code.
    void playSELCAL(const QString &code);

    QSoundEffect *effect(int type) const;
    SELCALPlayer *selcalPlayer() const { return m_selcalPlayer; }

private:
    // Copies of the replacements, as the effects read them; removed with the service.
    QTemporaryDir m_replacementCopies;
    SELCALPlayer *m_selcalPlayer;
    std::array<QPointer<QSoundEffect>, SoundTypes::SoundTypeCount> m_effects;
};
