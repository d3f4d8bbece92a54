// The control library: finds the host inside the simulator library, which exports nothing but
// the simulator's functions.

#include "SimHost.h"

#include <cstdio>
#include <cstdlib>

namespace simhost {

SimHost &Host()
{
    static SimHost *const host = static_cast<SimHost *>(XPLMFindSymbol(detail::kControlSymbol));
    if (host == nullptr) {
        std::fputs("simhost: the simulator library refused its control interface (first use off the main thread?)\n",
                   stderr);
        std::abort();
    }
    return *host;
}

}  // namespace simhost
