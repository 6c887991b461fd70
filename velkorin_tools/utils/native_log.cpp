#include "utils/native_log.h"

#include "ffi/binding.h"
#include "ffi/idebug.h"
#include "utils/app_log.h"

#include <QLibrary>
#include <QtDebug>

namespace NativeLog {

namespace {
bool g_logFileSet = false;
bool g_libraryManagesLimit = false;

// Who rotates the shared file: the library once it took the limit, else
// every context of the tool, which then hands the library the fresh file.
void settleRotation() {
    AppLog::setLibraryRotates(g_libraryManagesLimit);
    QLibrary *lib = ffi::loadedLibrary();
    auto setLogFile =
        lib != nullptr && g_logFileSet && !g_libraryManagesLimit
            ? reinterpret_cast<void (*)(const char *)>(lib->resolve("idebug_set_log_file"))
            : nullptr;
    if (setLogFile == nullptr) {
        AppLog::setAfterRotation({});
        return;
    }
    // Any context may rotate; the library stays mapped for the whole process.
    AppLog::setAfterRotation([setLogFile] {
        const std::vector<char> path = ffi::textIn(AppLog::filePath());
        setLogFile(path.data());
    });
}
}  // namespace

bool logFileSet() { return g_logFileSet; }
bool libraryManagesLimit() { return g_libraryManagesLimit; }

void applyNativeLogLimit() {
    if (!g_logFileSet || ffi::loadedLibrary() == nullptr) return;
    g_libraryManagesLimit = false;
    if (ffi::hasExport("idebug_set_log_max_bytes")) {
        try {
            ffi::idebugSetLogMaxBytes(AppLog::maxBytes());
            g_libraryManagesLimit = true;
        } catch (const std::exception &) {
        }
    }
    settleRotation();
}

void attachNativeLogging() {
    if (ffi::loadedLibrary() == nullptr) return;
    g_logFileSet = false;
    g_libraryManagesLimit = false;
    settleRotation();
    // The library opens the path it is given as it stands: a log folder
    // that is a link (or cannot be made) is never handed to it.
    if (!AppLog::ensureDir()) return;
    try {
        if (ffi::hasExport("idebug_set_log_file")) {
            ffi::idebugSetLogFile(AppLog::filePath());
            g_logFileSet = true;
            applyNativeLogLimit();
        }
        ffi::idebugEnable(1);
        AppLog::append(QStringLiteral("lib"), QStringLiteral("libvelkorin 调试日志已开启"));
    } catch (const std::exception &e) {
        const QString text = QStringLiteral("开启库日志失败: ") + errorText(e);
        AppLog::append(QStringLiteral("lib"), text);
        qDebug().noquote() << text;
    }
}

void detachNativeLogging() {
    if (ffi::loadedLibrary() == nullptr) return;
    // No rotation hands the file back to the library once it lets it go.
    const bool hadFile = g_logFileSet;
    g_libraryManagesLimit = false;
    g_logFileSet = false;
    settleRotation();
    try {
        ffi::idebugEnable(0);
    } catch (const std::exception &) {
    }
    if (hadFile) {
        try {
            ffi::idebugSetLogFile(QString());
        } catch (const std::exception &) {
        }
    }
}

}  // namespace NativeLog
