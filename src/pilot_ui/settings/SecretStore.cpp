/*
 * Reads, writes and removes text entries in the platform keychain through QtKeychain's
 * asynchronous jobs. read() blocks in a local event loop, while write() only notes the wanted text
 * and startWrite() runs one job per key, called again from the finish handler until the stored
 * text matches the wanted one. Both paths share m_entries, which remembers what the keychain is
 * known to hold. A time-out or a real error in either goes through markUnavailable(), after which
 * no new job is started.
 */
#include "SecretStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace
{
Q_LOGGING_CATEGORY(lcKeychain, "xelt.keychain")

const char *errorName(QKeychain::Error error)
{
    switch (error)
    {
    case QKeychain::NoError:
        return "no error";
    case QKeychain::EntryNotFound:
        return "entry not found";
    case QKeychain::CouldNotDeleteEntry:
        return "could not delete entry";
    case QKeychain::AccessDeniedByUser:
        return "access denied by the user";
    case QKeychain::AccessDenied:
        return "access denied";
    case QKeychain::NoBackendAvailable:
        return "no keychain service";
    case QKeychain::NotImplemented:
        return "not implemented";
    case QKeychain::OtherError:
        break;
    }
    return "error";
}

QString describe(const QKeychain::Job &job)
{
    return QStringLiteral("%1 (%2)").arg(QLatin1String(errorName(job.error())), job.errorString());
}
} // namespace

SecretStore::SecretStore(const QString &service, QObject *parent) : QObject(parent), m_service(service)
{
}

SecretStore::~SecretStore()
{
    // At exit the application object is already gone and no event loop can run: a write still
    // under way then ends with the process.
    if (m_running > 0 && QCoreApplication::instance() != nullptr)
        waitForWrites();
}

std::optional<QString> SecretStore::read(const QString &key)
{
    if (!m_available)
        return std::nullopt;

    struct Result
    {
        bool done = false;
        QKeychain::Error error = QKeychain::NoError;
        QString value;
        QString description;
    };
    auto result = std::make_shared<Result>();
    QEventLoop loop;
    // The job deletes itself once it has finished, also after this call has given up on it.
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    // The loop is the connection's context, so once read() has returned, a late answer no longer
    // calls this handler, which refers to that loop.
    connect(job, &QKeychain::Job::finished, &loop, [result, &loop](QKeychain::Job *finished) {
        result->done = true;
        result->error = finished->error();
        result->value = static_cast<QKeychain::ReadPasswordJob *>(finished)->textData();
        result->description = describe(*finished);
        loop.quit();
    });
    QTimer::singleShot(m_timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // Had the job finished inside start(), quit() would have come before exec() and been lost, and
    // the loop would then run for the full time-out.
    if (!result->done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!result->done)
    {
        markUnavailable(QStringLiteral("no answer within %1 ms").arg(m_timeoutMs));
        return std::nullopt;
    }
    // Looked up only after the event loop: code run meanwhile may insert keys, and an insertion
    // can invalidate references into a QHash.
    Entry &entry = m_entries[key];
    if (result->error == QKeychain::NoError || result->error == QKeychain::EntryNotFound)
    {
        const QString value = result->error == QKeychain::NoError ? result->value : QString();
        // With a write under way the text just read may already be outdated; that job's handler
        // records the state instead.
        if (!entry.running)
        {
            entry.stored = value;
            entry.storedKnown = true;
        }
        return value;
    }
    markUnavailable(result->description);
    return std::nullopt;
}

void SecretStore::write(const QString &key, const QString &value)
{
    if (!m_available)
        return;
    Entry &entry = m_entries[key];
    entry.wanted = value;
    entry.hasWanted = true;
    startWrite(key);
}

void SecretStore::startWrite(const QString &key)
{
    Entry &entry = m_entries[key];
    // Example: while "a" is being written, requests for "b" and then "c" only replace wanted. Once
    // "a" is stored the handler calls here again, "c" differs from "a" and is written, and "b"
    // never reaches the keychain.
    if (!m_available || entry.running || !entry.hasWanted || (entry.storedKnown && entry.stored == entry.wanted))
        return;

    // A copy, as wanted may change while the job runs and the handler must record what this job
    // wrote.
    const QString value = entry.wanted;
    QKeychain::Job *job = nullptr;
    if (value.isEmpty())
    {
        job = new QKeychain::DeletePasswordJob(m_service);
    }
    else
    {
        auto *writeJob = new QKeychain::WritePasswordJob(m_service);
        writeJob->setTextData(value);
        job = writeJob;
    }
    job->setKey(key);
    entry.running = true;
    ++m_running;

    connect(job, &QKeychain::Job::finished, this, [this, key, value](QKeychain::Job *finished) {
        Entry &done = m_entries[key];
        done.running = false;
        --m_running;
        const QKeychain::Error error = finished->error();
        // Removing an entry that is not there reaches the wanted state, so it counts as success.
        if (error == QKeychain::NoError || (value.isEmpty() && error == QKeychain::EntryNotFound))
        {
            done.stored = value;
            done.storedKnown = true;
            startWrite(key);
        }
        else
        {
            done.storedKnown = false;
            markUnavailable(describe(*finished));
        }
        // Emitted after a follow-up write has raised m_running again, so waitForWrites() does not
        // take the gap between two jobs for the end.
        emit writeFinished(key);
    });
    // A keychain that never answers is given up; the job still deletes itself if it ends later.
    QTimer::singleShot(m_timeoutMs, job, [this] { markUnavailable(QStringLiteral("no answer within %1 ms").arg(m_timeoutMs)); });
    job->start();
}

bool SecretStore::holds(const QString &key, const QString &value) const
{
    const auto entry = m_entries.constFind(key);
    return m_available && entry != m_entries.constEnd() && entry->storedKnown && entry->stored == value;
}

bool SecretStore::waitForWrites()
{
    if (m_running == 0)
        return true;
    QEventLoop loop;
    connect(this, &SecretStore::writeFinished, &loop, [this, &loop] {
        if (m_running == 0)
            loop.quit();
    });
    QTimer::singleShot(m_timeoutMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return m_running == 0;
}

void SecretStore::markUnavailable(const QString &reason)
{
    if (!m_available)
        return;
    // State and text are set before the signal, so a slot finds available() and notice() already
    // up to date.
    m_available = false;
    m_notice = tr("The system keychain is not available: your network password and saved sign-in are "
                  "kept only until the program closes.");
    qCWarning(lcKeychain, "Keychain not available for \"%s\": %s; secrets are kept for this session only",
              qUtf8Printable(m_service), qUtf8Printable(reason));
    emit unavailable(m_notice);
}
