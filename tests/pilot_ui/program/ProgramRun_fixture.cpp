/*
 * Prepares a temporary home for a test and runs copies of the program in it. The home holds the
 * settings file and a loopback port that refuses connections, and environment() points a program
 * at these folders and at the test's X server. Each run copies the executable into its own folder
 * and starts it with that environment, so log() finds the log beside the copy. The home has to
 * outlive its runs, because they use its folders and its port.
 */
#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

#include "XDisplay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

bool useOwnIpcNamespace()
{
    // Without the needed privilege the call fails and the thread stays in its old namespace; the
    // caller decides what to do then.
    return ::unshare(CLONE_NEWIPC) == 0;
}

ProgramHome::ProgramHome()
{
    QDir home(m_folder.path());
    home.mkpath(QStringLiteral("config"));
    home.mkpath(QStringLiteral("tmp"));
    home.mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The zeroed address leaves the port at 0, which lets the kernel pick a free one;
    // getsockname() then tells which. If a step fails, m_refusingPort stays 0 and isValid() is
    // false.
    m_refusingSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_refusingSocket >= 0 && ::bind(m_refusingSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(m_refusingSocket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        m_refusingPort = ntohs(address.sin_port);
    writeSettings({{QStringLiteral("zemra/address"), QStringLiteral("127.0.0.1")},
                   {QStringLiteral("zemra/port"), m_refusingPort}});
}

ProgramHome::~ProgramHome()
{
    if (m_refusingSocket >= 0)
        ::close(m_refusingSocket);
}

void ProgramHome::writeSettings(const QVariantMap &values) const
{
    // The path has to lie below the folder that environment() sets as XDG_CONFIG_HOME. The values
    // reach the disk when the QSettings object is destroyed, and keys not named here keep their
    // values.
    QSettings settings(m_folder.path() + QStringLiteral("/config/PilotClient/XELT Pilot Client.conf"),
                       QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
}

QProcessEnvironment ProgramHome::environment(const XDisplay &display) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The test program itself runs offscreen; the program under test shows its windows.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("TMPDIR"), m_folder.path() + QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path() + QStringLiteral("/runtime"));
    return environment;
}

ProgramRun::ProgramRun(const ProgramHome &home, const XDisplay &display, const QStringList &arguments,
                       const QProcessEnvironment &extra)
{
    const QString program = m_folder.path() + QStringLiteral("/Corvanta");
    if (!QDir(m_folder.path()).mkpath(QStringLiteral("work")) ||
        !QFile::copy(QStringLiteral(XELT_CORVANTA_PATH), program))
        return;
    QProcessEnvironment environment = home.environment(display);
    // Inserted last, so a test's own variables win over the home's.
    for (const QString &key : extra.keys())
        environment.insert(key, extra.value(key));
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(workingDirectory());
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(program, arguments);
    m_started = m_process.waitForStarted(60000);
}

ProgramRun::~ProgramRun()
{
    if (m_process.state() != QProcess::NotRunning)
        kill();
}

bool ProgramRun::waitForExit(int timeoutMs)
{
    // qWaitFor() processes events while it polls, which lets QProcess notice the end.
    return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

void ProgramRun::kill()
{
    m_process.kill();
    // Waiting lets the process end before its folder is removed.
    m_process.waitForFinished(10000);
}

QString ProgramRun::log() const
{
    // Sorted by name, so the last entry is taken when there are several.
    const QStringList logs =
        QDir(m_folder.path()).entryList({QStringLiteral("xelt_pilot_ui_*.log")}, QDir::Files, QDir::Name);
    if (logs.isEmpty())
        return {};
    QFile file(m_folder.path() + QLatin1Char('/') + logs.last());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString ProgramRun::standardError()
{
    // Reading drains the process's buffer, so the text is collected and every call returns all of
    // it so far.
    m_standardError += QString::fromUtf8(m_process.readAllStandardError());
    return m_standardError;
}

bool ProgramRun::waitForLog(const QString &text, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return log().contains(text); }, timeoutMs);
}
