#pragma once

#include <QSharedMemory>
#include <QString>

// Keeps a second instance of the program from starting: a one-byte shared-memory segment under a
// fixed key, held for the life of the program.
//
// A segment left behind by an instance that ended abnormally (killed, crashed) outlives it with no
// process attached; the guard first attaches to any segment under the key and detaches at once,
// and detaching the last attachment removes the segment, so such a leftover never blocks the next
// start. A segment that a running instance holds stays.
class SingleInstanceGuard
{
public:
    // The program's key.
    static constexpr const char *DefaultKey = "net.xelt.corvanta.PilotUI";

    explicit SingleInstanceGuard(const QString &key = QString::fromLatin1(DefaultKey));
    SingleInstanceGuard(const SingleInstanceGuard &) = delete;
    SingleInstanceGuard &operator=(const SingleInstanceGuard &) = delete;

    // Removes a leftover segment that no process holds.
    void releaseLeftover();
    // Creates the segment; false when it exists (another instance holds it) or cannot be made.
    bool acquire();
    bool held() const { return m_segment.isAttached(); }

private:
    QString m_key;
    QSharedMemory m_segment;
};
