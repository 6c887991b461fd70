// Start-up in order, with and without a loadable library.
#include "ffi/libvelkorin.h"
#include "l10n/l10n.h"
#include "main.h"
#include "providers/settings_provider.h"
#include "screens/native_library_error_screen.h"
#include "support/log_capture.h"
#include "utils/app_log.h"
#include "utils/app_theme.h"
#include "utils/constants.h"
#include "utils/native_log.h"
#include "velkorin_app.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A file that cannot be opened reads as empty, so a check that the log contains something fails on
// a missing log. A check that it does not contain something would pass, and so needs a positive
// check on the same text beside it.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

// Each test prepares a folder with settings, markers or a blocked log path, calls app::runStartup
// on a new window and then looks at the screen returned, the log and the window. Settings,
// logging, the library context and the language belong to the process, so init() and cleanup()
// must bring them back to a known state around each test.
class TestStartup : public QObject {
    Q_OBJECT
    QTemporaryDir *dir_ = nullptr;
    QString libDir_;

    // To be called before runStartup, which takes its settings from this file. The path has to
    // match the documents folder that init() sets.
    void writeSettings(const QByteArray &text) {
        QDir().mkpath(dir_->path() + "/docs/config");
        QFile f(dir_->path() + "/docs/config/settings.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // The first list holds library names, the second the folders to try them in; together they
    // lead to the link made by init(). withoutLibrary() uses the same name with a folder that is
    // never created, so the search finds nothing.
    app::StartupOptions withLibrary() { return {{"lib/libvelkorin.so.3"}, {libDir_}}; }
    app::StartupOptions withoutLibrary() {
        return {{"lib/libvelkorin.so.3"}, {dir_->path() + "/empty"}};
    }

  private slots:
    void init() {
        dir_ = new QTemporaryDir;
        libDir_ = dir_->path() + "/app";
        QDir().mkpath(libDir_ + "/lib");
        // A link under the name that start-up looks for lets the real library be found inside the
        // test's own folder.
        QVERIFY(QFile::link(VKT_REAL_LIBRARY, libDir_ + "/lib/libvelkorin.so.3"));
        Settings::instance().setDocumentsDirForTesting(dir_->path() + "/docs");
        Settings::instance().resetForTesting();
        AppLog::setDirectoryForTesting(dir_->path() + "/logs");
        AppLog::resetContext();
        ffi::resetContext();
    }
    void cleanup() {
        // The library's logging is detached before the log is stopped, and the folder goes last,
        // because deleting the QTemporaryDir removes the log files in it.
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
        // Reads the file again until the line is there or the time is up, since the library writes
        // its lines on its own and they may come after runStartup has returned.
        QTRY_VERIFY(readAll(AppLog::filePath()).contains("libvelkorin:"));
    }

    void withoutLibraryOnlyTheMissingScreen() {
        writeSettings(R"({"locale": "zh"})");
        // Logging was on in an earlier run: the loader's diagnostics reach the log.
        QDir().mkpath(dir_->path() + "/logs");
        // An empty file is enough: its presence means that logging was on. The settings written
        // above say nothing about logging, so the marker decides.
        QFile marker(dir_->path() + "/logs/logging.enabled");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QMainWindow window;
        QWidget *screen = app::runStartup(&window, withoutLibrary());
        auto *missing = qobject_cast<NativeLibraryErrorScreen *>(screen);
        QVERIFY(missing != nullptr);
        // The fixed text, then the folders searched.
        const QString searched = "未找到 native 库，已搜索目录: " + dir_->path() + "/empty";
        // The detail is the fixed text, a line break and then the folders searched, so its two
        // ends are checked separately.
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
        // Logging works without the library, but there is no version to report. The checks above
        // have already found text in this log, so it is not merely empty.
        QVERIFY(!log.contains("动态库版本号"));
    }

    void englishPreferenceNamesTheWindowInEnglish() {
        writeSettings(R"({"locale": "en"})");
        QMainWindow window;
        QWidget *screen = app::runStartup(&window, withoutLibrary());
        // The saved language must be applied before the title is set, as nothing here switches it
        // after start-up.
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
        // Here the setting and the marker disagree: an explicit false has to win over the file
        // left by an earlier run.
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
        // An ordinary file stands where a parent folder is needed, so "blocked/logs" cannot be
        // created. This holds for any user, while a folder without write permission would not stop
        // root.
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
        // Run without the library, so the program itself has to write the limit: 3 in the settings
        // becomes the text "3".
        app::runStartup(&window, withoutLibrary());
        QCOMPARE(readAll(AppLog::limitPath()), QByteArray("3"));
    }

    void aDarkDesktopThemeGivesWayToTheLightOne_data() {
        QTest::addColumn<bool>("library");
        QTest::newRow("main window") << true;
        QTest::newRow("library missing") << false;
    }
    void aDarkDesktopThemeGivesWayToTheLightOne() {
        QFETCH(bool, library);
        // What a dark desktop hands the application: its style, a dark palette,
        // and dark ones of their own for menus and dialogs.
        QPalette dark(QColor(0x3c, 0x3c, 0x3c), QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::Base, QColor(0x18, 0x18, 0x18));
        QApplication::setStyle(QStringLiteral("Windows"));
        QApplication::setPalette(dark);
        // A palette set for a class goes before the general one. Start-up must therefore replace
        // these two as well, or menus and dialogs would stay dark in a light window.
        QApplication::setPalette(dark, "QMenu");
        QApplication::setPalette(dark, "QDialog");
        QMainWindow window;
        QWidget *screen = app::runStartup(&window, library ? withLibrary() : withoutLibrary());
        // Made after start-up, so they take the palettes that are in force by then, as menus and
        // dialogs opened later would.
        QMenu menu(&window);
        QDialog dialog(&window);
        const QColor white(Qt::white);
        for (QWidget *w : {static_cast<QWidget *>(&window), screen, static_cast<QWidget *>(&menu),
                           static_cast<QWidget *>(&dialog)}) {
            QCOMPARE(w->palette().color(QPalette::Window), white);
            QCOMPARE(w->palette().color(QPalette::Base), white);
            QCOMPARE(w->palette().color(QPalette::WindowText), QColor(Qt::black));
            QCOMPARE(w->palette().color(QPalette::Text), QColor(Qt::black));
        }
        // The menus the window itself carries too.
        for (QMenu *m : window.findChildren<QMenu *>())
            QCOMPARE(m->palette().color(QPalette::Window), white);
        QCOMPARE(qApp->styleSheet(), app_theme::styleSheet());
        // Without this, two empty style sheets would pass the comparison above.
        QVERIFY(!qApp->styleSheet().isEmpty());
    }
};

// One QApplication serves all the tests, so its style, palettes and style sheet carry over from
// one test to the next.
QTEST_MAIN(TestStartup)
#include "test_startup.moc"
