/*
 * Keeps a mutex-guarded map of controller stations by callsign, fed by add, position, voice and
 * delete reports and read back as copies. An add report only creates a hidden entry; a position
 * report within visual range makes it visible, and the list snapshot and frequency look-ups skip
 * hidden ones. Changes that matter to the snapshot raise an atomic flag, which a reader can poll
 * without the lock and clear while taking the snapshot. Helpers ending in Locked expect the caller
 * to hold the mutex.
 */
#include "ATCList.h"

#include "Log.h"
#include "SimulatorData.h"
#include "Utility.h"

#include <cmath>

ATCList *sATCList = new ATCList();

namespace
{
const char *const UnicomCallsign = "UNICOM";
}

ATCList::ATCList()
{
    AtcStation unicom;
    unicom.callsign = UnicomCallsign;
    unicom.frequency = 122800;
    unicom.facility = 1;
    unicom.visible = true;
    // UNICOM fails isAtcStation, so reports cannot alter or delete this entry; the flag protects
    // it from clear as well.
    unicom.permanent = true;
    m_stations.emplace(unicom.callsign, std::move(unicom));
    m_changed = true;
}

bool ATCList::isAtcStation(const std::string &callsign)
{
    // "EDDF_TWR" passes, while "EDDF_X_TWR" is refused despite its suffix.
    static const char *const suffixes[] = {"_DEL", "_GND", "_TWR", "_APP", "_CTR", "_FSS", "_DEP"};
    if (callsign.find("_T_") != std::string::npos || callsign.find("_X_") != std::string::npos)
        return false;
    for (const char *suffix : suffixes)
        if (StringUtility::EndsWith(callsign, suffix))
            return true;
    return false;
}

// The returned pointer is good only while the caller holds m_mutex, since another thread could
// erase the entry afterwards. A new entry starts hidden. Null means the list is full.
AtcStation *ATCList::FindOrCreateLocked(const std::string &callsign)
{
    auto it = m_stations.find(callsign);
    if (it != m_stations.end())
        return &it->second;
    // Tested after the look-up, so known stations still get updates when the list is full.
    if (m_stations.size() >= MaxStations)
    {
        if (!m_fullLogged)
            sLog->Warn("ATC list full (%zu stations): further stations are ignored", MaxStations);
        m_fullLogged = true;
        return nullptr;
    }
    AtcStation station;
    station.callsign = callsign;
    return &m_stations.emplace(callsign, std::move(station)).first->second;
}

void ATCList::onAtcAdd(const std::string &callsign, uint32_t userId, const std::string &name)
{
    if (!isAtcStation(callsign))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    AtcStation *station = FindOrCreateLocked(callsign);
    if (station == nullptr)
        return;
    station->userId = userId;
    station->name = name;
    m_changed = true;
}

bool ATCList::onAtcPosition(const std::string &callsign, uint32_t frequency, uint8_t facility, uint8_t rating,
                            double visualRange, double latitude, double longitude)
{
    if (!isAtcStation(callsign))
        return false;
    const SimulatorState own = sSimulatorData->GetState();
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || !std::isfinite(own.latitude) ||
        !std::isfinite(own.longitude))
        return false;
    const double distance = GeoUtility::GetDistanceNm(latitude, longitude, own.latitude, own.longitude);
    // Also refuses a range that is not a number.
    if (!(distance <= visualRange))
        return false;
    // Whole miles keep small movements from raising the changed flag: 12.3 and 12.4 both store 12.
    // The range test above uses the unrounded distance.
    const int64_t rounded = std::llround(distance);

    std::lock_guard<std::mutex> lock(m_mutex);
    AtcStation *station = FindOrCreateLocked(callsign);
    if (station == nullptr)
        return false;
    // Must run before the assignments below, which would hide the differences. A new report time
    // alone is no change.
    if (station->frequency != frequency || station->facility != facility || station->rating != rating ||
        station->distance != rounded || !station->visible)
        m_changed = true;
    station->frequency = frequency;
    station->facility = facility;
    station->rating = rating;
    station->distance = rounded;
    station->lastReport = SystemUtility::GetTimerMilliseconds();
    station->visible = true;
    return true;
}

void ATCList::onAtcDelete(const std::string &callsign)
{
    if (!isAtcStation(callsign))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stations.erase(callsign) > 0)
        m_changed = true;
    // There is room again, so the next overflow is logged once more.
    if (m_stations.size() < MaxStations)
        m_fullLogged = false;
}

void ATCList::onAtcVoiceInfo(const std::string &callsign, const std::string &text)
{
    if (!isAtcStation(callsign))
        return;
    // "host/ Lobby " gives server "host" and channel "Lobby"; without a slash the old channel
    // stays.
    std::vector<std::string> parts = StringUtility::Explode(text, "/");
    if (parts.empty())
        return;
    for (std::string &part : parts)
    {
        StringUtility::TrimLeft(part);
        StringUtility::TrimRight(part);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Voice details do not create a station, and they leave m_changed alone because the snapshot
    // carries neither field.
    auto it = m_stations.find(callsign);
    if (it == m_stations.end())
        return;
    it->second.teamSpeakServer = parts[0];
    if (parts.size() > 1)
        it->second.teamSpeakChannel = parts[1];
}

void ATCList::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_stations.begin(); it != m_stations.end();)
    {
        if (it->second.permanent)
            ++it;
        else
            it = m_stations.erase(it);
    }
    m_fullLogged = false;
    m_changed = true;
}

std::vector<SATCListEntry> ATCList::atcList(bool resetChanged)
{
    std::vector<SATCListEntry> list;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &[callsign, station] : m_stations)
    {
        if (!station.visible)
            continue;
        SATCListEntry entry;
        entry.callsign = station.callsign;
        entry.frequency = station.frequency;
        entry.controllerName = station.name;
        entry.userId = station.userId;
        entry.facility = station.facility;
        entry.rating = station.rating;
        entry.distance = static_cast<uint32_t>(station.distance);
        list.push_back(std::move(entry));
    }
    // Under the same lock as the snapshot, so a change made meanwhile is not lost.
    if (resetChanged)
        m_changed = false;
    return list;
}

std::optional<AtcStation> ATCList::getAtcStationbyCallsign(const std::string &callsign) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_stations.find(callsign);
    if (it == m_stations.end())
        return std::nullopt;
    return it->second;
}

// On equal distance the first callsign in map order wins. UNICOM stays at distance 0, so on 122800
// it beats stations with a greater stored distance.
const AtcStation *ATCList::NearestOnLocked(uint32_t frequency) const
{
    const AtcStation *best = nullptr;
    for (const auto &[callsign, station] : m_stations)
    {
        if (station.visible && station.frequency == frequency && (best == nullptr || station.distance < best->distance))
            best = &station;
    }
    return best;
}

std::optional<AtcStation> ATCList::getAtcStationByExactFrequency(uint32_t frequency) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const AtcStation *station = NearestOnLocked(frequency))
        return *station;
    return std::nullopt;
}

std::optional<AtcStation> ATCList::getAtcStationByFrequency(uint32_t frequency) const
{
    // One lock covers all the probes, so they search the same state of the list.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const AtcStation *station = NearestOnLocked(frequency))
        return *station;
    const uint32_t channel = frequency % 100;
    // 118020 needs a fourth step to reach 118040, which 118025 reaches in three.
    const uint32_t probes = (channel == 20 || channel == 70) ? 4 : 3;
    // A station 15 kHz above is therefore preferred to one 5 kHz below.
    for (uint32_t k = 1; k <= probes; ++k)
        if (const AtcStation *station = NearestOnLocked(frequency + 5 * k))
            return *station;
    // The second condition stops the unsigned subtraction from wrapping: for frequency 3 nothing
    // below is probed.
    for (uint32_t k = 1; k <= probes && 5 * k <= frequency; ++k)
        if (const AtcStation *station = NearestOnLocked(frequency - 5 * k))
            return *station;
    return std::nullopt;
}
