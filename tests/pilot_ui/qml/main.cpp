// The Qt Quick test program: the documents import the module PilotUi from the program's
// resources, as the program's own documents do. The setup gives them a signed-in account,
// "accountUser", and filled list models ("frequencyMessages", "privateChats", "serverList") to
// read as the screens read them.

#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "ActiveFrequencyMessagesListModel.h"
#include "ActivePrivateChatsListModel.h"
#include "PilotUiResources.h"
#include "QmlEngineSetup.h"
#include "ServerListModel.h"
#include "User.h"

// Refers to the module's statically linked plugin, so that the linker keeps it and the documents'
// import of PilotUi can be resolved.
Q_IMPORT_QML_PLUGIN(PilotUiPlugin)

class Setup : public QObject
{
    Q_OBJECT
public slots:
    // Qt Quick Test finds this slot by its name and calls it once for each test document, each
    // with an engine of its own and before the document loads. The account and the models are
    // therefore made afresh every time, and what one document changes in them does not reach the
    // next.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlEngineSetup::prepare(*engine);

        auto *user = new User(QStringLiteral("1.13.0.32"), engine);
        // One staff position is on trial and the other is not, so that documents can read both
        // cases.
        user->loadProfile(QJsonDocument::fromJson(R"({
            "id": 1234567, "firstName": "Ana", "lastName": "Silva", "isStaff": true,
            "rating": {"isPilot": true, "pilotRating": {"id": 3, "name": "Instrument Rating", "shortName": "P3"}},
            "hours": [{"type": "pilot", "hours": 36000}],
            "userStaffPositions": [
                {"id": "a1", "divisionId": "SAD", "staffPositionId": "SAD-DIR", "onTrial": false},
                {"id": "b2", "divisionId": "HQ", "staffPositionId": "SUP", "onTrial": true}]})")
                              .object());
        user->loadPermissions(
            QJsonDocument::fromJson(R"({"1": {"permissionId": "ATC_BOOKING", "allowed": true}})").object());
        // The root context is seen by every document of this engine. It keeps only a pointer and
        // does not take ownership, so the object must live as long as documents read it.
        engine->rootContext()->setContextProperty(QStringLiteral("accountUser"), user);

        auto *frequencyMessages = new ActiveFrequencyMessagesListModel(engine);
        // The text holds markup, so a document can tell whether it is shown literally or rendered
        // as italics.
        frequencyMessages->appendMessage(QStringLiteral("DLH123 (07)> <i>hi</i>"), QStringLiteral("white"));
        frequencyMessages->appendMessage(QStringLiteral("ME (08)> ok"), QStringLiteral("green"));
        engine->rootContext()->setContextProperty(QStringLiteral("frequencyMessages"), frequencyMessages);

        auto *privateChats = new ActivePrivateChatsListModel(engine);
        privateChats->createActiveChatWithEndpoint(QStringLiteral("DLH123"))
            ->appendMessage(false, QStringLiteral("hello"));
        // Names the same endpoint as the chat made just above.
        privateChats->setHasUnreadMessages(QStringLiteral("DLH123"), true);
        engine->rootContext()->setContextProperty(QStringLiteral("privateChats"), privateChats);

        auto *serverList = new ServerListModel(engine);
        serverList->addServer(QStringLiteral("EUROPE"), QStringLiteral("10.0.0.1"), 45, 100, true);
        serverList->addServer(QStringLiteral("AMERICA"), QStringLiteral("10.0.0.2"), 1, 3, true);
        engine->rootContext()->setContextProperty(QStringLiteral("serverList"), serverList);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(pilot_ui_qml, Setup)
#include "main.moc"
