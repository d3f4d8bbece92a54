#pragma once

#include <QObject>
#include <QString>

// The desktop program's process-wide back-end objects, made and ended in their fixed order. The
// program's main and the screens' tests use the same steps.
namespace BackEnd
{
// In this order: starts the asio I/O thread; makes the UI-link client
// (sExternalInterfaceNetworkClient); makes and loads the settings store (sExternalUIConfiguration;
// keychainService empty: the program's own) and registers it for the screens; makes the web-API
// client; prepares the working folders; makes the state mirror (sSimulatorData) and the seven
// view models, each registered for the screens, and joins each established UI link to the
// sign-in. Every object but the client is a child of the application object.
void create(QObject *application, const QString &keychainService = QString());

// The working directory's "./data" and "./sounds" folders (made when missing) and the sounds
// read-me (copied when missing; a file there is left as it is). Failures are not reported.
void prepareWorkingFolders();

// Closes the UI link (nothing when it is down).
void closeLink();

// After closeLink and once nothing else uses the link: lets the client go and stops the asio I/O
// thread, waiting for it.
void stop();

// Once the screens are gone: the objects made by create(), in the reverse order, while the
// application object still exists (their network threads end while it does).
void destroy();
} // namespace BackEnd
