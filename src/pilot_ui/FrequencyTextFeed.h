#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

#include "ActiveFrequencyMessagesListModel.h"

class QTextDocument;

// Keeps the main screen's frequency text (the document of a text area) equal to the frequency
// log, one paragraph per line in the line's colour, by changing only what changed: new lines are
// added at the end and the lines the log dropped are removed from the front. The text area so lays
// out each new text once, however long the log, instead of parsing and laying out the whole log as
// one rich text for every line (a burst of texts from the network froze the window for tens of
// seconds). The text is inserted as text, never read as markup.
//
// The log's changes are taken over once the events already waiting have been handled, in one edit:
// a burst of texts (many queued at once) changes the document once, and a line the log dropped
// within the same burst is never laid out.
//
// In a document: FrequencyTextFeed { model: ...; document: textArea.textDocument }.
class FrequencyTextFeed : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ActiveFrequencyMessagesListModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)

public:
    explicit FrequencyTextFeed(QObject *parent = nullptr);

    ActiveFrequencyMessagesListModel *model() const { return m_model; }
    void setModel(ActiveFrequencyMessagesListModel *model);
    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);

signals:
    void modelChanged();
    void documentChanged();
    // After lines were added to the document.
    void linesAppended();

private:
    QTextDocument *textDocument() const;
    void scheduleUpdate();
    // Brings the document up to the log: drops the lines the log removed from its front, then
    // adds the log's lines after those the document holds.
    void update();
    // The whole log anew (a new model or document, a reset, a change other than the log's own).
    void rebuild();

    QPointer<ActiveFrequencyMessagesListModel> m_model;
    QPointer<QQuickTextDocument> m_document;
    // Lines in the document (blocks; an empty document has one empty block and no line); line i
    // is the log's row i - m_removedRows.
    int m_lines = 0;
    // Rows the log removed from its front since the last update.
    int m_removedRows = 0;
    bool m_rebuild = false;
    bool m_updateScheduled = false;
};
