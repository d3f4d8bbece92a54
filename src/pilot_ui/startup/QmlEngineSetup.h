#pragma once

class QQmlEngine;

// Makes a QML engine ready for the module PilotUi: the module's import path, links of rich and
// Markdown texts in a colour that reads on the dark theme, and under Qt Quick's software renderer
// parts of the Material style replaced by ones that renderer draws right.
//
// Qt 6.4's Material controls (buttons, combo boxes, tab bars, popups) draw their background as a
// layer whose only view is the elevation effect's shader effect; the software renderer draws no
// shader effects, so every enabled button would lose its background and with it every state
// colour (red OFFLINE, green RX/TX, the flashing MSG and D-ATIS). The replacement shows the layer
// as it is, without the shadow. The style's ripple (the highlight of a control under the pointer
// or reached with Tab, and the wave of a press) is drawn by that renderer at the window's origin
// instead of on its control: the documents that use it are loaded as copies in which our plain
// ripple (style/PlainRipple.qml) takes its place. The OpenGL renderer keeps Qt's own documents.
//
// The renderer is the one chosen before the engine is made (QT_QUICK_BACKEND, or
// QQuickWindow::setGraphicsApi / setSceneGraphBackend); call this before loading any document.
namespace QmlEngineSetup
{
void prepare(QQmlEngine &engine);

// Whether the windows the engine makes will draw with the software renderer.
bool softwareRenderer();
} // namespace QmlEngineSetup
