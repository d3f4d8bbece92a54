#include "XPlaneTraffic.h"

#include "AircraftArena.h"
#include "CallbackGuard.h"
#include "Log.h"
#include "MPA.h"
#include "XPlaneConnector.h"

#include <exception>
#include <iterator>
#include <utility>

namespace
{
std::string Printable(const std::string &text) { return LogUtility::Printable(text); }
} // namespace

bool XPlaneTraffic::Post(Kind kind, AircraftPtr &&aircraft)
{
    if (!aircraft)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open)
        return false;
    m_pending.push_back(Event{kind, std::move(aircraft)});
    return true;
}

void XPlaneTraffic::OnCreateAircraft(AircraftPtr aircraft) { Post(Kind::Create, std::move(aircraft)); }

void XPlaneTraffic::OnDeleteAircraft(AircraftPtr aircraft) { Post(Kind::Delete, std::move(aircraft)); }

void XPlaneTraffic::OnUpdateAircraft(AircraftPtr)
{
    // Nothing for the main thread to do: every frame each drawn aircraft reads its newest state
    // from the draw states the traffic model publishes.
}

void XPlaneTraffic::OnChangeAircraftModel(AircraftPtr aircraft) { Post(Kind::ChangeModel, std::move(aircraft)); }

void XPlaneTraffic::Open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
}

void XPlaneTraffic::Close()
{
    std::vector<Event> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        dropped.swap(m_pending);
    }
}

size_t XPlaneTraffic::QueuedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

void XPlaneTraffic::RunQueued()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pending.empty())
            return;
        m_batch.swap(m_pending); // m_pending takes the old batch's (empty) storage
    }
    // Model work beyond the frame's share waits for the next frame. Deletions never wait, and
    // neither does the work of an aircraft that is removed already: it only takes the aircraft
    // out (one added and deleted before its turn is never drawn).
    size_t modelWork = 0;
    for (Event &event : m_batch)
    {
        if ((event.kind == Kind::Create || event.kind == Kind::ChangeModel) && !event.aircraft->IsRemoved())
        {
            if (modelWork == kMaxModelWorkPerFrame)
            {
                m_waiting.push_back(std::move(event));
                continue;
            }
            ++modelWork;
        }
        Run(event);
    }
    m_batch.clear();
    if (!m_waiting.empty())
    {
        // The rest waits for the next frame, ahead of what came meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open)
            m_pending.insert(m_pending.begin(), std::make_move_iterator(m_waiting.begin()),
                             std::make_move_iterator(m_waiting.end()));
    }
    m_waiting.clear();
}

void XPlaneTraffic::Run(const Event &event)
{
    GuardCallback("a traffic event", [&] {
        switch (event.kind)
        {
        case Kind::Create:
            OnCreateAircraftReactor(event.aircraft);
            break;
        case Kind::Delete:
            OnDeleteAircraftReactor(event.aircraft);
            break;
        case Kind::Update:
            OnUpdateAircraftReactor(event.aircraft);
            break;
        case Kind::ChangeModel:
            OnChangeAircraftModelReactor(event.aircraft);
            break;
        }
    });
}

void XPlaneTraffic::Clear()
{
    m_index.clear();
    m_drawn.clear();
}

XPlaneTraffic::DrawnPtr XPlaneTraffic::GetDrawn(const std::string &callsign) const
{
    const auto it = m_drawn.find(callsign);
    return it == m_drawn.end() ? nullptr : it->second;
}

void XPlaneTraffic::SplitMTLLivery(const std::string &rest, std::string &airline, std::string &livery)
{
    airline.clear();
    livery.clear();
    if (rest.size() < 4)
    {
        airline = rest;
        return;
    }
    airline = rest.substr(0, 3);
    livery = rest.substr(3);
}

void XPlaneTraffic::OnCreateAircraftReactor(const AircraftPtr &aircraft)
{
    if (aircraft->IsRemoved())
    {
        OnDeleteAircraftReactor(aircraft);
        return;
    }
    if (m_index.count(aircraft) != 0)
        return;
    if (MPAGetNumberOfInstalledModels() == 0)
        return; // without models nothing is drawn

    const std::string &callsign = aircraft->GetCallsign();
    const MultiPlayerAircraft::ModelInfo model = aircraft->GetModel();
    const bool duplicate = m_drawn.count(callsign) != 0;
    if (duplicate)
        XPlaneConnector::LogMsg("MPA: duplicate plane spawn for callsign: %s", Printable(callsign).c_str());
    XPlaneConnector::LogMsg("MPA: Spawning plane Callsign: %s, MTL: %s", Printable(callsign).c_str(),
                            Printable(model.model).c_str());
    std::string airline, livery;
    SplitMTLLivery(model.livery, airline, livery);
    DrawnPtr drawn;
    try
    {
        // In the library's arena, where the flight loop finds every aircraft close together.
        drawn = std::allocate_shared<XPlaneMultiplayerAircraft>(MPA::ArenaAllocator<XPlaneMultiplayerAircraft>(),
                                                                model.type, airline, livery, aircraft);
    }
    catch (const std::exception &e)
    {
        XPlaneConnector::LogMsg("MPA: Could not spawn plane Callsign: %s: %s", Printable(callsign).c_str(), e.what());
        return;
    }
    if (duplicate)
    {
        // The aircraft drawn so far under the callsign goes, and with it its index entry: its later
        // delete event must not take the new one away.
        for (auto it = m_index.begin(); it != m_index.end();)
            it = it->second.callsign == callsign ? m_index.erase(it) : std::next(it);
    }
    m_index[aircraft] = Drawing{callsign, drawn.get()};
    m_drawn[callsign] = std::move(drawn);
}

void XPlaneTraffic::OnDeleteAircraftReactor(const AircraftPtr &aircraft)
{
    const auto it = m_index.find(aircraft);
    if (it == m_index.end())
        return;
    const std::string callsign = it->second.callsign;
    sLog->Info("DeleteAircraft: %s", Printable(callsign).c_str());
    m_index.erase(it);
    // Releasing the last reference takes the aircraft out of the simulator.
    const auto drawn = m_drawn.find(callsign);
    if (drawn != m_drawn.end() && drawn->second->GetRecord() == aircraft)
        m_drawn.erase(drawn);
}

void XPlaneTraffic::OnUpdateAircraftReactor(const AircraftPtr &aircraft)
{
    aircraft->ClearUpdateQueued(); // before reading: a later change queues a new update
    if (aircraft->IsRemoved())
    {
        OnDeleteAircraftReactor(aircraft);
        return;
    }
    const auto it = m_index.find(aircraft);
    if (it != m_index.end())
        it->second.aircraft->UpdateAircraft(aircraft);
}

void XPlaneTraffic::OnChangeAircraftModelReactor(const AircraftPtr &aircraft)
{
    if (aircraft->IsRemoved())
    {
        OnDeleteAircraftReactor(aircraft);
        return;
    }
    const auto it = m_index.find(aircraft);
    if (it == m_index.end())
        return;
    const MultiPlayerAircraft::ModelInfo model = aircraft->GetModel();
    XPlaneConnector::LogMsg("MPA: Changing MTL model for Callsign: %s into MTL: %s",
                            Printable(it->second.callsign).c_str(), Printable(model.model).c_str());
    std::string airline, livery;
    SplitMTLLivery(model.livery, airline, livery);
    it->second.aircraft->ChangeModel(model.type, airline, livery);
}
