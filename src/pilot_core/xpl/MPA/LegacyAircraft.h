#pragma once

// Aircraft of the older callback interface: XPCAircraft turns the legacy position and surfaces
// records into the aircraft's fields every frame; MPA::LegacyAircraft fills those records by
// asking the host's data callback (MPACreatePlane).

#include "Aircraft.h"

// An aircraft whose four getters fill the legacy records.
class XPCAircraft : public MPA::Aircraft
{
public:
    MPAPlanePosition_t acPos;
    MPAPlaneSurfaces_t acSurfaces;

    // A null model name counts as empty; null texts count as empty, too.
    XPCAircraft(const char *icaoType, const char *icaoAirline, const char *livery, MPAPlaneID modeS_id = 0,
                const char *modelName = nullptr);

    virtual MPAPlaneCallbackResult GetPlanePosition(MPAPlanePosition_t *outPosition) = 0;
    virtual MPAPlaneCallbackResult GetPlaneSurfaces(MPAPlaneSurfaces_t *outSurfaces) = 0;
    virtual MPAPlaneCallbackResult GetPlaneRadar(MPAPlaneRadar_t *outRadar) = 0;
    virtual MPAPlaneCallbackResult GetInfoTexts(MPAInfoTexts_t *) { return MPA_Data_Unavailable; }

    // Asks the getters and takes what is new into position, attitude, label and animation values.
    void UpdatePosition(float elapsedSinceLastCall, int flightLoopCounter) override;
};

namespace MPA {

// A legacy aircraft that asks the host's data callback for its records.
class LegacyAircraft : public XPCAircraft
{
public:
    LegacyAircraft(const char *icaoType, const char *icaoAirline, const char *livery, MPAPlaneData_f dataFunc,
                   void *refcon, MPAPlaneID modeS_id = 0, const char *modelName = nullptr);

    MPAPlaneCallbackResult GetPlanePosition(MPAPlanePosition_t *outPosition) override;
    MPAPlaneCallbackResult GetPlaneSurfaces(MPAPlaneSurfaces_t *outSurfaces) override;
    MPAPlaneCallbackResult GetPlaneRadar(MPAPlaneRadar_t *outRadar) override;
    MPAPlaneCallbackResult GetInfoTexts(MPAInfoTexts_t *outInfoTexts) override;

private:
    MPAPlaneCallbackResult Ask(MPAPlaneDataType type, void *data);

    MPAPlaneData_f m_dataFunc = nullptr;
    void *m_refcon = nullptr;
};

}  // namespace MPA
