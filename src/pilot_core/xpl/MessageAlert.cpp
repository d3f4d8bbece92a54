/*
 * Keeps a list of timed texts and draws them as rows in one simulator window, created with the
 * first text and reused afterwards. A new text is formatted, stamped with its expiry time, trimmed
 * against the rows the screen has and then shown. From there the draw callback takes over: it
 * drops expired texts and hides the window once the list has run empty. The list, geometry and
 * drag state are globals under one mutex, so the functions ending in Locked expect the caller to
 * hold it; std::mutex must not be locked twice by one thread.
 */
#include "MessageAlert.h"

#include "CallbackGuard.h"
#include "Utility.h"

#include "XPLMGraphics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <list>
#include <mutex>

const MessageColour colRed = {1.0f, 0.2f, 0.2f};
const MessageColour colGray = {0.8f, 0.8f, 0.8f};
const MessageColour colGreen = {0.1f, 1.0f, 0.1f};
const MessageColour colYellow = {1.0f, 1.0f, 0.0f};
const MessageColour colWhite = {1.0f, 1.0f, 1.0f};

namespace
{
constexpr int kWidth = 400;
constexpr int kLineHeight = 40;
constexpr size_t kTextBuffer = 500;

struct AlertText
{
    // Absolute time on the NowMs clock, not a duration: a text added at 1000 for 5000 ms holds
    // 6000. Zero counts as expired.
    uint32_t expiry;
    MessageColour colour;
    std::string text;
};

std::list<AlertText> listTexts; // oldest first
std::mutex listTextsMutex;      // guards the list and the geometry
XPLMWindowID g_alertWindow = nullptr;
bool g_alertWindowVisible = false;
// Last known panel geometry. Draw and Click refresh it from the simulator, and ShowLocked reuses
// left and top, so a panel that was dragged reappears where the user put it.
int left = 0, top = 0, right = 0, bottom = 0;
// Mouse position of the last handled event, moved on by every drag step, so during a drag it is no
// longer where the button went down.
int mDownX = 0, mDownY = 0;
bool messageAlertDragging = false;
std::optional<uint32_t> fTimeRemove; // when the empty panel is hidden; none = not set

// The cut to 32 bits makes this clock wrap after about 49.7 days, so compare its values with
// Before and not with a plain less-than.
uint32_t NowMs() { return static_cast<uint32_t>(SystemUtility::GetTimerMilliseconds()); }

// Whether the 32-bit time a lies before b (differences taken modulo 2^32).
bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

void Draw()
{
    // Alpha blending and depth testing on; fog, textures, lighting, alpha testing and depth
    // writing off.
    XPLMSetGraphicsState(0, 0, 0, 0, 1, 1, 0);
    std::lock_guard<std::mutex> lock(listTextsMutex);
    XPLMGetWindowGeometry(g_alertWindow, &left, &top, &right, &bottom);
    XPLMDrawTranslucentDarkBox(left, top, right, bottom);

    int y = top - 20;
    const uint32_t now = NowMs();
    for (auto it = listTexts.begin(); it != listTexts.end(); y -= kLineHeight)
    {
        // The expiry moment itself still draws: with expiry 6000 the text shows at 6000 and goes
        // at 6001. Before sees differences of 2^31 ms (about 24.8 days) or more as past, so a
        // longer duration would expire at once.
        if (it->expiry == 0 || Before(it->expiry, now))
        {
            it = listTexts.erase(it);
            continue;
        }
        int wrap = kWidth;
        MessageColour colour = it->colour;
        XPLMDrawString(colour.data(), left, y, it->text.c_str(), &wrap, xplmFont_Proportional);
        // A text is on show, so a hide time left from an earlier empty frame no longer applies.
        fTimeRemove.reset();
        ++it;
    }
    if (!listTexts.empty())
        return;
    // Hiding takes two draws. The first that finds the list empty, say at 5000, only notes 5001; a
    // later one at 5016 hides the window. An alert drawn in between cancels this.
    if (fTimeRemove)
    {
        if (!Before(now, *fTimeRemove))
        {
            XPLMSetWindowIsVisible(g_alertWindow, 0);
            g_alertWindowVisible = false;
            fTimeRemove.reset();
        }
    }
    else
    {
        fTimeRemove = now + 1;
    }
}

int Click(int x, int y, XPLMMouseStatus status)
{
    std::lock_guard<std::mutex> lock(listTextsMutex);
    switch (status)
    {
    case xplm_MouseDown:
        mDownX = x;
        mDownY = y;
        messageAlertDragging = true;
        return 1;
    case xplm_MouseDrag:
        if (!messageAlertDragging)
            return 0;
        // Starts from the window's real position and adds the movement since the last event: from
        // (100, 100) to (110, 95) shifts all edges by +10 and -5, which keeps the size.
        XPLMGetWindowGeometry(g_alertWindow, &left, &top, &right, &bottom);
        left += x - mDownX;
        right += x - mDownX;
        top += y - mDownY;
        bottom += y - mDownY;
        mDownX = x;
        mDownY = y;
        XPLMSetWindowGeometry(g_alertWindow, left, top, right, bottom);
        return 1;
    case xplm_MouseUp:
        if (!messageAlertDragging)
            return 0;
        messageAlertDragging = false;
        return 1;
    default:
        return 0;
    }
}

void DrawCallback(XPLMWindowID, void *) { GuardCallback("the alert window's drawing", [] { Draw(); }); }

int ClickCallback(XPLMWindowID, int x, int y, XPLMMouseStatus status, void *)
{
    return GuardCallback("the alert window's mouse handler", 0, [&] { return Click(x, y, status); });
}

void KeyCallback(XPLMWindowID, char, XPLMKeyFlags, char, void *, int) {}
XPLMCursorStatus CursorCallback(XPLMWindowID, int, int, void *) { return xplm_CursorDefault; }
// Returning 0 leaves the wheel and right-click events to whatever lies beneath the panel.
int WheelCallback(XPLMWindowID, int, int, int, int, void *) { return 0; }
int RightClickCallback(XPLMWindowID, int, int, XPLMMouseStatus, void *) { return 0; }

// Shows the panel, sized for the texts held (lock held).
void ShowLocked()
{
    const int count = static_cast<int>(listTexts.size());
    if (g_alertWindow == nullptr)
    {
        int width = 0, height = 0;
        XPLMGetScreenSize(&width, &height);
        // On a 1920 by 1080 screen with two texts this gives left 1520, top 1030, right 1920 and
        // bottom 950.
        left = width - kWidth;
        top = height - 50;
        right = width;
        bottom = top - count * kLineHeight;

        XPLMCreateWindow_t params{};
        params.structSize = sizeof(params);
        params.left = left;
        params.top = top;
        params.right = right;
        params.bottom = bottom;
        params.visible = 1;
        params.drawWindowFunc = &DrawCallback;
        params.handleMouseClickFunc = &ClickCallback;
        params.handleKeyFunc = &KeyCallback;
        params.handleCursorFunc = &CursorCallback;
        params.handleMouseWheelFunc = &WheelCallback;
        params.refcon = nullptr;
        params.decorateAsFloatingWindow = xplm_WindowDecorationNone;
        params.layer = xplm_WindowLayerFlightOverlay;
        params.handleRightClickFunc = &RightClickCallback;
        g_alertWindow = XPLMCreateWindowEx(&params);
    }
    else
    {
        if (!g_alertWindowVisible)
            XPLMSetWindowIsVisible(g_alertWindow, 1);
        // Only the height follows the number of texts; the top left corner stays. Draw never
        // resizes, so the panel shrinks after expiries only when the next alert comes.
        right = left + kWidth;
        bottom = top - count * kLineHeight;
        XPLMSetWindowGeometry(g_alertWindow, left, top, right, bottom);
    }
    // If creation failed, the handle is still null and the next alert tries again.
    g_alertWindowVisible = g_alertWindow != nullptr;
}

// Rows of the panel that the screen shows: from the panel's top (where a new panel goes) down to
// the screen's bottom, at least one (lock held).
size_t RowsShownLocked()
{
    int width = 0, height = 0;
    XPLMGetScreenSize(&width, &height);
    // A top above the screen's edge is capped at the screen height. A height of 1080 gives a new
    // panel 1030 / 40 = 25 rows.
    const int panelTop = g_alertWindow != nullptr ? std::min(top, height) : height - 50;
    return static_cast<size_t>(std::max(1, panelTop / kLineHeight));
}

void AddLocked(uint32_t durationMs, const MessageColour &colour, std::string text)
{
    // Added before the trimming so that it counts as a row itself. At least one row is always
    // allowed, so the newest text survives.
    listTexts.push_back(AlertText{NowMs() + durationMs, colour, std::move(text)});
    // The panel holds no more than the screen shows; the oldest texts go first.
    const size_t rows = RowsShownLocked();
    while (listTexts.size() > rows)
        listTexts.pop_front();
    // Must follow the trimming, because the panel's height is computed from the texts left.
    ShowLocked();
}
} // namespace

const MessageColour &MessageColourByName(const std::string &name)
{
    if (name == "red")
        return colRed;
    if (name == "gray")
        return colGray;
    if (name == "green")
        return colGreen;
    if (name == "yellow")
        return colYellow;
    return colWhite;
}

void CreateMsgWindow(uint32_t durationMs, const MessageColour &colour, const char *format, ...)
{
    if (format == nullptr)
        return;
    char buffer[kTextBuffer];
    va_list args;
    va_start(args, format);
    // Formatted before the lock is taken. A longer result is cut to fit the buffer, and only a
    // negative return, a formatting error, drops the message.
    const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (written < 0)
        return;
    std::lock_guard<std::mutex> lock(listTextsMutex);
    AddLocked(durationMs, colour, buffer);
}

void CreateMsgWindowText(uint32_t durationMs, const MessageColour &colour, const std::string &text)
{
    CreateMsgWindow(durationMs, colour, "%s", text.c_str());
}

void DestroyMsgWindow()
{
    std::lock_guard<std::mutex> lock(listTextsMutex);
    listTexts.clear();
    if (g_alertWindow != nullptr)
        XPLMDestroyWindow(g_alertWindow);
    // The null handle makes the next alert build a new panel at the default place, as a dragged
    // position is not kept.
    g_alertWindow = nullptr;
    g_alertWindowVisible = false;
    messageAlertDragging = false;
    fTimeRemove.reset();
}

XPLMWindowID MsgWindowId()
{
    std::lock_guard<std::mutex> lock(listTextsMutex);
    return g_alertWindow;
}

bool MsgWindowVisible()
{
    std::lock_guard<std::mutex> lock(listTextsMutex);
    // The flag this code maintains, not a query to the simulator; it stays true until Draw hides
    // the empty panel.
    return g_alertWindowVisible;
}

size_t MsgWindowTextCount()
{
    std::lock_guard<std::mutex> lock(listTextsMutex);
    // Expired texts are counted until the next Draw removes them.
    return listTexts.size();
}
