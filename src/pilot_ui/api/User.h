#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "Permission.h"
#include "Rating.h"
#include "StaffPosition.h"

// The signed-in network account as the program knows it: the profile ("/v2/users/me") and the
// permissions ("/v2/users/me/permissions/all") of the web API, and whether the account may use
// this build. The User owns every Rating, StaffPosition and Permission it holds. GUI thread only.
class User : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("")
    Q_PROPERTY(int id READ id NOTIFY profileChanged)
    Q_PROPERTY(QString firstName READ firstName NOTIFY profileChanged)
    Q_PROPERTY(QString lastName READ lastName NOTIFY profileChanged)
    Q_PROPERTY(QString realName READ realName NOTIFY profileChanged)
    Q_PROPERTY(QString divisionId READ divisionId NOTIFY profileChanged)
    Q_PROPERTY(QString countryId READ countryId NOTIFY profileChanged)
    Q_PROPERTY(QString languageId READ languageId NOTIFY profileChanged)
    Q_PROPERTY(QString centerId READ centerId NOTIFY profileChanged)
    Q_PROPERTY(bool isStaff READ isStaff NOTIFY profileChanged)
    Q_PROPERTY(bool isPilot READ isPilot NOTIFY profileChanged)
    Q_PROPERTY(bool isAtc READ isAtc NOTIFY profileChanged)
    Q_PROPERTY(QDateTime createdAt READ createdAt NOTIFY profileChanged)
    Q_PROPERTY(Rating *pilotRating READ pilotRating NOTIFY profileChanged)
    Q_PROPERTY(Rating *atcRating READ atcRating NOTIFY profileChanged)
    Q_PROPERTY(int atcHours READ atcHours NOTIFY profileChanged)
    Q_PROPERTY(int staffHours READ staffHours NOTIFY profileChanged)
    Q_PROPERTY(int pilotHours READ pilotHours NOTIFY profileChanged)
    Q_PROPERTY(QQmlListProperty<StaffPosition> staffPositions READ staffPositions NOTIFY profileChanged)
    Q_PROPERTY(QQmlListProperty<Permission> permissions READ permissions NOTIFY permissionsChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY permissionsChanged)
    Q_PROPERTY(bool isAuthorized READ isAuthorized NOTIFY permissionsChanged)

public:
    // The alpha and beta rules of checkUser look at the running build's version text.
    explicit User(QObject *parent = nullptr);
    User(const QString &runningVersion, QObject *parent);

    int id() const { return m_id; }
    QString firstName() const { return m_firstName; }
    QString lastName() const { return m_lastName; }
    // First and last name with one blank between, once the account is ready; empty before.
    QString realName() const;
    QString divisionId() const { return m_divisionId; }
    QString countryId() const { return m_countryId; }
    QString languageId() const { return m_languageId; }
    QString centerId() const { return m_centerId; }
    bool isStaff() const { return m_isStaff; }
    bool isPilot() const { return m_isPilot; }
    bool isAtc() const { return m_isAtc; }
    QDateTime createdAt() const { return m_createdAt; }
    Rating *pilotRating() const { return m_pilotRating.data(); }
    Rating *atcRating() const { return m_atcRating.data(); }
    int pilotHours() const { return m_pilotHours; }
    int atcHours() const { return m_atcHours; }
    int staffHours() const { return m_staffHours; }
    QQmlListProperty<StaffPosition> staffPositions();
    QQmlListProperty<Permission> permissions();
    QList<StaffPosition *> staffPositionsList() const { return m_staffPositions; }
    QList<Permission *> permissionsList() const { return m_permissions; }
    bool profileLoaded() const { return m_profileLoaded; }
    bool permissionsLoaded() const { return m_permissionsLoaded; }
    bool isReady() const { return m_isReady; }
    bool isAuthorized() const { return m_isAuthorized; }

public slots:
    // Fills the profile from the web API's profile object, replacing what an earlier profile
    // gave (staff positions included), then checks the account and emits profileChanged.
    void loadProfile(const QJsonObject &profile);
    // Fills the permissions from the web API's permissions object, replacing earlier ones, then
    // checks the account and emits permissionsChanged.
    void loadPermissions(const QJsonObject &permissions);
    // Ready once both halves are loaded. Authorised: a release build always; a beta build when
    // the user holds a staff position; an alpha build when one of the permissions is
    // "CORVANTA_ALPHA" (whatever its allowed flag). Emits nothing itself.
    void checkUser();
    // Back to the empty, not-ready account; deletes every record it held. Emits nothing.
    void eraseUser();

signals:
    void profileChanged();
    void permissionsChanged();

private:
    void clearStaffPositions();
    void clearPermissions();

    const QString m_runningVersion;
    int m_id = 0;
    QString m_firstName;
    QString m_lastName;
    QString m_divisionId;
    QString m_countryId;
    QString m_languageId;
    QString m_centerId;
    bool m_isStaff = false;
    bool m_isPilot = false;
    bool m_isAtc = false;
    QDateTime m_createdAt;
    QPointer<Rating> m_pilotRating;
    QPointer<Rating> m_atcRating;
    int m_pilotHours = 0;
    int m_atcHours = 0;
    int m_staffHours = 0;
    QList<StaffPosition *> m_staffPositions;
    QList<Permission *> m_permissions;
    bool m_profileLoaded = false;
    bool m_permissionsLoaded = false;
    bool m_isReady = false;
    bool m_isAuthorized = false;
};
