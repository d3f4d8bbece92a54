// The host's records in a long run: instances, probes and sound channels that ended leave nothing
// behind (only what lives is kept), while their handles still read as ended.

#include "HostFixture.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using PlayFn = decltype(&XPLMPlayPCMOnBus);

int g_soundsDone = 0;

void SoundDone(void *, FMOD_RESULT)
{
    ++g_soundsDone;
}

// Bytes the process has allocated and not freed (0 where the allocator does not report it).
size_t BytesInUse()
{
    return mallinfo2().uordblks;
}

class RecordsTest : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
        m_object = XPLMLoadObject(WriteFile("a.obj", "A\n800\nOBJ\n").c_str());
        ASSERT_NE(m_object, nullptr);
        m_play = reinterpret_cast<PlayFn>(XPLMFindSymbol("XPLMPlayPCMOnBus"));
        ASSERT_NE(m_play, nullptr);
        for (int i = 0; i < 24; ++i)
            m_names.push_back("mpa/controls/a_rather_long_animation_dataref_name_" + std::to_string(i));
        for (const std::string &name : m_names)
            m_namePointers.push_back(name.c_str());
        m_namePointers.push_back(nullptr);
        g_soundsDone = 0;
    }

    // As a pilot's aircraft does in its life: an instance placed and destroyed, a probe, a sound
    // played to its end.
    void Round(int aircraft)
    {
        std::vector<XPLMInstanceRef> instances;
        std::vector<XPLMProbeRef> probes;
        const std::vector<float> values(m_names.size(), 0.5f);
        const XPLMDrawInfo_t at{sizeof(XPLMDrawInfo_t), 1, 2, 3, 0, 0, 0};
        for (int i = 0; i < aircraft; ++i) {
            instances.push_back(XPLMCreateInstance(m_object, m_namePointers.data()));
            XPLMInstanceSetPosition(instances.back(), &at, values.data());
            probes.push_back(XPLMCreateProbe(xplm_ProbeY));
            ASSERT_NE(m_play(m_sound.data(), static_cast<unsigned int>(m_sound.size() * sizeof(int16_t)),
                             FMOD_SOUND_FORMAT_PCM16, 44100, 1, 0, xplm_AudioExteriorEnvironment, SoundDone,
                             nullptr),
                      nullptr);
        }
        host.AdvanceTime(0.2);  // every sound has ended
        for (XPLMInstanceRef instance : instances)
            XPLMDestroyInstance(instance);
        for (XPLMProbeRef probe : probes)
            XPLMDestroyProbe(probe);
    }

    XPLMObjectRef m_object = nullptr;
    PlayFn m_play = nullptr;
    std::array<int16_t, 4096> m_sound{};  // 93 ms
    std::vector<std::string> m_names;
    std::vector<const char *> m_namePointers;
};

TEST_F(RecordsTest, EndedInstancesProbesAndChannelsLeaveNoRecordBehind)
{
    constexpr int kAircraft = 100;
    for (int i = 0; i < 10; ++i)
        Round(kAircraft);
    const size_t before = BytesInUse();
    if (before == 0)
        GTEST_SKIP() << "the allocator does not report the bytes in use";
    constexpr int kRounds = 100;  // 10,000 aircraft
    for (int i = 0; i < kRounds; ++i)
        Round(kAircraft);
    const size_t after = BytesInUse();
    EXPECT_EQ(g_soundsDone, (10 + kRounds) * kAircraft);
    EXPECT_TRUE(host.Instances().empty());
    EXPECT_EQ(host.ProbeCount(), 0);
    EXPECT_TRUE(host.SoundChannels().empty());
    // Kept for each: a record of some kilobytes (dataref names, the sound's first bytes). A few
    // bytes per aircraft stand for the allocator's own noise.
    EXPECT_LT(after, before + 64 * 1024) << "grew by " << (after - before) / (kRounds * kAircraft)
                                         << " bytes per aircraft";
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(RecordsTest, TheHandlesOfEndedElementsStillReadAsEnded)
{
    Round(2);
    XPLMInstanceRef instance = XPLMCreateInstance(m_object, m_namePointers.data());
    XPLMProbeRef probe = XPLMCreateProbe(xplm_ProbeY);
    FMOD_CHANNEL *channel = m_play(m_sound.data(), static_cast<unsigned int>(m_sound.size() * sizeof(int16_t)),
                                   FMOD_SOUND_FORMAT_PCM16, 44100, 1, 0, xplm_AudioExteriorEnvironment, nullptr,
                                   nullptr);
    ASSERT_NE(channel, nullptr);
    host.AdvanceTime(0.2);
    XPLMDestroyInstance(instance);
    XPLMDestroyProbe(probe);
    host.ClearErrors();

    const XPLMDrawInfo_t at{sizeof(XPLMDrawInfo_t), 1, 2, 3, 0, 0, 0};
    XPLMInstanceSetPosition(instance, &at, nullptr);
    XPLMDestroyProbe(probe);
    auto stop = reinterpret_cast<decltype(&XPLMStopAudio)>(XPLMFindSymbol("XPLMStopAudio"));
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop(channel), FMOD_ERR_INVALID_HANDLE);
    XPLMDestroyInstance(reinterpret_cast<XPLMInstanceRef>(reinterpret_cast<uintptr_t>(instance) + 1));
    EXPECT_EQ(host.Errors(), (std::vector<std::string>{"XPLMInstanceSetPosition: the instance was destroyed",
                                                       "XPLMDestroyProbe: the probe was destroyed",
                                                       "XPLMStopAudio: the channel has ended",
                                                       "XPLMDestroyInstance: invalid instance handle"}));
}

}  // namespace

namespace {

// Elements ended in between others, in several steps (the table closes its gaps now and then):
// every survivor is still found by its handle and takes its values, every ended one reads as ended.
TEST_F(RecordsTest, ElementsEndedBetweenOthersLeaveTheSurvivorsReachable)
{
    auto stop = reinterpret_cast<decltype(&XPLMStopAudio)>(XPLMFindSymbol("XPLMStopAudio"));
    auto volume = reinterpret_cast<decltype(&XPLMSetAudioVolume)>(XPLMFindSymbol("XPLMSetAudioVolume"));
    ASSERT_NE(stop, nullptr);
    ASSERT_NE(volume, nullptr);
    constexpr int kCount = 48;
    std::vector<XPLMInstanceRef> instances;
    std::vector<FMOD_CHANNEL *> channels;
    for (int i = 0; i < kCount; ++i) {
        instances.push_back(XPLMCreateInstance(m_object, m_namePointers.data()));
        channels.push_back(m_play(m_sound.data(), static_cast<unsigned int>(m_sound.size() * sizeof(int16_t)),
                                  FMOD_SOUND_FORMAT_PCM16, 44100, 1, 1, xplm_AudioExteriorEnvironment, nullptr,
                                  nullptr));
        ASSERT_NE(channels.back(), nullptr);
    }
    std::vector<bool> ended(kCount, false);
    // Every second, then every third of the rest, then every fifth: gaps above half on the way.
    for (const int step : {2, 3, 5}) {
        int n = 0;
        for (int i = 0; i < kCount; ++i) {
            if (ended[i] || n++ % step != 0)
                continue;
            XPLMDestroyInstance(instances[i]);
            EXPECT_EQ(stop(channels[i]), FMOD_OK);
            ended[i] = true;
        }
        host.StepFrames(1);  // the stopped channels end
        for (int i = 0; i < kCount; ++i) {
            host.ClearErrors();
            const std::vector<float> values(m_names.size(), static_cast<float>(i));
            const XPLMDrawInfo_t at{sizeof(XPLMDrawInfo_t), static_cast<float>(i), 0, 0, 0, 0, 0};
            XPLMInstanceSetPosition(instances[i], &at, values.data());
            const FMOD_RESULT result = volume(channels[i], 0.25f);
            EXPECT_EQ(result, ended[i] ? FMOD_ERR_INVALID_HANDLE : FMOD_OK) << "element " << i;
            EXPECT_EQ(host.Errors().size(), ended[i] ? 2u : 0u) << "element " << i;
        }
        size_t live = 0;
        for (const simhost::InstanceInfo &info : host.Instances()) {
            ++live;
            const int i = static_cast<int>(info.position.x);
            ASSERT_GE(i, 0);
            ASSERT_LT(i, kCount);
            EXPECT_FALSE(ended[i]);
            EXPECT_EQ(info.ref, instances[i]);
            EXPECT_EQ(info.values.front(), static_cast<float>(i));
        }
        EXPECT_EQ(live, static_cast<size_t>(std::count(ended.begin(), ended.end(), false)));
        EXPECT_EQ(host.SoundChannels().size(), live);
    }
}

}  // namespace
