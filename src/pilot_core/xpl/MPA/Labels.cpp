// Aircraft labels in the 3D view: switching them, the label distance, and drawing them where the
// view's matrices project the point above each aircraft.

#include "Labels.h"

#include "Aircraft.h"
#include "Utilities.h"

#include "XPLMCamera.h"
#include "XPLMGraphics.h"

#include <algorithm>
#include <cmath>

namespace MPA {

float gMatrixWrld[16] = {};
float gMatrixProj[16] = {};
float gScreenW = 0.0f, gScreenH = 0.0f;

XPLMDataRef drMatrixWrld = nullptr;
XPLMDataRef drMatrixProj = nullptr;
XPLMDataRef drScreenWidth = nullptr;
XPLMDataRef drScreenHeight = nullptr;
XPLMDataRef drVisibility = nullptr;

namespace {

constexpr float NM_TO_M = 1852.0f;
// A clip coordinate w this close to zero (the point lies in the camera's plane) projects nowhere.
constexpr float MIN_CLIP_W = 1e-6f;
// Screen coordinates beyond this are no place in a window (and could not be converted to int).
constexpr float MAX_SCREEN_COORD = 1e7f;

bool gStarted = false;     // between TwoDInit and TwoDCleanup
bool gRegistered = false;  // the draw callback is registered

// out = m x (x, y, z, w), m column-major.
void MultMatrixVec(float out[4], const float m[16], const float v[4])
{
    for (int r = 0; r < 4; ++r)
        out[r] = v[0] * m[r] + v[1] * m[4 + r] + v[2] * m[8 + r] + v[3] * m[12 + r];
}

// Label height above the aircraft by wake category: light 3 m, heavy 8 m, else 7 m.
float LabelHeight(const Aircraft &ac)
{
    const CSLModel *mdl = ac.GetModel();
    const char wtc = mdl != nullptr && mdl->pDoc8643 != nullptr ? mdl->pDoc8643->wtc[0] : '\0';
    return wtc == 'L' ? 3.0f : wtc == 'H' ? 8.0f : 7.0f;
}

// One aircraft's label; nothing when it does not project into the view.
void DrawLabel(Aircraft &ac, float maxDist)
{
    if (!ac.IsRendered() || !ac.IsVisible() || !ac.IsValid() || !ac.labelShown)
        return;
    const float dist = ac.GetCameraDist();
    if (dist > maxDist)
        return;

    const float world[4] = {ac.drawInfo.x, ac.drawInfo.y + LabelHeight(ac), ac.drawInfo.z, 1.0f};
    float eye[4], clip[4];
    MultMatrixVec(eye, gMatrixWrld, world);
    MultMatrixVec(clip, gMatrixProj, eye);
    const float w = clip[3];
    if (!std::isfinite(w) || std::fabs(w) < MIN_CLIP_W)
        return;
    const float depth = clip[2] / w;
    const float lowest = glob.usingModernDriver ? 0.0f : -1.0f;
    if (!(depth <= 1.0f && depth >= lowest))  // behind the camera or beyond the far plane (or NaN)
        return;
    const float sx = (clip[0] / w * 0.5f + 0.5f) * gScreenW;
    const float sy = (clip[1] / w * 0.5f + 0.5f) * gScreenH;
    if (!(std::fabs(sx) < MAX_SCREEN_COORD && std::fabs(sy) < MAX_SCREEN_COORD))
        return;
    const int x = static_cast<int>(std::lround(sx));
    const int y = static_cast<int>(std::lround(sy));

    const float f = dist < 0.8f * maxDist ? 0.0f : std::min(1.0f, (dist - 0.8f * maxDist) / (0.2f * maxDist));
    float colour[4];
    for (int i = 0; i < 3; ++i)
        colour[i] = (1.0f - f) * ac.labelColor[i] + 0.6f * f;
    colour[3] = (1.0f - f) * ac.labelColor[3] + f;
    XPLMDrawString(colour, x, y, ac.label.c_str(), nullptr, xplmFont_Basic);
}

}  // namespace

void TwoDActivate()
{
    if (gRegistered)
        return;
    XPLMRegisterDrawCallback(CPLabelDrawing, xplm_Phase_Window, 1, nullptr);
    gRegistered = true;
}

void TwoDDeactivate()
{
    if (!gRegistered)
        return;
    XPLMUnregisterDrawCallback(CPLabelDrawing, xplm_Phase_Window, 1, nullptr);
    gRegistered = false;
}

void TwoDInit()
{
    drMatrixWrld = XPLMFindDataRef("sim/graphics/view/world_matrix");
    drMatrixProj = XPLMFindDataRef("sim/graphics/view/projection_matrix_3d");
    drScreenWidth = XPLMFindDataRef("sim/graphics/view/window_width");
    drScreenHeight = XPLMFindDataRef("sim/graphics/view/window_height");
    drVisibility = XPLMFindDataRef("sim/graphics/view/visibility_effective_m");
    if (drVisibility == nullptr)
        drVisibility = XPLMFindDataRef("sim/weather/visibility_effective_m");
    gStarted = true;
    if (glob.labelsOn)
        TwoDActivate();
}

void TwoDCleanup()
{
    TwoDDeactivate();
    gStarted = false;
}

void TwoDDrawLabels()
{
    if (!glob.labelsOn)
        return;
    if (drMatrixWrld != nullptr)
        XPLMGetDatavf(drMatrixWrld, gMatrixWrld, 0, 16);
    if (drMatrixProj != nullptr)
        XPLMGetDatavf(drMatrixProj, gMatrixProj, 0, 16);
    gScreenW = drScreenWidth != nullptr ? static_cast<float>(XPLMGetDatai(drScreenWidth)) : 0.0f;
    gScreenH = drScreenHeight != nullptr ? static_cast<float>(XPLMGetDatai(drScreenHeight)) : 0.0f;
    XPLMCameraPosition_t camera{};
    XPLMReadCameraPosition(&camera);

    float maxDist = glob.labelMaxDist;
    if (glob.labelsLimitedToVisibility && drVisibility != nullptr)
        maxDist = std::min(XPLMGetDataf(drVisibility), glob.labelMaxDist);
    maxDist *= camera.zoom;

    auto lock = AcLock();
    for (auto &entry : glob.aircraftById) {
        Aircraft &ac = *entry.second;
        AcGuarded(ac, [&] { DrawLabel(ac, maxDist); });
    }
}

int CPLabelDrawing(XPLMDrawingPhase, int, void *)
{
    LogExceptions(TwoDDrawLabels);
    return 1;
}

}  // namespace MPA

using namespace MPA;

void MPAEnableAircraftLabels(bool _enable)
{
    LogExceptions([&] {
        if (glob.labelsOn == _enable)
            return;
        LOG_MSG(logDEBUG, "Aircraft labels %s", _enable ? "enabled" : "disabled");
        glob.labelsOn = _enable;
        // The callback exists only while the library runs; its start registers it then.
        if (!gStarted)
            return;
        if (_enable)
            TwoDActivate();
        else
            TwoDDeactivate();
    });
}

void MPADisableAircraftLabels(void)
{
    if (glob.labelsOn)
        MPAEnableAircraftLabels(false);
}

bool MPADrawingAircraftLabels(void)
{
    return glob.labelsOn;
}

void MPASetAircraftLabelDist(float _dist_nm, bool _bLimitToVisibility)
{
    glob.labelsLimitedToVisibility = _bLimitToVisibility;
    glob.labelMaxDist = _dist_nm >= 1.0f ? NM_TO_M * _dist_nm : NM_TO_M;  // also for NaN
}
