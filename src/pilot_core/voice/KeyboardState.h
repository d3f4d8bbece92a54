#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "AudioPlatform.h"

// The live state of the keyboard: key code k is bit (k % 8) of byte (k / 8).
using KeyMap = std::array<uint8_t, AudioPlatform::KEY_COUNT / 8>;

// Reads the keyboard. Implementations are safe to call from any thread.
class KeyboardState
{
public:
    virtual ~KeyboardState() = default;
    // Fills the map; every key reads as up when the keyboard cannot be read.
    virtual void read(KeyMap &keys) = 0;

    // The platform's reader.
    static std::shared_ptr<KeyboardState> createPlatform();
};

// The X11 keymap of the display named by $DISPLAY. Without a display every key is up; opening
// the display is retried at most every few seconds.
class X11KeyboardState : public KeyboardState
{
public:
    X11KeyboardState();
    ~X11KeyboardState() override;
    X11KeyboardState(const X11KeyboardState &) = delete;
    X11KeyboardState &operator=(const X11KeyboardState &) = delete;

    void read(KeyMap &keys) override;

private:
    std::mutex m_mutex;
    void *m_display = nullptr; // Display*
    std::chrono::steady_clock::time_point m_nextOpenAttempt{};
};
