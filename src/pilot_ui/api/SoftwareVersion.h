#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>

class QJsonObject;

// One version of the desktop program: the running build, made from its version text, or one entry
// of the web API's software version list. A version is four numbers joined by dots with an
// optional branch suffix: "a" for an alpha build, "b" for a beta build, none for a release. An
// object never changes after construction.
class SoftwareVersion : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("")
    Q_PROPERTY(int id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString versionSuffix READ versionSuffix CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool valid READ valid CONSTANT)
    Q_PROPERTY(QString changeLog READ changeLog CONSTANT)

public:
    using Numbers = std::array<int, 4>;

    // The running build ("current", id -1, not valid): the first four dot-separated digit runs
    // in the text, with an "a" or "b" right after them as the suffix. Text without them gives an
    // empty version whose numbers are all 0.
    explicit SoftwareVersion(const QString &versionText, QObject *parent = nullptr);

    // An entry of the version list, its values kept as given. The numbers come from a version
    // of exactly four dot-separated parts (a part that is no 32-bit number counts 0; any other
    // shape gives 0.0.0.0); the suffix is taken from versionSuffix alone.
    SoftwareVersion(int id, const QString &name, const QString &versionSuffix, const QString &version,
                    bool valid, const QString &changeLog, QObject *parent = nullptr);

    // An entry from one object of the version list: "id" (number), "name", "versionSuffix",
    // "version" (strings), "valid" (bool), "changeLog" (string); a member that is missing or of
    // another type reads as 0, empty or false.
    static SoftwareVersion *fromJson(const QJsonObject &entry, QObject *parent = nullptr);

    int id() const { return m_id; }
    QString name() const { return m_name; }
    QString versionSuffix() const { return m_versionSuffix; }
    QString version() const { return m_version; }
    bool valid() const { return m_valid; }
    QString changeLog() const { return m_changeLog; }
    const Numbers &versionNumbers() const { return m_versionNumbers; }

    // The version followed by its suffix ("1.13.0.32", or with "b" appended for a beta).
    QString fullVersion() const;

    // Same version text and suffix (exact); id, name, validity and change log are not compared.
    bool operator==(const SoftwareVersion &other) const;
    bool operator!=(const SoftwareVersion &other) const { return !(*this == other); }

    // Newer: the first differing number decides; with equal numbers a release ranks above a
    // beta and a beta above an alpha. Any other suffix ranks neither above nor below.
    bool operator>(const SoftwareVersion &other) const;

private:
    int m_id = -1;
    QString m_name;
    QString m_versionSuffix;
    QString m_version;
    bool m_valid = false;
    QString m_changeLog;
    Numbers m_versionNumbers{0, 0, 0, 0};
};
