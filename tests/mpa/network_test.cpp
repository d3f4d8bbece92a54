// The library's socket classes. Unicast tests use loopback with ports the system picks; joining a
// group, multicast and broadcast run only in a network namespace of the test's own.

#include "McPeer.h"
#include "MpaFixture.h"
#include "Netns.h"

#include "Network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using namespace MPA;
using namespace std::chrono_literals;

namespace {

sockaddr_in V4(const char *ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

sockaddr_in6 V6(const char *ip, uint16_t port)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, ip, &a.sin6_addr);
    return a;
}

const sockaddr *SA(const void *p)
{
    return static_cast<const sockaddr *>(p);
}

// The port a socket is bound to.
uint16_t BoundPort(int sock)
{
    sockaddr_storage a{};
    socklen_t len = sizeof(a);
    getsockname(sock, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port
                                         : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
}

std::string BoundAddr(int sock)
{
    sockaddr_storage a{};
    socklen_t len = sizeof(a);
    getsockname(sock, reinterpret_cast<sockaddr *>(&a), &len);
    a.ss_family == AF_INET6 ? (reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port = 0)
                            : (reinterpret_cast<sockaddr_in *>(&a)->sin_port = 0);
    return SocketNetworking::GetAddrString(reinterpret_cast<sockaddr *>(&a));
}

// A UDP socket of the test's own that sends to 127.0.0.1.
void SendUdp(uint16_t port, const std::string &data)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = V4("127.0.0.1", port);
    sendto(s, data.data(), data.size(), 0, SA(&to), sizeof(to));
    close(s);
}

// A socket class with IPv6 hints, to see which wildcard address an empty address becomes.
class UDP6Receiver : public SocketNetworking
{
protected:
    void GetAddrHints(addrinfo &hints) override
    {
        hints.ai_flags = AI_PASSIVE;
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
    }
};

std::string ErrText(int err)
{
    errno = err;
    return SocketNetworking::GetLastErr();
}

using NetworkTest = MpaTest;

}  // namespace

TEST_F(NetworkTest, AddressTextsAndAddressValues)
{
    const sockaddr_in a = V4("192.168.10.20", 49788);
    EXPECT_EQ(SocketNetworking::GetAddrString(SA(&a)), "192.168.10.20:49788");
    const sockaddr_in b = V4("10.0.0.1", 0);
    EXPECT_EQ(SocketNetworking::GetAddrString(SA(&b)), "10.0.0.1");
    const sockaddr_in6 c = V6("fe80::1", 80);
    EXPECT_EQ(SocketNetworking::GetAddrString(SA(&c)), "fe80::1:80");
    sockaddr d{};
    d.sa_family = AF_UNIX;
    EXPECT_EQ(SocketNetworking::GetAddrString(&d), "<unknown protocol family>");

    // IPv4: 4 bytes and 12 zero bytes, so its IPv4-mapped IPv6 form is another address.
    const InetAddrTy v4(SA(&a));
    const uint8_t expect[16] = {192, 168, 10, 20};
    EXPECT_EQ(std::memcmp(v4.addr, expect, 16), 0);
    const sockaddr_in6 mapped = V6("::ffff:192.168.10.20", 0);
    EXPECT_NE(InetAddrTy(SA(&mapped)), v4);
    const InetAddrTy v6(SA(&c));
    EXPECT_EQ(v6.addr[0], 0xfe);
    EXPECT_EQ(v6.addr[15], 0x01);
    EXPECT_EQ(InetAddrTy(&d), InetAddrTy());

    // The machine's own addresses: loopback is one, a documentation address is not; the
    // mapped form of loopback is not.
    const sockaddr_in lo = V4("127.0.0.1", 0);
    EXPECT_TRUE(NetwIsLocalAddr(InetAddrTy(SA(&lo))));
    const sockaddr_in doc = V4("192.0.2.1", 0);
    EXPECT_FALSE(NetwIsLocalAddr(InetAddrTy(SA(&doc))));
    const sockaddr_in6 loMapped = V6("::ffff:127.0.0.1", 0);
    EXPECT_FALSE(NetwIsLocalAddr(InetAddrTy(SA(&loMapped))));
    EXPECT_FALSE(NetwGetLocalAddresses().empty());
}

TEST_F(NetworkTest, ErrorsCarryTheSystemText)
{
    errno = ECONNREFUSED;
    const NetRuntimeError e("could not connect");
    EXPECT_EQ(e.errTxt, ErrText(ECONNREFUSED));
    EXPECT_STREQ(e.what(), ("could not connect: " + ErrText(ECONNREFUSED)).c_str());

    // Without a group the multicast object neither sends, receives nor opens.
    UDPMulticast mc;
    EXPECT_FALSE(mc.isOpen());
    EXPECT_EQ(mc.getBufSize(), 0u);
    try {
        errno = 0;
        mc.SendMC("x", 1);
        FAIL() << "sent without a socket";
    } catch (const NetRuntimeError &err) {
        EXPECT_EQ(std::string(err.what()), "SendMC: Multicast socket not open: " + err.errTxt);
    }
    EXPECT_THROW(
        {
            try {
                mc.RecvMC();
            } catch (const NetRuntimeError &err) {
                EXPECT_EQ(std::string(err.what()).rfind("RecvMC: Multicast socket not initialized: ", 0), 0u);
                throw;
            }
        },
        NetRuntimeError);
    try {
        mc.Open("", 0, 512);
        FAIL() << "opened without a group";
    } catch (const NetRuntimeError &err) {
        EXPECT_EQ(std::string(err.what()).rfind("pMCAddr is NULL, didn't call Join before?: ", 0), 0u);
    }
}

TEST_F(NetworkTest, OpenBindsTheWildcardAddressOfItsFamily)
{
    UDPReceiver r4;
    r4.Open("", 0, 512);
    EXPECT_EQ(r4.getAddr(), "0.0.0.0");
    EXPECT_EQ(BoundAddr(r4.getSocket()), "0.0.0.0");

    UDP6Receiver r6;
    r6.Open("", 0, 512);
    EXPECT_EQ(r6.getAddr(), "::");
    EXPECT_EQ(BoundAddr(r6.getSocket()), "::");
}

TEST_F(NetworkTest, OpenAndConnectFailuresNameTheAddress)
{
    UDPReceiver r;
    try {
        r.Open("127.0.0.1", -1, 512);
        FAIL();
    } catch (const NetRuntimeError &e) {
        EXPECT_EQ(std::string(e.what()).rfind("invalid address or port for socket: \"127.0.0.1:-1\": ", 0), 0u);
    }

    // A port taken by a socket that does not share it.
    const int taken = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in lo = V4("127.0.0.1", 0);
    ASSERT_EQ(bind(taken, SA(&lo), sizeof(lo)), 0);
    const uint16_t port = BoundPort(taken);
    try {
        r.Open("127.0.0.1", port, 512);
        FAIL();
    } catch (const NetRuntimeError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "could not bind UDP socket with: \"127.0.0.1:" + std::to_string(port) + "\": " + ErrText(EADDRINUSE));
    }
    EXPECT_TRUE(r.isOpen());  // stays as far as it got
    r.Close();
    EXPECT_FALSE(r.isOpen());
    close(taken);

    // Nobody listens on a port just given back.
    const int tmp = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(bind(tmp, SA(&lo), sizeof(lo)), 0);
    const uint16_t freePort = BoundPort(tmp);
    close(tmp);
    TCPConnection c;
    try {
        c.Connect("127.0.0.1", freePort, 512);
        FAIL();
    } catch (const NetRuntimeError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "could not connect to: \"127.0.0.1:" + std::to_string(freePort) + "\": " + ErrText(ECONNREFUSED));
    }
}

TEST_F(NetworkTest, ReceivingFillsTheBufferAndTerminatesIt)
{
    UDPReceiver r("127.0.0.1", 0, 512, 2000);
    const uint16_t port = BoundPort(r.getSocket());
    EXPECT_EQ(r.getBufSize(), 512u);

    SendUdp(port, std::string(600, 'a'));
    EXPECT_EQ(r.recv(), 511);
    EXPECT_EQ(std::string(r.getBuf()), std::string(511, 'a'));

    SendUdp(port, "hello");
    EXPECT_EQ(r.timedRecv(2000), 5);
    EXPECT_STREQ(r.getBuf(), "hello");

    // Nothing comes: -1 with EAGAIN, and an empty text.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(r.timedRecv(50), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_STREQ(r.getBuf(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

    // The receive time-out of the socket itself.
    UDPReceiver timed("127.0.0.1", 0, 512, 30);
    EXPECT_LT(timed.recv(), 0);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    // Without a buffer nothing is received.
    r.SetBufSize(0);
    EXPECT_EQ(r.recv(), -1);
    EXPECT_EQ(errno, ENOMEM);
    r.SetBufSize(64);
    EXPECT_EQ(r.getBufSize(), 64u);
    r.Close();
    EXPECT_EQ(r.getBufSize(), 0u);
}

TEST_F(NetworkTest, SendAllRepeatsForTheRestAndRetriesInterruptions)
{
    const std::string text(3000, 'x');
    std::vector<size_t> asked;
    int interrupted = 0;
    EXPECT_TRUE(NetwSendAll(text.data(), text.size(), [&](const char *, size_t n) -> ssize_t {
        asked.push_back(n);
        if (asked.size() == 2 && interrupted++ == 0) {
            errno = EINTR;
            return -1;
        }
        return asked.size() == 1 ? 1000 : static_cast<ssize_t>(n);
    }));
    EXPECT_EQ(asked, (std::vector<size_t>{3000, 2000, 2000}));

    asked.clear();
    EXPECT_FALSE(NetwSendAll(text.data(), text.size(), [&](const char *, size_t n) -> ssize_t {
        asked.push_back(n);
        errno = EPIPE;
        return -1;
    }));
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(NetworkTest, TcpListenAcceptSendAndStop)
{
    // A connection: accepted, the listener closes, text goes to the peer.
    TCPConnection srv("127.0.0.1", 0, 512);
    const uint16_t port = BoundPort(srv.getSocket());
    auto accepted = std::async(std::launch::async, [&] { return srv.listenAccept(1); });
    // The listener starts on the other thread: connect until it listens (a loaded machine can take
    // a while to get there), each try on a fresh socket.
    const sockaddr_in to = V4("127.0.0.1", port);
    int cli = -1;
    for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        cli = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(cli, SA(&to), sizeof(to)) == 0)
            break;
        close(cli);
        cli = -1;
        std::this_thread::sleep_for(10ms);
    }
    if (cli < 0)
        srv.Close();
    ASSERT_NE(cli, -1) << "the listener never took a connection";
    ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(accepted.get());
    EXPECT_NE(srv.getSessionSocket(), -1);
    EXPECT_FALSE(srv.isOpen());
    EXPECT_TRUE(srv.send("hello"));
    char got[16] = "";
    EXPECT_EQ(::recv(cli, got, sizeof(got), 0), 5);
    EXPECT_STREQ(got, "hello");

    // The peer goes: sending fails with a log line, without a signal taking the process down.
    close(cli);
    std::this_thread::sleep_for(20ms);
    bool ok = true;
    for (int i = 0; i < 20 && ok; ++i)
        ok = srv.send(std::string(65536, 'y').c_str());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Contains(Messages("ERROR"), "send failed: \"127.0.0.1:0\" ("));
    srv.Close();
    EXPECT_EQ(srv.getSessionSocket(), -1);

    // A waiting listenAccept ends promptly when another thread closes.
    TCPConnection idle("127.0.0.1", 0, 512);
    auto waiting = std::async(std::launch::async, [&] { return idle.listenAccept(1); });
    std::this_thread::sleep_for(50ms);
    const auto t0 = std::chrono::steady_clock::now();
    idle.Close();
    ASSERT_EQ(waiting.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_FALSE(idle.isOpen());

    // accept with stop-listening keeps the connection and closes the listener.
    TCPConnection one("127.0.0.1", 0, 512);
    one.listen(1);
    const int cli2 = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to2 = V4("127.0.0.1", BoundPort(one.getSocket()));
    ASSERT_EQ(connect(cli2, SA(&to2), sizeof(to2)), 0);
    EXPECT_TRUE(one.accept(true));
    EXPECT_FALSE(one.isOpen());
    EXPECT_NE(one.getSessionSocket(), -1);
    close(cli2);

    // listen on a closed socket: the address in the message.
    TCPConnection closed;
    try {
        closed.listen(1);
        FAIL();
    } catch (const NetRuntimeError &e) {
        EXPECT_EQ(std::string(e.what()).rfind("Can't listen on socket :0: ", 0), 0u);
    }
}

// ---- in a network namespace of the test's own

TEST_F(NetworkTest, MulticastJoinSendAndReceiveInNetns)
{
    REQUIRE_OWN_NETNS();
    McPeer peer("239.255.1.1", 49788);
    UDPMulticast mc("239.255.1.1", 49788, 8, 512, 0);
    EXPECT_TRUE(mc.isOpen());
    EXPECT_EQ(mc.getGroup(), "239.255.1.1");
    EXPECT_EQ(BoundAddr(mc.getSocket()), "0.0.0.0");
    EXPECT_EQ(BoundPort(mc.getSocket()), 49788);
    int ttl = 0;
    socklen_t len = sizeof(ttl);
    getsockopt(mc.getSocket(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len);
    EXPECT_EQ(ttl, 8);

    // Sent to the group: the peer receives it from our port.
    EXPECT_EQ(mc.SendMC("abc", 3), 3u);
    sockaddr_in from{};
    auto got = peer.Recv(ARRIVAL_WAIT_MS, &from);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(got->begin(), got->end()), "abc");
    EXPECT_EQ(ntohs(from.sin_port), 49788);

    // From the peer: the text and socket address of the sender; a longer datagram is cut to
    // the buffer and says so.
    peer.Send("hello", 5);
    std::string fromTxt;
    sockaddr_storage fromSa{};
    bool cut = true;
    size_t n = 0;
    do {  // our own "abc" comes back to us first
        n = mc.RecvMC(&fromTxt, &fromSa, &cut);
    } while (n == 3);
    EXPECT_EQ(n, 5u);
    EXPECT_FALSE(cut);
    EXPECT_EQ(std::string(mc.getBuf(), 5), "hello");
    EXPECT_EQ(fromTxt, "127.0.0.1:" + std::to_string(peer.TxPort()));
    EXPECT_EQ(fromSa.ss_family, AF_INET);
    const std::vector<uint8_t> big(600, 7);
    peer.Send(big);
    EXPECT_EQ(mc.RecvMC(nullptr, nullptr, &cut), 512u);
    EXPECT_TRUE(cut);

    // Joining again closes and reopens.
    const int before = mc.getSocket();
    mc.Join("239.255.1.2", 49789, 3, 256, 0);
    EXPECT_TRUE(mc.isOpen());
    EXPECT_EQ(mc.getBufSize(), 256u);
    EXPECT_EQ(BoundPort(mc.getSocket()), 49789);
    (void)before;
    mc.Cleanup();
    EXPECT_THROW(mc.SendMC("x", 1), NetRuntimeError);
}

TEST_F(NetworkTest, BroadcastReachesTheReceiversPortInNetns)
{
    REQUIRE_OWN_NETNS();
    UDPReceiver rx("0.0.0.0", 47001, 512, 2000);
    UDPReceiver tx("127.0.0.1", 47001, 512, 0, true);
    EXPECT_TRUE(tx.broadcast(""));  // nothing to send
    EXPECT_TRUE(tx.broadcast("to everyone"));
    long n = 0;
    do {  // tx shares the port and may hear it too; rx must
        n = rx.timedRecv(ARRIVAL_WAIT_MS);
    } while (n == 0);
    EXPECT_EQ(n, 11);
    EXPECT_STREQ(rx.getBuf(), "to everyone");

    // Without the broadcast option the system refuses: false and a log line.
    UDPReceiver plain("127.0.0.1", 0, 512);
    EXPECT_FALSE(plain.broadcast("no"));
    EXPECT_TRUE(Contains(Messages("ERROR"), "sendto failed: \"127.0.0.1:0\" ("));
}
