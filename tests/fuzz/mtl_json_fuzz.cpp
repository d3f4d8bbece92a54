// The aircraft list in JSON, as the web API replies with it and as it is built into the program:
// the reader that fills the aircraft types and their liveries.

#include "MtlFuzzSupport.h"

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
    fuzz::ReadAircraftList(model);
    return 0;
}
