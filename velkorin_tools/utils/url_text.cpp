#include "utils/url_text.h"

namespace url_text {

namespace {

// Where the authority starts: after "scheme://" when the text opens with one
// (a letter, then letters, digits, '+', '-' or '.'), else at the start. A
// "://" further on (in a password, a path or a query) is no scheme.
qsizetype authorityStart(const QString &url) {
    auto isLetter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    auto isSchemeChar = [&](QChar c) {
        return isLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
    };
    if (url.isEmpty() || !isLetter(url.front())) return 0;
    qsizetype i = 1;
    while (i < url.size() && isSchemeChar(url[i])) ++i;
    return url.mid(i, 3) == QLatin1String("://") ? i + 3 : 0;
}

}  // namespace

QString maskPassword(const QString &url) {
    const qsizetype start = authorityStart(url);
    // The user name runs to the first ':'; the password from there to the
    // last '@'. A password may itself hold '@', '/', '?', '#' or "://"
    // unescaped, so the last '@' of the whole text ends it: where an '@'
    // later in the path makes that unclear, more is masked, never less.
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'));
    if (at < start) return url;
    const qsizetype colon = url.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > at) return url;
    return url.left(colon + 1) + QStringLiteral("***") + url.mid(at);
}

}  // namespace url_text
