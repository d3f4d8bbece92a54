// Push-to-talk key state and the capture of the next pressed key, on a fake keyboard.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <mutex>
#include <set>

#include "AudioPtt.h"
#include "KeyboardState.h"

namespace
{
// Checks how AudioPtt turns a configured key string into a key state and how it captures the next
// key held. Most tests put codes into a fake keyboard with hold, which replaces the whole held
// set, and AudioPtt picks them up through read as a bit map. A mutex guards the set because one
// test presses a key from a second thread, while the atomic count of reads shows whether and how
// often the keyboard was polled. The last two tests use the X11 reader and put DISPLAY back
// afterwards.
class FakeKeyboard : public KeyboardState
{
public:
    void read(KeyMap &keys) override
    {
        ++reads;
        keys.fill(0);
        std::lock_guard<std::mutex> lock(mutex);
        // One bit per key code, low bit first: code 37 sets bit 5 of byte 4, and code 255 the top
        // bit of byte 31.
        for (int code : down)
            keys[code / 8] |= uint8_t(1u << (code % 8));
    }
    void hold(std::set<int> codes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        down = std::move(codes);
    }
    std::atomic<int> reads{0};

private:
    std::mutex mutex;
    std::set<int> down;
};
} // namespace

TEST(AudioPtt, ConfiguredKeyOrLeftControlByDefault)
{
    auto keyboard = std::make_shared<FakeKeyboard>();
    AudioPtt ptt(keyboard);
    struct Row
    {
        const char *key;
        std::set<int> held;
        bool pressed;
    };
    // One AudioPtt serves all rows, so a refused key must also not leave the earlier one in force:
    // "256" comes after "0" with code 0 still held, and would read as pressed if it wrapped round
    // or were ignored. "abc" must not fall back to left Control (37), nor "0x25" be read as
    // hexadecimal 37.
    const Row rows[] = {
        {"", {37}, true},       {"", {36, 38}, false}, {"64", {64}, true},   {"64", {37}, false},
        {"255", {255}, true},   {"0", {0}, true},      {"256", {0}, false},  {"-1", {255}, false},
        {"abc", {37}, false},   {"6 4", {64}, false},  {"0x25", {37}, false}, {"37", {37, 64}, true},
    };
    for (const Row &row : rows)
    {
        ptt.setPttKey(row.key);
        keyboard->hold(row.held);
        EXPECT_EQ(ptt.isKeyPressed(), row.pressed) << "key \"" << row.key << "\"";
    }
}

TEST(AudioPtt, NextPressedKeyIsTheLowestHeld)
{
    auto keyboard = std::make_shared<FakeKeyboard>();
    AudioPtt ptt(keyboard);
    keyboard->hold({40, 12});
    EXPECT_EQ(ptt.getNextPressedKey(1.0), "12");
    keyboard->hold({255});
    EXPECT_EQ(ptt.getNextPressedKey(1.0), "255");
}

TEST(AudioPtt, NoTimeReturnsAtOnceWithoutReadingTheKeyboard)
{
    auto keyboard = std::make_shared<FakeKeyboard>();
    AudioPtt ptt(keyboard);
    // With a key held, even a single scan would return "50", so the empty answers show that the
    // time is checked first. NaN needs its own case because it compares false with everything.
    keyboard->hold({50});
    EXPECT_EQ(ptt.getNextPressedKey(0.0), "");
    EXPECT_EQ(ptt.getNextPressedKey(-2.0), "");
    EXPECT_EQ(ptt.getNextPressedKey(std::nan("")), "");
    EXPECT_EQ(keyboard->reads, 0);
}

TEST(AudioPtt, CodesBelowTheScannedRangeAreNotCapturedButCanBeTheKey)
{
    auto keyboard = std::make_shared<FakeKeyboard>();
    AudioPtt ptt(keyboard);
    keyboard->hold({5});
    // Taken before the call, so a slow machine can only lengthen the measured wait, never bring it
    // under 120 ms.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ptt.getNextPressedKey(0.12), "");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(120));
    EXPECT_GE(keyboard->reads, 2) << "polled while waiting";
    ptt.setPttKey("5");
    EXPECT_TRUE(ptt.isKeyPressed());
}

TEST(AudioPtt, KeyPressedWhileWaitingIsCaptured)
{
    auto keyboard = std::make_shared<FakeKeyboard>();
    AudioPtt ptt(keyboard);
    std::thread presser([&] {
        // The count goes up as a read begins, so at 2 the first scan has already finished with
        // nothing held. The key is then truly pressed during the wait.
        while (keyboard->reads < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        keyboard->hold({66});
    });
    EXPECT_EQ(ptt.getNextPressedKey(5.0), "66");
    presser.join();
}

TEST(AudioPtt, WithoutADisplayNoKeyIsDown)
{
    const char *saved = std::getenv("DISPLAY");
    std::string display = saved != nullptr ? saved : "";
    unsetenv("DISPLAY");
    X11KeyboardState keyboard;
    KeyMap keys;
    // Starts with every key down, so the zeros below prove that read cleared the whole map.
    keys.fill(0xFF);
    keyboard.read(keys);
    for (uint8_t byte : keys)
        EXPECT_EQ(byte, 0);
    if (saved != nullptr)
        setenv("DISPLAY", display.c_str(), 1);
}

// The real keymap reader against a virtual X server, when one can be started here.
TEST(AudioPtt, ReadsTheKeymapOfAnXDisplay)
{
    if (system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb or xdotool not installed";
    // A display number nobody else uses: from the process id.
    std::string display = ":" + std::to_string(200 + getpid() % 500);
    pid_t server = fork();
    if (server == 0)
    {
        // Returns only on failure; _exit then ends the child without running the exit handlers it
        // shares with the test process.
        execlp("Xvfb", "Xvfb", display.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(server, 0);
    const char *saved = std::getenv("DISPLAY");
    std::string savedDisplay = saved != nullptr ? saved : "";
    setenv("DISPLAY", display.c_str(), 1);
    std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // From here to the clean-up, results are only stored: a skip or a fatal check returns at once
    // and would leave the server running and DISPLAY changed.
    bool ready = access(socket.c_str(), F_OK) == 0;
    bool upBefore = false, down = false, upAfter = false;
    std::string captured;
    {
        // Closed before the server goes: Xlib ends a process whose display connection breaks.
        AudioPtt ptt(std::make_shared<X11KeyboardState>());
        upBefore = ready && !ptt.isKeyPressed();
        down = ready && system("xdotool keydown Control_L") == 0 && ptt.isKeyPressed();
        // Runs between keydown and keyup, while Control is still held on the server.
        captured = ready ? ptt.getNextPressedKey(1.0) : "";
        upAfter = ready && system("xdotool keyup Control_L") == 0 && !ptt.isKeyPressed();
    }

    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    if (saved != nullptr)
        setenv("DISPLAY", savedDisplay.c_str(), 1);
    else
        unsetenv("DISPLAY");
    if (!ready)
        GTEST_SKIP() << "Xvfb did not start";
    EXPECT_TRUE(upBefore);
    EXPECT_TRUE(down) << "left Control (keycode 37) reads as the default key";
    EXPECT_EQ(captured, "37");
    EXPECT_TRUE(upAfter);
}
