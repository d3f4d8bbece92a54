#include "KeyboardState.h"

#include <X11/Xlib.h>

namespace
{
// How long to wait before trying a display that could not be opened again.
constexpr std::chrono::seconds REOPEN_INTERVAL{5};
} // namespace

std::shared_ptr<KeyboardState> KeyboardState::createPlatform()
{
    return std::make_shared<X11KeyboardState>();
}

X11KeyboardState::X11KeyboardState() = default;

X11KeyboardState::~X11KeyboardState()
{
    if (m_display != nullptr)
        XCloseDisplay(static_cast<Display *>(m_display));
}

void X11KeyboardState::read(KeyMap &keys)
{
    keys.fill(0);
    // One connection of our own, used only under this lock: Xlib needs no thread set-up for it.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_display == nullptr)
    {
        auto now = std::chrono::steady_clock::now();
        if (now < m_nextOpenAttempt)
            return;
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr)
        {
            m_nextOpenAttempt = now + REOPEN_INTERVAL;
            return;
        }
    }
    char map[32];
    XQueryKeymap(static_cast<Display *>(m_display), map);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = static_cast<uint8_t>(map[i]);
}
