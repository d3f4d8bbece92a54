// The plugin's reader of the flight plan the network server sends ("$FP" without its type):
// the fields, the SELCAL code in the remarks, and the plan written back as a line.

#include "FsdFlightPlan.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t reports = 0;
    FsdFlightPlan plan([&](const std::string &, const std::string &) { ++reports; });
    // A line may be cut into several packets over a session: each newline starts the next one,
    // read into the same plan.
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= input.size())
    {
        const size_t end = input.find('\n', start);
        plan.parse(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const std::string line = plan.toFsdMessage();
    if (line.find('\n') != std::string::npos)
        __builtin_trap(); // a plan line must never carry a line break of its own
    for (int field = 0; field <= FsdFlightPlan::FieldCount + 1; ++field)
        (void)plan.field(field);
    return 0;
}
