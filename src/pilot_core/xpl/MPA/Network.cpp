// Socket classes: receive, multicast and TCP sockets over POSIX calls.

#include "Network.h"

#include "Utilities.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace MPA {

// Wraps POSIX sockets for UDP, multicast and TCP. Open and Connect resolve an address, create a
// descriptor and bind or connect it, asking the derived class through GetAddrHints for family and
// protocol. Multicast resolves its group before Open, because its hints come from that result; a
// TCP listener waits in listenAccept, which another thread ends through a self-pipe. Open, Connect
// and Join throw NetRuntimeError, while the text sends log and return false. One mutex serves all
// socket objects and is recursive because closing calls nest: accept calls CloseListenerOnly with
// it held. The machine's own addresses are cached under a separate mutex.
std::recursive_mutex mtxSocketClose;

namespace {

// The system's error text, from either form of strerror_r.
[[maybe_unused]] const char *ErrText(int ret, const char *buf)
{
    // The POSIX form of strerror_r returns 0 on success and has then written the text into buf.
    return ret == 0 ? buf : "Unknown error";
}
[[maybe_unused]] const char *ErrText(const char *ret, const char *)
{
    // The GNU form returns the text itself, which need not lie in buf, so only the returned
    // pointer may be used.
    return ret;
}

std::string ErrnoText(int err)
{
    char buf[100] = "";
    // Overload resolution on strerror_r's return type picks the matching ErrText. A build uses
    // just one of the two, hence their maybe_unused marks.
    const char *txt = ErrText(strerror_r(err, buf, sizeof(buf)), buf);
    return txt != nullptr ? txt : "";
}

// Sending on a connection the peer closed must not raise SIGPIPE in the simulator.
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
// Without the per-call flag, suppression rests on the socket option that NoSigPipe sets where the
// platform has it.
constexpr int SEND_FLAGS = 0;
#endif

// Called for each new descriptor, accepted ones included. Does nothing on platforms without
// SO_NOSIGPIPE.
void NoSigPipe([[maybe_unused]] int sock)
{
#ifdef SO_NOSIGPIPE
    const int one = 1;
    setsockopt(sock, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof(one));
#endif
}

// Frees an address-info list on every path.
struct AddrInfoList
{
    // Stays null until getaddrinfo succeeds, so the destructor has nothing to free when resolution
    // fails.
    struct addrinfo *p = nullptr;
    ~AddrInfoList()
    {
        if (p != nullptr)
            freeaddrinfo(p);
    }
};

// Swapping in -1 and reading the old value is one atomic step, so of two threads closing the same
// member only one gets the descriptor. A second close could otherwise hit an unrelated descriptor
// that had been given the same number.
void CloseFd(std::atomic<int> &fd)
{
    const int old = fd.exchange(-1);
    if (old != -1)
        close(old);
}

// Makes a pipe whose read end does not block.
bool MakeSelfPipe(std::atomic<int> (&pipeFds)[2])
{
    // Works on a local pair first: if pipe fails, the members keep their former values.
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0)
        return false;
    // F_SETFL replaces the whole set of status flags, so the current ones are read and O_NONBLOCK
    // is added to them.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    pipeFds[0] = fds[0];
    pipeFds[1] = fds[1];
    return true;
}

std::mutex gMtxLocalAddr;                // guards gaddrLocal
std::vector<InetAddrTy> gaddrLocal;      // the machine's own addresses

}  // namespace

// ---- NetRuntimeError

NetRuntimeError::NetRuntimeError(const std::string &what)
    : std::runtime_error(what), errTxt(ErrnoText(errno)), fullWhat(what + ": " + errTxt)
{
}

// Advances by what each call took: with 10 bytes to go and 4 taken, the next call gets the
// remaining 6, starting at offset 4. A length of 0 succeeds without calling sendFn.
bool NetwSendAll(const char *data, size_t len, const std::function<ssize_t(const char *, size_t)> &sendFn)
{
    while (len > 0) {
        const ssize_t sent = sendFn(data, len);
        if (sent < 0) {
            // A signal interrupted the call before anything was sent, so the same bytes are
            // offered again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // The cap keeps len, which is unsigned, from wrapping below zero if sendFn reports more
        // than it was offered.
        const size_t n = std::min(static_cast<size_t>(sent), len);
        data += n;
        len -= n;
    }
    return true;
}

// ---- SocketNetworking

SocketNetworking::~SocketNetworking()
{
    // Derived parts are already destroyed here, so each derived class frees its own descriptors
    // and lists in its own destructor. This one handles just the main socket and the buffer.
    std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
    CloseSocketLocked();
    buf.reset();
}

std::string SocketNetworking::QuotedAddr() const
{
    return "\"" + f_addr + ":" + std::to_string(f_port) + "\"";
}

void SocketNetworking::SetRecvTimeout(int sock, unsigned timeOut_ms, const std::string &where)
{
    struct timeval tv{};
    // Splits milliseconds into whole seconds and microseconds: 1500 gives 1 s and 500000 us. The
    // microsecond part thus stays below one million, as timeval requires.
    tv.tv_sec = static_cast<time_t>(timeOut_ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeOut_ms % 1000) * 1000);
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0)
        throw NetRuntimeError("could not setsockopt SO_RCVTIMEO for: " + where);
}

void SocketNetworking::Open(const std::string &addr, int port, size_t bufSize_, unsigned timeOut_ms, bool bBroadcast)
{
    f_port = port;
    f_addr = addr;
    const std::string service = std::to_string(port);

    struct addrinfo hints{};
    GetAddrHints(hints);
    // The wildcard must match the family of the hints. f_addr keeps the replacement, so getAddr
    // and the error messages show it instead of an empty text.
    if (f_addr.empty())
        f_addr = hints.ai_family == AF_INET6 ? "::" : "0.0.0.0";

    AddrInfoList res;
    if (getaddrinfo(f_addr.c_str(), service.c_str(), &hints, &res.p) != 0 || res.p == nullptr)
        throw NetRuntimeError("invalid address or port for socket: " + QuotedAddr());

    const int sock = socket(res.p->ai_family, res.p->ai_socktype, res.p->ai_protocol);
    if (sock == -1)
        throw NetRuntimeError("could not create socket for: " + QuotedAddr());
    // Keeps the descriptor from being inherited by programs that this process starts with exec.
    fcntl(sock, F_SETFD, FD_CLOEXEC);
    NoSigPipe(sock);
    {
        // The object takes over the descriptor before any option is set. If a later step throws,
        // the socket stays in f_socket and is closed by Close, the next Open or Connect, or the
        // destructor. A socket still open from before is closed here.
        std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
        CloseSocketLocked();
        f_socket = sock;
    }

    const int one = 1;
    // The reuse options count at bind time and so must come before it. They let several sockets
    // share the port if the others set them too.
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0)
        throw NetRuntimeError("could not setsockopt SO_REUSEADDR for: " + QuotedAddr());
#ifdef SO_REUSEPORT
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) < 0)
        throw NetRuntimeError("could not setsockopt SO_REUSEPORT for: " + QuotedAddr());
#endif
    SetRecvTimeout(sock, timeOut_ms, QuotedAddr());
    // The system refuses datagrams to a broadcast address unless this option is set, so
    // broadcast() depends on bBroadcast having been true.
    if (bBroadcast && setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) < 0)
        throw NetRuntimeError("could not setsockopt SO_BROADCAST for: " + QuotedAddr());

    if (bind(sock, res.p->ai_addr, res.p->ai_addrlen) < 0)
        throw NetRuntimeError("could not bind UDP socket with: " + QuotedAddr());

    // Comes last, so a failed Open leaves the previous buffer and its size untouched.
    SetBufSize(bufSize_);
}

void SocketNetworking::Connect(const std::string &addr, int port, size_t bufSize_, unsigned timeOut_ms)
{
    f_port = port;
    f_addr = addr;
    const std::string service = std::to_string(port);

    struct addrinfo hints{};
    GetAddrHints(hints);
    // The derived classes fill the hints with binding in mind; AI_PASSIVE asks for an address to
    // bind, which a connecting socket does not need. Unlike in Open, an empty address is not
    // replaced by the wildcard.
    hints.ai_flags &= ~AI_PASSIVE;

    AddrInfoList res;
    if (getaddrinfo(f_addr.c_str(), service.c_str(), &hints, &res.p) != 0 || res.p == nullptr)
        throw NetRuntimeError("invalid address or port for socket: " + QuotedAddr());

    const int sock = socket(res.p->ai_family, res.p->ai_socktype, res.p->ai_protocol);
    if (sock == -1)
        throw NetRuntimeError("could not create socket for: " + QuotedAddr());
    fcntl(sock, F_SETFD, FD_CLOEXEC);
    NoSigPipe(sock);
    {
        std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
        CloseSocketLocked();
        f_socket = sock;
    }

    SetRecvTimeout(sock, timeOut_ms, QuotedAddr());
    if (connect(sock, res.p->ai_addr, res.p->ai_addrlen) < 0)
        throw NetRuntimeError("could not connect to: " + QuotedAddr());

    SetBufSize(bufSize_);
}

void SocketNetworking::CloseSocketLocked()
{
    CloseFd(f_socket);
}

void SocketNetworking::Close()
{
    std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
    CloseSocketLocked();
    buf.reset();
    // With size 0 and no buffer, recv fails with ENOMEM until SetBufSize or a new Open or Connect
    // supplies one.
    bufSize = 0;
}

void SocketNetworking::SetBufSize(size_t size)
{
    // The lock keeps the replacement apart from a Close on another thread, which resets the same
    // pointer and size.
    std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
    buf.reset();
    bufSize = size;
    if (size > 0)
        buf.reset(new char[size]());
}

std::string SocketNetworking::GetLastErr()
{
    return ErrnoText(errno);
}

std::string SocketNetworking::GetAddrString(const struct sockaddr *addr)
{
    if (addr == nullptr)
        return "<unknown protocol family>";
    // INET6_ADDRSTRLEN covers the longest IPv6 text with its NUL, so it is large enough for IPv4
    // too.
    char txt[INET6_ADDRSTRLEN] = "";
    unsigned port = 0;
    if (addr->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(addr);
        inet_ntop(AF_INET, &in->sin_addr, txt, sizeof(txt));
        port = ntohs(in->sin_port);
    } else if (addr->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, txt, sizeof(txt));
        port = ntohs(in6->sin6_port);
    } else {
        return "<unknown protocol family>";
    }
    std::string s = txt;
    if (port != 0)
        s += ":" + std::to_string(port);
    return s;
}

long SocketNetworking::recv()
{
    // Both are tested because a new object has bufSize 512 but no buffer yet.
    if (!buf || bufSize == 0) {
        errno = ENOMEM;
        return -1;
    }
    // One byte is held back for the NUL: a 512-byte buffer takes at most 511 bytes. The rest of a
    // longer datagram is lost, while on a stream it waits for the next call. Reads f_socket, not a
    // TCP session socket.
    const ssize_t n = ::recv(f_socket.load(), buf.get(), bufSize - 1, 0);
    if (n < 0) {
        buf[0] = '\0';
        return static_cast<long>(n);
    }
    buf[static_cast<size_t>(n)] = '\0';
    return static_cast<long>(n);
}

long SocketNetworking::timedRecv(int max_wait_ms)
{
    struct pollfd pfd{};
    // poll ignores a negative descriptor, so a socket already closed here is reported as a
    // time-out once the wait is over.
    pfd.fd = f_socket.load();
    pfd.events = POLLIN;
    const int ret = poll(&pfd, 1, max_wait_ms);
    // POLLHUP is not treated as an error: recv then delivers data still queued, or 0 once the
    // peer's stream has ended.
    if (ret < 0 || (ret > 0 && (pfd.revents & (POLLERR | POLLNVAL)) != 0)) {
        if (buf)
            buf[0] = '\0';
        return -1;
    }
    if (ret == 0) {
        if (buf)
            buf[0] = '\0';
        errno = EAGAIN;
        return -1;
    }
    return recv();
}

bool SocketNetworking::broadcast(const char *msg)
{
    if (msg == nullptr || *msg == '\0')
        return true;
    struct sockaddr_in to{};
    to.sin_family = AF_INET;
    // f_port is kept in host byte order, while socket addresses need network order.
    to.sin_port = htons(static_cast<uint16_t>(f_port));
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const int sock = f_socket.load();
    const bool ok = NetwSendAll(msg, std::strlen(msg), [&](const char *p, size_t n) {
        return sendto(sock, p, n, SEND_FLAGS, reinterpret_cast<const struct sockaddr *>(&to), sizeof(to));
    });
    if (!ok) {
        // Taken before the message is built and logged, since those calls may change errno.
        const std::string err = GetLastErr();
        LOG_MSG(logERR, "%s (%s)", ("sendto failed: " + QuotedAddr()).c_str(), err.c_str());
    }
    return ok;
}

// ---- UDPReceiver

UDPReceiver::UDPReceiver(const std::string &addr, int port, size_t bufSize_, unsigned timeOut_ms, bool bBroadcast)
{
    // Open calls the virtual GetAddrHints. That works here because the object already counts as a
    // UDPReceiver; in the base constructor the function would still be pure virtual.
    Open(addr, port, bufSize_, timeOut_ms, bBroadcast);
}

void UDPReceiver::GetAddrHints(struct addrinfo &hints)
{
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
}

// ---- TCPConnection

TCPConnection::TCPConnection(const std::string &addr, int port, size_t bufSize_, unsigned timeOut_ms)
{
    Open(addr, port, bufSize_, timeOut_ms, false);
}

TCPConnection::~TCPConnection()
{
    // Frees the session and the pipe; the base destructor then closes the listening socket.
    std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
    CloseSessionSocket();
    ClosePipe();
}

void TCPConnection::GetAddrHints(struct addrinfo &hints)
{
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
}

void TCPConnection::ClosePipe()
{
    CloseFd(selfPipe[0]);
    CloseFd(selfPipe[1]);
}

void TCPConnection::CloseSessionSocket()
{
    std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
    CloseFd(f_session_socket);
}

void TCPConnection::Close()
{
    {
        std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
        // An open write end means listenAccept is waiting. It is woken and closes the listener on
        // its own thread, so isOpen may stay true for a moment after this returns. Without a pipe,
        // or if the write fails, the listener is closed here.
        const int wr = selfPipe[1].load();
        if (wr == -1 || write(wr, "STOP", 4) < 0)
            SocketNetworking::Close();
    }
    // The session is closed directly in either case; this is what sets Close apart from
    // CloseListenerOnly.
    CloseSessionSocket();
}

void TCPConnection::CloseListenerOnly()
{
    std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
    const int wr = selfPipe[1].load();
    if (wr == -1 || write(wr, "STOP", 4) < 0)
        SocketNetworking::Close();
}

void TCPConnection::listen(int numConnections)
{
    if (::listen(f_socket.load(), numConnections) < 0)
        throw NetRuntimeError("Can't listen on socket " + f_addr + ":" + std::to_string(f_port));
}

bool TCPConnection::accept(bool bStopListening)
{
    socklen_t len = sizeof(f_client);
    const int s = ::accept(f_socket.load(), reinterpret_cast<struct sockaddr *>(&f_client), &len);
    if (s >= 0) {
        fcntl(s, F_SETFD, FD_CLOEXEC);
        NoSigPipe(s);
        std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
        // An object holds one session, so a newly accepted connection replaces and closes the
        // earlier one.
        CloseFd(f_session_socket);
        f_session_socket = s;
        if (bStopListening)
            CloseListenerOnly();
    }
    return f_session_socket.load() != -1;
}

bool TCPConnection::listenAccept(int numConnections)
{
    try {
        listen(numConnections);
        {
            // Pipe creation and the check of f_socket share one locked section. A concurrent Close
            // therefore either runs before it and has closed the listener, or after it and finds a
            // pipe to write to.
            std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
            ClosePipe();
            if (!MakeSelfPipe(selfPipe))
                throw NetRuntimeError("Couldn't create self-pipe");
            // A Close that came between listen and here found no pipe to wake us and closed the
            // listener itself: there is nothing left to wait for.
            if (f_socket.load() == -1) {
                ClosePipe();
                return false;
            }
        }

        struct pollfd pfd[2]{};
        pfd[0].fd = f_socket.load();
        pfd[0].events = POLLIN;
        pfd[1].fd = selfPipe[0].load();
        pfd[1].events = POLLIN;
        int ret = 0;
        do {
            // Waits without limit and without the mutex; if it were held here, Close could never
            // get in to write to the pipe. Either the listener or the pipe ends the wait.
            ret = poll(pfd, 2, -1);
        } while (ret < 0 && errno == EINTR);
        if (ret < 0)
            throw NetRuntimeError("'select' failed");

        {
            // Closing the pipe under the lock keeps a concurrent Close from writing to a
            // descriptor that is going away. From here on such a Close finds -1 and closes the
            // listener itself. The poll results remain in pfd.
            std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
            ClosePipe();
        }
        // Tested before the listener, so a stop request wins over a connection that arrived at the
        // same time.
        if (pfd[1].revents != 0) {
            // A Close or CloseListenerOnly asked us to stop: the listener goes, an accepted
            // connection stays.
            SocketNetworking::Close();
            return false;
        }
        if ((pfd[0].revents & POLLIN) != 0) {
            socklen_t len = sizeof(f_client);
            const int s = ::accept(f_socket.load(), reinterpret_cast<struct sockaddr *>(&f_client), &len);
            if (s >= 0) {
                fcntl(s, F_SETFD, FD_CLOEXEC);
                NoSigPipe(s);
                std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
                CloseFd(f_session_socket);
                f_session_socket = s;
            }
            // With a count of 1 the listener has done its work and closes, which also drops the
            // receive buffer. With a larger count it stays open for another listenAccept call.
            if (numConnections == 1 && f_session_socket.load() != -1)
                SocketNetworking::Close();
        } else if ((pfd[0].revents & (POLLERR | POLLNVAL | POLLHUP)) != 0) {
            throw NetRuntimeError("'select' failed");
        }
        return f_session_socket.load() != -1;
    } catch (const NetRuntimeError &e) {
        LOG_MSG(logERR, "%s", e.what());
        // Only the pipe is removed after a failure; the listening socket stays as it was.
        std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
        ClosePipe();
        return false;
    }
}

bool TCPConnection::send(const char *msg)
{
    if (msg == nullptr || *msg == '\0')
        return true;
    const int session = f_session_socket.load();
    // An accepted session comes first. After Connect there is none, and the main socket is itself
    // the connection.
    const int sock = session != -1 ? session : f_socket.load();
    const bool ok = NetwSendAll(msg, std::strlen(msg),
                                [&](const char *p, size_t n) { return ::send(sock, p, n, SEND_FLAGS); });
    if (!ok) {
        const std::string err = GetLastErr();
        LOG_MSG(logERR, "%s (%s)", ("send failed: " + QuotedAddr()).c_str(), err.c_str());
    }
    return ok;
}

// ---- UDPMulticast

UDPMulticast::UDPMulticast(const std::string &group, int port, int ttl, size_t bufSize_, unsigned timeOut_ms)
{
    Join(group, port, ttl, bufSize_, timeOut_ms);
}

UDPMulticast::~UDPMulticast()
{
    Cleanup();
}

void UDPMulticast::Cleanup()
{
    std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
    // Clearing the pointer makes repeated calls harmless, and SendMC and RecvMC take null as not
    // joined. Close does not call this, so the resolved group outlives a closed socket.
    if (pMCAddr != nullptr) {
        freeaddrinfo(pMCAddr);
        pMCAddr = nullptr;
    }
}

void UDPMulticast::GetAddrHints(struct addrinfo &hints)
{
    // Open and Connect both come through here, so neither works on this class until Join has
    // resolved a group.
    if (pMCAddr == nullptr)
        throw NetRuntimeError("pMCAddr is NULL, didn't call Join before?");
    hints.ai_flags = 0;
    hints.ai_family = pMCAddr->ai_family;
    hints.ai_socktype = pMCAddr->ai_socktype;
    hints.ai_protocol = pMCAddr->ai_protocol;
}

void UDPMulticast::Join(const std::string &group, int port, int ttl, size_t bufSize_, unsigned timeOut_ms)
{
    if (isOpen())
        Close();
    multicastAddr = group;
    f_port = port;
    Cleanup();

    const std::string service = std::to_string(port);
    struct addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    {
        struct addrinfo *res = nullptr;
        if (getaddrinfo(group.c_str(), service.c_str(), &hints, &res) != 0)
            throw NetRuntimeError("getaddrinfo failed for " + group);
        // Locked just for storing the pointer: name resolution can take long and would hold up
        // closing on all other sockets.
        std::lock_guard<std::recursive_mutex> lock(mtxSocketClose);
        pMCAddr = res;
    }
    if (pMCAddr == nullptr)
        throw NetRuntimeError("No address info found for " + group);
    const int family = pMCAddr->ai_family;
    if (family != AF_INET && family != AF_INET6)
        throw NetRuntimeError("Multicast address " + group + " was not resolved as IPv4 or IPv6 address but as " +
                              std::to_string(family));

    // The empty address makes Open bind the wildcard of the group's family. pMCAddr must be set by
    // now, as GetAddrHints reads it.
    Open(std::string(), port, bufSize_, timeOut_ms, false);

    hints.ai_family = family;
    hints.ai_flags = AI_PASSIVE;
    AddrInfoList local;
    // A null host with AI_PASSIVE yields the wildcard address, which leaves the choice of
    // interface to the system. The service "0" is there because getaddrinfo does not accept both
    // names as null.
    if (getaddrinfo(nullptr, "0", &hints, &local.p) != 0 || local.p == nullptr)
        throw NetRuntimeError("getaddrinfo failed for NULL address");

    const int sock = f_socket.load();
    if (family == AF_INET) {
        struct ip_mreq mreq{};
        mreq.imr_multiaddr = reinterpret_cast<const struct sockaddr_in *>(pMCAddr->ai_addr)->sin_addr;
        mreq.imr_interface = reinterpret_cast<const struct sockaddr_in *>(local.p->ai_addr)->sin_addr;
        if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) < 0)
            throw NetRuntimeError("setsockopt(IP_ADD_MEMBERSHIP) failed");
        const struct in_addr iface = mreq.imr_interface;
        if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof(iface)) < 0)
            throw NetRuntimeError("setsockopt(IP_MULTICAST_IF) failed");
        const int hops = ttl;
        if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof(hops)) < 0)
            throw NetRuntimeError("setsockopt(IP_MULTICAST_TTL) failed");
    } else {
        struct ipv6_mreq mreq{};
        mreq.ipv6mr_multiaddr = reinterpret_cast<const struct sockaddr_in6 *>(pMCAddr->ai_addr)->sin6_addr;
        // IPv6 names an interface by index, not by address; the wildcard's scope id of 0 means the
        // system's default.
        mreq.ipv6mr_interface = reinterpret_cast<const struct sockaddr_in6 *>(local.p->ai_addr)->sin6_scope_id;
        if (setsockopt(sock, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mreq, sizeof(mreq)) < 0)
            throw NetRuntimeError("setsockopt(IP_ADD_MEMBERSHIP) failed");
        const unsigned iface = mreq.ipv6mr_interface;
        if (setsockopt(sock, IPPROTO_IPV6, IPV6_MULTICAST_IF, &iface, sizeof(iface)) < 0)
            throw NetRuntimeError("setsockopt(IP_MULTICAST_IF) failed");
        const int hops = ttl;
        if (setsockopt(sock, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops)) < 0)
            throw NetRuntimeError("setsockopt(IP_MULTICAST_TTL) failed");
    }
}

size_t UDPMulticast::SendMC(const void *pData, size_t dataLen)
{
    const int sock = f_socket.load();
    if (pMCAddr == nullptr || sock == -1)
        throw NetRuntimeError("SendMC: Multicast socket not open");
    ssize_t sent = 0;
    do {
        // One sendto carries one whole datagram. NetwSendAll is not used, as it would send any
        // remainder as a separate datagram.
        sent = sendto(sock, pData, dataLen, SEND_FLAGS, pMCAddr->ai_addr, pMCAddr->ai_addrlen);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        throw NetRuntimeError("SendMC: sendto failed to send " + std::to_string(dataLen) + " bytes");
    return static_cast<size_t>(sent);
}

size_t UDPMulticast::RecvMC(std::string *pFromAddr, struct sockaddr_storage *pFromSockAddr, bool *pbTruncated)
{
    const int sock = f_socket.load();
    if (pMCAddr == nullptr || !buf || bufSize == 0 || sock == -1)
        throw NetRuntimeError("RecvMC: Multicast socket not initialized");
    // Text shorter than the buffer ends up NUL-terminated. Unlike recv, no byte is reserved, so a
    // datagram that fills the buffer has no NUL and the returned length must be used.
    std::memset(buf.get(), 0, bufSize);

    struct sockaddr_storage from{};
    struct iovec iov{buf.get(), bufSize};
    struct msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = 0;
    do {
        // recvmsg is used because it reports cut datagrams in msg_flags: 600 bytes into a 512-byte
        // buffer return 512 with MSG_TRUNC set.
        n = recvmsg(sock, &msg, 0);
    } while (n < 0 && errno == EINTR);
    // An expired receive time-out also ends here, as an exception with errno EAGAIN.
    if (n < 0)
        throw NetRuntimeError("RecvMC: recvfrom failed");

    if (pbTruncated != nullptr)
        *pbTruncated = (msg.msg_flags & MSG_TRUNC) != 0;
    if (pFromAddr != nullptr)
        *pFromAddr = GetAddrString(reinterpret_cast<const struct sockaddr *>(&from));
    if (pFromSockAddr != nullptr)
        *pFromSockAddr = from;
    return std::min(static_cast<size_t>(n), bufSize);
}

// ---- addresses

void InetAddrTy::CopyFrom(const struct sockaddr *pSa)
{
    // Clearing first matters because IPv4 fills only 4 bytes, while operator== compares all 16.
    std::memset(addr, 0, sizeof(addr));
    if (pSa == nullptr)
        return;
    if (pSa->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(pSa);
        std::memcpy(addr, &in->sin_addr, 4);
    } else if (pSa->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(pSa);
        std::memcpy(addr, &in6->sin6_addr, 16);
    }
}

bool InetAddrTy::operator==(const InetAddrTy &o) const
{
    return std::memcmp(addr, o.addr, sizeof(addr)) == 0;
}

namespace {

// Fills gaddrLocal when it is empty; the caller holds gMtxLocalAddr.
void FillLocalAddressesLocked()
{
    // Once filled, the list is kept for the life of the process, so addresses gained or lost later
    // go unnoticed.
    if (!gaddrLocal.empty())
        return;
    struct ifaddrs *ifs = nullptr;
    if (getifaddrs(&ifs) != 0) {
        const std::string err = SocketNetworking::GetLastErr();
        LOG_MSG(logERR, "getifaddrs failed: %s", err.c_str());
        return;
    }
    // An interface may have no address at all, so the pointer is checked before its family is
    // read.
    for (const struct ifaddrs *p = ifs; p != nullptr; p = p->ifa_next)
        if (p->ifa_addr != nullptr && (p->ifa_addr->sa_family == AF_INET || p->ifa_addr->sa_family == AF_INET6))
            gaddrLocal.emplace_back(p->ifa_addr);
    freeifaddrs(ifs);
}

}  // namespace

std::vector<InetAddrTy> NetwGetLocalAddresses()
{
    std::lock_guard<std::mutex> lock(gMtxLocalAddr);
    FillLocalAddressesLocked();
    // The copy is made while the lock is still held, so the caller can use it without locking.
    return gaddrLocal;
}

bool NetwIsLocalAddr(const InetAddrTy &a)
{
    // This mutex is not recursive: calling NetwGetLocalAddresses while holding it would deadlock,
    // so the shared fill function is called instead.
    std::lock_guard<std::mutex> lock(gMtxLocalAddr);
    FillLocalAddressesLocked();
    for (const InetAddrTy &l : gaddrLocal)
        if (l == a)
            return true;
    return false;
}

}  // namespace MPA
