#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// One livery of an aircraft type: its code, the value sent to the network ("A320DLH"), and the
// name shown to the user.
class MTL : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("")
    Q_PROPERTY(QString mtlName READ mtlName WRITE setMtlName)
    Q_PROPERTY(QString description READ description WRITE setDescription)

public:
    explicit MTL(QObject *parent = nullptr) : QObject(parent) {}

    QString mtlName() const { return m_mtlName; }
    void setMtlName(const QString &value)
    {
        if (m_mtlName != value)
            m_mtlName = value;
    }
    QString description() const { return m_description; }
    void setDescription(const QString &value)
    {
        if (m_description != value)
            m_description = value;
    }

private:
    QString m_mtlName;
    QString m_description;
};
