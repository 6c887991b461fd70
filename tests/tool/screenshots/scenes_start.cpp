// The start window: with the library (home screen) and without it.
#include "scenes.h"

#include "ffi/libvelkorin.h"
#include "l10n/l10n.h"
#include "main.h"
#include "providers/settings_provider.h"
#include "utils/app_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

QString scratch() {
    // Removed when the job ends.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vkt_screenshots_XXXXXX"));
    return dir.path();
}

// Each call prepares its state first, then runs the start-up on an empty main window. The window
// has no parent, so the caller owns it and deletes it after the picture.
QWidget *startWindow(bool withLibrary) {
    // The start-up applies the stored language: store the one being rendered.
    const QString docs = scratch() + QStringLiteral("/docs_") + l10n::AppLocalization::code();
    QDir().mkpath(docs + QStringLiteral("/config"));
    QFile settings(docs + QStringLiteral("/config/settings.json"));
    if (settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
        settings.write("{\"locale\": \"" + l10n::AppLocalization::code().toUtf8() + "\"}\n");
    settings.close();
    // Only now, with settings.json written and closed, are the settings pointed at its folder and
    // reset.
    Settings::instance().setDocumentsDirForTesting(docs);
    Settings::instance().resetForTesting();
    // Both scenes run in one process, so a library loaded for start_home must be dropped before
    // start_library_missing looks for one.
    ffi::resetContext();
    AppLog::setDirectoryForTesting(scratch() + QStringLiteral("/logs"));
    auto *window = new QMainWindow;
    window->resize(1024, 600);
    app::StartupOptions options;
    options.libraryCandidates = {QStringLiteral("libvelkorin.so.3")};
    // Nothing here creates the nolib folder, so the missing case searches a place without the
    // library.
    options.libraryBaseDirs = {withLibrary
                                   ? QFileInfo(QStringLiteral(VKT_REAL_LIBRARY)).absolutePath()
                                   : scratch() + QStringLiteral("/nolib")};
    app::runStartup(window, options);
    return window;
}

// With no ready check, the render loop accepts the scene after its first round of events.
const SceneRegistrar home{
    {QStringLiteral("start_home"), [] { return startWindow(true); }, nullptr}};
const SceneRegistrar missing{
    {QStringLiteral("start_library_missing"), [] { return startWindow(false); }, nullptr}};

}  // namespace
