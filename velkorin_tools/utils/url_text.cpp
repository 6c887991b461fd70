#include "utils/url_text.h"

namespace url_text {

QString maskPassword(const QString &url) {
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    // The last "@": a password may itself hold "@" (or "/"), and masking up
    // to a later one only hides more.
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'));
    if (at < start) return url;
    const qsizetype colon = url.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > at) return url;
    return url.left(colon + 1) + QStringLiteral("***") + url.mid(at);
}

}  // namespace url_text
