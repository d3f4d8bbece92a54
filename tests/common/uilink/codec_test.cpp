// Decoder rules for short, odd and unknown payloads, the list records, the simulator type and the
// audio-device text operations.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "uilink_wire.h"

using namespace uilinktest;

namespace
{
// Feeds one payload, starting at its two-byte opcode with the low byte first, to a new Recorder. A
// payload that leads to no handler call gives an empty list.
std::vector<std::string> Decode(const std::vector<uint8_t> &payload)
{
    Recorder recorder;
    recorder.HandleBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
    return recorder.calls;
}

using Calls = std::vector<std::string>;
} // namespace

TEST(Decoder, ShortOddAndUnknownPayloads)
{
    struct Case
    {
        const char *name;
        std::vector<uint8_t> payload;
        Calls expected;
    };
    // Missing fields read as zero, false or empty and the handler is still called, while an
    // unknown opcode calls nothing. A number cut short is 0, not its partial value: B0 DF 01 00 is
    // 122800, but B0 DF alone gives 0. Flags differ by message: network control and the
    // authentication result are true only for 1, whereas for the audio local test the byte 2 also
    // counts as on.
    const std::vector<Case> cases = {
        {"network control, first byte 2", Hex("01 10 02"), {"CL_NETWORK_CONTROL false"}},
        {"network control, only the first byte", Hex("01 10 01"), {"CL_NETWORK_CONTROL true"}},
        {"network control, the other bytes are not read", Hex("01 10 01 FF FF FF FF FF FF FF"),
         {"CL_NETWORK_CONTROL true"}},
        {"network control, 1 in the second byte", Hex("01 10 00 01 00 00 00 00 00 00"), {"CL_NETWORK_CONTROL false"}},
        {"network control without its field", Hex("01 10"), {"CL_NETWORK_CONTROL false"}},
        {"text message, only the opcode", Hex("10 20"), {"CL_TEXT_MESSAGE '' ''"}},
        {"transponder toggle without its byte", Hex("01 20"), {"CL_TRANSPONDER_MODE_TOGGLE"}},
        {"radio tune with trailing bytes", Hex("20 20 02 B0 DF 01 00 AA BB"), {"CL_RADIO_TUNE_FREQ 2 122800"}},
        {"radio tune, frequency cut", Hex("20 20 02 B0 DF"), {"CL_RADIO_TUNE_FREQ 2 0"}},
        {"first text longer than the payload", Hex("41 20 FF FF FF FF 58 04 00 00 00 73 70 61 6D"),
         {"CL_KILL '' ''"}},
        {"text length wrapping 32 bits", Hex("41 20 FC FF FF FF 58 58 58 58"), {"CL_KILL '' ''"}},
        {"audio local test, byte 2 is on", Hex("36 20 02"), {"CL_REQUEST_AUDIO_LOCAL_TEST true"}},
        {"ping cut", Hex("44 20 01 02"), {"CL_PING 0"}},
        {"authentication refused with byte 2", Hex("00 20 02 01 00 00 00 31 06"),
         {"SV_AUTHENTICATION_RESPONSE false '1' 6"}},
        {"DATUM without a value", Hex("00 30 00 01"), {}}, // empty transponder text: not a number
        {"opcode between messages 0x2003", Hex("03 20 00"), {}},
        {"opcode between messages 0x2037", Hex("37 20 00"), {}},
        {"opcode 0", Hex("00 00 00"), {}},
        {"opcode FFFF", Hex("FF FF"), {}},
        {"one byte", Hex("20"), {}},
        {"nothing", {}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Decode(c.payload), c.expected) << c.name;
}

TEST(Decoder, AudioDevicesSortedByTheirFlags)
{
    // After the opcode and a count of 5, each record holds two length-prefixed texts, a flags byte
    // and a selected byte. Bit 1 of the flags means input and bit 2 output. A device with both
    // bits goes into the input list only, still marked out=true. FC has neither of the two low
    // bits set, so that record is dropped. The selected byte 2 counts as true.
    const auto payload = Hex("00 23 05 00"
                             "01 00 00 00 31 00 00 00 00 01 00" // flags 1: input
                             "01 00 00 00 32 00 00 00 00 02 02" // flags 2: output, selected byte 2
                             "01 00 00 00 33 00 00 00 00 00 01" // flags 0: dropped
                             "01 00 00 00 34 00 00 00 00 03 00" // flags 3: input only
                             "01 00 00 00 35 00 00 00 00 FC 00"); // no input or output bit: dropped
    EXPECT_EQ(Decode(payload),
              Calls{"SV_AUDIO_DEVICES [{'1' '' in=true out=false sel=false rate=''},"
                    "{'4' '' in=true out=true sel=false rate=''}] [{'2' '' in=false out=true sel=true rate=''}]"});
}

TEST(Decoder, ListsHoldOnlyTheRecordsThePayloadHas)
{
    // The count promises more records than follow: the missing ones are not made up, and the one
    // that is cut short reads its missing fields as zero or empty.
    EXPECT_EQ(Decode(Hex("00 22 FF FF")), Calls{"SV_ATC_LIST []"});
    // The count says 3 but only one record has bytes. E4 CE 01 00 is 118500, and the byte 04 is
    // the last field present.
    EXPECT_EQ(Decode(Hex("00 22 03 00 03 00 00 00 54 57 52 E4 CE 01 00 04")),
              Calls{"SV_ATC_LIST [{'TWR' 118500 '' 0 4 0 0}]"});
    // The count says 9. The single record ends after its flags byte, so its selected flag reads as
    // false.
    EXPECT_EQ(Decode(Hex("00 23 09 00 01 00 00 00 61 00 00 00 00 01")),
              Calls{"SV_AUDIO_DEVICES [{'a' '' in=true out=false sel=false rate=''}] []"});
    // Bytes after the last promised record are ignored.
    EXPECT_EQ(Decode(Hex("00 22 00 00 03 00 00 00 54 57 52")), Calls{"SV_ATC_LIST []"});
}

TEST(Decoder, AuthenticationResponseStoresTheSimulatorTypeByDefault)
{
    // Overrides no handler, so the protocol class's own default handling runs.
    struct Plain : PilotCoreUIProtocol
    {
    } plain;
    // The simulator type is static and shared by the whole process, so the test starts from a
    // known value and puts it back at the end.
    PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_UNKNOWN);
    // The first byte after the opcode refuses the authentication, then comes an empty text, then
    // the type 06. The type is stored even though the answer is a refusal.
    const auto refused = Hex("00 20 02 00 00 00 00 06");
    plain.HandleBuffer(refused.data(), static_cast<uint32_t>(refused.size()));
    EXPECT_EQ(PilotCoreUIProtocol::simulatorType(), PilotCoreUIProtocol::SIMULATOR_XPLANE);

    const auto other = Hex("00 20 01 00 00 00 00 03");
    plain.HandleBuffer(other.data(), static_cast<uint32_t>(other.size()));
    EXPECT_EQ(static_cast<int32_t>(PilotCoreUIProtocol::simulatorType()), 3);
    PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_UNKNOWN);
}

TEST(Decoder, SimulatorTypeIsSafeToShareBetweenThreads)
{
    // Meaningful under ThreadSanitizer: one thread writes while another reads.
    std::thread writer([] {
        // The remainder keeps the stored values between 0 and 6, so 10000 reads of them add up to
        // 60000 at most and cannot overflow the sum.
        for (int i = 0; i < 10000; ++i)
            PilotCoreUIProtocol::setSimulatorType(static_cast<PilotCoreUIProtocol::SimulatorType>(i % 7));
    });
    int sum = 0;
    for (int i = 0; i < 10000; ++i)
        sum += PilotCoreUIProtocol::simulatorType();
    // The join has to come before the reset below, or the writer could still overwrite it.
    // Destroying a thread that is still joinable would also end the process.
    writer.join();
    EXPECT_GE(sum, 0);
    PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_UNKNOWN);
}

TEST(Decoder, AHandlerThatThrowsDoesNotEscape)
{
    // One handler throws a standard exception and the other a plain int, so catching only
    // std::exception would not be enough.
    struct Throwing : Recorder
    {
        void On_CL_WALLOP(const std::string &) override { throw std::runtime_error("handler failed"); }
        void On_DATUM_XELT_MTL(const std::string &) override { throw 42; }
    } throwing;
    const auto wallop = Hex("40 20 01 00 00 00 78");
    EXPECT_NO_THROW(throwing.HandleBuffer(wallop.data(), static_cast<uint32_t>(wallop.size())));
    // Called directly, without HandleBuffer around it, so On_DATUM has to stop the exception by
    // itself.
    EXPECT_NO_THROW(throwing.On_DATUM(0xDDE4, "B738"));
    // The next frame is handled as usual.
    const auto metar = Hex("31 20 04 00 00 00 45 44 44 46");
    throwing.HandleBuffer(metar.data(), static_cast<uint32_t>(metar.size()));
    // The throwing overrides record nothing, which leaves the METAR request as the only entry.
    EXPECT_EQ(throwing.calls, Calls{"CL_REQUEST_METAR 'EDDF'"});
}

TEST_F(WireTest, ListsLongerThanTheCountCanSayAreCut)
{
    // One entry more than a 16-bit count can express; a plain cast of 65536 would write a count of
    // 0.
    std::vector<SATCListEntry> stations(65536);
    // Marks the entry that has to be cut. If it were sent, the frame would be 26 bytes longer: 22
    // for the record and 4 for its callsign.
    stations.back().callsign = "LAST";
    m_codec->Send_SV_ATC_LIST(stations);
    const std::vector<uint8_t> frame = ReadFrame();
    ASSERT_GE(frame.size(), 8u);
    // The first four bytes are the frame length, so the opcode and the count are at offsets 4 to
    // 7.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 4, frame.begin() + 8), Hex("00 22 FF FF"));
    EXPECT_EQ(frame.size(), 4u + 4u + 65535u * 22u); // every record empty: 22 bytes each

    // The frame decodes into exactly that many records.
    struct Count : Recorder
    {
        size_t n = 0;
        void On_SV_ATC_LIST(const std::vector<SATCListEntry> &list) override { n = list.size(); }
    } count;
    // HandleBuffer expects the payload without the length prefix, hence the offset of 4.
    count.HandleBuffer(frame.data() + 4, static_cast<uint32_t>(frame.size() - 4));
    EXPECT_EQ(count.n, 65535u);
}

TEST_F(WireTest, WriterWithoutConnectionSendsNothing)
{
    // A message sent without a connection is dropped, not held back: after reconnecting, the first
    // frame read is already "kept".
    m_codec->SetConnection(nullptr);
    m_codec->Send_CL_WALLOP("lost");
    m_codec->SetConnection(m_codec.get());
    m_codec->Send_CL_WALLOP("kept");
    EXPECT_EQ(ReadFrame(), Frame(Hex("40 20 04 00 00 00") + Ascii("kept")));
}

TEST(AudioDeviceRecord, TextOperations)
{
    AudioDevice device;
    device.id = "alsa_input.pci";
    device.name = "Built-in";
    device.input = true;
    device.rate = "48000";
    EXPECT_EQ(device.toString(), "alsa_input.pci (Built-in) input 48000");
    device.output = true;
    EXPECT_EQ(device.toString(), "alsa_input.pci (Built-in) input output 48000");
    device.input = device.output = false;
    device.rate = "";
    // With neither direction nor a rate, the space after the closing bracket remains.
    EXPECT_EQ(device.toString(), "alsa_input.pci (Built-in) ");

    // Both limits are exclusive: 4001 and 49999 are kept, while 4000 and 50000 fall back to 44000,
    // as does text that is not a positive number.
    const std::vector<std::pair<std::string, std::string>> rates = {
        {"48000", "48000"}, {"4001", "4001"}, {"49999", "49999"}, {"4000", "44000"},
        {"50000", "44000"}, {"abc", "44000"}, {"", "44000"},      {"-8000", "44000"},
    };
    for (const auto &[rate, clean] : rates)
    {
        device.rate = rate;
        EXPECT_EQ(device.cleanRate(), clean) << "rate '" << rate << "'";
    }
}
