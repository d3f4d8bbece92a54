// The remote feed's receiver: the checks of one received datagram (type, version, length, every
// record whole, counts, indexes and plane ids in range, the conversion of older versions) and
// its hand-over to the callbacks, which read every byte they are given. No socket: the datagram
// goes straight into the receiver's handling, in a buffer of exactly its size.
//
// Byte 0 of the input: bit 0 says the datagram was longer than the receive buffer, bit 1 that it
// came from one of this machine's own addresses; the rest is the datagram.

#include "MpaFuzzSupport.h"
#include "mpa/RemoteRecorder.h"

#include "Remote.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::StartMpa();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool truncated = (data[0] & 1) != 0;
    const char *from = (data[0] & 2) != 0 ? "127.0.0.1" : "192.0.2.1";
    std::vector<uint8_t> datagram(data + 1, data + size);
    RemoteRecorder &recorder = RemoteRecorder::Get();
    MPA::RmtRecvProcessMsg(recorder.Callbacks(), datagram.data(), datagram.size(), truncated, rmt::From(from),
                           std::string(from) + ":49788");
    // Every animation pair handed over names one of the feed's values.
    if (recorder.badAnimIndexes != 0)
        __builtin_trap();
    recorder.Clear();
    MPA::glob.remoteStatus = MPA::REMOTE_OFF;
    fuzz::ClearMpaLog();
    return 0;
}
