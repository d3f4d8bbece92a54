/*
 * Decides whether Qt Quick should use its software scene graph, and selects it where OpenGL would
 * run on the CPU. apply() asks the cheapest question first: a set environment variable ends the
 * matter, then the device nodes are checked, and only after that is an OpenGL context made to read
 * the renderer's name.
 */
#include "SceneGraphChoice.h"

#include <QByteArray>
#include <QDir>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "Log.h"

bool SceneGraphChoice::isCpuRasteriser(const QString &renderer)
{
    // GL_RENDERER of Mesa's rasterisers ("llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe",
    // "Software Rasterizer" from swrast) and of Apple's.
    for (const char *name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "Apple Software Renderer"})
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    return false;
}

namespace
{
// The user's own choice of Qt Quick's backend or graphics API.
const char *const ChoiceVariables[] = {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"};
} // namespace

bool SceneGraphChoice::hasGraphicsDevice()
{
#ifdef Q_OS_LINUX
    // QDir::System makes entryList() include device nodes; subfolders are not listed, so a folder
    // holding nothing else counts as empty.
    if (!QDir(QStringLiteral("/dev/dri")).entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty())
        return true;
    return !QDir(QStringLiteral("/dev")).entryList({QStringLiteral("nvidia*")}, QDir::System).isEmpty();
#else
    return true;
#endif
}

QString SceneGraphChoice::openGlRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *text = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    // Copied while the context is still current, as the text belongs to the driver; a null answer
    // becomes an empty string.
    const QString renderer = text != nullptr ? QString::fromLatin1(text) : QString();
    context.doneCurrent();
    return renderer;
}

bool SceneGraphChoice::apply()
{
    // A variable set to an empty text counts as no choice.
    for (const char *variable : ChoiceVariables)
        if (!qEnvironmentVariableIsEmpty(variable))
        {
            sLog->Info("Scene graph: as %s says (\"%s\")", variable, qgetenv(variable).constData());
            return false;
        }
    if (!hasGraphicsDevice())
    {
        // Mesa could only rasterise on the CPU; no need to load it to ask.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        sLog->Info("Scene graph: software, as there is no graphics device and OpenGL would be drawn on the CPU");
        return true;
    }
    const QString renderer = openGlRenderer();
    // An empty name, as when no context could be made, matches no rasteriser, so Qt's own default
    // stays.
    if (!isCpuRasteriser(renderer))
    {
        sLog->Info("Scene graph: OpenGL (renderer \"%s\")", renderer.toUtf8().constData());
        return false;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    sLog->Info("Scene graph: software, as OpenGL would be drawn on the CPU (renderer \"%s\")",
               renderer.toUtf8().constData());
    return true;
}
