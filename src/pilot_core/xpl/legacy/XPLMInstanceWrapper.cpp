#include "XPLMInstanceWrapper.h"

#include "LegacySupport.h"

#include "XPLMDataAccess.h"
#include "XPLMDisplay.h"
#include "XPLMUtilities.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace
{
// One instance kept here; its address is the handle the caller gets.
struct xplm_instance_t
{
    XPLMObjectRef object = nullptr;
    std::vector<XPLMDataRef> datarefs;  // one per name of the creation, null for unknown names
    XPLMDrawInfo_t position{};          // all zero until the first position
    std::vector<float> values;          // one per dataref
};

// The kept instances in creation order, and the same set for quick look-ups of a handle.
std::vector<xplm_instance_t *> s_instances;
std::unordered_set<const void *> s_known;

legacy::UnknownHandleLines s_unknownHandles("XELT instancing", "instance of ours");

using CreateInstanceFn = XPLMInstanceRef (*)(XPLMObjectRef, const char **);
using DestroyInstanceFn = void (*)(XPLMInstanceRef);
using InstanceSetPositionFn = void (*)(XPLMInstanceRef, const XPLMDrawInfo_t *, const float *);
// The simulator's own functions (SimulatorFunction) are asked for at every call: the simulator
// decides.

void UnknownHandle(const char *function, const void *handle)
{
    s_unknownHandles.Report(function, handle);
}

// Kept instances are drawn in this phase, after the simulator's own drawing of it.
constexpr XPLMDrawingPhase kDrawPhase = xplm_Phase_Airplanes;
constexpr int kDrawBefore = 0;

// The render pass in which aircraft are drawn as solid models.
constexpr int kSolidRenderPass = 1;

int draw_cb(XPLMDrawingPhase, int, void *)
{
    try
    {
        static std::once_flag once;
        static XPLMDataRef renderType = nullptr;
        std::call_once(once, [] { renderType = XPLMFindDataRef("sim/graphics/view/plane_render_type"); });
        if (renderType != nullptr && XPLMGetDatai(renderType) != kSolidRenderPass)
            return 1;
        for (xplm_instance_t *instance : s_instances)
        {
            // The model's animations read these datarefs while its object is drawn.
            for (size_t i = 0; i < instance->datarefs.size(); ++i)
                if (instance->datarefs[i] != nullptr)
                    XPLMSetDataf(instance->datarefs[i], instance->values[i]);
            XPLMDrawObjects(instance->object, 1, &instance->position, 1, 0);
        }
    }
    catch (...)
    {
        // Nothing may reach the simulator; the next frame draws again.
    }
    return 1;
}
} // namespace

namespace legacy
{
XPLMInstanceRef XPLMCreateInstance(XPLMObjectRef object, const char **datarefNames)
{
    if (const auto create = SimulatorFunction<CreateInstanceFn>("XPLMCreateInstance"))
        return create(object, datarefNames);
    auto *instance = new xplm_instance_t;
    instance->object = object;
    if (datarefNames != nullptr)
    {
        for (const char **name = datarefNames; *name != nullptr; ++name)
        {
            instance->datarefs.push_back(XPLMFindDataRef(*name));
            instance->values.push_back(0.0f);
        }
    }
    s_instances.push_back(instance);
    s_known.insert(instance);
    return instance;
}

void XPLMDestroyInstance(XPLMInstanceRef instance)
{
    if (const auto destroy = SimulatorFunction<DestroyInstanceFn>("XPLMDestroyInstance"))
    {
        destroy(instance);
        return;
    }
    const auto it = std::find(s_instances.begin(), s_instances.end(), instance);
    if (it == s_instances.end())
    {
        if (instance != nullptr)
            UnknownHandle("XPLMDestroyInstance", instance);
        return;
    }
    xplm_instance_t *kept = *it;
    s_instances.erase(it);
    s_known.erase(kept);
    delete kept;
}

void XPLMInstanceSetPosition(XPLMInstanceRef instance, const XPLMDrawInfo_t *position, const float *values)
{
    if (const auto setPosition = SimulatorFunction<InstanceSetPositionFn>("XPLMInstanceSetPosition"))
    {
        setPosition(instance, position, values);
        return;
    }
    if (s_known.count(instance) == 0)
    {
        UnknownHandle("XPLMInstanceSetPosition", instance);
        return;
    }
    auto *kept = static_cast<xplm_instance_t *>(instance);
    if (values != nullptr)
        std::copy_n(values, kept->values.size(), kept->values.begin());
    if (position != nullptr)
        kept->position = *position;
}

void XPLMInstanceInit()
{
    XPLMRegisterDrawCallback(&draw_cb, kDrawPhase, kDrawBefore, nullptr);
}

void XPLMInstanceCleanup()
{
    XPLMUnregisterDrawCallback(&draw_cb, kDrawPhase, kDrawBefore, nullptr);
}
} // namespace legacy
