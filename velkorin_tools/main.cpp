#include "main.h"

#include "ffi/context.h"
#include "ffi/libvelkorin.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "screens/home_screen.h"
#include "screens/native_library_error_screen.h"
#include "screens/panel_registrations.h"
#include "utils/app_log.h"
#include "utils/app_theme.h"
#include "utils/constants.h"
#include "utils/native_log.h"
#include "utils/worker.h"
#include "velkorin_app.h"
#include "widgets/busy_device/busy_device_opener.h"
#include "widgets/sidebar/device_sidebar.h"
#include "widgets/test_panel/test_panel_opener.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QtDebug>

#include <cstdio>

#ifndef VKT_VERSION
#define VKT_VERSION ""
#endif

namespace app {

namespace {

void loadAppVersion() {
    const QString v = QStringLiteral(VKT_VERSION);
    if (v.isEmpty()) {
        qDebug().noquote() << QStringLiteral("读取应用版本失败: ") + QStringLiteral("no version");
        return;
    }
    AppConstants::setAppVersion(v);
}

void startToolLog() {
    Settings &settings = Settings::instance();
    if (!settings.getLogEnabled()) {
        // Workers decide from the marker file: it must agree with the setting.
        AppLog::removeMarker();
        return;
    }
    try {
        AppLog::start(libraryVersion());
        NativeLog::attachNativeLogging();
    } catch (const std::exception &e) {
        // An unwritable log folder costs the log, never the window.
        std::fprintf(stderr, "velkorin_tools: logging is off: %s\n", e.what());
        AppLog::removeMarker();
        AppLog::resetContext();
    }
}

// The home screen's sidebar and the panels a chosen device opens.
void installHomeScreenHooks() {
    registerPanels();  // the panels the test panel's cards open
    HomeScreen::setHooks({
        [](HomeScreen *home) -> QWidget * {
            auto *sidebar = new DeviceSidebar(home->sidebarSlot());
            sidebar->setSidebarWidth(home->sidebarWidth());
            sidebar->setExpanded(home->sidebarExpanded());
            QObject::connect(sidebar, &DeviceSidebar::resizeDragged, home,
                             &HomeScreen::handleSidebarDrag);
            QObject::connect(sidebar, &DeviceSidebar::toggleRequested, home,
                             &HomeScreen::toggleSidebar);
            QObject::connect(home, &HomeScreen::sidebarStateChanged, sidebar,
                             [sidebar](double w, bool e) {
                                 sidebar->setSidebarWidth(w);
                                 sidebar->setExpanded(e);
                             });
            QObject::connect(sidebar, &DeviceSidebar::openDevice, home, &HomeScreen::openDevice);
            return sidebar;
        },
        openTestPanel,
        openBusyDevicePanel,
    });
}

}  // namespace

QString libraryMissingDetail() {
    return l10n::tr(
        "libvelkorin 未加载。请确认安装包完整，且包含 data/app_assets/assets/libs 目录。");
}

QWidget *velkorin_tools_main(QMainWindow *window, const QStringList &arguments) {
    Q_UNUSED(arguments);  // the tool takes no options of its own
    return runStartup(window, StartupOptions{});
}

QWidget *runStartup(QMainWindow *window, const StartupOptions &options) {
    // The one look before any screen exists, the library-missing one too.
    app_theme::apply();
    loadAppVersion();
    Settings &settings = Settings::instance();
    settings.loadSettings();
    AppLog::setMaxMegabytes(settings.getLogMaxMb());
    l10n::AppLocalization::applyPreference(settings.getLocalePreference());
    VelkorinApp::applyLanguageToWindow(window);

    try {
        if (options.libraryBaseDirs.isEmpty()) {
            ffi::libvelkorinInit();
        } else {
            AppLog::attachIfEnabled();
            ffi::openLibvelkorinFile(options.libraryCandidates.isEmpty()
                                         ? ffi::libraryCandidates()
                                         : options.libraryCandidates,
                                     options.libraryBaseDirs);
        }
        ffi::context().poweronPwmProbe = -1;
        if (ffi::loadedLibrary() == nullptr)
            qDebug().noquote() << QStringLiteral("警告: libvelkorin库初始化失败");
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("错误: libvelkorin库初始化异常: ") + errorText(e);
    }

    startToolLog();

    QWidget *screen = nullptr;
    if (ffi::loadedLibrary() != nullptr) {
        installHomeScreenHooks();
        auto *root = new VelkorinApp(window, window);
        window->setCentralWidget(root);
        root->setHome(new HomeScreen(root));
        screen = root;
    } else {
        // The folders searched (or why the file found would not open) follow
        // the fixed text, so a user can see where the library was expected.
        QString detail = libraryMissingDetail();
        if (!ffi::lastLoadError().isEmpty()) detail += QLatin1Char('\n') + ffi::lastLoadError();
        screen = new NativeLibraryErrorScreen(detail);
        window->setCentralWidget(screen);
    }
    screen->setFocus();

    static bool quitHooked = false;
    if (!quitHooked)
        quitHooked = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            // Workers finish their library call and end; none is killed.
            worker::WorkerRegistry::instance().shutdown(3000);
        });
    return screen;
}

}  // namespace app
