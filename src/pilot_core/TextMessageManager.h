#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

// Something that shows texts to the pilot inside the simulator.
class ITextMessageListener
{
public:
    virtual ~ITextMessageListener() = default;
    // colour: "green", "gray", "yellow" or "red"; any other name shows white.
    virtual void DisplaySimMessage(const std::string &text, const std::string &colour) = 0;
};

// Hands every text meant for the pilot to each registered listener (sTextMessageManager).
// Listeners run on the sender's thread with the manager's mutex held, so their calls never
// overlap; a listener must not call back into the manager.
class TextMessageManager
{
public:
    TextMessageManager() = default;
    TextMessageManager(const TextMessageManager &) = delete;
    TextMessageManager &operator=(const TextMessageManager &) = delete;

    // A second listener under a name already taken is ignored; the first stays. Listeners are
    // not owned and must outlive their registration.
    void AddListener(const std::string &name, ITextMessageListener *listener);
    void DeleteListener(const std::string &name);
    // Calls the function with each listener, in name order.
    void ForEachListener(const std::function<void(ITextMessageListener *)> &function);

    // To every listener; dropped when there is none. A listener that throws is logged and the
    // others still get the text.
    void DisplaySimMessage(const std::string &text, const std::string &colour);

private:
    std::mutex m_mutex;
    std::map<std::string, ITextMessageListener *> m_listeners;
};

// Created with the library, never deleted.
extern TextMessageManager *sTextMessageManager;
