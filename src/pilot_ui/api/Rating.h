/*
 * Carries one rating's number and texts to QML as read-only properties, filled once by the
 * constructor.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// A pilot or controller rating of the signed-in account. Fixed at construction.
class Rating : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("")
    Q_PROPERTY(int id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString shortName READ shortName CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)

public:
    Rating(int id, const QString &name, const QString &shortName, const QString &description,
           QObject *parent = nullptr)
        : QObject(parent), m_id(id), m_name(name), m_shortName(shortName), m_description(description)
    {
    }

    int id() const { return m_id; }
    QString name() const { return m_name; }
    QString shortName() const { return m_shortName; }
    QString description() const { return m_description; }

private:
    // These const members back CONSTANT properties, which have no change signal: a QML binding
    // would not notice a new value, so a changed rating needs a new object.
    const int m_id;
    const QString m_name;
    const QString m_shortName;
    const QString m_description;
};
