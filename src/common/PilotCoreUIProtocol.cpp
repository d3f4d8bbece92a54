/*
 * Turns UI-link calls into binary payloads and received payloads back into handler calls. The
 * Send_ methods write a 16-bit opcode and their arguments into a Buffer, which SendPayload passes
 * to the connection; HandleBuffer and DecodePayload read the same fields in the same order and
 * call the matching On_ method. DATUM messages add a second layer, an id plus a text value that is
 * often a "|"-joined list, which On_DATUM splits, checks and converts. Fields carry no tags on the
 * wire, so a writer and its reader must change together.
 */
#include "PilotCoreUIProtocol.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "Buffer.h"
#include "Log.h"
#include "NumberText.h"
#include "TCPBufferedConnection.h"
#include "Utility.h"
#include "Version.h"

// One value for the whole process rather than one per protocol object, hence atomic: threads of
// different connections can use it without a lock. It stays unknown until something sets it.
std::atomic<PilotCoreUIProtocol::SimulatorType> PilotCoreUIProtocol::m_simulatorType{
    PilotCoreUIProtocol::SIMULATOR_UNKNOWN};

namespace
{
// Lists start with a 16-bit record count, so 65535 is the most that one message can announce.
constexpr size_t kMaxListRecords = std::numeric_limits<uint16_t>::max();

// ---- DATUM value text ---------------------------------------------------------------------------

const char *FlagText(bool value) { return value ? "1" : "0"; }

// Six decimals resolve about 0.1 m of latitude. 12.5 becomes "12.500000", with a point in any
// locale, which is what ParseDouble expects at the other end.
std::string DoubleText(double value) { return NumberText::FixedToText(value, 6); }

// A text carried inside a "|"-joined field list cannot hold the separator.
std::string FieldText(const std::string &text)
{
    // A separator left in the text would move every later field by one place, and the receiver
    // finds fields by position alone. "AB|C" is therefore sent as "ABC"; text without a separator
    // is returned unchanged.
    if (text.find('|') == std::string::npos)
        return text;
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '|')
            clean += c;
    return clean;
}

// A fixed set instead of isspace, whose answer depends on the locale and which is undefined for
// negative char values.
bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decimal integer: leading white space skipped, an optional sign, then the digits up to the first
// character that is not one. No digits, or a value that does not fit 32 bits (signed or unsigned),
// is not a number.
std::optional<int64_t> ParseInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    // The sign is consumed here at most once, so "+-5" stops at the "-" with no digit read and is
    // refused.
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const size_t firstDigit = i;
    int64_t magnitude = 0;
    // Stops at the first character that is not a digit, so "12abc" gives 12.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Checked after every digit, so the magnitude can never grow far enough to overflow 64
        // bits, however long the text is. "4294967295" passes and "4294967296" is refused.
        if (magnitude > int64_t(std::numeric_limits<uint32_t>::max()))
            return std::nullopt;
    }
    if (i == firstDigit)
        return std::nullopt;
    const int64_t value = negative ? -magnitude : magnitude;
    // The lower limit is that of a signed 32-bit number while the upper one is unsigned:
    // "-2147483648" passes and "-2147483649" does not.
    if (value < int64_t(std::numeric_limits<int32_t>::min()))
        return std::nullopt;
    return value;
}

// Decimal floating point: leading white space skipped, an optional sign, digits, an optional
// fraction and an optional exponent; what follows is ignored. Infinities and NaN are refused.
std::optional<double> ParseDouble(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    // One sign at most: from_chars reads a '-' itself, so a skipped '+' must not be followed by one
    // ("+-1" is not a number).
    const bool plus = i < text.size() && text[i] == '+';
    if (plus)
        ++i;
    // from_chars also understands words such as "inf" and "nan"; looking at the first character
    // keeps the unsigned forms out, and the isfinite test below catches "-inf" and "-nan".
    if (i >= text.size() || !(text[i] == '-' || text[i] == '.' || (text[i] >= '0' && text[i] <= '9')))
        return std::nullopt;
    if (plus && text[i] == '-')
        return std::nullopt;
    double value = 0.0;
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    // A number too large for a double, such as "1e999", comes back as an error code and is refused
    // like text that is no number.
    if (result.ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Reads one field of a datum into typed values; the first field that is not a number marks the
// datum as bad, and every later read is skipped.
class DatumFields
{
public:
    explicit DatumFields(uint16_t id) : m_id(id) {}

    bool Ok() const { return m_ok; }

    // Once a field has failed, this returns zero without parsing, so callers must test Ok() before
    // they use any result. Narrow types keep the low bits instead of failing: "300" read as
    // uint8_t gives 44, and "-1" read as uint32_t gives 4294967295.
    template <typename T>
    T Int(const std::string &field, int index)
    {
        if (!m_ok)
            return T{};
        const auto value = ParseInteger(field);
        // ParseInteger lets values up to 4294967295 through for the unsigned types; for int32_t
        // those above 2147483647 would turn negative, so they count as bad.
        if (!value || (std::is_same_v<T, int32_t> && *value > std::numeric_limits<int32_t>::max()))
        {
            Fail(index);
            return T{};
        }
        // Cut to the handler's width (two's complement).
        return static_cast<T>(static_cast<uint32_t>(static_cast<int64_t>(*value)));
    }

    // Only 1 is true. Another number such as "2" is a valid false, while text without a number
    // marks the whole datum as bad.
    bool Flag(const std::string &field, int index) { return Int<int32_t>(field, index) == 1; }

    // Shares the failure state with Int, so integer and floating-point fields of one datum can be
    // read in any mix and tested once at the end.
    double Double(const std::string &field, int index)
    {
        if (!m_ok)
            return 0.0;
        const auto value = ParseDouble(field);
        if (!value)
        {
            Fail(index);
            return 0.0;
        }
        return *value;
    }

private:
    // Runs at most once per datum, because both readers return early after the first failure; the
    // log therefore names the first bad field. The index counts from 1.
    void Fail(int index)
    {
        m_ok = false;
        // The value itself is not logged: some datums carry credentials.
        sLog->Warn("UI link: DATUM 0x%04X dropped, field %d is not a valid number", m_id, index);
    }

    uint16_t m_id;
    bool m_ok = true;
};

std::string Join(std::initializer_list<std::string> fields)
{
    std::string text;
    // A separate marker is needed because the first field may be empty: {"", "a"} must give "|a",
    // and testing whether text is empty would lose that separator.
    bool first = true;
    for (const auto &field : fields)
    {
        if (!first)
            text += '|';
        text += field;
        first = false;
    }
    return text;
}
} // namespace

// ---- Writers ------------------------------------------------------------------------------------

void PilotCoreUIProtocol::SendPayload(const Buffer &payload) const
{
    // Without a connection the message is lost, not kept for later; the caller gets no result and
    // only the log shows it.
    if (m_connection == nullptr)
    {
        sLog->Warn("UI link: message dropped, no connection set");
        return;
    }
    // The write position is the number of bytes written so far, so exactly the encoded message
    // goes out.
    m_connection->SendBuffer(payload.GetBuffer(), payload.GetWritePosition());
}

// The opcode must come first, because DecodePayload reads it before it knows what follows.
void PilotCoreUIProtocol::SendOneString(uint16_t opcode, const std::string &text) const
{
    Buffer buffer;
    buffer.WriteUInt16(opcode);
    buffer.WriteString(text);
    SendPayload(buffer);
}

// The order of the two texts is part of the message format and is not the same for all opcodes;
// callers choose it.
void PilotCoreUIProtocol::SendTwoStrings(uint16_t opcode, const std::string &first, const std::string &second) const
{
    Buffer buffer;
    buffer.WriteUInt16(opcode);
    buffer.WriteString(first);
    buffer.WriteString(second);
    SendPayload(buffer);
}

void PilotCoreUIProtocol::SendOneBool(uint16_t opcode, bool value) const
{
    Buffer buffer;
    buffer.WriteUInt16(opcode);
    buffer.WriteBool(value);
    SendPayload(buffer);
}

void PilotCoreUIProtocol::Send_CL_AUTHENTICATION(const std::string &key) const { SendOneString(CL_AUTHENTICATION, key); }

// Eight bytes go out although DecodePayload looks at the first one alone, so the 1 that means
// connect has to arrive in that first byte. Narrowing the field would change the message length
// for the peer.
void PilotCoreUIProtocol::Send_CL_NETWORK_CONTROL(bool connect) const
{
    Buffer buffer;
    buffer.WriteUInt16(CL_NETWORK_CONTROL);
    buffer.WriteUInt64(connect ? 1 : 0);
    SendPayload(buffer);
}

void PilotCoreUIProtocol::Send_CL_TRANSPONDER_TOGGLE() const
{
    Buffer buffer;
    buffer.WriteUInt16(CL_TRANSPONDER_TOGGLE);
    // A filler byte: the decoder calls the toggle handler without reading it.
    buffer.WriteUInt8(0);
    SendPayload(buffer);
}

void PilotCoreUIProtocol::Send_CL_TRANSPONDER_IDENT() const
{
    Buffer buffer;
    buffer.WriteUInt16(CL_TRANSPONDER_IDENT);
    // As with the toggle, the opcode is the whole message and the decoder does not read this byte.
    buffer.WriteUInt8(0);
    SendPayload(buffer);
}

// The recipient comes first and the text second, the reverse of the SV_ text messages, which put
// the text before the sender.
void PilotCoreUIProtocol::Send_CL_TEXT_MESSAGE(const std::string &to, const std::string &text) const
{
    SendTwoStrings(CL_TEXT_MESSAGE, to, text);
}

void PilotCoreUIProtocol::Send_CL_RADIO_TUNE_FREQ(uint8_t radio, uint32_t frequency) const
{
    Buffer buffer;
    buffer.WriteUInt16(CL_RADIO_TUNE_FREQ);
    buffer.WriteUInt8(radio);
    buffer.WriteUInt32(frequency);
    SendPayload(buffer);
}

void PilotCoreUIProtocol::Send_CL_VOICE_SERVER(const std::string &server) const { SendOneString(CL_VOICE_SERVER, server); }
void PilotCoreUIProtocol::Send_CL_REQUEST_ATIS(const std::string &callsign) const { SendOneString(CL_REQUEST_ATIS, callsign); }
void PilotCoreUIProtocol::Send_CL_REQUEST_METAR(const std::string &airport) const { SendOneString(CL_REQUEST_METAR, airport); }
void PilotCoreUIProtocol::Send_CL_REQUEST_TAF(const std::string &airport) const { SendOneString(CL_REQUEST_TAF, airport); }

void PilotCoreUIProtocol::Send_CL_REQUEST_AIRPORT_ATC(const std::string &airport) const
{
    SendOneString(CL_REQUEST_AIRPORT_ATC, airport);
}

void PilotCoreUIProtocol::Send_CL_REQUEST_ADD_TEST_AIRCRAFT(const std::string &callsign, const std::string &mtl,
                                                            double latitude, double longitude, int32_t heading) const
{
    Buffer buffer;
    buffer.WriteUInt16(CL_REQUEST_ADD_TEST_AIRCRAFT);
    buffer.WriteString(callsign);
    buffer.WriteString(mtl);
    buffer.WriteDouble(latitude);
    buffer.WriteDouble(longitude);
    // The heading travels as 16 unsigned bits, so only 0 to 65535 comes back unchanged; -1 would
    // arrive as 65535.
    buffer.WriteUInt16(static_cast<uint16_t>(static_cast<uint32_t>(heading)));
    SendPayload(buffer);
}

void PilotCoreUIProtocol::Send_CL_REQUEST_DEL_TEST_AIRCRAFT(const std::string &callsign) const
{
    SendOneString(CL_REQUEST_DEL_TEST_AIRCRAFT, callsign);
}

void PilotCoreUIProtocol::Send_CL_REQUEST_AUDIO_LOCAL_TEST(bool on) const { SendOneBool(CL_REQUEST_AUDIO_LOCAL_TEST, on); }
void PilotCoreUIProtocol::Send_CL_WALLOP(const std::string &text) const { SendOneString(CL_WALLOP, text); }

void PilotCoreUIProtocol::Send_CL_KILL(const std::string &callsign, const std::string &reason) const
{
    SendTwoStrings(CL_KILL, callsign, reason);
}

void PilotCoreUIProtocol::Send_CL_REQUEST_INFO(const std::string &callsign) const { SendOneString(CL_REQUEST_INFO, callsign); }
void PilotCoreUIProtocol::Send_CL_BROADCAST_MESSAGE(const std::string &text) const { SendOneString(CL_BROADCAST_MESSAGE, text); }

// Whole seconds of the wall clock, rounded down: 1999 ms gives 1. A clock before the epoch gives
// 0, since a negative value cast to unsigned would become a huge time.
static uint64_t EpochSeconds()
{
    const int64_t milliseconds = SystemUtility::WallClockMilliseconds();
    return milliseconds > 0 ? static_cast<uint64_t>(milliseconds / 1000) : 0;
}

// Carries the sender's own clock; the receiving side gets it as the argument of On_CL_PING.
void PilotCoreUIProtocol::Send_CL_PING() const
{
    Buffer buffer;
    buffer.WriteUInt16(CL_PING);
    buffer.WriteUInt64(EpochSeconds());
    SendPayload(buffer);
}

// The pong holds the time at which it is sent, not the value from the ping, so it cannot be
// matched to one particular ping by its content.
void PilotCoreUIProtocol::Send_CL_PONG() const
{
    Buffer buffer;
    buffer.WriteUInt16(CL_PONG);
    buffer.WriteUInt64(EpochSeconds());
    SendPayload(buffer);
}

// Answers CL_AUTHENTICATION with the verdict, the version text and the simulator type, in the
// order DecodePayload reads them. The type is read at the moment of sending, so it has to be set
// before this call for the peer to learn it; a later change is not sent from here.
void PilotCoreUIProtocol::Send_SV_AUTHENTICATION_RESPONSE(bool accepted) const
{
    Buffer buffer;
    buffer.WriteUInt16(SV_AUTHENTICATION_RESPONSE);
    buffer.WriteUInt8(accepted ? 1 : 0);
    buffer.WriteString(XELT_VERSION_TEXT);
    // One byte on the wire, so just the low 8 bits of the enumerator survive.
    buffer.WriteUInt8(static_cast<uint8_t>(static_cast<uint32_t>(simulatorType())));
    SendPayload(buffer);
}

// The text goes first and the sender second. The private, wallop, broadcast and error messages
// share this layout, and DecodePayload reads all five in one branch.
void PilotCoreUIProtocol::Send_SV_ACTIVE_FREQ_TEXT_MESSAGE(const std::string &text, const std::string &sender) const
{
    SendTwoStrings(SV_ACTIVE_FREQ_TEXT_MESSAGE, text, sender);
}

void PilotCoreUIProtocol::Send_SV_PRIVATE_MESSAGE(const std::string &text, const std::string &sender) const
{
    SendTwoStrings(SV_PRIVATE_MESSAGE, text, sender);
}

void PilotCoreUIProtocol::Send_SV_WALLOP_MESSAGE(const std::string &text, const std::string &sender) const
{
    SendTwoStrings(SV_WALLOP_MESSAGE, text, sender);
}

void PilotCoreUIProtocol::Send_SV_BROADCAST_MESSAGE(const std::string &text, const std::string &sender) const
{
    SendTwoStrings(SV_BROADCAST_MESSAGE, text, sender);
}

void PilotCoreUIProtocol::Send_SV_ATIS_MESSAGE(const std::string &line) const { SendOneString(SV_ATIS_MESSAGE, line); }

void PilotCoreUIProtocol::Send_SV_ERROR_MESSAGE(const std::string &text, const std::string &sender) const
{
    SendTwoStrings(SV_ERROR_MESSAGE, text, sender);
}

// Limits a list to what its 16-bit count can express. A plain cast would wrap instead: 65536
// records would be announced as 0. The records past the limit are dropped from the end and the cut
// is logged.
static uint16_t ListCount(size_t size, const char *what)
{
    if (size <= kMaxListRecords)
        return static_cast<uint16_t>(size);
    sLog->Warn("UI link: %s of %zu records cut to %zu", what, size, kMaxListRecords);
    return static_cast<uint16_t>(kMaxListRecords);
}

void PilotCoreUIProtocol::Send_SV_ATC_LIST(const std::vector<SATCListEntry> &stations) const
{
    const uint16_t count = ListCount(stations.size(), "ATC list");
    Buffer buffer;
    buffer.WriteUInt16(SV_ATC_LIST);
    buffer.WriteUInt16(count);
    // Runs to count, not to the size of the vector, so that the number announced and the records
    // written agree even after a cut. The field order here is mirrored in ReadATCList.
    for (size_t i = 0; i < count; ++i)
    {
        const SATCListEntry &station = stations[i];
        buffer.WriteString(station.callsign);
        buffer.WriteUInt32(station.frequency);
        buffer.WriteUInt8(station.facility);
        buffer.WriteString(station.controllerName);
        buffer.WriteUInt8(station.rating);
        buffer.WriteUInt32(station.userId);
        buffer.WriteUInt32(station.distance);
    }
    SendPayload(buffer);
}

void PilotCoreUIProtocol::Send_SV_SELCAL(const std::string &code, const std::string &station, uint32_t frequency) const
{
    Buffer buffer;
    buffer.WriteUInt16(SV_SELCAL);
    buffer.WriteString(code);
    buffer.WriteString(station);
    buffer.WriteUInt32(frequency);
    SendPayload(buffer);
}

void PilotCoreUIProtocol::Send_SV_AIRPORT_ATC(const std::string &text) const { SendOneString(SV_AIRPORT_ATC, text); }

void PilotCoreUIProtocol::Send_SV_AUDIO_DEVICES(const std::vector<AudioDevice> &devices) const
{
    const uint16_t count = ListCount(devices.size(), "audio device list");
    Buffer buffer;
    buffer.WriteUInt16(SV_AUDIO_DEVICES);
    buffer.WriteUInt16(count);
    for (size_t i = 0; i < count; ++i)
    {
        const AudioDevice &device = devices[i];
        buffer.WriteString(device.id);
        buffer.WriteString(device.name);
        // Bit 0 marks an input and bit 1 an output, so an input gives 1, an output 2 and a device
        // that is both gives 3. ReadAudioDevices tests the same bits.
        buffer.WriteUInt8(static_cast<uint8_t>((device.input ? 1 : 0) | (device.output ? 2 : 0)));
        buffer.WriteUInt8(device.selected ? 1 : 0);
    }
    SendPayload(buffer);
}

void PilotCoreUIProtocol::Send_SV_AUDIO_LOCAL_TEST(bool on) const { SendOneBool(SV_AUDIO_LOCAL_TEST, on); }

// The value is written as it stands. Methods that build a list have to clean their texts with
// FieldText first; a single-value datum such as the flight plan is not split by the receiver and
// may contain "|".
void PilotCoreUIProtocol::Send_DATUM(uint16_t id, const std::string &value) const
{
    Buffer buffer;
    buffer.WriteUInt16(DATUM);
    buffer.WriteUInt16(id);
    buffer.WriteString(value);
    SendPayload(buffer);
}

void PilotCoreUIProtocol::Send_DATUM_XPDR_CODE_A(uint16_t code) const { Send_DATUM(XPDR_CODE_A, NumberText::IntToText(code)); }
// The text conversion treats a uint8_t as a number, not as a character, so mode 2 becomes "2".
void PilotCoreUIProtocol::Send_DATUM_XPDR_MODE(uint8_t mode) const { Send_DATUM(XPDR_MODE, NumberText::IntToText(mode)); }
// The id alone is the event; the receiver does not look at the value.
void PilotCoreUIProtocol::Send_DATUM_XPDR_IDENT() const { Send_DATUM(XPDR_IDENT, std::string()); }

// Radio 1, frequency 122800 and station "A|B" give "1|122800|AB". With an empty station the value
// still ends in a separator.
void PilotCoreUIProtocol::Send_DATUM_RADIO_DATA(uint8_t radio, uint32_t frequency, const std::string &station) const
{
    Send_DATUM(RADIO_DATA, Join({NumberText::IntToText(radio), NumberText::IntToText(frequency), FieldText(station)}));
}

void PilotCoreUIProtocol::Send_DATUM_RADIO_ACTIVEINDEX(uint8_t radio) const
{
    Send_DATUM(RADIO_ACTIVEINDEX, NumberText::IntToText(radio));
}

// Flags always go out as "1" or "0", the forms that DatumFields::Flag reads back.
void PilotCoreUIProtocol::Send_DATUM_RADIO_DUAL_RECEIVE(bool dual) const { Send_DATUM(RADIO_DUAL_RECEIVE, FlagText(dual)); }

void PilotCoreUIProtocol::Send_DATUM_XELT_CREDENTIALS(const std::string &callsign, const std::string &userId,
                                                      const std::string &password, const std::string &fullName,
                                                      const std::string &mtl, bool hideRating, bool observer,
                                                      bool followMe, const std::string &server, int32_t port) const
{
    // The receiver picks these ten fields by position, with the flags at 6 to 8 and the port at
    // 10. Cleaning every text keeps that count fixed whatever the texts hold; a new field can only
    // go at the end without moving the others.
    Send_DATUM(XELT_CREDENTIALS,
               Join({FieldText(callsign), FieldText(userId), FieldText(password), FieldText(fullName), FieldText(mtl),
                     FlagText(hideRating), FlagText(observer), FlagText(followMe), FieldText(server),
                     NumberText::IntToText(port)}));
}

// Sent as a number and not as a flag, so values other than 0 and 1 reach the handler unchanged.
void PilotCoreUIProtocol::Send_DATUM_XELT_USE_VOICE(int32_t useVoice) const
{
    Send_DATUM(XELT_USE_VOICE, NumberText::IntToText(useVoice));
}

void PilotCoreUIProtocol::Send_DATUM_POSITION_ATTITUDE(double latitude, double longitude, double altitude, double pitch,
                                                       double bank, double heading, bool onGround,
                                                       double pressureAltitude) const
{
    // Eight fields: six numbers, the ground flag, then the pressure altitude. On_DATUM reads the
    // first six in a loop, so the flag has to stay in seventh place. A NaN or infinity would be
    // refused by the receiver and cost the whole datum.
    Send_DATUM(POSITION_ATTITUDE, Join({DoubleText(latitude), DoubleText(longitude), DoubleText(altitude),
                                        DoubleText(pitch), DoubleText(bank), DoubleText(heading), FlagText(onGround),
                                        DoubleText(pressureAltitude)}));
}

void PilotCoreUIProtocol::Send_DATUM_XELT_NETWORK_STATUS(uint8_t status) const
{
    Send_DATUM(XELT_NETWORK_STATUS, NumberText::IntToText(status));
}

// Sent whole and uncleaned, because On_DATUM passes the plan on without splitting it.
void PilotCoreUIProtocol::Send_DATUM_FLIGHT_PLAN(const std::string &flightPlan) const { Send_DATUM(FLIGHT_PLAN, flightPlan); }
void PilotCoreUIProtocol::Send_DATUM_AC_LABEL(bool shown) const { Send_DATUM(AC_LABEL, FlagText(shown)); }

void PilotCoreUIProtocol::Send_DATUM_NETWORK_CALLSIGN(const std::string &callsign) const
{
    Send_DATUM(NETWORK_CALLSIGN, callsign);
}

void PilotCoreUIProtocol::Send_DATUM_TCAS_TRAFFIC(const std::string &callsign, double latitude, double longitude,
                                                  int32_t altitude, int32_t speed, int32_t heading,
                                                  int32_t verticalSpeed, const std::string &xpdrMode,
                                                  const std::string &trafficType) const
{
    // Nine fields, of which On_DATUM requires all. The callsign, transponder mode and traffic type
    // are text and are cleaned; the six between the callsign and the mode must parse as numbers.
    Send_DATUM(TCAS_TRAFFIC, Join({FieldText(callsign), DoubleText(latitude), DoubleText(longitude),
                                   NumberText::IntToText(altitude), NumberText::IntToText(speed),
                                   NumberText::IntToText(heading), NumberText::IntToText(verticalSpeed),
                                   FieldText(xpdrMode), FieldText(trafficType)}));
}

void PilotCoreUIProtocol::Send_DATUM_TCAS_ALERT(int32_t alert) const { Send_DATUM(TCAS_ALERT, NumberText::IntToText(alert)); }
void PilotCoreUIProtocol::Send_DATUM_XELT_MTL(const std::string &mtl) const { Send_DATUM(XELT_MTL, mtl); }

void PilotCoreUIProtocol::Send_DATUM_RADIO_VOICE_STATUS(bool connected, bool transmitting,
                                                        const std::vector<bool> &receiving) const
{
    // Two fixed flags followed by one flag per entry of receiving: connected, not transmitting and
    // {true, false} give "1|0|1|0". The receiver wants at least three fields, so an empty vector
    // produces a datum that it ignores.
    std::string value = Join({FlagText(connected), FlagText(transmitting)});
    for (bool flag : receiving)
    {
        value += '|';
        value += FlagText(flag);
    }
    Send_DATUM(RADIO_VOICE_STATUS, value);
}

void PilotCoreUIProtocol::Send_DATUM_RADIO_VOLUME(uint8_t radio, uint8_t volume) const
{
    // Radio 2 at volume 80 gives "2|80".
    Send_DATUM(RADIO_VOLUME, Join({NumberText::IntToText(radio), NumberText::IntToText(volume)}));
}

void PilotCoreUIProtocol::Send_DATUM_AUDIO_INPUT(const std::string &deviceId) const { Send_DATUM(AUDIO_INPUT, deviceId); }
void PilotCoreUIProtocol::Send_DATUM_AUDIO_OUTPUT(const std::string &deviceId) const { Send_DATUM(AUDIO_OUTPUT, deviceId); }
void PilotCoreUIProtocol::Send_DATUM_AUDIO_PTT(const std::string &key) const { Send_DATUM(AUDIO_PTT, key); }
void PilotCoreUIProtocol::Send_DATUM_AUDIO_EFFECTS(bool on) const { Send_DATUM(AUDIO_EFFECTS, FlagText(on)); }

void PilotCoreUIProtocol::Send_DATUM_AUDIO_EMITTING_STATIONS(uint8_t radio, const std::vector<std::string> &callsigns) const
{
    // The radio comes first and then any number of callsigns; an empty list sends the radio number
    // alone, which tells the receiver that no station is left on it.
    std::string value = NumberText::IntToText(radio);
    for (const auto &callsign : callsigns)
    {
        value += '|';
        value += FieldText(callsign);
    }
    Send_DATUM(AUDIO_EMITTING_STATIONS, value);
}

// ---- Frame decoder ------------------------------------------------------------------------------

void PilotCoreUIProtocol::HandleBuffer(const uint8_t *payload, uint32_t length)
{
    // The On_ handlers run inside this block too, so an exception from one of them ends the
    // current message only and does not reach the caller.
    try
    {
        Buffer buffer;
        buffer.Append(payload, length);
        // Decoding has to begin at the first byte, where the opcode is.
        buffer.SetReadPosition(0);
        DecodePayload(buffer);
    }
    catch (const std::exception &e)
    {
        sLog->Error("UI link: handling a message failed: %s", e.what());
    }
    catch (...)
    {
        sLog->Error("UI link: handling a message failed");
    }
}

std::vector<SATCListEntry> PilotCoreUIProtocol::ReadATCList(Buffer &buffer)
{
    // The count is the sender's claim, so nothing is reserved from it; a count of 65535 over a
    // payload with two records yields two.
    const uint16_t count = buffer.ReadUInt16();
    std::vector<SATCListEntry> stations;
    // A record that starts past the end of the payload is not there at all: only records the
    // payload at least begins are decoded (the rest of a cut record reads as zero or empty).
    for (uint16_t i = 0; i < count && buffer.GetRemaining() > 0; ++i)
    {
        SATCListEntry station;
        station.callsign = buffer.ReadString();
        station.frequency = buffer.ReadUInt32();
        station.facility = buffer.ReadUInt8();
        station.controllerName = buffer.ReadString();
        station.rating = buffer.ReadUInt8();
        station.userId = buffer.ReadUInt32();
        station.distance = buffer.ReadUInt32();
        stations.push_back(std::move(station));
    }
    return stations;
}

// Reads the records that Send_SV_AUDIO_DEVICES writes and appends to the two vectors, which the
// caller supplies empty. As with the ATC list, the loop ends at the announced count or at the end
// of the payload, whichever comes first.
void PilotCoreUIProtocol::ReadAudioDevices(Buffer &buffer, std::vector<AudioDevice> &inputs,
                                           std::vector<AudioDevice> &outputs)
{
    const uint16_t count = buffer.ReadUInt16();
    for (uint16_t i = 0; i < count && buffer.GetRemaining() > 0; ++i)
    {
        AudioDevice device;
        device.id = buffer.ReadString();
        device.name = buffer.ReadString();
        // The flags byte is read before the selected byte, as written; the bits are split up only
        // after both have been consumed.
        const uint8_t flags = buffer.ReadUInt8();
        device.selected = buffer.ReadUInt8() != 0;
        device.input = (flags & 1) != 0;
        device.output = (flags & 2) != 0;
        if (device.input)
            inputs.push_back(std::move(device));
        else if (device.output)
            outputs.push_back(std::move(device));
    }
}

// One decoder for both directions: the CL_ and SV_ opcodes and DATUM share this switch, and each
// branch must consume its fields in the order in which the writer put them. Bytes left over after
// the last field are ignored.
void PilotCoreUIProtocol::DecodePayload(Buffer &buffer)
{
    const uint16_t opcode = buffer.ReadUInt16();
    switch (opcode)
    {
    case CL_AUTHENTICATION:
        On_CL_AUTHENTICATION(buffer.ReadString());
        break;
    case CL_NETWORK_CONTROL:
        // Only the first of the eight bytes counts, and only exactly 1 means connect.
        On_CL_NETWORK_CONTROL(buffer.ReadUInt8() == 1);
        break;
    case CL_TRANSPONDER_TOGGLE:
        On_CL_TRANSPONDER_MODE_TOGGLE();
        break;
    case CL_TRANSPONDER_IDENT:
        On_CL_TRANSPONDER_IDENT();
        break;
    case CL_TEXT_MESSAGE:
    {
        // The reads are stored in separate variables on purpose. C++ does not fix the order in
        // which function arguments are evaluated, so two reads inside the call could swap the
        // recipient and the text. The other branches with several fields do the same.
        std::string to = buffer.ReadString();
        std::string text = buffer.ReadString();
        On_CL_TEXT_MESSAGE(to, text);
        break;
    }
    case CL_RADIO_TUNE_FREQ:
    {
        // The radio must be taken off the buffer before the frequency that follows it.
        const uint8_t radio = buffer.ReadUInt8();
        const uint32_t frequency = buffer.ReadUInt32();
        On_CL_RADIO_TUNE_FREQ(radio, frequency);
        break;
    }
    case CL_VOICE_SERVER:
        On_CL_VOICE_SERVER(buffer.ReadString());
        break;
    case CL_REQUEST_ATIS:
        On_CL_REQUEST_ATIS(buffer.ReadString());
        break;
    case CL_REQUEST_METAR:
        On_CL_REQUEST_METAR(buffer.ReadString());
        break;
    case CL_REQUEST_TAF:
        On_CL_REQUEST_TAF(buffer.ReadString());
        break;
    case CL_REQUEST_AIRPORT_ATC:
        On_CL_REQUEST_AIRPORT_ATC(buffer.ReadString());
        break;
    case CL_REQUEST_ADD_TEST_AIRCRAFT:
    {
        std::string callsign = buffer.ReadString();
        std::string mtl = buffer.ReadString();
        const double latitude = buffer.ReadDouble();
        const double longitude = buffer.ReadDouble();
        // Read as 16 unsigned bits and then widened, so the handler sees 0 to 65535 and never a
        // negative heading.
        const int32_t heading = buffer.ReadUInt16();
        On_CL_REQUEST_ADD_TEST_AIRCRAFT(callsign, mtl, latitude, longitude, heading);
        break;
    }
    case CL_REQUEST_DEL_TEST_AIRCRAFT:
        On_CL_REQUEST_DEL_TEST_AIRCRAFT(buffer.ReadString());
        break;
    case CL_REQUEST_AUDIO_LOCAL_TEST:
        On_CL_REQUEST_AUDIO_LOCAL_TEST(buffer.ReadBool());
        break;
    case CL_WALLOP:
        On_CL_WALLOP(buffer.ReadString());
        break;
    case CL_KILL:
    {
        std::string callsign = buffer.ReadString();
        std::string reason = buffer.ReadString();
        On_CL_KILL(callsign, reason);
        break;
    }
    case CL_REQUEST_INFO:
        On_CL_REQUEST_INFO(buffer.ReadString());
        break;
    case CL_BROADCAST_MESSAGE:
        On_CL_BROADCAST_MESSAGE(buffer.ReadString());
        break;
    case CL_PING:
        // The handler receives the peer's clock in seconds, with no comparison to the local one.
        On_CL_PING(buffer.ReadUInt64());
        break;
    case CL_PONG:
        On_CL_PONG(buffer.ReadUInt64());
        break;

    case SV_AUTHENTICATION_RESPONSE:
    {
        // Just the value 1 counts as accepted; a missing byte reads as zero and so means refused.
        const bool accepted = buffer.ReadUInt8() == 1;
        std::string version = buffer.ReadString();
        const auto type = static_cast<SimulatorType>(buffer.ReadUInt8());
        On_SV_AUTHENTICATION_RESPONSE(accepted, version, type);
        break;
    }
    // These five have the same layout, a text and then its sender, so they are read once and the
    // opcode is looked at again to pick the handler.
    case SV_ACTIVE_FREQ_TEXT_MESSAGE:
    case SV_PRIVATE_MESSAGE:
    case SV_WALLOP_MESSAGE:
    case SV_BROADCAST_MESSAGE:
    case SV_ERROR_MESSAGE:
    {
        std::string text = buffer.ReadString();
        std::string sender = buffer.ReadString();
        if (opcode == SV_ACTIVE_FREQ_TEXT_MESSAGE)
            On_SV_ACTIVE_FREQ_TEXT_MESSAGE(text, sender);
        else if (opcode == SV_PRIVATE_MESSAGE)
            On_SV_PRIVATE_MESSAGE(text, sender);
        else if (opcode == SV_WALLOP_MESSAGE)
            On_SV_WALLOP_MESSAGE(text, sender);
        else if (opcode == SV_BROADCAST_MESSAGE)
            On_SV_BROADCAST_MESSAGE(text, sender);
        else
            On_SV_ERROR_MESSAGE(text, sender);
        break;
    }
    case SV_ATIS_MESSAGE:
        On_SV_ATIS_MESSAGE(buffer.ReadString());
        break;
    case SV_AIRPORT_ATC:
        On_SV_AIRPORT_ATC(buffer.ReadString());
        break;
    case SV_ATC_LIST:
        On_SV_ATC_LIST(ReadATCList(buffer));
        break;
    case SV_SELCAL:
    {
        std::string code = buffer.ReadString();
        std::string station = buffer.ReadString();
        const uint32_t frequency = buffer.ReadUInt32();
        On_SV_SELCAL(code, station, frequency);
        break;
    }
    case SV_AUDIO_DEVICES:
    {
        // New vectors for every message: the handler gets the complete lists as announced, not
        // changes to earlier ones.
        std::vector<AudioDevice> inputs;
        std::vector<AudioDevice> outputs;
        ReadAudioDevices(buffer, inputs, outputs);
        On_SV_AUDIO_DEVICES(inputs, outputs);
        break;
    }
    case SV_AUDIO_LOCAL_TEST:
        On_SV_AUDIO_LOCAL_TEST(buffer.ReadBool());
        break;

    case DATUM:
    {
        // The id is read in its own statement because it precedes the value on the wire and
        // argument order inside the call is not guaranteed.
        const uint16_t id = buffer.ReadUInt16();
        On_DATUM(id, buffer.ReadString());
        break;
    }
    default:
        // An unknown opcode is passed over without a log line, and the next message is decoded as
        // usual.
        break;
    }
}

// The type is taken over even when accepted is false.
void PilotCoreUIProtocol::On_SV_AUTHENTICATION_RESPONSE(bool accepted, const std::string &version, SimulatorType type)
{
    setSimulatorType(type);
}

// ---- DATUM decoder ------------------------------------------------------------------------------

void PilotCoreUIProtocol::On_DATUM(uint16_t id, const std::string &value)
{
    // A block of its own inside that of HandleBuffer, so that the log can name the datum id. The
    // value stays out of these messages as well.
    try
    {
        // Made anew for each datum, so one bad value does not affect the next.
        DatumFields parse(id);
        std::vector<std::string> fields;
        // Splits the value and tells whether it has enough fields. Having more is fine, so fields
        // appended by a peer are ignored where the branch does not read them. Having fewer drops
        // the datum without a log line, and the branches test this before indexing fields.
        auto split = [&](size_t minimum) {
            fields = StringUtility::Explode(value, "|");
            return fields.size() >= minimum;
        };

        switch (id)
        {
        case XPDR_CODE_A:
        {
            // A single-value datum is parsed whole and reported as field 1. The Ok() test has to
            // come before the handler call, because a failed read returns 0, which would look like
            // a real code.
            const auto code = parse.Int<uint16_t>(value, 1);
            if (parse.Ok())
                On_DATUM_XPDR_CODE_A(code);
            break;
        }
        case XPDR_MODE:
        {
            const auto mode = parse.Int<uint8_t>(value, 1);
            if (parse.Ok())
                On_DATUM_XPDR_MODE(mode);
            break;
        }
        // No parsing here: any value, the empty one included, triggers the handler.
        case XPDR_IDENT:
            On_DATUM_XPDR_IDENT();
            break;
        case RADIO_DATA:
        {
            // Two fields are enough, since the station is optional.
            if (!split(2))
                break;
            const auto radio = parse.Int<uint8_t>(fields[0], 1);
            // Read as unsigned 32 bits, so frequencies above 2147483647 are accepted as well.
            const auto frequency = parse.Int<uint32_t>(fields[1], 2);
            if (parse.Ok())
                On_DATUM_RADIO_DATA(radio, frequency, fields.size() > 2 ? fields[2] : std::string());
            break;
        }
        case RADIO_ACTIVEINDEX:
        {
            const auto radio = parse.Int<uint8_t>(value, 1);
            if (parse.Ok())
                On_DATUM_RADIO_ACTIVEINDEX(radio);
            break;
        }
        case RADIO_DUAL_RECEIVE:
        {
            const bool dual = parse.Flag(value, 1);
            if (parse.Ok())
                On_DATUM_RADIO_DUAL_RECEIVE(dual);
            break;
        }
        case POSITION_ATTITUDE:
        {
            // The indexes used below reach up to 7, so eight fields must be there.
            if (!split(8))
                break;
            double numbers[6];
            // The loop does not stop at a bad field; the remaining reads return 0 at once and the
            // Ok() test below discards them all. The index passed on is i + 1, so a bad longitude
            // in fields[1] is logged as field 2.
            for (int i = 0; i < 6; ++i)
                numbers[i] = parse.Double(fields[i], i + 1);
            const bool onGround = parse.Flag(fields[6], 7);
            const double pressureAltitude = parse.Double(fields[7], 8);
            if (parse.Ok())
                On_DATUM_POSITION_ATTITUDE(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5],
                                           onGround, pressureAltitude);
            break;
        }
        case XELT_NETWORK_STATUS:
        {
            // Cut to 8 bits like the other uint8_t reads: "256" would arrive as status 0.
            const auto status = parse.Int<uint8_t>(value, 1);
            if (parse.Ok())
                On_DATUM_XELT_NETWORK_STATUS(status);
            break;
        }
        case XELT_CREDENTIALS:
        {
            // Needs all ten fields, as the port is in fields[9].
            if (!split(10))
                break;
            // Only the three flags and the port can make this datum fail; the text fields are
            // passed on as received. A failure is logged by field number alone, which keeps the
            // credentials out of the log.
            const bool hideRating = parse.Flag(fields[5], 6);
            const bool observer = parse.Flag(fields[6], 7);
            const bool followMe = parse.Flag(fields[7], 8);
            const auto port = parse.Int<int32_t>(fields[9], 10);
            if (parse.Ok())
                On_DATUM_XELT_CREDENTIALS(fields[0], fields[1], fields[2], fields[3], fields[4], hideRating, observer,
                                          followMe, fields[8], port);
            break;
        }
        case XELT_USE_VOICE:
        {
            // A full number, so the handler can tell more than two settings apart.
            const auto useVoice = parse.Int<int32_t>(value, 1);
            if (parse.Ok())
                On_DATUM_XELT_USE_VOICE(useVoice);
            break;
        }
        case FLIGHT_PLAN:
            // Passed on whole, so a "|" inside the plan survives.
            On_DATUM_FLIGHT_PLAN(value);
            break;
        case AC_LABEL:
        {
            const bool shown = parse.Flag(value, 1);
            if (parse.Ok())
                On_DATUM_AC_LABEL(shown);
            break;
        }
        case NETWORK_CALLSIGN:
            On_DATUM_NETWORK_CALLSIGN(value);
            break;
        case TCAS_TRAFFIC:
        {
            // The last text field is fields[8], hence nine.
            if (!split(9))
                break;
            const double latitude = parse.Double(fields[1], 2);
            const double longitude = parse.Double(fields[2], 3);
            // These four are signed, so a negative vertical speed such as "-700" arrives as it was
            // sent.
            const auto altitude = parse.Int<int32_t>(fields[3], 4);
            const auto speed = parse.Int<int32_t>(fields[4], 5);
            const auto heading = parse.Int<int32_t>(fields[5], 6);
            const auto verticalSpeed = parse.Int<int32_t>(fields[6], 7);
            if (parse.Ok())
                On_DATUM_TCAS_TRAFFIC(fields[0], latitude, longitude, altitude, speed, heading, verticalSpeed,
                                      fields[7], fields[8]);
            break;
        }
        case TCAS_ALERT:
        {
            const auto alert = parse.Int<int32_t>(value, 1);
            if (parse.Ok())
                On_DATUM_TCAS_ALERT(alert);
            break;
        }
        case XELT_MTL:
            On_DATUM_XELT_MTL(value);
            break;
        case RADIO_VOICE_STATUS:
        {
            // At least one receive flag has to follow the two fixed ones.
            if (!split(3))
                break;
            const bool connected = parse.Flag(fields[0], 1);
            const bool transmitting = parse.Flag(fields[1], 2);
            std::vector<bool> receiving;
            // Cannot wrap, because the split above ensured at least three fields.
            receiving.reserve(fields.size() - 2);
            // fields[2] is the flag of the first entry and is reported as field 3 if it is bad.
            // One bad flag drops the whole status, so the handler never gets a partly filled
            // vector.
            for (size_t i = 2; i < fields.size(); ++i)
                receiving.push_back(parse.Flag(fields[i], static_cast<int>(i + 1)));
            if (parse.Ok())
                On_DATUM_RADIO_VOICE_STATUS(connected, transmitting, receiving);
            break;
        }
        case RADIO_VOLUME:
        {
            if (!split(2))
                break;
            // Both numbers keep only their low 8 bits, so a volume of "300" would arrive as 44;
            // the range is not checked here.
            const auto radio = parse.Int<uint8_t>(fields[0], 1);
            const auto volume = parse.Int<uint8_t>(fields[1], 2);
            if (parse.Ok())
                On_DATUM_RADIO_VOLUME(radio, volume);
            break;
        }
        case AUDIO_INPUT:
            // Device ids and the key text below are opaque here and go to the handlers unsplit.
            On_DATUM_AUDIO_INPUT(value);
            break;
        case AUDIO_OUTPUT:
            On_DATUM_AUDIO_OUTPUT(value);
            break;
        case AUDIO_PTT:
            On_DATUM_AUDIO_PTT(value);
            break;
        case AUDIO_EFFECTS:
            // Compares the exact text instead of using Flag, so anything other than "1", an empty
            // value included, means off and the handler is called in every case.
            On_DATUM_AUDIO_EFFECTS(value == "1");
            break;
        case AUDIO_EMITTING_STATIONS:
        {
            // Guarantees that fields[0] exists and that begin() + 1 below is a valid position;
            // with the radio alone, the callsign list is empty.
            if (!split(1))
                break;
            const auto radio = parse.Int<uint8_t>(fields[0], 1);
            if (parse.Ok())
                On_DATUM_AUDIO_EMITTING_STATIONS(radio, std::vector<std::string>(fields.begin() + 1, fields.end()));
            break;
        }
        default:
            // Unknown ids are passed over quietly, like unknown opcodes.
            break;
        }
    }
    catch (const std::exception &e)
    {
        sLog->Error("UI link: handling DATUM 0x%04X failed: %s", id, e.what());
    }
    catch (...)
    {
        sLog->Error("UI link: handling DATUM 0x%04X failed", id);
    }
}
