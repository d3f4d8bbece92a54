#pragma once

#include <QString>
#include <QtGlobal>

// Qt's messages into the program's log (sLog): debug, info and warning at their levels, critical
// and fatal as errors; other types are ignored. The text is written as it stands (a "%" in it is
// never read as a format directive); the context (file, line, category) is not logged. Any thread.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
