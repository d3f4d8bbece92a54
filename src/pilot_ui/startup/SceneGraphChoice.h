#pragma once

#include <QString>

// Qt Quick draws through OpenGL unless told otherwise. Where OpenGL itself is drawn on the CPU
// (Mesa's llvmpipe, softpipe or swrast, Apple's software renderer: a machine without a usable
// GPU), every frame of the whole window costs the CPU, and Qt Quick's software scene graph, which
// redraws only what changed, is much cheaper. The user's own choice of a backend or graphics API
// (QT_QUICK_BACKEND, QMLSCENE_DEVICE, QSG_RHI_BACKEND) always stands.
namespace SceneGraphChoice
{
// Whether an OpenGL renderer string (GL_RENDERER) names a rasteriser that runs on the CPU.
bool isCpuRasteriser(const QString &renderer);

// Whether the machine has a graphics device that OpenGL could draw with. Only Linux tells
// without loading an OpenGL driver (device nodes under /dev/dri, or NVIDIA's own); elsewhere
// this says true and the renderer string decides.
bool hasGraphicsDevice();

// The OpenGL renderer string of a context made for the purpose, or an empty text when none can
// be made (Qt then picks a backend on its own). Loads the OpenGL driver.
QString openGlRenderer();

// Before the first window: selects the software scene graph when OpenGL would run on a CPU
// rasteriser (no graphics device at all, or a renderer string that names one) and the user chose
// nothing; logs what was chosen and why. True when it selected it.
bool apply();
} // namespace SceneGraphChoice
