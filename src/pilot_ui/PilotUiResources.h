#pragma once

// Where the QML module PilotUi lies in the program's resources. The resource root is ":/" (the
// Qt Quick Controls style file sits there); the module's documents, scripts and resources are
// below "imports/PilotUi/", and the engine's import path is the root's "imports" folder.
namespace PilotUiResources
{
inline constexpr const char *ImportPath = "qrc:/imports";
inline constexpr const char *ModuleUrl = "qrc:/imports/PilotUi/";
inline constexpr const char *ModulePath = ":/imports/PilotUi/";
} // namespace PilotUiResources
