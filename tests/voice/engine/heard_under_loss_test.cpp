// A controller's sentence on a TeamSpeak 2 channel, passed on by the fake server over a busy
// evening's path (lost, repeated, jittered and late datagrams), through the whole engine: a lost
// datagram costs its own time and nothing after it, so the sentence is heard at the level it was
// said, without a burst. Spoken loud, as a controller's voice can be: a burst of 10 dB would clip.
#include "PlayoutSupport.h"

#include <iostream>
#include <sstream>

#include "../ts2/SpokenSentence.h"

using namespace enginetest;

namespace
{
// The sentence's loudest sample as encoded: its loudest 20 ms are then heard at about -18 dB of
// full scale, its loudest sample at -9 dB.
constexpr double kSentencePeak = 8000.0;
constexpr int kRuns = 10;

class HeardUnderLoss : public PlayoutTest
{
protected:
    void SetUp() override { startPlayout(); }
};

TEST_F(HeardUnderLoss, ATeamSpeak2SentenceOverAnEveningsPathKeepsItsLevel)
{
    const std::vector<int16_t> said = spoken::sentence(kSentencePeak);
    ASSERT_FALSE(said.empty()) << "espeak-ng and sox say the sentence (scripts/setup installs them)";
    const size_t packets = said.size() / spoken::kPacketSamples;
    const double statedDb = decibels(playedLevel(spoken::loudestWindow(said)) / 32767.0);

    int spoiled = 0;
    std::ostringstream report;
    for (int run = 0; run < kRuns; ++run)
    {
        // A controller of his own each run: the server encodes each one's voice afresh.
        const uint32_t controller = 0x0E00 + uint32_t(run);
        FakeVoice::ImpairedLink link(eveningMix(), 4000 + uint32_t(run));
        const int64_t from = nowMs() + 100;
        for (size_t k = 0; k < packets; ++k)
        {
            const auto at = said.begin() + long(k * spoken::kPacketSamples);
            Bytes packet = ts2.voicePacket(controller, std::vector<int16_t>(at, at + long(spoken::kPacketSamples)));
            scheduleOver(link, from + int64_t(k) * kDatagramMs, [this, packet] { ts2.sendRaw(packet); });
        }
        playOut(1000);

        const int64_t to = from + int64_t(packets) * kDatagramMs + 600;
        const std::vector<int16_t> heard(at(from), at(from) + samplesBetween(from, to));
        const double heardDb = decibels(spoken::loudestWindow(heard) / 32767.0);
        const long clipped = std::count_if(heard.begin(), heard.end(), [](int16_t s) { return std::abs(int(s)) >= 32767; });
        const bool asSaid = std::abs(heardDb - statedDb) <= 2.0 && clipped == 0;
        spoiled += asSaid ? 0 : 1;
        report << "\n  run " << run << ": loudest 20 ms at " << heardDb << " dB of full scale (" << statedDb
               << " said), " << clipped << " samples clipped" << (asSaid ? "" : "  SPOILED");
    }
    std::cout << "the sentence over an evening's path:" << report.str() << std::endl;
    EXPECT_EQ(spoiled, 0) << report.str();
    RecordProperty("spoiled_runs", spoiled);
}
} // namespace
