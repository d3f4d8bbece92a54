// Received voice on both paths (TeamSpeak 2 packets and the voice service's datagrams) over a
// link that repeats datagrams and holds some back behind their successors: a repeat is played
// once, and a datagram is never played after one said after it.
#include "PlayoutSupport.h"

#include <iostream>
#include <sstream>

using namespace enginetest;

namespace
{
enum class Path
{
    Ts2,
    Network,
};

std::string pathName(const ::testing::TestParamInfo<Path> &info)
{
    return info.param == Path::Ts2 ? "Ts2" : "Network";
}

constexpr double kEncodedAmplitude = 4000.0;
const double kHeardLevel = playedLevel(kEncodedAmplitude);
constexpr uint32_t kTs2Sender = 0x0B07;
constexpr int kDatagrams = 80; // eight seconds

// Each datagram carries one of eight tones in turn, so that the order in which they are played
// can be read back from what is heard.
constexpr std::array<double, 8> kSymbolHz = {400.0, 700.0, 1000.0, 1300.0, 1600.0, 1900.0, 2200.0, 2500.0};

class RepeatsAndOrder : public PlayoutTest, public ::testing::WithParamInterface<Path>
{
protected:
    void SetUp() override { startPlayout(); }

    // One transmission of kDatagrams datagrams sent 100 ms apart from a time over the link, from
    // one sender; the k-th carries the tone hz(k). Every datagram is made in the order the server
    // sends them; a copy the link makes is the same datagram again.
    void transmit(int64_t fromMs, FakeVoice::ImpairedLink &link, const std::function<double(int)> &hz)
    {
        const size_t samples = kFramesPerDatagram * kFrameSamples;
        OpusSender opus;
        for (int k = 0; k < kDatagrams; ++k)
        {
            std::vector<int16_t> pcm = audiotest::tone(hz(k), kEncodedAmplitude, samples, size_t(k) * samples);
            std::function<void()> send;
            if (GetParam() == Path::Ts2)
            {
                Bytes packet = ts2.voicePacket(kTs2Sender, pcm);
                send = [this, packet] { ts2.sendRaw(packet); };
            }
            else
            {
                std::vector<uint8_t> datagram =
                    xelt.radioRXDatagram(opus.encode(pcm), k + 1 == kDatagrams,
                                         {FakeVoice::RxEntry{kNetworkRadio, -50.0, 0.0, 0.0}}, "BAW42");
                send = [this, datagram] { xelt.sendRaw(datagram); };
            }
            scheduleOver(link, fromMs + int64_t(k) * kDatagramMs, send);
        }
    }

    // The tone played in each 20 ms window every 10 ms from a time on, -1 where none stands out.
    std::vector<int> symbolsFrom(int64_t fromMs) const
    {
        std::vector<int> symbols;
        for (int64_t ms = fromMs; ms + 20 <= nowMs(); ms += kStepMs)
        {
            std::array<double, kSymbolHz.size()> levels{};
            for (size_t s = 0; s < kSymbolHz.size(); ++s)
                levels[s] = windowedAmplitudeAt(at(ms), 20 * kSamplesPerMs, kSymbolHz[s]);
            std::array<double, kSymbolHz.size()> sorted = levels;
            std::sort(sorted.begin(), sorted.end(), std::greater<double>());
            int best = int(std::max_element(levels.begin(), levels.end()) - levels.begin());
            symbols.push_back(sorted[0] > 0.3 * kHeardLevel && sorted[0] > 3.0 * sorted[1] ? best : -1);
        }
        return symbols;
    }
};

TEST_P(RepeatsAndOrder, RepeatedDatagramsArePlayedOnce)
{
    struct Case
    {
        const char *name;
        FakeVoice::LinkImpairments link;
        uint32_t seed;
        int64_t longestMs; // heard at most this much longer than said
    };
    FakeVoice::LinkImpairments repeats;
    repeats.duplicatePercent = 5;
    const Case cases[] = {{"5 % repeated", repeats, 7, 120}, {"evening mix", eveningMix(), 2026, 70}};
    for (const Case &c : cases)
    {
        FakeVoice::ImpairedLink link(c.link, c.seed);
        const int64_t from = nowMs() + 100;
        transmit(from, link, [](int) { return 1000.0; });
        playOut();
        auto [first, end] = soundingBetween(1000.0, kHeardLevel, from, nowMs());
        ASSERT_GE(first, 0) << c.name;
        const int64_t growth = (end - first) - kDatagrams * kDatagramMs;
        std::cout << c.name << ": heard " << end - first << " ms of " << kDatagrams * kDatagramMs << " ms said"
                  << std::endl;
        EXPECT_LE(growth, c.longestMs) << c.name << ": heard " << end - first << " ms";
        RecordProperty(std::string(c.name) + " heard_ms", int(end - first));
    }
}

TEST_P(RepeatsAndOrder, ALateDatagramIsNeverPlayedAfterOneSaidAfterIt)
{
    FakeVoice::LinkImpairments late;
    late.reorderPercent = 5;
    late.reorderHoldMs = 150;
    FakeVoice::ImpairedLink link(late, 11);
    const int64_t from = nowMs() + 100;
    transmit(from, link, [](int k) { return kSymbolHz[size_t(k) % kSymbolHz.size()]; });
    playOut();

    // The tones heard for 40 ms or more, in turn.
    std::vector<int> heard;
    std::vector<int> symbols = symbolsFrom(from);
    for (size_t i = 0; i < symbols.size();)
    {
        size_t j = i;
        while (j < symbols.size() && symbols[j] == symbols[i])
            ++j;
        if (symbols[i] >= 0 && j - i >= 3 && (heard.empty() || heard.back() != symbols[i]))
            heard.push_back(symbols[i]);
        i = j;
    }
    // Each step forward or back in what was said (steps of up to three either way).
    int back = 0;
    std::ostringstream steps;
    for (size_t i = 1; i < heard.size(); ++i)
    {
        int step = (heard[i] - heard[i - 1] + 8) % 8;
        back += step >= 5 ? 1 : 0;
        steps << (step >= 5 ? step - 8 : step) << ' ';
    }
    std::cout << heard.size() << " datagrams heard in turn, " << back << " times back: " << steps.str() << std::endl;
    EXPECT_EQ(back, 0) << steps.str();
    EXPECT_GE(heard.size(), size_t(kDatagrams * 85 / 100)) << "most of what was said is heard";
    RecordProperty("times_back", back);
}

INSTANTIATE_TEST_SUITE_P(Paths, RepeatsAndOrder, ::testing::Values(Path::Ts2, Path::Network), pathName);
} // namespace
