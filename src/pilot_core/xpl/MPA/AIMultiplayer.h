#pragma once

// Publishing the library's aircraft as the simulator's AI traffic: the TCAS target arrays
// ("sim/cockpit2/tcas/targets/...") when the simulator has them (TCAS mode), else the classic
// per-slot multiplayer datarefs ("sim/multiplayer/position/planeN_..."), plus ten shared text
// datarefs per slot with each aircraft's information texts.
//
// The mode is chosen once at the library's start (AIMultiInit). Nothing is written until the
// host plugin holds the simulator's AI planes (MPAMultiplayerEnable); then every flight-loop pass
// ends with AIMultiUpdate, which ranks the aircraft by a prioritised distance (re-ranked every
// 15 s, or when aircraft come or go), keeps each one in its slot while it stays within its range
// of slots, and writes the datarefs. Everything runs on the simulator's main thread.

#include "XPLMDataAccess.h"
#include "XPLMDisplay.h"

#include <cstddef>
#include <string>
#include <vector>

namespace MPA {

// Handles of one multiplayer slot's datarefs ("sim/multiplayer/position/plane<n>_<suffix>"); a
// missing dataref is a null handle.
struct multiDataRefsTy
{
    XPLMDataRef X = nullptr, Y = nullptr, Z = nullptr;
    XPLMDataRef v_x = nullptr, v_y = nullptr, v_z = nullptr;
    XPLMDataRef pitch = nullptr, roll = nullptr, heading = nullptr;  // the, phi, psi
    XPLMDataRef gear = nullptr;                                       // float[10]
    XPLMDataRef flap = nullptr, flap2 = nullptr, spoiler = nullptr, speedbrake = nullptr, slat = nullptr,
                wingSweep = nullptr;
    XPLMDataRef throttle = nullptr;  // float[8]
    XPLMDataRef yoke_pitch = nullptr, yoke_roll = nullptr, yoke_yaw = nullptr;
    XPLMDataRef bcnLights = nullptr, landLights = nullptr, navLights = nullptr, strbLights = nullptr,
                taxiLights = nullptr;

    // Position, attitude and the taxi light found.
    bool isUsable() const;
};

// Handles of one slot's shared information datarefs.
struct infoDataRefsTy
{
    XPLMDataRef infoTailNum = nullptr, infoIcaoAcType = nullptr, infoManufacturer = nullptr, infoModel = nullptr,
                infoIcaoAirline = nullptr, infoAirline = nullptr, infoFlightNum = nullptr, infoAptFrom = nullptr,
                infoAptTo = nullptr, infoCslModel = nullptr;

    // Tail number, airline designator and arrival airport found.
    bool isUsable() const;
};

// Element 0 stands for the user's own aircraft and stays empty; element n is slot n.
extern std::vector<multiDataRefsTy> gMultiRef;
extern std::vector<infoDataRefsTy> gInfoRef;
// Slots the library fills (1..numSlots): the TCAS targets, or the multiplayer sets found.
extern size_t numSlots;

// The plugins that learn the names of the shared datarefs (message 0x01000000).
extern const char *const DATA_REF_EDITORS[2];

// Finds the datarefs, decides the mode and shares the information datarefs (library start).
void AIMultiInit();
// Gives control back, gives back the shared datarefs and forgets every handle (library end).
void AIMultiCleanup();
// Once per flight-loop pass, after all aircraft have moved.
void AIMultiUpdate();
// Every aircraft leaves its slot (control given back).
void AIMultiFreeAllSlots();
// True in TCAS mode (the simulator's TCAS target arrays are written).
bool AIMultiTcasMode();

// In multiplayer mode, around the simulator's aircraft drawing: while the library holds the
// planes, the simulator draws none of its own for the slots the library fills.
int AIMultiControlPlaneCount(XPLMDrawingPhase inPhase, int inIsBefore, void *inRefcon);

}  // namespace MPA
