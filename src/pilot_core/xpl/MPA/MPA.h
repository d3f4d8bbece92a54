#pragma once

// The multiplayer-aircraft library's interface for its host plugin: the C types that the host
// hands to the library (callbacks) and that the library hands back.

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

#ifdef __cplusplus
}
#endif
