#pragma once

#include <QObject>
#include <QPointer>
#include <QSoundEffect>
#include <QString>
#include <array>

#include "SELCALPlayer.h"
#include "SoundType.h"

// The program's audible signals: one sound effect per slot of SoundType, each loading its file
// once, at construction: "./sounds/<file>" in the working directory when that file exists (the
// user's replacement), else the built-in file of that name in the module's resources. Plays SELCAL
// calls through its SELCALPlayer. GUI thread only: requests from elsewhere arrive queued through
// the main view model's signals. A replacement is checked before it is loaded: the effects'
// decoder never finishes a file that ends early or lacks its chunks, and such an effect would
// block when it is destroyed.
class SoundService : public QObject
{
    Q_OBJECT

public:
    // The folder of replacement sounds, relative to the working directory.
    static constexpr const char *ReplacementFolder = "./sounds/";
    // The built-in sounds in the program's resources.
    static constexpr const char *BuiltInFolder = ":/imports/PilotUi/sounds/";

    explicit SoundService(QObject *parent = nullptr);

    // The file each slot loads.
    static QString fileName(int type);
    // A new effect for the file (replacement or built-in), loading at once. A replacement that is
    // not a PCM WAVE file the effects can play is refused with a warning: its slot plays nothing.
    QPointer<QSoundEffect> loadSoundFile(const QString &fileName);

    // Plays the slot's sound; a value outside 0..23 does nothing.
    void playSound(SoundType type);
    // Plays the SELCAL call of a four-letter code.
    void playSELCAL(const QString &code);

    QSoundEffect *effect(int type) const;
    SELCALPlayer *selcalPlayer() const { return m_selcalPlayer; }

private:
    SELCALPlayer *m_selcalPlayer;
    std::array<QPointer<QSoundEffect>, SoundTypes::SoundTypeCount> m_effects;
};
