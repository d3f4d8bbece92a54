// Push-to-talk through the whole engine: captured audio to both fake servers, by frequency, the
// buffer after the release, receive-only use, and the local microphone test.
#include "EngineTestSupport.h"

using namespace enginetest;

using Transmit = EngineTest;

TEST_F(Transmit, OnUnicomReachesBothServersAndTheReleaseSendsOneMoreBufferMarkedLast)
{
    start();
    connectBoth();
    voice->setFrequency(0, 122800);
    voice->setTXRadio(0);
    capture(4); // key up: nothing goes out

    pressNineReleaseThree();

    // Ten buffers in all: two datagrams of five frames each, the second one marked last.
    std::vector<RadioTx> sent = xeltVoice(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].frames, 5u);
    EXPECT_FALSE(sent[0].last);
    EXPECT_EQ(sent[1].frames, 5u);
    EXPECT_TRUE(sent[1].last);
    EXPECT_EQ(sent[0].radio, 0u);
    // TeamSpeak 2 packs five frames a packet: the tenth buffer completes the second.
    EXPECT_EQ(ts2Voice(2), 2u);
    std::vector<int16_t> heard = ts2.decodedVoice();
    ASSERT_EQ(heard.size(), 1600u);
    // The tone, amplified by two on capture.
    EXPECT_GT(audiotest::amplitudeAt(heard.data() + 400, 1200, 500.0), 2000.0);

    capture(5); // released: nothing more
    EXPECT_EQ(xeltVoice(0).size(), 2u);
    EXPECT_EQ(ts2Voice(0), 2u);
}

TEST_F(Transmit, OnAnotherFrequencyOnlyTheTeamSpeak2ChannelGetsTheAudio)
{
    start();
    connectBoth();
    voice->setFrequency(0, 118500);
    pressNineReleaseThree();
    EXPECT_EQ(ts2Voice(2), 2u);
    EXPECT_TRUE(xeltVoice(0).empty());
}

TEST_F(Transmit, TheTransmittingRadioDecidesTheFrequencyThatCounts)
{
    start();
    connectBoth();
    voice->setRXRadio(1, true);
    voice->setFrequency(0, 118500);
    voice->setFrequency(1, 122800);
    voice->setTXRadio(1);
    pressNineReleaseThree();
    std::vector<RadioTx> sent = xeltVoice(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].radio, 1u) << "the transmitting radio's transceiver id";
}

TEST_F(Transmit, ReceiveOnlySendsNothingAndDoesNotReportTransmitting)
{
    start();
    connectBoth();
    voice->setFrequency(0, 122800);
    voice->setUseVoice(2);
    EXPECT_EQ(voice->useVoice(), 2);
    pressNineReleaseThree();
    EXPECT_TRUE(xeltVoice(0).empty());
    EXPECT_EQ(ts2Voice(0), 0u);
    keyboard->press(kPttKey);
    EXPECT_FALSE(voice->isTransmittingVoice());

    voice->setUseVoice(1);
    EXPECT_TRUE(voice->isTransmittingVoice());
    keyboard->release();
    pressNineReleaseThree();
    EXPECT_EQ(ts2Voice(2), 2u);
}

TEST_F(Transmit, WithoutAConnectionTheKeySendsNothingButIsReported)
{
    start();
    voice->setFrequency(0, 122800);
    keyboard->press(kPttKey);
    ticks(1);
    EXPECT_TRUE(voice->isTransmittingVoice());
    capture(6);
    keyboard->release();
    EXPECT_FALSE(voice->isTransmittingVoice());
    // Connected afterwards, the key-up buffers still go nowhere: no release was pending.
    connectBoth();
    capture(6);
    EXPECT_TRUE(xeltVoice(0).empty());
    EXPECT_EQ(ts2Voice(0), 0u);
}

TEST_F(Transmit, AConfiguredKeyReplacesTheDefault)
{
    start();
    voice->setPttKey("64");
    keyboard->press(kPttKey);
    EXPECT_FALSE(voice->isTransmittingVoice());
    keyboard->press(64);
    EXPECT_TRUE(voice->isTransmittingVoice());
}

class LocalTest : public EngineTest
{
protected:
    LocalTest() { options.elements.sink = "appsink"; }
};

TEST_F(LocalTest, CapturedAudioPlaysOnTheFirstRadioAndNothingIsSent)
{
    start(false);
    connectBoth();
    voice->setFrequency(0, 122800);
    voice->setAudioLocalTest(true);
    EXPECT_TRUE(voice->audioLocalTest());

    keyboard->press(kPttKey);
    ticks(1);
    capture(20, 1000.0, 2000.0);
    EXPECT_EQ(voice->isReceivingVoice(), (std::vector<bool>{true, false}));
    auto stations = voice->emittingStations();
    EXPECT_EQ(stations[1], std::vector<std::string>{"TEST"});
    EXPECT_TRUE(stations[2].empty());

    // Captured x2, the slot at -50 dB (0.9868), the radio at 50 %, the output amplifier x3.
    GstElement *sink = audiotest::element(audio().radioStack().rxPipeline(), "audio-output");
    std::vector<int16_t> played = audiotest::pull(sink, 8000);
    double best = 0.0;
    for (size_t offset = 0; offset + 800 <= played.size(); offset += 400)
        best = std::max(best, audiotest::amplitudeAt(played.data() + offset, 800, 1000.0));
    const double expected = 2000.0 * 2 * 0.9868 * 0.5 * 3;
    EXPECT_NEAR(best, expected, expected * 0.1);

    keyboard->release();
    ticks(1);
    capture(5);
    EXPECT_TRUE(xeltVoice(0).empty());
    EXPECT_EQ(ts2Voice(0), 0u);

    // Test over: the key sends again.
    voice->setAudioLocalTest(false);
    keyboard->press(kPttKey);
    ticks(1);
    capture(5);
    EXPECT_EQ(ts2Voice(1), 1u);
}
