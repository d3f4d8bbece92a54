/*
 * Builds the program's long-lived objects, publishes them to QML as singletons where the screens
 * need them, and takes them down again. create() works from the bottom up, from the I/O thread and
 * loaded settings to the view models, and connects the sign-in to the link and to the main view
 * model. Shutdown runs the other way in three steps: closeLink(), then stop() for the link client
 * and its thread, then destroy() for the remaining objects.
 */
#include "BackEnd.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QMetaType>
#include <QtQml/qqml.h>

#include "ASIOCore.h"
#include "AddMtlTestAircraftViewModel.h"
#include "AutoUnicomViewModel.h"
#include "ConnectViewModel.h"
#include "ExternalInterfaceNetworkClient.h"
#include "ExternalUIConfiguration.h"
#include "LoginViewModel.h"
#include "MainViewModel.h"
#include "NetworkConnectViewModel.h"
#include "PilotUiResources.h"
#include "SimulatorData.h"
#include "TCASViewModel.h"
#include "UiAudioDevice.h"
#include "XeltApi.h"

namespace
{
const char *const ViewModelsUri = "PilotUi.ViewModels";
// Kept so that destroy() can delete the client; the view models that need it get the pointer
// through their constructors.
XeltApi *sApi = nullptr;

template <class T> void registerViewModel(const char *name, T *instance)
{
    // QML does not take ownership of the instance: it must outlive the engine, which is why
    // destroy() has to wait until the screens are gone.
    qmlRegisterSingletonInstance(ViewModelsUri, 1, 0, name, instance);
}
} // namespace

namespace BackEnd
{
void create(QObject *application, const QString &keychainService)
{
    ASIOCore_Initialize();
    qRegisterMetaType<QList<UiAudioDevice *>>();

    sExternalInterfaceNetworkClient = ExternalInterfaceNetworkClient::create();

    sExternalUIConfiguration = keychainService.isEmpty()
                                   ? new ExternalUIConfiguration(application)
                                   : new ExternalUIConfiguration(keychainService, application);
    sExternalUIConfiguration->loadConfiguration();
    // The port comes from the settings, so loadConfiguration() has to run first.
    sExternalInterfaceNetworkClient->setPort(sExternalUIConfiguration->uiLinkPort());
    qmlRegisterSingletonInstance("PilotUi.Configuration", 1, 0, "ExternalUIConfiguration",
                                 sExternalUIConfiguration);

    // Reads the stored refresh token: the store is loaded by now.
    auto *api = sApi = new XeltApi(application);

    prepareWorkingFolders();

    sSimulatorData = new SimulatorData(application);
    qmlRegisterSingletonInstance("PilotUi.SimulatorData", 1, 0, "SimulatorData", sSimulatorData);

    sMainViewModel = new MainViewModel(api, application);
    registerViewModel("MainViewModel", sMainViewModel);
    sConnectViewModel = new ConnectViewModel(application);
    registerViewModel("ConnectViewModel", sConnectViewModel);
    sLoginViewModel = new LoginViewModel(api, application);
    registerViewModel("LoginViewModel", sLoginViewModel);
    QObject::connect(sConnectViewModel, &ConnectViewModel::connectedToPilotCore, sLoginViewModel,
                     &LoginViewModel::clientCredentialsAuthorize);
    // The sign-in's announcements reach the screens through the main view model.
    QObject::connect(sLoginViewModel, &LoginViewModel::newVersionAnnounced, sMainViewModel,
                     [](const QString &version, const QUrl &downloadUrl, const QString &changeLog) {
                         // The version is set last, so that whatever reacts to it finds the change
                         // log and the download address already filled in.
                         sMainViewModel->setNewVersionChangeLog(changeLog);
                         sMainViewModel->setNewVersionDownloadUrl(downloadUrl);
                         sMainViewModel->setNewVersionAvailable(version);
                     });
    QObject::connect(sLoginViewModel, &LoginViewModel::errorWhileSignedIn, sMainViewModel,
                     qOverload<const QString &>(&MainViewModel::showAlert));

    sNetworkConnectViewModel = new NetworkConnectViewModel(api, application);
    registerViewModel("NetworkConnectViewModel", sNetworkConnectViewModel);
    sTCASViewModel = new TCASViewModel(application);
    registerViewModel("TCASViewModel", sTCASViewModel);
    sAutoUnicomViewModel = new AutoUnicomViewModel(application);
    registerViewModel("AutoUnicomViewModel", sAutoUnicomViewModel);
    sAddMtlTestAircraftViewModel = new AddMtlTestAircraftViewModel(application);
    registerViewModel("AddMtlTestAircraftViewModel", sAddMtlTestAircraftViewModel);
}

void prepareWorkingFolders()
{
    QDir working;
    working.mkpath(QStringLiteral("data"));
    working.mkpath(QStringLiteral("sounds"));
    const QString readme = QStringLiteral("sounds/Readme.txt");
    // exists() follows a link and is false when its target is missing; isSymLink() catches that
    // case, so such a link is left alone too.
    if (QFileInfo(readme).exists() || QFileInfo(readme).isSymLink())
        return;
    if (QFile::copy(QString::fromLatin1(PilotUiResources::SoundsReadme), readme))
    {
        // A copy takes the resource's read-only mode; the user may edit the read-me.
        QFile::setPermissions(readme, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                          QFileDevice::ReadOther);
    }
}

void closeLink()
{
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->disconnectFromHost();
}

void stop()
{
    if (sExternalInterfaceNetworkClient)
    {
        // The client is shut down and let go before the asio I/O thread is stopped; clearing the
        // pointer makes a later closeLink() do nothing.
        sExternalInterfaceNetworkClient->shutdown();
        sExternalInterfaceNetworkClient.reset();
    }
    ASIOCore_Shutdown();
}

template <class T> void destroyObject(T *&object)
{
    // Deleting a child detaches it from its QObject parent, so the application object will not
    // delete it again. The pointer is then cleared, and as deleting null does nothing, a repeated
    // destroy() has no effect.
    delete object;
    object = nullptr;
}

// Users go before what they use: the view models built with the web-API client are deleted before
// sApi, and the settings store, from which that client read its token, goes last.
void destroy()
{
    destroyObject(sAddMtlTestAircraftViewModel);
    destroyObject(sAutoUnicomViewModel);
    destroyObject(sTCASViewModel);
    destroyObject(sNetworkConnectViewModel);
    destroyObject(sLoginViewModel);
    destroyObject(sConnectViewModel);
    destroyObject(sMainViewModel);
    destroyObject(sSimulatorData);
    destroyObject(sApi);
    destroyObject(sExternalUIConfiguration);
}
} // namespace BackEnd
