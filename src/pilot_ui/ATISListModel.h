#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "BaseListModel.h"

// One line of an ATIS.
struct ATISMessage
{
    QString text;
};

// The ATIS lines the plugin sends in answer to ATIS requests, in arrival order, and all of them
// as one text for the ATIS popup. Never cleared. GUI thread only.
class ATISListModel : public BaseListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString text READ text NOTIFY atisMessageAppended)

public:
    enum Roles
    {
        AtisMessageRole = Qt::UserRole + 1,
    };

    explicit ATISListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Appends one line, then emits atisMessageAppended.
    Q_INVOKABLE void appendATISMessage(const QString &text);

    // The lines joined by "\n" (an empty line adds nothing while the text is still empty).
    QString text() const { return m_text; }

signals:
    void atisMessageAppended();

private:
    QList<QSharedPointer<ATISMessage>> m_messages;
    // text(), grown line by line.
    QString m_text;
};
