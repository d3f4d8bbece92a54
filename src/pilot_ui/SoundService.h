#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <array>
#include <memory>

#include "AlertOutput.h"
#include "SELCALPlayer.h"
#include "SoundType.h"

// The program's audible signals: 24 slots (SoundType), each a sound read once, at construction:
// "./sounds/<file>" in the working directory when that file exists (the user's replacement), else
// the built-in file of that name in the module's resources. Plays them, and SELCAL calls through
// its SELCALPlayer, on the sound server's default output through an AlertOutput of its own (one
// channel per slot, one for SELCAL), which talks to the server on a thread of its own: nothing here
// waits on the server. GUI thread only: requests from elsewhere arrive queued through the main view
// model's signals.
class SoundService : public QObject
{
    Q_OBJECT

public:
    // The folder of replacement sounds, relative to the working directory.
    static constexpr const char *ReplacementFolder = "./sounds/";
    // The built-in sounds in the program's resources.
    static constexpr const char *BuiltInFolder = ":/imports/PilotUi/sounds/";
    // The output's channel of SELCAL calls (after the slots').
    static constexpr int SelcalChannel = SoundTypes::SoundTypeCount;

    explicit SoundService(QObject *parent = nullptr);
    ~SoundService() override;

    // The file each slot loads.
    static QString fileName(int type);
    // Reads a sound file and returns it as a WAVE file of its format chunk (16 bytes) and its data
    // chunk only; empty, with the fault in error, when it is not a WAVE file of uncompressed PCM
    // samples (8, 16 or 32 bits) with a non-empty data chunk inside the file. Other chunks, before
    // or after the data, and a longer format chunk are dropped.
    static QByteArray playableWave(const QString &path, QString &error);
    // The samples and format of a file as playableWave gives it; none when it is not one.
    static std::shared_ptr<const AlertOutput::Sound> soundOf(const QByteArray &wave);

    // The sound of a file (replacement or built-in); none when it cannot be played (a replacement
    // that is not a WAVE file of PCM samples is refused with a warning, and its slot plays nothing;
    // there is no falling back to the built-in sound then).
    std::shared_ptr<const AlertOutput::Sound> loadSoundFile(const QString &fileName);

    // Plays the slot's sound; a value outside 0..23 does nothing. A slot whose sound is still
    // playing goes on with it: a new request does not start it again (a burst of texts, one
    // request each, would otherwise cut the sound off and start it over and over).
    void playSound(SoundType type);
    // Plays the SELCAL call of a four-letter code.
    void playSELCAL(const QString &code);

    // The file a slot's sound was read from; empty for a slot that plays nothing.
    QString source(int type) const;
    // The slot's sound, none when it plays nothing or for a value outside 0..23.
    std::shared_ptr<const AlertOutput::Sound> sound(int type) const;
    // The slot's sound is queued or playing.
    bool isPlaying(int type) const;
    SELCALPlayer *selcalPlayer() const { return m_selcalPlayer; }
    AlertOutput &output() { return m_output; }

private:
    AlertOutput m_output;
    SELCALPlayer *m_selcalPlayer;
    std::array<std::shared_ptr<const AlertOutput::Sound>, SoundTypes::SoundTypeCount> m_sounds;
    std::array<QString, SoundTypes::SoundTypeCount> m_sources;
};
