#include "TextMessageManager.h"

#include "Log.h"

#include <exception>

TextMessageManager *sTextMessageManager = new TextMessageManager();

void TextMessageManager::AddListener(const std::string &name, ITextMessageListener *listener)
{
    if (listener == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.emplace(name, listener);
}

void TextMessageManager::DeleteListener(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.erase(name);
}

void TextMessageManager::ForEachListener(const std::function<void(ITextMessageListener *)> &function)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &[name, listener] : m_listeners)
    {
        try
        {
            function(listener);
        }
        catch (const std::exception &e)
        {
            sLog->Error("Text message listener %s failed: %s", name.c_str(), e.what());
        }
        catch (...)
        {
            sLog->Error("Text message listener %s failed", name.c_str());
        }
    }
}

void TextMessageManager::DisplaySimMessage(const std::string &text, const std::string &colour)
{
    ForEachListener([&](ITextMessageListener *listener) { listener->DisplaySimMessage(text, colour); });
}
