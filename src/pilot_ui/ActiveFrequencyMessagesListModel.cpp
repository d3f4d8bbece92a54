/*
 * Keeps a bounded log of coloured lines. appendMessage checks the colour, drops the oldest line
 * when the log is full and adds the new one; htmlText later builds its markup from the stored
 * lines and relies on that colour check.
 */
#include "ActiveFrequencyMessagesListModel.h"

#include <QDebug>

#include "Log.h"

const QStringList &ActiveFrequencyMessagesListModel::allowedColors()
{
    // The comparison is case-sensitive, so "Orange" and "orange" each need an entry. The first
    // entry doubles as the fallback and has to stay in front.
    static const QStringList colors{
        QStringLiteral("white"),  QStringLiteral("green"), QStringLiteral("red"),     QStringLiteral("Orange"),
        QStringLiteral("orange"), QStringLiteral("cyan"),  QStringLiteral("#00ff00"), QStringLiteral("gray"),
    };
    return colors;
}

QString ActiveFrequencyMessagesListModel::allowedColor(const QString &color)
{
    if (allowedColors().contains(color))
        return color;
    qWarning().noquote() << "Frequency message colour not known, shown in white:"
                         << QString::fromStdString(LogUtility::Printable(color.toStdString()));
    return allowedColors().constFirst();
}

ActiveFrequencyMessagesListModel::ActiveFrequencyMessagesListModel(QObject *parent) : BaseListModel(parent)
{
}

int ActiveFrequencyMessagesListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant ActiveFrequencyMessagesListModel::data(const QModelIndex &index, int role) const
{
    if (!isRowIndex(index))
        return {};
    const ActiveFrequencyMessage &message = *m_messages.at(index.row());
    switch (role)
    {
    case MessageTextRole:
        return message.text;
    case MessageColorRole:
        return message.color;
    default:
        return {};
    }
}

QHash<int, QByteArray> ActiveFrequencyMessagesListModel::roleNames() const
{
    return {{MessageTextRole, "messageText"}, {MessageColorRole, "messageColor"}};
}

void ActiveFrequencyMessagesListModel::appendMessage(const QString &message, const QString &color)
{
    auto line = QSharedPointer<ActiveFrequencyMessage>::create(ActiveFrequencyMessage{message, allowedColor(color)});
    if (m_messages.size() >= MaxLines)
    {
        // Removal and insertion are announced separately. With 300 lines kept, row 0 goes, 299
        // remain, and the new line becomes row 299, which is why the row is computed only
        // afterwards.
        beginRemoveRows(QModelIndex(), 0, 0);
        m_messages.removeFirst();
        endRemoveRows();
    }
    const int row = int(m_messages.size());
    beginInsertRows(QModelIndex(), row, row);
    m_messages.append(line);
    endInsertRows();
    emit messageAppended();
}

QString ActiveFrequencyMessagesListModel::htmlText() const
{
    QString html;
    for (const QSharedPointer<ActiveFrequencyMessage> &line : m_messages)
    {
        // Every line adds a font element even when its text is empty, so a non-empty result is a
        // reliable sign that a line came before.
        if (!html.isEmpty())
            html += QLatin1String("<br>");
        // The colour is inserted unescaped, so m_messages may only hold colours that went through
        // allowedColor.
        html += QLatin1String("<font color=\"") + line->color + QLatin1String("\">") + line->text.toHtmlEscaped() +
                QLatin1String("</font>");
    }
    return html;
}

QString ActiveFrequencyMessagesListModel::lineText(int row) const
{
    // The range check lets callers pass any row, including -1 or one that no longer exists.
    return row >= 0 && row < m_messages.size() ? m_messages.at(row)->text : QString();
}

QString ActiveFrequencyMessagesListModel::lineColor(int row) const
{
    return row >= 0 && row < m_messages.size() ? m_messages.at(row)->color : QString();
}
