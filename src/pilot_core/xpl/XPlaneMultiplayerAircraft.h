#pragma once

// One other pilot's aircraft as the simulator shows it: a multiplayer-aircraft library aircraft
// driven by the traffic model's record (MultiPlayerAircraft).
//
// Every frame the library calls UpdatePosition, which places the model at the record's rendered
// position (altitude corrected towards the own aircraft's true altitude, on the ground put onto
// the terrain), sets attitude, transponder and slot priority, and writes the animation values;
// a new parameter word becomes targets for five animators, so that gear, flaps, slats, speed brake
// and reverser move over fixed times instead of jumping.
//
// Threads: everything runs on the simulator's main thread (construction and deletion too). The
// record's values come from the draw states the traffic model publishes once per interpolation
// pass (MultiPlayerManager::GetDrawTable), taken once per frame and read without a lock; an
// aircraft not published yet is read as a copy (MultiPlayerAircraft::GetDrawState).

#include "Aircraft.h"
#include "MovingParam.h"
#include "MultiPlayerAircraft.h"

#include <memory>
#include <string>

class XPlaneMultiplayerAircraft : public MPA::Aircraft
{
public:
    // Full travel times of the animators (ms).
    static constexpr double kGearTime = 10000.0;
    static constexpr double kFlapsTime = 5000.0;
    static constexpr double kSlatsTime = 5000.0;
    static constexpr double kSpeedBrakeTime = 500.0;
    static constexpr double kReverserTime = 2000.0;
    // Seconds of the library's touch-down value when an aircraft appears on the ground.
    static constexpr float kTouchDownTime = 2.0f;

    // modeS 0 and an empty model id let the library choose the id and match the model by type,
    // airline and livery. Throws MPA::MPAError when the library cannot show the aircraft.
    XPlaneMultiplayerAircraft(const std::string &type, const std::string &airline, const std::string &livery,
                              std::shared_ptr<MultiPlayerAircraft> record, MPAPlaneID modeS = 0,
                              const std::string &modelId = {});
    ~XPlaneMultiplayerAircraft() override;

    // The record's parameter word as the animators' targets, at once (the per-frame update takes a
    // new word by itself).
    void UpdateAircraft(std::shared_ptr<MultiPlayerAircraft> record);

    // The library's per-frame callback; the arguments are not used beyond telling frames apart.
    void UpdatePosition(float elapsedSinceLastCall, int flightLoopCounter) override;

    // On the ground: the altitude (ft) of the terrain below the position, when the probe hits it;
    // in the air, or when the probe misses, the altitude unchanged.
    double CorrectElevOfPosition(bool onGround, double latitude, double longitude, double altitude);

    const std::shared_ptr<MultiPlayerAircraft> &GetRecord() const { return mpAircraft; }
    bool IsFirstUpdate() const { return firstUpdate; }
    const MovingParam &Gear() const { return gear; }
    const MovingParam &Flaps() const { return flaps; }
    const MovingParam &Slats() const { return slats; }
    const MovingParam &SpeedBrake() const { return speedBrake; }
    const MovingParam &Reverser() const { return reverser; }

    // The altitude correction towards the own aircraft's true altitude: the full temperature
    // error within 3000 ft of the own altitude, fading out to none at 6000 ft.
    static double CorrectedAltitude(double altitude, double ownAltitude, double temperatureError);

private:
    // The animators' targets from a parameter word (nothing when it is the word taken already).
    void TakeWord(PlaneParams word, double nowMs);

    // Where the record's draw state is published, kept here so that a frame need not touch the
    // record (see MultiPlayerAircraft::GetDrawTable).
    void TakeRecord(std::shared_ptr<MultiPlayerAircraft> record);

    // What a frame reads (from mpAircraft to writtenWord: fetched ahead by the library).
    std::shared_ptr<MultiPlayerAircraft> mpAircraft;
    DrawStateTable *drawTable = nullptr;
    uint32_t drawSlot = 0;
    uint32_t drawId = 0;
    bool firstUpdate = true;
    bool wordTaken = false;  // takenWord holds the parameter word the animators follow
    // An animator may be moving: their values are read every frame until all of them rest.
    bool animating = true;
    // The values were written, from writtenWord and writtenOnGround.
    bool valuesWritten = false;
    bool writtenOnGround = false;
    float reverse = 0.0f;  // the reverser's value
    PlaneParams takenWord = 0;
    PlaneParams writtenWord = 0;

    MovingParam gear;
    MovingParam flaps;
    MovingParam slats;
    MovingParam speedBrake;
    MovingParam reverser;
};
