#pragma once

// Aircraft sounds, played in 3D through the simulator's own sound functions (X-Plane 12.04 and
// later). The six functions are looked up by name at run time (XPLMFindSymbol), never linked, so
// the plugin loads on simulators without them; then sound stays off.
//
// A sound system keeps the loaded sounds by name and the playing channels by id. A channel plays
// from its sound's samples until the simulator reports its end (PlayCallback): the samples are
// shared with the channel and stay alive until then, even when the sound is replaced or the sound
// system deleted. Channel ids are unique for the life of the process. Everything runs on the
// simulator's main thread.

#include "WavFile.h"

#include "XPLMSound.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace MPA {

class Aircraft;

// The simulator's sound functions, bound by XPSoundLoadFctPtr (all or none).
extern decltype(&XPLMPlayPCMOnBus) gpXPLMPlayPCMOnBus;
extern decltype(&XPLMStopAudio) gpXPLMStopAudio;
extern decltype(&XPLMSetAudioPosition) gpXPLMSetAudioPosition;
extern decltype(&XPLMSetAudioFadeDistance) gpXPLMSetAudioFadeDistance;
extern decltype(&XPLMSetAudioVolume) gpXPLMSetAudioVolume;
extern decltype(&XPLMSetAudioCone) gpXPLMSetAudioCone;
// The last result of a sound function.
extern FMOD_RESULT gFmodRes;

// Looks the six functions up; true when all are there.
bool XPSoundLoadFctPtr();

// Reads a WAV file from disk (WavReadBuffer on its bytes; at most WAV_MAX_FILE_SIZE). An unknown
// sample format is logged naming the file. Throws std::runtime_error with the reason.
WavData WavRead(const std::string &path);

// A sound: its file, whether it loops, and its cone (NaN values: none).
class SoundFile
{
public:
    std::string filePath;
    bool bLoop = true;
    float coneDir = NAN;       // degrees from the aircraft's heading
    float conePitch = NAN;     // degrees
    float coneInAngle = NAN;   // degrees of full volume
    float coneOutAngle = NAN;  // degrees beyond which coneOutVol applies
    float coneOutVol = NAN;

    SoundFile(const std::string &path, bool loop, float dir, float pitch, float inAngle, float outAngle,
              float outVol);
    virtual ~SoundFile() = default;
    virtual bool isReady() const = 0;
    // All five cone values are numbers.
    bool HasCone() const;
};

// A sound read from a WAV file, completely, by the constructor (which throws on a bad file).
class SoundWAV : public SoundFile
{
public:
    std::vector<int16_t> pcmData;  // 16-bit samples, channels interleaved
    unsigned pcmSize = 0;          // bytes
    int freqHz = 0;
    int numChannels = 0;

    SoundWAV(const std::string &path, bool loop, float dir = NAN, float pitch = NAN, float inAngle = NAN,
             float outAngle = NAN, float outVol = NAN);
    bool isReady() const override { return true; }
};

// A playing channel.
struct SoundChannel
{
    FMOD_CHANNEL *pChn = nullptr;       // the simulator's channel
    std::shared_ptr<SoundFile> pSnd;    // what it plays; kept alive until the channel ends
    float vol = 1.0f;
    bool bMuted = false;
    bool bStopped = false;  // stopped, its end not yet reported
    // Where the channel is to be and its cone's direction, and whether the simulator has them:
    // an unchanged value is not handed over again, and while the channel is silent a new one
    // waits until it is heard.
    bool posKnown = false, posSent = false, coneKnown = false, coneSent = false;
    FMOD_VECTOR pos{}, vel{}, coneDir{};
};

// The playing channels by id. Ids are handed out in rising order, so a new channel is appended
// and the ids stay sorted: a look-up is a binary search over the ids alone (one small array, which
// the look-ups of a frame keep in cache), the channel at the same position of a second array.
// An ended channel leaves a gap until gaps are more than half. Adding or removing a channel may
// move the others: a channel's address holds only until the next change of the map.
class SoundChannelMap
{
public:
    // The channel of the id, or null.
    SoundChannel *find(uint64_t id);
    // Adds a channel under an id above every id added before.
    SoundChannel &add(uint64_t id, SoundChannel chn);
    void erase(uint64_t id);
    void clear();
    bool empty() const { return m_ids.size() == m_gaps; }
    size_t size() const { return m_ids.size() - m_gaps; }
    // f (id, channel) for every channel, in the order of their ids; f must not change the map.
    template <class F>
    void forEach(F &&f)
    {
        for (size_t i = 0; i < m_ids.size(); ++i)
            if (m_live[i])
                f(m_ids[i], m_chns[i]);
    }

private:
    // Position of the id, or npos.
    size_t indexOf(uint64_t id) const;
    std::vector<uint64_t> m_ids;      // rising
    std::vector<uint8_t> m_live;      // 0: a gap
    std::vector<SoundChannel> m_chns;
    size_t m_gaps = 0;
    // Where the last look-up ended. A frame looks the channels up aircraft by aircraft, in the
    // order of the aircraft's ids, and their channels were mostly started in that order too: the
    // next look-up is mostly at or just after it, found without a search.
    mutable size_t m_finger = 0;
};

class SoundSystem
{
public:
    std::map<std::string, std::shared_ptr<SoundFile>> mapSounds;  // by name
    SoundChannelMap mapChn;                                       // by channel id
    float volMaster = 1.0f;
    bool bAllMuted = false;

    virtual ~SoundSystem() = default;
    // Reads the file and keeps it under the name (replacing an earlier sound of that name).
    virtual bool LoadSoundFile(const std::string &sndName, const std::string &filePath, bool bLoop, float coneDir,
                               float conePitch, float coneInAngle, float coneOutAngle, float coneOutVol) = 0;
    // Plays the named sound at the aircraft; its channel id, 0 when it could not be played.
    virtual uint64_t Play(const std::string &sndName, float vol, const Aircraft &ac) = 0;
    virtual void Unpause(uint64_t id) = 0;
    virtual void Stop(uint64_t id) = 0;
    // Position and velocity of the aircraft; with bDoCone also the sound's cone (when it has one).
    virtual void SetPosOrientation(uint64_t id, const Aircraft &ac, bool bDoCone) = 0;
    virtual void SetVolume(uint64_t id, float vol) = 0;
    virtual void SetMute(uint64_t id, bool bMute) = 0;
    virtual void Update() = 0;
    virtual void SetMasterVolume(float vol) = 0;
    virtual void SetAllMute(bool bMute) = 0;
    // The channel is still playing (its end not yet reported).
    bool IsValid(uint64_t id) { return GetChn(id) != nullptr; }
    // The channel is playing and its volume is vol already.
    bool HasVolume(uint64_t id, float vol);
    // Stops every channel and hands their sounds to the channels' ends (the system is going).
    void StopAll();

protected:
    // The channel, or null; remembers the last one looked up.
    SoundChannel *GetChn(uint64_t id);
    SoundChannel &AddChn(uint64_t id, SoundChannel chn);
    void RemoveChn(uint64_t id);

private:
    uint64_t m_cacheId = 0;
    SoundChannel *m_cacheChn = nullptr;

    friend void PlayCallback(void *inRefcon, FMOD_RESULT status);
};

// The sound system over the simulator's functions. The constructor binds them and throws when
// the simulator has none.
class SoundSystemXP : public SoundSystem
{
public:
    SoundSystemXP();
    bool LoadSoundFile(const std::string &sndName, const std::string &filePath, bool bLoop, float coneDir,
                       float conePitch, float coneInAngle, float coneOutAngle, float coneOutVol) override;
    uint64_t Play(const std::string &sndName, float vol, const Aircraft &ac) override;
    void Unpause(uint64_t) override {}
    void Stop(uint64_t id) override;
    void SetPosOrientation(uint64_t id, const Aircraft &ac, bool bDoCone) override;
    void SetVolume(uint64_t id, float vol) override;
    void SetMute(uint64_t id, bool bMute) override;
    void Update() override {}
    void SetMasterVolume(float vol) override;
    void SetAllMute(bool bMute) override;

private:
    void ChnSetVol(SoundChannel &chn);
    // Hands the channel's position and cone to the simulator where it lacks them and the channel
    // is heard.
    void ChnSendPlace(SoundChannel &chn);
    static bool Silent(const SoundChannel &chn, bool allMuted, float master);
    // Names already reported as unknown (each is reported once).
    std::set<std::string> m_unknownNames;
    // Names whose last play failed (reported once until one plays again).
    std::set<std::string> m_failedNames;
};

// Counts the sounds added (by any sound system, and the systems made): a name found missing need
// not be asked for again while the count stands.
uint64_t SoundGeneration();
// True when the sound system in use has a sound of that name.
bool SoundKnown(const std::string &sndName);
// Changes (never to 0) whenever a channel of any sound system starts or ends and whenever
// SoundGeneration changes: what an aircraft's sound events decide on, apart from the aircraft.
uint32_t SoundEventsEpoch();

// The simulator's report that a channel ended (refcon: the channel id).
void PlayCallback(void *inRefcon, FMOD_RESULT status);

// The sound system in use, or null.
extern std::unique_ptr<SoundSystem> gpSndSys;

// Sound on: creates the sound system (when there is none) and loads the simulator's sounds.
void SoundInit();
// Sound off: stops every channel and deletes the sound system with its sounds.
void SoundCleanup();
// Around the flight loop's pass over the aircraft.
void SoundUpdatesBegin();
void SoundUpdatesDone();
// Adds the simulator's own sounds; the number added.
int SoundLoadXPSounds();
// The text of a sound event ("<unknown>" for others).
const char *SoundEventTxt(int sndEvent);

}  // namespace MPA
