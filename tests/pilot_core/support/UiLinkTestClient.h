/*
 * Builds, sends, receives and describes the frames of the UI link. A frame is a four-byte
 * little-endian length followed by the payload, which starts with a two-byte opcode. Writer and
 * the message helpers produce payloads without the length, and Send adds it. In the other
 * direction ReadFrame splits off length and opcode, Reader takes the fields in order, and Describe
 * turns them into a line that Read and ReadUntil hand to the test. Drainer keeps reading in the
 * background for tests that do not look at the replies.
 */
#pragma once

// The desktop program's end of the UI link for tests, on a raw socket, with a small encoder and
// decoder of its own (not the codec under test): a mistake made the same way on both sides would
// otherwise not show.

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace uitest
{
using Bytes = std::vector<uint8_t>;

// Little-endian fields, as the UI link writes them.
class Writer
{
public:
    // The opcode goes in first, so each payload begins with it; the setters return the writer so
    // that fields can be chained in wire order.
    explicit Writer(uint16_t opcode) { U16(opcode); }
    Writer &U8(uint8_t v)
    {
        m_bytes.push_back(v);
        return *this;
    }
    Writer &U16(uint16_t v) { return Le(v, 2); }
    Writer &U32(uint32_t v) { return Le(v, 4); }
    Writer &U64(uint64_t v) { return Le(v, 8); }
    Writer &F64(double v)
    {
        // The double's bit pattern is copied and sent as an integer: 1.0 becomes six zero bytes,
        // then F0 3F.
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return Le(bits, 8);
    }
    Writer &Str(const std::string &s)
    {
        // The byte count goes ahead of the text and no terminator follows: "AB" is 02 00 00 00 41
        // 42.
        U32(static_cast<uint32_t>(s.size()));
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    Bytes Done() const { return m_bytes; }

private:
    Writer &Le(uint64_t v, int n)
    {
        // Lowest byte first, whatever the byte order of the machine: 0x2001 in two bytes is 01 20.
        for (int i = 0; i < n; ++i)
            m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes m_bytes;
};

// Messages of the desktop program.
inline Bytes Auth(const std::string &key) { return Writer(0x1000).Str(key).Done(); }
// The flag takes eight bytes here, unlike the one-byte flag of LocalTest.
inline Bytes NetworkControl(bool connect) { return Writer(0x1001).U64(connect ? 1 : 0).Done(); }
inline Bytes TransponderToggle() { return Writer(0x2001).U8(0).Done(); }
inline Bytes TransponderIdent() { return Writer(0x2002).U8(0).Done(); }
inline Bytes TextMessage(const std::string &to, const std::string &text)
{
    return Writer(0x2010).Str(to).Str(text).Done();
}
// Tune(1, 122800) gives 20 20 01 B0 DF 01 00, as 122800 is 0x0001DFB0.
inline Bytes Tune(uint8_t radio, uint32_t kHz) { return Writer(0x2020).U8(radio).U32(kHz).Done(); }
inline Bytes OneText(uint16_t opcode, const std::string &text) { return Writer(opcode).Str(text).Done(); }
inline Bytes AddTestAircraft(const std::string &callsign, const std::string &mtl, double latitude, double longitude,
                             uint16_t heading)
{
    return Writer(0x2034).Str(callsign).Str(mtl).F64(latitude).F64(longitude).U16(heading).Done();
}
inline Bytes LocalTest(bool on) { return Writer(0x2036).U8(on ? 1 : 0).Done(); }
inline Bytes Kill(const std::string &callsign, const std::string &reason)
{
    return Writer(0x2041).Str(callsign).Str(reason).Done();
}
inline Bytes Ping(uint64_t time) { return Writer(0x2044).U64(time).Done(); }
inline Bytes Datum(uint16_t id, const std::string &value) { return Writer(0x3000).U16(id).Str(value).Done(); }

// One received frame.
struct Frame
{
    uint16_t opcode = 0;
    Bytes body; // after the opcode
};

// Reads fields of a frame in order; past the end everything reads as zero or empty.
class Reader
{
public:
    explicit Reader(const Frame &frame) : m_bytes(frame.body) {}
    uint8_t U8() { return static_cast<uint8_t>(Le(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
    uint64_t U64() { return Le(8); }
    std::string Str()
    {
        const uint32_t n = U32();
        if (m_position + n > m_bytes.size())
            return {};
        std::string s(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_position),
                      m_bytes.begin() + static_cast<std::ptrdiff_t>(m_position + n));
        m_position += n;
        return s;
    }

private:
    uint64_t Le(size_t n)
    {
        // Bytes beyond the end count as zero, so a field cut short keeps the low bytes that did
        // arrive.
        uint64_t v = 0;
        for (size_t i = 0; i < n && m_position + i < m_bytes.size(); ++i)
            v |= uint64_t(m_bytes[m_position + i]) << (8 * i);
        // Moves on by the full width even past the end, so later number reads give zero.
        m_position += n;
        return v;
    }
    // Only a reference to the frame's body, so the frame must outlive the reader.
    const Bytes &m_bytes;
    size_t m_position = 0;
};

// A frame as text for comparisons: "DATUM 0x0100 7000", "AUTH 1 1.13.0.32 6", "ERROR text|#!", or
// the opcode in hexadecimal with the body's byte count.
inline std::string Describe(const Frame &frame)
{
    Reader r(frame);
    char hex[16];
    switch (frame.opcode)
    {
    case 0x3000:
    {
        std::snprintf(hex, sizeof(hex), "0x%04X", r.U16());
        return std::string("DATUM ") + hex + " " + r.Str();
    }
    case 0x2000:
    {
        // Each field is read into a variable of its own, because the order in which operands of +
        // are evaluated is not fixed and the fields must be taken in wire order.
        const int accepted = r.U8();
        const std::string version = r.Str();
        return "AUTH " + std::to_string(accepted) + " " + version + " " + std::to_string(r.U8());
    }
    case 0x2100:
    case 0x2101:
    case 0x2102:
    case 0x2103:
    case 0x2105:
    {
        // Indexed by opcode minus 0x2100: 0x2105 gives 5, "ERROR". The empty entry at 4 keeps the
        // positions right, since 0x2104 has its own case.
        static const char *names[] = {"FREQ", "PRIVATE", "WALLOP", "BROADCAST", "", "ERROR"};
        const std::string text = r.Str();
        return std::string(names[frame.opcode - 0x2100]) + " " + text + "|" + r.Str();
    }
    case 0x2104:
        return "ATIS " + r.Str();
    case 0x2200:
        // Only the leading count is shown; the entries behind it are not decoded.
        return "ATC_LIST " + std::to_string(r.U16());
    case 0x2201:
    {
        const std::string code = r.Str();
        const std::string station = r.Str();
        return "SELCAL " + code + " " + station + " " + std::to_string(r.U32());
    }
    case 0x2202:
        return "AIRPORT_ATC " + r.Str();
    case 0x2300:
        return "DEVICES " + std::to_string(r.U16());
    case 0x2310:
        return "LOCAL_TEST " + std::to_string(r.U8());
    case 0x2045:
        return "PONG";
    default:
        std::snprintf(hex, sizeof(hex), "0x%04X", frame.opcode);
        return std::string(hex) + " " + std::to_string(frame.body.size());
    }
}

class UiLinkTestClient
{
public:
    bool Connect(uint16_t port) { return m_socket.Connect(port); }
    bool Send(const Bytes &payload)
    {
        Bytes frame;
        const uint32_t n = static_cast<uint32_t>(payload.size());
        for (int i = 0; i < 4; ++i)
            frame.push_back(static_cast<uint8_t>(n >> (8 * i)));
        frame.insert(frame.end(), payload.begin(), payload.end());
        return m_socket.Write(frame);
    }
    // Sends the bytes without a length in front, so a test can write partial or malformed frames.
    bool SendRaw(const Bytes &bytes) { return m_socket.Write(bytes); }

    std::optional<Frame> ReadFrame(std::chrono::milliseconds limit = nettest::kWait)
    {
        // The limit is given to the header and payload reads separately. Fewer than four bytes
        // here means no frame came, which is returned as nullopt and is no test failure in itself.
        const Bytes header = m_socket.Read(4, limit);
        if (header.size() != 4)
            return std::nullopt;
        // The top byte is widened first, so that shifting it by 24 cannot reach the sign bit of an
        // int.
        const uint32_t n = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
        // Two bytes are the least that can hold an opcode; above 16 MiB the length is taken as
        // garbage, and the test fails rather than wait for that much data.
        if (n < 2 || n > (16u << 20))
        {
            ADD_FAILURE() << "implausible frame length " << n;
            return std::nullopt;
        }
        const Bytes payload = m_socket.Read(n, limit);
        if (payload.size() != n)
            return std::nullopt;
        Frame frame;
        frame.opcode = static_cast<uint16_t>(payload[0] | payload[1] << 8);
        frame.body.assign(payload.begin() + 2, payload.end());
        return frame;
    }

    // The next n frames described (fewer when they do not come in time).
    std::vector<std::string> Read(size_t n, std::chrono::milliseconds limit = nettest::kWait)
    {
        std::vector<std::string> frames;
        for (size_t i = 0; i < n; ++i)
        {
            std::optional<Frame> frame = ReadFrame(limit);
            if (!frame)
                break;
            frames.push_back(Describe(*frame));
        }
        return frames;
    }

    // Reads until a frame whose description starts with the text; the frames skipped are kept.
    std::optional<std::string> ReadUntil(const std::string &start, std::vector<std::string> *skipped = nullptr,
                                         std::chrono::milliseconds limit = nettest::kWait)
    {
        for (;;)
        {
            std::optional<Frame> frame = ReadFrame(limit);
            if (!frame)
                return std::nullopt;
            std::string text = Describe(*frame);
            // Searching backwards from position 0 can match only there, which makes this a test
            // for a prefix.
            if (text.rfind(start, 0) == 0)
                return text;
            if (skipped != nullptr)
                skipped->push_back(text);
        }
    }

    bool NothingArrives(std::chrono::milliseconds limit) { return m_socket.NothingArrives(limit); }
    bool WaitForClose(std::chrono::milliseconds limit = nettest::kWait) { return m_socket.WaitForClose(limit); }
    void Close() { m_socket.Close(); }

private:
    nettest::RawSocket m_socket;
};

// Reads and drops everything the plugin sends the client, on a thread of its own, while it lives.
class Drainer
{
public:
    // The client is held by reference and must outlive the drainer. Nothing else should read from
    // it meanwhile, as two readers would take parts of each other's frames.
    explicit Drainer(UiLinkTestClient &client)
        : m_thread([&client, this] {
              // The short limit lets the loop look at m_stop often, so the destructor does not
              // wait long on a quiet link.
              while (!m_stop.load())
                  if (!client.ReadFrame(std::chrono::milliseconds(20)))
                      std::this_thread::yield();
          })
    {
    }
    ~Drainer()
    {
        // Set before the join, which would otherwise wait for a loop that does not end.
        m_stop = true;
        m_thread.join();
    }
    Drainer(const Drainer &) = delete;
    Drainer &operator=(const Drainer &) = delete;

private:
    // Declared before m_thread so that it is initialised when the thread starts reading it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
} // namespace uitest
