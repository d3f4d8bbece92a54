/*
 * Stores what the traffic worker learns about one aircraft and serves it to readers on other
 * threads. The setters and the locking getters hold m_stateMutex just long enough to copy values
 * in or out. The drawn position has two sources: the last rendered one and, while that still has
 * longitude 0, the interpolator's present position. GetDrawState and FillPublished make this same
 * choice separately, so a change to one has to be made in the other.
 */
#include "MultiPlayerAircraft.h"

#include <utility>

#include "Utility.h"

namespace
{
// A default-made PlanePosition takes its time stamps from the process timer; clearing them lets
// m_lastRenderedPosition start with all three at 0.
PlanePosition ZeroTimes(PlanePosition p)
{
    p.timestamp = 0;
    p.spareTime = 0;
    p.receivedTime = 0;
    return p;
}
} // namespace

MultiPlayerAircraft::MultiPlayerAircraft(std::string callsign)
    : m_callsign(std::move(callsign)), m_lastRenderedPosition(ZeroTimes(PlanePosition()))
{
}

MultiPlayerAircraft::DrawState MultiPlayerAircraft::GetDrawState() const
{
    // Built from copies: a default-made position would read the process timer.
    std::unique_lock<std::mutex> lock(m_stateMutex);
    DrawState state{m_lastRenderedPosition, m_params, m_squawk, m_transponderOn};
    lock.unlock();
    // A longitude of exactly 0 means no pass has rendered the aircraft yet.
    if (state.position.longitude == 0.0)
        state.position = m_interpolator.GetPresentPosition();
    return state;
}

void MultiPlayerAircraft::FillPublished(PublishedDrawState &out) const
{
    const PlanePosition &rendered = m_lastRenderedPosition;
    const auto fill = [&out](const PlanePosition &p) {
        out.latitude = p.latitude;
        out.longitude = p.longitude;
        out.altitude = p.altitude;
        out.pitch = p.pitch;
        out.bank = p.bank;
        out.heading = p.heading;
        out.onGround = p.onGround;
    };
    // Written with !=, so a longitude that is not a number counts as rendered, just as in
    // GetDrawState, where the == 0.0 test is false for it.
    if (rendered.longitude != 0.0)
        fill(rendered);
    else
        fill(m_interpolator.GetPresentPosition());
    out.params = m_params;
    out.squawk = m_squawk;
    out.transponderOn = m_transponderOn;
    out.internalId = m_internalId;
}

PlanePosition MultiPlayerAircraft::GetLastRenderedPosition() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_lastRenderedPosition;
}

PlaneParams MultiPlayerAircraft::GetParams() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_params;
}

int32_t MultiPlayerAircraft::GetSquawk() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_squawk;
}

bool MultiPlayerAircraft::IsTransponderOn() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_transponderOn;
}

int32_t MultiPlayerAircraft::GetGroundSpeed() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_groundSpeed;
}

MultiPlayerAircraft::ModelInfo MultiPlayerAircraft::GetModel() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return ModelInfo{m_model, m_type, m_livery};
}

void MultiPlayerAircraft::CalculateDistance(const OwnAircraftState &own)
{
    PlanePosition present = m_interpolator.GetPresentPosition();
    m_distance = GeoUtility::GetDistanceNm(present.latitude, present.longitude, own.latitude, own.longitude);
}

void MultiPlayerAircraft::SetModel(const std::string &model)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_model = model;
    if (model.size() >= 4)
    {
        // The type field is a fixed four characters wide: "AT7 ABC" gives "AT7 ", trimmed to
        // "AT7", and the livery "ABC". A string of exactly four characters leaves the livery
        // empty.
        m_type = model.substr(0, 4);
        StringUtility::TrimLeft(m_type);
        StringUtility::TrimRight(m_type);
        m_livery = model.substr(4);
    }
    else
    {
        // Too short to hold a type and a livery: the whole string is the type, the livery stays.
        m_type = model;
    }
}

void MultiPlayerAircraft::SetParams(PlaneParams params)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_params = params;
}

void MultiPlayerAircraft::SetReport(int32_t groundSpeed, bool transponderOn, int32_t squawk)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // One lock covers all three, so GetDrawState cannot pair the squawk of one report with the
    // transponder flag of another.
    m_groundSpeed = groundSpeed;
    m_transponderOn = transponderOn;
    m_squawk = squawk;
}

void MultiPlayerAircraft::SetLastRenderedPosition(const PlanePosition &position)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    PlanePosition &p = m_lastRenderedPosition;
    // Copied field by field rather than assigned whole, so the time stamp InterpolateOne puts into
    // its sample is not taken over and the stamps here stay 0 as constructed.
    p.latitude = position.latitude;
    p.longitude = position.longitude;
    p.altitude = position.altitude;
    p.pitch = position.pitch;
    p.bank = position.bank;
    p.heading = position.heading;
    p.extraValue = position.extraValue;
    p.spareValue = position.spareValue;
    p.onGround = position.onGround;
}
