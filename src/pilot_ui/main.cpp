#include <QCommandLineParser>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include "Version.h"

// The module PilotUi is linked statically into the program.
Q_IMPORT_QML_PLUGIN(PilotUiPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("XELT"));
    QGuiApplication::setApplicationName(QStringLiteral("Corvanta"));
    QGuiApplication::setApplicationVersion(QStringLiteral(XELT_VERSION_TEXT));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    // The window, the back end's objects and their start-up order come with the start-up code.
    return 0;
}
