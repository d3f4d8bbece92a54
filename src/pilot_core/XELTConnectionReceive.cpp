// The session's incoming packets: the line reader and the dispatcher.

#include "XELTConnection.h"

#include "ATCList.h"
#include "FsdText.h"
#include "Log.h"
#include "PilotCore.h"
#include "SimulatorData.h"
#include "TCPClient.h"
#include "TextMessageManager.h"
#include "TrafficSink.h"
#include "UIClientConnection.h"
#include "Utility.h"

#include <cmath>
#include <algorithm>
#include <random>

// One received line cut into its type and fields. Field 1 is the sender, field 2 the receiver, the
// others are the data fields, counted from 1. A packet always has the first two.
struct XELTConnection::Packet
{
    // Type and fields come from one cut of the line: "#TMABC:DEF:hi" gives the type "#TM" and the
    // fields "ABC", "DEF" and "hi", so the first field follows the type with no separator.
    std::string type;
    std::vector<std::string> fields;

    const std::string &From() const { return fields[0]; }
    const std::string &To() const { return fields[1]; }
    // The subtraction is unsigned and would wrap to a huge count with fewer than two fields.
    // OnMessage returns on such lines before it passes a packet on.
    size_t DataCount() const { return fields.size() - 2; }
    // Data field n, counted from 1 (the caller has checked DataCount).
    const std::string &Data(size_t n) const { return fields[n + 1]; }
    // Data fields from n on, joined again with ":".
    std::string DataFrom(size_t n) const
    {
        // Free text may itself hold colons, which the split in OnMessage has cut apart; this puts
        // them back, so the fields "hi" and " there" become "hi: there" again.
        std::string text;
        for (size_t i = n + 1; i < fields.size(); ++i)
        {
            // The test is on the index, not on whether the text is still empty, so empty fields
            // keep their colons: "a", "" and "b" give "a::b".
            if (i > n + 1)
                text += ':';
            text += fields[i];
        }
        return text;
    }
};

namespace
{
// Text from outside as a log line may show it (no control characters, capped).
std::string Shown(const std::string &text) { return LogUtility::Printable(text); }

bool IsLineTerminator(char c) { return c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "\d{3}.\d{3}" at the position: three digits, any character but a line break, three digits.
bool FrequencyAt(const std::string &text, size_t position)
{
    // The first test must come before the subtraction, which is unsigned and would wrap for a
    // position past the end. Seven is the length of a match such as "118.500".
    if (position > text.size() || text.size() - position < 7)
        return false;
    // The length test above makes p[0] to p[6] readable. Since p[3] may be anything but a line
    // break, "118,500" matches as well as "118.500".
    const char *p = text.data() + position;
    return IsDigit(p[0]) && IsDigit(p[1]) && IsDigit(p[2]) && !IsLineTerminator(p[3]) && IsDigit(p[4]) &&
           IsDigit(p[5]) && IsDigit(p[6]);
}

// The text holds the literal prefix directly followed by a frequency.
bool PrefixThenFrequency(const std::string &text, const std::string &prefix)
{
    // Each search restarts one character after the last hit, so an occurrence without a frequency
    // behind it does not hide a later one that has it.
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        if (FrequencyAt(text, at + prefix.size()))
            return true;
    return false;
}

// The text asks the pilot to contact a station: it holds a match of one of these patterns
// (regular-expression syntax; the sender's callsign stands for itself, whatever characters it
// holds):
//   "Good day, please contact <sender> on \d{3}.\d{3}"
//   "CPDLC> CONTACT .* \d{3}.\d{3}"
//   "Contact <sender>, \d{3}.\d{3}"
// Matched here directly, in one pass over the text per pattern.
bool AsksForContact(const std::string &text, const std::string &sender)
{
    if (PrefixThenFrequency(text, "Good day, please contact " + sender + " on ") ||
        PrefixThenFrequency(text, "Contact " + sender + ", "))
        return true;
    // ".*" runs up to a line break; what a later "CPDLC> CONTACT " could reach, an earlier one in
    // the same line has reached already, so each character is looked at once.
    static const std::string cpdlc = "CPDLC> CONTACT ";
    // Index just past the last character looked at. A later occurrence of the literal starts from
    // here if that is further on, which keeps many repeats in one line from scanning the same text
    // again.
    size_t scanned = 0;
    for (size_t at = text.find(cpdlc); at != std::string::npos; at = text.find(cpdlc, at + 1))
    {
        // The literal ends in a space and the pattern wants another one before the digits. "CPDLC>
        // CONTACT ABC 118.500" matches at the space after "ABC", while "CPDLC> CONTACT 118.500"
        // does not match.
        for (size_t j = std::max(at + cpdlc.size(), scanned); j < text.size(); ++j)
        {
            // Set before the line break test, so the break itself counts as scanned too.
            scanned = j + 1;
            if (IsLineTerminator(text[j]))
                break;
            if (text[j] == ' ' && FrequencyAt(text, j + 1))
                return true;
        }
    }
    return false;
}

// The first n characters from the position (fewer when the text is shorter).
std::string Part(const std::string &text, size_t position, size_t n)
{
    // substr throws for a position beyond the end, so a short text gives an empty string here
    // instead.
    return position < text.size() ? text.substr(position, n) : std::string();
}
} // namespace

// -------------------------------------------------------------------------------------------------
// Line reader

void XELTConnection::OnDataReceived(uint8_t *data, uint32_t length)
{
    // Complete lines are collected under the lock and handled after it is released, so handlers
    // that send or disconnect do not run with m_receiveMutex held.
    std::vector<std::string> lines;
    bool dropped = false;
    {
        std::lock_guard<std::mutex> lock(m_receiveMutex);
        for (uint32_t i = 0; i < length; ++i)
        {
            const char c = static_cast<char>(data[i]);
            // Carriage returns are dropped wherever they stand, so "\r\n" and "\n" both end a
            // line, and they do not count towards the length limit.
            if (c == '\r')
                continue;
            if (c == '\n')
            {
                // Data may arrive cut at any byte. An unfinished line stays in m_receiveBuffer
                // between calls: "#TMA:B:he" followed by "llo\n" in the next call gives one line.
                if (!m_skippingLongLine)
                    lines.push_back(std::move(m_receiveBuffer));
                // A moved-from string has no specified content, so it must be cleared before the
                // next line is built in it.
                m_receiveBuffer.clear();
                m_skippingLongLine = false;
                continue;
            }
            if (m_skippingLongLine)
                continue;
            // Tested before the append, so a line of exactly MaxLineLength characters still passes
            // and the next character drops it. Skipping then lasts until the newline, even across
            // calls; otherwise the tail of the long line would be read as a packet of its own.
            if (m_receiveBuffer.size() >= MaxLineLength)
            {
                m_receiveBuffer.clear();
                m_skippingLongLine = true;
                dropped = true;
                continue;
            }
            m_receiveBuffer += c;
        }
    }
    // The flag is set at most once per call however many lines were too long, and the log call is
    // made outside the lock.
    uint64_t suppressed = 0;
    if (dropped && m_longLineLog.Allow(SystemUtility::GetTimerMilliseconds(), suppressed))
        sLog->Warn("Network: a line longer than %zu bytes was dropped (%llu more since the last report)",
                   MaxLineLength, static_cast<unsigned long long>(suppressed));

    // Remembered before the first line is handled. A handler may close the connection and a new
    // one may be open by the next line; the changed serial then shows that the remaining lines
    // belong to the old session. Without a client object this check is left out.
    const uint64_t serial = m_client ? m_client->GetConnectionSerial() : 0;
    for (std::string &line : lines)
    {
        // A handler may have closed the connection: what came with the line is dropped.
        if (m_client && (m_client->GetConnectionSerial() != serial || !IsConnected()))
            break;
        // OnMessage reads line[0] without a test, so lines that are empty after trimming must be
        // skipped here.
        StringUtility::TrimLeft(line);
        StringUtility::TrimRight(line);
        if (line.empty())
            continue;
        // The try block is inside the loop, so an exception from one handler costs only that line
        // and the following ones are still handled.
        try
        {
            OnMessage(line);
        }
        catch (const std::exception &e)
        {
            sLog->Error("Network: handling a \"%.3s\" packet failed: %s", Shown(line).c_str(), e.what());
        }
    }
}

// Returns nothing so that void handlers can log and leave in one statement, "return
// Malformed(...)". The connection stays open; only the packet is lost.
void XELTConnection::Malformed(const std::string &type, const char *why)
{
    uint64_t suppressed = 0;
    if (m_malformedLog.Allow(SystemUtility::GetTimerMilliseconds(), suppressed))
        sLog->Warn("Network: \"%s\" packet dropped: %s (%llu more dropped since the last report)",
                   Shown(type).c_str(), why, static_cast<unsigned long long>(suppressed));
}

// -------------------------------------------------------------------------------------------------
// Dispatcher

void XELTConnection::OnMessage(const std::string &line)
{
    if (line == "# Timeout")
        return;

    // The first character decides how long the type is: "@N:ABC" has the type "@", "!SABC:DEF" has
    // "!S" and "$FPABC:DEF" has "$FP".
    size_t typeLength = 3;
    switch (line[0])
    {
    case '%':
    case '*':
    case '@':
        typeLength = 1;
        break;
    case '!':
    case '&':
    case '=':
        typeLength = 2;
        break;
    default:
        break;
    }
    // A line that is only a type, or shorter, has no fields. Leaving here also keeps the substr
    // calls below within range.
    if (line.size() <= typeLength)
        return;

    Packet packet;
    packet.type = line.substr(0, typeLength);
    // Kept whole beside the split fields, because OnFlightPlan parses and forwards the text with
    // its colons.
    const std::string rest = line.substr(typeLength);
    packet.fields = StringUtility::Explode(rest, ":");
    if (packet.fields.size() < 2)
        return;

    const std::string &type = packet.type;
    const std::string &from = packet.From();
    const std::string &to = packet.To();
    const size_t data = packet.DataCount();
    const std::string own = Callsign();

    if (type == "#AP")
        return;
    if (type == "!S")
    {
        if (data >= 2)
            OnChallenge(packet);
        return;
    }
    if (type == "!R")
    {
        if (data >= 3)
            OnVerification(packet);
        return;
    }
    if (type == "#AA")
    {
        // Three data fields are required, although only the first two are read below.
        if (data < 3)
            return;
        const std::optional<uint32_t> userId = FsdText::ParseUInt32(packet.Data(2));
        if (!userId)
            return Malformed(type, "the network id is not a number");
        sLog->Info("ADD ATC: %s (vid=%s)", Shown(from).c_str(), Shown(packet.Data(2)).c_str());
        sATCList->onAtcAdd(from, *userId, packet.Data(1));
        return;
    }
    if (type == "$PI")
    {
        if (data >= 1)
            Send_Pong(from, packet.Data(1));
        return;
    }
    if (type == "$FP")
    {
        // Only plans sent under our own callsign are taken, so the plan of another pilot cannot
        // replace ours in m_flightPlan.
        if (from == own)
            OnFlightPlan(rest);
        return;
    }
    if (type == "-PD")
    {
        if (data < 1)
            return;
        sLog->Debug("Recv Plane Info %s using %s", Shown(from).c_str(), Shown(packet.Data(1)).c_str());
        // The callback captures by reference. The packet lives in this call's stack frame, so the
        // sink must not be used through this callback after OnMessage has returned.
        WithTrafficSink("NetPlayerInfoReceived",
                        [&](ITrafficSink &sink) { sink.NetPlayerInfoReceived(from, packet.Data(1)); });
        return;
    }
    if (type == "-MD")
    {
        if (data < 1)
            return;
        const std::optional<uint32_t> word = FsdText::ParseUInt32(packet.Data(1));
        if (!word)
            return Malformed(type, "the parameter word is not a number");
        sLog->Debug("Recv Plane Params %s : %u", Shown(from).c_str(), *word);
        WithTrafficSink("NetPlayerParamsReceived",
                        [&](ITrafficSink &sink) { sink.NetPlayerParamsReceived(from, *word); });
        return;
    }
    if (type == "@")
    {
        // OnPilotPosition reads data fields 1 to 7 without further checks, so this count is its
        // precondition. Extra fields are ignored.
        if (data >= 7)
            OnPilotPosition(packet, line);
        return;
    }
    if (type == "%")
    {
        // OnAtcPosition relies on this test for its access to data fields 1 to 5.
        if (data >= 6)
            OnAtcPosition(packet);
        return;
    }
    if (type == "#DA")
    {
        sLog->Info("DELETE ATC: %s (vid=%s)", Shown(from).c_str(), Shown(to).c_str());
        sATCList->onAtcDelete(from);
        return;
    }
    if (type == "#DP")
    {
        sLog->Info("DELETE PILOT: %s (vid=%s)", Shown(from).c_str(), Shown(to).c_str());
        WithTrafficSink("NetPlayerDeleteReceived", [&](ITrafficSink &sink) { sink.NetPlayerDeleteReceived(from); });
        return;
    }
    if (type == "#TM")
    {
        if (!from.empty() && !to.empty() && data >= 1)
            OnTextMessage(packet);
        return;
    }
    if (type == "#AT")
    {
        if (from.empty() || to.empty() || data < 1 || to != own)
            return;
        const std::string atisLine = FsdText::UnescapeText(packet.Data(1));
        sLog->Info("Received %s ATIS Line: %s", Shown(from).c_str(), Shown(atisLine).c_str());
        UIClientConnection::Broadcast_SV_ATIS_MESSAGE(atisLine);
        return;
    }
    if (type == "&D")
    {
        if (from.empty() || to.empty() || data < 2 || to != own)
            return;
        const std::string &kind = packet.Data(1);
        const char *label = kind == "0" ? "METAR" : kind == "1" ? "TAF" : kind == "2" ? "SHORTTAF" : "#!";
        UIClientConnection::Broadcast_SV_ACTIVE_FREQ_TEXT_MESSAGE(packet.Data(2), label);
        return;
    }
    if (type == "$!!")
    {
        Kill(packet);
        return;
    }
    if (type == "$ER")
    {
        sLog->Debug("XELT_SERVER> Error received from server: %s", Shown(line).c_str());
        OnServerError(packet);
        return;
    }
    if (type == "$CQ")
    {
        // Queries for other callsigns are not answered. A query for us of a kind not listed below
        // is passed over without a log line.
        if (to != own || data < 1)
            return;
        if (packet.Data(1) == "C?")
        {
            sLog->Info("Sending active frequency");
            Send_ActiveFrequency(from);
        }
        else if (packet.Data(1) == "INF")
        {
            sLog->Info("Sending client info");
            Send_ClientInfo(from);
        }
        return;
    }
    if (type == "$CR")
    {
        // One data field is enough to name the kind of response; the handler checks for the
        // further fields each kind needs.
        if (to == own && data >= 1)
            OnResponse(packet);
        return;
    }
    // These types are known but need no action. They return here so that they do not fill the log
    // as unknown packets. For "=" the second character does not matter.
    if (type[0] == '=' || type == "$NV" || type == "#AC")
        return;

    sLog->Debug("Unknown Packet Type %s from %s to %s", Shown(type).c_str(), Shown(from).c_str(), Shown(to).c_str());
    sLog->Debug("%s", Shown(line).c_str());
}

// -------------------------------------------------------------------------------------------------
// Server check

void XELTConnection::OnChallenge(const Packet &packet)
{
    const std::optional<uint32_t> challenge = FsdText::ParseUInt32(packet.Data(2));
    if (!challenge)
        return Malformed(packet.type, "the challenge is not a number");
    const PluginSettings::ServerCheck check = ServerCheckValues();

    const uint64_t now = static_cast<uint64_t>(SystemUtility::WallClockMilliseconds() / 1000);
    // One generator per thread, seeded once on first use, so that no lock is needed around it.
    thread_local std::mt19937 random{std::random_device{}()};
    // A modulus of zero would be undefined behaviour, so a bound of zero or less becomes 1, which
    // makes the token 0.
    const uint64_t bound = static_cast<uint64_t>(check.tokenBound > 0 ? check.tokenBound : 1);
    // The sum is formed in 64 bits because now is 64 bits wide, so adding two 32-bit values does
    // not wrap. The token lies between 0 and bound - 1. It is stored because OnVerification needs
    // it again when the server replies, so both stores come before the send below.
    m_clientToken.store((now + *challenge + random()) % bound);
    // The mask clears the top bit, so the answer fits a signed 32-bit number: 0x80000005 becomes
    // 5. OnVerification compares under the same mask.
    m_clientAnswer.store(FsdText::ServerCheckHash(check.constant, *challenge, check.clientModuli, check.clientMask) &
                         0x7FFFFFFFu);
    Send_ClientVerify();
}

void XELTConnection::OnVerification(const Packet &packet)
{
    const std::optional<uint32_t> rating = FsdText::ParseUInt32(packet.Data(3));
    if (!rating)
        return Malformed(packet.type, "the rating is not a number");
    m_rating.store(*rating);

    const PluginSettings::ServerCheck check = ServerCheckValues();
    const std::string vid = GetVID();
    // Ties the expected answer to the latest challenge: both parts were stored by OnChallenge, and
    // a new challenge replaces them.
    const uint64_t seed = m_clientToken.load() + m_clientAnswer.load();
    const uint32_t expected =
        vid.empty() ? 0 : FsdText::ServerCheckHash(vid, seed, check.serverModuli, check.serverMask);
    // An answer that is not a number counts as a wrong answer and ends the session, unlike a bad
    // rating above, which only drops the packet.
    const std::optional<uint32_t> answer = FsdText::ParseUInt32(packet.Data(2));
    if (!answer || *answer != (expected & 0x7FFFFFFFu))
    {
        sLog->Error("Server authentication failed, connected to unauthorized FSD");
        UIClientConnection::Broadcast_SV_ACTIVE_FREQ_TEXT_MESSAGE(
            "The server you are connecting to isn't an XELT network server", "XELT_SERVER");
        // After this the loop in OnDataReceived finds the connection closed and drops the lines
        // that came in the same block of data.
        Disconnect();
        return;
    }
    // The address is data field 5. A shorter reply that passed the check ends here, without an
    // address being stored and without the initial data being sent.
    if (packet.DataCount() < 5)
        return;
    {
        // The inner block releases m_mutex before SendInitialData is called.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_publicAddress = packet.Data(5);
    }
    SendInitialData();
}

// -------------------------------------------------------------------------------------------------
// Positions

void XELTConnection::OnPilotPosition(const Packet &packet, const std::string &line)
{
    // Field 1 is the mode letter, field 2 the callsign; the data fields follow.
    const std::string &mode = packet.fields[0];
    const std::string &callsign = packet.fields[1];
    // Whole numbers in the model; other writers may send them with decimals.
    const std::optional<int32_t> squawk = FsdText::ParseWholeNumber(packet.Data(1));
    const std::optional<double> latitude = FsdText::ParseDouble(packet.Data(3));
    const std::optional<double> longitude = FsdText::ParseDouble(packet.Data(4));
    const std::optional<double> altitude = FsdText::ParseDouble(packet.Data(5));
    const std::optional<int32_t> groundSpeed = FsdText::ParseWholeNumber(packet.Data(6));
    const std::optional<uint32_t> word = FsdText::ParseUInt32(packet.Data(7));
    // One unreadable field drops the whole packet, so the sink is never given a position that is
    // partly made up of defaults.
    if (!squawk || !latitude || !longitude || !altitude || !groundSpeed || !word)
        return Malformed(packet.type, "a number field is not a number");

    const FsdText::Attitude attitude = FsdText::DecodeAttitude(*word);
    // A number that parsed may still not be finite, so NaN and infinity are stopped here before
    // they reach the traffic sink.
    if (!std::isfinite(*latitude) || !std::isfinite(*longitude) || !std::isfinite(*altitude))
    {
        sLog->Warn("Invalid pilot position received: %s", Shown(line).c_str());
        return;
    }
    // Only the letters "Y" and "N" count as on; any other mode, such as "S", gives false.
    const bool transponderOn = mode == "Y" || mode == "N";

    if (GetConnectAsObserver())
    {
        // An observer does not show the aircraft whose callsign is the beginning of its own: with
        // own "ABC123A", positions of "ABC123" are dropped. The length test makes this a true
        // prefix, so an equal callsign is not filtered here.
        const std::string own = Callsign();
        if (own.size() > callsign.size() && own.compare(0, callsign.size(), callsign) == 0)
            return;
    }
    WithTrafficSink("NetPlayerPositionReceived", [&](ITrafficSink &sink) {
        sink.NetPlayerPositionReceived(callsign, *latitude, *longitude, *altitude, attitude.pitch, attitude.bank,
                                       attitude.heading, *groundSpeed, attitude.onGround, transponderOn, *squawk);
    });
}

void XELTConnection::OnAtcPosition(const Packet &packet)
{
    const std::string &callsign = packet.fields[0];
    const std::string &frequencyDigits = packet.fields[1];
    // The packet leaves out the leading 1 of the frequency: "18500" becomes 118500. Empty digits
    // are tested first, since "1" alone would otherwise parse as the frequency 1.
    const std::optional<uint32_t> frequency =
        frequencyDigits.empty() ? std::nullopt : FsdText::ParseUInt32("1" + frequencyDigits);
    const std::optional<int32_t> rating = FsdText::ParseWholeNumber(packet.Data(1));
    const std::optional<double> range = FsdText::ParseDouble(packet.Data(2));
    const std::optional<int32_t> facility = FsdText::ParseWholeNumber(packet.Data(3));
    const std::optional<double> latitude = FsdText::ParseDouble(packet.Data(4));
    const std::optional<double> longitude = FsdText::ParseDouble(packet.Data(5));
    if (!frequency || !rating || !range || !facility || !latitude || !longitude)
        return Malformed(packet.type, "a number field is not a number");

    // The list decides through its return value whether the voice address of this station has to
    // be requested.
    if (sATCList->onAtcPosition(callsign, *frequency, static_cast<uint8_t>(*facility), static_cast<uint8_t>(*rating),
                                *range, *latitude, *longitude))
        Send_RequestVoiceAddress(callsign);
    sLog->Info("ATC Position: %s on %s", Shown(callsign).c_str(), Shown(frequencyDigits).c_str());
}

// -------------------------------------------------------------------------------------------------
// Texts

void XELTConnection::OnTextMessage(const Packet &packet)
{
    const std::string &from = packet.From();
    const std::string &to = packet.To();
    // All data fields are joined before unescaping, so a message with colons in it arrives whole.
    const std::string text = FsdText::UnescapeText(packet.DataFrom(1));
    const std::string own = Callsign();

    // to[0] can be read because OnMessage passes on only texts with a receiver. This test comes
    // first, so a text from "SERVER" to a frequency is handled as a frequency message and shown
    // only if a radio receives it.
    if (to[0] == '@')
    {
        // The "@" is replaced by the leading 1 that the packet leaves out: "@18500" becomes
        // "118500".
        const std::string frequencyText = "1" + to.substr(1);
        sLog->Info("FREQ_MSG from %s to %s: %s", Shown(from).c_str(), Shown(frequencyText).c_str(),
                   Shown(text).c_str());
        const std::optional<uint32_t> frequency = FsdText::ParseUInt32(frequencyText);
        if (!frequency)
            return Malformed(packet.type, "the frequency is not a number");
        // One copy of the state serves both radio tests and the label below, so they cannot
        // disagree if the radios are changed meanwhile.
        const SimulatorState state = sSimulatorData->GetState();
        // A radio counts if it is the active one or if dual receive is on. The second comparison
        // accepts a frequency 5 above the tuned one: a radio holding 118020 also receives a text
        // sent to 118025.
        const bool com1 = (state.activeRadio == 1 || state.dualReceive) &&
                          (*frequency == state.com1Active || *frequency == state.com1Active + 5);
        const bool com2 = (state.activeRadio == 2 || state.dualReceive) &&
                          (*frequency == state.com2Active || *frequency == state.com2Active + 5);
        if (!com1 && !com2)
            return;
        // Cuts the digits three and three: "118500" becomes "118.500".
        const std::string megahertz = Part(frequencyText, 0, 3) + "." + Part(frequencyText, 3, 3);
        UIClientConnection::Broadcast_SV_ACTIVE_FREQ_TEXT_MESSAGE(text,
                                                                  state.dualReceive ? from + " on " + megahertz : from);
        // The comma is part of the comparison, hence size() + 1: for "ABC1" the text "ABC1, hello"
        // is green and "ABC12, hello" is not. Without the test for an empty callsign, a text that
        // begins with a comma would count as addressed to us.
        const bool toMe = !own.empty() && text.compare(0, own.size() + 1, own + ",") == 0;
        sTextMessageManager->DisplaySimMessage("(" + megahertz + ":" + from + ")> " + text, toMe ? "green" : "");
        return;
    }
    // Tested before the receiver, so a broadcast or wallop sent by "SERVER" is shown as a server
    // message.
    if (from == "SERVER")
    {
        sLog->Info("SERVER message: %s", Shown(text).c_str());
        UIClientConnection::Broadcast_SV_ACTIVE_FREQ_TEXT_MESSAGE(text, "#!");
        sTextMessageManager->DisplaySimMessage("(SERVER)> " + text, "");
        return;
    }
    if (to == "*S")
    {
        sLog->Info("WALLOP from %s: %s", Shown(from).c_str(), Shown(text).c_str());
        UIClientConnection::Broadcast_SV_WALLOP_MESSAGE(text, from);
        sTextMessageManager->DisplaySimMessage("(WALLOP from " + from + ")> " + text, "gray");
        return;
    }
    if (to == "*" || to == "*P")
    {
        sLog->Info("Broadcast from %s: %s", Shown(from).c_str(), Shown(text).c_str());
        UIClientConnection::Broadcast_SV_BROADCAST_MESSAGE(text, from);
        sTextMessageManager->DisplaySimMessage("(BROADCAST from " + from + ")> " + text, "red");
        return;
    }
    sLog->Info("PRIV_MSG from %s to %s: %s", Shown(from).c_str(), Shown(to).c_str(), Shown(text).c_str());
    // A text for another callsign reaches only the log, not the client or the simulator.
    if (to != own)
        return;
    UIClientConnection::Broadcast_SV_PRIVATE_MESSAGE(text, from);
    sTextMessageManager->DisplaySimMessage("(" + from + ")> " + text, AsksForContact(text, from) ? "yellow" : "gray");
}

void XELTConnection::Kill(const Packet &packet)
{
    // Only a kill addressed to us ends the session: anybody may put "$!!" lines on the network.
    if (packet.To() != Callsign())
    {
        sLog->Info("Network: kill of %s by %s ignored", Shown(packet.To()).c_str(), Shown(packet.From()).c_str());
        return;
    }
    sLog->Debug("XELT_SERVER> You have been kicked from the server");
    if (packet.DataCount() >= 1)
        UIClientConnection::Broadcast_SV_ACTIVE_FREQ_TEXT_MESSAGE(packet.Data(1), "XELT_SERVER");
    Disconnect();
}

void XELTConnection::OnServerError(const Packet &packet)
{
    if (packet.DataCount() < 1)
        return;
    const std::string &code = packet.Data(1);
    if (code == "008")
    {
        // The flag is read under the lock but used after it, so Send_FlightPlan is not called with
        // m_planMutex held.
        bool resend;
        {
            std::lock_guard<std::mutex> lock(m_planMutex);
            resend = m_flightPlan.isReceived();
        }
        if (resend && !sSimulatorData->GetState().onGround)
            Send_FlightPlan();
        UIClientConnection::Broadcast_DATUM_FLIGHT_PLAN("");
        return;
    }
    // Code "007" is passed over without a message. The other codes need data field 2, which holds
    // the text to show.
    if (code == "007" || packet.DataCount() < 2)
        return;
    if (!packet.Data(2).empty())
        UIClientConnection::Broadcast_SV_ACTIVE_FREQ_TEXT_MESSAGE(packet.Data(2), "XELT_SERVER");
    // A second text is optional and is sent as a message of its own.
    if (packet.DataCount() >= 3 && !packet.Data(3).empty())
        UIClientConnection::Broadcast_SV_ACTIVE_FREQ_TEXT_MESSAGE(packet.Data(3), "XELT_SERVER");
}

void XELTConnection::OnFlightPlan(const std::string &text)
{
    // The swap leaves m_planErrors empty, so each collected error is reported once. The broadcasts
    // follow after the lock is released.
    std::vector<std::string> errors;
    {
        std::lock_guard<std::mutex> lock(m_planMutex);
        m_flightPlan.parse(text);
        errors.swap(m_planErrors);
    }
    for (const std::string &error : errors)
        UIClientConnection::Broadcast_SV_ERROR_MESSAGE(error, "#!");
    // The client gets the text as received, not a form rebuilt from the parsed plan, and gets it
    // even when errors were reported.
    UIClientConnection::Broadcast_DATUM_FLIGHT_PLAN(text);
}

// -------------------------------------------------------------------------------------------------
// Responses

void XELTConnection::OnResponse(const Packet &packet)
{
    const std::string &kind = packet.Data(1);
    const std::string &from = packet.From();
    // OnMessage has checked only that the kind is there, so each branch below tests the count for
    // the fields it reads.
    const size_t data = packet.DataCount();
    if (kind == "T2")
    {
        if (data < 2)
            return;
        sLog->Info("Receive TCAS negotiation %s from %s", Shown(packet.Data(2)).c_str(), Shown(from).c_str());
        sPilotCore->GetTCAS().update_resolution(from, packet.Data(2));
    }
    else if (kind == "SEL")
    {
        if (data >= 2)
            OnSelcal(from, packet.Data(2));
    }
    else if (kind == "ATC")
    {
        if (data < 2)
            return;
        sLog->Info("Receive airport ATC List info %s", Shown(packet.Data(2)).c_str());
        // The list is passed on only if its text passes the station test; otherwise it is just
        // logged.
        if (ATCList::isAtcStation(packet.Data(2)))
            UIClientConnection::Broadcast_SV_AIRPORT_ATC(packet.Data(2));
    }
    else if (kind == "VOICE")
    {
        if (data >= 3)
            sATCList->onAtcVoiceInfo(packet.Data(2), packet.Data(3));
    }
    else
        sLog->Debug("Unknown CR type %s from %s", Shown(kind).c_str(), Shown(from).c_str());
}

void XELTConnection::OnSelcal(const std::string &sender, const std::string &code)
{
    sLog->Info("Recieve SELCAL from %s with code %s", Shown(sender).c_str(), Shown(code).c_str());
    // Copied under the lock, so that the comparison and the log call below work without it.
    std::string planCode;
    {
        std::lock_guard<std::mutex> lock(m_planMutex);
        planCode = m_flightPlan.selcalCode();
    }
    // An empty code matches nothing, not even a plan without one.
    if (code.empty() || code != planCode)
    {
        sLog->Info("SELCAL not played - SELCAL received different with current plane SELCAL. Current plane SELCAL: %s",
                   Shown(planCode).c_str());
        return;
    }
    const SimulatorState own = sSimulatorData->GetState();
    const std::optional<AtcStation> onCom1 = sATCList->getAtcStationByFrequency(own.com1Active);
    const std::optional<AtcStation> onCom2 = sATCList->getAtcStationByFrequency(own.com2Active);
    const std::optional<AtcStation> station = sATCList->getAtcStationbyCallsign(sender);
    // It is not enough that the code matches: the sender must also be the station found on a tuned
    // frequency. If COM1 is on 118500 and the list has "ABC" there, a call from "ABC" sets com1.
    // The optionals are tested first because any of the three lookups may find nothing.
    const bool com1 = station && onCom1 && onCom1->callsign == station->callsign;
    const bool com2 = station && onCom2 && onCom2->callsign == station->callsign;
    if (!com1 && !com2)
    {
        sLog->Info("SELCAL not played - sim freq not tuned to ATC SELCAL Sender freq");
        return;
    }
    UIClientConnection::Broadcast_SV_SELCAL(code, station->callsign, station->frequency);
    // 1 stands for COM1, 2 for COM2 and 3 for both. The return above rules out the case of
    // neither.
    const uint8_t indicator = com1 && com2 ? 3 : (com1 ? 1 : 2);
    // The client is told at once, while the simulator's indicator follows after SelcalDelay. The
    // indicator is captured by value because this function has returned by then. The raw this
    // pointer means that the timers must be finished before the connection object is destroyed.
    m_selcalTimers.Start(
        "SELCAL indicator",
        [this, indicator](std::stop_token stop) {
            // The request is made only if the sleep reports success, which lets a stop through the
            // token cancel a pending indicator.
            if (m_clock->SleepFor(SelcalDelay, stop))
                sSimulatorData->RequestSelcal(indicator);
        },
        MaxPendingSelcals);
}
