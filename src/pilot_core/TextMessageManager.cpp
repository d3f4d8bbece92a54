/*
 * Delivers texts on the sender's thread to the registered listeners and keeps both directions of a
 * registration in step: the manager's map from name to listener and the listener's list of
 * managers. Adding, deleting and the destruction of either side change these links under the
 * registration lock. Delivery takes just the manager's mutex, so it does not hold up registrations
 * with other managers.
 */
#include "TextMessageManager.h"

#include "Log.h"

#include <algorithm>
#include <exception>

TextMessageManager *sTextMessageManager = new TextMessageManager();

namespace
{
// Guards the links between listeners and managers (each listener's list of managers, and which
// listeners a manager holds while one side goes away). Always taken before a manager's mutex.
std::mutex &RegistrationMutex()
{
    // Built on first use, so it is ready even for a listener registered during static
    // initialization.
    static std::mutex mutex;
    return mutex;
}

void Unlink(std::vector<TextMessageManager *> &managers, TextMessageManager *manager)
{
    managers.erase(std::remove(managers.begin(), managers.end(), manager), managers.end());
}
} // namespace

ITextMessageListener::~ITextMessageListener()
{
    std::lock_guard<std::mutex> registration(RegistrationMutex());
    // RemoveAll leaves m_managers alone, so this loop's iterators stay valid; the list is cleared
    // afterwards.
    for (TextMessageManager *manager : m_managers)
        manager->RemoveAll(this);
    m_managers.clear();
}

TextMessageManager::~TextMessageManager()
{
    std::lock_guard<std::mutex> registration(RegistrationMutex());
    std::lock_guard<std::mutex> lock(m_mutex);
    // A listener held under two names is met twice; the second Unlink finds nothing to remove.
    for (auto &[name, listener] : m_listeners)
        Unlink(listener->m_managers, this);
    m_listeners.clear();
}

void TextMessageManager::AddListener(const std::string &name, ITextMessageListener *listener)
{
    if (listener == nullptr)
        return;
    std::lock_guard<std::mutex> registration(RegistrationMutex());
    std::lock_guard<std::mutex> lock(m_mutex);
    // The link is recorded once even when the listener is added under several names.
    if (m_listeners.emplace(name, listener).second &&
        std::find(listener->m_managers.begin(), listener->m_managers.end(), this) == listener->m_managers.end())
        listener->m_managers.push_back(this);
}

void TextMessageManager::DeleteListener(const std::string &name)
{
    std::lock_guard<std::mutex> registration(RegistrationMutex());
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listeners.find(name);
    if (it == m_listeners.end())
        return;
    ITextMessageListener *listener = it->second;
    m_listeners.erase(it);
    // With one listener under "a" and "b", deleting "a" must keep the link. Without it the
    // listener's destructor would pass this manager by and leave a dangling pointer under "b".
    const bool stillHere = std::any_of(m_listeners.begin(), m_listeners.end(),
                                       [listener](const auto &entry) { return entry.second == listener; });
    if (!stillHere)
        Unlink(listener->m_managers, this);
}

void TextMessageManager::RemoveAll(ITextMessageListener *listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_listeners, [listener](const auto &entry) { return entry.second == listener; });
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
