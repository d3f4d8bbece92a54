// The Plugins menu: three toggles, the configuration and the check marks.

#include "PluginFixture.h"

namespace plugintest
{
namespace
{
// Drives the plugin's three menu toggles through the host and checks that menu marks, stored
// configuration and message window agree. Checks reduces a menu to its marks in item order, so one
// comparison covers all three items and also catches a selection that changes a neighbour's mark.
// The tests cover toggling while enabled, starting from stored choices, and removal at unload.
std::vector<XPLMMenuCheck> Checks(const simhost::MenuInfo &menu)
{
    std::vector<XPLMMenuCheck> checks;
    for (const auto &item : menu.items)
        checks.push_back(item.check);
    return checks;
}

constexpr XPLMMenuCheck kOn = xplm_Menu_Checked;
constexpr XPLMMenuCheck kOff = xplm_Menu_Unchecked;

TEST_F(PluginTest, MenuItemsToggleTheConfigurationAndTheirCheckMarks)
{
    // The steps below build on each other: each expected triple carries over the marks left by the
    // selections before it.
    Load();
    // Seeded: alert boxes on, labels off; the message window is shown by default.
    simhost::MenuInfo menu = PluginMenu();
    ASSERT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(Checks(menu), (std::vector<XPLMMenuCheck>{kOn, kOn, kOff}));
    ASSERT_EQ(host.Windows().size(), 1u);
    EXPECT_TRUE(host.Windows()[0].visible);

    // Items are selected by position from 0, not by their itemRef, which starts at 1. The local
    // menu is a copy, so only its id is reused and the marks are fetched anew through
    // PluginMenu().
    ASSERT_TRUE(host.SelectMenuItem(menu.id, 0));
    // Hiding keeps the window registered, so index 0 stays valid.
    EXPECT_FALSE(host.Windows()[0].visible);
    EXPECT_TRUE(ConfigHas("DISPLAYMESSAGEWINDOW=0")) << ReadConfig();
    EXPECT_EQ(Checks(PluginMenu()), (std::vector<XPLMMenuCheck>{kOff, kOn, kOff}));

    ASSERT_TRUE(host.SelectMenuItem(menu.id, 1));
    EXPECT_TRUE(ConfigHas("DISPLAYSIMMESSAGE=0")) << ReadConfig();
    EXPECT_EQ(Checks(PluginMenu()), (std::vector<XPLMMenuCheck>{kOff, kOff, kOff}));

    ASSERT_TRUE(host.SelectMenuItem(menu.id, 2));
    EXPECT_TRUE(ConfigHas("AIRCRAFTLABEL=1")) << ReadConfig();
    EXPECT_EQ(Checks(PluginMenu()), (std::vector<XPLMMenuCheck>{kOff, kOff, kOn}));
    // A second selection of the same item must undo the first, in the file as well as in the mark.
    ASSERT_TRUE(host.SelectMenuItem(menu.id, 2));
    EXPECT_TRUE(ConfigHas("AIRCRAFTLABEL=0")) << ReadConfig();
    EXPECT_EQ(Checks(PluginMenu()), (std::vector<XPLMMenuCheck>{kOff, kOff, kOff}));

    ASSERT_TRUE(host.SelectMenuItem(menu.id, 0));
    EXPECT_TRUE(host.Windows()[0].visible);
    EXPECT_TRUE(ConfigHas("DISPLAYMESSAGEWINDOW=1")) << ReadConfig();
    EXPECT_EQ(Checks(PluginMenu()), (std::vector<XPLMMenuCheck>{kOn, kOff, kOff}));
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}

TEST_F(PluginTest, TheStoredChoicesHoldAtTheNextEnable)
{
    // Written before Load so that the enable reads it. Each value is the opposite of the state the
    // toggle test starts from (on, on, off), so a plugin that ignored the file would fail here.
    WriteConfig("[General]\nUILinkPort=0\nDisplayMessageWindow=0\nDisplaySimMessage=0\nAircraftLabel=1\n");
    Load();
    ASSERT_EQ(host.Windows().size(), 1u);
    EXPECT_FALSE(host.Windows()[0].visible);
    EXPECT_EQ(Checks(PluginMenu()), (std::vector<XPLMMenuCheck>{kOff, kOff, kOn}));
}

TEST_F(PluginTest, StopRemovesTheMenuFromThePluginsMenu)
{
    Load();
    host.UnloadPlugin();
    // Two menus exist while the plugin is loaded; the one left is the simulator's Plugins menu,
    // which must also have lost the item that opened the submenu.
    ASSERT_EQ(host.Menus().size(), 1u);
    EXPECT_TRUE(host.Menus()[0].items.empty());
    EXPECT_TRUE(host.LeftBehind().empty()) << Joined(host.LeftBehind());
}
} // namespace
} // namespace plugintest
