#include "ChangeLogText.h"

#include <QList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

namespace
{
// A document that loads nothing its text names; it counts what it was asked for.
class InertDocument final : public QTextDocument
{
public:
    int resourceRequests = 0;

protected:
    QVariant loadResource(int, const QUrl &) override
    {
        ++resourceRequests;
        return {};
    }
};

// The properties that name something to load or belong to an image.
bool loadsOrDraws(int property)
{
    return property == QTextFormat::BackgroundImageUrl || property == QTextFormat::ObjectType ||
           (property >= QTextFormat::ImageName && property <= QTextFormat::ImageQuality);
}

template <typename Format> bool clean(Format *format)
{
    bool changed = false;
    const QList<int> properties = format->properties().keys();
    for (const int property : properties)
    {
        if (property == QTextFormat::ObjectType && !format->isImageFormat())
            continue;
        if (loadsOrDraws(property))
        {
            format->clearProperty(property);
            changed = true;
        }
    }
    return changed;
}

// Frames and tables (and their cells) that name a background image lose it.
int cleanFrames(QTextFrame *frame)
{
    int changes = 0;
    QTextFrameFormat frameFormat = frame->frameFormat();
    if (clean(&frameFormat))
    {
        frame->setFrameFormat(frameFormat);
        ++changes;
    }
    if (auto *table = qobject_cast<QTextTable *>(frame))
    {
        for (int row = 0; row < table->rows(); ++row)
        {
            for (int column = 0; column < table->columns(); ++column)
            {
                QTextTableCell cell = table->cellAt(row, column);
                if (cell.row() != row || cell.column() != column)
                    continue; // a merged cell, seen at its first place
                QTextCharFormat cellFormat = cell.format();
                if (clean(&cellFormat))
                {
                    cell.setFormat(cellFormat);
                    ++changes;
                }
            }
        }
    }
    const QList<QTextFrame *> children = frame->childFrames();
    for (QTextFrame *child : children)
        changes += cleanFrames(child);
    return changes;
}

// Every image becomes its alternative text (none: it goes); every format that names something to
// load loses it. Returns how many changes were made.
int makeInert(QTextDocument *document)
{
    int changes = cleanFrames(document->rootFrame());

    struct Fragment
    {
        int position;
        int length;
        QTextCharFormat format;
        QString replacement; // for an image
        bool image;
    };
    QList<Fragment> fragments;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
    {
        QTextCursor cursor(block);
        QTextBlockFormat blockFormat = block.blockFormat();
        if (clean(&blockFormat))
        {
            cursor.setBlockFormat(blockFormat);
            ++changes;
        }
        QTextCharFormat blockCharFormat = block.charFormat();
        if (clean(&blockCharFormat))
        {
            cursor.setBlockCharFormat(blockCharFormat);
            ++changes;
        }
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
        {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            const bool image = format.isImageFormat();
            const QString alternative = format.stringProperty(QTextFormat::ImageAltText).simplified();
            if (clean(&format))
                fragments.append({fragment.position(), fragment.length(), format,
                                  image ? alternative.repeated(fragment.length()) : QString(), image});
        }
    }
    // From the end, so that the positions still to change stay where they were.
    for (auto it = fragments.crbegin(); it != fragments.crend(); ++it)
    {
        QTextCursor cursor(document);
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
        if (it->image)
            cursor.insertText(it->replacement, it->format);
        else
            cursor.setCharFormat(it->format);
        ++changes;
    }
    return changes;
}

QString escaped(const QString &text)
{
    return QStringLiteral("<p style=\"white-space: pre-wrap;\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
} // namespace

ChangeLogText::ChangeLogText(QObject *parent) : QObject(parent) {}

QString ChangeLogText::toRichText(const QString &markdown) const { return richText(markdown); }

QString ChangeLogText::richText(const QString &markdown)
{
    InertDocument document;
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    makeInert(&document);
    // Exported as a fragment: the label's own font stays the text's default.
    const QString html = QTextDocumentFragment(&document).toHtml();

    // What the label will read must name nothing to load.
    InertDocument check;
    check.setHtml(html);
    if (check.resourceRequests > 0 || makeInert(&check) > 0 || html.contains(QLatin1String("<img"), Qt::CaseInsensitive))
        return escaped(markdown);
    return html;
}
