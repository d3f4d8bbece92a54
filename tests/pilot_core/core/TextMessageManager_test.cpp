/*
 * Checks that TextMessageManager passes each message to its registered listeners in the order of
 * their names, and that listeners can come and go at any time. The manager works with plain
 * pointers to listeners owned by the tests, so much of this concerns lifetimes: a listener
 * destroyed before its manager, a manager destroyed before its listener, and listeners destroyed
 * while another thread is sending. Recorder writes what it receives into a vector of the test,
 * which shows both the content and the order of the calls.
 */
#include "TextMessageManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

namespace
{
// Several recorders can share one vector, the tag telling them apart. The vector is borrowed, must
// outlive the recorder and is not locked, so this type suits tests with a single thread.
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
    // The name is already taken, so this call changes nothing and the first listener stays.
    manager.AddListener("XPLInterface", &second);
    manager.DisplaySimMessage("Lost communication with UI. Closing XELT connection.", "red");
    EXPECT_EQ(seen, (std::vector<std::string>{"first:Lost communication with UI. Closing XELT connection.:red"}));
}

TEST(TextMessageManager, EveryListenerGetsTheTextInNameOrder)
{
    std::vector<std::string> seen;
    Recorder b(&seen, "b"), a(&seen, "a");
    TextMessageManager manager;
    // Added in reverse, so that "a" before "b" in the result can only come from the names.
    manager.AddListener("b", &b);
    manager.AddListener("a", &a);
    manager.DisplaySimMessage("text", "yellow");
    EXPECT_EQ(seen, (std::vector<std::string>{"a:text:yellow", "b:text:yellow"}));

    seen.clear();
    manager.DeleteListener("a");
    // Deleting a name that was never added does nothing.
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
    // The name "a" puts the thrower first, so the text seen by "z" proves that delivery goes on
    // after the exception.
    manager.AddListener("a", &thrower);
    manager.AddListener("z", &after);
    EXPECT_NO_THROW(manager.DisplaySimMessage("text", "green"));
    EXPECT_EQ(seen, (std::vector<std::string>{"z:text:green"}));
    EXPECT_EQ(log.Count("ERR", "boom"), 1u);
}

TEST(TextMessageManager, AListenerDestroyedWithoutBeingDeletedIsNeverCalledAgain)
{
    // The listener's owner goes away (the plugin is stopped) without removing it; a message that
    // arrives afterwards on the network thread must not reach the freed object.
    std::vector<std::string> seen;
    TextMessageManager manager;
    auto listener = std::make_unique<Recorder>(&seen, "bridge");
    manager.AddListener("XPLInterface", listener.get());
    manager.DisplaySimMessage("one", "green");
    // Recorder has no destructor of its own, so leaving the manager rests on what the listener
    // base class does when it is destroyed.
    listener.reset();
    manager.DisplaySimMessage("two", "green");
    EXPECT_EQ(seen, (std::vector<std::string>{"bridge:one:green"}));
    int calls = 0;
    manager.ForEachListener([&](ITextMessageListener *) { ++calls; });
    EXPECT_EQ(calls, 0);

    // The name is free again for the next owner.
    Recorder next(&seen, "next");
    // If the old entry were still there, this listener would be ignored as a second one under the
    // same name.
    manager.AddListener("XPLInterface", &next);
    manager.DisplaySimMessage("three", "red");
    EXPECT_EQ(seen.back(), "next:three:red");
}

TEST(TextMessageManager, AListenerOutlivingItsManagerIsDestroyedCleanly)
{
    std::vector<std::string> seen;
    // Declared outside the block, so both managers are gone when it is destroyed and its
    // destructor must not reach for them.
    Recorder listener(&seen, "l");
    {
        TextMessageManager first, second;
        first.AddListener("a", &listener);
        first.AddListener("b", &listener);
        second.AddListener("a", &listener);
        // Removes one entry, not the listener as a whole: it stays under "b" in the first manager
        // and under "a" in the second, so each message arrives once.
        first.DeleteListener("a");
        first.DisplaySimMessage("from first", "gray");
        second.DisplaySimMessage("from second", "gray");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"l:from first:gray", "l:from second:gray"}));
}

TEST(TextMessageManager, ListenersComeAndGoWhileAnotherThreadSends)
{
    // Messages are sent non-stop on another thread (the network thread) while listeners are made,
    // registered and destroyed; a listener that removes itself first thing in its destructor is
    // never called once that removal has returned.
    struct Owner : ITextMessageListener
    {
        Owner(TextMessageManager &manager, std::string name) : manager(manager), name(std::move(name))
        {
            // Registered in the constructor body, when all members are ready, because the sender
            // thread may call this object at once.
            manager.AddListener(this->name, this);
        }
        ~Owner() override
        {
            // Has to come first. It may return only when no call to this object is still running;
            // left to the base destructor, the removal would come after alive and name are already
            // destroyed.
            manager.DeleteListener(name);
            alive.store(false);
        }
        void DisplaySimMessage(const std::string &, const std::string &) override
        {
            EXPECT_TRUE(alive.load());
        }
        TextMessageManager &manager;
        std::string name;
        std::atomic<bool> alive{true};
    };
    TextMessageManager manager;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop.load())
            manager.DisplaySimMessage("text", "green");
    });
    for (int i = 0; i < 300; ++i)
    {
        // Destroyed at the end of each round, so only one owner is registered at a time and its
        // name is free when it comes up again.
        auto owner = std::make_unique<Owner>(manager, i % 2 == 0 ? "XPLInterface" : "other");
        std::this_thread::yield();
    }
    stop.store(true);
    // The sender uses manager and stop by reference, so it must have ended before they go out of
    // scope.
    sender.join();
}
