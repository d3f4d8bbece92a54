// The sound functions: found by name or hidden, channels that end and report it.

#include "HostFixture.h"

namespace {

// Shared by the tests of this file, in order of completion. A test that reads it must clear it
// first.
std::vector<int> g_completed;

void Completed(void *refcon, FMOD_RESULT status)
{
    // Packs both arguments into one number: refcon 2 ending with FMOD_OK, which is 0, gives 200.
    g_completed.push_back(static_cast<int>(reinterpret_cast<intptr_t>(refcon)) * 100 + status);
}

using PlayFn = decltype(&XPLMPlayPCMOnBus);

TEST_F(HostTest, TheSoundFunctionsAreOfferedByNameOrHidden)
{
    const char *const names[] = {"XPLMPlayPCMOnBus", "XPLMStopAudio", "XPLMSetAudioPosition",
                                 "XPLMSetAudioFadeDistance", "XPLMSetAudioVolume", "XPLMSetAudioCone"};
    for (const char *name : names)
        EXPECT_NE(XPLMFindSymbol(name), nullptr) << name;
    // One switch hides all six sound functions and leaves the others alone; SetSymbolOffered below
    // hides a single name.
    host.SetSoundOffered(false);
    for (const char *name : names)
        EXPECT_EQ(XPLMFindSymbol(name), nullptr) << name;
    EXPECT_NE(XPLMFindSymbol("XPLMCreateInstance"), nullptr);
    host.SetSymbolOffered("XPLMCreateInstance", false);
    EXPECT_EQ(XPLMFindSymbol("XPLMCreateInstance"), nullptr);
}

TEST_F(HostTest, ChannelsEndAfterTheirLengthOrOnTheFrameAfterAStop)
{
    g_completed.clear();
    auto play = reinterpret_cast<PlayFn>(XPLMFindSymbol("XPLMPlayPCMOnBus"));
    ASSERT_NE(play, nullptr);
    // The 22050 values are 11025 left and right pairs, and 11025 / 22050 is 0.5 s.
    std::vector<int16_t> samples(22050);  // 0.5 s of 16-bit stereo at 22050 Hz
    // The call takes the size in bytes, here 44100, not the number of samples.
    const unsigned int bytes = static_cast<unsigned int>(samples.size() * sizeof(int16_t));
    FMOD_CHANNEL *once = play(samples.data(), bytes, FMOD_SOUND_FORMAT_PCM16, 22050, 2, 0,
                              xplm_AudioExteriorEnvironment, Completed, reinterpret_cast<void *>(1));
    FMOD_CHANNEL *looping = play(samples.data(), bytes, FMOD_SOUND_FORMAT_PCM16, 22050, 2, 1,
                                 xplm_AudioExteriorEnvironment, Completed, reinterpret_cast<void *>(2));
    ASSERT_NE(once, nullptr);
    ASSERT_NE(looping, nullptr);
    // An unknown format gives null, starts no channel and records an error, so two channels are
    // expected below.
    EXPECT_EQ(play(samples.data(), bytes, 99, 22050, 2, 0, 0, nullptr, nullptr), nullptr);

    FMOD_VECTOR position{1, 2, 3}, velocity{4, 5, 6}, cone{0, 0, 1};
    EXPECT_EQ(XPLMSetAudioPosition(looping, &position, &velocity), FMOD_OK);
    EXPECT_EQ(XPLMSetAudioFadeDistance(looping, 30.0f, 10000.0f), FMOD_OK);
    EXPECT_EQ(XPLMSetAudioVolume(looping, 0.7f), FMOD_OK);
    EXPECT_EQ(XPLMSetAudioCone(looping, 90.0f, 180.0f, 0.5f, &cone), FMOD_OK);
    auto channels = host.SoundChannels();
    ASSERT_EQ(channels.size(), 2u);
    // Channels are listed in the order they were started, so index 1 is the looping one.
    EXPECT_EQ(channels[1].channel, looping);
    EXPECT_EQ(channels[1].bus, xplm_AudioExteriorEnvironment);
    EXPECT_TRUE(channels[1].loop);
    EXPECT_EQ(channels[1].position.z, 3.0f);
    EXPECT_EQ(channels[1].velocity.x, 4.0f);
    EXPECT_EQ(channels[1].maxFadeDistance, 10000.0f);
    EXPECT_EQ(channels[1].volume, 0.7f);
    EXPECT_EQ(channels[1].coneOutsideVolume, 0.5f);

    // A frame lasts 20 ms, so the sound of 0.5 s is still playing after 24 frames and ends on the
    // 25th.
    host.StepFrames(24);  // 0.48 s
    EXPECT_TRUE(g_completed.empty());
    host.StepFrames(1);
    // Only the first channel has ended. The looping one has the same length but plays on until it
    // is stopped.
    EXPECT_EQ(g_completed, std::vector<int>{100 + FMOD_OK});

    EXPECT_EQ(XPLMStopAudio(looping), FMOD_OK);
    EXPECT_EQ(g_completed.size(), 1u);  // not inside the call
    host.StepFrames(1);
    EXPECT_EQ(g_completed, (std::vector<int>{100, 200}));
    EXPECT_TRUE(host.SoundChannels().empty());
    // The handle is dead once its channel has ended: the call reports it in its result and in
    // Errors.
    EXPECT_EQ(XPLMSetAudioVolume(looping, 1.0f), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(host.Errors().size(), 2u);  // the bad format and the ended channel
}

// The host compares its own copy of the bytes with the caller's buffer when a sound ends, so the
// caller must leave the buffer untouched until the completion callback.
TEST_F(HostTest, AChannelKeepsTheBytesItWasGivenAndTheBufferMustHoldThemUntilTheEnd)
{
    g_completed.clear();
    auto play = reinterpret_cast<PlayFn>(XPLMFindSymbol("XPLMPlayPCMOnBus"));
    ASSERT_NE(play, nullptr);
    std::vector<uint8_t> kept = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> changed = {9, 8, 7, 6, 5, 4, 3, 2};
    // Eight bytes are four 16-bit samples here but eight 8-bit ones in the next call. Both sounds
    // are far shorter than one frame.
    ASSERT_NE(play(kept.data(), 8, FMOD_SOUND_FORMAT_PCM16, 8000, 1, 0, xplm_AudioExteriorEnvironment, Completed,
                   reinterpret_cast<void *>(1)),
              nullptr);
    ASSERT_NE(play(changed.data(), 8, FMOD_SOUND_FORMAT_PCM8, 8000, 1, 0, xplm_AudioExteriorEnvironment, Completed,
                   reinterpret_cast<void *>(2)),
              nullptr);
    const auto channels = host.SoundChannels();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].data, kept);
    EXPECT_EQ(channels[1].data, changed);
    EXPECT_EQ(channels[1].format, FMOD_SOUND_FORMAT_PCM8);

    // The channel's copy still holds 6 at this place, and that difference is what gets reported.
    changed[3] = 0;  // as if freed or reused while the sound still plays
    host.StepFrames(1);  // both end (4 and 8 samples at 8000 Hz)
    // The changed buffer does not alter the completion: the second sound still ends with FMOD_OK.
    EXPECT_EQ(g_completed, (std::vector<int>{100, 200}));
    // There is one message for two sounds, as the untouched buffer raises none.
    EXPECT_EQ(host.Errors(),
              std::vector<std::string>{"XPLMPlayPCMOnBus: the buffer of a sound changed before the sound ended"});
}

}  // namespace
