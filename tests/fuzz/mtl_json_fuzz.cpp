// The aircraft list in JSON, as the web API replies with it and as it is built into the program:
// the reader that fills the aircraft types and their liveries.

#include "MTLAircraftListModel.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    MTLAircraftListModel model(nullptr);
    model.loadMtlList(document);
    for (int row = 0; row < model.rowCount(); ++row)
    {
        MTLListModel *type = model.getMtlListModelByIndex(row);
        if (type == nullptr)
            __builtin_trap();
        for (int livery = 0; livery < type->rowCount(); ++livery)
            (void)type->data(type->index(livery), MTLListModel::MTLNameRole);
        (void)model.data(model.index(row), MTLAircraftListModel::AircraftNameRole);
    }
    return 0;
}
