#pragma once

class QQmlEngine;

// Makes a QML engine ready for the module PilotUi: the module's import path, links of rich and
// Markdown texts in a colour that reads on the dark theme, and under Qt Quick's software renderer
// the Material style's elevation effect replaced by one that renderer can draw.
//
// Qt 6.4's Material controls (buttons, combo boxes, tab bars, popups) draw their background as a
// layer whose only view is the elevation effect's shader effect; the software renderer draws no
// shader effects, so every enabled button would lose its background and with it every state
// colour (red OFFLINE, green RX/TX, the flashing MSG and D-ATIS). The replacement shows the layer
// as it is, without the shadow. The OpenGL renderer keeps Qt's own effect.
//
// The renderer is the one chosen before the engine is made (QT_QUICK_BACKEND, or
// QQuickWindow::setGraphicsApi / setSceneGraphBackend); call this before loading any document.
namespace QmlEngineSetup
{
void prepare(QQmlEngine &engine);

// Whether the windows the engine makes will draw with the software renderer.
bool softwareRenderer();
} // namespace QmlEngineSetup
