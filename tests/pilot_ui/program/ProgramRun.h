#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

class XDisplay;

// Moves the calling thread, and every program it starts from then on, into a System V IPC
// namespace of its own (needs root, as in CI), and says whether it did. The program's
// single-instance guard is a shared-memory segment whose key comes from ftok() on a file in the
// home's temporary folder; ftok() keeps only the low 16 bits of the file's inode, so homes of
// programs running at once (other tests, other checkouts) can yield the same key, and a program
// then finds "another instance" that is not its own. Call it before the X server is started.
bool useOwnIpcNamespace();

// What instances of the program started by one test share: the user's settings folder (with the
// settings file), the temporary folder (where the single-instance key lives, so instances of one
// test meet there and no other test's) and the run-time folder.
//
// The settings point the UI link at a loopback port of the home's own, where nothing listens (a
// socket bound to it, never listening, refuses every connection and keeps the port from anyone
// else), until a test writes the port of its fake plugin: left at the default port, a program
// would reach whatever plugin listens there (the demo's, run beside the tests, online on the
// network, so that closing the window asked first and the program never ended).
class ProgramHome
{
public:
    ProgramHome();
    ~ProgramHome();
    ProgramHome(const ProgramHome &) = delete;
    ProgramHome &operator=(const ProgramHome &) = delete;
    bool isValid() const { return m_folder.isValid() && m_refusingPort != 0; }
    // The home's own UI-link port, where every connection is refused.
    quint16 refusingPort() const { return m_refusingPort; }
    QString path() const { return m_folder.path(); }
    // Writes these keys into the program's settings file.
    void writeSettings(const QVariantMap &values) const;
    QProcessEnvironment environment(const XDisplay &display) const;

private:
    QTemporaryDir m_folder;
    int m_refusingSocket = -1;
    quint16 m_refusingPort = 0;
};

// One run of the program: a copy of it in a folder of its own (it writes its log beside itself),
// started in a working directory of its own on the test's X server.
class ProgramRun
{
public:
    ProgramRun(const ProgramHome &home, const XDisplay &display, const QStringList &arguments = {},
               const QProcessEnvironment &extra = {});
    ~ProgramRun();

    bool started() const { return m_started; }
    qint64 pid() const { return m_process.processId(); }
    QString workingDirectory() const { return m_folder.path() + QStringLiteral("/work"); }
    // Waits for the end (polled; a loaded machine can take many seconds); false on a time-out.
    bool waitForExit(int timeoutMs = 60000);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    void kill();
    // The program's log file (beside its executable) as it is now, and its standard error.
    QString log() const;
    QString standardError();
    // Waits until the log holds that text.
    bool waitForLog(const QString &text, int timeoutMs = 60000) const;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_standardError;
    bool m_started = false;
};
