/*
 * Keeps one open chat per endpoint, as rows that share ownership of the chat objects with whoever
 * else holds them. Each chat carries its own unread flag; the list relays the chats' change
 * signals as its own and works out the combined flag when asked. Closing a chat ends that relay
 * and removes the row, while the object lives on as long as someone holds it.
 */
#include "ActivePrivateChatsListModel.h"

#include <QQmlEngine>

ActivePrivateChatsListModel::ActivePrivateChatsListModel(QObject *parent) : BaseListModel(parent)
{
}

ActivePrivateChatsListModel::~ActivePrivateChatsListModel()
{
    // The chats nobody else holds go with the list. A closed chat that someone still holds stays
    // theirs: it must not also be deleted as this object's child.
    m_chats.clear();
    // Chats destroyed by the clear above have already left the child list, so only those with
    // another holder are found here.
    const QList<PrivateChatListModel *> held = findChildren<PrivateChatListModel *>(Qt::FindDirectChildrenOnly);
    for (PrivateChatListModel *chat : held)
        chat->setParent(nullptr);
}

int ActivePrivateChatsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_chats.size());
}

QVariant ActivePrivateChatsListModel::data(const QModelIndex &index, int role) const
{
    if (!isRowIndex(index))
        return {};
    const QSharedPointer<PrivateChatListModel> &chat = m_chats.at(index.row());
    switch (role)
    {
    case EndpointIdRole:
        return chat->endpointId();
    case PrivateChatModelRole:
        // The chat object itself: documents cannot read a shared pointer held in a value.
        return QVariant::fromValue(chat.data());
    case HasUnreadMessagesRole:
        return chat->hasUnreadMessages();
    default:
        return {};
    }
}

QHash<int, QByteArray> ActivePrivateChatsListModel::roleNames() const
{
    return {{EndpointIdRole, "endpointId"},
            {PrivateChatModelRole, "privateChatModel"},
            {HasUnreadMessagesRole, "hasUnreadMessages"}};
}

int ActivePrivateChatsListModel::rowOf(const QString &endpoint) const
{
    // The first match is enough, because createActiveChatWithEndpoint refuses an endpoint that
    // already has a row.
    for (int row = 0; row < m_chats.size(); ++row)
    {
        if (m_chats.at(row)->endpointId() == endpoint)
            return row;
    }
    return -1;
}

// Returns null when the endpoint already has a chat, so callers must test the result;
// getPrivateChatModelByEndpoint gives the existing one.
QSharedPointer<PrivateChatListModel> ActivePrivateChatsListModel::createActiveChatWithEndpoint(const QString &endpoint)
{
    if (rowOf(endpoint) >= 0)
        return {};
    QSharedPointer<PrivateChatListModel> chat(new PrivateChatListModel(this));
    // The shared pointers decide when it goes, never the documents' garbage collector.
    QQmlEngine::setObjectOwnership(chat.data(), QQmlEngine::CppOwnership);
    // Set before the row is announced, so views reading the new row find its endpoint.
    chat->setEndpointId(endpoint);
    const int row = int(m_chats.size());
    beginInsertRows(QModelIndex(), row, row);
    m_chats.append(chat);
    endInsertRows();
    connect(chat.data(), &PrivateChatListModel::hasUnreadMessagesChanged, this,
            &ActivePrivateChatsListModel::hasUnreadMessagesChanged);
    return chat;
}

bool ActivePrivateChatsListModel::hasActiveChatWithEndpoint(const QString &endpoint) const
{
    return rowOf(endpoint) >= 0;
}

QSharedPointer<PrivateChatListModel> ActivePrivateChatsListModel::getPrivateChatModelByEndpoint(
    const QString &endpoint) const
{
    const int row = rowOf(endpoint);
    return row >= 0 ? m_chats.at(row) : QSharedPointer<PrivateChatListModel>();
}

void ActivePrivateChatsListModel::closeChat(const QString &endpoint)
{
    const int row = rowOf(endpoint);
    if (row < 0)
        return;
    // This copy keeps the chat alive after removeAt, as its unread flag is still read below.
    const QSharedPointer<PrivateChatListModel> chat = m_chats.at(row);
    // A closed chat that is still held elsewhere no longer speaks for this list.
    disconnect(chat.data(), nullptr, this, nullptr);
    beginRemoveRows(QModelIndex(), row, row);
    m_chats.removeAt(row);
    endRemoveRows();
    // The relay is already cut, so the list itself must announce that an unread chat has gone. The
    // combined flag may still be true because of another chat, so listeners have to read it again.
    if (chat->hasUnreadMessages())
        emit hasUnreadMessagesChanged();
}

void ActivePrivateChatsListModel::setHasUnreadMessages(const QString &endpoint, bool hasUnread)
{
    const int row = rowOf(endpoint);
    if (row < 0)
        return;
    // The chat holds the flag; the list's own signal comes only through the relay connected at
    // creation. The row is reported changed even when the value stays the same, and an endpoint
    // without a chat is ignored.
    m_chats.at(row)->setHasUnreadMessages(hasUnread);
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, {HasUnreadMessagesRole});
}

bool ActivePrivateChatsListModel::hasUnreadMessages() const
{
    // Computed on each call from the chats, so no separate count has to be kept in step; with no
    // chats open it is false.
    for (const QSharedPointer<PrivateChatListModel> &chat : m_chats)
    {
        if (chat->hasUnreadMessages())
            return true;
    }
    return false;
}
