#include "FrequencyTextFeed.h"

#include <QColor>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

FrequencyTextFeed::FrequencyTextFeed(QObject *parent) : QObject(parent)
{
}

void FrequencyTextFeed::setModel(ActiveFrequencyMessagesListModel *model)
{
    if (m_model == model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model)
    {
        connect(m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int) {
            // The log appends at its end only.
            if (first + m_removedRows < m_lines)
                m_rebuild = true;
            scheduleUpdate();
        });
        connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
            // The log removes from its front only.
            if (first != 0)
                m_rebuild = true;
            m_removedRows += last - first + 1;
            scheduleUpdate();
        });
        connect(m_model, &QAbstractItemModel::modelReset, this, &FrequencyTextFeed::rebuild);
        connect(m_model, &QObject::destroyed, this, &FrequencyTextFeed::rebuild);
    }
    rebuild();
    emit modelChanged();
}

void FrequencyTextFeed::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    m_document = document;
    // The text item lays out and draws only the lines in its view (those its scroll view shows)
    // instead of every line of the log: Qt Quick does that by itself only for a text set whole,
    // never for one edited line by line, so the work of every frame grew with the log.
    if (auto *item = document != nullptr ? qobject_cast<QQuickItem *>(document->parent()) : nullptr)
        item->setFlag(QQuickItem::ItemObservesViewport);
    rebuild();
    emit documentChanged();
}

QTextDocument *FrequencyTextFeed::textDocument() const
{
    return m_document ? m_document->textDocument() : nullptr;
}

void FrequencyTextFeed::scheduleUpdate()
{
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    // Behind the events already queued (the rest of a burst).
    QMetaObject::invokeMethod(this, &FrequencyTextFeed::update, Qt::QueuedConnection);
}

void FrequencyTextFeed::rebuild()
{
    m_updateScheduled = false;
    m_rebuild = false;
    m_removedRows = 0;
    m_lines = 0;
    QTextDocument *document = textDocument();
    if (document == nullptr)
        return;
    // Lines come and go for the whole session: nothing of them is kept for an undo.
    document->setUndoRedoEnabled(false);
    document->clear();
    update();
}

void FrequencyTextFeed::update()
{
    m_updateScheduled = false;
    QTextDocument *document = textDocument();
    if (document == nullptr)
        return;
    if (m_rebuild || m_removedRows >= m_lines)
    {
        // Nothing of the document is still in the log: laid out anew from the log alone.
        const bool reset = m_rebuild;
        m_rebuild = false;
        m_removedRows = 0;
        m_lines = 0;
        if (reset || !document->isEmpty())
            document->clear();
    }
    const int rows = m_model ? m_model->rowCount() : 0;
    // Two edits, not one: an edit reports (and the text area lays out anew) everything from its
    // first change to its last, so one edit from the front to the end would be the whole text.
    QTextCursor cursor(document);
    if (m_removedRows > 0)
    {
        // The dropped lines and the paragraph break after them (some line stays).
        cursor.setPosition(0);
        cursor.setPosition(document->findBlockByNumber(m_removedRows).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_lines -= m_removedRows;
        m_removedRows = 0;
    }
    const int added = rows - m_lines;
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (int row = m_lines; row < rows; ++row)
    {
        if (row > 0)
            cursor.insertBlock();
        QTextCharFormat format;
        format.setForeground(QColor::fromString(m_model->lineColor(row)));
        cursor.insertText(m_model->lineText(row), format);
    }
    m_lines = rows;
    cursor.endEditBlock();
    if (added > 0)
        emit linesAppended();
}
