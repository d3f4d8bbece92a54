#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

// The program's secrets in the platform keychain (through QtKeychain), one entry per key under one
// service name. Reading waits for the keychain (it is done once, at start-up); writing goes on in
// the background, one job at a time per key, and the value written last wins. A write of the
// empty text removes the entry. No value ever reaches the log.
//
// When the keychain does not answer within the time-out, or fails, it is not used again in this
// run: the caller keeps its secrets for the running session only, and the user is told once
// (unavailable(), notice()). GUI thread only.
class SecretStore : public QObject
{
    Q_OBJECT

public:
    explicit SecretStore(const QString &service, QObject *parent = nullptr);
    // Waits (at most the time-out) for writes still under way, while an application object exists.
    ~SecretStore() override;

    QString service() const { return m_service; }

    // The entry's text: empty when there is none; nothing when the keychain could not be read.
    // Runs a local event loop until the keychain answers or the time-out passes.
    std::optional<QString> read(const QString &key);

    // Stores the text under the key, or removes the entry for the empty text; does nothing when
    // the keychain already holds that (as far as this object knows) or is not available.
    void write(const QString &key, const QString &value);

    // Runs a local event loop until no write is under way or the time-out has passed; returns
    // whether every write has ended.
    bool waitForWrites();
    bool writing() const { return m_running > 0; }

    // Whether the keychain is known to hold exactly that value under the key.
    bool holds(const QString &key, const QString &value) const;

    bool available() const { return m_available; }
    // The text for the user while the keychain is not available; empty while it is.
    QString notice() const { return m_notice; }

    // How long one keychain operation may take before the keychain counts as not answering.
    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int timeoutMs) { m_timeoutMs = timeoutMs; }

signals:
    // The keychain was found not available; emitted once per object.
    void unavailable(const QString &notice);
    // A write ended (stored, removed or failed).
    void writeFinished(const QString &key);

private:
    struct Entry
    {
        QString wanted;     // the value last asked for
        bool hasWanted = false;
        QString stored;     // what the keychain holds, once known
        bool storedKnown = false;
        bool running = false;
    };

    void startWrite(const QString &key);
    void markUnavailable(const QString &reason);

    const QString m_service;
    QHash<QString, Entry> m_entries;
    int m_running = 0;
    bool m_available = true;
    QString m_notice;
    int m_timeoutMs = 10000;
};
