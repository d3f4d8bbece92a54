#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "BaseListModel.h"
#include "PrivateChatListModel.h"

// The open private conversations, one chat per remote party in the order they were opened, with
// their unread flags. The main view model opens, closes and marks the chats; the screens list them.
// A chat is an object child of this model and lives while a shared pointer to it remains (this
// list's, or the main view model's for the selected chat). The rows give documents the chat object
// itself (role "privateChatModel"). GUI thread only.
class ActivePrivateChatsListModel : public BaseListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool hasUnreadMessages READ hasUnreadMessages NOTIFY hasUnreadMessagesChanged)

public:
    enum Roles
    {
        EndpointIdRole = Qt::UserRole + 1,
        PrivateChatModelRole,
        HasUnreadMessagesRole,
    };

    explicit ActivePrivateChatsListModel(QObject *parent = nullptr);
    ~ActivePrivateChatsListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A new empty chat with that endpoint, appended; a null pointer (and no change) when the
    // endpoint has a chat already.
    QSharedPointer<PrivateChatListModel> createActiveChatWithEndpoint(const QString &endpoint);
    bool hasActiveChatWithEndpoint(const QString &endpoint) const;
    // The first chat with that endpoint, or a null pointer.
    QSharedPointer<PrivateChatListModel> getPrivateChatModelByEndpoint(const QString &endpoint) const;
    // Removes the first chat with that endpoint, if any. When it had unread messages,
    // hasUnreadMessagesChanged follows, so a notice of unread messages can go.
    void closeChat(const QString &endpoint);
    // Sets the first such chat's unread flag and reports its row as changed (also when the flag
    // had that value already).
    void setHasUnreadMessages(const QString &endpoint, bool hasUnread);

    // At least one chat has unread messages.
    bool hasUnreadMessages() const;

signals:
    // Whenever a chat's unread flag changes.
    void hasUnreadMessagesChanged();

private:
    int rowOf(const QString &endpoint) const;

    QList<QSharedPointer<PrivateChatListModel>> m_chats;
};
