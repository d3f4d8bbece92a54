#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "BaseListModel.h"

// One line of the active frequency's text: its text and the name of its colour.
struct ActiveFrequencyMessage
{
    QString text;
    QString color;
};

// The log of the active frequency: every line the main screen's text box shows, in arrival order,
// each with its colour, and the whole log as one rich text. Lines are never removed. The main view
// model is the only writer (GUI thread).
//
// The rich text is safe to show: each line's text is HTML-escaped (a message from the network is
// shown as written, never read as markup), and a line's colour is one of the program's own
// colour names; any other colour text is shown in the default colour.
class ActiveFrequencyMessagesListModel : public BaseListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString htmlText READ htmlText NOTIFY messageAppended)

public:
    enum Roles
    {
        MessageTextRole = Qt::UserRole + 1,
        MessageColorRole,
    };

    // The colour names lines may have; the first is the default.
    static const QStringList &allowedColors();
    // The colour itself when it is one of allowedColors(), else the default "white".
    static QString allowedColor(const QString &color);

    explicit ActiveFrequencyMessagesListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Appends one line (the colour as allowedColor() gives it), then emits messageAppended.
    void appendMessage(const QString &message, const QString &color);

    // The log as HTML: one <font color="..."> element per line holding the escaped text, the
    // elements separated by "<br>".
    QString htmlText() const { return m_html; }

signals:
    void messageAppended();

private:
    QList<QSharedPointer<ActiveFrequencyMessage>> m_messages;
    // htmlText, grown line by line (the log only grows).
    QString m_html;
};
