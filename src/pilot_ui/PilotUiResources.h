#pragma once

// Where the QML module PilotUi lies in the program's resources. The resource root is ":/" (the
// Qt Quick Controls style file sits there); the module's documents, scripts and resources are
// below "imports/PilotUi/", and the engine's import path is the root's "imports" folder.
namespace PilotUiResources
{
inline constexpr const char *ImportPath = "qrc:/imports";
inline constexpr const char *ModuleUrl = "qrc:/imports/PilotUi/";
inline constexpr const char *ModulePath = ":/imports/PilotUi/";
// The main window, and the window shown instead of it while another instance runs.
inline constexpr const char *MainDocument = "qrc:/imports/PilotUi/qml/main.qml";
inline constexpr const char *EarlyAlertDocument = "qrc:/imports/PilotUi/qml/popups/EarlyAlertDialog.qml";
// The read-me that start-up copies into the working directory's sounds folder.
inline constexpr const char *SoundsReadme = ":/imports/PilotUi/sounds/Readme.txt";
} // namespace PilotUiResources
