/*
 * Shows a scrolling message history in a simulator window that can be dragged, and keeps its shown
 * or hidden state in the configuration. Messages are wrapped to the column limit and stored newest
 * first; the draw callback paints the newest lines from the bottom up. The static callbacks get
 * back to the object through the window's refcon, so the object must stay at its address while the
 * window exists. The mutex covers the stored lines only; position and drag state are used without
 * it, so the window callbacks must share one thread.
 */
#include "MessageWindow.h"

#include "CallbackGuard.h"
#include "ConfigFile.h"
#include "PluginSettings.h"

#include "XPLMDataAccess.h"
#include "XPLMGraphics.h"

#include <algorithm>

namespace
{
constexpr MessageColour kWhite = {1.0f, 1.0f, 1.0f};
// The search for a blank to break at goes no further left than this position.
constexpr size_t kLowestBreak = 16;
const char *const kContinuation = "   ";
} // namespace

MessageWindow::MessageWindow(ConfigFile &config) : m_config(config)
{
    // The character size must be known first, since the window's width and height are computed
    // from it.
    XPLMGetFontDimensions(xplmFont_Basic, &m_charWidth, &m_charHeight, nullptr);

    // Without the dataref, -18 goes through the same limits. A height of 1080 gives 1062 before
    // them, and MinTop is applied last.
    int top = -18;
    if (XPLMDataRef height = XPLMFindDataRef("sim/graphics/view/window_height"))
        top = XPLMGetDatai(height) - 18;
    top = std::min(top, MaxTop);
    if (top < MinTop + 1)
        top = MinTop;
    m_top = top;
    m_left = 5;

    XPLMCreateWindow_t params{};
    params.structSize = sizeof(params);
    params.left = m_left;
    params.top = m_top;
    // Right is a screen position: with left at 5 the width is Columns * m_charWidth + 10, the same
    // as Click sets while dragging. Change both together.
    params.right = Columns * m_charWidth + 15;
    params.bottom = m_top - LinesShown * m_charHeight - 10;
    params.visible = 1;
    params.drawWindowFunc = &MessageWindow::DrawCallback;
    params.handleMouseClickFunc = &MessageWindow::ClickCallback;
    params.handleKeyFunc = &MessageWindow::KeyCallback;
    params.handleCursorFunc = &MessageWindow::CursorCallback;
    params.handleMouseWheelFunc = &MessageWindow::WheelCallback;
    params.refcon = this;
    params.decorateAsFloatingWindow = xplm_WindowDecorationNone;
    params.layer = xplm_WindowLayerFlightOverlay;
    params.handleRightClickFunc = &MessageWindow::RightClickCallback;
    m_window = XPLMCreateWindowEx(&params);

    // Both calls also write the setting back and flush it, so a missing entry is stored as true on
    // the first start.
    if (m_config.GetBool(PluginSettings::General, PluginSettings::DisplayMessageWindow, true))
        show();
    else
        hide();

    addMessage(kWhite, "XELT Pilot Core message window ready.");
    addMessage(kWhite, "You can disable it in the Plugins > XELT Pilot Client menu.");
}

MessageWindow::~MessageWindow()
{
    if (m_window != nullptr)
        XPLMDestroyWindow(m_window);
}

void MessageWindow::SetVisible(bool visible)
{
    // Without a window the choice is still saved and applies at the next start.
    if (m_window != nullptr)
        XPLMSetWindowIsVisible(m_window, visible ? 1 : 0);
    m_config.WriteBool(PluginSettings::General, PluginSettings::DisplayMessageWindow, visible);
    m_config.Flush();
}

void MessageWindow::show() { SetVisible(true); }

void MessageWindow::hide() { SetVisible(false); }

bool MessageWindow::visible() const { return m_window != nullptr && XPLMGetWindowIsVisible(m_window) != 0; }

// Counts bytes and returns the pieces in reading order; an empty text gives no line at all.
std::vector<std::string> MessageWindow::WrapText(const std::string &text)
{
    std::vector<std::string> lines;
    std::string rest = text;
    const size_t columns = static_cast<size_t>(Columns);
    while (rest.size() > columns)
    {
        size_t cut = columns;
        // Starts one past the last column, so a blank right behind a full line still allows all
        // Columns characters. The lower bound of 16 keeps the search clear of the three-blank
        // indent; breaking there would make no progress and the loop would not end.
        for (size_t i = columns; i >= kLowestBreak; --i)
        {
            if (rest[i] == ' ')
            {
                cut = i;
                break;
            }
        }
        lines.push_back(rest.substr(0, cut));
        // One blank at the break is swallowed: with a blank at 40, characters 0 to 39 form the
        // line and 41 are removed. With no blank found the text is cut hard at Columns and nothing
        // is lost.
        const size_t next = rest[cut] == ' ' ? cut + 1 : cut;
        rest.erase(0, next);
        // A continuation is indented; nothing left after a blank at the break adds no line.
        if (!rest.empty())
            rest.insert(0, kContinuation);
    }
    if (!rest.empty())
        lines.push_back(rest);
    return lines;
}

void MessageWindow::addMessage(const MessageColour &colour, const std::string &text)
{
    for (std::string &line : WrapText(text))
        AddLine(colour, std::move(line));
}

void MessageWindow::AddLine(const MessageColour &colour, std::string line)
{
    // Double quotes become single ones before storing, so Lines returns the changed text too.
    std::replace(line.begin(), line.end(), '"', '\'');
    std::lock_guard<std::mutex> lock(m_mutex);
    // Drops the oldest line, at the back, before adding, so the history never exceeds
    // HistoryLength.
    if (m_lines.size() >= HistoryLength)
        m_lines.pop_back();
    m_lines.emplace_front(colour, std::move(line));
}

// Returns a copy made under the lock, newest first, which the caller can use without holding it.
std::vector<std::pair<MessageColour, std::string>> MessageWindow::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_lines.begin(), m_lines.end()};
}

void MessageWindow::Draw()
{
    int left = 0, top = 0, right = 0, bottom = 0;
    XPLMGetWindowGeometry(m_window, &left, &top, &right, &bottom);
    // Keeps the members in step with the real window, because Click moves it from m_left and m_top
    // without asking the simulator.
    m_left = left;
    m_top = top;
    XPLMDrawTranslucentDarkBox(left, top, right, bottom);

    std::lock_guard<std::mutex> lock(m_mutex);
    // Baseline of the bottom row, 5 pixels above the window's lower edge. The newest line goes
    // here and older ones above it, so the pieces of a wrapped message read downwards in order.
    int y = top - 5 - LinesShown * m_charHeight;
    const size_t shown = std::min(m_lines.size(), static_cast<size_t>(LinesShown));
    for (size_t i = 0; i < shown; ++i, y += m_charHeight)
    {
        MessageColour colour = m_lines[i].first;
        XPLMDrawString(colour.data(), left + 5, y, m_lines[i].second.c_str(), nullptr, xplmFont_Basic);
    }
}

int MessageWindow::Click(int x, int y, XPLMMouseStatus status)
{
    switch (status)
    {
    case xplm_MouseDown:
        m_mouseX = x;
        m_mouseY = y;
        m_dragging = true;
        return 1;
    case xplm_MouseDrag:
        if (!m_dragging)
            return 0;
        // Adds the movement since the last event, then takes the current point as the new
        // reference; keeping the first point would add earlier movement again at each step.
        m_left += x - m_mouseX;
        m_top += y - m_mouseY;
        m_mouseX = x;
        m_mouseY = y;
        // Right and bottom are rebuilt from the top left corner, so a drag cannot change the size.
        XPLMSetWindowGeometry(m_window, m_left, m_top, m_left + Columns * m_charWidth + 10,
                              m_top - LinesShown * m_charHeight - 10);
        return 1;
    case xplm_MouseUp:
        if (!m_dragging)
            return 0;
        m_dragging = false;
        return 1;
    default:
        return 0;
    }
}

void MessageWindow::DrawCallback(XPLMWindowID, void *refcon)
{
    GuardCallback("the message window's drawing", [refcon] { static_cast<MessageWindow *>(refcon)->Draw(); });
}

int MessageWindow::ClickCallback(XPLMWindowID, int x, int y, XPLMMouseStatus status, void *refcon)
{
    return GuardCallback("the message window's mouse handler", 0,
                         [&] { return static_cast<MessageWindow *>(refcon)->Click(x, y, status); });
}

void MessageWindow::KeyCallback(XPLMWindowID, char, XPLMKeyFlags, char, void *, int) {}

XPLMCursorStatus MessageWindow::CursorCallback(XPLMWindowID, int, int, void *) { return xplm_CursorDefault; }

int MessageWindow::WheelCallback(XPLMWindowID, int, int, int, int, void *) { return 0; }

int MessageWindow::RightClickCallback(XPLMWindowID, int, int, XPLMMouseStatus, void *) { return 0; }
