/*
 * Turns the account's profile and permissions JSON into properties for QML and decides whether the
 * account may use the running build. Each load slot fills its half, sets that half's flag, runs
 * checkUser and only then emits its signal, so a listener sees values that already agree. The two
 * halves may arrive in either order; the account is ready after the second. eraseUser takes
 * everything back to the start. The record objects are children of the User, but are also deleted
 * by hand whenever newer data replaces them.
 */
#include "User.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <utility>

#include "JsonValues.h"
#include "Version.h"

using JsonValues::toBool;
using JsonValues::toInt32;
using JsonValues::toText;

namespace
{
// The property's data pointer is the address of the member list given in staffPositions and
// permissions, so QML counts the current list and not a copy.
template <typename T>
qsizetype listCount(QQmlListProperty<T> *property)
{
    return static_cast<const QList<T *> *>(property->data)->size();
}

template <typename T>
T *listAt(QQmlListProperty<T> *property, qsizetype index)
{
    const auto *list = static_cast<const QList<T *> *>(property->data);
    // An index outside the list, such as 2 in a list of two, gives null instead of reading past
    // the end.
    return index >= 0 && index < list->size() ? list->at(index) : nullptr;
}

// A rating object of the profile ("id", "name", "shortName", "description"); none when the value
// is not an object.
Rating *makeRating(const QJsonValue &value, QObject *parent)
{
    if (!value.isObject())
        return nullptr;
    const QJsonObject rating = value.toObject();
    return new Rating(toInt32(rating.value(QLatin1String("id"))), toText(rating.value(QLatin1String("name"))),
                      toText(rating.value(QLatin1String("shortName"))),
                      toText(rating.value(QLatin1String("description"))), parent);
}
} // namespace

User::User(QObject *parent) : User(QStringLiteral(XELT_VERSION_TEXT), parent)
{
}

User::User(const QString &runningVersion, QObject *parent) : QObject(parent), m_runningVersion(runningVersion)
{
}

QString User::realName() const
{
    return m_isReady ? m_firstName + QLatin1Char(' ') + m_lastName : QString();
}

QQmlListProperty<StaffPosition> User::staffPositions()
{
    // With just a count and an at function given, QML can read the list but not append to it or
    // clear it.
    return QQmlListProperty<StaffPosition>(this, &m_staffPositions, &listCount<StaffPosition>,
                                           &listAt<StaffPosition>);
}

QQmlListProperty<Permission> User::permissions()
{
    return QQmlListProperty<Permission>(this, &m_permissions, &listCount<Permission>, &listAt<Permission>);
}

void User::loadProfile(const QJsonObject &profile)
{
    m_id = toInt32(profile.value(QLatin1String("id")));
    m_firstName = toText(profile.value(QLatin1String("firstName")));
    m_lastName = toText(profile.value(QLatin1String("lastName")));
    m_divisionId = toText(profile.value(QLatin1String("divisionId")));
    m_countryId = toText(profile.value(QLatin1String("countryId")));
    m_languageId = toText(profile.value(QLatin1String("languageId")));
    m_centerId = toText(profile.value(QLatin1String("centerId")));
    m_isStaff = toBool(profile.value(QLatin1String("isStaff")));
    m_createdAt = QDateTime::fromString(toText(profile.value(QLatin1String("createdAt"))), Qt::ISODateWithMs);

    // A missing or non-object rating becomes an empty object here, so both makeRating calls below
    // return null and the old ratings still go.
    const QJsonObject rating = profile.value(QLatin1String("rating")).toObject();
    m_isPilot = toBool(rating.value(QLatin1String("isPilot")));
    m_isAtc = toBool(rating.value(QLatin1String("isAtc")));
    // Deleting null is allowed, and a QPointer turns null with its object, so a first profile and
    // a repeated one take the same path.
    delete m_pilotRating.data();
    delete m_atcRating.data();
    m_pilotRating = makeRating(rating.value(QLatin1String("pilotRating")), this);
    m_atcRating = makeRating(rating.value(QLatin1String("atcRating")), this);

    const QJsonValue hours = profile.value(QLatin1String("hours"));
    if (hours.isArray())
    {
        for (const QJsonValue &element : hours.toArray())
        {
            if (!element.isObject())
                continue;
            const QJsonObject entry = element.toObject();
            const QString type = toText(entry.value(QLatin1String("type")));
            // Integer division drops the started hour: 7199 gives 1 and 7200 gives 2.
            const int wholeHours = toInt32(entry.value(QLatin1String("hours"))) / 3600;
            // Entries of another type are passed over; if a type occurs twice, the later entry
            // wins.
            if (type == QLatin1String("pilot"))
                m_pilotHours = wholeHours;
            else if (type == QLatin1String("atc"))
                m_atcHours = wholeHours;
            else if (type == QLatin1String("staff"))
                m_staffHours = wholeHours;
        }
    }

    // A later profile replaces the positions of an earlier one instead of adding to them.
    clearStaffPositions();
    const QJsonValue positions = profile.value(QLatin1String("userStaffPositions"));
    if (positions.isArray())
    {
        for (const QJsonValue &element : positions.toArray())
        {
            if (!element.isObject())
                continue;
            const QJsonObject position = element.toObject();
            m_staffPositions.append(new StaffPosition(
                toText(position.value(QLatin1String("id"))), toText(position.value(QLatin1String("divisionId"))),
                toText(position.value(QLatin1String("staffPositionId"))),
                toBool(position.value(QLatin1String("onTrial"))),
                toText(position.value(QLatin1String("description"))), this));
        }
    }

    m_profileLoaded = true;
    checkUser();
    emit profileChanged();
}

void User::loadPermissions(const QJsonObject &permissions)
{
    // A later list replaces an earlier one instead of adding to it.
    clearPermissions();
    // Just the values are used; the keys only decide the order, since QJsonObject iterates sorted
    // by key.
    for (auto it = permissions.begin(); it != permissions.end(); ++it)
    {
        const QJsonObject permission = it.value().toObject();
        m_permissions.append(new Permission(toText(permission.value(QLatin1String("permissionId"))),
                                            toBool(permission.value(QLatin1String("allowed"))), this));
    }
    m_permissionsLoaded = true;
    checkUser();
    emit permissionsChanged();
}

// Works from the loaded data alone, so it can be run again at any time. Authorisation is worked
// out even while one half is missing: a release build gives true after the profile alone, an alpha
// build gives false until the permissions arrive. The result is final only together with isReady.
void User::checkUser()
{
    m_isReady = m_profileLoaded && m_permissionsLoaded;
    if (m_runningVersion.endsWith(QLatin1Char('a')))
    {
        m_isAuthorized = std::any_of(m_permissions.cbegin(), m_permissions.cend(), [](const Permission *permission) {
            return permission->id() == QLatin1String("CORVANTA_ALPHA");
        });
    }
    else if (m_runningVersion.endsWith(QLatin1Char('b')))
    {
        m_isAuthorized = !m_staffPositions.isEmpty();
    }
    else
    {
        m_isAuthorized = true;
    }
}

void User::eraseUser()
{
    m_id = 0;
    m_firstName.clear();
    m_lastName.clear();
    m_divisionId.clear();
    m_countryId.clear();
    m_languageId.clear();
    m_centerId.clear();
    m_isStaff = false;
    m_isPilot = false;
    m_isAtc = false;
    m_createdAt = QDateTime();
    delete m_pilotRating.data();
    delete m_atcRating.data();
    m_pilotHours = 0;
    m_atcHours = 0;
    m_staffHours = 0;
    clearStaffPositions();
    clearPermissions();
    m_profileLoaded = false;
    m_permissionsLoaded = false;
    m_isReady = false;
    // Set by hand and not through checkUser, which would make an erased account authorised on a
    // release build.
    m_isAuthorized = false;
}

void User::clearStaffPositions()
{
    // The member is emptied before the objects are deleted, so code that runs during the deletion
    // can't reach a dangling pointer through the list.
    const QList<StaffPosition *> positions = std::exchange(m_staffPositions, {});
    qDeleteAll(positions);
}

void User::clearPermissions()
{
    const QList<Permission *> permissions = std::exchange(m_permissions, {});
    qDeleteAll(permissions);
}
