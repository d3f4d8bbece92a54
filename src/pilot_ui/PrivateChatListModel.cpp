/*
 * Keeps one conversation as rows that only grow, and offers the same rows both to views and as a
 * plain transcript. appendMessage is the only method that changes the vector, and it wraps the
 * change in the insert notifications views depend on. The transcript is not cached: text() builds
 * it on each read, so it uses the endpoint and network callsign of that moment for old messages
 * too.
 */
#include "PrivateChatListModel.h"

#include "SimulatorData.h"

PrivateChatListModel::PrivateChatListModel(QObject *parent) : BaseListModel(parent)
{
}

int PrivateChatListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant PrivateChatListModel::data(const QModelIndex &index, int role) const
{
    if (!isRowIndex(index))
        return {};
    const Message &message = m_messages.at(size_t(index.row()));
    switch (role)
    {
    case DirectionRole:
        return message.direction;
    case TextMessageRole:
        return message.text;
    case TimestampRole:
        return message.timestamp;
    case SourceRole:
        return message.source;
    default:
        return {};
    }
}

QHash<int, QByteArray> PrivateChatListModel::roleNames() const
{
    return {{DirectionRole, "direction"}, {TextMessageRole, "textMessage"}, {TimestampRole, "timestamp"},
            {SourceRole, "source"}};
}

void PrivateChatListModel::setEndpointId(const QString &endpointId)
{
    if (m_endpointId == endpointId)
        return;
    m_endpointId = endpointId;
    emit endpointIdChanged();
}

void PrivateChatListModel::setHasUnreadMessages(bool hasUnread)
{
    if (m_hasUnreadMessages == hasUnread)
        return;
    m_hasUnreadMessages = hasUnread;
    emit hasUnreadMessagesChanged();
}

QString PrivateChatListModel::text() const
{
    // The state mirror may not exist yet, and its callsign starts out empty. Both cases end in the
    // same fallback below.
    QString ownCallsign = sSimulatorData != nullptr ? sSimulatorData->networkCallsign() : QString();
    if (ownCallsign.isEmpty())
        ownCallsign = QStringLiteral("ME");
    const bool wallops = m_endpointId == wallopEndpoint();

    QString transcript;
    for (const Message &message : m_messages)
    {
        // Direction is tested first, so a sent line carries the own callsign even in the wallop
        // chat. The reference binds to a string that already exists, without a copy.
        const QString &sender = message.direction ? ownCallsign : wallops ? message.source : m_endpointId;
        transcript += sender + QLatin1String(" (") + message.timestamp.toString(QStringLiteral("mm")) +
                      QLatin1String(")> ") + message.text + QLatin1Char('\n');
    }
    return transcript;
}

void PrivateChatListModel::appendMessage(bool direction, const QString &text, const QString &source)
{
    // The new row's number is the size before the push: with three messages stored, row 3 is
    // announced. It has to be taken and announced while the vector is still unchanged.
    const int row = int(m_messages.size());
    beginInsertRows(QModelIndex(), row, row);
    m_messages.push_back({direction, text, QDateTime::currentDateTimeUtc(), source});
    endInsertRows();
    emit textChanged();
}
