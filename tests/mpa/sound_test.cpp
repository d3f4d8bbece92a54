// Aircraft sounds through the host's sound functions: the simulator's sounds loaded at the start,
// the bytes handed to play, the sound, fade distance and volume by the type's classification, one
// gear sound per movement, master volume, mute and pause, samples kept alive while a channel
// plays them, damaged files refused, and sound off when the host hides its functions.

#include "TypesFixture.h"
#include "WavBytes.h"

#include "Sound.h"

#include <algorithm>
#include <thread>

using namespace MPA;
using namespace wavbytes;

namespace {

// The simulator's sounds in name order, with their files below the simulator's folder.
const std::pair<const char *, const char *> kSimSounds[] = {
    {"Electric", "Resources/sounds/engine/ENGINE_ELECTRIC_out.wav"},
    {"Flap", "Resources/sounds/systems/flap.wav"},
    {"Gear", "Resources/sounds/systems/gear.wav"},
    {"HiBypassJet", "Resources/sounds/engine/ENGINE_HI_BYPASS_JET_out.wav"},
    {"LoBypassJet", "Resources/sounds/engine/ENGINE_LO_BYPASS_JET_out.wav"},
    {"PropAirplane", "Resources/sounds/engine/PROPELLER_OF_AIRPLANE_out.wav"},
    {"PropHeli", "Resources/sounds/engine/PROPELLER_OF_HELO_out.wav"},
    {"ReverseThrust", "Resources/sounds/engine/REVERSE_THRUST_out.wav"},
    {"RollRunway", "Resources/sounds/contact/roll_runway.wav"},
    {"Turboprop", "Resources/sounds/engine/ENGINE_TURBOPROP_out.wav"},
};

// Every simulator sound: 2 s at 8000 Hz, each sample holding the sound's number (100, 200, ...),
// so that the bytes a channel plays name its sound.
int16_t Marker(size_t i)
{
    return static_cast<int16_t>(100 * (i + 1));
}

class SoundTest : public TypesTest
{
protected:
    void SetUp() override
    {
        TypesTest::SetUp();
        for (size_t i = 0; i < std::size(kSimSounds); ++i)
            WriteFile(kSimSounds[i].second, Mono16(std::vector<int16_t>(16000, Marker(i))));
    }

    void Start()
    {
        StartWithTypes({{"AS50", "H1T", "L"},
                        {"SF50", "L1J", "L"},
                        {"AT72", "L2T", "M"},
                        {"ELEC", "L1E", "L"},
                        {"ROCK", "L1R", "L"},
                        {"GLID", "-", "-"}});
    }

    // The name of the simulator sound a channel plays ("" for another sound).
    static std::string SoundOf(const simhost::SoundChannelInfo &ch)
    {
        if (ch.data.size() < 2)
            return "";
        const int16_t first = static_cast<int16_t>(ch.data[0] | (ch.data[1] << 8));
        for (size_t i = 0; i < std::size(kSimSounds); ++i)
            if (first == Marker(i))
                return kSimSounds[i].first;
        return "";
    }

    // The host's playing channels at an aircraft's position.
    std::vector<simhost::SoundChannelInfo> ChannelsAt(const Aircraft &ac) const
    {
        std::vector<simhost::SoundChannelInfo> found;
        for (const simhost::SoundChannelInfo &ch : host.SoundChannels())
            if (!ch.stopped && ch.position.x == ac.drawInfo.x && ch.position.z == ac.drawInfo.z)
                found.push_back(ch);
        return found;
    }

    // The one playing channel of that sound at the aircraft.
    std::optional<simhost::SoundChannelInfo> Playing(const Aircraft &ac, const std::string &sound) const
    {
        std::optional<simhost::SoundChannelInfo> found;
        for (const simhost::SoundChannelInfo &ch : ChannelsAt(ac))
            if (SoundOf(ch) == sound) {
                EXPECT_FALSE(found) << "two channels of " << sound;
                found = ch;
            }
        return found;
    }

    // An aircraft at its own place, drawn, with the animation values the test sets (the gear as
    // given from the start).
    TestAircraft &Flying(const std::string &type, float x, float gear = 0.0f)
    {
        TestAircraft &ac = Add(type);
        ac.v[V_CONTROLS_GEAR_RATIO] = gear;
        ac.update = [x](TestAircraft &a) {
            a.drawInfo.x = x;
            a.drawInfo.y = 100.0f;
            a.drawInfo.z = -2.0f * x;
        };
        WaitDrawn(ac);
        host.StepFrames(1);
        return ac;
    }
};

TEST_F(SoundTest, TheSimulatorsSoundsAreLoadedAtTheStartAndListedByName)
{
    Start();
    EXPECT_TRUE(MPASoundIsEnabled());
    const char *path = nullptr;
    const char *name = MPASoundEnumerate(nullptr, &path);
    for (const auto &[expectedName, file] : kSimSounds) {
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, expectedName);
        EXPECT_EQ(std::string(path), (m_dir / file).string());
        name = MPASoundEnumerate(name, &path);
    }
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(path, nullptr);
    EXPECT_STREQ(MPASoundEnumerate("", nullptr), "Electric");
    EXPECT_EQ(MPASoundEnumerate("Nope", &path), nullptr);

    // Off: the system goes with its sounds; on again: they are loaded anew.
    EXPECT_FALSE(MPASoundEnable(false));
    EXPECT_FALSE(MPASoundIsEnabled());
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Sound system shut down"));
    EXPECT_EQ(MPASoundEnumerate(nullptr, &path), nullptr);
    EXPECT_STREQ(MPASoundAdd("X", (m_dir / kSimSounds[0].second).c_str(), true, NAN, NAN, NAN, NAN, NAN),
                 "No sound system available");
    host.ClearLog();
    std::filesystem::remove(m_dir / kSimSounds[0].second);
    EXPECT_TRUE(MPASoundEnable(true));
    EXPECT_TRUE(MPASoundEnable(true));  // on already
    EXPECT_EQ(Messages("INFO"), std::vector<std::string>{"X-Plane's FMOD system available"});
    EXPECT_EQ(Messages("ERROR"),
              std::vector<std::string>{"Sound file not found: " + (m_dir / kSimSounds[0].second).string()});
    const std::vector<std::string> added = Messages("DEBUG");
    EXPECT_EQ(added.size(), 9u);
    EXPECT_TRUE(Contains(added, "Added looping sound 'HiBypassJet' from file '" + (m_dir / kSimSounds[3].second).string()));
    EXPECT_TRUE(Contains(added, "Added sound 'Gear' from file '" + (m_dir / kSimSounds[2].second).string()));
    EXPECT_STREQ(MPASoundEnumerate(nullptr, nullptr), "Flap");
}

TEST_F(SoundTest, PlayIsHandedThe16BitSamplesOf8Bit16BitAndFloatFiles)
{
    Start();
    struct Case
    {
        const char *name;
        std::string file;
        bool loop;
        std::vector<int16_t> samples;  // as handed to play
        int rate;
        int channels;
    };
    const Case cases[] = {
        {"Eight", File(Fmt(1, 2, 11025, 8) + Chunk("data", std::string("\x00\xff\x80\x40", 4))), true,
         {-32768, 32512, 0, -16384}, 11025, 2},
        {"Sixteen", Mono16({1000, -1000, 32767}, 22050), false, {1000, -1000, 32767}, 22050, 1},
        {"Float", File(Fmt(3, 1, 44100, 32) + Chunk("data", Floats32({0.5f, -0.25f}))), true, {16384, -8192}, 44100,
         1},
        {"Double", File(Fmt(3, 1, 48000, 64) + Chunk("data", Floats64({-1.0, 0.001}))), false, {-32767, 33}, 48000, 1},
    };
    TestAircraft &ac = Add("A320");
    ac.drawInfo = {static_cast<int>(sizeof(XPLMDrawInfo_t)), 10.0f, 20.0f, 30.0f, 0, 0, 0};
    ac.velocity[0] = 70.0f;
    for (const Case &c : cases) {
        const std::string path = WriteFile(std::string("test_") + c.name + ".wav", c.file);
        ASSERT_STREQ(MPASoundAdd(c.name, path.c_str(), c.loop, NAN, NAN, NAN, NAN, NAN), "") << c.name;
        ASSERT_NE(ac.SoundPlay(c.name, 0.75f), 0u) << c.name;
        const simhost::SoundChannelInfo ch = host.SoundChannels().back();
        const std::string bytes = Samples16(c.samples);
        EXPECT_EQ(ch.data, std::vector<uint8_t>(bytes.begin(), bytes.end())) << c.name;
        EXPECT_EQ(ch.bytes, c.samples.size() * 2) << c.name;
        EXPECT_EQ(ch.format, FMOD_SOUND_FORMAT_PCM16) << c.name;
        EXPECT_EQ(ch.rate, c.rate) << c.name;
        EXPECT_EQ(ch.channels, c.channels) << c.name;
        EXPECT_EQ(ch.loop, c.loop) << c.name;
        EXPECT_EQ(ch.bus, xplm_AudioExteriorEnvironment) << c.name;
        EXPECT_EQ(ch.minFadeDistance, 40.0f) << c.name;  // two jet engines
        EXPECT_EQ(ch.maxFadeDistance, 10000.0f) << c.name;
        EXPECT_EQ(ch.volume, 0.75f) << c.name;
        EXPECT_EQ(ch.position.x, 10.0f);
        EXPECT_EQ(ch.position.z, 30.0f);
        EXPECT_EQ(ch.velocity.x, 70.0f);
        EXPECT_EQ(ch.coneInside, 360.0f) << c.name;  // no cone
    }
    EXPECT_EQ(ac.sndChannels.size(), 4u);
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

TEST_F(SoundTest, TheSoundFadeDistanceAndVolumeFollowTheTypesClassification)
{
    Start();
    struct Case
    {
        const char *type;
        const char *engineSound;  // "" none
        float minDist;
        float volume;  // at thrust 0.5
    };
    const Case cases[] = {
        {"A320", "LoBypassJet", 40, 1.0f},   // L2J: 2 x 20 m, 0.5 x 2 engines
        {"SF50", "HiBypassJet", 20, 0.5f},   // L1J
        {"AS50", "PropHeli", 25, 1.0f},      // H1T: 25 m for helicopters, one engine + 1
        {"AT72", "Turboprop", 30, 1.0f},     // L2T: 2 x 15 m
        {"C172", "PropAirplane", 10, 0.5f},  // L1P
        {"ELEC", "Electric", 10, 0.5f},      // L1E
        {"ROCK", "PropAirplane", 10, 0.5f},  // L1R: unknown engine type
        {"ZZZC", "Electric", 0, 0.0f},       // ground vehicle without a classification
        {"GLID", "", 0, 0.0f},               // gliders have no engine sound
    };
    std::vector<TestAircraft *> acs;
    float x = 0.0f;
    for (const Case &c : cases) {
        TestAircraft &ac = Flying(c.type, x += 500.0f);
        ac.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
        acs.push_back(&ac);
    }
    host.StepFrames(1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const TestAircraft &ac = *acs[i];
        EXPECT_EQ(ac.sndMinDist, c.minDist) << c.type;
        const auto channels = ChannelsAt(ac);
        if (*c.engineSound == '\0') {
            EXPECT_TRUE(channels.empty()) << c.type;
            continue;
        }
        ASSERT_EQ(channels.size(), 1u) << c.type;
        EXPECT_EQ(SoundOf(channels[0]), c.engineSound) << c.type;
        EXPECT_EQ(channels[0].minFadeDistance, c.minDist) << c.type;
        EXPECT_FLOAT_EQ(channels[0].volume, c.volume) << c.type;
        EXPECT_TRUE(channels[0].loop) << c.type;
    }
    char warning[100];
    std::snprintf(warning, sizeof warning, "Aircraft %08X (): Unknown engine type 'R', using default engine sound",
                  acs[6]->GetModeS_id());
    EXPECT_EQ(Messages("WARN"), std::vector<std::string>{warning});

    // Jet engines are heard loudest behind the aircraft: the cone points backwards (heading 0,
    // north: towards +z, south).
    const auto jet = Playing(*acs[1], "HiBypassJet");
    ASSERT_TRUE(jet);
    EXPECT_EQ(jet->coneInside, 30.0f);
    EXPECT_EQ(jet->coneOutside, 60.0f);
    EXPECT_EQ(jet->coneOutsideVolume, 0.5f);
    EXPECT_NEAR(jet->coneOrientation.x, 0.0f, 1e-6f);
    EXPECT_NEAR(jet->coneOrientation.z, 1.0f, 1e-6f);
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

TEST_F(SoundTest, VolumesFollowThrustReverserAndTyresAndTheChannelsFollowTheAircraft)
{
    Start();
    TestAircraft &ac = Flying("A320", 100.0f);
    EXPECT_TRUE(ChannelsAt(ac).empty());  // thrust 0: no engine sound

    ac.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    host.StepFrames(1);
    const auto engine = Playing(ac, "LoBypassJet");
    ASSERT_TRUE(engine);
    EXPECT_FLOAT_EQ(engine->volume, 1.0f);  // 0.5 x two engines
    ac.v[V_CONTROLS_THRUST_RATIO] = 0.8f;
    host.StepFrames(1);
    ASSERT_TRUE(Playing(ac, "LoBypassJet"));
    EXPECT_EQ(Playing(ac, "LoBypassJet")->channel, engine->channel);  // the same channel, louder
    EXPECT_FLOAT_EQ(Playing(ac, "LoBypassJet")->volume, 1.6f);

    ac.v[V_GEAR_TIRE_ROTATION_SPEED_RPM] = 530.0f;
    ac.v[V_ENGINES_THRUST_REVERSER_DEPLOY_RATIO] = 0.25f;
    host.StepFrames(1);
    ASSERT_TRUE(Playing(ac, "RollRunway"));
    EXPECT_FLOAT_EQ(Playing(ac, "RollRunway")->volume, 0.5f);  // 0.5 x (2 x 0.5)
    ASSERT_TRUE(Playing(ac, "ReverseThrust"));
    EXPECT_FLOAT_EQ(Playing(ac, "ReverseThrust")->volume, 0.5f);  // 0.25 x 2

    ac.v[V_CONTROLS_THRUST_RATIO] = 0.0f;
    ac.v[V_GEAR_TIRE_ROTATION_SPEED_RPM] = 60.0f;
    ac.v[V_ENGINES_THRUST_REVERSER_DEPLOY_RATIO] = 0.0f;
    host.StepFrames(1);  // stopped ...
    host.StepFrames(1);  // ... and ended
    EXPECT_TRUE(ChannelsAt(ac).empty());
    EXPECT_TRUE(host.SoundChannels().empty());
    EXPECT_TRUE(ac.sndChannels.empty());

    // The position follows every frame, the cone every eleventh.
    ac.v[V_CONTROLS_THRUST_RATIO] = 0.3f;
    host.StepFrames(1);
    ASSERT_EQ(host.SoundChannels().size(), 1u);
    int coneChanges = 0;
    FMOD_VECTOR cone = host.SoundChannels()[0].coneOrientation;
    for (int frame = 1; frame <= 22; ++frame) {
        ac.update = [frame](TestAircraft &a) {
            a.drawInfo.x = 100.0f + static_cast<float>(frame);
            a.drawInfo.heading = static_cast<float>(frame);
        };
        host.StepFrames(1);
        const simhost::SoundChannelInfo ch = host.SoundChannels()[0];
        EXPECT_EQ(ch.position.x, 100.0f + static_cast<float>(frame));
        if (ch.coneOrientation.x != cone.x) {
            ++coneChanges;
            cone = ch.coneOrientation;
        }
    }
    EXPECT_EQ(coneChanges, 2);
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

// The sound events are looked at again only when something they depend on changed: a value, a
// channel that ended, a sound added. A channel the simulator ends while every value stands is
// played again at once, and a value that moves after many quiet frames still moves the volume.
TEST_F(SoundTest, AChannelThatEndsWhileTheValuesStandIsPlayedAgainAndTheVolumeStillFollows)
{
    Start();
    // The engine's sound made short and not looping: the simulator ends its channel by itself.
    WriteFile("short_jet.wav", Mono16(std::vector<int16_t>(400, Marker(4))));
    ASSERT_STREQ(
        MPASoundAdd("LoBypassJet", (m_dir / "short_jet.wav").string().c_str(), false, NAN, NAN, NAN, NAN, NAN), "");
    TestAircraft &ac = Flying("A320", 100.0f);
    ac.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    host.StepFrames(1);
    ASSERT_TRUE(Playing(ac, "LoBypassJet"));

    std::vector<FMOD_CHANNEL *> channels;
    int framesWithout = 0;
    for (int frame = 0; frame < 90; ++frame) {
        host.StepFrames(1);
        const auto engine = Playing(ac, "LoBypassJet");
        if (!engine) {
            ++framesWithout;
            continue;
        }
        EXPECT_FLOAT_EQ(engine->volume, 1.0f);
        if (channels.empty() || channels.back() != engine->channel)
            channels.push_back(engine->channel);
    }
    EXPECT_GE(channels.size(), 3u) << "each ended channel is followed by a new one";
    EXPECT_LE(framesWithout, static_cast<int>(channels.size())) << "at most a frame without the sound per end";

    ac.v[V_CONTROLS_THRUST_RATIO] = 0.8f;
    int louderFrames = 0;
    for (int frame = 0; frame < 10; ++frame) {
        host.StepFrames(1);
        if (const auto engine = Playing(ac, "LoBypassJet")) {
            EXPECT_FLOAT_EQ(engine->volume, 1.6f);
            ++louderFrames;
        }
    }
    EXPECT_GE(louderFrames, 6);
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

TEST_F(SoundTest, AChannelStandingStillOrSilentIsNotPlacedAgainAndIsPlacedWhenHeardAgain)
{
    Start();
    TestAircraft &ac = Flying("A320", 100.0f);
    ac.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    host.StepFrames(1);
    ASSERT_TRUE(Playing(ac, "LoBypassJet"));  // a jet: its sound has a cone
    const auto calls = [&](const char *function) { return simhost::CallsOf(host, function); };

    // Standing still, not turning: the simulator has position and cone already.
    uint64_t positions = calls("XPLMSetAudioPosition"), cones = calls("XPLMSetAudioCone");
    host.StepFrames(22);
    EXPECT_EQ(calls("XPLMSetAudioPosition"), positions);
    EXPECT_EQ(calls("XPLMSetAudioCone"), cones);

    // Silent: moving and turning hand nothing over ...
    MPASoundMute(true);
    ac.update = [](TestAircraft &a) {
        a.drawInfo.x += 5.0f;
        a.drawInfo.heading += 3.0f;
    };
    positions = calls("XPLMSetAudioPosition");
    cones = calls("XPLMSetAudioCone");
    host.StepFrames(22);
    EXPECT_EQ(calls("XPLMSetAudioPosition"), positions);
    EXPECT_EQ(calls("XPLMSetAudioCone"), cones);

    // ... until it is heard again: then it is where the aircraft is, turned as it was last seen.
    MPASoundMute(false);
    EXPECT_EQ(calls("XPLMSetAudioPosition"), positions + 1);
    EXPECT_EQ(calls("XPLMSetAudioCone"), cones + 1);
    ASSERT_EQ(host.SoundChannels().size(), 1u);
    EXPECT_EQ(host.SoundChannels()[0].position.x, ac.drawInfo.x);
    EXPECT_FLOAT_EQ(host.SoundChannels()[0].volume, 1.0f);
    // Moving while heard: every frame.
    positions = calls("XPLMSetAudioPosition");
    host.StepFrames(5);
    EXPECT_EQ(calls("XPLMSetAudioPosition"), positions + 5);
    EXPECT_EQ(host.SoundChannels()[0].position.x, ac.drawInfo.x);
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

TEST_F(SoundTest, OneGearSoundPerGearMovement)
{
    Start();
    TestAircraft &ac = Flying("A320", 100.0f, 1.0f);
    std::set<FMOD_CHANNEL *> gearSounds;
    // Moves the gear to the value in steps per frame, noting every gear sound that plays.
    const auto move = [&](float to, float step) {
        while (std::fabs(ac.v[V_CONTROLS_GEAR_RATIO] - to) > 1e-6f) {
            const float v = ac.v[V_CONTROLS_GEAR_RATIO];
            ac.v[V_CONTROLS_GEAR_RATIO] = v < to ? std::min(to, v + step) : std::max(to, v - step);
            host.StepFrames(1);
            for (const simhost::SoundChannelInfo &ch : host.SoundChannels())
                if (SoundOf(ch) == "Gear") {
                    EXPECT_FALSE(ch.loop);
                    EXPECT_FLOAT_EQ(ch.volume, 0.5f);  // two engines x 0.25
                    gearSounds.insert(ch.channel);
                }
        }
    };
    EXPECT_TRUE(host.SoundChannels().empty());
    move(0.0f, 0.02f);  // up in 50 frames (1 s; the sound lasts 2 s): one sound
    EXPECT_EQ(gearSounds.size(), 1u);
    host.AdvanceTime(3.0);
    move(1.0f, 0.02f);  // down in 1 s
    EXPECT_EQ(gearSounds.size(), 2u);
    move(0.5f, 0.02f);  // up again while that still plays: no other sound
    EXPECT_EQ(gearSounds.size(), 2u);
    host.AdvanceTime(3.0);
    ac.v[V_CONTROLS_GEAR_RATIO] = 0.505f;  // a twitch is no movement
    host.StepFrames(3);
    EXPECT_TRUE(host.SoundChannels().empty());

    // Flaps the same way, one sound per movement.
    ac.v[V_CONTROLS_FLAP_RATIO] = 0.5f;
    host.StepFrames(1);
    ASSERT_TRUE(Playing(ac, "Flap"));
    EXPECT_FALSE(Playing(ac, "Flap")->loop);
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

TEST_F(SoundTest, MasterVolumeMuteAndPauseSilenceTheChannels)
{
    Start();
    TestAircraft &ac = Flying("A320", 100.0f);
    ac.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    host.StepFrames(1);
    const auto volume = [&] { return Playing(ac, "LoBypassJet")->volume; };
    ASSERT_TRUE(Playing(ac, "LoBypassJet"));
    host.ClearLog();
    EXPECT_FLOAT_EQ(volume(), 1.0f);
    MPASoundSetMasterVolume(0.5f);
    EXPECT_FLOAT_EQ(volume(), 0.5f);
    MPASoundMute(true);
    EXPECT_EQ(volume(), 0.0f);
    MPASoundMute(false);
    EXPECT_FLOAT_EQ(volume(), 0.5f);
    EXPECT_EQ(Messages("DEBUG"), (std::vector<std::string>{"All sounds muted", "All sounds unmuted"}));

    host.ClearLog();
    host.SetInt("sim/time/paused", 1);
    host.StepFrames(1);
    EXPECT_EQ(volume(), 0.0f);
    host.StepFrames(3);
    host.SetInt("sim/time/paused", 0);
    host.StepFrames(1);
    EXPECT_FLOAT_EQ(volume(), 0.5f);
    EXPECT_EQ(Messages("DEBUG"), (std::vector<std::string>{"All sounds muted", "All sounds unmuted"}));

    ac.SoundMuteAll(true);
    EXPECT_EQ(volume(), 0.0f);
    ac.v[V_GEAR_TIRE_ROTATION_SPEED_RPM] = 1000.0f;
    host.StepFrames(1);
    EXPECT_EQ(Playing(ac, "RollRunway")->volume, 0.0f);  // a new sound of a muted aircraft starts muted
    ac.SoundMuteAll(false);
    EXPECT_FLOAT_EQ(Playing(ac, "RollRunway")->volume, 0.5f);  // 1.0 x 0.5 x 2 x 0.5
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

TEST_F(SoundTest, SamplesStayAliveWhileAChannelMayPlayThem)
{
    Start();
    TestAircraft &ac = Add("A320");
    const std::string first = WriteFile("first.wav", Mono16(std::vector<int16_t>(8000, 11)));
    const std::string second = WriteFile("second.wav", Mono16(std::vector<int16_t>(8000, 22)));
    ASSERT_STREQ(MPASoundAdd("Loop", first.c_str(), true, NAN, NAN, NAN, NAN, NAN), "");
    const uint64_t id = ac.SoundPlay("Loop", 1.0f);
    ASSERT_NE(id, 0u);
    // The sound is replaced while it plays: the channel keeps the samples it plays.
    ASSERT_STREQ(MPASoundAdd("Loop", second.c_str(), true, NAN, NAN, NAN, NAN, NAN), "");
    host.StepFrames(3);
    ac.SoundStop(id);
    host.StepFrames(1);  // the end, the host checks the buffer
    EXPECT_TRUE(host.SoundChannels().empty());
    EXPECT_FALSE(gpSndSys->IsValid(id));

    // The sound system goes while a channel plays: it ends later, its samples still there.
    const uint64_t next = ac.SoundPlay("Loop", 1.0f);
    EXPECT_GT(next, id);
    EXPECT_EQ(host.SoundChannels()[0].data[0], 22);
    EXPECT_FALSE(MPASoundEnable(false));
    EXPECT_EQ(host.SoundChannels().size(), 1u);
    EXPECT_TRUE(host.SoundChannels()[0].stopped);
    host.StepFrames(1);
    EXPECT_TRUE(host.SoundChannels().empty());
    EXPECT_FALSE(Contains(Messages("ERROR"), "No XP Sound system in use!"));
    // A new system's channels are new ids.
    EXPECT_TRUE(MPASoundEnable(true));
    ASSERT_STREQ(MPASoundAdd("Loop", first.c_str(), true, NAN, NAN, NAN, NAN, NAN), "");
    EXPECT_GT(ac.SoundPlay("Loop", 1.0f), next);

    // An aircraft deleted on another thread: its sounds stop at the next pass.
    TestAircraft *other = &Add("B738");
    ASSERT_NE(other->SoundPlay("Loop", 1.0f), 0u);
    EXPECT_EQ(host.SoundChannels().size(), 2u);
    std::unique_ptr<TestAircraft> owned;
    for (auto &p : aircraft)
        if (p.get() == other)
            owned = std::move(p);
    std::thread([&] { owned.reset(); }).join();
    host.StepFrames(2);
    EXPECT_EQ(host.SoundChannels().size(), 1u);

    // The library's end stops the rest (also of the aircraft it forgets).
    ASSERT_NE(ac.SoundPlay("Loop", 1.0f), 0u);
    EXPECT_EQ(host.SoundChannels().size(), 2u);
    MPAMultiplayerCleanup();
    host.StepFrames(1);
    EXPECT_TRUE(host.SoundChannels().empty());
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

TEST_F(SoundTest, AFailedPlayIsLoggedAndLeavesNoChannel)
{
    Start();
    TestAircraft &ac = Add("A320");
    host.SetSoundPlayResult(FMOD_ERR_INVALID_PARAM);
    host.ClearLog();
    EXPECT_EQ(ac.SoundPlay("Gear", 1.0f), 0u);
    EXPECT_TRUE(ac.sndChannels.empty());
    EXPECT_TRUE(gpSndSys->mapChn.empty());
    const std::vector<std::string> errors = Messages("ERROR");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("/'" + (m_dir / kSimSounds[2].second).string() + "' caused FMOD error 31"),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(errors[1], "Could not play sound 'Gear': XPLMPlayPCMOnBus return NULL");
    host.ClearLog();
    EXPECT_EQ(ac.SoundPlay("NoSuchSound", 1.0f), 0u);
    EXPECT_EQ(ac.SoundPlay("NoSuchSound", 1.0f), 0u);
    EXPECT_EQ(Messages("ERROR"), std::vector<std::string>{"Sound 'NoSuchSound' not found, cannot play"});  // once
}

TEST_F(SoundTest, ASoundThatCannotPlayIsReportedOncePerAircraftNotEveryFrame)
{
    Start();
    glob.logMatching = true;  // channel details at DEBUG, as the plugin runs the library
    TestAircraft &ac = Flying("A320", 100.0f);
    TestAircraft &other = Flying("A320", 300.0f);
    host.SetSoundPlayResult(FMOD_ERR_INVALID_PARAM);
    host.ClearLog();
    ac.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    other.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    host.StepFrames(5);  // asked for every frame
    const auto failures = [&] {
        std::vector<std::string> found;
        for (const std::string &line : Messages("DEBUG"))
            if (line.find("couldn't be played") != std::string::npos)
                found.push_back(line);
        return found;
    };
    ASSERT_EQ(failures().size(), 2u) << ::testing::PrintToString(Messages("DEBUG"));  // one per aircraft
    EXPECT_NE(failures()[0].find("Sound 'LoBypassJet' couldn't be played!"), std::string::npos) << failures()[0];

    // Once it has played, a new failure is reported again.
    host.SetSoundPlayResult(FMOD_OK);
    host.StepFrames(1);
    ASSERT_TRUE(Playing(ac, "LoBypassJet"));
    ac.v[V_CONTROLS_THRUST_RATIO] = 0.0f;
    host.StepFrames(2);  // stopped and ended
    host.SetSoundPlayResult(FMOD_ERR_INVALID_PARAM);
    host.ClearLog();
    ac.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    host.StepFrames(5);
    EXPECT_EQ(failures().size(), 1u) << ::testing::PrintToString(Messages("DEBUG"));
    EXPECT_TRUE(ac.sndChannels.empty());
}

// Counts how often the library asks for its sound names.
class NameCountingAircraft : public TestAircraft
{
public:
    using TestAircraft::TestAircraft;
    mutable int names = 0;
    std::string SoundGetName(SoundEventsTy sndEvent, float &volAdj) const override
    {
        ++names;
        return TestAircraft::SoundGetName(sndEvent, volAdj);
    }
};

TEST_F(SoundTest, AMissingSoundIsNotAskedForAgainUntilASoundIsAdded)
{
    const std::string jet = "Resources/sounds/engine/ENGINE_LO_BYPASS_JET_out.wav";
    std::filesystem::remove(m_dir / jet);
    Start();
    ASSERT_FALSE(SoundKnown("LoBypassJet"));
    aircraft.push_back(std::make_unique<NameCountingAircraft>("A320"));
    auto &ac = static_cast<NameCountingAircraft &>(*aircraft.back());
    ac.update = [](TestAircraft &a) {
        a.drawInfo.x = 100.0f;
        a.drawInfo.y = 100.0f;
        a.drawInfo.z = -200.0f;
    };
    WaitDrawn(ac);
    ac.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    host.StepFrames(1);
    EXPECT_EQ(ac.names, 1);
    host.StepFrames(20);
    EXPECT_EQ(ac.names, 1) << "a missing sound is not looked for every frame";
    EXPECT_TRUE(ChannelsAt(ac).empty());

    // Another sound added: asked for once more (still missing).
    WriteFile("gear2.wav", Mono16(std::vector<int16_t>(800, 7)));
    ASSERT_STREQ(MPASoundAdd("Gear2", (m_dir / "gear2.wav").string().c_str(), false, NAN, NAN, NAN, NAN, NAN), "");
    host.StepFrames(5);
    EXPECT_EQ(ac.names, 2);

    // The sound itself added: it plays at the next frame.
    WriteFile(jet, Mono16(std::vector<int16_t>(16000, Marker(4))));
    ASSERT_STREQ(MPASoundAdd("LoBypassJet", (m_dir / jet).string().c_str(), true, NAN, NAN, NAN, NAN, NAN), "");
    host.StepFrames(1);
    EXPECT_TRUE(Playing(ac, "LoBypassJet"));
    EXPECT_EQ(ac.names, 3);
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

TEST_F(SoundTest, AnUnknownEngineTypeIsReportedOncePerAircraftWhileItsDefaultSoundCannotPlay)
{
    Start();
    TestAircraft &rock = Flying("ROCK", 100.0f);  // L1R: no sound for engine type R
    TestAircraft &other = Flying("ROCK", 300.0f);
    host.SetSoundPlayResult(FMOD_ERR_INVALID_PARAM);
    host.ClearLog();
    rock.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    other.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    host.StepFrames(10);  // the engine sound is asked for every frame
    const auto warnings = [&] {
        std::vector<std::string> found;
        for (const std::string &line : Messages("WARN"))
            if (line.find("Unknown engine type 'R'") != std::string::npos)
                found.push_back(line);
        return found;
    };
    ASSERT_EQ(warnings().size(), 2u) << ::testing::PrintToString(Messages("WARN"));  // one per aircraft
    char first[100];
    std::snprintf(first, sizeof first, "Aircraft %08X (): Unknown engine type 'R', using default engine sound",
                  rock.GetModeS_id());
    EXPECT_EQ(warnings()[0], first);

    // A new model (and with it perhaps another type) is reported anew.
    host.ClearLog();
    rock.ChangeModel("C172", "", "");
    rock.ChangeModel("ROCK", "", "");
    host.StepFrames(5);
    EXPECT_EQ(warnings().size(), 1u) << ::testing::PrintToString(Messages("WARN"));
}

TEST_F(SoundTest, APlayTheSimulatorRefusesIsLoggedOnceUntilTheSoundPlaysAgain)
{
    Start();
    TestAircraft &ac = Flying("A320", 100.0f);
    TestAircraft &other = Flying("A320", 300.0f);
    host.SetSoundPlayResult(FMOD_ERR_INVALID_PARAM);
    host.ClearLog();
    ac.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    other.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    host.StepFrames(5);  // both aircraft ask every frame
    const auto refusals = [&] {
        size_t n = 0;
        for (const std::string &line : Messages("ERROR"))
            n += line.find("Could not play sound 'LoBypassJet'") != std::string::npos ? 1 : 0;
        return n;
    };
    EXPECT_EQ(refusals(), 1u) << ::testing::PrintToString(Messages("ERROR"));

    host.SetSoundPlayResult(FMOD_OK);
    host.StepFrames(1);
    ASSERT_TRUE(Playing(ac, "LoBypassJet"));
    ac.v[V_CONTROLS_THRUST_RATIO] = 0.0f;
    other.v[V_CONTROLS_THRUST_RATIO] = 0.0f;
    host.StepFrames(2);
    host.SetSoundPlayResult(FMOD_ERR_INVALID_PARAM);
    host.ClearLog();
    ac.v[V_CONTROLS_THRUST_RATIO] = 0.5f;
    host.StepFrames(5);
    EXPECT_EQ(refusals(), 1u) << ::testing::PrintToString(Messages("ERROR"));  // reported again after it played
}

TEST_F(SoundTest, DamagedWavFilesAreRefusedWithALoggedLine)
{
    Start();
    const std::string fmt16 = Fmt(1, 1, 8000, 16);
    struct Case
    {
        const char *what;
        std::string file;
        std::vector<std::string> errors;  // after the file's path
    };
    const Case cases[] = {
        {"truncated", File(fmt16 + Chunk("data", Samples16(std::vector<int16_t>(100, 1)))).substr(0, 60),
         {": Less PCM16 samples than expected"}},
        {"a huge chunk size", File(Chunk("LIST", "abcd", 0xFFFFFFF0) + fmt16 + Chunk("data", Samples16({1}))),
         {": Couldn't skip over non-fmt chunk, fseek failed"}},
        {"a huge data size", File(fmt16 + Chunk("data", Samples16({1}), 0x7FFFFFFF)),
         {": Less PCM16 samples than expected"}},
        {"zero channels", File(Fmt(1, 0, 8000, 16) + Chunk("data", Samples16({1}))),
         {": Unsupported WAV channel count or sample rate"}},
        {"24 bits", File(Fmt(1, 1, 8000, 24) + Chunk("data", "abcdef")), {"", ": Unknown WAV sample format"}},
        {"no WAV", "Hello, world!", {": File does not appear to have WAV format"}},
    };
    for (const Case &c : cases) {
        const std::string path = WriteFile("bad.wav", c.file);
        host.ClearLog();
        EXPECT_STREQ(MPASoundAdd("Gear", path.c_str(), false, NAN, NAN, NAN, NAN, NAN), "Failed loading the sound file")
            << c.what;
        std::vector<std::string> expected;
        if (c.errors.size() == 2)
            expected.push_back("Unknown WAV sample format: Audio Format = 1, Bits per Sample = 24, in " + path);
        expected.push_back("Could not load sound 'Gear' from file '" + path + "'" + c.errors.back());
        EXPECT_EQ(Messages("ERROR"), expected) << c.what;
    }
    // A file larger than any sound is not read.
    const std::string huge = WriteFile("huge.wav", Mono16({1}));
    std::filesystem::resize_file(huge, WAV_MAX_FILE_SIZE + 1);
    EXPECT_STREQ(MPASoundAdd("Gear", huge.c_str(), false, NAN, NAN, NAN, NAN, NAN), "Failed loading the sound file");
    EXPECT_TRUE(Contains(Messages("ERROR"), "Could not load sound 'Gear' from file '" + huge + "': WAV file too large"));
    // No file at all.
    host.ClearLog();
    const std::string missing = (m_dir / "missing.wav").string();
    EXPECT_STREQ(MPASoundAdd("Gear", missing.c_str(), false, NAN, NAN, NAN, NAN, NAN), "Sound File not found");
    EXPECT_EQ(Messages("ERROR"), std::vector<std::string>{"Sound file not found: " + missing});

    // The sound loaded before is still the one played.
    const char *path = nullptr;
    EXPECT_STREQ(MPASoundEnumerate("Flap", &path), "Gear");
    EXPECT_EQ(std::string(path), (m_dir / kSimSounds[2].second).string());
}

TEST_F(SoundTest, WithTheSoundFunctionsHiddenSoundStaysOffAndNothingIsCalled)
{
    for (const bool all : {true, false}) {
        SCOPED_TRACE(all ? "all hidden" : "one hidden");
        if (all)
            host.SetSoundOffered(false);
        else
            host.SetSymbolOffered("XPLMSetAudioCone", false);
        Start();
        EXPECT_FALSE(MPASoundIsEnabled());
        EXPECT_EQ(gpXPLMPlayPCMOnBus, nullptr);  // all or none
        EXPECT_FALSE(MPASoundEnable(true));
        EXPECT_EQ(Messages("ERROR"),
                  std::vector<std::string>{"Could not attach to the XP sound system: X-Plane Sound functions "
                                           "unavailable (not XP12.04 or higher?)"});
        EXPECT_STREQ(MPASoundAdd("X", (m_dir / kSimSounds[0].second).c_str(), true, NAN, NAN, NAN, NAN, NAN),
                     "No sound system available");
        EXPECT_EQ(MPASoundEnumerate(nullptr, nullptr), nullptr);

        TestAircraft &ac = Flying("A320", 100.0f);
        ac.v[V_CONTROLS_THRUST_RATIO] = 1.0f;
        ac.v[V_GEAR_TIRE_ROTATION_SPEED_RPM] = 800.0f;
        for (int frame = 0; frame < 50; ++frame) {
            ac.v[V_CONTROLS_GEAR_RATIO] = static_cast<float>(frame) / 50.0f;
            host.StepFrames(1);
        }
        EXPECT_EQ(ac.SoundPlay("Gear", 1.0f), 0u);
        EXPECT_TRUE(host.SoundChannels().empty());
        EXPECT_TRUE(ac.sndChannels.empty());
        EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());

        aircraft.clear();
        MPAMultiplayerCleanup();
        host.Reset();
        host.SetSystemPath(m_dir.string());
        XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
        glob = GlobVars();
        glob.xpThread = std::this_thread::get_id();
    }
}

}  // namespace

namespace {

// The channels by id: ended ones leave gaps that close now and then; every channel left is found
// under its id with its own settings, in the order of the ids.
TEST(SoundChannels, EndedChannelsLeaveTheOthersFoundUnderTheirIds)
{
    SoundChannelMap map;
    constexpr uint64_t kCount = 40;
    for (uint64_t id = 1; id <= kCount; ++id)
        map.add(id * 3, SoundChannel{nullptr, nullptr, static_cast<float>(id), false, false});
    std::vector<bool> ended(kCount + 1, false);
    for (const uint64_t step : {2u, 3u, 4u, 5u}) {
        uint64_t n = 0;
        for (uint64_t id = 1; id <= kCount; ++id)
            if (!ended[id] && n++ % step == 0) {
                map.erase(id * 3);
                ended[id] = true;
            }
        map.erase(1000);  // unknown: nothing
        uint64_t live = 0;
        for (uint64_t id = 1; id <= kCount; ++id) {
            SoundChannel *chn = map.find(id * 3);
            EXPECT_EQ(chn == nullptr, ended[id]) << "id " << id * 3;
            if (chn != nullptr) {
                EXPECT_EQ(chn->vol, static_cast<float>(id));
                ++live;
            }
            EXPECT_EQ(map.find(id * 3 + 1), nullptr);
        }
        EXPECT_EQ(map.size(), live);
        std::vector<uint64_t> order;
        map.forEach([&](uint64_t id, SoundChannel &chn) {
            EXPECT_EQ(chn.vol * 3.0f, static_cast<float>(id));
            order.push_back(id);
        });
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        EXPECT_EQ(order.size(), live);
    }
    // After ended ones, new channels still come after every id given before.
    map.add(3 * kCount + 1, SoundChannel{nullptr, nullptr, 99.0f, false, false});
    ASSERT_NE(map.find(3 * kCount + 1), nullptr);
    EXPECT_EQ(map.find(3 * kCount + 1)->vol, 99.0f);
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find(3 * kCount + 1), nullptr);
}

}  // namespace
