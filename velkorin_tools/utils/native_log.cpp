#include "utils/native_log.h"

#include "ffi/binding.h"
#include "ffi/idebug.h"
#include "utils/app_log.h"

#include <QtDebug>

namespace NativeLog {

namespace {
bool g_logFileSet = false;
bool g_libraryManagesLimit = false;
}  // namespace

bool logFileSet() { return g_logFileSet; }
bool libraryManagesLimit() { return g_libraryManagesLimit; }

void applyNativeLogLimit() {
    if (!g_logFileSet || ffi::loadedLibrary() == nullptr) return;
    if (!ffi::hasExport("idebug_set_log_max_bytes")) {
        g_libraryManagesLimit = false;
        return;
    }
    try {
        ffi::idebugSetLogMaxBytes(AppLog::maxBytes());
        g_libraryManagesLimit = true;
    } catch (const std::exception &) {
        g_libraryManagesLimit = false;
    }
}

void attachNativeLogging() {
    if (ffi::loadedLibrary() == nullptr) return;
    g_logFileSet = false;
    g_libraryManagesLimit = false;
    try {
        if (ffi::hasExport("idebug_set_log_file")) {
            ffi::idebugSetLogFile(AppLog::filePath());
            g_logFileSet = true;
            // From now on the library holds the file open: nobody else may
            // rename or delete it.
            AppLog::setLibraryWritesFile(true);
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
    try {
        ffi::idebugEnable(0);
    } catch (const std::exception &) {
    }
    if (g_logFileSet) {
        try {
            ffi::idebugSetLogFile(QString());
        } catch (const std::exception &) {
        }
        g_logFileSet = false;
    }
    AppLog::setLibraryWritesFile(false);
    g_libraryManagesLimit = false;
}

}  // namespace NativeLog
