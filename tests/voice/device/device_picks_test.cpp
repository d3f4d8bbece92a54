// The pilot picks a device that cannot be opened (gone since the desktop program listed it). A
// failed microphone pick while the radio is quiet leaves the radio able to wake: the next
// controller is heard once the real microphone is picked. A failed output pick says in the log
// which device could not be opened.
#include "DeviceTestSupport.h"

using namespace devicetest;

namespace
{
constexpr double kSlackMs = 30.0;
} // namespace

class DevicePicks : public HeadsetTest
{
};

TEST_P(DevicePicks, FailedMicrophonePickWhileAsleep)
{
    SinkRecorder &headset = *m_headset;
    ASSERT_TRUE(headset.start()) << "harness: the headset's monitor records nothing";
    Pilot pilot;
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    // A first call, heard whole: the output has played; then quiet, and it falls asleep.
    std::this_thread::sleep_until(pilot.startedAt() + std::chrono::seconds(2));
    const Call first = pilot.call(Pilot::kFirstRadio, Ms(1000), kCallHz, kCallAmplitude);
    std::this_thread::sleep_for(Ms(2500));
    const double heardLevel = 0.3 * pilot.playedLevel(kCallAmplitude);
    const Hearing awake = hear(headset, first, heardLevel, -1.0, kSlackMs);
    ASSERT_GE(awake.firstPiecesHeard, 98) << "harness: the first call: " << awake.describe();
    ASSERT_TRUE(pilot.voice().audio().radioStack().suspended()) << "harness: the output did not fall asleep";

    pilot.voice().setAudioInput("unplugged-mic");
    std::this_thread::sleep_for(Ms(1000));
    const auto captures = server().captures();
    if (!captures.empty())
        GTEST_SKIP() << kindName(GetParam()) << " opens a microphone that is not there from another source ("
                     << captures.front().device << "): the pick does not fail";
    pilot.voice().setAudioInput("mic");
    std::this_thread::sleep_for(Ms(1000));

    // The next controller.
    const Call next = pilot.call(Pilot::kFirstRadio, Ms(1500), kCallHz, kCallAmplitude);
    std::this_thread::sleep_for(Ms(1500));
    const Hearing hearing = hear(headset, next, heardLevel, awake.delayMs, kSlackMs);
    // His own transmissions go out again.
    pilot.press();
    const auto pressed = Clock::now();
    std::this_thread::sleep_for(Ms(1500));
    pilot.release();
    const auto sent = pilot.firstSentTone(pressed, kMicHz, kSentToneLevel);
    std::cout << kindName(GetParam()) << ": the first call " << awake.describe() << "; the call after the picks "
              << hearing.describe() << "; transmitting "
              << (sent ? std::to_string(std::chrono::duration_cast<Ms>(*sent - pressed).count()) + " ms after the press"
                       : std::string("never"))
              << std::endl;
    EXPECT_GE(hearing.firstPiecesHeard, 98) << "the controller after the picks: " << hearing.describe()
                                            << "; awake delay " << awake.delayMs << " ms";
}

TEST_P(DevicePicks, FailedOutputPickNamesTheDevice)
{
    Pilot pilot;
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    std::this_thread::sleep_for(Ms(1000));
    const std::string device = "unplugged-headset";
    pilot.voice().setAudioOutput(device);
    std::this_thread::sleep_for(Ms(2000));
    const auto playbacks = server().playbacks();
    if (!playbacks.empty())
        GTEST_SKIP() << kindName(GetParam()) << " plays for an output that is not there on another device ("
                     << playbacks.front().device << "): the pick does not fail";
    // A line that names the device and says it could not be used.
    std::string named;
    std::stringstream lines(engineLog());
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.find(device) == std::string::npos)
            continue;
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        for (const char *word : {"fail", "could not", "cannot", "can't", "not open", "unavailable", "not found",
                                 "no such", "error", "lost"})
        {
            if (lower.find(word) != std::string::npos)
                named = line;
        }
    }
    std::cout << kindName(GetParam()) << ": the log's line: " << (named.empty() ? "none" : named) << std::endl;
    EXPECT_FALSE(named.empty()) << "no log line says that " << device << " could not be opened; the log's errors:\n"
                                << [&] {
                                       std::string errors;
                                       std::stringstream all(engineLog());
                                       std::string entry;
                                       while (std::getline(all, entry))
                                       {
                                           if (entry.find("[ERR]") != std::string::npos ||
                                               entry.find("[WRN]") != std::string::npos)
                                               errors += entry + "\n";
                                       }
                                       return errors;
                                   }();
}

XELT_ON_BOTH_SERVERS(DevicePicks);
