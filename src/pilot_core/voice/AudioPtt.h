#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "KeyboardState.h"

// The push-to-talk key: its live state, and the capture of the next key the user presses when
// binding a new one. All operations may be called from any thread.
class AudioPtt
{
public:
    // Reads the platform keyboard when none is given.
    explicit AudioPtt(std::shared_ptr<KeyboardState> keyboard = nullptr);

    // The key as decimal key-code text; "" selects the default key (AudioPlatform::DEFAULT_PTT_KEY).
    // Any other text that is not a key code from 0 to 255 is refused with a warning and leaves
    // no key configured: isKeyPressed is then false until a valid key is set.
    void setPttKey(const std::string &text);

    // Reads the keyboard once: is the configured key down now?
    bool isKeyPressed() const;

    // Blocks the caller until a key is pressed or the time has passed, polling every 50 ms.
    // Returns the lowest pressed key code (scanning 8 to 255) as decimal text, or "". A time that
    // is not positive returns "" without reading the keyboard. A cancelled capture returns "".
    std::string getNextPressedKey(double seconds) const;

    // Ends the captures in progress (they return "") and waits until they have stopped reading
    // the keyboard; captures started later return "" at once. The engine calls it when it stops,
    // and the destructor does, so that no capture outlives the reader it uses.
    void cancelCaptures();

    ~AudioPtt();
    AudioPtt(const AudioPtt &) = delete;
    AudioPtt &operator=(const AudioPtt &) = delete;

private:
    std::shared_ptr<KeyboardState> m_keyboard;
    std::atomic<int> m_key; // -1: no valid key

    mutable std::mutex m_captureMutex;
    mutable std::condition_variable m_captureChanged;
    mutable int m_capturesRunning = 0;
    bool m_capturesCancelled = false;
};
