/*
 * Looks icons up by theme name or style number, and keeps only the style's icons, each built at
 * its first request.
 */
#include "utils/icons.h"

#include <QApplication>
#include <QHash>

namespace icons {

const QIcon &standard(QStyle::StandardPixmap which) {
    static QHash<int, QIcon> cache;
    auto it = cache.find(static_cast<int>(which));
    if (it == cache.end())
        it = cache.insert(static_cast<int>(which), QApplication::style()->standardIcon(which));
    return *it;
}

QIcon themed(const char *themeName, QStyle::StandardPixmap fallback) {
    const QIcon fromTheme = QIcon::fromTheme(QString::fromLatin1(themeName));
    // A theme lacking the name gives a null icon, which selects the fallback.
    return fromTheme.isNull() ? standard(fallback) : fromTheme;
}

}  // namespace icons
