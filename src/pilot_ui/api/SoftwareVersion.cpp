/*
 * Turns version texts into four numbers plus a suffix and orders versions by them. Both
 * constructors feed their parts through one strict number parser, so malformed parts count as 0
 * instead of failing. Equality compares the stored texts, while ordering uses the numbers first
 * and the suffix rank only to break a tie.
 */
#include "SoftwareVersion.h"

#include <QJsonObject>
#include <QRegularExpression>

#include "JsonValues.h"

namespace
{
// A decimal number of 32 signed bits, written as an optional sign and ASCII digits only; 0 for
// any other text and for numbers that do not fit.
int toNumber(const QString &text)
{
    // The anchors matter because toInt alone would accept surrounding white space.
    static const QRegularExpression number(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!number.match(text).hasMatch())
        return 0;
    // Digits alone do not ensure a fit: 2147483648 passes the pattern but overflows int, so ok is
    // false and the result is 0.
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

int rank(const QString &suffix)
{
    if (suffix.isEmpty())
        return 2;
    if (suffix == QLatin1String("b"))
        return 1;
    if (suffix == QLatin1String("a"))
        return 0;
    return -1;
}
} // namespace

SoftwareVersion::SoftwareVersion(const QString &versionText, QObject *parent)
    : QObject(parent), m_id(-1), m_name(QStringLiteral("current"))
{
    static const QRegularExpression pattern(
        QStringLiteral("([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)([ab])?"));
    const QRegularExpressionMatch match = pattern.match(versionText);
    if (!match.hasMatch())
        return;
    QStringList parts;
    for (int i = 0; i < 4; ++i)
    {
        parts.append(match.captured(i + 1));
        m_versionNumbers[i] = toNumber(parts.last());
    }
    m_version = parts.join(QLatin1Char('.'));
    // Empty when the optional fifth group took no part in the match, which ranks as a release.
    m_versionSuffix = match.captured(5);
}

SoftwareVersion::SoftwareVersion(int id, const QString &name, const QString &versionSuffix,
                                 const QString &version, bool valid, const QString &changeLog,
                                 QObject *parent)
    : QObject(parent), m_id(id), m_name(name), m_versionSuffix(versionSuffix), m_version(version),
      m_valid(valid), m_changeLog(changeLog)
{
    // Empty parts are kept so that "1..2.3" still counts as four parts and reads as 1, 0, 2, 3.
    const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return;
    for (int i = 0; i < 4; ++i)
        m_versionNumbers[i] = toNumber(parts[i]);
}

SoftwareVersion *SoftwareVersion::fromJson(const QJsonObject &entry, QObject *parent)
{
    return new SoftwareVersion(JsonValues::toInt32(entry.value(QLatin1String("id"))),
                               JsonValues::toText(entry.value(QLatin1String("name"))),
                               JsonValues::toText(entry.value(QLatin1String("versionSuffix"))),
                               JsonValues::toText(entry.value(QLatin1String("version"))),
                               JsonValues::toBool(entry.value(QLatin1String("valid"))),
                               JsonValues::toText(entry.value(QLatin1String("changeLog"))), parent);
}

QString SoftwareVersion::fullVersion() const
{
    return m_version + m_versionSuffix;
}

bool SoftwareVersion::operator==(const SoftwareVersion &other) const
{
    return m_versionSuffix == other.m_versionSuffix && m_version == other.m_version;
}

bool SoftwareVersion::operator>(const SoftwareVersion &other) const
{
    for (int i = 0; i < 4; ++i)
    {
        if (m_versionNumbers[i] != other.m_versionNumbers[i])
            return m_versionNumbers[i] > other.m_versionNumbers[i];
    }
    const int mine = rank(m_versionSuffix);
    const int theirs = rank(other.m_versionSuffix);
    // An unknown suffix has rank -1, so both ranks must be valid or the answer is false in either
    // direction.
    return mine >= 0 && theirs >= 0 && mine > theirs;
}
