// The binary interface a plugin shares with the simulator: constant values and record layouts
// (64-bit) as the simulator's documented interface has them. A plugin built against our
// declarations must bind to the real simulator, so none of these may drift.

#include "XPLMCamera.h"
#include "XPLMDataAccess.h"
#include "XPLMDefs.h"
#include "XPLMDisplay.h"
#include "XPLMGraphics.h"
#include "XPLMInstance.h"
#include "XPLMMap.h"
#include "XPLMMenus.h"
#include "XPLMPlanes.h"
#include "XPLMPlugin.h"
#include "XPLMProcessing.h"
#include "XPLMScenery.h"
#include "XPLMSound.h"
#include "XPLMUtilities.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// Constants and layouts are checked while compiling, so a drift stops the build. The offsets
// further down count on 8-byte pointers and 4-byte ints, hence this check comes first.
static_assert(sizeof(void *) == 8 && sizeof(int) == 4, "the layouts below are those of a 64-bit build");

// ---- plugin ids, keys, data types
static_assert(XPLM_NO_PLUGIN_ID == -1 && XPLM_PLUGIN_XPLANE == 0 && XPLM_USER_AIRCRAFT == 0);
// Single bits, so that several can be set in one value: shift held at key down is 1 + 8 = 9.
static_assert(xplm_ShiftFlag == 1 && xplm_OptionAltFlag == 2 && xplm_ControlFlag == 4 && xplm_DownFlag == 8 &&
              xplm_UpFlag == 16);
// Also single bits, because one dataref can offer several types: float and double together are 2 +
// 4 = 6. Unknown is the value with no bit set.
static_assert(xplmType_Unknown == 0 && xplmType_Int == 1 && xplmType_Float == 2 && xplmType_Double == 4 &&
              xplmType_FloatArray == 8 && xplmType_IntArray == 16 && xplmType_Data == 32);

// ---- messages
static_assert(XPLM_MSG_PLANE_CRASHED == 101 && XPLM_MSG_PLANE_LOADED == 102 && XPLM_MSG_AIRPORT_LOADED == 103 &&
              XPLM_MSG_SCENERY_LOADED == 104 && XPLM_MSG_AIRPLANE_COUNT_CHANGED == 105 &&
              XPLM_MSG_PLANE_UNLOADED == 106 && XPLM_MSG_WILL_WRITE_PREFS == 107 && XPLM_MSG_LIVERY_LOADED == 108 &&
              XPLM_MSG_ENTERED_VR == 109 && XPLM_MSG_EXITING_VR == 110 && XPLM_MSG_RELEASE_PLANES == 111 &&
              XPLM_MSG_FMOD_BANK_LOADED == 112 && XPLM_MSG_FMOD_BANK_UNLOADING == 113 &&
              XPLM_MSG_DATAREFS_ADDED == 114);

// ---- processing
static_assert(xplm_FlightLoop_Phase_BeforeFlightModel == 0 && xplm_FlightLoop_Phase_AfterFlightModel == 1);

// ---- display
static_assert(xplm_Phase_FirstScene == 0 && xplm_Phase_Terrain == 5 && xplm_Phase_Airports == 10 &&
              xplm_Phase_Vectors == 15 && xplm_Phase_Objects == 20 && xplm_Phase_Airplanes == 25 &&
              xplm_Phase_LastScene == 30 && xplm_Phase_Modern3D == 31 && xplm_Phase_FirstCockpit == 35 &&
              xplm_Phase_Panel == 40 && xplm_Phase_Gauges == 45 && xplm_Phase_Window == 50 &&
              xplm_Phase_LastCockpit == 55 && xplm_Phase_LocalMap3D == 100 && xplm_Phase_LocalMap2D == 101 &&
              xplm_Phase_LocalMapProfile == 102);
static_assert(xplm_MouseDown == 1 && xplm_MouseDrag == 2 && xplm_MouseUp == 3);
static_assert(xplm_CursorDefault == 0 && xplm_CursorHidden == 1 && xplm_CursorArrow == 2 && xplm_CursorCustom == 3);
static_assert(xplm_WindowDecorationNone == 0 && xplm_WindowDecorationRoundRectangle == 1 &&
              xplm_WindowDecorationSelfDecorated == 2 && xplm_WindowDecorationSelfDecoratedResizable == 3);
static_assert(xplm_WindowLayerFlightOverlay == 0 && xplm_WindowLayerFloatingWindows == 1 &&
              xplm_WindowLayerModal == 2 && xplm_WindowLayerGrowlNotifications == 3);
// The two ids are far apart, so numbering the enumerators automatically would give the second a
// wrong value.
static_assert(xplmFont_Basic == 0 && xplmFont_Proportional == 18);
// No check mark and an unchecked one are different states, so a menu item's state does not fit in
// a bool.
static_assert(xplm_Menu_NoCheck == 0 && xplm_Menu_Unchecked == 1 && xplm_Menu_Checked == 2);

// ---- scenery
static_assert(xplm_ProbeY == 0);
// A hit is zero, so the result has to be compared with the constant; tested as a bool, a hit would
// read as false.
static_assert(xplm_ProbeHitTerrain == 0 && xplm_ProbeError == 1 && xplm_ProbeMissed == 2);

// ---- maps
static_assert(xplm_MapStyle_VFR_Sectional == 0 && xplm_MapStyle_IFR_LowEnroute == 1 &&
              xplm_MapStyle_IFR_HighEnroute == 2);
static_assert(xplm_MapLayer_Fill == 0 && xplm_MapLayer_Markings == 1);
static_assert(xplm_MapOrientation_Map == 0 && xplm_MapOrientation_UI == 1);

// ---- sound
static_assert(xplm_AudioRadioCom1 == 0 && xplm_AudioRadioCom2 == 1 && xplm_AudioRadioPilot == 2 &&
              xplm_AudioRadioCopilot == 3 && xplm_AudioExteriorAircraft == 4 && xplm_AudioExteriorEnvironment == 5 &&
              xplm_AudioExteriorUnprocessed == 6 && xplm_AudioInterior == 7 && xplm_AudioUI == 8 &&
              xplm_AudioGround == 9 && xplm_Master == 10);
// Success is zero and an error is nonzero, the reverse of calls that return 1 for success.
static_assert(FMOD_OK == 0 && FMOD_ERR_INVALID_HANDLE == 30 && FMOD_ERR_INVALID_PARAM == 31);
static_assert(FMOD_SOUND_FORMAT_PCM8 == 1 && FMOD_SOUND_FORMAT_PCM16 == 2 && FMOD_SOUND_FORMAT_PCM24 == 3 &&
              FMOD_SOUND_FORMAT_PCM32 == 4 && FMOD_SOUND_FORMAT_PCMFLOAT == 5);
static_assert(xplm_Host_Unknown == 0 && xplm_Host_XPlane == 1);

// ---- records: size and the offset of every member
#define XELT_AT(type, member, offset) static_assert(offsetof(type, member) == (offset), #type "." #member)

// Seven 4-byte members without padding: the first fills bytes 0 to 3, the six listed below start
// at 4, and 4 + 6 * 4 = 28.
static_assert(sizeof(XPLMDrawInfo_t) == 28);
// The failure message is made from the macro's arguments, so a moved member is reported by name,
// here as XPLMDrawInfo_t.x.
XELT_AT(XPLMDrawInfo_t, x, 4);
XELT_AT(XPLMDrawInfo_t, y, 8);
XELT_AT(XPLMDrawInfo_t, z, 12);
XELT_AT(XPLMDrawInfo_t, pitch, 16);
XELT_AT(XPLMDrawInfo_t, heading, 20);
XELT_AT(XPLMDrawInfo_t, roll, 24);

// Eleven 4-byte members: one at offset 0, nine coordinates from 4 to 39, and the wet flag in the
// last four bytes.
static_assert(sizeof(XPLMProbeInfo_t) == 44);
XELT_AT(XPLMProbeInfo_t, locationX, 4);
XELT_AT(XPLMProbeInfo_t, locationY, 8);
XELT_AT(XPLMProbeInfo_t, locationZ, 12);
XELT_AT(XPLMProbeInfo_t, normalX, 16);
XELT_AT(XPLMProbeInfo_t, normalY, 20);
XELT_AT(XPLMProbeInfo_t, normalZ, 24);
XELT_AT(XPLMProbeInfo_t, velocityX, 28);
XELT_AT(XPLMProbeInfo_t, velocityY, 32);
XELT_AT(XPLMProbeInfo_t, velocityZ, 36);
XELT_AT(XPLMProbeInfo_t, is_wet, 40);

// The position starts at offset 0, with no leading member as in the two records above, so seven
// members make 7 * 4 = 28 bytes.
static_assert(sizeof(XPLMCameraPosition_t) == 28);
XELT_AT(XPLMCameraPosition_t, x, 0);
XELT_AT(XPLMCameraPosition_t, y, 4);
XELT_AT(XPLMCameraPosition_t, z, 8);
XELT_AT(XPLMCameraPosition_t, pitch, 12);
XELT_AT(XPLMCameraPosition_t, heading, 16);
XELT_AT(XPLMCameraPosition_t, roll, 20);
XELT_AT(XPLMCameraPosition_t, zoom, 24);

// Two 4-byte members fill the first 8 bytes, so both pointers are aligned without padding: 8 + 2 *
// 8 = 24.
static_assert(sizeof(XPLMCreateFlightLoop_t) == 24);
XELT_AT(XPLMCreateFlightLoop_t, phase, 4);
XELT_AT(XPLMCreateFlightLoop_t, callbackFunc, 8);
XELT_AT(XPLMCreateFlightLoop_t, refcon, 16);

// Six 4-byte members take bytes 0 to 23, five callbacks and the refcon 24 to 71, two more 4-byte
// members 72 to 79, and the last callback ends at 88.
static_assert(sizeof(XPLMCreateWindow_t) == 88);
XELT_AT(XPLMCreateWindow_t, left, 4);
XELT_AT(XPLMCreateWindow_t, top, 8);
XELT_AT(XPLMCreateWindow_t, right, 12);
XELT_AT(XPLMCreateWindow_t, bottom, 16);
XELT_AT(XPLMCreateWindow_t, visible, 20);
XELT_AT(XPLMCreateWindow_t, drawWindowFunc, 24);
XELT_AT(XPLMCreateWindow_t, handleMouseClickFunc, 32);
XELT_AT(XPLMCreateWindow_t, handleKeyFunc, 40);
XELT_AT(XPLMCreateWindow_t, handleCursorFunc, 48);
XELT_AT(XPLMCreateWindow_t, handleMouseWheelFunc, 56);
XELT_AT(XPLMCreateWindow_t, refcon, 64);  // the older record ends here, at 72 bytes
// First member beyond the older record. The window tests take its offset as the older size, so
// moving it would change what they pass as structSize.
XELT_AT(XPLMCreateWindow_t, decorateAsFloatingWindow, 72);
XELT_AT(XPLMCreateWindow_t, layer, 76);
XELT_AT(XPLMCreateWindow_t, handleRightClickFunc, 80);

// Here alignment matters: three 4-byte members are each followed by a pointer, which leaves three
// gaps of 4 bytes. They count towards the 88.
static_assert(sizeof(XPLMCreateMapLayer_t) == 88);
// The member before it ends at 4, but a pointer must start at a multiple of 8, so bytes 4 to 7 are
// padding.
XELT_AT(XPLMCreateMapLayer_t, mapToCreateLayerIn, 8);
XELT_AT(XPLMCreateMapLayer_t, layerType, 16);
// The layer type ends at 20, and the pointer moves up to 24.
XELT_AT(XPLMCreateMapLayer_t, willBeDeletedCallback, 24);
XELT_AT(XPLMCreateMapLayer_t, prepCacheCallback, 32);
XELT_AT(XPLMCreateMapLayer_t, drawCallback, 40);
XELT_AT(XPLMCreateMapLayer_t, iconCallback, 48);
XELT_AT(XPLMCreateMapLayer_t, labelCallback, 56);
XELT_AT(XPLMCreateMapLayer_t, showUiToggle, 64);
// The toggle ends at 68, and the pointer moves up to 72.
XELT_AT(XPLMCreateMapLayer_t, layerName, 72);
XELT_AT(XPLMCreateMapLayer_t, refcon, 80);

// Three 4-byte floats with nothing between or after them.
static_assert(sizeof(FMOD_VECTOR) == 12);

#undef XELT_AT

// Runs as a test because the contents of strings are compared; comparing the macros with == would
// compare addresses instead.
TEST(SdkInterface, MapIdentifiersAreTheSimulatorsNames)
{
    EXPECT_STREQ(XPLM_MAP_USER_INTERFACE, "XPLM_MAP_USER_INTERFACE");
    EXPECT_STREQ(XPLM_MAP_IOS, "XPLM_MAP_IOS");
}

}  // namespace
