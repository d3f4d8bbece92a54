#include "TextMessageManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{
struct Recorder : ITextMessageListener
{
    explicit Recorder(std::vector<std::string> *log, std::string tag) : log(log), tag(std::move(tag)) {}
    void DisplaySimMessage(const std::string &text, const std::string &colour) override
    {
        log->push_back(tag + ":" + text + ":" + colour);
    }
    std::vector<std::string> *log;
    std::string tag;
};

struct Thrower : ITextMessageListener
{
    void DisplaySimMessage(const std::string &, const std::string &) override { throw std::runtime_error("boom"); }
};
} // namespace

TEST(TextMessageManager, WithoutListenersAMessageIsDropped)
{
    TextMessageManager manager;
    manager.DisplaySimMessage("hello", "green");
    int calls = 0;
    manager.ForEachListener([&](ITextMessageListener *) { ++calls; });
    EXPECT_EQ(calls, 0);
    ASSERT_NE(sTextMessageManager, nullptr);
}

TEST(TextMessageManager, ASecondListenerUnderTheSameNameIsIgnored)
{
    std::vector<std::string> seen;
    Recorder first(&seen, "first"), second(&seen, "second");
    TextMessageManager manager;
    manager.AddListener("XPLInterface", &first);
    manager.AddListener("XPLInterface", &second);
    manager.DisplaySimMessage("Lost communication with UI. Closing XELT connection.", "red");
    EXPECT_EQ(seen, (std::vector<std::string>{"first:Lost communication with UI. Closing XELT connection.:red"}));
}

TEST(TextMessageManager, EveryListenerGetsTheTextInNameOrder)
{
    std::vector<std::string> seen;
    Recorder b(&seen, "b"), a(&seen, "a");
    TextMessageManager manager;
    manager.AddListener("b", &b);
    manager.AddListener("a", &a);
    manager.DisplaySimMessage("text", "yellow");
    EXPECT_EQ(seen, (std::vector<std::string>{"a:text:yellow", "b:text:yellow"}));

    seen.clear();
    manager.DeleteListener("a");
    manager.DeleteListener("unknown");
    manager.DisplaySimMessage("again", "gray");
    EXPECT_EQ(seen, (std::vector<std::string>{"b:again:gray"}));
}

TEST(TextMessageManager, AThrowingListenerIsLoggedAndTheOthersStillGetTheText)
{
    LogCapture log;
    std::vector<std::string> seen;
    Thrower thrower;
    Recorder after(&seen, "z");
    TextMessageManager manager;
    manager.AddListener("a", &thrower);
    manager.AddListener("z", &after);
    EXPECT_NO_THROW(manager.DisplaySimMessage("text", "green"));
    EXPECT_EQ(seen, (std::vector<std::string>{"z:text:green"}));
    EXPECT_EQ(log.Count("ERR", "boom"), 1u);
}
