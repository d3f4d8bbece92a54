// The voice facade and the engine's tick: transceiver records and what reaches the voice service,
// the protocols' one-second tick, reception state for the user, and devices.
#include "EngineTestSupport.h"

#include <opus.h>

#include "AudioDeviceProvider.h"

using namespace enginetest;

namespace
{
// Just the two fields these tests compare; readUpdate checks that an entry has seven but keeps
// only the first two.
struct Transceiver
{
    uint64_t id;
    uint64_t frequency;
};

// The transceivers of an UpdateTransceivers, as the voice service received them.
std::vector<Transceiver> readUpdate(const FakeVoice::ClientDatagram &datagram)
{
    MsgPackDocument document;
    // Non-fatal checks throughout, because GoogleTest's ASSERT macros need a function returning
    // void. After a decoding failure the list comes back empty, so a caller has to assert its size
    // before indexing.
    EXPECT_TRUE(datagram.opened);
    std::vector<Transceiver> out;
    if (!document.parse(datagram.plain.data(), datagram.plain.size()))
    {
        ADD_FAILURE() << "UpdateTransceivers does not decode";
        return out;
    }
    // The message's first element is the list of transceivers, each of them an array in its turn.
    MsgPackView list = document.root()[0];
    for (size_t i = 0; i < list.size(); ++i)
    {
        Transceiver t{};
        EXPECT_EQ(list[i].size(), 7u);
        EXPECT_TRUE(list[i][0].getUnsigned(t.id));
        EXPECT_TRUE(list[i][1].getUnsigned(t.frequency));
        out.push_back(t);
    }
    return out;
}
} // namespace

using Facade = EngineTest;

TEST_F(Facade, TwoTransceiversFromConstructionWithTheirOffsetsDrawnOnce)
{
    start();
    // A copy of the records, still usable for the comparison below once this facade is destroyed.
    std::vector<AudioTransceiver> records = voice->transceivers();
    ASSERT_EQ(records.size(), 2u);
    for (uint16_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(records[i].id, i);
        EXPECT_EQ(records[i].frequency, 0u);
        EXPECT_EQ(records[i].fixedValue, 43.0);
        // The offsets lie in the half-open range from -5 up to but not including 5.
        EXPECT_GE(records[i].ppm, -5.0f);
        EXPECT_LT(records[i].ppm, 5.0f);
    }
    // Drawn at random: another facade's offsets differ.
    voice->shutdown();
    voice.reset();
    VoiceManager other(options);
    EXPECT_NE(other.transceivers()[0].ppm, records[0].ppm);
}

TEST_F(Facade, OnlyTransceiversOfReceivingRadiosAreReportedAndCopiedIntoTheirRadios)
{
    start();
    connectBoth();
    auto updates = [&] { return xelt.receivedOfType(kUpdateTransceivers); };
    // Waits for a running total, not for new updates: receivedOfType counts from the start of the
    // test. The steps below therefore wait for 1, 3, 5 and 6, and the newest update is the last of
    // what is returned.
    auto waitUpdates = [&](size_t n) {
        EXPECT_TRUE(waitUntil([&] { return updates().size() >= n; }, [&] { xelt.poll(); }));
        return updates();
    };
    RadioStack &stack = audio().radioStack();

    // "VHF2" starts without reception.
    voice->setFrequency(0, 122800);
    auto sent = readUpdate(waitUpdates(1).back());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0u);
    EXPECT_EQ(sent[0].frequency, 122800u);
    EXPECT_EQ(stack.getRadio(0)->frequency(), 122800u);

    voice->setRXRadio(1, true);
    voice->setFrequency(1, 121500);
    // Switching reception on and setting the frequency each send an update, which brings the total
    // from 1 to 3.
    sent = readUpdate(waitUpdates(3).back());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].id, 1u);
    EXPECT_EQ(sent[1].frequency, 121500u);
    EXPECT_EQ(stack.getRadio(1)->frequency(), 121500u);

    // Reception off: the service is told to forget the transceiver; a new frequency stays in the
    // record only.
    voice->setRXRadio(1, false);
    voice->setFrequency(1, 124000);
    // Two more updates, 4 and 5: one for reception going off, one for the frequency, although that
    // transceiver is no longer listed.
    sent = readUpdate(waitUpdates(5).back());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0u);
    EXPECT_EQ(xelt.receivedOfType(kDeleteTransceivers).size(), 1u);
    EXPECT_EQ(voice->transceivers()[1].frequency, 124000u);
    EXPECT_EQ(stack.getRadio(1)->frequency(), 121500u);

    // A radio index past the two transceivers changes and sends nothing.
    size_t before = xelt.received().size();
    voice->setFrequency(2, 130000);
    voice->setPosition(50.0, 8.5, 1200.0); // marker: the next datagram
    sent = readUpdate(waitUpdates(6).back());
    // Exactly one more datagram, the position's. Had the call for radio 2 sent something, it would
    // have been counted here as well.
    EXPECT_EQ(xelt.received().size(), before + 1);
    EXPECT_EQ(voice->transceivers()[0].frequency, 122800u);
    // The position goes into the record of a transceiver that is not receiving, too.
    EXPECT_EQ(voice->transceivers()[1].latitude, 50.0);
}

TEST_F(Facade, ProtocolsTickOnTheFiftyFirstEngineTickThenOnEveryFiftyFirst)
{
    start();
    voice->setCredentials("1234567", "secret-pw", "DLH123");
    voice->setTS2(0, "127.0.0.1", "EDDF_TWR");
    voice->connect(""); // voice wanted, no network voice server
    // The tick made at construction was the first.
    ticks(Audio::PROTOCOL_TICK_EVERY - 1);
    // That nothing happens cannot be waited for, so a login sent too early gets time to arrive
    // before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ts2.logins().empty());
    // With the constant at 50, as the test's name has it: one tick at construction and 49 above
    // make 50 without a login, and this is the 51st.
    ticks(1);
    ASSERT_TRUE(waitUntil([&] { return voice->isConnected(); }));
    ASSERT_EQ(ts2.logins().size(), 1u);

    // Connected, every protocol tick sends one ping.
    auto pings = [&] { return ts2.datagramsStartingWith(kTs2PingHeader).size(); };
    // Each round needs PROTOCOL_TICK_EVERY + 1 ticks: after the first PROTOCOL_TICK_EVERY the ping
    // count still stands at round - 1, and one further tick raises it to round.
    for (size_t round = 1; round <= 2; ++round)
    {
        ticks(Audio::PROTOCOL_TICK_EVERY);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(pings(), round - 1);
        ticks(1);
        EXPECT_TRUE(waitUntil([&] { return pings() == round; })) << round;
    }
}

TEST_F(Facade, TeamSpeak2VoiceHasNoNameAndNetworkVoiceOnItsRadioIsDropped)
{
    start();
    connectBoth();
    voice->setRXRadio(1, true);
    // The outer parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ(voice->isReceivingVoice(), (std::vector<bool>{false, false}));

    // 800 samples are 100 ms at 8 kHz.
    ts2.sendVoice(77, audiotest::tone(440.0, 3000.0, 800));
    ASSERT_TRUE(waitUntil([&] { return receiving(0); }));
    // Stations are keyed from 1 while radios count from 0: key 1 is radio 0, key 2 is radio 1.
    auto stations = voice->emittingStations();
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_TRUE(stations[1].empty()) << "TeamSpeak 2 senders have no name";

    // The network voice service's sender for the TeamSpeak 2 radio is not heard; on the other
    // radio it is, with its name.
    std::vector<std::vector<uint8_t>> frames;
    {
        // 160 samples at 8 kHz are 20 ms, one of the frame lengths Opus accepts.
        std::vector<int16_t> pcm = audiotest::tone(440.0, 3000.0, 160);
        int error = 0;
        OpusEncoder *encoder = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
        std::vector<uint8_t> packet(200);
        int n = opus_encode(encoder, pcm.data(), 160, packet.data(), 200);
        // opus_encode returns the packet's length in bytes or a negative error code; an error
        // leaves the packet empty.
        packet.resize(n > 0 ? n : 0);
        frames.push_back(packet);
        opus_encoder_destroy(encoder);
    }
    // Sent ahead of the one for radio 1, so that once radio 1 is receiving, this one has had its
    // turn and the empty entry below means it was dropped.
    xelt.sendRadioRX(frames, false, {FakeVoice::RxEntry{0, -60.0, 0.0, 0.0}}, "DLH456");
    xelt.sendRadioRX(frames, false, {FakeVoice::RxEntry{1, -60.0, 0.0, 0.0}}, "BAW789");
    ASSERT_TRUE(waitUntil([&] { return receiving(1); }));
    stations = voice->emittingStations();
    EXPECT_TRUE(stations[1].empty());
    EXPECT_EQ(stations[2], std::vector<std::string>{"BAW789"});

    // A server without a channel is no TeamSpeak 2 target: radio 0 hears the network again.
    voice->setTS2(0, "127.0.0.1", "");
    // The same sender and frames that were dropped above; only the radio's TeamSpeak 2 setting has
    // changed.
    xelt.sendRadioRX(frames, false, {FakeVoice::RxEntry{0, -60.0, 0.0, 0.0}}, "DLH456");
    EXPECT_TRUE(waitUntil([&] { return voice->emittingStations()[1] == std::vector<std::string>{"DLH456"}; }));
}

TEST_F(Facade, RadioSettingsReachTheRadios)
{
    start(false);
    RadioStack &stack = audio().radioStack();
    EXPECT_EQ(stack.getRadio(0)->name(), "VHF1");
    EXPECT_EQ(stack.getRadio(1)->name(), "VHF2");
    EXPECT_TRUE(stack.getRadio(0)->rx());
    EXPECT_FALSE(stack.getRadio(1)->rx());
    EXPECT_DOUBLE_EQ(stack.getRadio(0)->volume(), 0.5);
    EXPECT_FALSE(voice->effects());
    EXPECT_FALSE(stack.getRadio(1)->effects());

    // Volume is set in percent and kept as a factor: 80 becomes 0.8.
    voice->setVolume(1, 80);
    EXPECT_DOUBLE_EQ(stack.getRadio(1)->volume(), 0.8);
    voice->setEffects(true);
    EXPECT_TRUE(voice->effects());
    // One switch for the facade reaches both radios.
    EXPECT_TRUE(stack.getRadio(0)->effects() && stack.getRadio(1)->effects());
    voice->setVolume(5, 10); // no such radio
    voice->setRXRadio(5, true);
    // Still one entry for each of the two radios: the calls with index 5 created none.
    EXPECT_EQ(voice->isReceivingVoice().size(), 2u);
}

TEST_F(Facade, BeforeInitialisationThereAreNoRadios)
{
    // Constructed without start(), so there is no radio yet for the setters below to act on.
    voice = std::make_unique<VoiceManager>(options);
    EXPECT_TRUE(voice->isReceivingVoice().empty());
    EXPECT_TRUE(voice->emittingStations().empty());
    voice->setVolume(0, 30);
    voice->setRXRadio(0, true);
    voice->setFrequency(0, 122800);
    // The transceiver records exist from construction, so a frequency set this early is kept even
    // without a radio to copy it into.
    EXPECT_EQ(voice->transceivers()[0].frequency, 122800u);
}

TEST_F(Facade, ListedDevicesMarkOnlyTheDevicesInUse)
{
    // Set before construction, since the facade is given its options there. In GStreamer, appsrc
    // is fed by the application and fakesink discards what it gets.
    options.elements = AudioElements{"appsrc", "fakesink"};
    voice = std::make_unique<VoiceManager>(options);
    std::vector<AudioDevice> devices = voice->listDevices();
    auto output = std::find_if(devices.begin(), devices.end(), [](const AudioDevice &d) { return d.output; });
    if (output == devices.end())
        GTEST_SKIP() << "no PulseAudio daemon with an output device";
    // Copied out because the iterator points into devices, which is assigned anew below.
    const std::string outputId = output->id;
    for (const AudioDevice &device : devices)
        EXPECT_FALSE(device.selected) << device.id;

    voice->setAudioOutput(outputId);
    EXPECT_EQ(voice->audioOutput(), outputId);
    // Choosing an output leaves the input unchosen.
    EXPECT_EQ(voice->audioInput(), "");
    devices = voice->listDevices();
    // Exactly the chosen output may be marked; an input would have to stay unmarked even if it had
    // the same id.
    for (const AudioDevice &device : devices)
        EXPECT_EQ(device.selected, device.output && device.id == outputId) << device.id;
}
