#include "NetworkManager.h"

#include "Log.h"
#include "TCPServer.h"
#include "UIClientConnection.h"

NetworkManager::NetworkManager() = default;

NetworkManager::~NetworkManager() { Stop(); }

void NetworkManager::Start(uint16_t port, const std::string &key)
{
    sLog->Info("Starting Network Manager ...");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_server)
        return;
    m_open = std::make_shared<std::atomic<bool>>(true);
    m_prototype = std::make_shared<UIClientConnection>(key, m_open);
    auto server = std::make_unique<TCPServer>("0.0.0.0", port);
    server->SetConnectionPrototype(m_prototype);
    server->Start();
    m_server = std::move(server);
}

void NetworkManager::Stop()
{
    std::unique_ptr<TCPServer> server;
    std::shared_ptr<ITCPConnection> prototype;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        server = std::move(m_server);
        prototype = std::move(m_prototype);
        if (m_open)
            m_open->store(false);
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
