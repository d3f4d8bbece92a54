#pragma once

#include <QString>

// Keeps a second instance of the program from starting for the same user: an exclusive lock
// (flock) on a file named after the key in the user's runtime folder (XDG_RUNTIME_DIR, or the
// per-user folder Qt makes when it is not set), held for the life of the program.
//
// The lock belongs to the open file, so the system drops it when the holder ends in any way
// (closed, killed, crashed): a file left behind never blocks the next start. The folder is the
// user's own, so another user's instance never blocks this one.
class SingleInstanceGuard
{
public:
    // The program's key.
    static constexpr const char *DefaultKey = "net.xelt.corvanta.PilotUI";

    explicit SingleInstanceGuard(const QString &key = QString::fromLatin1(DefaultKey));
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard &) = delete;
    SingleInstanceGuard &operator=(const SingleInstanceGuard &) = delete;

    // Takes the lock; false when another instance of this user holds it or the file cannot be
    // opened (the reason is logged).
    bool acquire();
    bool held() const { return m_fd >= 0; }
    // The lock file of the key for the running user.
    QString lockPath() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};
