#ifndef XPLMUtilities_h
#define XPLMUtilities_h

/*
 * Utilities: paths and directory listings, versions, the simulator's log and symbol lookup.
 */

#include "XPLMDefs.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    xplm_Host_Unknown = 0,
    xplm_Host_XPlane = 1
};
typedef int XPLMHostApplicationID;

/* Writes the simulator's folder, ending in a separator, into a buffer of at least 512 bytes. */
XPLM_API void XPLMGetSystemPath(char *outSystemPath);
XPLM_API const char *XPLMGetDirectorySeparator(void);

/* Lists a directory's entries from index inFirstReturn on: the names go NUL-terminated into
 * outFileNames, a pointer to each into outIndices. Returns 1 when every remaining name was
 * returned, 0 when some did not fit. */
XPLM_API int XPLMGetDirectoryContents(const char *inDirectoryPath, int inFirstReturn, char *outFileNames,
                                      int inFileNameBufSize, char **outIndices, int inIndexCount,
                                      int *outTotalFiles, int *outReturnedFiles);

XPLM_API void XPLMGetVersions(int *outXPlaneVersion, int *outXPLMVersion,
                              XPLMHostApplicationID *outHostID);

XPLM_API void XPLMDebugString(const char *inString);

/* Returns a function of the simulator by name, or null when it has none of that name. */
XPLM_API void *XPLMFindSymbol(const char *inString);

#ifdef __cplusplus
}
#endif

#endif
