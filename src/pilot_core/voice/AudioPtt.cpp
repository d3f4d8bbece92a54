/*
 * Tests one configured key in a snapshot of the keyboard, and polls such snapshots to capture the
 * next key pressed. The key code is atomic and needs no lock; m_captureMutex guards the count of
 * running captures and the cancel flag, through which cancelCaptures waits for them to end.
 */
#include "AudioPtt.h"

#include <chrono>
#include <thread>

#include "Log.h"
#include "NumberText.h"

namespace
{
bool keyDown(const KeyMap &keys, int code)
{
    // One bit per key, lowest bit first: code 37 is bit 5 of byte 4. A negative code must not get
    // here.
    return (keys[static_cast<size_t>(code) / 8] >> (code % 8)) & 1;
}
} // namespace

AudioPtt::AudioPtt(std::shared_ptr<KeyboardState> keyboard)
    : m_keyboard(keyboard ? std::move(keyboard) : KeyboardState::createPlatform()),
      m_key(AudioPlatform::DEFAULT_PTT_KEY)
{
}

AudioPtt::~AudioPtt()
{
    cancelCaptures();
}

void AudioPtt::cancelCaptures()
{
    std::unique_lock<std::mutex> lock(m_captureMutex);
    m_capturesCancelled = true;
    m_captureChanged.notify_all();
    // The wait releases the mutex, which each ending capture needs to lower the count.
    m_captureChanged.wait(lock, [this] { return m_capturesRunning == 0; });
}

void AudioPtt::setPttKey(const std::string &text)
{
    if (text.empty())
    {
        m_key = AudioPlatform::DEFAULT_PTT_KEY;
        return;
    }
    bool digitsOnly = text.find_first_not_of("0123456789") == std::string::npos;
    // The digit test refuses signs and spaces, the range test a number such as 256.
    std::optional<int> code = digitsOnly ? NumberText::TextToInt<int>(text) : std::nullopt;
    if (!code || *code < 0 || *code >= AudioPlatform::KEY_COUNT)
    {
        // The text comes from outside: log a short, printable form of it.
        std::string shown = text.substr(0, 32);
        for (char &c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                c = '?';
        sLog->Warn("Invalid push-to-talk key \"%s\": no key is used", shown.c_str());
        m_key = -1;
        return;
    }
    m_key = *code;
}

bool AudioPtt::isKeyPressed() const
{
    // Read once, so that a concurrent setPttKey cannot put -1 in place between the check and the
    // use.
    int code = m_key;
    if (code < 0)
        return false;
    KeyMap keys;
    m_keyboard->read(keys);
    return keyDown(keys, code);
}

std::string AudioPtt::getNextPressedKey(double seconds) const
{
    // Written as a negation so that NaN is refused too.
    if (!(seconds > 0.0))
        return "";
    // Beyond an hour nobody waits; the cap also keeps the duration arithmetic finite.
    if (seconds > 3600.0)
        seconds = 3600.0;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds));
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        if (m_capturesCancelled)
            return "";
        // Counted under the same lock as the check, so a capture either sees the cancellation or
        // is waited for.
        ++m_capturesRunning;
    }
    // Counted while it runs, so that cancelCaptures can wait for it to end.
    struct Running
    {
        const AudioPtt &ptt;
        ~Running()
        {
            std::lock_guard<std::mutex> lock(ptt.m_captureMutex);
            --ptt.m_capturesRunning;
            ptt.m_captureChanged.notify_all();
        }
    } running{*this};

    KeyMap keys;
    for (;;)
    {
        m_keyboard->read(keys);
        for (int code = AudioPlatform::FIRST_SCANNED_KEY; code <= AudioPlatform::LAST_SCANNED_KEY; ++code)
        {
            if (keyDown(keys, code))
                return NumberText::IntToText(code);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return "";
        {
            std::unique_lock<std::mutex> lock(m_captureMutex);
            // Serves as the polling pause and ends early on cancellation. The lock is released
            // before Running's destructor takes the same mutex.
            if (m_captureChanged.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_capturesCancelled; }))
                return "";
        }
        // No read follows a deadline that passed during the pause: with 0.02 seconds the keyboard
        // is read once.
        if (std::chrono::steady_clock::now() >= deadline)
            return "";
    }
}
