/*
 * Asks the loaded library for its version; without a library, or when the call raises, the answer
 * is an empty string.
 */
#include "services/library_version.h"

#include "ffi/libvelkorin.h"
#include "ffi/misc.h"
#include "ffi/tool_error.h"

#include <QtDebug>

namespace app {

QString libraryVersion() {
    if (ffi::loadedLibrary() == nullptr) return {};
    try {
        return ffi::miscGetLibraryVersion();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("读取动态库版本失败: ") + errorText(e);
        return {};
    }
}

}  // namespace app
