// The Qt Quick test program of the tool windows and their script libraries. The setup registers
// the view models the documents name, as start-up does.

#include <QQmlEngine>
#include <QtQml/qqml.h>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "AutoUnicomViewModel.h"
#include "PilotUiResources.h"
#include "QmlEngineSetup.h"
#include "TCASViewModel.h"

Q_IMPORT_QML_PLUGIN(PilotUiPlugin)

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        m_autoUnicom = new AutoUnicomViewModel(this);
        m_tcas = new TCASViewModel(this);
        qmlRegisterSingletonInstance("PilotUi.ViewModels", 1, 0, "AutoUnicomViewModel", m_autoUnicom);
        qmlRegisterSingletonInstance("PilotUi.ViewModels", 1, 0, "TCASViewModel", m_tcas);
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlEngineSetup::prepare(*engine);
    }

private:
    AutoUnicomViewModel *m_autoUnicom = nullptr;
    TCASViewModel *m_tcas = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(pilot_ui_toolwindows, Setup)
#include "main.moc"
