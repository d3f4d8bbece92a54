// A plugin that calls a function the simulator does not have: loading it must fail.

#include "XPLMDefs.h"

extern "C" XPLM_API int XPLMNoSuchFunction(void);

PLUGIN_API int XPluginStart(char *, char *, char *)
{
    return XPLMNoSuchFunction();
}

PLUGIN_API int XPluginEnable(void)
{
    return 1;
}

PLUGIN_API void XPluginDisable(void) {}

PLUGIN_API void XPluginStop(void) {}

PLUGIN_API void XPluginReceiveMessage(XPLMPluginID, int, void *) {}
