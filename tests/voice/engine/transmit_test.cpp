// Push-to-talk through the whole engine: captured audio to both fake servers, by frequency, the
// buffer after the release, receive-only use, and the local microphone test.
#include "EngineTestSupport.h"

#include <opus.h>

using namespace enginetest;

using Transmit = EngineTest;

namespace
{
// Tower on COM1 (the TeamSpeak 2 channel of the fixture's connection), UNICOM on COM2, both
// receiving.
void towerOnCom1UnicomOnCom2(VoiceManager &voice)
{
    voice.setRXRadio(1, true);
    voice.setFrequency(0, 118500);
    voice.setFrequency(1, 122800);
}
} // namespace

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
    towerOnCom1UnicomOnCom2(*voice);
    voice->setTXRadio(1);
    pressNineReleaseThree();
    std::vector<RadioTx> sent = xeltVoice(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].radio, 1u) << "the transmitting radio's transceiver id";
}

TEST_F(Transmit, TheTeamSpeak2ChannelHearsOnlyTheRadioItBelongsTo)
{
    start();
    connectBoth();
    towerOnCom1UnicomOnCom2(*voice);

    // A call on UNICOM with COM2 selected reaches the voice service only.
    voice->setTXRadio(1);
    pressNineReleaseThree();
    EXPECT_EQ(xeltVoice(2).size(), 2u);
    EXPECT_EQ(ts2Voice(0), 0u) << "tower heard the UNICOM call";

    // With COM1 selected the channel hears the call, and UNICOM does not.
    voice->setTXRadio(0);
    pressNineReleaseThree();
    EXPECT_EQ(ts2Voice(2), 2u);
    EXPECT_EQ(xeltVoice(0).size(), 2u);

    // Switching to COM2 while talking ends the transmission on the channel there: seven buffers
    // on COM1 make one packet, nothing said afterwards reaches it.
    keyboard->press(kPttKey);
    ticks(1);
    capture(7);
    voice->setTXRadio(1);
    capture(8);
    keyboard->release();
    ticks(1);
    capture(3);
    EXPECT_EQ(xeltVoice(4).size(), 4u) << "what was said on COM2 went to UNICOM";
    EXPECT_EQ(ts2Voice(3), 3u);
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

namespace
{
// The Opus frames of one RadioTX, decoded in order by the given decoder.
std::vector<std::vector<int16_t>> decodeFrames(const FakeVoice::ClientDatagram &datagram, OpusDecoder *decoder)
{
    std::vector<std::vector<int16_t>> out;
    MsgPackDocument document;
    if (!document.parse(datagram.plain.data(), datagram.plain.size()))
    {
        ADD_FAILURE() << "RadioTX does not decode";
        return out;
    }
    MsgPackView frames = document.root()[0];
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const uint8_t *packet = nullptr;
        size_t size = 0;
        EXPECT_TRUE(frames[i][0].getBytes(packet, size));
        std::vector<int16_t> pcm(160);
        int samples = opus_decode(decoder, packet, opus_int32(size), pcm.data(), 160, 0);
        EXPECT_EQ(samples, 160);
        out.push_back(pcm);
    }
    return out;
}
} // namespace

TEST_F(Transmit, TuningAwayEndsTheTransmissionAndTheNextCarriesOnlyItsOwnVoice)
{
    start();
    connectBoth();
    voice->setFrequency(0, 122800);
    voice->setTXRadio(0);
    auto shapeOf = [](const std::vector<RadioTx> &sent, size_t from) {
        std::vector<std::pair<size_t, bool>> shape;
        for (size_t i = from; i < sent.size(); ++i)
            shape.emplace_back(sent[i].frames, sent[i].last);
        return shape;
    };

    // Eight buffers on UNICOM (one datagram out, three frames collected), then the radio is
    // tuned away with the key still held, and released there.
    keyboard->press(kPttKey);
    ticks(1);
    capture(8, 500.0);
    voice->setFrequency(0, 118500);
    capture(4, 500.0);
    keyboard->release();
    ticks(1);
    capture(2, 500.0);
    // The cut transmission ends in a datagram marked last with what was said on UNICOM.
    EXPECT_EQ(shapeOf(xeltVoice(2), 0), (std::vector<std::pair<size_t, bool>>{{5, false}, {3, true}}));
    const size_t before = xelt.receivedOfType(kRadioTX).size();

    // Back on UNICOM: a new transmission of six buffers, at another pitch, is five frames and one
    // marked last, all of it the new voice.
    voice->setFrequency(0, 122800);
    keyboard->press(kPttKey);
    ticks(1);
    capture(5, 1000.0);
    keyboard->release();
    ticks(1);
    capture(2, 1000.0);
    EXPECT_EQ(shapeOf(xeltVoice(before + 2), before), (std::vector<std::pair<size_t, bool>>{{5, false}, {1, true}}));

    // Decoded as a listener who tuned in for it would.
    std::vector<FakeVoice::ClientDatagram> datagrams = xelt.receivedOfType(kRadioTX);
    int error = 0;
    OpusDecoder *decoder = opus_decoder_create(8000, 1, &error);
    ASSERT_NE(decoder, nullptr);
    size_t newFrames = 0;
    for (size_t d = before; d < datagrams.size(); ++d)
    {
        for (const std::vector<int16_t> &pcm : decodeFrames(datagrams[d], decoder))
        {
            EXPECT_GT(audiotest::amplitudeAt(pcm, 1000.0), 3.0 * audiotest::amplitudeAt(pcm, 500.0))
                << "frame " << newFrames << " of the new transmission";
            ++newFrames;
        }
    }
    opus_decoder_destroy(decoder);
    EXPECT_EQ(newFrames, 6u);
}
