/*
 * Each override formats its arguments into one space-separated line and hands it to the recorder's
 * Add, so a test compares plain strings. Numbers go through Num, which makes the text of a double
 * exact and repeatable. Tests then wait for a number of lines or for one particular line.
 */
#pragma once

// A traffic model that records every call as one line of text.

#include "CallRecorder.h"
#include "TrafficSink.h"

#include <charconv>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

class FakeTrafficSink : public ITrafficSink, public CallRecorder
{
public:
    void OnNetworkConnected() override { Add("connected"); }
    void OnNetworkDisconnected() override { Add("disconnected"); }
    void NetPlayerPositionReceived(const std::string &callsign, double latitude, double longitude, double altitude,
                                   double pitch, double bank, double heading, int32_t groundSpeed, bool onGround,
                                   bool transponderOn, int32_t squawk) override
    {
        // For example "position BAW1 50.04 8.58 3000 0 0 90 250 air on 2000".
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

    // Polls the list every millisecond until it holds at least n lines. Lines removed by Take or
    // Clear no longer count, so n is relative to the last of those.
    bool WaitForCalls(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        for (auto end = std::chrono::steady_clock::now() + limit; Calls().size() < n;)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Shortest text that reads back as the same double.
    static std::string Num(double value)
    {
        char buffer[64];
        // 3000.0 gives "3000" and 100000.0 the shorter "1e+05". No terminating zero is written, so
        // the string is built from the end pointer.
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        return std::string(buffer, result.ptr);
    }
};
