#ifndef XPLMSound_h
#define XPLMSound_h

/*
 * Sound: PCM buffers played through the simulator's sound engine on one of its busses, placed
 * in the 3D world. Older simulators lack these functions: look them up with XPLMFindSymbol.
 */

#include "XPLMDefs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The sound engine's own types, unless its headers were included first. */
#ifndef _FMOD_COMMON_H
typedef struct FMOD_CHANNEL FMOD_CHANNEL;
typedef int FMOD_RESULT;
typedef int FMOD_SOUND_FORMAT;
typedef struct {
    float x;
    float y;
    float z;
} FMOD_VECTOR;
#define FMOD_OK 0
#define FMOD_ERR_INVALID_HANDLE 30
#define FMOD_ERR_INVALID_PARAM 31
#define FMOD_SOUND_FORMAT_PCM8 1
#define FMOD_SOUND_FORMAT_PCM16 2
#define FMOD_SOUND_FORMAT_PCM24 3
#define FMOD_SOUND_FORMAT_PCM32 4
#define FMOD_SOUND_FORMAT_PCMFLOAT 5
#endif

enum {
    xplm_AudioRadioCom1 = 0,
    xplm_AudioRadioCom2 = 1,
    xplm_AudioRadioPilot = 2,
    xplm_AudioRadioCopilot = 3,
    xplm_AudioExteriorAircraft = 4,
    xplm_AudioExteriorEnvironment = 5,
    xplm_AudioExteriorUnprocessed = 6,
    xplm_AudioInterior = 7,
    xplm_AudioUI = 8,
    xplm_AudioGround = 9,
    xplm_Master = 10
};
typedef int XPLMAudioBus;

/* Called when a sound ends or is stopped, or with the error when it could not be played. */
typedef void (*XPLMPCMComplete_f)(void *inRefcon, FMOD_RESULT status);

/* Returns the playing channel, or null when the sound could not be played; the callback is
 * called in either case. */
XPLM_API FMOD_CHANNEL *XPLMPlayPCMOnBus(void *audioBuffer, unsigned int bufferSize,
                                        FMOD_SOUND_FORMAT soundFormat, int freqHz, int numChannels,
                                        int loop, XPLMAudioBus audioType, XPLMPCMComplete_f inCallback,
                                        void *inRefcon);
XPLM_API FMOD_RESULT XPLMStopAudio(FMOD_CHANNEL *fmod_channel);
XPLM_API FMOD_RESULT XPLMSetAudioPosition(FMOD_CHANNEL *fmod_channel, FMOD_VECTOR *position,
                                          FMOD_VECTOR *velocity);
XPLM_API FMOD_RESULT XPLMSetAudioFadeDistance(FMOD_CHANNEL *fmod_channel, float min_fade_distance,
                                              float max_fade_distance);
XPLM_API FMOD_RESULT XPLMSetAudioVolume(FMOD_CHANNEL *fmod_channel, float source_volume);
XPLM_API FMOD_RESULT XPLMSetAudioCone(FMOD_CHANNEL *fmod_channel, float inside_angle,
                                      float outside_angle, float outside_volume,
                                      FMOD_VECTOR *orientation);

#ifdef __cplusplus
}
#endif

#endif
