// The session's outgoing packets: one writer per line the plugin sends to the network server.

#include "XELTConnection.h"

#include "FsdText.h"
#include "Log.h"
#include "NumberText.h"
#include "SimulatorData.h"
#include "TrafficSink.h"
#include "Version.h"
#include "VoiceControl.h"

#include "PilotCore.h"

namespace
{
// Two overloads keep a value's signedness up to the conversion: the attitude and parameter words
// go in as uint32_t, the squawk is cast to int32_t to pick its overload.
std::string Number(uint32_t value) { return NumberText::IntToText(value); }
std::string Number(int32_t value) { return NumberText::IntToText(value); }

// Sends the line when none of the fields the protocol does not escape holds a separator or a line
// break; otherwise refuses it (false, logged without the fields).
bool SendIfSafe(const XELTConnection &session, const char *writer, std::initializer_list<const std::string *> fields,
                const std::string &line)
{
    // The caller has already joined the whole line by now, but only the raw fields can be tested:
    // inside the line, a colon from a field looks just like a separator. Each writer therefore
    // lists the caller-supplied texts it inserts unescaped.
    for (const std::string *field : fields)
    {
        if (!FsdText::IsSafeField(*field))
        {
            sLog->Warn("Network: %s not sent: a field holds \":\" or a line break", writer);
            return false;
        }
    }
    return session.SendFSDMessage(line);
}
} // namespace

// Takes the line without its terminator and adds the one line feed that ends it. A break inside
// would make the receiver see two lines, so such a line is dropped whole. True means only that the
// bytes were handed to Send, not that they arrived.
bool XELTConnection::SendFSDMessage(const std::string &line) const
{
    if (!FsdText::HasNoLineBreak(line))
    {
        // The type only: the rest may be a password.
        sLog->Warn("Network: a \"%.3s\" line holding a line break was not sent", line.c_str());
        return false;
    }
    std::string bytes = line;
    bytes += '\n';
    // The length includes the line feed but no terminating null: "#DPABC" goes out as 7 bytes.
    Send(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return true;
}

// Expects the plain m_simType value. The number Send_PilotAdd sends may be 64 higher, and 9 + 64 =
// 73 would end in the default here.
std::string XELTConnection::GetSimulatorName(int code)
{
    switch (code)
    {
    case 8:
        return "FS9";
    case 9:
        return "FSX";
    case 11:
        return "X-Plane (Unknown version)";
    case 12:
        return "X-Plane 8";
    case 13:
        return "X-Plane 9";
    case 14:
        return "X-Plane 10";
    case 16:
        return "X-Plane 11";
    case 17:
        return "X-Plane 12";
    case 30:
        return "P3D";
    case 40:
        return "FS2020";
    default:
        return "Unknown simulator";
    }
}

// The state is copied once, so the radio selection and the frequency belong to the same moment.
// Any activeRadio other than 1 selects COM2.
std::string XELTConnection::ActiveFrequencyText()
{
    const SimulatorState own = sSimulatorData->GetState();
    return FsdText::FrequencyText(own.activeRadio == 1 ? own.com1Active : own.com2Active);
}

const char *XELTConnection::RatingText(bool observerLogin) const
{
    // Hiding wins over the kind of login: with the flag set, pilot and observer both send "1".
    if (m_hideRating.load())
        return "1";
    return observerLogin ? "12" : "11";
}

// All four texts are copied under one lock, so a login line cannot mix old and new values. The
// braces fill Credentials by position, so their order must match its members.
XELTConnection::Credentials XELTConnection::ReadCredentials() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Credentials{m_callsign, m_vid, m_password, m_realName};
}

bool XELTConnection::Send_PilotAdd() const
{
    const Credentials c = ReadCredentials();
    if (!c.Complete())
        return false;
    // The 64 works as a flag on top of the simulator code: 9 becomes 73. That stays unambiguous
    // while the codes are below 64; the highest one GetSimulatorName knows is 40.
    const int32_t simulator = m_simType.load() + (m_followMe.load() ? 64 : 0);
    return SendFSDMessage("#AP" + c.callsign + ":SERVER:" + c.vid + ":" + c.password + ":" + RatingText(false) +
                          ":B:" + Number(simulator) + ":" + c.name);
}

bool XELTConnection::Send_ATCAdd() const
{
    const Credentials c = ReadCredentials();
    if (!c.Complete())
        return false;
    // The field order differs from the pilot login: the name comes right after SERVER here, but at
    // the very end there.
    return SendFSDMessage("#AA" + c.callsign + ":SERVER:" + c.name + ":" + c.vid + ":" + c.password + ":" +
                          RatingText(true) + ":B");
}

// Answer and token are read as the line is built, so both must have been stored before this call.
bool XELTConnection::Send_ClientVerify() const
{
    return SendFSDMessage("!C" + Callsign() + ":SERVER:3:" + Number(m_clientAnswer.load()) + ":" + ClientName + ":" +
                          XELT_VERSION_TEXT + ":" + NumberText::IntToText(m_clientToken.load()));
}

bool XELTConnection::Send_PlaneInfo() const
{
    return SendFSDMessage("-PD" + Callsign() + ":SERVER:" + GetMTLCode());
}

bool XELTConnection::Send_VoiceInfo() const
{
    // The local shared_ptr keeps the voice object alive during the useVoice call; without a voice
    // object the line reports 0.
    const std::shared_ptr<VoiceControl> voice = sPilotCore->GetVoice();
    const int use = voice && voice->useVoice() != 0 ? 1 : 0;
    const std::string own = Callsign();
    return SendFSDMessage("$NV" + own + ":SERVER:" + own + ":" + Number(use));
}

// Returns the very word that was sent, so a caller that remembers it is not misled when
// parameterBits changes right afterwards.
uint32_t XELTConnection::Send_PlaneParameters() const
{
    const uint32_t word = sSimulatorData->GetState().parameterBits;
    Send_PlaneParameters(word);
    return word;
}

void XELTConnection::Send_PlaneParameters(uint32_t word) const
{
    SendFSDMessage("-MD" + Callsign() + ":SERVER:" + Number(word));
}

// Sends nothing and returns false until the simulator state holds a valid position. All aircraft
// values come from one copy of the state, so they describe one moment.
bool XELTConnection::Send_PlanePosition() const
{
    const SimulatorState own = sSimulatorData->GetState();
    if (!own.isPositionValid())
        return false;
    // An active ident takes precedence over the transponder switch: "Y" is sent even when
    // transponderOn is false.
    const char *mode = sSimulatorData->IsIdentActive() ? "Y" : (own.transponderOn ? "N" : "S");
    const uint32_t attitude = FsdText::EncodeAttitude(own.pitch, own.bank, own.heading, own.onGround);
    // The last field is a difference, not an altitude: a pressure altitude of 5120 at an altitude
    // of 5000 is sent as 120. Pitch, bank, heading and the ground flag share the single attitude
    // word.
    return SendFSDMessage(std::string("@") + mode + ":" + Callsign() + ":" + Number(static_cast<int32_t>(own.squawk)) +
                          ":" + Number(m_rating.load()) + ":" + FsdText::DoubleText(own.latitude) + ":" +
                          FsdText::DoubleText(own.longitude) + ":" + FsdText::DoubleText(own.altitude) + ":" +
                          FsdText::DoubleText(own.groundSpeed) + ":" + Number(attitude) + ":" +
                          FsdText::DoubleText(own.pressureAltitude - own.altitude));
}

bool XELTConnection::Send_ATCPosition(const std::string &frequency, const std::string &range, double latitude,
                                      double longitude) const
{
    // Frequency and range arrive as text and need the check; the coordinates are formatted from
    // numbers here.
    return SendIfSafe(*this, "observer position", {&frequency, &range},
                      "%" + Callsign() + ":" + frequency + ":0:" + range + ":" + RatingText(true) + ":" +
                          FsdText::DoubleText(latitude) + ":" + FsdText::DoubleText(longitude) + ":0");
}

bool XELTConnection::Send_RequestFlightPlan(const std::string &callsign) const
{
    return SendIfSafe(*this, "flight-plan request", {&callsign}, "$CQ" + Callsign() + ":SERVER:FP:" + callsign);
}

bool XELTConnection::Send_FlightPlan() const
{
    std::string line;
    {
        // The plan is turned into text under its mutex, and the lock is released before sending,
        // so a slow send does not block whoever edits the plan.
        std::lock_guard<std::mutex> lock(m_planMutex);
        line = m_flightPlan.toFsdMessage();
    }
    return SendFSDMessage(line);
}

// The data goes back unescaped, exactly as given, so data holding a colon is refused rather than
// altered.
bool XELTConnection::Send_Pong(const std::string &to, const std::string &data) const
{
    return SendIfSafe(*this, "pong", {&to, &data}, "$PO" + Callsign() + ":" + to + ":" + data);
}

bool XELTConnection::Send_ActiveFrequency(const std::string &to) const
{
    return SendIfSafe(*this, "frequency answer", {&to},
                      "$CR" + Callsign() + ":" + to + ":C?:" + ActiveFrequencyText());
}

bool XELTConnection::Send_ClientInfo(const std::string &to) const
{
    std::string name, vid, publicAddress, mtl;
    {
        // Copies the texts in one go and releases the mutex before the long text is built and
        // sent; a std::mutex must not be locked again by the same thread, should a function called
        // below need it.
        std::lock_guard<std::mutex> lock(m_mutex);
        name = m_realName;
        vid = m_vid;
        publicAddress = m_publicAddress;
        mtl = m_mtlCode;
    }
    const std::string text = std::string(ClientName) + " version " + XELT_VERSION_TEXT + " - Simulator " +
                             GetSimulatorName(m_simType.load()) + " - " + name + " (" + vid + ")" + " - PubIP " +
                             publicAddress + " - Weather off" + " - Autopilot " +
                             (sSimulatorData->GetState().autopilotOn ? "on" : "off") + " - MTL " + mtl +
                             " - Tuned to " + ActiveFrequencyText();
    // Going through Send_TextMessage escapes the text, so the real name needs no check of its own.
    return Send_TextMessage(to, text);
}

// Only the recipient is checked as a field, because the text is escaped instead of refused. A line
// break still left after escaping would be stopped by SendFSDMessage.
bool XELTConnection::Send_TextMessage(const std::string &to, const std::string &text) const
{
    return SendIfSafe(*this, "text message", {&to},
                      "#TM" + Callsign() + ":" + to + ":" + FsdText::EscapeText(text));
}

// This and the broadcast below are ordinary text messages to a fixed recipient, "*S" or "*", so
// they share the same escaping.
bool XELTConnection::Send_Wallop(const std::string &text) const { return Send_TextMessage("*S", text); }

bool XELTConnection::Send_BroadcastMessage(const std::string &text) const { return Send_TextMessage("*", text); }

bool XELTConnection::Send_Kill(const std::string &callsign, const std::string &reason) const
{
    // Read once, so the sender field and the sentence name the same callsign. The reason is not
    // escaped, so one with a colon makes the whole line be refused.
    const std::string own = Callsign();
    return SendIfSafe(*this, "kill", {&callsign, &reason},
                      "$!!" + own + ":" + callsign + ":You were kicked by " + own + ". Reason " + reason);
}

// Addressed to the station itself, unlike the airport, voice and weather requests, which go to
// SERVER and carry the station as their last field.
bool XELTConnection::Send_RequestAtis(const std::string &station) const
{
    return SendIfSafe(*this, "ATIS request", {&station}, "$CQ" + Callsign() + ":" + station + ":ATIS");
}

bool XELTConnection::Send_RequestInfo(const std::string &callsign) const
{
    return SendIfSafe(*this, "information request", {&callsign}, "$CQ" + Callsign() + ":" + callsign + ":INF");
}

bool XELTConnection::Send_RequestAirportATC(const std::string &airport) const
{
    return SendIfSafe(*this, "airport ATC request", {&airport}, "$CQ" + Callsign() + ":SERVER:ATC:" + airport);
}

bool XELTConnection::Send_RequestVoiceAddress(const std::string &station) const
{
    return SendIfSafe(*this, "voice address request", {&station},
                      "$CQ" + Callsign() + ":SERVER:VOICE:" + station);
}

bool XELTConnection::Send_RequestMetar(const std::string &station) const
{
    // The digit after SERVER selects the report: 0 for METAR here, 1 for TAF below.
    return SendIfSafe(*this, "METAR request", {&station}, "&D" + Callsign() + ":SERVER:0:" + station);
}

bool XELTConnection::Send_RequestTaf(const std::string &station) const
{
    return SendIfSafe(*this, "TAF request", {&station}, "&D" + Callsign() + ":SERVER:1:" + station);
}

bool XELTConnection::Send_PlaneInfoRequest(const std::string &callsign) const
{
    return SendIfSafe(*this, "aircraft information request", {&callsign}, "-PR" + Callsign() + ":" + callsign);
}

bool XELTConnection::Send_PlaneParamsRequest(const std::string &callsign) const
{
    return SendIfSafe(*this, "aircraft parameter request", {&callsign}, "-MR" + Callsign() + ":" + callsign);
}

// Uses the same "$CR" form as the frequency answer, with T2 in the place of C?.
bool XELTConnection::Send_TcasResolution(const std::string &to, const std::string &resolution) const
{
    return SendIfSafe(*this, "TCAS coordination", {&to, &resolution},
                      "$CR" + Callsign() + ":" + to + ":T2:" + resolution);
}

// The query must be a single field. One with an argument, such as "ATC:" and an airport, is
// refused for its colon, so those requests have their own writers.
bool XELTConnection::Send_InfoRequest(const std::string &to, const std::string &query) const
{
    return SendIfSafe(*this, "query", {&to, &query}, "$CQ" + Callsign() + ":" + to + ":" + query);
}

// Only announces the departure; nothing here closes the connection.
bool XELTConnection::Send_Disconnect() const { return SendFSDMessage("#DP" + Callsign()); }
