#pragma once

// What the whole-session tests share: the simulator folder laid out by `cmake --install` of this
// build, the own aircraft placed in the stand-in host, the logs of the plugin's run, xdotool on the
// test's X server, and the voice service's datagrams read with the msgpack C library (not the
// plugin's reader).

#include "FakeVoiceServer.h"
#include "SimHost.h"

#include <gtest/gtest.h>
#include <msgpack.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace plugintest
{
// The voice service's datagram types that matter here.
inline constexpr uint64_t kRadioTX = 4;
inline constexpr uint64_t kUpdateTransceivers = 5;

// `cmake --install` of this build into a simulator folder.
inline void InstallInto(const std::filesystem::path &folder)
{
    const std::string command = std::string("\"") + XELT_CMAKE_COMMAND + "\" --install \"" + XELT_BUILD_DIR +
                                "\" --prefix \"" + folder.string() + "\" >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(std::filesystem::exists(folder / "Resources/plugins/xelt_pilot/lin_x64/xelt_pilot.xpl"));
    ASSERT_TRUE(std::filesystem::exists(folder / "Resources/plugins/XELT_CSL/related.txt"));
}

// The own aircraft in the air where the simulator has it, heading north, COM1 on 122.800 the
// active radio, transponder 1000 on.
inline void PlaceOwnAircraft(simhost::SimHost &host, double latitude, double longitude, double feet)
{
    host.SetDouble("sim/flightmodel/position/latitude", latitude);
    host.SetDouble("sim/flightmodel/position/longitude", longitude);
    host.SetDouble("sim/flightmodel/position/elevation", feet * 0.3048);
    host.SetFloat("sim/flightmodel/position/psi", 0.0f);
    host.SetInt("sim/flightmodel/failures/onground_any", 0);
    host.SetInt("sim/cockpit/switches/audio_panel_out", 6);
    host.SetInt("sim/cockpit2/radios/actuators/com1_frequency_hz_833", 122800);
    host.SetInt("sim/cockpit2/radios/actuators/com1_power", 1);
    host.SetInt("sim/cockpit/radios/transponder_mode", 2);
    host.SetInt("sim/cockpit/radios/transponder_code", 1000);
}

// The unsigned integers at a path of indexes into a msgpack document (read with the msgpack C
// library, not the plugin's reader). An empty path reads the root.
inline const msgpack_object *At(const msgpack_object &root, std::initializer_list<uint32_t> path)
{
    const msgpack_object *object = &root;
    for (uint32_t index : path)
    {
        if (object->type != MSGPACK_OBJECT_ARRAY || index >= object->via.array.size)
            return nullptr;
        object = &object->via.array.ptr[index];
    }
    return object;
}

struct Unpacked
{
    explicit Unpacked(const std::vector<uint8_t> &bytes)
    {
        msgpack_unpacked_init(&result);
        size_t offset = 0;
        ok = msgpack_unpack_next(&result, reinterpret_cast<const char *>(bytes.data()), bytes.size(), &offset) ==
             MSGPACK_UNPACK_SUCCESS;
    }
    ~Unpacked() { msgpack_unpacked_destroy(&result); }
    Unpacked(const Unpacked &) = delete;
    Unpacked &operator=(const Unpacked &) = delete;
    msgpack_unpacked result;
    bool ok = false;
};

inline uint64_t Unsigned(const msgpack_object *object)
{
    return object != nullptr && object->type == MSGPACK_OBJECT_POSITIVE_INTEGER ? object->via.u64 : UINT64_MAX;
}

// The (transceiver id, frequency in kHz) pairs of an UpdateTransceivers message.
inline std::vector<std::pair<uint64_t, uint64_t>> Transceivers(const FakeVoice::ClientDatagram &datagram)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    Unpacked document(datagram.plain);
    const msgpack_object *list = document.ok ? At(document.result.data, {0}) : nullptr;
    if (list == nullptr || list->type != MSGPACK_OBJECT_ARRAY)
        return out;
    for (uint32_t i = 0; i < list->via.array.size; ++i)
        out.emplace_back(Unsigned(At(*list, {i, 0})), Unsigned(At(*list, {i, 1})));
    return out;
}

// The transceiver a RadioTX message transmits on.
inline uint64_t TransmittingTransceiver(const FakeVoice::ClientDatagram &datagram)
{
    Unpacked document(datagram.plain);
    return document.ok ? Unsigned(At(document.result.data, {2, 0})) : UINT64_MAX;
}

// The frequency (kHz) of the transceiver that the first RadioTX message transmits on, as the
// service knew the transceivers then (0: none).
inline uint64_t TransmittingFrequency(const FakeVoice::FakeVoiceServer &voice)
{
    std::vector<std::pair<uint64_t, uint64_t>> known;
    for (const auto &datagram : voice.received())
    {
        if (datagram.type == kUpdateTransceivers && datagram.opened)
            known = Transceivers(datagram);
        if (datagram.type == kRadioTX && datagram.opened)
        {
            const uint64_t transceiver = TransmittingTransceiver(datagram);
            for (const auto &[id, kHz] : known)
                if (id == transceiver)
                    return kHz;
            return 0;
        }
    }
    return 0;
}

// Every log of the plugin's run: its files and the simulator's log.
inline std::string AllPluginLogs(const simhost::SimHost &host, const std::vector<std::filesystem::path> &files)
{
    std::string text;
    for (const auto &line : host.LogLines())
        text += line + "\n";
    for (const auto &file : files)
    {
        std::ifstream in(file);
        std::stringstream content;
        content << in.rdbuf();
        text += content.str();
    }
    return text;
}

// xdotool on the display named by $DISPLAY.
inline bool Xdotool(const std::string &arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }
} // namespace plugintest
