#pragma once

#include "XPLMDisplay.h"

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ConfigFile;

// A colour as the simulator's text drawing takes it: red, green, blue, each 0 to 1.
using MessageColour = std::array<float, 3>;

// The message window: a movable dark panel near the top left of the screen that shows the seven
// newest message lines and keeps a history of 300. Its visibility is stored in the configuration
// file ([General] DisplayMessageWindow) whenever it is shown or hidden.
//
// addMessage may be called from any thread; everything else runs on the simulator's main thread.
class MessageWindow
{
public:
    static constexpr int Columns = 100;       // characters per line
    static constexpr int LinesShown = 7;
    static constexpr size_t HistoryLength = 300;
    static constexpr int MaxTop = 750;
    static constexpr int MinTop = 15;

    // Creates the simulator window (shown or hidden as the configuration says) and adds the two
    // greeting lines. The configuration must outlive the window.
    explicit MessageWindow(ConfigFile &config);
    // Destroys the simulator window.
    ~MessageWindow();
    MessageWindow(const MessageWindow &) = delete;
    MessageWindow &operator=(const MessageWindow &) = delete;

    void show();
    void hide();
    bool visible() const;

    // Wraps the text into lines of at most 100 characters and adds them; any thread.
    void addMessage(const MessageColour &colour, const std::string &text);

    // The lines a text becomes: each line at most 100 characters, broken at the last blank at
    // position 16 to 100 (the blank is dropped) or at 100 when there is none; every continuation
    // starts with three blanks. An empty text gives no line.
    static std::vector<std::string> WrapText(const std::string &text);

    // The history, newest first.
    std::vector<std::pair<MessageColour, std::string>> Lines() const;
    XPLMWindowID WindowId() const { return m_window; }

private:
    void AddLine(const MessageColour &colour, std::string line);
    void SetVisible(bool visible);
    void Draw();
    int Click(int x, int y, XPLMMouseStatus status);

    static void DrawCallback(XPLMWindowID window, void *refcon);
    static int ClickCallback(XPLMWindowID window, int x, int y, XPLMMouseStatus status, void *refcon);
    static void KeyCallback(XPLMWindowID window, char key, XPLMKeyFlags flags, char virtualKey, void *refcon,
                            int losingFocus);
    static XPLMCursorStatus CursorCallback(XPLMWindowID window, int x, int y, void *refcon);
    static int WheelCallback(XPLMWindowID window, int x, int y, int wheel, int clicks, void *refcon);
    static int RightClickCallback(XPLMWindowID window, int x, int y, XPLMMouseStatus status, void *refcon);

    ConfigFile &m_config;
    XPLMWindowID m_window = nullptr;
    int m_charWidth = 0;
    int m_charHeight = 0;
    int m_top = 0;
    int m_left = 0;
    bool m_dragging = false;
    int m_mouseX = 0;
    int m_mouseY = 0;

    mutable std::mutex m_mutex;
    std::deque<std::pair<MessageColour, std::string>> m_lines; // newest first
};
