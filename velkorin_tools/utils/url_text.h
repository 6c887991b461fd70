// URLs on their way into the tool log.
#pragma once

#include <QString>

namespace url_text {

// The URL with the password of its "user:password@" part replaced by "***"
// (the user name stays, so a reader can tell which account was meant). Text
// without such a part comes back unchanged. Where it is unclear where the
// part ends, more is masked rather than less.
QString maskPassword(const QString &url);

}  // namespace url_text
