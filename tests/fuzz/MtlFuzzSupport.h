#pragma once

// Reads back every aircraft type and livery of a filled aircraft list, as the screens do.

#include "MTLAircraftListModel.h"

namespace fuzz
{
inline void ReadAircraftList(MTLAircraftListModel &model)
{
    for (int row = 0; row < model.rowCount(); ++row)
    {
        MTLListModel *type = model.getMtlListModelByIndex(row);
        if (type == nullptr)
            __builtin_trap(); // every row holds a type
        for (int livery = 0; livery < type->rowCount(); ++livery)
            (void)type->data(type->index(livery), MTLListModel::MTLNameRole);
        (void)model.data(model.index(row), MTLAircraftListModel::AircraftNameRole);
        (void)model.aircraftIndex(type->code());
    }
}
} // namespace fuzz
