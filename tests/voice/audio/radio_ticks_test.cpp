// The receive chain's effect parameters after each tick, read back from the pipeline's elements.
#include <gtest/gtest.h>

#include <memory>

#include "AudioTestSupport.h"
#include "Radio.h"
#include "RadioStack.h"

using namespace audiotest;
using std::chrono::milliseconds;

namespace
{
// Feeds buffers from made-up senders into a radio and reads the resulting volumes and frequencies
// back from the pipeline's elements. A test usually calls send, moves the fake clock if a sender
// is to end, calls tick, and only then looks at the elements, since tick works out the noise,
// whistles and output volume. No main loop is started, so ticks happen only where a test asks for
// them, and time for the senders is the fake clock's. Rows of level, signal and noise serve both
// the bare curves and the full chain.
struct LevelRow
{
    double level, signal, noise;
};

class RadioTicks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initGStreamer();
        stack = std::make_unique<RadioStack>(nullptr, AudioElements{"audiotestsrc", "fakesink"}, clock.function());
        radio = std::make_shared<Radio>(*stack, "VHF1");
        stack->registerRadio(0, radio);
    }

    // Element names are the radio's prefix plus a role, such as "VHF1-slot0-volume", so a renamed
    // element in the chain breaks these lookups.
    GstElement *part(const std::string &role) { return element(stack->rxPipeline(), "VHF1-" + role); }
    double slotVolume(int slot) { return doubleProperty(part("slot" + std::to_string(slot) + "-volume"), "volume"); }
    double noise() { return doubleProperty(part("noise"), "volume"); }
    double toneVolume(int k) { return doubleProperty(part("tone" + std::to_string(k)), "volume"); }
    double toneFrequency(int k) { return doubleProperty(part("tone" + std::to_string(k)), "freq"); }
    double output() { return doubleProperty(part("output"), "volume"); }

    // Senders are named "S<hash>" unless a name is given.
    void send(uint64_t hash, double level, double ppm = 0.0, bool last = false, const char *name = nullptr)
    {
        // Silence is enough: the level and frequency offset are passed beside the samples, not
        // measured from them.
        GstBuffer *buffer = toBuffer(std::vector<int16_t>(800));
        stack->enqueueRX(0, buffer, name ? name : "S" + std::to_string(hash), hash, level, ppm, last);
        // enqueueRX does not take over the caller's reference, so the test gives up its own here.
        gst_buffer_unref(buffer);
    }
    void tick(bool ptt = false, uint16_t txRadio = 0) { stack->tick(ptt, txRadio); }

    // Declared before the stack, and so destroyed after it, because the stack is given a function
    // of this clock.
    FakeClock clock;
    std::unique_ptr<RadioStack> stack;
    std::shared_ptr<Radio> radio;
};
} // namespace

TEST(RadioCurves, SignalAndNoiseVolumeFollowTheLevel)
{
    // The tolerance is half of the fourth decimal given here. The values do not run on evenly at
    // the weak end: -93 expects full signal and no noise, between -92 and -95, so a row cannot be
    // guessed from its neighbours.
    const LevelRow rows[] = {{-50, 0.9868, 0.0000}, {-70, 0.9014, 0.0000}, {-80, 0.7300, 0.0028},
                             {-85, 0.5533, 0.0266}, {-88, 0.3957, 0.1037}, {-90, 0.2608, 0.2567},
                             {-92, 0.0958, 0.6356}, {-93, 1.0, 0.0},       {-95, 0.0, 1.0}};
    for (const LevelRow &row : rows)
    {
        EXPECT_NEAR(Radio::signalVolume(row.level), row.signal, 5e-5) << row.level;
        EXPECT_NEAR(Radio::noiseVolume(row.level), row.noise, 5e-5) << row.level;
    }
}

TEST_F(RadioTicks, OneSenderSetsSlotVolumeAndNoiseFromItsLevel)
{
    const LevelRow rows[] = {{-50, 0.9868, 0.0}, {-90, 0.2608, 0.2567}, {-93, 1.0, 0.0}, {-95, 0.0, 1.0}};
    uint64_t hash = 1;
    for (const LevelRow &row : rows)
    {
        send(hash, row.level);
        // The volume is already right before any tick, so a new sender's first samples do not play
        // at the slot's earlier volume.
        EXPECT_NEAR(slotVolume(0), row.signal, 5e-5) << "volume of a new slot, " << row.level;
        tick();
        EXPECT_NEAR(slotVolume(0), row.signal, 5e-5) << row.level;
        EXPECT_NEAR(noise(), row.noise, 5e-5) << row.level;
        EXPECT_TRUE(radio->isReceiving());
        // Past the quarter second after which a silent sender ends. This frees slot 0 for the next
        // hash, which would otherwise land in slot 1 and be mixed with this one.
        clock.advance(milliseconds(300)); // the sender ends
        tick();
        EXPECT_FALSE(radio->isReceiving());
        ++hash;
    }
}

TEST_F(RadioTicks, NoNoiseWithoutSenderOrWithoutEffects)
{
    tick();
    EXPECT_EQ(noise(), 0.0);
    stack->setEffects(false);
    send(1, -90);
    tick();
    EXPECT_EQ(noise(), 0.0);
    // Turning effects off removes the noise only; the signal keeps the volume of its level.
    EXPECT_NEAR(slotVolume(0), 0.2608, 5e-5);
    stack->setEffects(true);
    // The clock has not moved, so the same sender is still there and its noise returns without
    // another buffer.
    tick();
    EXPECT_NEAR(noise(), 0.2567, 5e-5);
}

TEST_F(RadioTicks, WeakerSenderIsPushedUnderTheStrongest)
{
    send(1, -60);
    send(2, -70);
    tick();
    EXPECT_NEAR(slotVolume(0), Radio::signalVolume(-60), 1e-6);
    // The weaker sender keeps its own curve value and is lowered again by its distance to the
    // strongest: 10 dB is a factor of 10^(-10/20) = 0.3162, giving 0.9014 * 0.3162 = 0.285. The
    // noise follows the strongest sender alone.
    EXPECT_NEAR(slotVolume(1), 0.9014 * 0.3162, 1e-4);
    EXPECT_NEAR(noise(), Radio::noiseVolume(-60), 1e-6);
}

TEST_F(RadioTicks, FifthSenderIsNotHeard)
{
    for (uint64_t hash = 1; hash <= 5; ++hash)
        send(hash, -50, 0.0, false, ("STATION" + std::to_string(hash)).c_str());
    tick();
    EXPECT_EQ(radio->emittingStations(),
              (std::vector<std::string>{"STATION1", "STATION2", "STATION3", "STATION4"}));
    // A sender that is already heard keeps its slot.
    send(3, -50, 0.0, false, "STATION3");
    EXPECT_EQ(radio->emittingStations().size(), 4u);
    auto stations = stack->emittingStations();
    ASSERT_EQ(stations.size(), 1u);
    // Stations are listed under the transceiver's number plus one, so radio 0 is found at 1.
    EXPECT_EQ(stations[1].size(), 4u);
}

TEST_F(RadioTicks, AnonymousSenderIsHeardButHoldsNoSlot)
{
    // A hash of 0 marks a sender that cannot be told apart from others and does not count as
    // reception; with a nonzero hash, a missing name only keeps it off the list.
    send(0, -50, 0.0, false, "");
    EXPECT_FALSE(radio->isReceiving());
    send(7, -50, 0.0, false, "");
    EXPECT_TRUE(radio->isReceiving());
    EXPECT_TRUE(radio->emittingStations().empty()) << "an unnamed sender is not listed";
}

TEST_F(RadioTicks, SenderEndsQuarterSecondAfterItsLastBufferOrTenMillisecondsAfterOneMarkedLast)
{
    send(1, -50);
    clock.advance(milliseconds(240));
    tick();
    EXPECT_TRUE(radio->isReceiving());
    clock.advance(milliseconds(20));
    tick();
    EXPECT_FALSE(radio->isReceiving());

    send(2, -50, 0.0, true);
    // The limit itself counts as ended: 9 ms after the last buffer the sender is still there, at
    // 10 ms it is gone.
    clock.advance(milliseconds(9));
    tick();
    EXPECT_TRUE(radio->isReceiving());
    clock.advance(milliseconds(1));
    tick();
    EXPECT_FALSE(radio->isReceiving());
}

TEST_F(RadioTicks, OutputVolumeFollowsReceptionAndTransmission)
{
    radio->setVolume(0.8);
    tick();
    EXPECT_NEAR(output(), 0.8, 1e-6);
    tick(true, 0);
    EXPECT_EQ(output(), 0.0) << "silent while transmitting on this radio";
    tick(true, 1);
    EXPECT_NEAR(output(), 0.8, 1e-6) << "transmitting on another radio";
    radio->setRX(false);
    tick();
    EXPECT_EQ(output(), 0.0);
    // Set while reception is off, the volume must be kept and applied once it is on again.
    radio->setVolume(7.0);
    radio->setRX(true);
    tick();
    EXPECT_EQ(output(), 1.0) << "volume is clipped to 1";
}

TEST_F(RadioTicks, OverlappingSendersWhistleAtTheirFrequencyDifference)
{
    struct Row
    {
        double ppmA, ppmB;
        bool effects;
        double expectedHz; // 0: no whistle
    };
    // The whistle is 120 Hz for each ppm of difference: 3.0 - 1.0 gives 240 Hz. The next two rows
    // would give 60 Hz and 1680 Hz, which fall outside the range that whistles; the last has
    // effects off.
    const Row rows[] = {{1.0, 3.0, true, 240.0}, {1.0, 1.5, true, 0.0}, {-5.0, 9.0, true, 0.0},
                        {1.0, 3.0, false, 0.0}};
    uint64_t hash = 10;
    for (const Row &row : rows)
    {
        stack->setEffects(row.effects);
        send(hash, -60, row.ppmA);
        send(hash + 1, -70, row.ppmB);
        tick();
        if (row.expectedHz > 0)
        {
            EXPECT_NEAR(toneFrequency(0), row.expectedHz, 1e-6);
            // The weaker of the two slots sets the loudness: with -60 and -70 that is slot 1 at
            // about 0.285, so the tone is at about 0.086.
            EXPECT_NEAR(toneVolume(0), 0.3 * std::min(slotVolume(0), slotVolume(1)), 1e-6);
        }
        else
        {
            EXPECT_EQ(toneVolume(0), 0.0) << row.ppmA << " " << row.ppmB;
        }
        EXPECT_EQ(toneVolume(1), 0.0);
        clock.advance(milliseconds(300));
        tick();
        EXPECT_EQ(toneVolume(0), 0.0) << "whistle ends with the senders";
        hash += 2;
    }
}

// The pairs left out, (1,2), (1,3) and (2,3), would whistle at 240, 600 and 360 Hz, so it is their
// place in the order that excludes them, not their frequency.
TEST_F(RadioTicks, AtMostThreeWhistles)
{
    // Four senders, six pairs, all audible: the first three pairs in order whistle.
    const double ppm[] = {0.0, 1.0, 3.0, 6.0};
    for (int i = 0; i < 4; ++i)
        send(i + 1, -50, ppm[i]);
    tick();
    EXPECT_NEAR(toneFrequency(0), 120.0, 1e-6); // (0,1)
    EXPECT_NEAR(toneFrequency(1), 360.0, 1e-6); // (0,2)
    EXPECT_NEAR(toneFrequency(2), 720.0, 1e-6); // (0,3)
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(toneVolume(k), 0.0);
}

TEST_F(RadioTicks, EffectsFlagReachesRadiosAndEqualizers)
{
    auto gainOf = [&](int slot, int band) {
        GstElement *eq = part("slot" + std::to_string(slot) + "-equalizer");
        GObject *child = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(eq), band);
        // Starting values that no check expects, so a property that was not read shows up as a
        // failure.
        double gain = 99.0, freq = 0.0;
        g_object_get(child, "gain", &gain, "freq", &freq, nullptr);
        // The child proxy hands out a new reference, which has to be released here.
        g_object_unref(child);
        return std::make_pair(freq, gain);
    };
    EXPECT_EQ(gainOf(0, 0), std::make_pair(150.0, -24.0));
    EXPECT_EQ(gainOf(3, 1), std::make_pair(3000.0, -24.0));
    stack->setEffects(false);
    EXPECT_FALSE(radio->effects());
    // No tick has run since the change: setEffects reaches the equalizers directly.
    EXPECT_EQ(gainOf(2, 0).second, 0.0);
    // A radio made while effects are off starts without them.
    auto second = std::make_shared<Radio>(*stack, "VHF1");
    EXPECT_FALSE(second->effects());
    EXPECT_EQ(second->elementPrefix(), "VHF1~2-") << "element names stay unique";
}

TEST_F(RadioTicks, UnknownTransceiverAndEmptyBufferAreDropped)
{
    GstBuffer *buffer = toBuffer(std::vector<int16_t>(800));
    stack->enqueueRX(5, buffer, "X", 1, -50, 0, false);
    gst_buffer_unref(buffer);
    stack->enqueueRX(0, nullptr, "X", 1, -50, 0, false);
    EXPECT_FALSE(radio->isReceiving());
}

TEST_F(RadioTicks, NonFiniteLevelsFromTheNetworkStayInRange)
{
    send(1, std::nan(""), std::numeric_limits<double>::infinity());
    tick();
    double v = slotVolume(0);
    // Both comparisons are false for NaN, so this also proves that the volume is a number. A plain
    // clamp would let NaN through.
    EXPECT_TRUE(v >= 0.0 && v <= 1.0);
    double n = noise();
    EXPECT_TRUE(n >= 0.0 && n <= 1.0);
}

TEST_F(RadioTicks, StackListsRadiosByRegistration)
{
    auto second = std::make_shared<Radio>(*stack, "VHF2");
    second->setRX(false);
    stack->registerRadio(1, second);
    EXPECT_EQ(stack->getRadio(1), second);
    EXPECT_EQ(stack->getRadio(2), nullptr);
    // Transceivers are numbered from 0 here and those with reception off are left out, while
    // isReceiving below keeps a false entry for them.
    EXPECT_EQ(stack->activeTransceivers(), std::vector<uint16_t>{0});
    send(1, -50);
    EXPECT_EQ(stack->isReceiving(), (std::vector<bool>{true, false}));
    auto stations = stack->emittingStations();
    EXPECT_EQ(stations[1], std::vector<std::string>{"S1"});
    EXPECT_TRUE(stations[2].empty());
}
