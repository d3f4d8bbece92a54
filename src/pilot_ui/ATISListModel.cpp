/*
 * Keeps the ATIS lines both as rows and as one growing string, which appendATISMessage extends
 * together.
 */
#include "ATISListModel.h"

ATISListModel::ATISListModel(QObject *parent) : BaseListModel(parent)
{
}

int ATISListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant ATISListModel::data(const QModelIndex &index, int role) const
{
    if (!isRowIndex(index) || role != AtisMessageRole)
        return {};
    return m_messages.at(index.row())->text;
}

QHash<int, QByteArray> ATISListModel::roleNames() const
{
    return {{AtisMessageRole, "atisMessage"}};
}

void ATISListModel::appendATISMessage(const QString &text)
{
    const int row = int(m_messages.size());
    beginInsertRows(QModelIndex(), row, row);
    m_messages.append(QSharedPointer<ATISMessage>::create(ATISMessage{text}));
    if (!m_text.isEmpty())
        m_text += QLatin1Char('\n');
    // The joined text is complete before endInsertRows and the signal, so a handler of either
    // already reads the new line.
    m_text += text;
    endInsertRows();
    emit atisMessageAppended();
}
