// The message window: wrapping, history, the seven newest lines, colours, placement and dragging.

#include "HostFixture.h"

#include "ConfigFile.h"
#include "MessageAlert.h"
#include "MessageWindow.h"

#include "XPLMGraphics.h"

namespace
{
// Runs a MessageWindow against the simulated host and an empty configuration file, then reads the
// outcome back from the host's window list, the strings of the last frame and the stored settings.
// Text is drawn only when the host steps a frame, so tests call StepFrames before Drawn. Expected
// positions are computed from the font size the host reports, not from fixed pixel counts. The
// wrapping test calls the static WrapText and needs neither host nor window.
class MessageWindowTest : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        const std::string path = WriteFile("XELT_Pilot_Client.conf", "");
        config.SetPath(path, true);
        XPLMGetFontDimensions(xplmFont_Basic, &charWidth, &charHeight, nullptr);
    }

    // Strings drawn in the window during the last frame, top to bottom.
    std::vector<simhost::DrawnString> Drawn(XPLMWindowID window)
    {
        std::vector<simhost::DrawnString> strings;
        for (const auto &s : host.LastFrameDrawing().strings)
            if (s.window == window)
                strings.push_back(s);
        // The simulator's y grows upwards, so the largest y is the top line.
        std::sort(strings.begin(), strings.end(), [](const auto &a, const auto &b) { return a.y > b.y; });
        return strings;
    }

    ConfigFile config;
    int charWidth = 0;
    int charHeight = 0;
};

struct WrapCase
{
    const char *what;
    std::string text;
    std::vector<std::string> lines;
};

TEST(MessageWindowWrap, LinesOfAHundredCharactersBrokenAtABlankFromPositionSixteenOn)
{
    const std::string a97(97, 'a');
    std::string onlyEarlyBlank(150, 'b');
    onlyEarlyBlank[10] = ' ';
    std::string blankAt60(120, 'c');
    blankAt60[60] = ' ';
    // Continuation lines start with three blanks that count towards the 100 characters, so 250
    // characters split into 100, 97 and 53. With a blank at index 60, 60 characters stay, the
    // blank goes and 120 - 61 = 59 follow.
    const WrapCase cases[] = {
        {"250 characters without blanks", std::string(250, 'x'),
         {std::string(100, 'x'), "   " + std::string(97, 'x'), "   " + std::string(53, 'x')}},
        {"a blank before position 16 is not used", onlyEarlyBlank,
         {onlyEarlyBlank.substr(0, 100), "   " + onlyEarlyBlank.substr(100)}},
        {"the blank at the break is dropped", blankAt60, {std::string(60, 'c'), "   " + std::string(59, 'c')}},
        {"exactly 100 characters", std::string(100, 'd'), {std::string(100, 'd')}},
        {"empty", "", {}},
        {"a blank at position 100 ends the line", std::string(100, 'e') + " f", {std::string(100, 'e'), "   f"}},
    };
    for (const WrapCase &c : cases)
    {
        EXPECT_EQ(MessageWindow::WrapText(c.text), c.lines) << c.what;
        size_t kept = 0;
        for (const auto &line : c.lines)
            kept += line.size();
        // Wrapping may add at most the three-blank indent per line: for the 250 characters, 256
        // are kept and the limit is 250 + 3 * 3 = 259.
        EXPECT_LE(kept, c.text.size() + 3 * c.lines.size()) << c.what;
    }
}

TEST_F(MessageWindowTest, TheWindowSitsNearTheTopLeftBelowTheScreensTopAtMost750)
{
    struct Case
    {
        std::optional<int> windowHeight;
        int top;
    };
    // A height of 500 puts the top 18 lower, at 482. The same distance from 30 would give 12, but
    // 15 is the lowest top, also used without the dataref. That case comes last because it removes
    // what the earlier ones defined.
    for (const Case c : {Case{1080, 750}, Case{500, 482}, Case{30, 15}, Case{std::nullopt, 15}})
    {
        SCOPED_TRACE(c.windowHeight ? std::to_string(*c.windowHeight) : "no dataref");
        if (c.windowHeight)
        {
            host.DefineDataRef("sim/graphics/view/window_height", xplmType_Int, false);
            host.SetInt("sim/graphics/view/window_height", *c.windowHeight);
        }
        else
        {
            host.RemoveDataRef("sim/graphics/view/window_height");
        }
        MessageWindow window(config);
        const auto windows = host.Windows();
        // Each pass builds its own window, so a count of one also shows that the previous one was
        // removed when it went out of scope.
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0].left, 5);
        EXPECT_EQ(windows[0].top, c.top);
        EXPECT_EQ(windows[0].right, 100 * charWidth + 15);
        // Room for seven text lines plus 10 for the margins.
        EXPECT_EQ(windows[0].bottom, c.top - 7 * charHeight - 10);
        EXPECT_TRUE(windows[0].visible);
    }
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(MessageWindowTest, DrawsTheSevenNewestLinesNewestAtTheBottomInTheirColours)
{
    MessageWindow window(config);
    host.StepFrames(1);
    std::vector<simhost::DrawnString> drawn = Drawn(window.WindowId());
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].text, "XELT Pilot Core message window ready.");
    EXPECT_EQ(drawn[1].text, "You can disable it in the Plugins > XELT Pilot Client menu.");

    // With the two greeting lines this makes eleven lines, of which the newest seven, 3 to 9, are
    // shown. The double quotes are expected back as single ones.
    for (int i = 1; i <= 9; ++i)
        window.addMessage(i % 2 ? colRed : colGreen, "line " + std::to_string(i) + " says \"hi\"");
    host.StepFrames(1);
    drawn = Drawn(window.WindowId());
    ASSERT_EQ(drawn.size(), 7u);
    const int top = host.Windows()[0].top;
    for (int i = 0; i < 7; ++i)
    {
        const int number = 3 + i; // lines 3 to 9, oldest at the top
        EXPECT_EQ(drawn[i].text, "line " + std::to_string(number) + " says 'hi'");
        EXPECT_EQ(drawn[i].x, 5 + 5);
        // The newest line, i = 6, lies seven line heights below the top margin of 5; each older
        // one is a line height further up, so i = 0 is six higher.
        EXPECT_EQ(drawn[i].y, top - 5 - 7 * charHeight + (6 - i) * charHeight);
        const MessageColour &colour = number % 2 ? colRed : colGreen;
        EXPECT_EQ(std::vector<float>(drawn[i].color, drawn[i].color + 3),
                  std::vector<float>(colour.begin(), colour.end()));
        EXPECT_EQ(drawn[i].wrapWidth, -1);
        EXPECT_EQ(drawn[i].font, xplmFont_Basic);
    }
    ASSERT_EQ(host.LastFrameDrawing().boxes.size(), 1u);
    EXPECT_EQ(host.LastFrameDrawing().boxes[0].top, top);
}

TEST_F(MessageWindowTest, KeepsAHistoryOf300Lines)
{
    MessageWindow window(config);
    // Two greeting lines and 299 messages make 301, one over the limit, so the first greeting is
    // dropped and the second becomes the oldest.
    for (int i = 1; i <= 299; ++i)
        window.addMessage(colWhite, "message " + std::to_string(i));
    ASSERT_EQ(window.Lines().size(), 300u) << "two greeting lines and 298 messages, then one more";
    EXPECT_EQ(window.Lines().back().second, "You can disable it in the Plugins > XELT Pilot Client menu.");
    window.addMessage(colWhite, "message 300");
    // Lines() runs from newest to oldest. Message 300 has pushed out the last greeting, which
    // leaves messages 300 to 1.
    const auto lines = window.Lines();
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines.front().second, "message 300");
    EXPECT_EQ(lines.back().second, "message 1");
    // Empty text wraps to no lines, so the history stays as it was.
    window.addMessage(colWhite, "");
    EXPECT_EQ(window.Lines().front().second, "message 300");
}

TEST_F(MessageWindowTest, ShowingAndHidingAreStoredInTheConfiguration)
{
    // Written before the window is built, because the constructor takes its initial visibility
    // from this setting.
    config.WriteBool("General", "DisplayMessageWindow", false);
    MessageWindow window(config);
    EXPECT_FALSE(window.visible());
    EXPECT_FALSE(host.Windows()[0].visible);
    window.show();
    EXPECT_TRUE(window.visible());
    // The fallback passed is the opposite of the expected value, here and after hide(), so a
    // missing entry would fail the check.
    EXPECT_TRUE(config.GetBool("General", "DisplayMessageWindow", false));
    window.hide();
    EXPECT_FALSE(config.GetBool("General", "DisplayMessageWindow", true));
    host.StepFrames(1);
    EXPECT_TRUE(Drawn(window.WindowId()).empty());
}

TEST_F(MessageWindowTest, DraggingMovesTheWindowAndKeepsItsSize)
{
    MessageWindow window(config);
    const simhost::WindowInfo before = host.Windows()[0];
    EXPECT_TRUE(host.ClickWindow(window.WindowId(), 50, 700, xplm_MouseDown));
    // The pointer moves by +30 and -50 from where the button went down, and the window must follow
    // by the same amounts. The release is at the same point, so it adds no further movement.
    EXPECT_TRUE(host.ClickWindow(window.WindowId(), 80, 650, xplm_MouseDrag));
    EXPECT_TRUE(host.ClickWindow(window.WindowId(), 80, 650, xplm_MouseUp));
    const simhost::WindowInfo after = host.Windows()[0];
    EXPECT_EQ(after.left, before.left + 30);
    EXPECT_EQ(after.top, before.top - 50);
    // The same width as at creation, where the edges are 5 and 100 * charWidth + 15.
    EXPECT_EQ(after.right - after.left, 100 * charWidth + 10);
    EXPECT_EQ(after.top - after.bottom, 7 * charHeight + 10);
    EXPECT_TRUE(host.Errors().empty());
}
} // namespace
