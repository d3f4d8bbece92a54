#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class TextMessageManager;

// Something that shows texts to the pilot inside the simulator.
class ITextMessageListener
{
public:
    ITextMessageListener() = default;
    // A copy is registered nowhere.
    ITextMessageListener(const ITextMessageListener &) {}
    ITextMessageListener &operator=(const ITextMessageListener &) { return *this; }
    // Removes the listener from every manager it is still registered with, after a delivery to it
    // that is in progress has ended: a message sent later never reaches the freed object. An owner
    // whose DisplaySimMessage uses its own members calls DeleteListener first thing in its own
    // destructor, before those members go.
    virtual ~ITextMessageListener();

    // colour: "green", "gray", "yellow" or "red"; any other name shows white.
    virtual void DisplaySimMessage(const std::string &text, const std::string &colour) = 0;

private:
    friend class TextMessageManager;
    // The managers this listener is registered with (guarded by the registration lock).
    std::vector<TextMessageManager *> m_managers;
};

// Hands every text meant for the pilot to each registered listener (sTextMessageManager).
// Listeners run on the sender's thread with the manager's mutex held, so their calls never
// overlap; a listener must not call back into the manager.
class TextMessageManager
{
public:
    TextMessageManager() = default;
    ~TextMessageManager();
    TextMessageManager(const TextMessageManager &) = delete;
    TextMessageManager &operator=(const TextMessageManager &) = delete;

    // A second listener under a name already taken is ignored; the first stays. Listeners are
    // not owned; one that is destroyed removes itself (ITextMessageListener's destructor).
    void AddListener(const std::string &name, ITextMessageListener *listener);
    // Returns once a delivery to that listener in progress has ended.
    void DeleteListener(const std::string &name);
    // Calls the function with each listener, in name order.
    void ForEachListener(const std::function<void(ITextMessageListener *)> &function);

    // To every listener; dropped when there is none. A listener that throws is logged and the
    // others still get the text.
    void DisplaySimMessage(const std::string &text, const std::string &colour);

private:
    friend class ITextMessageListener;
    // Removes every entry of the listener (registration lock held by the caller).
    void RemoveAll(ITextMessageListener *listener);

    std::mutex m_mutex;
    std::map<std::string, ITextMessageListener *> m_listeners;
};

// Created with the library, never deleted.
extern TextMessageManager *sTextMessageManager;
