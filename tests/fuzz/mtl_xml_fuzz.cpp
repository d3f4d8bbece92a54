// The user's aircraft list file (./data/mtlList.xml): the XML reader that fills the aircraft
// types and their liveries, as the program loads it at start.

#include "MtlFuzzSupport.h"

#include "FuzzSupport.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::WriteFile(fuzz::Folder() / MTLAircraftListModel::UserListPath, data, size);
    // No web-API client: a file that cannot be used leaves the list empty.
    MTLAircraftListModel model(nullptr);
    // The file is read relative to the working directory: the private folder while it loads.
    const int previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous < 0 || chdir(fuzz::Folder().c_str()) != 0)
        __builtin_trap();
    model.load();
    if (fchdir(previous) != 0)
        __builtin_trap();
    close(previous);
    fuzz::ReadAircraftList(model);
    return 0;
}
