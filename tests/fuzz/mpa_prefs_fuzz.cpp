// The multiplayer-aircraft library's preferences file (Output/preferences/MPA.prf): its keys
// and values, with the range checks of the values that size buffers, sockets and times.

#include "MpaFuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::StartMpa();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::WriteFile(fuzz::Folder() / "Output/preferences/MPA.prf", data, size);
    fuzz::ResetMpa();
    MPA::glob.ReadConfigFile();
    // What the values size must stay inside the ranges the readers enforce.
    if (MPA::glob.remotePort < 1 || MPA::glob.remotePort > 65535 || MPA::glob.remoteTTL < 0 ||
        MPA::glob.remoteTTL > 255 || MPA::glob.remoteBufSize < 296 || MPA::glob.remoteBufSize > 8192 ||
        MPA::glob.remoteTxfFrequ < 1 || MPA::glob.remoteTxfFrequ > 100)
        __builtin_trap();
    fuzz::ClearMpaLog();
    return 0;
}
