/*
 * Finds the native library file, loads it and keeps the handle, the binding caches and the last
 * load error in thread-local state. libvelkorinInit builds the search list and opens the first
 * file found; afterwards the bindings on that thread can use requireLibvelkorin. A thread that has
 * not run the load has no library, even if another thread has. resetContext returns a thread to
 * that starting state.
 */
#include "ffi/libvelkorin.h"

#include "ffi/context.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "utils/app_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QtDebug>

#include <memory>

#ifndef VKT_INSTALL_PREFIX
#define VKT_INSTALL_PREFIX "/usr/local"
#endif
#ifndef VKT_LIBRARY_SONAME
#define VKT_LIBRARY_SONAME "libvelkorin.so.3"
#endif

namespace ffi {

namespace {
thread_local std::unique_ptr<QLibrary> t_library;
thread_local FfiContext t_context;
thread_local QString t_lastLoadError;
}  // namespace

FfiContext &context() { return t_context; }

void resetContext() {
    // The cached function pointer is dropped together with the library it belongs to.
    t_context = FfiContext{};
    t_library.reset();  // QLibrary's destructor never unloads the file
    t_lastLoadError.clear();
}

QString lastLoadError() { return t_lastLoadError; }

QLibrary *loadedLibrary() { return t_library && t_library->isLoaded() ? t_library.get() : nullptr; }

// The reference is valid until resetContext or another successful load on this thread replaces the
// handle.
QLibrary &requireLibvelkorin() {
    QLibrary *lib = loadedLibrary();
    if (lib == nullptr)
        throw ToolError::state(
            l10n::tr("libvelkorin 库未初始化，请确认 native 库文件已随应用一起发布"));
    return *lib;
}

QStringList libraryCandidates() {
    return {QStringLiteral("lib/" VKT_LIBRARY_SONAME), QStringLiteral(VKT_LIBRARY_SONAME)};
}

// For "/opt/tool/bin" and "/usr/local" this gives "/opt/tool/bin", "/opt/tool" and "/usr/local".
// For "/usr/local/bin" the parent equals the prefix and is listed once.
QStringList librarySearchBaseDirs(const QString &exeDir, const QString &installPrefix) {
    QStringList out;
    auto add = [&out](const QString &dir) {
        if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) return;  // never relative to the cwd
        const QString clean = QDir::cleanPath(dir);
        if (!out.contains(clean)) out << clean;
    };
    add(exeDir);
    // An empty folder would become "/..", which is absolute and would pass the check in add.
    if (!exeDir.isEmpty()) add(exeDir + QStringLiteral("/.."));
    add(installPrefix);
    return out;
}

QString executableDirectory() {
    // applicationDirPath needs an application object; without one, Linux's link to the running
    // program is resolved instead.
    if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath();
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return QFileInfo(self.canonicalFilePath()).absolutePath();
}

// A 32-bit process on 64-bit Windows sees "x86" first and "AMD64" second, so both values are
// tested; "x86" with an empty second value gives "x86".
QString windowsLibArch(const QString &arch, const QString &arch6432) {
    if (arch == QLatin1String("AMD64") || arch6432 == QLatin1String("AMD64"))
        return QStringLiteral("x86_64");
    // ARM64 Windows runs the x86-64 build: there is no folder of its own.
    if (arch == QLatin1String("ARM64") || arch6432 == QLatin1String("ARM64"))
        return QStringLiteral("x86_64");
    return QStringLiteral("x86");
}

bool openLibvelkorinFile(const QStringList &candidates, const QStringList &baseDirs) {
    for (const QString &candidate : candidates) {
        for (const QString &base : baseDirs) {
            const QString path = QDir::cleanPath(base + QLatin1Char('/') + candidate);
            // isFile follows symbolic links, so a link to the library counts.
            if (!QFileInfo(path).isFile()) continue;
            auto lib = std::make_unique<QLibrary>(path);
            if (!lib->load()) {
                t_lastLoadError = QStringLiteral("libvelkorinInit error: ") + lib->errorString();
                qDebug().noquote() << t_lastLoadError;
                return false;
            }
            // Replaced only after a successful load, so a failed attempt leaves an earlier library
            // in place.
            t_library = std::move(lib);
            t_lastLoadError.clear();
            return true;
        }
    }
    t_lastLoadError = QStringLiteral("libvelkorinInit error: 未找到 native 库，已搜索目录: ") +
                      baseDirs.join(QStringLiteral(", "));
    qDebug().noquote() << t_lastLoadError;
    return false;
}

void libvelkorinInit() {
    try {
        // Attached first so that the loader's own messages can reach the log.
        AppLog::attachIfEnabled();
        openLibvelkorinFile(
            libraryCandidates(),
            librarySearchBaseDirs(executableDirectory(), QStringLiteral(VKT_INSTALL_PREFIX)));
    } catch (const std::exception &e) {
        t_lastLoadError = QStringLiteral("libvelkorinInit error: ") + errorText(e);
        qDebug().noquote() << t_lastLoadError;
    }
}

}  // namespace ffi
