// Contrails: the contrail object and its dataref, and the aircraft's contrail instances.

#include "Contrail.h"

#include "Aircraft.h"
#include "Utilities.h"

#include <string>

namespace MPA {

// Draws condensation trails as simulator instances that all share one object, loaded when an
// aircraft first wants a trail. Each aircraft's contrailCount is the wanted number: requests, the
// jet test and the altitude check set it, and ContrailMove creates or destroys instances until
// contrailInstances matches, then places them. ContrailCleanup releases the shared object and
// dataref, so the aircraft's instances have to be gone before it runs.
XPLMObjectRef ghContrailObj = nullptr;
XPLMDataRef ghDrContrailLifeTime = nullptr;
// The order is a contract with ContrailMove, whose values array supplies thrust first and life
// time second.
const char *DR_CONTRAIL[3] = {"mpa/controls/thrust_ratio", "mpa/contrail/lifetime", nullptr};

namespace {

// Loading the object failed; not tried again until the library's end.
bool gbContrailLoadFailed = false;

}  // namespace

bool ContrailInit()
{
#ifdef MPA_NO_CONTRAILS
    // The older release draws no contrails: nothing is loaded or published.
    return false;
#else
    if (ghContrailObj != nullptr)
        return true;
    if (gbContrailLoadFailed)
        return false;
    // Published for objects that look the value up; each instance gets its own value.
    if (ghDrContrailLifeTime == nullptr)
        ghDrContrailLifeTime = XPLMRegisterDataAccessor(DR_CONTRAIL[1], xplmType_Float, 0, nullptr, nullptr,
                                                        obj_get_float, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                        obj_get_float_array, nullptr, nullptr, nullptr,
                                                        const_cast<char *>(DR_CONTRAIL[1]), nullptr);
    // The parts are joined without a separator, so resourceDir has to end with one.
    const std::string path = glob.resourceDir + "Contrail/Contrail.obj";
    if (!ExistsFile(path)) {
        LOG_MSG(logWARN, "Contrails unavailable: Could not find %s", path.c_str());
        gbContrailLoadFailed = true;
        return false;
    }
    ghContrailObj = XPLMLoadObject(path.c_str());
    if (ghContrailObj == nullptr) {
        LOG_MSG(logWARN, "Contrails unavailable: Failed to load %s", path.c_str());
        gbContrailLoadFailed = true;
        return false;
    }
    LOG_MSG(logDEBUG, "Contrails available, have loaded %s", path.c_str());
    return true;
#endif
}

void ContrailCleanup()
{
    if (ghContrailObj != nullptr) {
        XPLMUnloadObject(ghContrailObj);
        // Clearing the handle makes a second clean-up harmless and lets ContrailInit load the
        // object again.
        ghContrailObj = nullptr;
    }
    if (ghDrContrailLifeTime != nullptr) {
        XPLMUnregisterDataAccessor(ghDrContrailLifeTime);
        ghDrContrailLifeTime = nullptr;
    }
    // A later start of the library (the object may have been installed meanwhile) tries again.
    gbContrailLoadFailed = false;
}

// ---- the aircraft's contrails

void Aircraft::ContrailRequest(uint32_t count, uint32_t spacing, uint32_t life)
{
    // Zero is a valid count and ends the trails at the next ContrailMove, whereas zero for spacing
    // or life keeps the former value: (2, 0, 0) changes just the count.
    contrailCount = count;
    if (spacing != 0)
        contrailSpacing = spacing;
    if (life != 0)
        contrailLife = life;
}

uint32_t Aircraft::ContrailTrigger()
{
    if (pCSLMdl == nullptr)
        return 0;
    const char *cls = Classification();
    // The third character of a type class such as "L2J" is the engine type. Testing the first two
    // for the terminator keeps the read inside a shorter string.
    if (cls[0] != '\0' && cls[1] != '\0' && cls[2] == 'J') {
        contrailCount = glob.contrailMulti ? static_cast<uint32_t>(ClassEngineCount(cls)) : 1u;
        return contrailCount;
    }
    if (contrailCount != 0)
        ContrailRemove();
    return 0;
}

void Aircraft::ContrailRemove()
{
    if (!glob.IsXPThread())
        return;
    if (!contrailInstances.empty()) {
        for (auto it = contrailInstances.rbegin(); it != contrailInstances.rend(); ++it)
            XPLMDestroyInstance(*it);
        contrailInstances.clear();
        LOG_MSG(logDEBUG, "Aircraft 0x%06X: Contrails removed", modeS_id);
    }
    // With automatic contrails the count returns to 0, which lets ContrailAutoUpdate trigger again
    // inside the band. Otherwise it is kept, and the next ContrailMove builds the instances anew.
    if (MPAContrailsAutoEnabled())
        contrailCount = 0;
}

void Aircraft::ContrailAutoUpdate()
{
    // An unknown altitude would fail both comparisons below and count as outside the band,
    // removing the trails.
    if (!MPAContrailsAutoEnabled() || std::isnan(alt_ft))
        return;
    const bool inBand = alt_ft >= glob.contrailAltMin_ft && alt_ft <= glob.contrailAltMax_ft;
    if (inBand && contrailCount == 0)
        ContrailTrigger();  // a jet gets its contrails, anything else none
    else if (!inBand && contrailCount != 0)
        ContrailRemove();
}

void Aircraft::ContrailMove()
{
    // Testing the count first avoids loading the object for an aircraft without trails; a count of
    // 0 still goes on to the shrinking loop below.
    if (contrailCount != 0 && !ContrailInit())
        return;
    const size_t before = contrailInstances.size();
    while (contrailInstances.size() < contrailCount) {
        XPLMInstanceRef inst = XPLMCreateInstance(ghContrailObj, DR_CONTRAIL);
        if (inst == nullptr) {
            LOG_MSG(logERR, "Aircraft 0x%06X: Create Instance FAILED for Contrail object", modeS_id);
            return;
        }
        contrailInstances.push_back(inst);
    }
    while (contrailInstances.size() > contrailCount) {
        XPLMDestroyInstance(contrailInstances.back());
        contrailInstances.pop_back();
    }
    if (contrailInstances.size() != before)
        LOG_MSG(logDEBUG, "Aircraft 0x%06X now has %u contrail object(s)", modeS_id,
                static_cast<unsigned>(contrailInstances.size()));
    if (contrailInstances.empty())
        return;

    const float values[2] = {GetThrustRatio(), static_cast<float>(contrailLife)};
    size_t i = 0;
    // An odd number: one trail from the aircraft itself.
    if (contrailInstances.size() % 2 == 1)
        XPLMInstanceSetPosition(contrailInstances[i++], &drawInfo, values);
    // The others in pairs, k x spacing to the right and to the left.
    const std::array<float, 3> side = HeadPitch2Vec(drawInfo.heading + 90.0f, drawInfo.pitch);
    XPLMDrawInfo_t at = drawInfo;
    // With four instances and a spacing of 20, indices 0 and 1 sit at +20 and -20, then 2 and 3 at
    // +40 and -40. With three, index 0 is already placed and the pair is 1 and 2.
    for (float k = 1.0f; i + 1 < contrailInstances.size(); i += 2, k += 1.0f) {
        const float d = k * static_cast<float>(contrailSpacing);
        for (const float sign : {1.0f, -1.0f}) {
            at.x = drawInfo.x + sign * d * side[0];
            at.y = drawInfo.y + sign * d * side[1];
            at.z = drawInfo.z + sign * d * side[2];
            XPLMInstanceSetPosition(contrailInstances[sign > 0.0f ? i : i + 1], &at, values);
        }
    }
}

}  // namespace MPA

// ---- C interface

bool MPAContrailsAvailable(void)
{
    // Asking does not load the object, so the answer stays false until an aircraft has first
    // needed it.
    return MPA::ghContrailObj != nullptr;
}

bool MPAContrailsAutoEnabled(void)
{
#ifdef MPA_NO_CONTRAILS
    return false;
#else
    // Equal limits switch the automatic mode off, as do reversed ones.
    return MPA::glob.contrailAltMax_ft > MPA::glob.contrailAltMin_ft;
#endif
}
