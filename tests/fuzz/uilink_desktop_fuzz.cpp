// The desktop program's end of the UI link: the byte stream from the plugin, cut into frames,
// decoded (the authentication answer first, then every message the plugin sends) and handed to
// the GUI thread, whose handlers update the state mirror and emit the routing signals.

#include "ExternalInterfaceNetworkClient.h"
#include "SimulatorData.h"
#include "Version.h"

#include <QCoreApplication>
#include <QNetworkProxy>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Puts a client into the state of a link that has connected and sent its key, without a socket.
struct ExternalInterfaceNetworkClientTestAccess
{
    static void awaitAnswer(ExternalInterfaceNetworkClient &client)
    {
        client.m_link = 1;
        client.setState(ExternalInterfaceNetworkClient::AUTHENTICATING);
    }
};

namespace
{
void AppendUInt32(std::vector<uint8_t> &bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The plugin's acceptance of the key, with this program's version, as one frame.
std::vector<uint8_t> AcceptedFrame()
{
    const std::string version = XELT_VERSION_TEXT;
    std::vector<uint8_t> payload = {0x00, 0x20, 0x01};
    AppendUInt32(payload, static_cast<uint32_t>(version.size()));
    payload.insert(payload.end(), version.begin(), version.end());
    payload.push_back(6);
    std::vector<uint8_t> frame;
    AppendUInt32(frame, static_cast<uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Runs what the decoder handed to the GUI thread (handlers may hand on more).
void RunGuiThread()
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::sendPostedEvents();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    // Nothing here may reach a network: any request would go to a closed loopback port.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
    sSimulatorData = new SimulatorData();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::shared_ptr<ExternalInterfaceNetworkClient> client = ExternalInterfaceNetworkClient::create();
    ExternalInterfaceNetworkClientTestAccess::awaitAnswer(*client);
    // The first byte: bit 0 has the plugin accept the key before the input (the input's frames
    // are then all handled); the rest is where the stream is cut into two reads.
    const uint8_t control = data[0];
    std::vector<uint8_t> stream(data + 1, data + size);
    if (control & 1)
    {
        std::vector<uint8_t> accepted = AcceptedFrame();
        client->OnDataReceived(accepted.data(), static_cast<uint32_t>(accepted.size()));
        if (client->state() != ExternalInterfaceNetworkClient::ESTABLISHED)
            __builtin_trap(); // this program's own version must be accepted
    }
    const size_t cut = std::min<size_t>(control >> 1, stream.size());
    if (cut > 0)
        client->OnDataReceived(stream.data(), static_cast<uint32_t>(cut));
    if (stream.size() > cut)
        client->OnDataReceived(stream.data() + cut, static_cast<uint32_t>(stream.size() - cut));
    RunGuiThread();
    client->shutdown();
    RunGuiThread();
    client.reset();
    return 0;
}
