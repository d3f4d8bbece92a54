/*
 * Converts each Qt message to UTF-8 and passes it to the program's log, dropping it while there is
 * no log.
 */
#include "MessageHandler.h"

#include <QByteArray>

#include "Log.h"

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (sLog == nullptr)
        return;
    // The named array keeps the bytes alive while the log call reads them.
    const QByteArray utf8 = text.toUtf8();
    switch (type)
    {
    case QtDebugMsg:
        sLog->Debug("%s", utf8.constData());
        break;
    case QtInfoMsg:
        sLog->Info("%s", utf8.constData());
        break;
    case QtWarningMsg:
        sLog->Warn("%s", utf8.constData());
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        sLog->Error("%s", utf8.constData());
        break;
    default:
        break;
    }
}
