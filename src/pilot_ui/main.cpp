// The desktop program Corvanta: start-up, the event loop and shutdown.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QThread>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <filesystem>
#include <string>

#include "BackEnd.h"
#include "Log.h"
#include "MessageHandler.h"
#include "PilotUiResources.h"
#include "QmlEngineSetup.h"
#include "SceneGraphChoice.h"
#include "SingleInstanceGuard.h"
#include "TimerThreads.h"
#include "Utility.h"
#include "Version.h"

// The module PilotUi is linked statically into the program.
Q_IMPORT_QML_PLUGIN(PilotUiPlugin)

namespace
{
const char *const LogPrefix = "xelt_pilot_ui";
constexpr size_t LogFilesKept = 10;
constexpr unsigned long ThreadPollMs = 10;

// Another instance holds the guard: only the early alert window, whose button ends the program
// with exit code 1.
int runEarlyAlert(QGuiApplication &app)
{
    QQmlApplicationEngine engine;
    QmlEngineSetup::prepare(engine);
    engine.load(QUrl(QString::fromLatin1(PilotUiResources::EarlyAlertDocument)));
    return app.exec();
}

int runProgram(QGuiApplication &app)
{
    int exitCode = 1;
    {
        QQmlApplicationEngine engine;
        sLog->Info("Starting XELT Pilot UI v%s ...", XELT_VERSION_TEXT);

        BackEnd::create(&app);

        // Before the engine looks at the renderer and before the first window.
        SceneGraphChoice::apply();
        QmlEngineSetup::prepare(engine);
        engine.load(QUrl(QString::fromLatin1(PilotUiResources::MainDocument)));

        TickThread tickThread;
        PingThread pingThread;
        if (engine.rootObjects().isEmpty())
        {
            sLog->Error("The main window could not be loaded; see the messages above");
        }
        else
        {
            engine.rootObjects().constFirst()->setProperty(
                "title", QStringLiteral("XELT Pilot Client: %1 %2")
                             .arg(QGuiApplication::applicationName(), QGuiApplication::applicationVersion()));
            tickThread.start();
            pingThread.start();
            exitCode = app.exec();
        }

        sLog->Info("Stopping XELT Pilot UI ...");
        BackEnd::closeLink();
        tickThread.quit();
        pingThread.quit();
        while (tickThread.isRunning() || pingThread.isRunning())
            QThread::msleep(ThreadPollMs);
        BackEnd::stop();
        // The window and the engine go here.
    }
    BackEnd::destroy();
    // The log stays open for the messages of what remains (the application object).
    return exitCode;
}

int run(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("XELT"));
    QGuiApplication::setApplicationName(QStringLiteral("Corvanta"));
    QGuiApplication::setApplicationVersion(QStringLiteral(XELT_VERSION_TEXT));
    QLocale::setDefault(QLocale::c());

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption multipleInstances(QStringLiteral("multiple-instances"),
                                               QStringLiteral("Allow multiple Corvanta instances"));
    parser.addOption(multipleInstances);
    // Help, version and unknown options end the program here.
    parser.process(app);

    SingleInstanceGuard guard;
    if (!parser.isSet(multipleInstances) && !guard.acquire())
        return runEarlyAlert(app);
    return runProgram(app);
}
} // namespace

int main(int argc, char *argv[])
{
    LogUtility::rotateLogs(LogPrefix, LogFilesKept);
    const std::filesystem::path logFile =
        std::filesystem::path(ProcessUtility::GetCurrentExecutableDirectory()) / LogUtility::getLogFileName(LogPrefix);
    sLog->SetLogPath(logFile.string());
    qInstallMessageHandler(messageHandler);
    qputenv("QT_DISABLE_AUDIO_PREPARE", "1");

    const int exitCode = run(argc, argv);

    // Everything Qt made is gone: its last messages are in the log, which closes now.
    qInstallMessageHandler(nullptr);
    sLog->CloseLogFile();
    return exitCode;
}
