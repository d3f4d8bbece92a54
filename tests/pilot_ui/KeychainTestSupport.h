#pragma once

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <qt6keychain/keychain.h>

#include <memory>

// Keychain tests need a Secret Service on the session bus: scripts/test starts a private one and
// exports its bus address. Without a session bus (a test program run by hand) they are skipped.
#define XELT_REQUIRE_SECRET_SERVICE()                                                              \
    do                                                                                             \
    {                                                                                              \
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))                               \
            QSKIP("no session bus; scripts/test starts a private Secret Service");                 \
    } while (false)

namespace keychaintest
{
// A keychain service name that no other test program, run or case shares.
inline QString uniqueService(const QString &what)
{
    static int counter = 0;
    return QStringLiteral("xelt-test %1 %2 %3")
        .arg(what)
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}

// Runs one job to its end (10 s at most) and returns its error; OtherError when it never ended.
inline QKeychain::Error run(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    if (!finished.wait(10000))
        return QKeychain::OtherError;
    return job.error();
}

inline QKeychain::Error write(const QString &service, const QString &key, const QString &value)
{
    QKeychain::WritePasswordJob job(service);
    job.setKey(key);
    job.setTextData(value);
    return run(job);
}

// The stored text, or a null string when there is no entry (or the read failed).
inline QString read(const QString &service, const QString &key, QKeychain::Error *error = nullptr)
{
    QKeychain::ReadPasswordJob job(service);
    job.setKey(key);
    const QKeychain::Error result = run(job);
    if (error != nullptr)
        *error = result;
    return result == QKeychain::NoError ? job.textData() : QString();
}

inline QKeychain::Error remove(const QString &service, const QString &key)
{
    QKeychain::DeletePasswordJob job(service);
    job.setKey(key);
    return run(job);
}
} // namespace keychaintest
