#ifndef XPLMInstance_h
#define XPLMInstance_h

/*
 * Instances: an object placed in the world by the simulator, with its own values for the
 * datarefs its animations read.
 */

#include "XPLMDefs.h"
#include "XPLMScenery.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *XPLMInstanceRef;

/* datarefs: the names whose values each instance carries, ending with a null pointer. */
XPLM_API XPLMInstanceRef XPLMCreateInstance(XPLMObjectRef obj, const char **datarefs);
XPLM_API void XPLMDestroyInstance(XPLMInstanceRef instance);
/* data: one value per dataref name of the create call, in that order. */
XPLM_API void XPLMInstanceSetPosition(XPLMInstanceRef instance, const XPLMDrawInfo_t *new_position,
                                      const float *data);

#ifdef __cplusplus
}
#endif

#endif
