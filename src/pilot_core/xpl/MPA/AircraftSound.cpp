// The aircraft's sounds: engine, reverse thrust and tyres with a volume that follows their value,
// gear and flaps once per movement; chosen by the type's classification.

#include "Aircraft.h"
#include "Sound.h"
#include "Utilities.h"

#include <algorithm>
#include <cstring>

namespace MPA {

namespace {

// One row per sound event: where its value comes from and whether the volume follows it.
struct SoundDefTy
{
    DR_VALS value;  // the animation value it follows (as GetThrustRatio and the others read it)
    bool bVolFollowsValue;
    // At valMin the event is silent, from valMax on it has full volume. Rows whose volume does not
    // follow the value never use the two, hence NAN.
    float valMin;
    float valMax;
};
// Indexed with the event number, so the rows must stay in the order of SoundEventsTy.
const SoundDefTy gaSoundDef[Aircraft::SND_NUM_EVENTS] = {
    {V_CONTROLS_THRUST_RATIO, true, 0.0f, 1.0f},
    {V_ENGINES_THRUST_REVERSER_DEPLOY_RATIO, true, 0.0f, 1.0f},
    {V_GEAR_TIRE_ROTATION_SPEED_RPM, true, 60.0f, 1000.0f},
    {V_CONTROLS_GEAR_RATIO, false, NAN, NAN},
    {V_CONTROLS_FLAP_RATIO, false, NAN, NAN},
};

// Channel details are logged only with the model-matching details at DEBUG.
bool LogSoundDetails()
{
    return glob.logMatching && glob.logLvl.load() <= logDEBUG;
}

}  // namespace

void Aircraft::SoundSetup()
{
    SoundRemoveAll();
    const char *cls = Classification();
    const char kind = cls[0];
    // The third character is read only when the first two are not the terminator, so a short or
    // empty classification is not read past its end.
    const char engineType = kind != '\0' && cls[1] != '\0' ? cls[2] : '\0';
    int base = 10;
    if (kind == 'G' || kind == 'H')
        base = 25;
    else if (engineType == 'J')
        base = 20;
    else if (engineType == 'T')
        base = 15;
    // Kind 'G' or 'H' decides before the engine type. An engine count of 2 with type 'J' gives 2 *
    // 20 = 40.
    sndMinDist = ClassEngineCount(cls) * base;
    sndEvents[SND_ENG].enabled = !IsRelatedTo("GLID");
    sndEngineTypeWarned = false;  // a new model may have another type
    for (SndEventTy &e : sndEvents)
        e.missingGen = 0;
    // Zero makes the next SoundUpdate run SoundEvents whatever the values are.
    sndSteadyEpoch = 0;
}

std::string Aircraft::SoundGetName(SoundEventsTy sndEvent, float &volAdj) const
{
    const char *cls = Classification();
    const char kind = cls[0];
    const char engineType = kind != '\0' && cls[1] != '\0' ? cls[2] : '\0';
    // The engine count is the starting point that the cases below scale: with a count of 4, tyres
    // get 2.0, gear and flaps 1.0.
    volAdj = static_cast<float>(ClassEngineCount(cls));
    switch (sndEvent) {
    case SND_ENG:
        if (IsGroundVehicle())
            return "Electric";
        if (kind == 'G' || kind == 'H') {
            volAdj += 1.0f;
            return "PropHeli";
        }
        switch (engineType) {
        case 'E':
            return "Electric";
        case 'J':
            return ClassEngineCount(cls) == 1 ? "HiBypassJet" : "LoBypassJet";
        case 'P':
            return "PropAirplane";
        case 'T':
            return "Turboprop";
        default:
            // Warned once per model; SoundSetup clears the flag.
            if (!sndEngineTypeWarned) {
                sndEngineTypeWarned = true;
                LOG_MSG(logWARN, "Aircraft %08X (%s): Unknown engine type '%c', using default engine sound",
                        modeS_id, GetFlightId().c_str(), engineType != '\0' ? engineType : '?');
            }
            return "PropAirplane";
        }
    case SND_REVERSE_THRUST:
        return "ReverseThrust";
    case SND_TIRE:
        volAdj *= 0.5f;
        return "RollRunway";
    case SND_GEAR:
        volAdj *= 0.25f;
        return "Gear";
    case SND_FLAPS:
        volAdj *= 0.25f;
        return "Flap";
    default:
        LOG_MSG(logERR, "Aircraft %08X (%s): Unknown Sound Event type %d, no sound name returned", modeS_id,
                GetFlightId().c_str(), static_cast<int>(sndEvent));
        return {};
    }
}

void Aircraft::SoundEvents()
{
    bool changed = false;
    for (int i = 0; i < SND_NUM_EVENTS; ++i) {
        const auto ev = static_cast<SoundEventsTy>(i);
        SndEventTy &e = sndEvents[i];
        const SoundDefTy &def = gaSoundDef[i];
        const float value = v[def.value];
        // Kept for SoundUpdate, which compares the current values with these to decide whether
        // this pass can be skipped.
        e.seenValue = value;
        // A channel that has ended by itself is forgotten here, which lets gear and flaps sound
        // again at their next movement.
        if (e.chnId != 0 && !gpSndSys->IsValid(e.chnId)) {
            e.chnId = 0;
            changed = true;
        }
        const auto stop = [&] {
            if (e.chnId != 0) {
                SoundStop(e.chnId);
                e.chnId = 0;
                changed = true;
            }
        };
        if (!e.enabled) {
            stop();
            continue;
        }
        if (def.bVolFollowsValue) {
            // Written as a negation so that NaN also stops the sound instead of reaching the
            // clamp.
            if (!(value > def.valMin)) {
                stop();
                continue;
            }
            // Tyres at 530 rpm give (530 - 60) / (1000 - 60) = 0.5.
            const float vol = std::clamp((value - def.valMin) / (def.valMax - def.valMin), 0.0f, 1.0f);
            if (e.chnId != 0) {
                const float chnVol = vol * e.volAdj;
                if (!gpSndSys->HasVolume(e.chnId, chnVol))
                    changed = true;
                SoundVolume(e.chnId, chnVol);
            } else if (e.missingGen != SoundGeneration()) {
                // A play that fails although the sound is known leaves missingGen at 0; as the
                // pass counts as changed, it is tried again in the next frame.
                e.chnId = SoundPlayEvent(ev, e, vol);
                changed = true;
            }
        } else if (std::isnan(e.lastValue)) {
            // The first value is only a baseline, so gear that is already down when first seen
            // makes no sound.
            e.lastValue = value;
            changed = true;
        } else if (std::fabs(value - e.lastValue) > 0.01f) {
            // A movement: one sound, not another while it still plays.
            e.lastValue = value;
            // The baseline moves only past the threshold, so small steps add up: from 0.0, values
            // of 0.004 and 0.008 do nothing, 0.012 is a movement.
            changed = true;
            if (e.chnId == 0 && e.missingGen != SoundGeneration())
                e.chnId = SoundPlayEvent(ev, e, 1.0f);
        }
    }
    sndSteadyEpoch = changed ? 0 : SoundEventsEpoch();
}

void Aircraft::SoundUpdate()
{
    if (!gpSndSys)
        return;
    // An events' pass that changed nothing changes nothing again while the values it read are the
    // same (bitwise) and no channel started or ended and no sound came (the epoch): skipped then.
    bool steady = sndSteadyEpoch != 0 && sndSteadyEpoch == SoundEventsEpoch();
    for (int i = 0; steady && i < SND_NUM_EVENTS; ++i) {
        const float value = v[gaSoundDef[i].value];
        // Comparing bytes lets an unchanged NaN count as the same, which == would not.
        steady = std::memcmp(&value, &sndEvents[i].seenValue, sizeof value) == 0;
    }
    if (!steady)
        SoundEvents();

    // The channels follow the aircraft every frame, their cone every eleventh.
    const bool bCone = sndCycle >= 10;
    sndCycle = bCone ? 0 : sndCycle + 1;
    for (auto it = sndChannels.begin(); it != sndChannels.end();) {
        // Only the list entry goes here; the event's chnId is cleared by the next SoundEvents.
        if (!gpSndSys->IsValid(*it)) {
            it = sndChannels.erase(it);
            continue;
        }
        gpSndSys->Unpause(*it);
        gpSndSys->SetPosOrientation(*it, *this, bCone);
        ++it;
    }
}

uint64_t Aircraft::SoundPlayEvent(SoundEventsTy sndEvent, SndEventTy &e, float vol)
{
    // Also fills e.volAdj, which SoundEvents multiplies into later volume changes of the same
    // channel.
    const std::string name = SoundGetName(sndEvent, e.volAdj);
    if (name.empty())
        return 0;
    const uint64_t id = SoundPlay(name, vol * e.volAdj);
    // A sound the system does not have is not asked for again until a sound is added.
    e.missingGen = id == 0 && !SoundKnown(name) ? SoundGeneration() : 0;
    return id;
}

uint64_t Aircraft::SoundPlay(const std::string &sndName, float vol)
{
    if (!gpSndSys)
        return 0;
    const uint64_t id = gpSndSys->Play(sndName, vol, *this);
    if (id == 0) {
        // The name enters the set only while details are logged, so a failure is reported once and
        // again only after a successful play has removed it.
        if (LogSoundDetails() && sndFailLogged.insert(sndName).second)
            LOG_MSG(logDEBUG, "Aircraft %08X (%s): Sound '%s' couldn't be played!", modeS_id, GetFlightId().c_str(),
                    sndName.c_str());
        return 0;
    }
    sndChannels.push_back(id);
    if (!sndFailLogged.empty())
        sndFailLogged.erase(sndName);
    // A sound that starts while the aircraft is muted must be muted too; SoundMuteAll reached only
    // the channels of its time.
    if (sndMuted)
        gpSndSys->SetMute(id, true);
    if (LogSoundDetails())
        LOG_MSG(logDEBUG, "Aircraft %08X (%s): Sound '%s' playing%s as id %lu", modeS_id, GetFlightId().c_str(),
                sndName.c_str(), sndMuted ? " (muted)" : "", static_cast<unsigned long>(id));
    return id;
}

void Aircraft::SoundStop(uint64_t sndId)
{
    if (gpSndSys)
        gpSndSys->Stop(sndId);
    // The event may still want its sound, so the next update must not be skipped. The caller
    // clears the event's chnId itself.
    sndSteadyEpoch = 0;
    sndChannels.erase(std::remove(sndChannels.begin(), sndChannels.end(), sndId), sndChannels.end());
    if (LogSoundDetails())
        LOG_MSG(logDEBUG, "Aircraft %08X (%s): Sound id %lu stopped", modeS_id, GetFlightId().c_str(),
                static_cast<unsigned long>(sndId));
}

void Aircraft::SoundVolume(uint64_t sndId, float vol)
{
    if (gpSndSys)
        gpSndSys->SetVolume(sndId, vol);
}

void Aircraft::SoundMuteAll(bool bMute)
{
    if (gpSndSys)
        for (uint64_t id : sndChannels)
            gpSndSys->SetMute(id, bMute);
    // Stored even without channels or a sound system, for SoundPlay to apply later.
    sndMuted = bMute;
    if (!sndChannels.empty())
        LOG_MSG(logDEBUG, "Aircraft %08X (%s): Sound %s", modeS_id, GetFlightId().c_str(),
                bMute ? "muted" : "unmuted");
}

void Aircraft::SoundRemoveAll()
{
    if (!sndChannels.empty())
        LOG_MSG(logDEBUG, "Aircraft %08X (%s): Removed all sounds", modeS_id, GetFlightId().c_str());
    // Stops the channels directly, since SoundStop would erase from the list during this loop.
    if (gpSndSys)
        for (uint64_t id : sndChannels)
            gpSndSys->Stop(id);
    sndChannels.clear();
    for (SndEventTy &e : sndEvents)
        e.chnId = 0;
    sndSteadyEpoch = 0;
}

}  // namespace MPA
