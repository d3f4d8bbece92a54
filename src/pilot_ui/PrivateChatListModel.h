#pragma once

#include <QDateTime>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "BaseListModel.h"

// One private conversation: the remote party (its callsign, or "[WALLOP]" for the chat that
// collects wallops), its messages in arrival order and whether some are unread. The text property
// is the conversation as a plain transcript, one line per message. GUI thread only.
class PrivateChatListModel : public BaseListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString endpointId READ endpointId WRITE setEndpointId NOTIFY endpointIdChanged)
    Q_PROPERTY(bool hasUnreadMessages READ hasUnreadMessages WRITE setHasUnreadMessages NOTIFY
                   hasUnreadMessagesChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    enum Roles
    {
        DirectionRole = Qt::UserRole + 1,
        TextMessageRole,
        TimestampRole,
        SourceRole,
    };

    // The endpoint of the chat that collects wallops; its lines carry each message's own sender.
    static QString wallopEndpoint() { return QStringLiteral("[WALLOP]"); }

    explicit PrivateChatListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString endpointId() const { return m_endpointId; }
    void setEndpointId(const QString &endpointId);
    bool hasUnreadMessages() const { return m_hasUnreadMessages; }
    void setHasUnreadMessages(bool hasUnread);

    // The transcript: per message the sender, " (", the minute of its UTC time, ")> ", the text
    // and a line break. Sent messages carry the own network callsign (or "ME" while there is
    // none), received ones the endpoint, or in the wallop chat the message's own sender.
    QString text() const;

    // Appends a message stamped with the current UTC time (direction true: sent by the user),
    // then emits textChanged. The unread flag is left alone.
    void appendMessage(bool direction, const QString &text, const QString &source);
    void appendMessage(bool direction, const QString &text) { appendMessage(direction, text, QString()); }

signals:
    void endpointIdChanged();
    void hasUnreadMessagesChanged();
    void textChanged();

private:
    struct Message
    {
        bool direction;
        QString text;
        QDateTime timestamp;
        QString source;
    };

    QString m_endpointId;
    std::vector<Message> m_messages;
    bool m_hasUnreadMessages = false;
};
