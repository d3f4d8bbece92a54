#pragma once

#include "SATCListEntry.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One air-traffic-control station as the network session heard about it.
struct AtcStation
{
    std::string callsign;
    uint32_t frequency = 122800; // kHz
    std::string name;            // the controller's name
    uint32_t userId = 0;
    uint8_t facility = 1;
    uint8_t rating = 0;
    bool visible = false;   // a position report within the station's visual range has arrived
    bool permanent = false; // never removed by clear (only "UNICOM")
    int64_t distance = 0;   // nm from the own aircraft at the last accepted report
    std::string teamSpeakServer;
    std::string teamSpeakChannel;
    int64_t lastReport = 0; // SystemUtility::GetTimerMilliseconds of the last accepted report
};

// The ATC stations the network session hears about (sATCList). It always holds the permanent
// station "UNICOM" on 122.800 MHz. Look-ups hand out copies, so a station deleted meanwhile by
// another thread cannot invalidate them.
class ATCList
{
public:
    // Beyond this many stations new ones are dropped (logged once), so a flood of announcements
    // cannot grow the list without bound.
    static constexpr size_t MaxStations = 2000;

    ATCList();
    ATCList(const ATCList &) = delete;
    ATCList &operator=(const ATCList &) = delete;

    // Ends with _DEL, _GND, _TWR, _APP, _CTR, _FSS or _DEP (case-sensitive) and contains neither
    // _T_ nor _X_. The update operations ignore every other callsign.
    static bool isAtcStation(const std::string &callsign);

    void onAtcAdd(const std::string &callsign, uint32_t userId, const std::string &name);
    // A position report. Ignored (false) when the station lies beyond its visual range from the
    // own aircraft; an accepted report (true) makes the station visible, and the caller then
    // asks the server for the station's voice address.
    bool onAtcPosition(const std::string &callsign, uint32_t frequency, uint8_t facility, uint8_t rating,
                       double visualRange, double latitude, double longitude);
    void onAtcDelete(const std::string &callsign);
    // "server/channel": sets the station's TeamSpeak server and channel.
    void onAtcVoiceInfo(const std::string &callsign, const std::string &text);
    // Removes every station except "UNICOM".
    void clear();

    // Every visible station, in callsign order; resetChanged clears the changed flag in the
    // same step.
    std::vector<SATCListEntry> atcList(bool resetChanged);
    bool atcListChanged() const { return m_changed.load(); }

    std::optional<AtcStation> getAtcStationbyCallsign(const std::string &callsign) const;
    // The nearest visible station exactly on the frequency (kHz).
    std::optional<AtcStation> getAtcStationByExactFrequency(uint32_t frequency) const;
    // For 25 kHz radios: the exact station, else the nearest 5, 10, 15 (and 20 for channels
    // ending in 20 or 70) kHz above, then below.
    std::optional<AtcStation> getAtcStationByFrequency(uint32_t frequency) const;

private:
    AtcStation *FindOrCreateLocked(const std::string &callsign);
    const AtcStation *NearestOnLocked(uint32_t frequency) const;

    mutable std::mutex m_mutex;
    std::map<std::string, AtcStation> m_stations;
    std::atomic<bool> m_changed{false};
    bool m_fullLogged = false;
};

// Created with the library, never deleted.
extern ATCList *sATCList;
