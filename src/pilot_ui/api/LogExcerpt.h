#pragma once

#include <QByteArray>
#include <QString>

// What of a text from the web API may reach the log. A reply can be anything a server, a proxy or
// a captive portal sends (up to the reply size cap, line breaks, tokens of other replies): the log
// gets its size and a short excerpt of printable ASCII, cut to a few dozen characters, with
// everything that looks like a secret masked as "***":
// - the value after a name that holds "token", "secret", "password", "key", "code", "session" or
//   "auth" (JSON members and form fields alike);
// - a run of token characters (letters, digits and "-._~+/=") of 16 or more that does not read as
//   words (pieces in lower case, upper case or capitalised, without digits), and any run with a
//   piece of eight or more letters and digits that mixes both;
// - a run cut off by the end of what is looked at.
namespace LogExcerpt
{
// Characters of the excerpt at most (before "..." that marks a cut).
inline constexpr int MaximumCharacters = 60;

// "<size> bytes: <excerpt>" (or "0 bytes").
QString ofBody(const QByteArray &body);
// The excerpt alone, for a server's own text (an error name or message) or a header value.
QString ofText(const QString &text);
} // namespace LogExcerpt
