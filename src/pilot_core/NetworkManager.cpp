/*
 * Runs the listening server together with a thread that drops connections late in authenticating.
 * Start makes the open flag and the prototype, starts the server and then the checker. Stop clears
 * the flag, takes the rest out of the members under the mutex and shuts them down outside it; the
 * destructor goes through Stop too.
 */
#include "NetworkManager.h"

#include "Log.h"
#include "TCPServer.h"
#include "UIClientConnection.h"
#include "Utility.h"

NetworkManager::NetworkManager() = default;

NetworkManager::~NetworkManager() { Stop(); }

void NetworkManager::Start(uint16_t port, const std::string &key, std::shared_ptr<WaitClock> clock)
{
    sLog->Info("Starting Network Manager ...");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_server)
        return;
    if (!clock)
        clock = WaitClock::System();
    // Each start makes a new flag, so connections holding the flag of an earlier run stay closed.
    m_open = std::make_shared<std::atomic<bool>>(true);
    m_prototype = std::make_shared<UIClientConnection>(key, m_open, clock);
    auto server = std::make_unique<TCPServer>("0.0.0.0", port);
    server->SetConnectionPrototype(m_prototype);
    server->Start();
    // A thread that cannot be made throws std::system_error; the server then goes with it.
    m_checker = std::jthread([clock](std::stop_token stop) {
        SystemUtility::NameThisThread("xelt-uilink");
        while (clock->SleepFor(CheckPeriod, stop))
        {
            try
            {
                UIClientConnection::CloseUnauthenticated(clock->Now());
            }
            catch (const std::exception &e)
            {
                sLog->Error("UI link: checking the connections failed: %s", e.what());
            }
        }
    });
    // Set last: if an earlier step throws, m_server stays null and Start can be tried again.
    m_server = std::move(server);
}

void NetworkManager::Stop()
{
    std::unique_ptr<TCPServer> server;
    std::shared_ptr<ITCPConnection> prototype;
    std::jthread checker;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        server = std::move(m_server);
        prototype = std::move(m_prototype);
        checker = std::move(m_checker);
        if (m_open)
            m_open->store(false);
    }
    // Joined without m_mutex, so IsRunning and GetPort need not wait for a check in progress.
    if (checker.joinable())
    {
        checker.request_stop();
        checker.join();
    }
    if (server)
    {
        server->Stop();
        server.reset();
    }
    // Nothing of the plugin may keep running once it is going away.
    UIClientConnection::CloseAll();
}

bool NetworkManager::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_server != nullptr;
}

uint16_t NetworkManager::GetPort() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_server ? m_server->GetPort() : 0;
}
