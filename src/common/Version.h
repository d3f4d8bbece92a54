#pragma once

// The one version of this system: the plugin's banner and client identification, the UI link's
// version check and the desktop program's title all use it.
#define XELT_VERSION_TEXT "1.13.0.32"
