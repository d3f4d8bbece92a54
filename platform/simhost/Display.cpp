// Drawing: draw callbacks by phase (the legacy 3D phases only under the OpenGL renderer of
// simulators before 12000), windows with their callbacks, the record of drawn strings, boxes
// and graphics states, the camera, and menus with check states.

#include "HostState.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace simhost {

namespace {

// The phases a frame draws, in order (the local-map phases belong to a map view the host lacks).
constexpr int kFramePhases[] = {xplm_Phase_FirstScene, xplm_Phase_Terrain,      xplm_Phase_Airports,
                                xplm_Phase_Vectors,    xplm_Phase_Objects,      xplm_Phase_Airplanes,
                                xplm_Phase_LastScene,  xplm_Phase_Modern3D,     xplm_Phase_FirstCockpit,
                                xplm_Phase_Panel,      xplm_Phase_Gauges,       xplm_Phase_Window,
                                xplm_Phase_LastCockpit};

// The test is on the numeric range, so it relies on the SDK numbering the scene phases upwards
// from FirstScene to LastScene. Modern3D lies just past LastScene and does not count as legacy.
bool IsLegacy3DPhase(int phase)
{
    return phase >= xplm_Phase_FirstScene && phase <= xplm_Phase_LastScene;
}

// Inclusive lower bound for the Modern3D phase: at m_xplaneVersion 11499 IsKnownPhase refuses it,
// at 11500 it accepts it.
constexpr int kModern3DFirstVersion = 11500;

// A registration is identified by all four values together. The before flags are compared as truth
// values, so 1 and 5 match, and the same function with another refcon is a different registration.
bool SameCallback(const DrawCallback &a, XPLMDrawCallback_f callback, int phase, int before, void *refcon)
{
    return a.callback == callback && a.phase == phase && (a.before != 0) == (before != 0) && a.refcon == refcon;
}

// Size of the older window struct, which ends where decorateAsFloatingWindow begins.
// XPLMCreateWindowEx takes this as the smallest structSize it accepts.
constexpr int kOldWindowSize = static_cast<int>(offsetof(XPLMCreateWindow_t, decorateAsFloatingWindow));

}  // namespace

// Decides which phases can be registered, which is a wider set than those drawn: the local-map
// phases pass here although no frame reaches them.
bool HostImpl::IsKnownPhase(int phase) const
{
    // This has to come before the table search, because Modern3D is also in kFramePhases and would
    // otherwise be accepted at every version.
    if (phase == xplm_Phase_Modern3D)
        return m_xplaneVersion >= kModern3DFirstVersion;
    return std::find(std::begin(kFramePhases), std::end(kFramePhases), phase) != std::end(kFramePhases) ||
           phase == xplm_Phase_LocalMap3D || phase == xplm_Phase_LocalMap2D || phase == xplm_Phase_LocalMapProfile;
}

// A phase is drawn if it is in the frame table, known to this version and not a legacy 3D phase
// under the modern renderer. Draw and the warning in XPLMRegisterDrawCallback rest on the same
// legacy rule, so change them together.
bool HostImpl::IsDrawnPhase(int phase) const
{
    const bool inFrame = std::find(std::begin(kFramePhases), std::end(kFramePhases), phase) != std::end(kFramePhases);
    return inFrame && IsKnownPhase(phase) && !(ModernRenderer() && IsLegacy3DPhase(phase));
}

// Runs one frame. Each drawn phase gets a pass for the before callbacks and then one for the after
// callbacks, with m_drawPhase and m_drawWindow telling the drawing functions who is calling.
// m_frame is not cleared here, so what the callbacks draw is added to what it already holds.
void HostImpl::Draw()
{
    for (const int phase : kFramePhases) {
        if (!IsDrawnPhase(phase))
            continue;
        // Must be set before any callback runs: InsideDrawing tests it, and recorded strings and
        // boxes are stamped with it.
        m_drawPhase = phase;
        for (const int before : {1, 0}) {
            // A callback may register or unregister others: walk a copy, skip the ones gone.
            const std::vector<DrawCallback> callbacks = m_drawCallbacks;
            for (const auto &cb : callbacks) {
                if (cb.phase != phase || (cb.before != 0) != (before != 0))
                    continue;
                // The copy is taken anew for each pass. A callback registered during the before
                // pass of a phase is therefore missed by that pass but can run in the after pass
                // of the same frame, while one unregistered in mid-pass fails this search and is
                // skipped.
                const bool still = std::any_of(m_drawCallbacks.begin(), m_drawCallbacks.end(), [&](const DrawCallback &c) {
                    return SameCallback(c, cb.callback, cb.phase, cb.before, cb.refcon);
                });
                if (still)
                    Invoke("draw callback", [&] { cb.callback(phase, before, cb.refcon); });
            }
            // The windows are drawn between the two passes of the window phase, after its before
            // callbacks and ahead of its after callbacks, in order of creation.
            if (phase == xplm_Phase_Window && before == 1) {
                // The count is fixed before the loop, so a window created by a draw callback waits
                // for the next frame.
                const size_t count = m_windows.size();
                for (size_t i = 0; i < count; ++i) {
                    // The reference stays good even if the callback creates windows and the vector
                    // grows, because the vector holds pointers and destroying a window only clears
                    // its live flag.
                    Window &w = *m_windows[i];
                    // Tested when the window's turn comes, so a window that an earlier callback in
                    // this loop destroyed or hid is not drawn.
                    if (!w.live || !w.params.visible || w.params.drawWindowFunc == nullptr)
                        continue;
                    m_drawWindow = MakeHandle(HandleKind::Window, i);
                    Invoke("window draw callback", [&] { w.params.drawWindowFunc(m_drawWindow, w.params.refcon); });
                    // Reset so that what the after callbacks and later phases draw is not recorded
                    // as belonging to this window.
                    m_drawWindow = nullptr;
                }
            }
        }
    }
    // Back to the value that InsideDrawing takes as no frame in progress.
    m_drawPhase = -1;
}

// Guard for the functions that record drawing; they return without recording when it gives false.
// The comparison includes zero because FirstScene is phase 0, which is why the idle value is -1.
bool HostImpl::InsideDrawing(const char *function)
{
    if (m_drawPhase >= 0)
        return true;
    Error("%s: called outside drawing", function);
    return false;
}

// Counts registrations, not calls: a legacy phase callback is counted even when the renderer skips
// its phase, and one registered twice counts as two.
int HostImpl::DrawCallbackCount(XPLMDrawingPhase phase, bool before) const
{
    return static_cast<int>(std::count_if(m_drawCallbacks.begin(), m_drawCallbacks.end(), [&](const DrawCallback &c) {
        return c.phase == phase && (c.before != 0) == before;
    }));
}

// ---- windows

Window *HostImpl::ResolveWindow(XPLMWindowID id, const char *function) const
{
    // Callers must check for null, which means the handle did not lead to a live window.
    return LookupLive(m_windows, id, HandleKind::Window, function, "window");
}

std::vector<WindowInfo> HostImpl::Windows() const
{
    std::vector<WindowInfo> windows;
    for (size_t i = 0; i < m_windows.size(); ++i) {
        const Window &w = *m_windows[i];
        if (!w.live)
            continue;
        WindowInfo info;
        // The handle is built from the slot in m_windows, not from the position in the result.
        // With slots 0, 1 and 2 and slot 1 destroyed, the two entries carry the handles of slots 0
        // and 2, the same ones XPLMCreateWindowEx returned.
        info.id = MakeHandle(HandleKind::Window, i);
        info.left = w.params.left;
        info.top = w.params.top;
        info.right = w.params.right;
        info.bottom = w.params.bottom;
        info.visible = w.params.visible != 0;
        info.decoration = w.params.decorateAsFloatingWindow;
        info.layer = w.params.layer;
        info.hasDraw = w.params.drawWindowFunc != nullptr;
        info.hasClick = w.params.handleMouseClickFunc != nullptr;
        info.hasKey = w.params.handleKeyFunc != nullptr;
        info.hasCursor = w.params.handleCursorFunc != nullptr;
        info.hasWheel = w.params.handleMouseWheelFunc != nullptr;
        windows.push_back(info);
    }
    return windows;
}

// Delivers the click straight to the window's callback; neither the visible flag nor the geometry
// is compared with x and y. The result comes from Invoke, and the callback's own return value is
// dropped, so true does not mean that the window consumed the click.
bool HostImpl::ClickWindow(XPLMWindowID window, int x, int y, XPLMMouseStatus status)
{
    Window *w = ResolveWindow(window, "ClickWindow");
    if (w == nullptr || w->params.handleMouseClickFunc == nullptr)
        return false;
    const auto click = w->params.handleMouseClickFunc;
    void *refcon = w->params.refcon;
    return Invoke("window click callback", [&] { click(window, x, y, status, refcon); });
}

bool HostImpl::PressKey(XPLMWindowID window, char key, XPLMKeyFlags flags, char virtualKey)
{
    Window *w = ResolveWindow(window, "PressKey");
    if (w == nullptr || w->params.handleKeyFunc == nullptr)
        return false;
    const auto handler = w->params.handleKeyFunc;
    void *refcon = w->params.refcon;
    // The final 0 is the losing-focus argument: this is an ordinary key press, not a notice that
    // the keyboard focus is going away.
    return Invoke("window key callback", [&] { handler(window, key, flags, virtualKey, refcon, 0); });
}

// ---- menus

Menu *HostImpl::ResolveMenu(XPLMMenuID id, const char *function) const
{
    return LookupLive(m_menus, id, HandleKind::Menu, function, "menu");
}

// Takes a snapshot of the live menus. Items keep their order, so a position in info.items is the
// index that SelectMenuItem and the XPLM item functions expect, until an item is removed.
std::vector<MenuInfo> HostImpl::Menus() const
{
    std::vector<MenuInfo> menus;
    for (size_t i = 0; i < m_menus.size(); ++i) {
        const Menu &m = *m_menus[i];
        if (!m.live)
            continue;
        MenuInfo info;
        info.id = MakeHandle(HandleKind::Menu, i);
        info.name = m.name;
        info.parent = m.parent;
        info.parentItem = m.parentItem;
        for (const auto &item : m.items)
            info.items.push_back({item.name, item.itemRef, item.check, item.submenu});
        menus.push_back(std::move(info));
    }
    return menus;
}

bool HostImpl::SelectMenuItem(XPLMMenuID menu, int index)
{
    Menu *m = ResolveMenu(menu, "SelectMenuItem");
    // An index out of range or a menu without a handler gives a plain false, with no Error call
    // from here.
    if (m == nullptr || index < 0 || static_cast<size_t>(index) >= m->items.size() || m->handler == nullptr)
        return false;
    // Handler and both refs are read out before the call, since the handler may append or remove
    // items and so move or erase the item it was called for. The check state is left to the
    // plugin; selecting does not toggle it.
    const auto handler = m->handler;
    void *menuRef = m->menuRef;
    void *itemRef = m->items[static_cast<size_t>(index)].itemRef;
    return Invoke("menu handler", [&] { handler(menuRef, itemRef); });
}

}  // namespace simhost

using simhost::HandleKind;

// ---- drawing callbacks

XPLM_API int XPLMRegisterDrawCallback(XPLMDrawCallback_f inCallback, XPLMDrawingPhase inPhase, int inWantsBefore,
                                      void *inRefcon)
{
    SIMHOST_ENTER(0);
    if (inCallback == nullptr || !host.IsKnownPhase(inPhase)) {
        host.Error("%s: no callback or no such phase (%d)", __func__, inPhase);
        return 0;
    }
    // Only a warning: the registration still goes through and returns 1, but Draw skips the phase.
    if (host.ModernRenderer() && simhost::IsLegacy3DPhase(inPhase))
        host.Warning("%s: phase %d is a legacy 3D phase, which the modern renderer never draws", __func__, inPhase);
    // Duplicates are not filtered. Registering the same four values twice makes two entries, which
    // are called twice per pass and need two calls to unregister.
    host.m_drawCallbacks.push_back({inCallback, inPhase, inWantsBefore != 0 ? 1 : 0, inRefcon});
    return 1;
}

XPLM_API int XPLMUnregisterDrawCallback(XPLMDrawCallback_f inCallback, XPLMDrawingPhase inPhase, int inWantsBefore,
                                        void *inRefcon)
{
    SIMHOST_ENTER(0);
    auto &callbacks = host.m_drawCallbacks;
    // Finds the first match, so one call removes one registration. Phase, before flag and refcon
    // must be those given at registration.
    const auto it = std::find_if(callbacks.begin(), callbacks.end(), [&](const simhost::DrawCallback &c) {
        return simhost::SameCallback(c, inCallback, inPhase, inWantsBefore, inRefcon);
    });
    if (it == callbacks.end()) {
        host.Warning("%s: the callback is not registered (any more) for phase %d", __func__, inPhase);
        return 0;
    }
    callbacks.erase(it);
    return 1;
}

// ---- windows

XPLM_API XPLMWindowID XPLMCreateWindowEx(XPLMCreateWindow_t *inParams)
{
    SIMHOST_ENTER(nullptr);
    // structSize tells how much of the caller's struct may be read, so it is checked before any
    // other field. The null test has to stay first.
    if (inParams == nullptr || inParams->structSize < simhost::kOldWindowSize) {
        host.Error("%s: missing parameters or structSize too small", __func__);
        return nullptr;
    }
    // Every callback must be given; the right click one belongs to the newer layout.
    const bool newLayout = inParams->structSize >= static_cast<int>(sizeof(XPLMCreateWindow_t));
    std::string missing;
    // In each pair true means missing. newLayout is tested ahead of handleRightClickFunc because a
    // shorter struct ends before that field, and reading it would run past the caller's memory.
    const std::pair<bool, const char *> callbacks[] = {
        {inParams->drawWindowFunc == nullptr, "draw"},
        {inParams->handleMouseClickFunc == nullptr, "mouse click"},
        {inParams->handleKeyFunc == nullptr, "key"},
        {inParams->handleCursorFunc == nullptr, "cursor"},
        {inParams->handleMouseWheelFunc == nullptr, "mouse wheel"},
        {newLayout && inParams->handleRightClickFunc == nullptr, "right click"},
    };
    // Builds one list for the message: with the key and cursor callbacks null it reads "key,
    // cursor".
    for (const auto &[null, name] : callbacks)
        if (null)
            missing += std::string(missing.empty() ? "" : ", ") + name;
    if (!missing.empty()) {
        host.Error("%s: null callbacks (%s); every callback must be given", __func__, missing.c_str());
        return nullptr;
    }
    auto window = std::make_unique<simhost::Window>();
    // Copies no more than both sides have. Fields beyond a shorter struct keep the values the new
    // Window started with, and anything a caller's larger struct adds is ignored.
    const size_t size = std::min(sizeof(XPLMCreateWindow_t), static_cast<size_t>(inParams->structSize));
    std::memcpy(&window->params, inParams, size);
    host.m_windows.push_back(std::move(window));
    // The handle encodes the slot just filled. Slots are not removed or reused, so earlier handles
    // keep pointing at their own windows.
    return simhost::MakeHandle(HandleKind::Window, host.m_windows.size() - 1);
}

XPLM_API void XPLMDestroyWindow(XPLMWindowID inWindowID)
{
    SIMHOST_ENTER();
    // The slot stays in m_windows, since erasing it would shift the indices that the other handles
    // encode.
    if (simhost::Window *w = host.ResolveWindow(inWindowID, __func__))
        w->live = false;
}

XPLM_API void XPLMGetScreenSize(int *outWidth, int *outHeight)
{
    SIMHOST_ENTER();
    if (outWidth != nullptr)
        *outWidth = host.m_screenWidth;
    if (outHeight != nullptr)
        *outHeight = host.m_screenHeight;
}

XPLM_API void XPLMGetWindowGeometry(XPLMWindowID inWindowID, int *outLeft, int *outTop, int *outRight,
                                    int *outBottom)
{
    SIMHOST_ENTER();
    // If the window cannot be resolved, the out values are left untouched, so callers should set
    // them beforehand. Any out pointer may be null.
    const simhost::Window *w = host.ResolveWindow(inWindowID, __func__);
    if (w == nullptr)
        return;
    if (outLeft != nullptr)
        *outLeft = w->params.left;
    if (outTop != nullptr)
        *outTop = w->params.top;
    if (outRight != nullptr)
        *outRight = w->params.right;
    if (outBottom != nullptr)
        *outBottom = w->params.bottom;
}

XPLM_API void XPLMSetWindowGeometry(XPLMWindowID inWindowID, int inLeft, int inTop, int inRight, int inBottom)
{
    SIMHOST_ENTER();
    if (simhost::Window *w = host.ResolveWindow(inWindowID, __func__)) {
        w->params.left = inLeft;
        w->params.top = inTop;
        w->params.right = inRight;
        w->params.bottom = inBottom;
    }
}

XPLM_API int XPLMGetWindowIsVisible(XPLMWindowID inWindowID)
{
    SIMHOST_ENTER(0);
    const simhost::Window *w = host.ResolveWindow(inWindowID, __func__);
    // A window that cannot be resolved reads as not visible, so 0 alone does not tell a hidden
    // window from a destroyed one.
    return w != nullptr && w->params.visible != 0 ? 1 : 0;
}

XPLM_API void XPLMSetWindowIsVisible(XPLMWindowID inWindowID, int inIsVisible)
{
    SIMHOST_ENTER();
    if (simhost::Window *w = host.ResolveWindow(inWindowID, __func__))
        w->params.visible = inIsVisible != 0 ? 1 : 0;
}

// ---- graphics

XPLM_API void XPLMSetGraphicsState(int inEnableFog, int inNumberTexUnits, int inEnableLighting, int inEnableAlphaTesting,
                                   int inEnableAlphaBlending, int inEnableDepthTesting, int inEnableDepthWriting)
{
    SIMHOST_ENTER();
    if (!host.InsideDrawing(__func__))
        return;
    // The state is recorded in call order and not applied to any graphics context. Unlike boxes
    // and strings, it carries no phase or window.
    host.m_frame.states.push_back({inEnableFog, inNumberTexUnits, inEnableLighting, inEnableAlphaTesting,
                                   inEnableAlphaBlending, inEnableDepthTesting, inEnableDepthWriting});
}

XPLM_API void XPLMDrawTranslucentDarkBox(int inLeft, int inTop, int inRight, int inBottom)
{
    SIMHOST_ENTER();
    if (!host.InsideDrawing(__func__))
        return;
    // The window is null unless the box is drawn from a window's own draw callback, which
    // separates window content from that of plain draw callbacks.
    host.m_frame.boxes.push_back({host.m_drawPhase, host.m_drawWindow, inLeft, inTop, inRight, inBottom});
}

XPLM_API void XPLMDrawString(float *inColorRGB, int inXOffset, int inYOffset, const char *inChar,
                             int *inWordWrapWidth, XPLMFontID inFontID)
{
    SIMHOST_ENTER();
    if (!host.InsideDrawing(__func__))
        return;
    // Unlike the wrap width, colour and text are required; inColorRGB must point at three floats.
    if (inColorRGB == nullptr || inChar == nullptr) {
        host.Error("%s: no colour or no text", __func__);
        return;
    }
    simhost::DrawnString s;
    s.phase = host.m_drawPhase;
    s.window = host.m_drawWindow;
    s.color[0] = inColorRGB[0];
    s.color[1] = inColorRGB[1];
    s.color[2] = inColorRGB[2];
    s.x = inXOffset;
    s.y = inYOffset;
    s.text = inChar;
    // -1 marks a string drawn without a wrap width; otherwise the width is read through the
    // pointer at the time of the call.
    s.wrapWidth = inWordWrapWidth != nullptr ? *inWordWrapWidth : -1;
    s.font = inFontID;
    host.m_frame.strings.push_back(std::move(s));
}

XPLM_API void XPLMGetFontDimensions(XPLMFontID inFontID, int *outCharWidth, int *outCharHeight, int *outDigitsOnly)
{
    SIMHOST_ENTER();
    // Metrics are fixed: 7 by 11 for the proportional font and 8 by 12 for any other id, which is
    // not checked. Strings are not measured here, so layout code sees the same numbers on every
    // run.
    const bool proportional = inFontID == xplmFont_Proportional;
    if (outCharWidth != nullptr)
        *outCharWidth = proportional ? 7 : 8;
    if (outCharHeight != nullptr)
        *outCharHeight = proportional ? 11 : 12;
    if (outDigitsOnly != nullptr)
        *outDigitsOnly = 0;
}

XPLM_API void XPLMReadCameraPosition(XPLMCameraPosition_t *outCameraPosition)
{
    SIMHOST_ENTER();
    if (outCameraPosition != nullptr)
        *outCameraPosition = host.m_camera;
}

// ---- menus

XPLM_API XPLMMenuID XPLMFindPluginsMenu(void)
{
    SIMHOST_ENTER(nullptr);
    return host.PluginsMenu();
}

XPLM_API XPLMMenuID XPLMCreateMenu(const char *inName, XPLMMenuID inParentMenu, int inParentItem,
                                   XPLMMenuHandler_f inHandler, void *inMenuRef)
{
    SIMHOST_ENTER(nullptr);
    simhost::Menu *parent = nullptr;
    // A null parent is allowed and makes a menu that hangs on no item, with parentItem -1.
    if (inParentMenu != nullptr) {
        parent = host.ResolveMenu(inParentMenu, __func__);
        if (parent == nullptr)
            return nullptr;
        // The item must exist before its submenu is created. With two items in the parent, 0 and 1
        // are accepted and 2 is refused.
        if (inParentItem < 0 || static_cast<size_t>(inParentItem) >= parent->items.size()) {
            host.Error("%s: the parent menu has no item %d", __func__, inParentItem);
            return nullptr;
        }
    }
    auto menu = std::make_unique<simhost::Menu>();
    menu->name = inName != nullptr ? inName : "";
    menu->parent = inParentMenu;
    menu->parentItem = parent != nullptr ? inParentItem : -1;
    menu->handler = inHandler;
    menu->menuRef = inMenuRef;
    host.m_menus.push_back(std::move(menu));
    XPLMMenuID id = simhost::MakeHandle(HandleKind::Menu, host.m_menus.size() - 1);
    // The link is kept on both sides: the submenu knows its parent and item index, and the item
    // knows its submenu. Removing an item or destroying a menu has to update both. The parent
    // pointer is still good after the push_back because m_menus holds pointers.
    if (parent != nullptr)
        parent->items[static_cast<size_t>(inParentItem)].submenu = id;
    return id;
}

XPLM_API void XPLMDestroyMenu(XPLMMenuID inMenuID)
{
    SIMHOST_ENTER();
    simhost::Menu *menu = host.ResolveMenu(inMenuID, __func__);
    if (menu == nullptr)
        return;
    if (inMenuID == host.PluginsMenu()) {
        host.Error("%s: the Plugins menu belongs to the simulator", __func__);
        return;
    }
    menu->live = false;
    size_t index = 0;
    // Clears the parent item's side of the link so that it does not keep the handle of a dead
    // menu. The handle is decoded rather than resolved, which needs no live parent.
    if (simhost::DecodeHandle(menu->parent, HandleKind::Menu, host.m_menus.size(), index)) {
        for (auto &item : host.m_menus[index]->items)
            if (item.submenu == inMenuID)
                item.submenu = nullptr;
    }
}

XPLM_API int XPLMAppendMenuItem(XPLMMenuID inMenu, const char *inItemName, void *inItemRef, int inDeprecatedAndIgnored)
{
    SIMHOST_ENTER(-1);
    simhost::Menu *menu = host.ResolveMenu(inMenu, __func__);
    if (menu == nullptr)
        return -1;
    menu->items.push_back({inItemName != nullptr ? inItemName : "", inItemRef, xplm_Menu_NoCheck, nullptr});
    // The index of the new item: 0 for the first, 2 for the third. It is a position and not a
    // lasting id, so it drops by one whenever an item above is removed.
    return static_cast<int>(menu->items.size()) - 1;
}

XPLM_API void XPLMRemoveMenuItem(XPLMMenuID inMenu, int inIndex)
{
    SIMHOST_ENTER();
    simhost::Menu *menu = host.ResolveMenu(inMenu, __func__);
    if (menu == nullptr)
        return;
    if (inIndex < 0 || static_cast<size_t>(inIndex) >= menu->items.size()) {
        host.Error("%s: menu '%s' has no item %d", __func__, menu->name.c_str(), inIndex);
        return;
    }
    // A submenu hanging on the item stays alive (the plugin destroys it); it no longer has a parent
    // item, and the submenus of the items below move up with their items.
    if (XPLMMenuID submenu = menu->items[static_cast<size_t>(inIndex)].submenu) {
        size_t index = 0;
        // Done before the erase, while the item still holds the submenu's handle.
        if (simhost::DecodeHandle(submenu, HandleKind::Menu, host.m_menus.size(), index))
            host.m_menus[index]->parentItem = -1;
    }
    menu->items.erase(menu->items.begin() + inIndex);
    // Starts at the removed position, as the items before it did not move. After removing item 0
    // of three, the former item 2 sits at 1, and the submenu hanging on it gets parentItem 1
    // instead of 2.
    for (size_t i = static_cast<size_t>(inIndex); i < menu->items.size(); ++i) {
        size_t index = 0;
        if (menu->items[i].submenu != nullptr &&
            simhost::DecodeHandle(menu->items[i].submenu, HandleKind::Menu, host.m_menus.size(), index))
            host.m_menus[index]->parentItem = static_cast<int>(i);
    }
}

XPLM_API void XPLMCheckMenuItem(XPLMMenuID inMenu, int index, XPLMMenuCheck inCheck)
{
    SIMHOST_ENTER();
    simhost::Menu *menu = host.ResolveMenu(inMenu, __func__);
    if (menu == nullptr)
        return;
    if (index < 0 || static_cast<size_t>(index) >= menu->items.size()) {
        host.Error("%s: menu '%s' has no item %d", __func__, menu->name.c_str(), index);
        return;
    }
    // The value is stored as given, without a check that it is one of the SDK's check states.
    menu->items[static_cast<size_t>(index)].check = inCheck;
}

XPLM_API void XPLMCheckMenuItemState(XPLMMenuID inMenu, int index, XPLMMenuCheck *outCheck)
{
    SIMHOST_ENTER();
    simhost::Menu *menu = host.ResolveMenu(inMenu, __func__);
    // On a failed lookup or a bad index *outCheck is not written, so the caller's earlier value
    // remains.
    if (menu == nullptr || outCheck == nullptr)
        return;
    if (index < 0 || static_cast<size_t>(index) >= menu->items.size()) {
        host.Error("%s: menu '%s' has no item %d", __func__, menu->name.c_str(), index);
        return;
    }
    *outCheck = menu->items[static_cast<size_t>(index)].check;
}
