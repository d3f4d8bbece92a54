#ifndef XPLMDefs_h
#define XPLMDefs_h

/*
 * Basic definitions of the simulator's plugin interface: linkage and visibility macros, the
 * plugin id, the plugin entry points and the keyboard flags shared by several modules.
 */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define XPLM_API __attribute__((visibility("default")))
#else
#define XPLM_API
#endif

#ifdef __cplusplus
#define PLUGIN_API extern "C" XPLM_API
#else
#define PLUGIN_API XPLM_API
#endif

/* The interface version these declarations describe. */
#define kXPLM_Version (400)

/* A plugin's id; the simulator itself is XPLM_PLUGIN_XPLANE. */
typedef int XPLMPluginID;

#define XPLM_NO_PLUGIN_ID (-1)
#define XPLM_PLUGIN_XPLANE (0)

/* Modifier and transition flags of a key event. */
enum {
    xplm_ShiftFlag = 1,
    xplm_OptionAltFlag = 2,
    xplm_ControlFlag = 4,
    xplm_DownFlag = 8,
    xplm_UpFlag = 16
};
typedef int XPLMKeyFlags;

#ifdef __cplusplus
}
#endif

/* The five entry points every plugin defines; the simulator calls them on its main thread.
 * XPluginStart receives three buffers of at least 256 bytes for the plugin's name, signature
 * and description. */
PLUGIN_API int XPluginStart(char *outName, char *outSignature, char *outDescription);
PLUGIN_API void XPluginStop(void);
PLUGIN_API int XPluginEnable(void);
PLUGIN_API void XPluginDisable(void);
PLUGIN_API void XPluginReceiveMessage(XPLMPluginID inFromWho, int inMessage, void *inParam);

#endif
