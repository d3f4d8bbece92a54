// The Qt Quick test program: the documents import the module PilotUi from the program's
// resources, as the program's own documents do.

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "PilotUiResources.h"

Q_IMPORT_QML_PLUGIN(PilotUiPlugin)

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QString::fromLatin1(PilotUiResources::ImportPath));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(pilot_ui_qml, Setup)
#include "main.moc"
