// Random and damaged payloads through the decoder: nothing may crash, hang, read outside the
// payload (run under AddressSanitizer with scripts/test --asan) or make up data that is not there.

#include <gtest/gtest.h>

#include <random>

#include "uilink_recorder.h"

using namespace uilinktest;

namespace
{
const uint16_t kOpcodes[] = {0x1000, 0x1001, 0x2001, 0x2002, 0x2010, 0x2020, 0x2021, 0x2030, 0x2031, 0x2032,
                             0x2033, 0x2034, 0x2035, 0x2036, 0x2040, 0x2041, 0x2042, 0x2043, 0x2044, 0x2045,
                             0x2000, 0x2100, 0x2101, 0x2102, 0x2103, 0x2104, 0x2105, 0x2200, 0x2201, 0x2202,
                             0x2300, 0x2310, 0x3000};
const uint16_t kDatumIds[] = {0x0100, 0x0101, 0x0102, 0x0200, 0x0202, 0x0203, 0x0301, 0xDD00,
                              0xDDDD, 0xDDDE, 0xDDDF, 0xDDE0, 0xDDE1, 0xDDE2, 0xDDE3, 0xDDE4,
                              0xDDE5, 0xDDE6, 0xDDE7, 0xDDE8, 0xDDE9, 0xDDEA, 0xDDEB, 0x1234};

class Generator
{
public:
    explicit Generator(uint32_t seed) : m_random(seed) {}

    std::vector<uint8_t> Next()
    {
        std::vector<uint8_t> payload;
        switch (Below(4))
        {
        case 0: // bytes without any structure
            payload = Bytes(Below(40));
            break;
        case 1: // a known opcode, then random bytes (string lengths and counts come out wild)
            payload = Opcode(kOpcodes[Below(std::size(kOpcodes))]) + Bytes(Below(64));
            break;
        case 2: // a known opcode, then plausible fields: small string lengths and small counts
        {
            payload = Opcode(kOpcodes[Below(std::size(kOpcodes))]);
            const size_t fields = Below(12);
            for (size_t i = 0; i < fields; ++i)
            {
                if (Below(2))
                    payload = payload + Uint32(Below(10)) + Ascii(Text(Below(10)));
                else
                    payload = payload + Bytes(1 + Below(4));
            }
            break;
        }
        default: // a DATUM whose value is made of the characters that matter to its parser
        {
            const std::string value = Text(Below(48));
            payload = Opcode(0x3000) + Opcode(kDatumIds[Below(std::size(kDatumIds))]) +
                      Uint32(Below(8) == 0 ? static_cast<uint32_t>(m_random()) : static_cast<uint32_t>(value.size())) +
                      Ascii(value);
            break;
        }
        }
        // Sometimes cut the payload short.
        if (!payload.empty() && Below(4) == 0)
            payload.resize(Below(payload.size() + 1));
        return payload;
    }

private:
    size_t Below(size_t n) { return n == 0 ? 0 : m_random() % n; }
    std::vector<uint8_t> Opcode(uint16_t value) { return {uint8_t(value), uint8_t(value >> 8)}; }
    std::vector<uint8_t> Uint32(uint32_t value)
    {
        return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    }
    std::vector<uint8_t> Bytes(size_t n)
    {
        std::vector<uint8_t> bytes(n);
        for (auto &b : bytes)
            b = static_cast<uint8_t>(m_random());
        return bytes;
    }
    std::string Text(size_t n)
    {
        static const char kAlphabet[] = "0123456789||||--++..eE  \tx";
        std::string text;
        for (size_t i = 0; i < n; ++i)
            text += kAlphabet[Below(sizeof(kAlphabet) - 1)];
        return text;
    }

    std::mt19937 m_random;
};

// Smallest wire size of one list record: an ATC station and an audio device.
constexpr size_t kMinStationBytes = 4 + 4 + 1 + 4 + 1 + 4 + 4;
constexpr size_t kMinDeviceBytes = 4 + 4 + 1 + 1;
} // namespace

TEST(RandomPayloads, HundredThousandPayloadsDecodeWithoutFault)
{
    class CountingRecorder : public Recorder
    {
    public:
        size_t stations = 0;
        size_t devices = 0;
        void On_SV_ATC_LIST(const std::vector<SATCListEntry> &list) override { stations = list.size(); }
        void On_SV_AUDIO_DEVICES(const std::vector<AudioDevice> &in, const std::vector<AudioDevice> &out) override
        {
            devices = in.size() + out.size();
        }
    };

    Generator generator(20240611);
    CountingRecorder recorder;
    size_t handled = 0;
    for (int i = 0; i < 100000; ++i)
    {
        const std::vector<uint8_t> payload = generator.Next();
        recorder.calls.clear();
        recorder.stations = recorder.devices = 0;
        recorder.HandleBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
        ASSERT_LE(recorder.calls.size(), 1u);
        handled += recorder.calls.size();
        // Every record handed on at least begins inside the payload.
        ASSERT_LE(recorder.stations, payload.size() / kMinStationBytes + 1) << "payload " << i;
        ASSERT_LE(recorder.devices, payload.size() / kMinDeviceBytes + 1) << "payload " << i;
    }
    // The generator reaches the handlers, not only the unknown-opcode path.
    EXPECT_GT(handled, 30000u);
}
