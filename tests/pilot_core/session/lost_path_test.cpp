// The session's socket gives up a path that stops carrying packets without a reset, and the session
// lets its socket go when it is shut down.

#include "SessionFixture.h"
#include "mpa/NetnsCheck.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace sessiontest
{
namespace
{
// The descriptors of this process's TCP sockets connected to the port on loopback.
std::vector<int> SocketsConnectedTo(uint16_t port)
{
    std::vector<int> found;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return found;
    while (dirent *entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK))
            found.push_back(fd);
    }
    closedir(dir);
    return found;
}

// Takes this network namespace's loopback interface down or up: while it is down, packets on it
// vanish without any answer (no reset, no error from the other end).
bool SetLoopbackUp(bool up)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done)
    {
        if (up)
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        else
            request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
        done = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return done;
}
} // namespace

TEST_F(SessionTest, TheSessionsSocketGivesUpUnacknowledgedBytesAfterAMinute)
{
    StartServer();
    Login();
    const std::vector<int> sockets = SocketsConnectedTo(server->port());
    ASSERT_EQ(sockets.size(), 1u) << "the session's connection to the server";
    unsigned int timeout = 0;
    socklen_t length = sizeof(timeout);
    ASSERT_EQ(getsockopt(sockets[0], IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, &length), 0);
    EXPECT_EQ(timeout, 60000u);
    EXPECT_EQ(std::chrono::milliseconds(timeout), XELTConnection::UserTimeout);
}

TEST_F(SessionTest, ShutdownLetsTheSessionItsClientAndItsSocketGo)
{
    StartServer();
    Login();
    ASSERT_EQ(SocketsConnectedTo(server->port()).size(), 1u);

    // A second session of its own, online too, shut down and released as the plugin does at a disable.
    std::shared_ptr<XELTConnection> other = XELTConnection::Make(clock);
    ASSERT_TRUE(other->SetCallsign("DLH456") && other->SetVID(kVid) && other->SetPassword(kPassword) &&
                other->SetRealName(kName) && other->SetServerIP("127.0.0.1"));
    other->SetServerPort(server->port());
    other->Connect();
    ASSERT_TRUE(server->waitFor("#APDLH456:SERVER:"));
    ASSERT_TRUE(server->waitFor("!C", 2));
    ASSERT_EQ(SocketsConnectedTo(server->port()).size(), 2u);

    const std::weak_ptr<XELTConnection> weakSession = other;
    const std::weak_ptr<TCPClient> weakClient = other->m_client;
    other->Shutdown();
    other->Connect(); // refused from now on
    other.reset();
    EXPECT_TRUE(weakSession.expired()) << "the client still holds the session";
    // Completions still on their way on the I/O thread hold the client for a moment.
    for (int i = 0; i < 2000 && !weakClient.expired(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(weakClient.expired());
    EXPECT_EQ(SocketsConnectedTo(server->port()).size(), 1u) << "only the fixture's session is left";
    for (int i = 0; i < 2000 && server->openConnections() > 1; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(server->openConnections(), 1u);
    EXPECT_EQ(server->acceptedConnections(), 2u) << "no connection after the shutdown";
}

// Runs only in a network namespace of its own (the test that runs it makes one): there the
// loopback interface can be taken down while the session is online.
TEST_F(SessionTest, APathThatDropsEverythingEndsTheSessionAfterTheUserTimeoutInNetns)
{
    if (!InOwnNetworkNamespace())
        GTEST_SKIP() << "runs in a network namespace of its own (run_in_netns.sh)";
    // A short time-out instead of the minute, so that the test does not wait that long.
    session->m_client->SetUserTimeout(2s);
    StartServer();
    Login();
    sATCList->onAtcAdd("EDDF_TWR", 1, "Tower");

    ASSERT_TRUE(SetLoopbackUp(false));
    struct Restore
    {
        ~Restore() { SetLoopbackUp(true); }
    } restore;
    // The next report goes out on the dead path and is never acknowledged.
    clock->Advance(5s);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (session->GetState() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(session->GetState(), 0) << "still online with nothing acknowledged";
    WaitForSessionEnd();
    EXPECT_EQ(clock->Sleepers(), 0u);
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"connected", "disconnected"}));
    EXPECT_FALSE(sATCList->getAtcStationbyCallsign("EDDF_TWR").has_value());

    // With the path back, the desktop program learns of the end (its link only waited).
    ASSERT_TRUE(SetLoopbackUp(true));
    EXPECT_TRUE(client.ReadUntil("DATUM 0xDD00 0", nullptr, 20s).has_value());
}
} // namespace sessiontest
