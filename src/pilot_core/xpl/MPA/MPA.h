#pragma once

// The multiplayer-aircraft library's interface for its host plugin: the C types that the host
// hands to the library (callbacks) and that the library hands back, and the C functions.
//
// Functions that can fail return an error text; the empty text "" means success. Every function
// is called on the simulator's main thread. A host plugin shows aircraft by deriving from
// MPA::Aircraft (Aircraft.h), or through the older callback interface (MPACreatePlane).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A plane id: 1..0xFFFFFF, also the aircraft's transponder address.
typedef uint32_t MPAPlaneID;

// The host's preferences callback: (section, key, default) -> value. Booleans travel as 0 or 1.
typedef int (*MPAIntPrefsFuncTy)(const char *inSection, const char *inKey, int inDefault);

// What happened to a plane, for the plane notification observers.
typedef int MPAPlaneNotification;
enum {
    MPA_PlaneNotification_Created = 1,
    MPA_PlaneNotification_ModelChanged = 2,
    MPA_PlaneNotification_Destroyed = 3,
};

// A plane notification observer: (plane id, notification, the observer's refcon).
typedef void (*MPAPlaneNotifier_f)(MPAPlaneID inPlaneID, MPAPlaneNotification inNotification, void *inRefcon);

// ---- records of an aircraft

// Transponder mode: standby aircraft are not shown as AI or TCAS targets.
typedef int MPATransponderMode;
enum {
    MPA_Transponder_Standby = 0,
    MPA_Transponder_Mode3A = 1,
    MPA_Transponder_ModeC = 2,  // the default
};

typedef struct MPAPlaneRadar_t {
    long size;      // sizeof(MPAPlaneRadar_t)
    long code;      // squawk code
    MPATransponderMode mode;
} MPAPlaneRadar_t;

// Information texts of an aircraft; every field is a zero-terminated text.
typedef struct MPAInfoTexts_t {
    long size;  // sizeof(MPAInfoTexts_t)
    char tailNum[10];
    char icaoAcType[5];
    char manufacturer[40];
    char model[40];
    char icaoAirline[4];
    char airline[40];
    char flightNum[10];
    char aptFrom[5];
    char aptTo[5];
} MPAInfoTexts_t;

// ---- the callback interface of legacy aircraft

// What a legacy data callback delivered.
typedef int MPAPlaneCallbackResult;
enum {
    MPA_Data_Unavailable = 0,  // no data
    MPA_Data_Unchanged = 1,    // as before
    MPA_Data_New = 2,      // the record holds new data
};

// Which record a legacy data callback is asked for.
typedef int MPAPlaneDataType;
enum {
    MPA_DataType_Position = 2,
    MPA_DataType_Surfaces = 4,
    MPA_DataType_Radar = 8,
    MPA_DataType_InfoTexts = 16,
};

// Position and label of a legacy aircraft.
typedef struct MPAPlanePosition_t {
    long size;          // sizeof(MPAPlanePosition_t)
    double lat;         // degrees
    double lon;         // degrees
    double elevation_ft;
    float pitch;        // degrees
    float roll;         // degrees
    float heading;      // degrees
    char label[32];
    float offsetScale;  // factor on the model's vertical offset
    bool clampToGround;
    int aiPriority;     // priority for the AI slots
    float labelColor[4];  // RGBA
    int multiIdx;       // the aircraft's multiplayer slot, set by the library (0 none)
} MPAPlanePosition_t;

// Light switches of MPAPlaneSurfaces_t::lights.
enum {
    MPA_Light_Taxi = 1u << 16,
    MPA_Light_Landing = 1u << 17,
    MPA_Light_Beacon = 1u << 18,
    MPA_Light_Strobe = 1u << 19,
    MPA_Light_Nav = 1u << 20,
};

// Control surfaces, lights and rotating parts of a legacy aircraft.
typedef struct MPAPlaneSurfaces_t {
    long size;  // sizeof(MPAPlaneSurfaces_t)
    float gearPosition;
    float flapRatio;
    float spoilerRatio;
    float speedBrakeRatio;
    float slatRatio;
    float wingSweep;
    float thrust;  // negative: reverse thrust
    float yokePitch;
    float yokeHeading;
    float yokeRoll;
    uint32_t lights;  // MPA_Light_... bits
    float tireDeflect;
    float tireRotDegree;
    float tireRotRpm;
    float engRotDegree;
    float engRotRpm;
    float propRotDegree;
    float propRotRpm;
    float reversRatio;
    bool touchDown;
} MPAPlaneSurfaces_t;

// A legacy aircraft's data callback: fills the record of the asked type.
typedef MPAPlaneCallbackResult (*MPAPlaneData_f)(MPAPlaneID inPlane, MPAPlaneDataType inDataType, void *ioData,
                                                 void *inRefcon);

// ---- start and end

// Starts the library: configuration, the resource folder with its reference files (related.txt,
// Doc8643.txt, MapIcons.png; Obj8DataRefs.txt when there), then every part of the library.
// Each argument may be null.
const char *MPAMultiplayerInit(const char *inPluginName, const char *resourceDir, MPAIntPrefsFuncTy prefsFuncInt,
                               const char *inDefaultICAO, const char *inPluginLogAcronym);
// MPAMultiplayerInit, then, when that succeeded, MPALoadCSLPackage of the CSL folder.
const char *MPAMultiplayerInitLegacyData(const char *inCSLFolder, const char *inPluginName,
                                         const char *resourceDir, MPAIntPrefsFuncTy prefsFuncInt,
                                         const char *inDefaultICAO, const char *inPluginLogAcronym);
// Loads every CSL package up to five folder levels below the folder.
const char *MPALoadCSLPackage(const char *inCSLFolder);
// Ends the library. The host deletes its aircraft first; those still alive are forgotten.
void MPAMultiplayerCleanup(void);
void MPASetPluginName(const char *inPluginName, const char *inPluginLogAcronym);
void MPASetDefaultPlaneICAO(const char *inDefaultICAO, const char *inCarICAO);
const char *MPAMultiplayerOBJ7SupportEnable(const char *inTexturePath);
void MPALoadPlanesIfNecessary(void);

// ---- models

int MPAGetNumberOfInstalledModels(void);
// The n-th model in key order; the texts belong to the model. Each out pointer may be null.
void MPAGetModelInfo(int inIdx, const char **outModelName, const char **outIcao, const char **outAirline,
                     const char **outLivery);
// The quality model matching would report for the request; nothing is assigned.
int MPAModelMatchQuality(const char *inICAO, const char *inAirline, const char *inLivery);
int MPAIsICAOValid(const char *inICAO);

// ---- aircraft by id

// A legacy aircraft that asks the data callback for its records every frame; its id, or 0 when
// it could not be created. inPlaneId 0 lets the library choose the id.
MPAPlaneID MPACreatePlane(const char *inICAOCode, const char *inAirline, const char *inLivery,
                          MPAPlaneData_f inDataFunc, void *inRefcon, MPAPlaneID inModeS_id);
MPAPlaneID MPACreatePlaneWithModelName(const char *inModelName, const char *inICAOCode, const char *inAirline,
                                       const char *inLivery, MPAPlaneData_f inDataFunc, void *inRefcon,
                                       MPAPlaneID inModeS_id);
void MPADestroyPlane(MPAPlaneID inID);
void MPASetPlaneVisibility(MPAPlaneID inID, bool inIsVisible);
// -1 for an unknown id, else the new match quality.
int MPAChangePlaneModel(MPAPlaneID inID, const char *inICAOCode, const char *inAirline, const char *inLivery);
// -1 for an unknown id; else the full length of the model name, of which at most
// outTxtSize - 1 characters and a terminating zero are copied into outTxtBuf (when given).
int MPAGetPlaneModelName(MPAPlaneID inID, char *outTxtBuf, int outTxtSize);
// Copies type and livery into the given buffers, each cut to its size - 1 characters and
// terminated (a null buffer or a size of 0 receives nothing).
void MPAGetPlaneICAOAndLivery(MPAPlaneID inID, char *outICAOCode, size_t outICAOSize, char *outLivery,
                              size_t outLiverySize);
MPAPlaneCallbackResult MPAGetPlaneData(MPAPlaneID inID, MPAPlaneDataType inDataType, void *outData);
int MPAGetPlaneModelQuality(MPAPlaneID inID);
long MPACountPlanes(void);
// Id of the index-th aircraft in ascending id order; 0 when there is none.
MPAPlaneID MPAGetNthPlane(long index);

// ---- observers

void MPARegisterPlaneNotifierFunc(MPAPlaneNotifier_f inFunc, void *inRefcon);
void MPAUnregisterPlaneNotifierFunc(MPAPlaneNotifier_f inFunc, void *inRefcon);

// ---- labels in the 3D view

// Switches the aircraft labels on or off.
void MPAEnableAircraftLabels(bool _enable);
void MPADisableAircraftLabels(void);
bool MPADrawingAircraftLabels(void);
// Labels end at this distance (at least 1 nm), or at the visibility when that is nearer and the
// flag is set.
void MPASetAircraftLabelDist(float _dist_nm, bool _bLimitToVisibility);

// ---- map

// Shows the aircraft on the simulator's maps, with or without labels.
void MPAEnableMap(bool _bEnable, bool _bLabels);

// ---- the simulator's AI planes and TCAS

// Called when the AI planes become free after another plugin held them (as XPLMPlanesAvailable_f).
typedef void (*MPAPlanesAvailable_f)(void *inRefcon);

// Takes control of the simulator's AI planes, so that the aircraft appear on TCAS and to other
// plugins as AI traffic; "" on success (or when held already), else a text saying which plugin
// holds them. The callback and refcon are handed to the simulator's acquire call.
const char *MPAMultiplayerEnable(MPAPlanesAvailable_f _callback, void *_refCon);
// Gives control of the AI planes back; nothing when not held.
void MPAMultiplayerDisable(void);
bool MPAHasControlOfAIAircraft(void);

// ---- animation datarefs

// Adds a dataref name that model objects may read; its index into every aircraft's values, or 0
// when nothing was added. Only before the first aircraft exists.
size_t MPAAddModelDataRef(const char *dataRef);

// ---- contrails

// True once the contrail object is loaded (the first time an aircraft wanted contrails).
bool MPAContrailsAvailable(void);
// True when contrails come and go by altitude (the band's top above its bottom).
bool MPAContrailsAutoEnabled(void);

// ---- sounds (through the simulator's sound functions, when it has them)

// Switches sound on or off; whether it is on now.
bool MPASoundEnable(bool bEnable);
bool MPASoundIsEnabled(void);
void MPASoundSetMasterVolume(float fVol);
void MPASoundMute(bool bAllMute);
// Adds (or replaces) a WAV sound under a name; "" or the error text. The five cone values
// (direction and pitch relative to the aircraft, inner and outer angle in degrees, volume outside)
// are NaN for a sound without a cone.
const char *MPASoundAdd(const char *sName, const char *filePath, bool bLoop, float coneDir, float conePitch,
                        float coneInAngle, float coneOutAngle, float coneOutVol);
// The sound after prevName in name order (the first for null or ""), and its file; null at the
// end, for an unknown name or without sound.
const char *MPASoundEnumerate(const char *prevName, const char **ppFilePath);

// ---- no longer supported

void MPASetPlaneRenderer(void *inRenderer, void *inRef);
void MPADumpOneCycle(void);
void MPAInitDefaultPlaneRenderer(void);
void MPADefaultPlaneRenderer(int inIsBlend);
void MPADeinitDefaultPlaneRenderer(void);

#ifdef __cplusplus
}

#include <string>

namespace MPA {

class Aircraft;

// The n-th model's id, type, airline and livery, copied.
void MPAGetModelInfo2(int inIdx, std::string &outModelName, std::string &outIcao, std::string &outAirline,
                      std::string &outLivery);
// The aircraft of that id, or null.
Aircraft *MPAGetAircraft(MPAPlaneID inID);
// Checks the resource folder and finds its files; "" or the error text.
const char *MPAValidateResourceFiles(const char *resourceDir);
// Full path of a file of the resource folder (glob.resourceDir, ending in "/"), or "" when the
// folder has no such file.
std::string FindResFile(const char *fileName);
// Tells every observer, in registration order; an observer that throws is logged and skipped.
void MPASendNotification(const Aircraft &ac, MPAPlaneNotification n);
void MPASendNotification(MPAPlaneID id, MPAPlaneNotification n);

}  // namespace MPA
#endif
