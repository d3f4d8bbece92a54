// The TeamSpeak 2 client's reader of the server's datagrams: the login answer, control packets
// (channel lists, updates and changes, each acknowledged) and Speex voice. The protocol has no
// server address, so its answers are not sent; byte 0 of the input chooses whether it reads as a
// client that waits for the login answer or one that is logged in; the rest is datagrams.

#include "VoiceFuzzSupport.h"

#include "TS2AudioProtocol.h"

#include <gst/gst.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace
{
class FuzzedTS2 : public TS2AudioProtocol
{
public:
    using TS2AudioProtocol::TS2AudioProtocol;

    void setState(State state) { m_state = state; }

    // As the socket's receive handler hands a datagram over (2 bytes at least, at most the
    // buffer).
    void deliver(const std::vector<uint8_t> &datagram)
    {
        if (datagram.size() < 2 || datagram.size() > BufferSize)
            return;
        std::memcpy(m_recvBuffer.data(), datagram.data(), datagram.size());
        recv(datagram.size());
    }
};

fuzz::EngineStandIn *Engine()
{
    static fuzz::EngineStandIn engine;
    return &engine;
}

fuzz::IoThread *Io()
{
    static fuzz::IoThread io;
    return &io;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gst_init(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FuzzedTS2 protocol(*Engine(), Io()->context, "9");
    std::unique_lock<std::shared_mutex> lock(Engine()->protocolMutex());
    protocol.setAudioChannel(1, "127.0.0.1", "EDDF_TWR");
    protocol.setState((data[0] & 1) ? AudioProtocol::Connected : AudioProtocol::Connecting);
    for (const std::vector<uint8_t> &datagram : fuzz::Datagrams(data + 1, size - 1))
        protocol.deliver(datagram);
    return 0;
}
