// The sound system over the simulator's sound functions, the WAV sounds, and the library's sound
// interface.

#include "Sound.h"

#include "Aircraft.h"
#include "Utilities.h"

#include "XPLMUtilities.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace MPA {

// The simulator's sound functions are looked up at run time, so the plugin also loads where they
// do not exist. XPSoundLoadFctPtr sets all six or none, which is why testing a single one, as Play
// does, is enough.
decltype(&XPLMPlayPCMOnBus) gpXPLMPlayPCMOnBus = nullptr;
decltype(&XPLMStopAudio) gpXPLMStopAudio = nullptr;
decltype(&XPLMSetAudioPosition) gpXPLMSetAudioPosition = nullptr;
decltype(&XPLMSetAudioFadeDistance) gpXPLMSetAudioFadeDistance = nullptr;
decltype(&XPLMSetAudioVolume) gpXPLMSetAudioVolume = nullptr;
decltype(&XPLMSetAudioCone) gpXPLMSetAudioCone = nullptr;
// Overwritten by each checked sound call, successful ones included, so it tells about the latest
// call and not about the last error.
FMOD_RESULT gFmodRes = FMOD_OK;

// Null while there is no sound system; code outside the class has to test it before use.
std::unique_ptr<SoundSystem> gpSndSys;

namespace {

constexpr double PI = 3.14159265358979323846;

// The simulator's bus for sounds outside the user's aircraft.
constexpr XPLMAudioBus SOUND_BUS = xplm_AudioExteriorEnvironment;
// Sounds fade out up to this distance (metres).
constexpr float SOUND_MAX_DIST = 10000.0f;

// Last channel id handed out, for the whole process: a channel of a sound system that is gone may
// still report its end, and must not be taken for a channel of the next one.
uint64_t uNxtId = 0;
// Starts at 1: an event's record holds 0 for "nothing missing".
uint64_t gSoundGeneration = 1;
// SoundEventsEpoch: 0 is never handed out (an aircraft's "not steady").
uint32_t gSoundEventsEpoch = 1;

void NextSoundEventsEpoch()
{
    // When the counter wraps around, 0 is skipped because it is reserved.
    if (++gSoundEventsEpoch == 0)
        gSoundEventsEpoch = 1;
}

// A new generation also starts a new epoch, so whoever compares only the epoch notices a changed
// set of sounds as well.
void NextSoundGeneration()
{
    ++gSoundGeneration;
    NextSoundEventsEpoch();
}

// Channels stopped when their sound system was deleted, until the simulator reports their end:
// they keep their sound's samples alive.
std::map<uint64_t, std::shared_ptr<SoundFile>> gEndingChannels;

// The id itself travels as the callback's reference, not a pointer to the channel. Channels move
// and disappear, and a late callback must not reach into freed memory.
void *IdToRef(uint64_t id)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(id));
}

uint64_t RefToId(void *ref)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ref));
}

// Keeps and logs the result of a sound function.
void FmodCheck(FMOD_RESULT res, const char *func)
{
    // Stored before the test, so that a success replaces an earlier error.
    gFmodRes = res;
    if (res != FMOD_OK)
        LOG_MSG(logERR, "FMOD Error %d in %s", res, func);
}

FMOD_VECTOR FmodHeadPitch2Vec(float head, float pitch)
{
    const std::array<float, 3> v = HeadPitch2Vec(head, pitch);
    return FMOD_VECTOR{v[0], v[1], v[2]};
}

// The simulator's own sounds (paths relative to its folder).
struct XPSoundTy
{
    const char *name;
    const char *file;
    bool bLoop;
    bool bCone;  // the cone below
};
// Looping sounds run until they are stopped, while flap and gear play once and end by themselves.
// The names are the keys under which the sounds are later played.
const XPSoundTy XP_SOUNDS[] = {
    {"Electric", "Resources/sounds/engine/ENGINE_ELECTRIC_out.wav", true, false},
    {"HiBypassJet", "Resources/sounds/engine/ENGINE_HI_BYPASS_JET_out.wav", true, true},
    {"LoBypassJet", "Resources/sounds/engine/ENGINE_LO_BYPASS_JET_out.wav", true, true},
    {"Turboprop", "Resources/sounds/engine/ENGINE_TURBOPROP_out.wav", true, false},
    {"PropAirplane", "Resources/sounds/engine/PROPELLER_OF_AIRPLANE_out.wav", true, false},
    {"PropHeli", "Resources/sounds/engine/PROPELLER_OF_HELO_out.wav", true, false},
    {"ReverseThrust", "Resources/sounds/engine/REVERSE_THRUST_out.wav", true, false},
    {"RollRunway", "Resources/sounds/contact/roll_runway.wav", true, false},
    {"Flap", "Resources/sounds/systems/flap.wav", false, false},
    {"Gear", "Resources/sounds/systems/gear.wav", false, false},
};
// The jets' cone: backwards, level, full volume within 30 degrees, half beyond 60.
constexpr float JET_CONE[5] = {180.0f, 0.0f, 30.0f, 60.0f, 0.5f};

}  // namespace

// ---- binding

bool XPSoundLoadFctPtr()
{
    struct Binding
    {
        const char *name;
        void **ptr;
    };
    // Each name is paired with the address of its pointer, so a further function needs a row here
    // and nothing else in the loops below.
    const Binding bindings[] = {
        {"XPLMPlayPCMOnBus", reinterpret_cast<void **>(&gpXPLMPlayPCMOnBus)},
        {"XPLMStopAudio", reinterpret_cast<void **>(&gpXPLMStopAudio)},
        {"XPLMSetAudioPosition", reinterpret_cast<void **>(&gpXPLMSetAudioPosition)},
        {"XPLMSetAudioFadeDistance", reinterpret_cast<void **>(&gpXPLMSetAudioFadeDistance)},
        {"XPLMSetAudioVolume", reinterpret_cast<void **>(&gpXPLMSetAudioVolume)},
        {"XPLMSetAudioCone", reinterpret_cast<void **>(&gpXPLMSetAudioCone)},
    };
    // The pointer is written before it is tested, so a failure midway leaves earlier ones set; the
    // inner loop clears them again.
    for (const Binding &b : bindings) {
        *b.ptr = XPLMFindSymbol(b.name);
        if (*b.ptr == nullptr) {
            // All or none.
            for (const Binding &c : bindings)
                *c.ptr = nullptr;
            return false;
        }
    }
    LOG_MSG(logINFO, "X-Plane's FMOD system available");
    return true;
}

// ---- WAV sounds

WavData WavRead(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::strerror(errno));
    // The length comes from the position at the end of the file; tellg gives -1 on failure, which
    // the next test catches.
    in.seekg(0, std::ios::end);
    const std::streamoff len = in.tellg();
    if (len < 0)
        throw std::runtime_error("Couldn't read WAV header");
    // Tested before the buffer is allocated, so that an oversized file does not claim the memory
    // first.
    if (static_cast<uint64_t>(len) > WAV_MAX_FILE_SIZE)
        throw std::runtime_error("WAV file too large");
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    // The position is still at the end from measuring; without going back the read would get
    // nothing.
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), len))
        throw std::runtime_error("Couldn't read WAV file");
    // The parser sees only bytes, so the message is written here, where the path is known. The
    // exception then goes on to the caller.
    try {
        return WavReadBuffer(bytes.data(), bytes.size());
    } catch (const WavFormatError &e) {
        LOG_MSG(logERR, "Unknown WAV sample format: Audio Format = %u, Bits per Sample = %u, in %s", e.audioFormat,
                e.bitsPerSample, path.c_str());
        throw;
    }
}

SoundFile::SoundFile(const std::string &path, bool loop, float dir, float pitch, float inAngle, float outAngle,
                     float outVol)
    : filePath(path), bLoop(loop), coneDir(dir), conePitch(pitch), coneInAngle(inAngle), coneOutAngle(outAngle),
      coneOutVol(outVol)
{
}

bool SoundFile::HasCone() const
{
    // The cone counts only when all five values are numbers. A single NaN switches it off, which
    // is how callers ask for a sound without one.
    return !std::isnan(coneDir) && !std::isnan(conePitch) && !std::isnan(coneInAngle) &&
           !std::isnan(coneOutAngle) && !std::isnan(coneOutVol);
}

SoundWAV::SoundWAV(const std::string &path, bool loop, float dir, float pitch, float inAngle, float outAngle,
                   float outVol)
    : SoundFile(path, loop, dir, pitch, inAngle, outAngle, outVol)
{
    // A file that cannot be read throws out of the constructor, so no sound object without samples
    // comes into being.
    WavData wav = WavRead(path);
    pcmData = std::move(wav.pcm);
    // The size is in bytes, not samples: 1000 samples make 2000.
    pcmSize = static_cast<unsigned>(pcmData.size() * sizeof(int16_t));  // at most WAV_MAX_FILE_SIZE x 2
    freqHz = static_cast<int>(wav.freqHz);
    numChannels = wav.numChannels;
}

// ---- channels by id

size_t SoundChannelMap::indexOf(uint64_t id) const
{
    // Ids are sorted, and callers tend to ask for neighbouring ones, so up to four entries from
    // the last hit on are tried first. With ids 3, 7, 9, 12 and the last hit at 7, a search for 9
    // succeeds at the second comparison. The bound on m_ids.size() also covers a finger left
    // beyond the end after the arrays shrank.
    constexpr size_t kNear = 4;
    size_t i = SIZE_MAX;
    for (size_t j = m_finger; j < m_ids.size() && j < m_finger + kNear && m_ids[j] <= id; ++j)
        if (m_ids[j] == id) {
            i = j;
            break;
        }
    if (i == SIZE_MAX) {
        // The fallback for a jump or a step backwards; it relies on the ids being in rising order.
        const auto it = std::lower_bound(m_ids.begin(), m_ids.end(), id);
        if (it == m_ids.end() || *it != id)
            return SIZE_MAX;
        i = static_cast<size_t>(it - m_ids.begin());
    }
    m_finger = i;
    // An erased entry keeps its id until the arrays are compacted, so a match alone is not enough.
    return m_live[i] ? i : SIZE_MAX;
}

SoundChannel *SoundChannelMap::find(uint64_t id)
{
    // The pointer is good only until the next add, erase or clear, as those may move or drop
    // channels.
    const size_t i = indexOf(id);
    return i != SIZE_MAX ? &m_chns[i] : nullptr;
}

SoundChannel &SoundChannelMap::add(uint64_t id, SoundChannel chn)
{
    // Appending in rising order keeps the ids sorted without any sorting, and indexOf depends on
    // that.
    if (!m_ids.empty() && id <= m_ids.back())
        throw std::logic_error("channel ids must rise");
    m_ids.push_back(id);
    m_live.push_back(1);
    m_chns.push_back(std::move(chn));
    NextSoundEventsEpoch();
    return m_chns.back();
}

void SoundChannelMap::erase(uint64_t id)
{
    const size_t i = indexOf(id);
    if (i == SIZE_MAX)
        return;
    // The entry becomes a gap first, which spares moving everything behind it on each erase.
    m_live[i] = 0;
    m_chns[i] = SoundChannel{};  // its sound goes now
    NextSoundEventsEpoch();
    // Compaction waits until more than half of the entries are gaps: with 4 entries the second
    // erase leaves them (4 <= 4), the third compacts (6 > 4).
    if (++m_gaps * 2 <= m_ids.size())
        return;
    // Live entries slide down in their old order, so the ids remain sorted. The three arrays must
    // end with the same length, as one index serves them all.
    size_t kept = 0;
    for (size_t j = 0; j < m_ids.size(); ++j) {
        if (!m_live[j])
            continue;
        m_ids[kept] = m_ids[j];
        m_chns[kept] = std::move(m_chns[j]);
        ++kept;
    }
    m_ids.resize(kept);
    m_chns.resize(kept);
    m_live.assign(kept, 1);
    m_gaps = 0;
}

void SoundChannelMap::clear()
{
    // Clearing a map that is already empty changes nothing, so the epoch stays.
    if (!empty())
        NextSoundEventsEpoch();
    m_ids.clear();
    m_live.clear();
    m_chns.clear();
    m_gaps = 0;
}

// ---- sound system

SoundChannel *SoundSystem::GetChn(uint64_t id)
{
    // Ids start at 1, and Play returns 0 when nothing plays, so 0 can be passed in without a test.
    if (id == 0)
        return nullptr;
    // Several calls in a row usually concern the same channel, so the last one found is
    // remembered. AddChn, RemoveChn and StopAll must forget it, or the pointer could be stale.
    if (id == m_cacheId && m_cacheChn != nullptr)
        return m_cacheChn;
    SoundChannel *chn = mapChn.find(id);
    if (chn == nullptr)
        return nullptr;
    m_cacheId = id;
    m_cacheChn = chn;
    return m_cacheChn;
}

bool SoundSystem::HasVolume(uint64_t id, float vol)
{
    const SoundChannel *ch = GetChn(id);
    // An unknown or ended channel gives false, whatever the volume.
    return ch != nullptr && ch->vol == vol;
}

SoundChannel &SoundSystem::AddChn(uint64_t id, SoundChannel chn)
{
    // Channels may move: the remembered one is looked up anew.
    m_cacheId = 0;
    m_cacheChn = nullptr;
    return mapChn.add(id, std::move(chn));
}

void SoundSystem::RemoveChn(uint64_t id)
{
    // Forgotten whichever channel goes: erasing one can compact the map and so move the remembered
    // one.
    m_cacheId = 0;
    m_cacheChn = nullptr;
    mapChn.erase(id);
}

void SoundSystem::StopAll()
{
    // Stop finds the channel by its id, so it must run while the map still holds it. The sound is
    // then handed to gEndingChannels before the map is cleared, because the simulator may read the
    // samples until it reports the end.
    mapChn.forEach([&](uint64_t id, SoundChannel &chn) {
        Stop(id);
        gEndingChannels[id] = chn.pSnd;
    });
    m_cacheId = 0;
    m_cacheChn = nullptr;
    mapChn.clear();
}

SoundSystemXP::SoundSystemXP()
{
    // SoundInit catches this and leaves sound switched off.
    if (!XPSoundLoadFctPtr())
        throw std::runtime_error("X-Plane Sound functions unavailable (not XP12.04 or higher?)");
    // What was noted about sounds under an earlier system no longer holds for this one.
    NextSoundGeneration();
}

uint64_t SoundGeneration()
{
    return gSoundGeneration;
}

uint32_t SoundEventsEpoch()
{
    return gSoundEventsEpoch;
}

bool SoundKnown(const std::string &sndName)
{
    return gpSndSys && gpSndSys->mapSounds.count(sndName) != 0;
}

bool SoundSystemXP::LoadSoundFile(const std::string &sndName, const std::string &filePath, bool bLoop,
                                  float coneDir, float conePitch, float coneInAngle, float coneOutAngle,
                                  float coneOutVol)
{
    // The file is loaded before the map is touched, since an assignment evaluates its right side
    // first. A failed load therefore keeps an earlier sound of that name and leaves no empty
    // entry.
    try {
        // A channel still playing an earlier sound of that name keeps it.
        mapSounds[sndName] = std::make_shared<SoundWAV>(filePath, bLoop, coneDir, conePitch, coneInAngle,
                                                        coneOutAngle, coneOutVol);
        // Should the name be missing again later, under whatever circumstances, it is reported
        // once more.
        m_unknownNames.erase(sndName);
        NextSoundGeneration();
        LOG_MSG(logDEBUG, "Added%ssound '%s' from file '%s'", bLoop ? " looping " : " ", sndName.c_str(),
                filePath.c_str());
        return true;
    } catch (const std::exception &e) {
        if (e.what() != nullptr && *e.what() != '\0')
            LOG_MSG(logERR, "Could not load sound '%s' from file '%s': %s", sndName.c_str(), filePath.c_str(),
                    e.what());
        else
            LOG_MSG(logERR, "Could not load sound '%s' from file '%s'", sndName.c_str(), filePath.c_str());
    }
    return false;
}

uint64_t SoundSystemXP::Play(const std::string &sndName, float vol, const Aircraft &ac)
{
    if (gpXPLMPlayPCMOnBus == nullptr)
        return 0;
    try {
        const auto it = mapSounds.find(sndName);
        if (it == mapSounds.end()) {
            // Asked every frame while wanted: reported once.
            if (m_unknownNames.insert(sndName).second)
                LOG_MSG(logERR, "Sound '%s' not found, cannot play", sndName.c_str());
            return 0;
        }
        // A copy, not a reference: the samples must outlive the call below even if the channel's
        // own hold on them is dropped meanwhile.
        const std::shared_ptr<SoundFile> snd = it->second;
        if (!snd->isReady())
            throw std::runtime_error("Sound not yet ready");
        // The simulator's function takes raw samples, which only this class provides.
        auto *wav = dynamic_cast<SoundWAV *>(snd.get());
        if (wav == nullptr)
            throw std::runtime_error("Sound does not have WAV format");

        const uint64_t id = ++uNxtId;
        // The channel is entered before the play call, still without its handle, so that a
        // callback arriving during the call finds it under its id.
        AddChn(id, SoundChannel{nullptr, snd, vol, false, false});
        // A play that fails may report the end before it returns.
        FMOD_CHANNEL *chn = gpXPLMPlayPCMOnBus(wav->pcmData.data(), wav->pcmSize, FMOD_SOUND_FORMAT_PCM16,
                                               wav->freqHz, wav->numChannels, snd->bLoop ? 1 : 0, SOUND_BUS,
                                               &PlayCallback, IdToRef(id));
        if (chn == nullptr) {
            // Harmless if the callback has removed it already: erasing an unknown id does nothing.
            RemoveChn(id);
            throw std::runtime_error("XPLMPlayPCMOnBus return NULL");
        }
        // Looked up again instead of keeping AddChn's reference, because the callback may have
        // removed the channel in the meantime.
        SoundChannel *ch = GetChn(id);
        if (ch == nullptr)  // ended already
            return 0;
        ch->pChn = chn;
        FmodCheck(gpXPLMSetAudioFadeDistance(chn, static_cast<float>(ac.sndMinDist), SOUND_MAX_DIST),
                  "XPLMSetAudioFadeDistance");
        // Place before volume, so that the sound is not set to its loudness at a position it does
        // not have.
        SetPosOrientation(id, ac, true);
        ChnSetVol(*ch);
        // The sound works again, so its next failure is worth a new message.
        m_failedNames.erase(sndName);
        return id;
    } catch (const std::exception &e) {
        // Asked again every frame while wanted: reported once until it plays.
        if (m_failedNames.insert(sndName).second)
            LOG_MSG(logERR, "Could not play sound '%s': %s", sndName.c_str(), e.what());
    }
    return 0;
}

void SoundSystemXP::Stop(uint64_t id)
{
    SoundChannel *ch = GetChn(id);
    // A channel without a handle is still inside Play, and one already stopped must not be stopped
    // twice. bStopped also keeps the volume and position calls off it from here on.
    if (ch == nullptr || ch->pChn == nullptr || ch->bStopped)
        return;
    // The channel stays until the simulator reports its end.
    ch->bStopped = true;
    FmodCheck(gpXPLMStopAudio(ch->pChn), "XPLMStopAudio");
}

namespace {

// Bitwise: a vector that is not a number is handed over once too.
bool SameVector(const FMOD_VECTOR &a, const FMOD_VECTOR &b)
{
    // With == a NaN differs even from itself and would be sent again each time; comparing the
    // bytes avoids that.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

bool SoundSystemXP::Silent(const SoundChannel &chn, bool allMuted, float master)
{
    // Must agree with the volume ChnSetVol computes: a channel called silent here gets its place
    // only when ChnSetVol makes it audible again.
    return chn.bMuted || allMuted || chn.vol * master == 0.0f;
}

// New values are first noted in the channel and marked as not sent. They go to the simulator only
// if the channel can be heard; for a silent one just the latest place is kept, which saves a call
// per update.
void SoundSystemXP::SetPosOrientation(uint64_t id, const Aircraft &ac, bool bDoCone)
{
    SoundChannel *ch = GetChn(id);
    if (ch == nullptr || ch->pChn == nullptr || ch->bStopped)
        return;
    const FMOD_VECTOR pos{ac.drawInfo.x, ac.drawInfo.y, ac.drawInfo.z};
    const FMOD_VECTOR vel{ac.velocity[0], ac.velocity[1], ac.velocity[2]};
    // The first place goes to the simulator at once, heard or not; a later one when it differs.
    const bool first = !ch->posKnown;
    // An aircraft that stands still produces equal vectors and so no call to the simulator.
    if (first || !SameVector(ch->pos, pos) || !SameVector(ch->vel, vel)) {
        ch->pos = pos;
        ch->vel = vel;
        ch->posKnown = true;
        ch->posSent = false;
    }
    const SoundFile &snd = *ch->pSnd;
    if (bDoCone && snd.HasCone()) {
        // The cone turns with the aircraft: its direction relative to the heading, its pitch with
        // the aircraft's pitch and roll as seen in that direction.
        const double angle = PI * snd.coneDir / 180.0;
        // With heading 90 and a cone direction of 180 the cone points to 270. The cosine is then
        // -1, so a nose raised by 5 degrees tilts the backward cone 5 degrees down.
        const float head = ac.drawInfo.heading + snd.coneDir;
        const float pitch = static_cast<float>(snd.conePitch + std::cos(angle) * ac.drawInfo.pitch -
                                               std::sin(angle) * ac.drawInfo.roll);
        const FMOD_VECTOR dir = FmodHeadPitch2Vec(head, pitch);
        // Kept and marked like the position, so an unchanged direction costs no call.
        if (!ch->coneKnown || !SameVector(ch->coneDir, dir)) {
            ch->coneDir = dir;
            ch->coneKnown = true;
            ch->coneSent = false;
        }
    }
    if (first || !Silent(*ch, bAllMuted, volMaster))
        ChnSendPlace(*ch);
}

void SoundSystemXP::ChnSendPlace(SoundChannel &chn)
{
    // The sent marks make repeated calls cheap: each part goes out once per change.
    if (chn.posKnown && !chn.posSent) {
        FmodCheck(gpXPLMSetAudioPosition(chn.pChn, &chn.pos, &chn.vel), "XPLMSetAudioPosition");
        chn.posSent = true;
    }
    if (chn.coneKnown && !chn.coneSent) {
        const SoundFile &snd = *chn.pSnd;
        // The simulator takes angles, outside volume and direction in one call, so the fixed
        // values are repeated with every new direction.
        FmodCheck(gpXPLMSetAudioCone(chn.pChn, snd.coneInAngle, snd.coneOutAngle, snd.coneOutVol, &chn.coneDir),
                  "XPLMSetAudioCone");
        chn.coneSent = true;
    }
}

void SoundSystemXP::ChnSetVol(SoundChannel &chn)
{
    // Without a handle there is nothing to set yet; Play calls again once it has one.
    if (chn.pChn == nullptr || chn.bStopped)
        return;
    // Either mute wins over both volumes; otherwise 0.5 at a master volume of 0.8 gives 0.4.
    // chn.vol itself is not changed, so unmuting brings the old loudness back.
    const float vol = chn.bMuted || bAllMuted ? 0.0f : chn.vol * volMaster;
    // Heard again: where it is first.
    if (vol != 0.0f)
        ChnSendPlace(chn);
    FmodCheck(gpXPLMSetAudioVolume(chn.pChn, vol), "XPLMSetAudioVolume");
}

void SoundSystemXP::SetVolume(uint64_t id, float vol)
{
    if (SoundChannel *ch = GetChn(id)) {
        // Asked every frame while the value stands: the simulator has it already.
        if (ch->vol == vol)
            return;
        // Kept even when the channel is muted or stopped and the simulator hears nothing of it.
        ch->vol = vol;
        ChnSetVol(*ch);
    }
}

void SoundSystemXP::SetMute(uint64_t id, bool bMute)
{
    if (SoundChannel *ch = GetChn(id)) {
        ch->bMuted = bMute;
        ChnSetVol(*ch);
    }
}

void SoundSystemXP::SetMasterVolume(float vol)
{
    // While everything is muted the value is only stored. Unmuting runs each channel through
    // ChnSetVol, which picks it up then.
    volMaster = vol;
    if (bAllMuted)
        return;
    mapChn.forEach([&](uint64_t, SoundChannel &chn) { ChnSetVol(chn); });
}

void SoundSystemXP::SetAllMute(bool bMute)
{
    bAllMuted = bMute;
    // Each channel's own mute is left alone, so one that was muted singly stays silent when all
    // are unmuted.
    mapChn.forEach([&](uint64_t, SoundChannel &chn) { ChnSetVol(chn); });
}

void PlayCallback(void *inRefcon, FMOD_RESULT status)
{
    // Nothing reaches the simulator.
    LogExceptions([&] {
        const uint64_t id = RefToId(inRefcon);
        // A channel of a sound system that is gone: its samples can go now.
        const auto ending = gEndingChannels.find(id);
        // Looked for here before the current system is asked: ids are not reused, so a hit can
        // only belong to a deleted system, even if a new one exists by now.
        if (ending != gEndingChannels.end()) {
            if (status != FMOD_OK)
                LOG_MSG(logERR, "XPLMPlayPCMOnBus for sound %lu/'%s' caused FMOD error %d",
                        static_cast<unsigned long>(id), ending->second ? ending->second->filePath.c_str() : "<NULL>",
                        status);
            // Drops what may be the last reference to the sound and with it the samples.
            gEndingChannels.erase(ending);
            return;
        }
        auto *sys = dynamic_cast<SoundSystemXP *>(gpSndSys.get());
        if (sys == nullptr) {
            LOG_MSG(logERR, "No XP Sound system in use!");
            return;
        }
        if (status != FMOD_OK) {
            // The path has to be read before the channel is removed below. A channel that is gone
            // already is logged without its name.
            const SoundChannel *ch = sys->GetChn(id);
            LOG_MSG(logERR, "XPLMPlayPCMOnBus for sound %lu/'%s' caused FMOD error %d", static_cast<unsigned long>(id),
                    ch != nullptr && ch->pSnd ? ch->pSnd->filePath.c_str() : "<NULL>", status);
        }
        // Done for a normal end and for an error alike; this is where a stopped channel finally
        // disappears.
        sys->RemoveChn(id);
    });
}

// ---- the library's sound

int SoundLoadXPSounds()
{
    int n = 0;
    // A sound that fails to load does not hinder the others; the count tells how many made it.
    for (const XPSoundTy &s : XP_SOUNDS) {
        const std::string path = GetXPSystemPath() + s.file;
        const float *cone = s.bCone ? JET_CONE : nullptr;
        // Without a cone all five values are passed as NAN, which HasCone reads as none. An empty
        // string in return means success.
        const char *err = MPASoundAdd(s.name, path.c_str(), s.bLoop, cone ? cone[0] : NAN, cone ? cone[1] : NAN,
                                      cone ? cone[2] : NAN, cone ? cone[3] : NAN, cone ? cone[4] : NAN);
        if (*err == '\0')
            ++n;
    }
    return n;
}

void SoundInit()
{
#ifdef MPA_NO_SOUND
    // The older release plays no aircraft sounds: the simulator's sound functions are not even
    // looked up.
    glob.soundEnabled = false;
    LOG_MSG(logINFO, "This release of MPA plays no aircraft sounds");
#else
    // An existing system is kept; its volume is set and its sounds are loaded once more.
    if (!gpSndSys) {
        // Switched off first, so that the early return after a failure leaves the right state
        // behind.
        glob.soundEnabled = false;
        try {
            gpSndSys = std::make_unique<SoundSystemXP>();
        } catch (const std::exception &e) {
            LOG_MSG(logERR, "Could not attach to the XP sound system: %s", e.what());
            return;
        }
    }
    glob.soundEnabled = true;
    // A new system has to be given the configured volume, which may have been set while there was
    // none.
    gpSndSys->SetMasterVolume(glob.soundMasterVol);
    // Must come after gpSndSys is set, because the sounds are added through MPASoundAdd, which
    // needs it.
    SoundLoadXPSounds();
#endif
}

void SoundCleanup()
{
    if (gpSndSys) {
        // StopAll must precede the reset: it hands over the samples that are still playing, which
        // would otherwise be freed together with the system.
        gpSndSys->StopAll();
        gpSndSys.reset();
        LOG_MSG(logDEBUG, "Sound system shut down");
    }
    glob.soundEnabled = false;
}

void SoundUpdatesBegin() {}

void SoundUpdatesDone()
{
    if (!gpSndSys)
        return;
    if (glob.soundMuteOnPause) {
        const bool paused = IsPaused();
        // Acts only when the pause state changes, so a mute set through MPASoundMute lasts until
        // the next change.
        if (paused != glob.soundPausedMute) {
            gpSndSys->SetAllMute(paused);
            glob.soundPausedMute = paused;
            LOG_MSG(logDEBUG, "All sounds %s", paused ? "muted" : "unmuted");
        }
    }
    gpSndSys->Update();
}

const char *SoundEventTxt(int sndEvent)
{
    static const char *const texts[] = {"Engine", "Reverse Thrust", "Tires", "Gear", "Flaps"};
    // The event number is the index into texts, so their order is fixed; numbers outside, negative
    // ones included, give "<unknown>".
    return sndEvent >= 0 && sndEvent < static_cast<int>(std::size(texts)) ? texts[sndEvent] : "<unknown>";
}

}  // namespace MPA

// ---- C interface

using namespace MPA;

bool MPASoundEnable(bool bEnable)
{
    // Remains false if an exception cuts the work short.
    bool on = false;
    LogExceptions([&] {
        // When the state is already as wanted nothing is done; in particular, no sounds are
        // reloaded.
        if (bEnable == glob.soundEnabled)
            on = glob.soundEnabled;
        else if (bEnable) {
            SoundInit();
            // SoundInit may fail, so the state it reached is reported and not the one asked for.
            on = glob.soundEnabled;
        } else
            SoundCleanup();
    });
    return on;
}

bool MPASoundIsEnabled(void)
{
    return glob.soundEnabled;
}

void MPASoundSetMasterVolume(float fVol)
{
    // Remembered even without a sound system; SoundInit applies it when one is created.
    glob.soundMasterVol = fVol;
    if (gpSndSys)
        gpSndSys->SetMasterVolume(fVol);
}

void MPASoundMute(bool bAllMute)
{
    if (!gpSndSys)
        return;
    gpSndSys->SetAllMute(bAllMute);
    LOG_MSG(logDEBUG, "All sounds %s", bAllMute ? "muted" : "unmuted");
}

const char *MPASoundAdd(const char *sName, const char *filePath, bool bLoop, float coneDir, float conePitch,
                        float coneInAngle, float coneOutAngle, float coneOutVol)
{
    // The answer when loading fails or throws; the branches below replace it. All results are
    // string literals, so the caller has nothing to free.
    const char *result = "Failed loading the sound file";
    LogExceptions([&] {
        // A null path is treated like an empty one and reported as not found.
        const std::string path = filePath != nullptr ? filePath : "";
        if (path.empty() || !ExistsFile(path)) {
            LOG_MSG(logERR, "Sound file not found: %s", path.c_str());
            result = "Sound File not found";
        } else if (!gpSndSys)
            result = "No sound system available";
        else if (gpSndSys->LoadSoundFile(sName != nullptr ? sName : "", path, bLoop, coneDir, conePitch, coneInAngle,
                                         coneOutAngle, coneOutVol))
            result = "";
    });
    return result;
}

const char *MPASoundEnumerate(const char *prevName, const char **ppFilePath)
{
    // Cleared at the start so that each null return also leaves a null path.
    if (ppFilePath != nullptr)
        *ppFilePath = nullptr;
    if (!gpSndSys)
        return nullptr;
    const auto &sounds = gpSndSys->mapSounds;
    auto it = sounds.begin();
    // Null or an empty name starts the walk; otherwise it goes on behind the given name. A name no
    // longer in the map ends it.
    if (prevName != nullptr && *prevName != '\0') {
        it = sounds.find(prevName);
        if (it == sounds.end())
            return nullptr;
        ++it;
    }
    if (it == sounds.end())
        return nullptr;
    if (ppFilePath != nullptr)
        *ppFilePath = it->second->filePath.c_str();
    // Both pointers lead into strings held by the sound system, so they must not be used after it
    // has been shut down. The path also goes once its sound is replaced.
    return it->first.c_str();
}
