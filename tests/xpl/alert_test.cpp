// The alert boxes: texts that expire, the panel that hides itself, colours by name.

#include "HostFixture.h"

#include "MessageAlert.h"
#include "Utility.h"

#include <atomic>

namespace
{
// The tests' own wall clock in milliseconds. It runs on from test to test and is not set back, so
// a test may rely on time differences but not on a start value.
std::atomic<int64_t> g_wallClock{1'000'000};

class AlertTest : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The clock is replaced before InitTimer, so anything the timer takes from the wall clock
        // is already the test's value.
        SystemUtility::SetWallClockForTesting([] { return g_wallClock.load(); });
        SystemUtility::InitTimer();
    }
    void TearDown() override
    {
        // The panel goes while the host is still up, and it must go: the next test takes entry 0
        // of the host's windows for a panel of its own.
        DestroyMsgWindow();
        SystemUtility::SetWallClockForTesting({});
        HostTest::TearDown();
    }

    void Advance(int64_t ms) { g_wallClock += ms; }

    // Keeps only the panel's strings of the last frame, in the order they were drawn, so an index
    // into the result is a row counted from the top.
    std::vector<simhost::DrawnString> Drawn()
    {
        std::vector<simhost::DrawnString> strings;
        for (const auto &s : host.LastFrameDrawing().strings)
            if (s.window == MsgWindowId())
                strings.push_back(s);
        return strings;
    }
};

TEST_F(AlertTest, TextsExpireOneByOneAndThePanelHidesAfterTheLast)
{
    CreateMsgWindowText(8000, colYellow, "first");
    // A copy, so it keeps the one-row size. Heights count upwards from the bottom of a 1920 x 1080
    // screen: the top is 1030, and one row of 40 puts the bottom at 990.
    const simhost::WindowInfo created = host.Windows().at(0);
    EXPECT_EQ(created.left, 1920 - 400);
    EXPECT_EQ(created.right, 1920);
    EXPECT_EQ(created.top, 1080 - 50);
    EXPECT_EQ(created.bottom, 1080 - 50 - 40);
    Advance(1000);
    CreateMsgWindowText(8000, colRed, "second");
    // The panel grows when the text is added, with no frame in between: two rows reach down to
    // 950.
    EXPECT_EQ(host.Windows().at(0).bottom, 1080 - 50 - 80);

    host.StepFrames(1);
    std::vector<simhost::DrawnString> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].text, "first");
    // A text is drawn 20 below the top of its row, so the first stands at 1010 and the second, one
    // row of 40 lower, at 970.
    EXPECT_EQ(drawn[0].y, 1080 - 50 - 20);
    EXPECT_EQ(drawn[0].x, 1920 - 400);
    EXPECT_EQ(drawn[0].wrapWidth, 400);
    EXPECT_EQ(drawn[0].font, xplmFont_Proportional);
    EXPECT_EQ(std::vector<float>(drawn[0].color, drawn[0].color + 3), (std::vector<float>{1.0f, 1.0f, 0.0f}));
    EXPECT_EQ(drawn[1].text, "second");
    EXPECT_EQ(drawn[1].y, 1080 - 50 - 60);

    // The second text is now 7001 ms old and stays within its 8000 ms.
    Advance(7001); // 8.001 s after the first
    host.StepFrames(1);
    drawn = Drawn();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].text, "second");
    EXPECT_EQ(drawn[0].y, 1080 - 50 - 60) << "a removed text still takes its row in that frame";
    host.StepFrames(1);
    EXPECT_EQ(Drawn().at(0).y, 1080 - 50 - 20);
    EXPECT_TRUE(MsgWindowVisible());

    Advance(1000); // 9.001 s after the first
    host.StepFrames(1);
    EXPECT_TRUE(Drawn().empty());
    EXPECT_TRUE(MsgWindowVisible()) << "hidden a frame later";
    Advance(2);
    host.StepFrames(1);
    EXPECT_FALSE(MsgWindowVisible());
    // Hidden, not destroyed: the host still lists the window, which is why the third text below
    // leaves the count at one.
    EXPECT_FALSE(host.Windows().at(0).visible);

    // The next alert shows the same panel again.
    CreateMsgWindowText(8000, colGreen, "third");
    EXPECT_EQ(host.Windows().size(), 1u);
    EXPECT_TRUE(host.Windows().at(0).visible);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(AlertTest, TextsAreShownAsTheyStandAndFormatsAreCut)
{
    // The first call takes a finished text, so its percent signs must come through untouched; the
    // other function takes a printf-style format.
    CreateMsgWindowText(8000, colWhite, "100% sure: %s %n");
    CreateMsgWindow(8000, colWhite, "%s", std::string(600, 'x').c_str());
    // A null format adds no text, so the count stays at two.
    CreateMsgWindow(8000, colWhite, nullptr);
    EXPECT_EQ(MsgWindowTextCount(), 2u);
    host.StepFrames(1);
    const auto drawn = Drawn();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].text, "100% sure: %s %n");
    EXPECT_EQ(drawn[1].text, std::string(499, 'x'));
}

TEST_F(AlertTest, ColoursByName)
{
    // Addresses are compared, so the lookup has to return the shared constants themselves, not
    // equal copies. Names are case-sensitive, and whatever is unknown or empty gives white.
    EXPECT_EQ(&MessageColourByName("red"), &colRed);
    EXPECT_EQ(&MessageColourByName("gray"), &colGray);
    EXPECT_EQ(&MessageColourByName("green"), &colGreen);
    EXPECT_EQ(&MessageColourByName("yellow"), &colYellow);
    EXPECT_EQ(&MessageColourByName("Red"), &colWhite);
    EXPECT_EQ(&MessageColourByName(""), &colWhite);
    EXPECT_EQ(colRed, (MessageColour{1.0f, 0.2f, 0.2f}));
    EXPECT_EQ(colGray, (MessageColour{0.8f, 0.8f, 0.8f}));
    EXPECT_EQ(colGreen, (MessageColour{0.1f, 1.0f, 0.1f}));
}

// The panel holds what the screen shows below its top, 40 pixels a text: a flood of texts keeps
// the newest, pushes out the oldest, and draws no more than fit.
TEST_F(AlertTest, ThePanelHoldsNoMoreTextsThanTheScreenShowsTheOldestGoFirst)
{
    // 1030 / 40 is 25 in whole rows, which puts the bottom at 30; a 26th row would end at -10,
    // below the screen.
    const size_t rows = (1080 - 50) / 40; // from the panel's top to the screen's bottom
    for (int i = 0; i < 2000; ++i)
        CreateMsgWindowText(8000, colWhite, "text " + std::to_string(i));
    EXPECT_EQ(MsgWindowTextCount(), rows);
    const simhost::WindowInfo panel = host.Windows().at(0);
    EXPECT_EQ(panel.top, 1080 - 50);
    EXPECT_EQ(panel.bottom, 1080 - 50 - static_cast<int>(rows) * 40);
    EXPECT_GE(panel.bottom, 0);
    host.StepFrames(1);
    const std::vector<simhost::DrawnString> drawn = Drawn();
    ASSERT_EQ(drawn.size(), rows);
    // With 25 rows left of 2000 texts, the first one kept is number 1975.
    EXPECT_EQ(drawn.front().text, "text " + std::to_string(2000 - rows));
    EXPECT_EQ(drawn.back().text, "text 1999");

    // Dragged down to the middle of the screen, it holds what fits below its new top.
    const int x = panel.left + 10, y = panel.top - 10;
    // The press lands 10 pixels inside the panel's top left corner, and the drag moves the pointer
    // straight down by 540. The top follows to 490, where 490 / 40 leaves 12 rows, so the 25 texts
    // have to shrink too.
    EXPECT_TRUE(host.ClickWindow(MsgWindowId(), x, y, xplm_MouseDown));
    EXPECT_TRUE(host.ClickWindow(MsgWindowId(), x, y - 540, xplm_MouseDrag));
    EXPECT_TRUE(host.ClickWindow(MsgWindowId(), x, y - 540, xplm_MouseUp));
    host.StepFrames(1);
    CreateMsgWindowText(8000, colWhite, "after the drag");
    EXPECT_EQ(MsgWindowTextCount(), static_cast<size_t>((1080 - 50 - 540) / 40));
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(AlertTest, DestroyingThePanelLeavesNoWindow)
{
    CreateMsgWindowText(8000, colWhite, "bye");
    ASSERT_EQ(host.Windows().size(), 1u);
    // Destroying drops the texts along with the window, so the next text starts a new panel
    // instead of bringing back old rows.
    DestroyMsgWindow();
    EXPECT_TRUE(host.Windows().empty());
    EXPECT_EQ(MsgWindowTextCount(), 0u);
    CreateMsgWindowText(8000, colWhite, "again");
    EXPECT_EQ(host.Windows().size(), 1u);
}
} // namespace
