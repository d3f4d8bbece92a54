#pragma once

// Aircraft labels in the 3D view: each aircraft's label text drawn just above it in the
// simulator's window phase, fading to grey towards the label distance. The draw callback is
// registered only while labels are on, between the library's start (TwoDInit) and end
// (TwoDCleanup). Everything runs on the simulator's main thread.

#include "XPLMDataAccess.h"
#include "XPLMDisplay.h"

namespace MPA {

// This frame's matrices (column-major: row r, column c at index 4c + r) and window size.
extern float gMatrixWrld[16];
extern float gMatrixProj[16];
extern float gScreenW, gScreenH;

extern XPLMDataRef drMatrixWrld, drMatrixProj, drScreenWidth, drScreenHeight, drVisibility;

// Looks the datarefs up and registers the draw callback when labels are on (library start).
void TwoDInit();
// Unregisters the draw callback (library end).
void TwoDCleanup();
void TwoDActivate();
void TwoDDeactivate();
// Draws every aircraft's label (once per drawn frame).
void TwoDDrawLabels();
// The draw callback: TwoDDrawLabels.
int CPLabelDrawing(XPLMDrawingPhase inPhase, int inIsBefore, void *inRefcon);

}  // namespace MPA
