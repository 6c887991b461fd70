// Start-up in order, with and without a loadable library.
#include "ffi/libvelkorin.h"
#include "l10n/l10n.h"
#include "main.h"
#include "providers/settings_provider.h"
#include "screens/native_library_error_screen.h"
#include "support/log_capture.h"
#include "utils/app_log.h"
#include "utils/constants.h"
#include "utils/native_log.h"
#include "velkorin_app.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
    QTemporaryDir *dir_ = nullptr;
    QString libDir_;

    void writeSettings(const QByteArray &text) {
        QDir().mkpath(dir_->path() + "/docs/config");
        QFile f(dir_->path() + "/docs/config/settings.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    app::StartupOptions withLibrary() { return {{"lib/libvelkorin.so.3"}, {libDir_}}; }
    app::StartupOptions withoutLibrary() {
        return {{"lib/libvelkorin.so.3"}, {dir_->path() + "/empty"}};
    }

  private slots:
    void init() {
        dir_ = new QTemporaryDir;
        libDir_ = dir_->path() + "/app";
        QDir().mkpath(libDir_ + "/lib");
        QVERIFY(QFile::link(VKT_REAL_LIBRARY, libDir_ + "/lib/libvelkorin.so.3"));
        Settings::instance().setDocumentsDirForTesting(dir_->path() + "/docs");
        Settings::instance().resetForTesting();
        AppLog::setDirectoryForTesting(dir_->path() + "/logs");
        AppLog::resetContext();
        ffi::resetContext();
    }
    void cleanup() {
        NativeLog::detachNativeLogging();
        AppLog::stop();
        AppLog::resetContext();
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        delete dir_;
    }

    void withLibraryTheLogStartsAndTheLibraryWritesIntoIt() {
        QMainWindow window;
        QWidget *screen = app::runStartup(&window, withLibrary());
        QVERIFY(qobject_cast<VelkorinApp *>(screen) != nullptr);
        QCOMPARE(window.centralWidget(), screen);
        QVERIFY(AppLog::isEnabled());
        QVERIFY(NativeLog::logFileSet());
        QVERIFY(NativeLog::libraryManagesLimit());
        const QByteArray log = readAll(AppLog::filePath());
        QVERIFY(log.contains("日志开始 ====="));
        QVERIFY(log.contains("动态库版本号: "));
        QVERIFY(log.contains("[lib] libvelkorin 调试日志已开启"));
        // The library's own lines land in the same file.
        QVERIFY(!app::libraryVersion().isEmpty());
        QTRY_VERIFY(readAll(AppLog::filePath()).contains("libvelkorin:"));
    }

    void withoutLibraryOnlyTheMissingScreen() {
        writeSettings(R"({"locale": "zh"})");
        // Logging was on in an earlier run: the loader's diagnostics reach the log.
        QDir().mkpath(dir_->path() + "/logs");
        QFile marker(dir_->path() + "/logs/logging.enabled");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QMainWindow window;
        QWidget *screen = app::runStartup(&window, withoutLibrary());
        auto *missing = qobject_cast<NativeLibraryErrorScreen *>(screen);
        QVERIFY(missing != nullptr);
        // The fixed text, then the folders searched.
        const QString searched = "未找到 native 库，已搜索目录: " + dir_->path() + "/empty";
        QVERIFY(missing->detail().startsWith(app::libraryMissingDetail() + "\n"));
        QVERIFY(missing->detail().endsWith(searched));
        QCOMPARE(missing->findChild<QLabel *>("detail")->text(), missing->detail());
        QCOMPARE(missing->findChild<QLabel *>("heading")->text(), QString("核心组件加载失败"));
        QCOMPARE(window.windowTitle(), AppConstants::windowTitle());
        const QByteArray log = readAll(AppLog::filePath());
        QVERIFY(
            log.contains("未找到 native 库，已搜索目录: " + (dir_->path() + "/empty").toUtf8()));
        QVERIFY(log.contains("警告: libvelkorin库初始化失败"));
        QVERIFY(log.contains("日志开始 ====="));
        QVERIFY(!log.contains("动态库版本号"));
    }

    void englishPreferenceNamesTheWindowInEnglish() {
        writeSettings(R"({"locale": "en"})");
        QMainWindow window;
        QWidget *screen = app::runStartup(&window, withoutLibrary());
        QCOMPARE(window.windowTitle(), "Velkorin Tools v" + AppConstants::appVersion());
        QVERIFY(!AppConstants::appVersion().isEmpty());
        QCOMPARE(screen->findChild<QLabel *>("heading")->text(),
                 QString("Failed to load core components"));
        // Switching back follows at once.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QCOMPARE(screen->findChild<QLabel *>("heading")->text(), QString("核心组件加载失败"));
    }

    void languageSwitchRetitlesTheMainWindow() {
        QMainWindow window;
        app::runStartup(&window, withLibrary());
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(window.windowTitle(), "Velkorin Tools v" + AppConstants::appVersion());
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QCOMPARE(window.windowTitle(), "维岚科技工具套件 v" + AppConstants::appVersion());
    }

    void loggingOffRemovesAStaleMarker() {
        writeSettings(R"({"log_enabled": false})");
        QDir().mkpath(dir_->path() + "/logs");
        QFile marker(dir_->path() + "/logs/logging.enabled");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QMainWindow window;
        app::runStartup(&window, withLibrary());
        QVERIFY(!AppLog::isEnabled());
        QVERIFY(!NativeLog::logFileSet());
    }

    void unwritableLogFolderStillOpensTheWindow() {
        QFile blocker(dir_->path() + "/blocked");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AppLog::setDirectoryForTesting(dir_->path() + "/blocked/logs");
        QMainWindow window;
        QWidget *screen = app::runStartup(&window, withLibrary());
        QVERIFY(qobject_cast<VelkorinApp *>(screen) != nullptr);
        QVERIFY(!AppLog::isEnabled());
    }

    void logLimitFromSettingsReachesTheLimitFile() {
        writeSettings(R"({"log_max_mb": 3})");
        QMainWindow window;
        app::runStartup(&window, withoutLibrary());
        QCOMPARE(readAll(AppLog::limitPath()), QByteArray("3"));
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
