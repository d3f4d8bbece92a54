#pragma once

// A traffic model that records every call as one line of text.

#include "TrafficSink.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class FakeTrafficSink : public ITrafficSink
{
public:
    void OnNetworkConnected() override { Add("connected"); }
    void OnNetworkDisconnected() override { Add("disconnected"); }
    void NetPlayerPositionReceived(const std::string &callsign, double latitude, double longitude, double altitude,
                                   double pitch, double bank, double heading, int32_t groundSpeed, bool onGround,
                                   bool transponderOn, int32_t squawk) override
    {
        Add("position " + callsign + " " + Num(latitude) + " " + Num(longitude) + " " + Num(altitude) + " " +
            Num(pitch) + " " + Num(bank) + " " + Num(heading) + " " + std::to_string(groundSpeed) + " " +
            (onGround ? "ground" : "air") + " " + (transponderOn ? "on" : "off") + " " + std::to_string(squawk));
    }
    void NetPlayerInfoReceived(const std::string &callsign, const std::string &model) override
    {
        Add("info " + callsign + " " + model);
    }
    void NetPlayerParamsReceived(const std::string &callsign, uint32_t params) override
    {
        Add("params " + callsign + " " + std::to_string(params));
    }
    void NetPlayerDeleteReceived(const std::string &callsign) override { Add("delete " + callsign); }
    void CreateMtlTestAircraft(const std::string &callsign, const std::string &model, double latitude,
                               double longitude, int32_t heading) override
    {
        Add("test " + callsign + " " + model + " lat=" + Num(latitude) + " lon=" + Num(longitude) + " hdg=" +
            std::to_string(heading));
    }
    void DeleteMtlTestAircraft(const std::string &callsign) override { Add("test-delete " + callsign); }
    void SetMTLVisibilityRange(int32_t nauticalMiles) override { Add("range " + std::to_string(nauticalMiles)); }

    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    bool WaitForCalls(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_calls.size() >= n; });
    }

    // Shortest text that reads back as the same double.
    static std::string Num(double value)
    {
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        return std::string(buffer, result.ptr);
    }

private:
    void Add(std::string call)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(std::move(call));
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};
