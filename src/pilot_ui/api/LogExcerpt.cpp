#include "LogExcerpt.h"

#include <QRegularExpression>

namespace
{
// Only the start of a text is looked at.
constexpr qsizetype WindowBytes = 512;
constexpr const char *Mask = "***";

bool isTokenCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

// Masks what follows a secret's name: `"access_token": "value"`, `refresh_token=value`.
QByteArray maskNamedValues(const QByteArray &text)
{
    static const QRegularExpression named(
        QStringLiteral(R"((token|secret|passw|key|code|session|auth)[A-Za-z0-9_-]*("?\s*[:=]\s*"?)([^"&,;\s}\]]*))"),
        QRegularExpression::CaseInsensitiveOption);
    const QString latin = QString::fromLatin1(text);
    QString result;
    qsizetype last = 0;
    auto it = named.globalMatch(latin);
    while (it.hasNext())
    {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength(3) == 0)
            continue;
        result += latin.mid(last, match.capturedStart(3) - last);
        result += QLatin1String(Mask);
        last = match.capturedEnd(3);
    }
    result += latin.mid(last);
    return result.toLatin1();
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// How a run of token characters reads, from its letter-and-digit pieces (split at the others).
struct RunShape
{
    // Every piece is a word: lower case, upper case or capitalised, without digits
    // ("temporarily_unavailable", "Application/JSON"); random token text never is.
    bool wordLike = true;
    // Some piece of eight or more mixes letters and digits.
    bool mixedPiece = false;
};

RunShape shapeOf(const QByteArray &run)
{
    RunShape shape;
    qsizetype start = 0;
    while (start < run.size())
    {
        while (start < run.size() && !isLetter(run.at(start)) && !isDigit(run.at(start)))
            ++start;
        qsizetype end = start;
        bool letter = false;
        bool digit = false;
        bool upperAfterFirst = false;
        bool lowerAfterFirst = false;
        bool lowerFirst = false;
        while (end < run.size() && (isLetter(run.at(end)) || isDigit(run.at(end))))
        {
            const char c = run.at(end);
            letter = letter || isLetter(c);
            digit = digit || isDigit(c);
            if (end == start)
                lowerFirst = c >= 'a' && c <= 'z';
            else if (c >= 'A' && c <= 'Z')
                upperAfterFirst = true;
            else if (c >= 'a' && c <= 'z')
                lowerAfterFirst = true;
            ++end;
        }
        if (end > start)
        {
            if (digit || (upperAfterFirst && (lowerAfterFirst || lowerFirst)))
                shape.wordLike = false;
            if (end - start >= 8 && letter && digit)
                shape.mixedPiece = true;
        }
        start = end;
    }
    return shape;
}

// Masks runs of token characters that look like a token: 16 or more that do not read as words,
// or any with a piece of eight or more that mixes letters and digits. `cutAtEnd`: the text goes
// on after what is given, so a run that reaches its end may be the start of a longer one.
QByteArray maskTokenRuns(const QByteArray &text, bool cutAtEnd)
{
    QByteArray result;
    qsizetype i = 0;
    while (i < text.size())
    {
        if (!isTokenCharacter(text.at(i)))
        {
            result += text.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && isTokenCharacter(text.at(end)))
            ++end;
        const QByteArray run = text.mid(i, end - i);
        const RunShape shape = shapeOf(run);
        if (run != Mask && ((run.size() >= 16 && !shape.wordLike) || shape.mixedPiece || (cutAtEnd && end == text.size())))
            result += Mask;
        else
            result += run;
        i = end;
    }
    return result;
}

QString excerpt(const QByteArray &bytes)
{
    const bool cut = bytes.size() > WindowBytes;
    QByteArray window = bytes.left(WindowBytes);
    // Printable ASCII only: line breaks, controls and other bytes become '.'.
    for (char &c : window)
    {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '.';
    }
    QByteArray masked = maskTokenRuns(maskNamedValues(window), cut);
    const bool shortened = cut || masked.size() > LogExcerpt::MaximumCharacters;
    // Cutting only takes away: a mask cut short is still no secret.
    masked.truncate(LogExcerpt::MaximumCharacters);
    return QString::fromLatin1(masked) + (shortened ? QStringLiteral("...") : QString());
}
} // namespace

QString LogExcerpt::ofBody(const QByteArray &body)
{
    if (body.isEmpty())
        return QStringLiteral("0 bytes");
    return QStringLiteral("%1 bytes: %2").arg(body.size()).arg(excerpt(body));
}

QString LogExcerpt::ofText(const QString &text)
{
    return excerpt(text.toUtf8());
}
