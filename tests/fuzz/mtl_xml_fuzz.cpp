// The user's aircraft list file (./data/mtlList.xml): the XML reader that fills the aircraft
// types and their liveries, as the program loads it at start.

#include "MTLAircraftListModel.h"

#include "FuzzSupport.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    // The file is read relative to the working directory: a private one.
    if (chdir(fuzz::Folder().c_str()) != 0)
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::WriteFile(fuzz::Folder() / MTLAircraftListModel::UserListPath, data, size);
    // No web-API client: a file that cannot be used leaves the list empty.
    MTLAircraftListModel model(nullptr);
    model.load();
    for (int row = 0; row < model.rowCount(); ++row)
    {
        MTLListModel *type = model.getMtlListModelByIndex(row);
        if (type == nullptr)
            __builtin_trap();
        for (int livery = 0; livery < type->rowCount(); ++livery)
            (void)type->data(type->index(livery), MTLListModel::MTLNameRole);
        (void)model.aircraftIndex(type->code());
    }
    return 0;
}
