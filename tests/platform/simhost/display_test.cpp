// Drawing callbacks, windows, the drawing record, and menus.

#include "HostFixture.h"

namespace {

// The callbacks here append to this log, and the tests compare its order. It is at file scope
// because the callbacks are plain functions, and resetting the host does not empty it, so a test
// clears it first.
std::vector<std::string> g_drawn;

// Logs the phase number with b for before or a for after, such as 25b. A non-null refcon must
// point to text, which is then drawn, so one callback serves both the order checks and the drawing
// record.
int DrawPhase(XPLMDrawingPhase phase, int before, void *refcon)
{
    g_drawn.push_back(std::to_string(phase) + (before ? "b" : "a"));
    if (refcon != nullptr) {
        float green[3] = {0.0f, 1.0f, 0.0f};
        XPLMDrawString(green, 10, 20, static_cast<const char *>(refcon), nullptr, xplmFont_Basic);
    }
    return 1;
}

// Asks the host for the window's geometry instead of assuming it, so the recorded positions also
// show that the host passed the right window and bounds.
void DrawWindow(XPLMWindowID id, void *)
{
    g_drawn.push_back("window");
    int left = 0, top = 0, right = 0, bottom = 0;
    XPLMGetWindowGeometry(id, &left, &top, &right, &bottom);
    // The fifth argument switches on alpha blending, which the phase test reads back from the
    // recorded state.
    XPLMSetGraphicsState(0, 0, 0, 0, 1, 1, 0);
    XPLMDrawTranslucentDarkBox(left, top, right, bottom);
    float white[3] = {1, 1, 1};
    int wrap = 400;
    XPLMDrawString(white, left + 5, top - 20, "in the window", &wrap, xplmFont_Proportional);
}

int g_clicks = 0;
std::vector<std::string> g_keys;

// Adds position and status into one number, so one comparison checks that all three arrived. The
// sum is reset by the test that uses it.
int Click(XPLMWindowID, int x, int y, XPLMMouseStatus status, void *)
{
    g_clicks += x + y + status;
    return 1;
}

void Key(XPLMWindowID, char key, XPLMKeyFlags, char, void *, int)
{
    // Makes a string of one character from the key.
    g_keys.emplace_back(1, key);
}

XPLMCursorStatus Cursor(XPLMWindowID, int, int, void *)
{
    return xplm_CursorDefault;
}

int Wheel(XPLMWindowID, int, int, int, int, void *)
{
    return 0;
}

// A window's parameters with every callback given.
XPLMCreateWindow_t WindowParams(int structSize, int visible)
{
    XPLMCreateWindow_t params{};
    // States how long the caller's record is. With the older size, the right click callback set
    // below lies beyond the stated end, so it is not part of what the host is told about.
    params.structSize = structSize;
    params.left = 5;
    params.top = 700;
    params.right = 815;
    params.bottom = 600;
    params.visible = visible;
    params.drawWindowFunc = DrawWindow;
    params.handleMouseClickFunc = Click;
    params.handleKeyFunc = Key;
    params.handleCursorFunc = Cursor;
    params.handleMouseWheelFunc = Wheel;
    params.handleRightClickFunc = Click;
    return params;
}

// The result is null when the host refuses the record, which the tests with a short size rely on.
XPLMWindowID MakeWindow(int structSize, int visible)
{
    XPLMCreateWindow_t params = WindowParams(structSize, visible);
    return XPLMCreateWindowEx(&params);
}

// Registers the callbacks in an order different from the phase order, then checks that one frame
// sorts them: airplanes (25) come first, and the window is drawn between the before and after
// callbacks of phase 50.
TEST_F(HostTest, DrawsPhasesInOrderWithWindowsInTheWindowPhase)
{
    host.SetVersions(11410);  // the OpenGL renderer draws the legacy 3D phases
    g_drawn.clear();
    ASSERT_EQ(XPLMRegisterDrawCallback(DrawPhase, xplm_Phase_Window, 0, nullptr), 1);
    ASSERT_EQ(XPLMRegisterDrawCallback(DrawPhase, xplm_Phase_Airplanes, 1, const_cast<char *>("label")), 1);
    ASSERT_EQ(XPLMRegisterDrawCallback(DrawPhase, xplm_Phase_Window, 1, nullptr), 1);
    // 77 is no drawing phase. The call returns 0 and records the single error that is counted at
    // the end.
    EXPECT_EQ(XPLMRegisterDrawCallback(DrawPhase, 77, 1, nullptr), 0);
    MakeWindow(sizeof(XPLMCreateWindow_t), 1);
    host.StepFrames(1);
    EXPECT_EQ(g_drawn, (std::vector<std::string>{"25b", "50b", "window", "50a"}));

    const simhost::FrameDrawing frame = host.LastFrameDrawing();
    ASSERT_EQ(frame.strings.size(), 2u);
    EXPECT_EQ(frame.strings[0].text, "label");
    EXPECT_EQ(frame.strings[0].phase, xplm_Phase_Airplanes);
    EXPECT_EQ(frame.strings[0].window, nullptr);
    // No wrap width was passed for the label, which the record shows as -1.
    EXPECT_EQ(frame.strings[0].wrapWidth, -1);
    EXPECT_EQ(frame.strings[1].text, "in the window");
    // The window's left edge is 5 and its top 700, so the text lands at 5 + 5 = 10 and 700 - 20 =
    // 680.
    EXPECT_EQ(frame.strings[1].x, 10);
    EXPECT_EQ(frame.strings[1].y, 680);
    EXPECT_EQ(frame.strings[1].wrapWidth, 400);
    EXPECT_EQ(frame.strings[1].font, xplmFont_Proportional);
    ASSERT_EQ(frame.boxes.size(), 1u);
    EXPECT_EQ(frame.boxes[0].right, 815);
    ASSERT_EQ(frame.states.size(), 1u);
    EXPECT_EQ(frame.states[0].alphaBlending, 1);

    // The callback is removed by the phase, the before flag and the refcon it was registered with.
    EXPECT_EQ(XPLMUnregisterDrawCallback(DrawPhase, xplm_Phase_Airplanes, 1, const_cast<char *>("label")), 1);
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Airplanes, true), 0);
    // False asks for the after callbacks; the before callback of the same phase is counted
    // separately.
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Window, false), 1);
    EXPECT_TRUE(host.Errors().size() == 1);  // the unknown phase
}

TEST_F(HostTest, TheRendererDecidesWhichPhasesAreDrawn)
{
    struct Case
    {
        // Only the version is an input. The driver flag, the drawn phases and the number of
        // warnings are what the host must derive from it.
        int version;
        int modernDriver;
        std::vector<std::string> drawn;
        size_t warnings;
    };
    // The cases cover both renderers and both sides of 11500, where the modern 3D phase appears.
    // With the modern renderer, phases 25 and 30 are each left out with a warning; with OpenGL
    // they are drawn.
    const Case cases[] = {
        {12100, 1, {"31b", "50b"}, 2},         // modern: no legacy 3D phase, a warning for each
        {12000, 1, {"31b", "50b"}, 2},
        {11550, 0, {"25b", "30b", "31b", "50b"}, 0},  // OpenGL, with the modern 3D phase
        {11410, 0, {"25b", "30b", "50b"}, 0},          // before the modern 3D phase existed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        // The fixture resets the host once per test, not once per case, so the loop does it here.
        // Otherwise callbacks and warnings of one case would count in the next.
        host.Reset();
        host.SetVersions(c.version);
        EXPECT_EQ(host.GetInt("sim/graphics/view/using_modern_driver"), c.modernDriver);
        // The log belongs to this file, not to the host, so the reset above leaves it as it was.
        g_drawn.clear();
        for (const int phase : {xplm_Phase_Airplanes, xplm_Phase_LastScene, xplm_Phase_Modern3D, xplm_Phase_Window})
            XPLMRegisterDrawCallback(DrawPhase, phase, 1, nullptr);
        host.StepFrames(1);
        EXPECT_EQ(g_drawn, c.drawn);
        EXPECT_EQ(host.Warnings().size(), c.warnings);
        // Only a version without it refuses the modern 3D phase.
        EXPECT_EQ(host.Errors().size(), c.version < 11500 ? 1u : 0u);
    }
}

TEST_F(HostTest, WindowsKeepGeometryAndVisibilityAndAreDrawnOnlyWhenVisible)
{
    g_drawn.clear();
    // Size of the older record, 72 bytes, which ends where the first newer member begins.
    const int oldSize = static_cast<int>(offsetof(XPLMCreateWindow_t, decorateAsFloatingWindow));
    XPLMWindowID window = MakeWindow(oldSize, 0);
    ASSERT_NE(window, nullptr);
    // Four bytes less cuts into the refcon, so the record fits neither layout and no window is
    // made.
    EXPECT_EQ(MakeWindow(oldSize - 4, 1), nullptr);
    host.ClearErrors();
    host.StepFrames(1);
    // The window exists but was created hidden, so a frame must not call its draw function.
    EXPECT_TRUE(g_drawn.empty());

    XPLMSetWindowIsVisible(window, 1);
    // The order is left, top, right, bottom, and y grows upwards, so top 500 is greater than
    // bottom 400.
    XPLMSetWindowGeometry(window, 100, 500, 300, 400);
    host.StepFrames(1);
    EXPECT_EQ(g_drawn, std::vector<std::string>{"window"});
    const auto windows = host.Windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].id, window);
    EXPECT_TRUE(windows[0].visible);
    EXPECT_EQ(windows[0].top, 500);
    EXPECT_TRUE(windows[0].hasClick);
    EXPECT_TRUE(windows[0].hasKey);

    g_clicks = 0;
    g_keys.clear();
    // The point lies inside the new bounds, 100 to 300 across and 400 to 500 up. The sum to expect
    // is 110 + 450 + 1 = 561.
    EXPECT_TRUE(host.ClickWindow(window, 110, 450, xplm_MouseDown));
    EXPECT_EQ(g_clicks, 110 + 450 + xplm_MouseDown);
    // The character and the virtual key differ on purpose: the log must show the lower-case a,
    // which proves that the character was passed in its place.
    EXPECT_TRUE(host.PressKey(window, 'a', 0, 'A'));
    EXPECT_EQ(g_keys, std::vector<std::string>{"a"});

    int screenWidth = 0, screenHeight = 0;
    XPLMGetScreenSize(&screenWidth, &screenHeight);
    // The test sets no screen size, so these are the host's defaults.
    EXPECT_EQ(screenWidth, 1920);
    EXPECT_EQ(screenHeight, 1080);

    host.ClearErrors();
    XPLMDestroyWindow(window);
    EXPECT_TRUE(host.Windows().empty());
    // A destroyed window's handle can still be asked. It reports 0, and the error says destroyed
    // rather than invalid.
    EXPECT_EQ(XPLMGetWindowIsVisible(window), 0);
    EXPECT_EQ(host.Errors(), std::vector<std::string>{"XPLMGetWindowIsVisible: the window was destroyed"});
}

TEST_F(HostTest, AWindowNeedsEveryCallback)
{
    const int oldSize = static_cast<int>(offsetof(XPLMCreateWindow_t, decorateAsFloatingWindow));
    struct Case
    {
        const char *missing;
        // Clears one callback in an otherwise complete record. The lambdas capture nothing, so
        // they convert to this plain function pointer.
        void (*clear)(XPLMCreateWindow_t &);
        int structSize;
    };
    // Key and mouse wheel use the older size, so the rule is tested for both layouts. Right click
    // needs the full size, because its member lies beyond 72 bytes.
    const Case cases[] = {
        {"draw", [](XPLMCreateWindow_t &p) { p.drawWindowFunc = nullptr; }, sizeof(XPLMCreateWindow_t)},
        {"mouse click", [](XPLMCreateWindow_t &p) { p.handleMouseClickFunc = nullptr; }, sizeof(XPLMCreateWindow_t)},
        {"key", [](XPLMCreateWindow_t &p) { p.handleKeyFunc = nullptr; }, oldSize},
        {"cursor", [](XPLMCreateWindow_t &p) { p.handleCursorFunc = nullptr; }, sizeof(XPLMCreateWindow_t)},
        {"mouse wheel", [](XPLMCreateWindow_t &p) { p.handleMouseWheelFunc = nullptr; }, oldSize},
        {"right click", [](XPLMCreateWindow_t &p) { p.handleRightClickFunc = nullptr; }, sizeof(XPLMCreateWindow_t)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.missing);
        host.ClearErrors();
        // Built anew for each case, so exactly one callback is missing and the message names just
        // that one.
        XPLMCreateWindow_t params = WindowParams(c.structSize, 1);
        c.clear(params);
        EXPECT_EQ(XPLMCreateWindowEx(&params), nullptr);
        EXPECT_EQ(host.Errors(), std::vector<std::string>{std::string("XPLMCreateWindowEx: null callbacks (") +
                                                          c.missing + "); every callback must be given"});
    }
    // The older layout has no right click callback to give.
    host.ClearErrors();
    XPLMCreateWindow_t old = WindowParams(oldSize, 1);
    old.handleRightClickFunc = nullptr;
    EXPECT_NE(XPLMCreateWindowEx(&old), nullptr);
    EXPECT_TRUE(host.Errors().empty());
    // Counts the one accepted window, so the six refused attempts left none behind.
    EXPECT_TRUE(host.Windows().size() == 1);
}

// Calls the drawing functions straight from the test body, with no frame being stepped. The host
// must record an error for each, in call order.
TEST_F(HostTest, DrawingOutsideADrawCallbackIsRecorded)
{
    float white[3] = {1, 1, 1};
    XPLMDrawString(white, 0, 0, "nowhere", nullptr, xplmFont_Basic);
    XPLMDrawTranslucentDarkBox(0, 10, 10, 0);
    EXPECT_EQ(host.Errors(), (std::vector<std::string>{"XPLMDrawString: called outside drawing",
                                                       "XPLMDrawTranslucentDarkBox: called outside drawing"}));
}

std::vector<std::string> g_selected;

// The menu's refcon is text and the item's is a small number cast to a pointer, so one entry such
// as menu:2 shows that both were passed in the right places.
void MenuHandler(void *menuRef, void *itemRef)
{
    g_selected.push_back(std::string(static_cast<const char *>(menuRef)) + ":" +
                         std::to_string(reinterpret_cast<intptr_t>(itemRef)));
}

TEST_F(HostTest, MenusHoldItemsWithCheckStatesAndCallTheirHandler)
{
    g_selected.clear();
    XPLMMenuID plugins = XPLMFindPluginsMenu();
    EXPECT_EQ(plugins, host.PluginsMenu());
    // The returned index is the item's position in its menu and is what the submenu is attached to
    // below.
    const int index = XPLMAppendMenuItem(plugins, "My Plugin", nullptr, 0);
    ASSERT_EQ(index, 0);
    XPLMMenuID menu = XPLMCreateMenu("My Plugin", plugins, index, MenuHandler, const_cast<char *>("menu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(XPLMAppendMenuItem(menu, "First", reinterpret_cast<void *>(1), 0), 0);
    EXPECT_EQ(XPLMAppendMenuItem(menu, "Second", reinterpret_cast<void *>(2), 0), 1);
    XPLMCheckMenuItem(menu, 1, xplm_Menu_Checked);
    XPLMCheckMenuItem(menu, 0, xplm_Menu_Unchecked);
    // Starts as a value other than the expected one, so the check fails if the host leaves it
    // alone.
    XPLMMenuCheck state = xplm_Menu_NoCheck;
    XPLMCheckMenuItemState(menu, 1, &state);
    EXPECT_EQ(state, xplm_Menu_Checked);

    auto menus = host.Menus();
    // The Plugins menu comes first and the new one second. The item in the first menu and the
    // second menu's name refer to the same submenu.
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[0].items[0].name, "My Plugin");
    EXPECT_EQ(menus[0].items[0].submenu, menu);
    EXPECT_EQ(menus[1].name, "My Plugin");
    EXPECT_EQ(menus[1].items[0].check, xplm_Menu_Unchecked);
    EXPECT_EQ(menus[1].items[1].check, xplm_Menu_Checked);

    // Items are chosen by position, but the handler gets the item's refcon: position 1 is the
    // second item, whose refcon is 2. Position 2 is past the end, so the handler is not called.
    EXPECT_TRUE(host.SelectMenuItem(menu, 1));
    EXPECT_FALSE(host.SelectMenuItem(menu, 2));
    EXPECT_EQ(g_selected, std::vector<std::string>{"menu:2"});

    XPLMDestroyMenu(menu);
    // Fetched again, because the list taken earlier does not follow later changes.
    menus = host.Menus();
    ASSERT_EQ(menus.size(), 1u);
    // Destroying a submenu leaves its parent item in place and clears the link to it.
    EXPECT_EQ(menus[0].items[0].submenu, nullptr);
    XPLMCheckMenuItem(menu, 0, xplm_Menu_Checked);
    XPLMCheckMenuItem(plugins, 5, xplm_Menu_Checked);
    // A destroyed menu and a missing item in an existing menu get different messages.
    EXPECT_EQ(host.Errors(), (std::vector<std::string>{"XPLMCheckMenuItem: the menu was destroyed",
                                                       "XPLMCheckMenuItem: menu 'Plugins' has no item 5"}));
}

TEST_F(HostTest, RemovingAMenuItemMovesTheItemsBelowItUp)
{
    XPLMMenuID plugins = XPLMFindPluginsMenu();
    ASSERT_EQ(XPLMAppendMenuItem(plugins, "First", nullptr, 0), 0);
    ASSERT_EQ(XPLMAppendMenuItem(plugins, "Second", nullptr, 0), 1);
    // Attached to item 1, so the removal of item 0 below has to move the link as well.
    XPLMMenuID second = XPLMCreateMenu("Second", plugins, 1, MenuHandler, const_cast<char *>("second"));
    ASSERT_NE(second, nullptr);

    XPLMRemoveMenuItem(plugins, 0);
    auto menus = host.Menus();
    ASSERT_EQ(menus[0].items.size(), 1u);
    EXPECT_EQ(menus[0].items[0].name, "Second");
    EXPECT_EQ(menus[0].items[0].submenu, second);
    ASSERT_EQ(menus.size(), 2u);
    // The submenu's record of its parent item went from 1 to 0 together with the item; a stale 1
    // would point past the end.
    EXPECT_EQ(menus[1].parentItem, 0);

    XPLMDestroyMenu(second);
    // Removes the remaining item, now at position 0. The next call finds the menu empty, which
    // gives the one expected error.
    XPLMRemoveMenuItem(plugins, 0);
    XPLMRemoveMenuItem(plugins, 0);
    EXPECT_TRUE(host.Menus()[0].items.empty());
    EXPECT_EQ(host.Errors(), std::vector<std::string>{"XPLMRemoveMenuItem: menu 'Plugins' has no item 0"});
}

}  // namespace
