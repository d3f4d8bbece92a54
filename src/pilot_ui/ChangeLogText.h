#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The change log of a newer version, as the web API sends it (Markdown, which may carry HTML),
// made into rich text that a label shows without loading anything: headings, lists, emphasis, code,
// tables and links stay as they are; an image becomes its alternative text, or goes when it has
// none; nothing the text names (images, background images, style sheets) is fetched, neither from
// the network nor from a file. Should the result still name something to load, the text is shown
// as written instead. For the screens, the module's singleton ChangeLogText.
class ChangeLogText : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ChangeLogText(QObject *parent = nullptr);

    // The rich text (HTML of the kind Qt's text items read) for that Markdown.
    Q_INVOKABLE QString toRichText(const QString &markdown) const;
    static QString richText(const QString &markdown);
};
