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

// The log of the active frequency: the lines the main screen's text box shows, in arrival order,
// each with its colour, and the whole log as one rich text. It keeps the newest MaxLines lines:
// the line that an append pushes beyond them is removed from the front (remove-rows notifications),
// so a flood of texts from the network cannot grow it without bound. The main view model is the
// only writer (GUI thread).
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

    // The most lines kept, as in the plugin's message window.
    static constexpr int MaxLines = 300;

    // The colour names lines may have; the first is the default.
    static const QStringList &allowedColors();
    // The colour itself when it is one of allowedColors(), else the default "white".
    static QString allowedColor(const QString &color);

    explicit ActiveFrequencyMessagesListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Appends one line (the colour as allowedColor() gives it), first removing the oldest line
    // when MaxLines are kept, then emits messageAppended.
    void appendMessage(const QString &message, const QString &color);

    // The log as HTML: one <font color="..."> element per line holding the escaped text, the
    // elements separated by "<br>". Made on each read (the screen does not read it: it adds each
    // new line to what it has laid out, see FrequencyTextFeed).
    QString htmlText() const;

    // One line's text and colour (row 0 the oldest kept); empty for a row outside the log.
    QString lineText(int row) const;
    QString lineColor(int row) const;

signals:
    void messageAppended();

private:
    QList<QSharedPointer<ActiveFrequencyMessage>> m_messages;
};
