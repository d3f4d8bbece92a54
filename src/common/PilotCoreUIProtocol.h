#pragma once

// Codec of the UI link between the desktop program and the pilot core in the plugin.
//
// Each message is one frame of a TCPBufferedConnection: an unsigned 16-bit opcode followed by the
// message's fields, all little-endian. State values travel as DATUM messages: a 16-bit datum id
// and one text value, several fields joined by "|".
//
// A side of the link derives from this class (together with TCPBufferedConnection) and overrides
// the handlers it needs; every handler does nothing by default. The writers may be called from any
// thread; HandleBuffer, On_DATUM and the handlers run on the thread that delivers received frames.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "AudioDevice.h"
#include "SATCListEntry.h"

class Buffer;
class TCPBufferedConnection;

class PilotCoreUIProtocol
{
public:
    // The simulator a pilot core runs in, as it reports it on the UI link (one byte on the wire).
    enum SimulatorType : int32_t
    {
        SIMULATOR_UNKNOWN = 0,
        SIMULATOR_XPLANE = 6,
    };

    enum Opcode : uint16_t
    {
        // Desktop program to plugin.
        CL_AUTHENTICATION = 0x1000,
        CL_NETWORK_CONTROL = 0x1001,
        CL_TRANSPONDER_TOGGLE = 0x2001,
        CL_TRANSPONDER_IDENT = 0x2002,
        CL_TEXT_MESSAGE = 0x2010,
        CL_RADIO_TUNE_FREQ = 0x2020,
        CL_VOICE_SERVER = 0x2021,
        CL_REQUEST_ATIS = 0x2030,
        CL_REQUEST_METAR = 0x2031,
        CL_REQUEST_TAF = 0x2032,
        CL_REQUEST_AIRPORT_ATC = 0x2033,
        CL_REQUEST_ADD_TEST_AIRCRAFT = 0x2034,
        CL_REQUEST_DEL_TEST_AIRCRAFT = 0x2035,
        CL_REQUEST_AUDIO_LOCAL_TEST = 0x2036,
        CL_WALLOP = 0x2040,
        CL_KILL = 0x2041,
        CL_REQUEST_INFO = 0x2042,
        CL_BROADCAST_MESSAGE = 0x2043,
        CL_PING = 0x2044,
        CL_PONG = 0x2045, // sent by the plugin as the answer to CL_PING

        // Plugin to desktop program.
        SV_AUTHENTICATION_RESPONSE = 0x2000,
        SV_ACTIVE_FREQ_TEXT_MESSAGE = 0x2100,
        SV_PRIVATE_MESSAGE = 0x2101,
        SV_WALLOP_MESSAGE = 0x2102,
        SV_BROADCAST_MESSAGE = 0x2103,
        SV_ATIS_MESSAGE = 0x2104,
        SV_ERROR_MESSAGE = 0x2105,
        SV_ATC_LIST = 0x2200,
        SV_SELCAL = 0x2201,
        SV_AIRPORT_ATC = 0x2202,
        SV_AUDIO_DEVICES = 0x2300,
        SV_AUDIO_LOCAL_TEST = 0x2310,

        // Both directions.
        DATUM = 0x3000,
    };

    enum DatumId : uint16_t
    {
        XPDR_CODE_A = 0x0100,
        XPDR_MODE = 0x0101,
        XPDR_IDENT = 0x0102,
        RADIO_DATA = 0x0200,
        RADIO_ACTIVEINDEX = 0x0202,
        RADIO_DUAL_RECEIVE = 0x0203,
        POSITION_ATTITUDE = 0x0301,
        XELT_NETWORK_STATUS = 0xDD00,
        XELT_CREDENTIALS = 0xDDDD,
        XELT_USE_VOICE = 0xDDDE,
        FLIGHT_PLAN = 0xDDDF,
        AC_LABEL = 0xDDE0,
        NETWORK_CALLSIGN = 0xDDE1,
        TCAS_TRAFFIC = 0xDDE2,
        TCAS_ALERT = 0xDDE3,
        XELT_MTL = 0xDDE4,
        RADIO_VOICE_STATUS = 0xDDE5,
        RADIO_VOLUME = 0xDDE6,
        AUDIO_INPUT = 0xDDE7,
        AUDIO_OUTPUT = 0xDDE8,
        AUDIO_PTT = 0xDDE9,
        AUDIO_EFFECTS = 0xDDEA,
        AUDIO_EMITTING_STATIONS = 0xDDEB,
    };

    // The connection every writer sends through; not owned. Must be set before any writer runs;
    // a writer without a connection sends nothing.
    void SetConnection(TCPBufferedConnection *connection) { m_connection = connection; }

    // Process-wide simulator type; safe to read and write from any thread.
    static SimulatorType simulatorType() { return m_simulatorType.load(std::memory_order_acquire); }
    static void setSimulatorType(SimulatorType type) { m_simulatorType.store(type, std::memory_order_release); }

    // ---- Writers: each sends one message on the connection -------------------------------------
    void Send_CL_AUTHENTICATION(const std::string &key) const;
    void Send_CL_NETWORK_CONTROL(bool connect) const;
    void Send_CL_TRANSPONDER_TOGGLE() const;
    void Send_CL_TRANSPONDER_IDENT() const;
    void Send_CL_TEXT_MESSAGE(const std::string &to, const std::string &text) const;
    void Send_CL_RADIO_TUNE_FREQ(uint8_t radio, uint32_t frequency) const;
    void Send_CL_VOICE_SERVER(const std::string &server) const;
    void Send_CL_REQUEST_ATIS(const std::string &callsign) const;
    void Send_CL_REQUEST_METAR(const std::string &airport) const;
    void Send_CL_REQUEST_TAF(const std::string &airport) const;
    void Send_CL_REQUEST_AIRPORT_ATC(const std::string &airport) const;
    // The heading is sent as its low 16 bits.
    void Send_CL_REQUEST_ADD_TEST_AIRCRAFT(const std::string &callsign, const std::string &mtl, double latitude,
                                           double longitude, int32_t heading) const;
    void Send_CL_REQUEST_DEL_TEST_AIRCRAFT(const std::string &callsign) const;
    void Send_CL_REQUEST_AUDIO_LOCAL_TEST(bool on) const;
    void Send_CL_WALLOP(const std::string &text) const;
    void Send_CL_KILL(const std::string &callsign, const std::string &reason) const;
    void Send_CL_REQUEST_INFO(const std::string &callsign) const;
    void Send_CL_BROADCAST_MESSAGE(const std::string &text) const;
    // Both carry the current wall-clock time in seconds since the epoch.
    void Send_CL_PING() const;
    void Send_CL_PONG() const;

    // Carries XELT_VERSION_TEXT and the low byte of the process-wide simulator type.
    void Send_SV_AUTHENTICATION_RESPONSE(bool accepted) const;
    void Send_SV_ACTIVE_FREQ_TEXT_MESSAGE(const std::string &text, const std::string &sender) const;
    void Send_SV_PRIVATE_MESSAGE(const std::string &text, const std::string &sender) const;
    void Send_SV_WALLOP_MESSAGE(const std::string &text, const std::string &sender) const;
    void Send_SV_BROADCAST_MESSAGE(const std::string &text, const std::string &sender) const;
    void Send_SV_ATIS_MESSAGE(const std::string &line) const;
    void Send_SV_ERROR_MESSAGE(const std::string &text, const std::string &sender) const;
    // At most 65535 records fit the 16-bit count; a longer list is cut there.
    void Send_SV_ATC_LIST(const std::vector<SATCListEntry> &stations) const;
    void Send_SV_SELCAL(const std::string &code, const std::string &station, uint32_t frequency) const;
    void Send_SV_AIRPORT_ATC(const std::string &text) const;
    // At most 65535 records fit the 16-bit count; a longer list is cut there.
    void Send_SV_AUDIO_DEVICES(const std::vector<AudioDevice> &devices) const;
    void Send_SV_AUDIO_LOCAL_TEST(bool on) const;

    // DATUM writers format their value text: integers in decimal, doubles with six decimals,
    // flags as "1" or "0", fields joined by "|". A text inside a field list loses every "|" it
    // holds, which would otherwise shift the fields that follow; single texts go unchanged.
    void Send_DATUM(uint16_t id, const std::string &value) const;
    void Send_DATUM_XPDR_CODE_A(uint16_t code) const;
    void Send_DATUM_XPDR_MODE(uint8_t mode) const;
    void Send_DATUM_XPDR_IDENT() const;
    void Send_DATUM_RADIO_DATA(uint8_t radio, uint32_t frequency, const std::string &station) const;
    void Send_DATUM_RADIO_ACTIVEINDEX(uint8_t radio) const;
    void Send_DATUM_RADIO_DUAL_RECEIVE(bool dual) const;
    void Send_DATUM_XELT_CREDENTIALS(const std::string &callsign, const std::string &userId,
                                     const std::string &password, const std::string &fullName,
                                     const std::string &mtl, bool hideRating, bool observer, bool followMe,
                                     const std::string &server, int32_t port) const;
    void Send_DATUM_XELT_USE_VOICE(int32_t useVoice) const;
    void Send_DATUM_POSITION_ATTITUDE(double latitude, double longitude, double altitude, double pitch, double bank,
                                      double heading, bool onGround, double pressureAltitude) const;
    void Send_DATUM_XELT_NETWORK_STATUS(uint8_t status) const;
    void Send_DATUM_FLIGHT_PLAN(const std::string &flightPlan) const;
    void Send_DATUM_AC_LABEL(bool shown) const;
    void Send_DATUM_NETWORK_CALLSIGN(const std::string &callsign) const;
    void Send_DATUM_TCAS_TRAFFIC(const std::string &callsign, double latitude, double longitude, int32_t altitude,
                                 int32_t speed, int32_t heading, int32_t verticalSpeed, const std::string &xpdrMode,
                                 const std::string &trafficType) const;
    void Send_DATUM_TCAS_ALERT(int32_t alert) const;
    void Send_DATUM_XELT_MTL(const std::string &mtl) const;
    void Send_DATUM_RADIO_VOICE_STATUS(bool connected, bool transmitting, const std::vector<bool> &receiving) const;
    void Send_DATUM_RADIO_VOLUME(uint8_t radio, uint8_t volume) const;
    void Send_DATUM_AUDIO_INPUT(const std::string &deviceId) const;
    void Send_DATUM_AUDIO_OUTPUT(const std::string &deviceId) const;
    void Send_DATUM_AUDIO_PTT(const std::string &key) const;
    void Send_DATUM_AUDIO_EFFECTS(bool on) const;
    void Send_DATUM_AUDIO_EMITTING_STATIONS(uint8_t radio, const std::vector<std::string> &callsigns) const;

    // ---- Decoders -------------------------------------------------------------------------------
    // Decodes one received frame payload and calls its handler. Missing fields read as zero or
    // empty; unknown opcodes and trailing bytes are ignored. Never throws.
    virtual void HandleBuffer(const uint8_t *payload, uint32_t length);

    // ---- Handlers (empty by default) ------------------------------------------------------------
    virtual void On_CL_AUTHENTICATION(const std::string &key) {}
    virtual void On_CL_NETWORK_CONTROL(bool connect) {}
    virtual void On_CL_TRANSPONDER_MODE_TOGGLE() {}
    virtual void On_CL_TRANSPONDER_IDENT() {}
    virtual void On_CL_TEXT_MESSAGE(const std::string &to, const std::string &text) {}
    virtual void On_CL_RADIO_TUNE_FREQ(uint8_t radio, uint32_t frequency) {}
    virtual void On_CL_VOICE_SERVER(const std::string &server) {}
    virtual void On_CL_REQUEST_ATIS(const std::string &callsign) {}
    virtual void On_CL_REQUEST_METAR(const std::string &airport) {}
    virtual void On_CL_REQUEST_TAF(const std::string &airport) {}
    virtual void On_CL_REQUEST_AIRPORT_ATC(const std::string &airport) {}
    virtual void On_CL_REQUEST_ADD_TEST_AIRCRAFT(const std::string &callsign, const std::string &mtl, double latitude,
                                                 double longitude, int32_t heading) {}
    virtual void On_CL_REQUEST_DEL_TEST_AIRCRAFT(const std::string &callsign) {}
    virtual void On_CL_REQUEST_AUDIO_LOCAL_TEST(bool on) {}
    virtual void On_CL_WALLOP(const std::string &text) {}
    virtual void On_CL_BROADCAST_MESSAGE(const std::string &text) {}
    virtual void On_CL_KILL(const std::string &callsign, const std::string &reason) {}
    virtual void On_CL_REQUEST_INFO(const std::string &callsign) {}
    virtual void On_CL_PING(uint64_t time) {}
    virtual void On_CL_PONG(uint64_t time) {}

    // The default stores the received simulator type as the process-wide one.
    virtual void On_SV_AUTHENTICATION_RESPONSE(bool accepted, const std::string &version, SimulatorType type);
    virtual void On_SV_ACTIVE_FREQ_TEXT_MESSAGE(const std::string &text, const std::string &sender) {}
    virtual void On_SV_PRIVATE_MESSAGE(const std::string &text, const std::string &sender) {}
    virtual void On_SV_WALLOP_MESSAGE(const std::string &text, const std::string &sender) {}
    virtual void On_SV_BROADCAST_MESSAGE(const std::string &text, const std::string &sender) {}
    virtual void On_SV_ATIS_MESSAGE(const std::string &line) {}
    virtual void On_SV_ERROR_MESSAGE(const std::string &text, const std::string &sender) {}
    virtual void On_SV_AIRPORT_ATC(const std::string &text) {}
    virtual void On_SV_ATC_LIST(const std::vector<SATCListEntry> &stations) {}
    virtual void On_SV_SELCAL(const std::string &code, const std::string &station, uint32_t frequency) {}
    // A device that can record is in the inputs only; one that can only play is in the outputs.
    virtual void On_SV_AUDIO_DEVICES(const std::vector<AudioDevice> &inputs, const std::vector<AudioDevice> &outputs) {}
    virtual void On_SV_AUDIO_LOCAL_TEST(bool on) {}

    virtual void On_DATUM_XPDR_CODE_A(uint16_t code) {}
    virtual void On_DATUM_XPDR_MODE(uint8_t mode) {}
    virtual void On_DATUM_XPDR_IDENT() {}
    virtual void On_DATUM_RADIO_DATA(uint8_t radio, uint32_t frequency, const std::string &station) {}
    virtual void On_DATUM_RADIO_ACTIVEINDEX(uint8_t radio) {}
    virtual void On_DATUM_RADIO_DUAL_RECEIVE(bool dual) {}
    virtual void On_DATUM_XELT_CREDENTIALS(const std::string &callsign, const std::string &userId,
                                           const std::string &password, const std::string &fullName,
                                           const std::string &mtl, bool hideRating, bool observer, bool followMe,
                                           const std::string &server, int32_t port) {}
    virtual void On_DATUM_XELT_USE_VOICE(int32_t useVoice) {}
    virtual void On_DATUM_POSITION_ATTITUDE(double latitude, double longitude, double altitude, double pitch,
                                            double bank, double heading, bool onGround, double pressureAltitude) {}
    virtual void On_DATUM_XELT_NETWORK_STATUS(uint8_t status) {}
    virtual void On_DATUM_FLIGHT_PLAN(const std::string &flightPlan) {}
    virtual void On_DATUM_AC_LABEL(bool shown) {}
    virtual void On_DATUM_NETWORK_CALLSIGN(const std::string &callsign) {}
    virtual void On_DATUM_TCAS_TRAFFIC(const std::string &callsign, double latitude, double longitude,
                                       int32_t altitude, int32_t speed, int32_t heading, int32_t verticalSpeed,
                                       const std::string &xpdrMode, const std::string &trafficType) {}
    virtual void On_DATUM_TCAS_ALERT(int32_t alert) {}
    virtual void On_DATUM_XELT_MTL(const std::string &mtl) {}
    virtual void On_DATUM_RADIO_VOICE_STATUS(bool connected, bool transmitting, const std::vector<bool> &receiving) {}
    virtual void On_DATUM_RADIO_VOLUME(uint8_t radio, uint8_t volume) {}
    virtual void On_DATUM_AUDIO_INPUT(const std::string &deviceId) {}
    virtual void On_DATUM_AUDIO_OUTPUT(const std::string &deviceId) {}
    virtual void On_DATUM_AUDIO_PTT(const std::string &key) {}
    virtual void On_DATUM_AUDIO_EFFECTS(bool on) {}
    virtual void On_DATUM_AUDIO_EMITTING_STATIONS(uint8_t radio, const std::vector<std::string> &callsigns) {}

    // Record lists as the plugin sends them (a 16-bit count, then the records), for every decoder
    // of the link. Only records that the payload at least begins are read; the rest of a cut
    // record reads as zero or empty. A device that can record is an input only; one that can only
    // play is an output; one that can do neither is dropped.
    static std::vector<SATCListEntry> ReadATCList(Buffer &buffer);
    static void ReadAudioDevices(Buffer &buffer, std::vector<AudioDevice> &inputs, std::vector<AudioDevice> &outputs);

    // Decodes one DATUM value and calls that datum's handler. Unknown ids, too few fields and
    // numbers that do not parse drop the datum (the last is logged). Never throws.
    virtual void On_DATUM(uint16_t id, const std::string &value);

protected:
    PilotCoreUIProtocol() = default;
    // Not virtual: handler objects are destroyed through their most derived type.
    ~PilotCoreUIProtocol() = default;

private:
    // Sends the bytes from the start of the buffer up to its write position as one frame.
    void SendPayload(const Buffer &payload) const;
    void SendOneString(uint16_t opcode, const std::string &text) const;
    void SendTwoStrings(uint16_t opcode, const std::string &first, const std::string &second) const;
    void SendOneBool(uint16_t opcode, bool value) const;
    void DecodePayload(Buffer &buffer);

    TCPBufferedConnection *m_connection = nullptr;
    static std::atomic<SimulatorType> m_simulatorType;
};
