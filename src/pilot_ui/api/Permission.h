#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// One permission of the signed-in user. Fixed at construction. The screens see it only as an
// item of User.permissions: it has no name in the module.
class Permission : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(bool allowed READ allowed CONSTANT)

public:
    Permission(const QString &id, bool allowed, QObject *parent = nullptr)
        : QObject(parent), m_id(id), m_allowed(allowed)
    {
    }

    QString id() const { return m_id; }
    bool allowed() const { return m_allowed; }

private:
    const QString m_id;
    const bool m_allowed;
};
