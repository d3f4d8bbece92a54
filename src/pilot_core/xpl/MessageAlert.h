#pragma once

#include "Log.h"
#include "MessageWindow.h"

#include "XPLMDisplay.h"

#include <cstdint>
#include <string>

// The alert boxes: one panel at the top right of the screen in which each message is shown for a
// limited time; it hides itself shortly after the last one has expired. It holds at most the rows
// that the screen shows below its top (40 pixels each); a new text beyond them pushes out the
// oldest. One panel per process, made with the first alert. Everything here runs on the
// simulator's main thread.

// Named message colours; any other name draws white.
extern const MessageColour colRed;
extern const MessageColour colGray;
extern const MessageColour colGreen;
extern const MessageColour colYellow;
extern const MessageColour colWhite;

// "red", "gray", "green", "yellow" (exact, case-sensitive); anything else is white.
const MessageColour &MessageColourByName(const std::string &name);

// Adds a text (printf-style, at most 499 characters) shown for the duration in milliseconds, and
// shows the panel. A null format adds nothing.
void CreateMsgWindow(uint32_t durationMs, const MessageColour &colour, const char *format, ...) XELT_PRINTF(3, 4);
// The same for a text shown as it stands (never used as a format).
void CreateMsgWindowText(uint32_t durationMs, const MessageColour &colour, const std::string &text);

// Destroys the panel and forgets its texts (the plugin is being disabled); the next alert makes a
// new one.
void DestroyMsgWindow();

// The panel (null until the first alert), whether it is shown, and the texts it holds.
XPLMWindowID MsgWindowId();
bool MsgWindowVisible();
size_t MsgWindowTextCount();
