#include "SingleInstanceGuard.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
// The key as a file name: letters, digits, '.', '-' and '_' kept, anything else '_'.
QString fileNameOf(const QString &key)
{
    QString name;
    for (const QChar c : key)
    {
        const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                          c == QLatin1Char('-') || c == QLatin1Char('_');
        name += kept ? c : QLatin1Char('_');
    }
    return name;
}
} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &key)
{
    // The user's runtime folder (made by Qt, mode 0700, when XDG_RUNTIME_DIR is not set); should
    // there be none, the temporary folder with the user's id in the name.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QString name = fileNameOf(key) + QStringLiteral(".lock");
    if (folder.isEmpty())
    {
        folder = QDir::tempPath();
        name = fileNameOf(key) + QStringLiteral(".%1.lock").arg(::getuid());
    }
    m_path = QDir(folder).filePath(name);
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (m_fd >= 0)
        ::close(m_fd); // drops the lock; the file stays for the next start
}

bool SingleInstanceGuard::acquire()
{
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0)
    {
        qWarning("Single-instance lock %s cannot be opened: %s", path.constData(), std::strerror(errno));
        return false;
    }
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0)
    {
        if (errno != EWOULDBLOCK)
            qWarning("Single-instance lock %s cannot be taken: %s", path.constData(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}
