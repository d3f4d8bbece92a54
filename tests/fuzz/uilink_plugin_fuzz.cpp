// The plugin's end of the UI link: the byte stream from the desktop program, cut into frames,
// decoded by the link's codec and handled by a connection (authentication first, then commands
// and datums). The pilot core is not started: no network session, no voice, no traffic model,
// so nothing leaves the process; the handlers answer with errors where those are missing.

#include "ATCList.h"
#include "PilotCoreUIProtocol.h"
#include "SimulatorData.h"
#include "UIClientConnection.h"
#include "pilot_core/support/OwnAircraft.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
const std::string kKey = "fuzz-link-key";

// One authentication frame with the right key, as the desktop program sends it first.
std::vector<uint8_t> AuthenticationFrame()
{
    std::vector<uint8_t> payload = {0x00, 0x10};
    const uint32_t length = static_cast<uint32_t>(kKey.size());
    for (int i = 0; i < 4; ++i)
        payload.push_back(static_cast<uint8_t>(length >> (8 * i)));
    payload.insert(payload.end(), kKey.begin(), kKey.end());
    std::vector<uint8_t> frame;
    const uint32_t size = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<uint8_t>(size >> (8 * i)));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_XPLANE);
    sSimulatorData->SetState(PlacedAircraft());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    auto connection = std::make_shared<UIClientConnection>(kKey, nullptr);
    // Enters the registry as an accepted socket does: only a registered connection is accepted.
    connection->OnConnected();
    // The first byte: bit 0 authenticates the connection before the input (the input's own
    // frames are then all acted on); the rest of it is where the stream is cut into two reads.
    const uint8_t control = data[0];
    std::vector<uint8_t> stream(data + 1, data + size);
    if (control & 1)
    {
        std::vector<uint8_t> auth = AuthenticationFrame();
        connection->OnDataReceived(auth.data(), static_cast<uint32_t>(auth.size()));
        if (!connection->IsAccepted())
            __builtin_trap(); // the right key must be accepted
    }
    const size_t cut = std::min<size_t>(control >> 1, stream.size());
    if (cut > 0)
        connection->OnDataReceived(stream.data(), static_cast<uint32_t>(cut));
    if (stream.size() > cut)
        connection->OnDataReceived(stream.data() + cut, static_cast<uint32_t>(stream.size() - cut));
    connection->OnDisconnected();
    connection.reset();
    sSimulatorData->TakeRequests();
    sSimulatorData->TakeIdentRequest();
    sATCList->clear();
    return 0;
}
