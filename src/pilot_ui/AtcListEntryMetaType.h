#pragma once

#include <QMetaType>

#include "SATCListEntry.h"

// The ATC-list record travels in queued signals and slots of the desktop program.
Q_DECLARE_METATYPE(SATCListEntry)
