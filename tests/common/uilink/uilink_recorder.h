/*
 * Turns the codec's callbacks into lines of text, so that a test can compare what was decoded with
 * plain strings. A frame enters through OnBufferReceived and goes to HandleBuffer of the codec
 * base, and a handler that is called builds its line with Call, which formats the arguments
 * through the Arg overloads and appends the result to calls. One Recorder is both the codec and
 * the codec's connection. Hex, Ascii and the vector operator+ serve the other direction: they
 * build payload bytes from readable pieces.
 */
#pragma once

// A UI-link endpoint for tests: a framed connection with the codec whose every handler records
// its call as one line of text, "NAME arg arg ...". Texts are quoted, doubles use their shortest
// exact form, lists are bracketed.

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "PilotCoreUIProtocol.h"
#include "TCPBufferedConnection.h"

namespace uilinktest
{
// The quotes keep an empty text visible as '' and tell the text '5' from the number 5.
inline std::string Arg(const std::string &text) { return "'" + text + "'"; }
// Without this overload a literal would pick the bool one, because pointer to bool is a standard
// conversion and ranks above the conversion to std::string.
inline std::string Arg(const char *text) { return Arg(std::string(text)); }
inline std::string Arg(bool value) { return value ? "true" : "false"; }
// The shortest form that reads back to the same value: 0.1 gives 0.1 and 50.0 gives 50, without a
// decimal point. The result does not depend on the locale.
inline std::string Arg(double value)
{
    // The shortest form of a double needs far fewer than 64 characters, so the error code is not
    // looked at. to_chars writes no terminating zero, hence the string is built from the range up
    // to result.ptr.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}
// Takes the integer types that have no overload of their own. A uint8_t of 7 is written as the
// number 7, not as a character.
template <typename Int>
    requires std::is_integral_v<Int>
inline std::string Arg(Int value)
{
    return std::to_string(static_cast<long long>(value));
}
// An exact match that is not a template wins over the template above, whose cast to long long
// would turn 18446744073709551615 into -1.
inline std::string Arg(uint64_t value) { return std::to_string(value); }
// The fields are written without names, so expected lines in tests depend on this order.
inline std::string Arg(const SATCListEntry &e)
{
    return "{" + Arg(e.callsign) + " " + Arg(e.frequency) + " " + Arg(e.controllerName) + " " + Arg(e.userId) + " " +
           Arg(e.facility) + " " + Arg(e.rating) + " " + Arg(e.distance) + "}";
}
// The flags and the rate carry labels, as two bare true or false values side by side would be hard
// to tell apart in a failed comparison.
inline std::string Arg(const AudioDevice &d)
{
    return "{" + Arg(d.id) + " " + Arg(d.name) + " in=" + Arg(d.input) + " out=" + Arg(d.output) +
           " sel=" + Arg(d.selected) + " rate=" + Arg(d.rate) + "}";
}
// Writes {true, false} as [true,false] and an empty list as []. Arg overloads for built-in and std
// types must be declared above this template: lookup at instantiation adds only the namespaces of
// the argument types, and uilinktest is not among them.
template <typename T> inline std::string Arg(const std::vector<T> &list)
{
    std::string text = "[";
    // The cast hands Arg a real T, so an element of a vector<bool> takes the bool overload
    // whatever type the index operator returns.
    for (size_t i = 0; i < list.size(); ++i)
        text += (i ? "," : "") + Arg(static_cast<T>(list[i]));
    return text + "]";
}

// Call("RADIO_DATA", 1, 122800, "X") gives RADIO_DATA 1 122800 'X'. With no arguments the line is
// the name alone, with no trailing blank.
template <typename... Args> std::string Call(const char *name, const Args &...args)
{
    std::string line = name;
    ((line += " " + Arg(args)), ...);
    return line;
}

class Recorder : public PilotCoreUIProtocol, public TCPBufferedConnection
{
public:
    // Both bases are already constructed when this body runs, so the object can be handed to its
    // own codec half as the connection.
    Recorder() { SetConnection(this); }

    // Lines stand in the order of the handler calls. Nothing in this class clears them, so a test
    // that feeds several frames finds the lines of all of them.
    std::vector<std::string> calls;

    // Framed connection side: every complete frame goes to the codec.
    std::shared_ptr<ITCPConnection> Create() override { return std::make_shared<Recorder>(); }
    // Connection events leave no line, so calls holds decoded messages only.
    void OnStateChanged(uint8_t) override {}
    void OnConnected() override {}
    void OnDisconnected() override {}
    void OnError(const std::string &) override {}
    void OnBufferReceived(uint8_t *payload, uint32_t length) override { HandleBuffer(payload, length); }

// The first argument is the recorded name, written by hand in each handler, so a new handler must
// repeat its own name there.
#define REC(...) calls.push_back(Call(__VA_ARGS__))
    void On_CL_AUTHENTICATION(const std::string &key) override { REC("CL_AUTHENTICATION", key); }
    void On_CL_NETWORK_CONTROL(bool connect) override { REC("CL_NETWORK_CONTROL", connect); }
    void On_CL_TRANSPONDER_MODE_TOGGLE() override { REC("CL_TRANSPONDER_MODE_TOGGLE"); }
    void On_CL_TRANSPONDER_IDENT() override { REC("CL_TRANSPONDER_IDENT"); }
    void On_CL_TEXT_MESSAGE(const std::string &to, const std::string &text) override { REC("CL_TEXT_MESSAGE", to, text); }
    void On_CL_RADIO_TUNE_FREQ(uint8_t radio, uint32_t frequency) override { REC("CL_RADIO_TUNE_FREQ", radio, frequency); }
    void On_CL_VOICE_SERVER(const std::string &server) override { REC("CL_VOICE_SERVER", server); }
    void On_CL_REQUEST_ATIS(const std::string &callsign) override { REC("CL_REQUEST_ATIS", callsign); }
    void On_CL_REQUEST_METAR(const std::string &airport) override { REC("CL_REQUEST_METAR", airport); }
    void On_CL_REQUEST_TAF(const std::string &airport) override { REC("CL_REQUEST_TAF", airport); }
    void On_CL_REQUEST_AIRPORT_ATC(const std::string &airport) override { REC("CL_REQUEST_AIRPORT_ATC", airport); }
    void On_CL_REQUEST_ADD_TEST_AIRCRAFT(const std::string &callsign, const std::string &mtl, double latitude,
                                         double longitude, int32_t heading) override
    {
        REC("CL_REQUEST_ADD_TEST_AIRCRAFT", callsign, mtl, latitude, longitude, heading);
    }
    void On_CL_REQUEST_DEL_TEST_AIRCRAFT(const std::string &callsign) override { REC("CL_REQUEST_DEL_TEST_AIRCRAFT", callsign); }
    void On_CL_REQUEST_AUDIO_LOCAL_TEST(bool on) override { REC("CL_REQUEST_AUDIO_LOCAL_TEST", on); }
    void On_CL_WALLOP(const std::string &text) override { REC("CL_WALLOP", text); }
    void On_CL_BROADCAST_MESSAGE(const std::string &text) override { REC("CL_BROADCAST_MESSAGE", text); }
    void On_CL_KILL(const std::string &callsign, const std::string &reason) override { REC("CL_KILL", callsign, reason); }
    void On_CL_REQUEST_INFO(const std::string &callsign) override { REC("CL_REQUEST_INFO", callsign); }
    // Times go through the uint64_t overload and keep their full unsigned range.
    void On_CL_PING(uint64_t time) override { REC("CL_PING", time); }
    void On_CL_PONG(uint64_t time) override { REC("CL_PONG", time); }

    // Unlike the other handlers, this one also runs the base version, so the codec's own handling
    // of the response still takes place. The line is recorded first.
    void On_SV_AUTHENTICATION_RESPONSE(bool accepted, const std::string &version, SimulatorType type) override
    {
        // Arg has no overload for the enum, so the type is recorded as its number.
        REC("SV_AUTHENTICATION_RESPONSE", accepted, version, static_cast<int32_t>(type));
        PilotCoreUIProtocol::On_SV_AUTHENTICATION_RESPONSE(accepted, version, type);
    }
    void On_SV_ACTIVE_FREQ_TEXT_MESSAGE(const std::string &t, const std::string &s) override { REC("SV_ACTIVE_FREQ_TEXT_MESSAGE", t, s); }
    void On_SV_PRIVATE_MESSAGE(const std::string &t, const std::string &s) override { REC("SV_PRIVATE_MESSAGE", t, s); }
    void On_SV_WALLOP_MESSAGE(const std::string &t, const std::string &s) override { REC("SV_WALLOP_MESSAGE", t, s); }
    void On_SV_BROADCAST_MESSAGE(const std::string &t, const std::string &s) override { REC("SV_BROADCAST_MESSAGE", t, s); }
    void On_SV_ATIS_MESSAGE(const std::string &line) override { REC("SV_ATIS_MESSAGE", line); }
    void On_SV_ERROR_MESSAGE(const std::string &t, const std::string &s) override { REC("SV_ERROR_MESSAGE", t, s); }
    void On_SV_AIRPORT_ATC(const std::string &text) override { REC("SV_AIRPORT_ATC", text); }
    void On_SV_ATC_LIST(const std::vector<SATCListEntry> &stations) override { REC("SV_ATC_LIST", stations); }
    void On_SV_SELCAL(const std::string &code, const std::string &station, uint32_t frequency) override
    {
        REC("SV_SELCAL", code, station, frequency);
    }
    // The two lists differ only by position, inputs first. A missing side still shows as [].
    void On_SV_AUDIO_DEVICES(const std::vector<AudioDevice> &inputs, const std::vector<AudioDevice> &outputs) override
    {
        REC("SV_AUDIO_DEVICES", inputs, outputs);
    }
    void On_SV_AUDIO_LOCAL_TEST(bool on) override { REC("SV_AUDIO_LOCAL_TEST", on); }

    // The handlers from here on record their names without the DATUM_ part, while the CL_ and SV_
    // names above keep their prefix.
    void On_DATUM_XPDR_CODE_A(uint16_t code) override { REC("XPDR_CODE_A", code); }
    void On_DATUM_XPDR_MODE(uint8_t mode) override { REC("XPDR_MODE", mode); }
    void On_DATUM_XPDR_IDENT() override { REC("XPDR_IDENT"); }
    void On_DATUM_RADIO_DATA(uint8_t radio, uint32_t frequency, const std::string &station) override
    {
        REC("RADIO_DATA", radio, frequency, station);
    }
    void On_DATUM_RADIO_ACTIVEINDEX(uint8_t radio) override { REC("RADIO_ACTIVEINDEX", radio); }
    void On_DATUM_RADIO_DUAL_RECEIVE(bool dual) override { REC("RADIO_DUAL_RECEIVE", dual); }
    void On_DATUM_XELT_CREDENTIALS(const std::string &callsign, const std::string &userId, const std::string &password,
                                   const std::string &fullName, const std::string &mtl, bool hideRating, bool observer,
                                   bool followMe, const std::string &server, int32_t port) override
    {
        REC("XELT_CREDENTIALS", callsign, userId, password, fullName, mtl, hideRating, observer, followMe, server, port);
    }
    void On_DATUM_XELT_USE_VOICE(int32_t useVoice) override { REC("XELT_USE_VOICE", useVoice); }
    void On_DATUM_POSITION_ATTITUDE(double lat, double lon, double alt, double pitch, double bank, double heading,
                                    bool onGround, double pressureAltitude) override
    {
        REC("POSITION_ATTITUDE", lat, lon, alt, pitch, bank, heading, onGround, pressureAltitude);
    }
    void On_DATUM_XELT_NETWORK_STATUS(uint8_t status) override { REC("XELT_NETWORK_STATUS", status); }
    void On_DATUM_FLIGHT_PLAN(const std::string &plan) override { REC("FLIGHT_PLAN", plan); }
    void On_DATUM_AC_LABEL(bool shown) override { REC("AC_LABEL", shown); }
    void On_DATUM_NETWORK_CALLSIGN(const std::string &callsign) override { REC("NETWORK_CALLSIGN", callsign); }
    void On_DATUM_TCAS_TRAFFIC(const std::string &callsign, double lat, double lon, int32_t alt, int32_t speed,
                               int32_t heading, int32_t vs, const std::string &xpdrMode,
                               const std::string &trafficType) override
    {
        REC("TCAS_TRAFFIC", callsign, lat, lon, alt, speed, heading, vs, xpdrMode, trafficType);
    }
    void On_DATUM_TCAS_ALERT(int32_t alert) override { REC("TCAS_ALERT", alert); }
    void On_DATUM_XELT_MTL(const std::string &mtl) override { REC("XELT_MTL", mtl); }
    // With one radio receiving out of two, the line reads RADIO_VOICE_STATUS true false
    // [true,false].
    void On_DATUM_RADIO_VOICE_STATUS(bool connected, bool transmitting, const std::vector<bool> &receiving) override
    {
        REC("RADIO_VOICE_STATUS", connected, transmitting, receiving);
    }
    void On_DATUM_RADIO_VOLUME(uint8_t radio, uint8_t volume) override { REC("RADIO_VOLUME", radio, volume); }
    void On_DATUM_AUDIO_INPUT(const std::string &id) override { REC("AUDIO_INPUT", id); }
    void On_DATUM_AUDIO_OUTPUT(const std::string &id) override { REC("AUDIO_OUTPUT", id); }
    void On_DATUM_AUDIO_PTT(const std::string &key) override { REC("AUDIO_PTT", key); }
    void On_DATUM_AUDIO_EFFECTS(bool on) override { REC("AUDIO_EFFECTS", on); }
    void On_DATUM_AUDIO_EMITTING_STATIONS(uint8_t radio, const std::vector<std::string> &callsigns) override
    {
        REC("AUDIO_EMITTING_STATIONS", radio, callsigns);
    }
#undef REC
};

// "20 20 01" -> bytes; blanks are ignored.
inline std::vector<uint8_t> Hex(const std::string &text)
{
    std::vector<uint8_t> bytes;
    std::string digits;
    // Blanks go first, so the grouping has no meaning: "2020 01" and "20 20 01" give the same
    // three bytes.
    for (char c : text)
        if (c != ' ')
            digits += c;
    // Two digits make a byte, and a single digit left at the end is dropped: "20 2" gives only
    // 0x20. A pair such as "zz" makes std::stoi throw std::invalid_argument.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The bytes of a text, for payloads whose tail is readable text.
inline std::vector<uint8_t> Ascii(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The left side is taken by value and extended, so the caller's vector stays as it was. Code
// outside this namespace needs a using declaration, since both operands are std types.
inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace uilinktest
