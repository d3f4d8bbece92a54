#pragma once

// The library's thin layer over POSIX sockets: an abstract socket with address resolution, open,
// connect, close and receive; UDP reception, UDP multicast and a TCP connection on top of it; an
// exception that adds the system's error text; and the machine's own network addresses.
//
// All calls block on the thread that makes them. A socket object is used by one thread at a
// time; another thread may only Close it (or, for TCPConnection, stop a waiting listenAccept).
// Waits use poll(), so descriptors of any number work.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace MPA {

// A socket failure: the message, ": " and the system's text for errno at construction.
class NetRuntimeError : public std::runtime_error
{
public:
    explicit NetRuntimeError(const std::string &what);
    const char *what() const noexcept override { return fullWhat.c_str(); }

    std::string errTxt;    // the system's error text
    std::string fullWhat;  // message, ": ", error text
};

// Sends len bytes through sendFn (which returns what one send call returns), repeating for the
// rest until all went, retrying interrupted calls. False on any other error (errno kept).
bool NetwSendAll(const char *data, size_t len, const std::function<ssize_t(const char *, size_t)> &sendFn);

// Base of the socket classes: a descriptor, the address and port of the last open or connect,
// and a receive buffer.
class SocketNetworking
{
protected:
    std::atomic<int> f_socket{-1};  // -1 when closed
    int f_port = 0;
    std::string f_addr;
    std::unique_ptr<char[]> buf;  // receive buffer
    size_t bufSize = 512;

public:
    SocketNetworking() = default;
    virtual ~SocketNetworking();
    SocketNetworking(const SocketNetworking &) = delete;
    SocketNetworking &operator=(const SocketNetworking &) = delete;

    // Binds a socket for receiving on the address (empty: the wildcard address) and port.
    // A time-out of 0 lets receives wait without limit. Throws NetRuntimeError.
    virtual void Open(const std::string &addr, int port, size_t bufSize, unsigned timeOut_ms = 0,
                      bool bBroadcast = false);
    // Connects a socket to the address and port. Throws NetRuntimeError.
    virtual void Connect(const std::string &addr, int port, size_t bufSize, unsigned timeOut_ms = 0);
    // Closes the socket and drops the receive buffer.
    virtual void Close();

    bool isOpen() const { return f_socket.load() != -1; }
    int getSocket() const { return f_socket.load(); }
    int getPort() const { return f_port; }
    const std::string &getAddr() const { return f_addr; }
    const char *getBuf() const { return buf.get(); }
    char *getBuf() { return buf.get(); }
    size_t getBufSize() const { return buf ? bufSize : 0; }

    // Replaces the receive buffer by a zero-filled one of that size (none for 0).
    void SetBufSize(size_t size);
    // The system's text for the current errno.
    static std::string GetLastErr();
    // Numeric address text of an IPv4 or IPv6 socket address, with ":port" unless the port is 0.
    static std::string GetAddrString(const struct sockaddr *addr);

    // Receives at most buffer size - 1 bytes and NUL-terminates them; returns the count, or a
    // negative value on error (the buffer then holds an empty text).
    long recv();
    // recv after waiting at most max_wait_ms for data; -1 with errno EAGAIN on time-out.
    long timedRecv(int max_wait_ms);
    // Sends the text (without its NUL) to the IPv4 broadcast address on the object's port.
    // False, logged, on failure.
    bool broadcast(const char *msg);

protected:
    // Fills the address-info hints of the socket kind.
    virtual void GetAddrHints(struct addrinfo &hints) = 0;
    // Sets the options of an opened socket; throws naming the quoted address.
    void SetRecvTimeout(int sock, unsigned timeOut_ms, const std::string &where);
    // Closes the socket when open; the caller holds mtxSocketClose.
    void CloseSocketLocked();
    // "\"addr:port\"" for the error messages.
    std::string QuotedAddr() const;
};

// A UDP socket bound for receiving (IPv4).
class UDPReceiver : public SocketNetworking
{
public:
    UDPReceiver() = default;
    // Opens at once.
    UDPReceiver(const std::string &addr, int port, size_t bufSize, unsigned timeOut_ms = 0, bool bBroadcast = false);

protected:
    void GetAddrHints(struct addrinfo &hints) override;
};

// A TCP socket that listens for one connection (IPv4), or connects.
class TCPConnection : public SocketNetworking
{
protected:
    std::atomic<int> f_session_socket{-1};  // the accepted connection
    struct sockaddr_in f_client{};          // its peer
    std::atomic<int> selfPipe[2] = {-1, -1};  // wakes a waiting listenAccept

public:
    TCPConnection() = default;
    // Opens (binds) at once.
    TCPConnection(const std::string &addr, int port, size_t bufSize, unsigned timeOut_ms = 0);
    ~TCPConnection() override;

    // Lets a waiting listenAccept close the listening socket, else closes it; then the connection.
    void Close() override;
    // Stops listening, leaving an accepted connection open.
    void CloseListenerOnly();

    void listen(int numConnections = 1);
    // Accepts one connection; with bStopListening the listening socket closes after it.
    bool accept(bool bStopListening = false);
    // listen, then wait for a connection or for Close/CloseListenerOnly; true when connected.
    bool listenAccept(int numConnections = 1);
    // Sends the text (without its NUL) on the connection (or the main socket). False, logged,
    // on failure.
    bool send(const char *msg);

    int getSessionSocket() const { return f_session_socket.load(); }
    const struct sockaddr_in &getClient() const { return f_client; }

protected:
    void GetAddrHints(struct addrinfo &hints) override;
    void ClosePipe();
    void CloseSessionSocket();
};

// A UDP socket that has joined a multicast group, sends to it and receives from it.
class UDPMulticast : public SocketNetworking
{
protected:
    std::string multicastAddr;            // the group as text
    struct addrinfo *pMCAddr = nullptr;   // the resolved group (owned)

public:
    UDPMulticast() = default;
    // Joins at once.
    UDPMulticast(const std::string &multicastAddr, int port, int ttl = 8, size_t bufSize = 512,
                 unsigned timeOut_ms = 0);
    ~UDPMulticast() override;

    // Opens a socket on the group's port and joins the group, sending with the given
    // time-to-live. Throws NetRuntimeError.
    void Join(const std::string &multicastAddr, int port, int ttl = 8, size_t bufSize = 512,
              unsigned timeOut_ms = 0);
    // Sends to the group; returns the bytes sent. Throws NetRuntimeError.
    size_t SendMC(const void *pData, size_t dataLen);
    // Receives one datagram into the buffer (zero-filled first) and returns its length; the
    // sender's address as text and as socket address when asked for. A datagram longer than the
    // buffer is cut to it and reported through pbTruncated. Throws NetRuntimeError.
    size_t RecvMC(std::string *pFromAddr = nullptr, struct sockaddr_storage *pFromSockAddr = nullptr,
                  bool *pbTruncated = nullptr);
    // Frees the resolved group.
    void Cleanup();

    const std::string &getGroup() const { return multicastAddr; }

protected:
    void GetAddrHints(struct addrinfo &hints) override;
};

// A network address in 16 bytes: IPv6 as is, IPv4 in the first 4 bytes and 12 zero bytes.
struct InetAddrTy
{
    uint8_t addr[16] = {};

    InetAddrTy() = default;
    explicit InetAddrTy(const struct sockaddr *pSa) { CopyFrom(pSa); }
    // Any family other than IPv4 and IPv6 gives 16 zero bytes.
    void CopyFrom(const struct sockaddr *pSa);
    bool operator==(const InetAddrTy &o) const;
    bool operator!=(const InetAddrTy &o) const { return !(*this == o); }
};

// Serialises closing sockets and replacing buffers and resolved addresses of all socket objects.
extern std::recursive_mutex mtxSocketClose;

// The machine's own IPv4 and IPv6 addresses, read once (tried again while the list is empty).
std::vector<InetAddrTy> NetwGetLocalAddresses();
// Whether the address is one of the machine's own.
bool NetwIsLocalAddr(const InetAddrTy &addr);

}  // namespace MPA
