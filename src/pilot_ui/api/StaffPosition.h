#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// One staff position the signed-in user holds. Fixed at construction.
class StaffPosition : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("")
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString divisionId READ divisionId CONSTANT)
    Q_PROPERTY(QString staffPositionId READ staffPositionId CONSTANT)
    Q_PROPERTY(bool onTrial READ onTrial CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)

public:
    StaffPosition(const QString &id, const QString &divisionId, const QString &staffPositionId,
                  bool onTrial, const QString &description, QObject *parent = nullptr)
        : QObject(parent), m_id(id), m_divisionId(divisionId), m_staffPositionId(staffPositionId),
          m_onTrial(onTrial), m_description(description)
    {
    }

    QString id() const { return m_id; }
    QString divisionId() const { return m_divisionId; }
    // The code of the position, from which the callsign rules of the network login follow.
    QString staffPositionId() const { return m_staffPositionId; }
    bool onTrial() const { return m_onTrial; }
    QString description() const { return m_description; }

private:
    const QString m_id;
    const QString m_divisionId;
    const QString m_staffPositionId;
    const bool m_onTrial;
    const QString m_description;
};
