// The menu bar and the home screen around it: the logging switch with its
// files, the log-limit and subnet dialogs driven through their widgets, the
// language items, web addresses, the log path, quitting (asked while a
// firmware update runs, from Exit and from the window's close button), and
// the home screen's sidebar state and device hooks.
#include "ffi/context.h"
#include "ffi/libvelkorin.h"
#include "l10n/l10n.h"
#include "main.h"
#include "providers/settings_provider.h"
#include "screens/home_screen.h"
#include "support/log_capture.h"
#include "utils/app_log.h"
#include "utils/busy_operations.h"
#include "utils/constants.h"
#include "utils/dialogs.h"
#include "utils/native_log.h"
#include "widgets/menu_bar/app_quit.h"
#include "widgets/menu_bar/log_limit_dialog.h"
#include "widgets/menu_bar/menu_bar.h"
#include "widgets/menu_bar/scan_subnet_dialog.h"
#include "widgets/tab_manager/tab_work_area.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// Drives the menu bar and home screen through their real widgets and checks the effects in three
// places: what is on screen, what the settings object holds and what the files on disk contain.
// Each test gets a new temporary folder for settings, log and library, while quitting and opening
// web pages are replaced by a counter and a list. A typical test writes a settings file if it
// needs one, shows the bar, triggers an item and then waits for dialogs, which open without
// blocking the caller. The settings, log, language and hooks are shared by the whole process, so
// init and cleanup must put them back around each test.
QByteArray readAll(const QString &path) {
    QFile f(path);
    // A missing or unreadable file gives an empty array, so a check for some text in it fails
    // while a check for its absence passes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

// Holds the fixture that init builds and cleanup takes down. The bar exists from showMenuBar on,
// so tests that use just static functions or a HomeScreen leave it null.
class TestMenuBar : public QObject {
    Q_OBJECT
    QTemporaryDir *dir_ = nullptr;
    // Owns the bar through the parent relation. A test that deletes it early must set it to null,
    // because cleanup deletes it again.
    QWidget *window_ = nullptr;
    // Borrowed from window_ and dangling once that is deleted, until showMenuBar makes the next
    // one.
    CustomMenuBar *bar_ = nullptr;
    int quits_ = 0;
    QList<QUrl> opened_;

    Settings &settings() { return Settings::instance(); }
    QByteArray settingsFile() { return readAll(settings().configPath()); }
    // Writes to the disk behind the back of the settings object, so nothing changes in memory
    // until a load. The path has to match the documents folder that init sets.
    void writeSettings(const QByteArray &text) {
        QDir().mkpath(dir_->path() + "/docs/config");
        QFile f(dir_->path() + "/docs/config/settings.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Builds a fresh window and bar. Its show is a first show and makes the bar read the settings
    // file, so a test that wants particular contents writes them before this call.
    void showMenuBar() {
        window_ = new QWidget;
        auto *v = new QVBoxLayout(window_);
        bar_ = new CustomMenuBar(window_);
        v->addWidget(bar_);
        v->addStretch();
        window_->resize(600, 400);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
    }
    // Looks an item up by its name, which stays the same in both languages, unlike its text. A
    // name that is not found is printed before the null pointer goes back.
    QAction *item(const char *name) {
        QAction *a = bar_->item(QString::fromLatin1(name));
        if (!a) qWarning("no item %s", name);
        return a;
    }
    // The dialog opens without blocking, so this waits until it is visible and gives null if the
    // wait runs out. The bar's own pointer becomes null once the dialog closes; after that the one
    // returned here must not be used.
    LogLimitDialog *openLogLimit() {
        item("logLimitAction")->trigger();
        if (!QTest::qWaitFor(
                [this] { return bar_->logLimitDialog() && bar_->logLimitDialog()->isVisible(); }))
            return nullptr;
        return bar_->logLimitDialog();
    }
    // Works like openLogLimit, for the subnet dialog, which stays open while subnets are added and
    // removed.
    ScanSubnetDialog *openSubnets() {
        item("scanSubnetsAction")->trigger();
        if (!QTest::qWaitFor([this] {
                return bar_->scanSubnetDialog() && bar_->scanSubnetDialog()->isVisible();
            }))
            return nullptr;
        return bar_->scanSubnetDialog();
    }

  private slots:
    // Moves everything that would outlive a test into a new folder before any widget exists, so no
    // test reads the user's settings or log, or what the test before it left.
    void init() {
        dir_ = new QTemporaryDir;
        // The settings file ends up in docs/config below the temporary folder, where writeSettings
        // puts it.
        settings().setDocumentsDirForTesting(dir_->path() + "/docs");
        settings().resetForTesting();
        AppLog::setDirectoryForTesting(dir_->path() + "/logs");
        AppLog::resetContext();
        ffi::resetContext();
        // The real library, found where the tool finds it.
        const QString app = dir_->path() + "/app";
        QDir().mkpath(app + "/lib");
        QVERIFY(QFile::link(VKT_REAL_LIBRARY, app + "/lib/libvelkorin.so.3"));
        QVERIFY(ffi::openLibvelkorinFile({"lib/libvelkorin.so.3"}, {app}));
        // The expected texts are Chinese unless a test switches, so the language may not depend on
        // the system that runs the tests.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        quits_ = 0;
        opened_.clear();
        // A real quit would end the run in the middle of the test; counting also shows when a
        // request was held back.
        AppQuit::setQuitActionForTesting([this] { ++quits_; });
        // Returning true reports the page as opened, so openWebPage gives false just when it
        // refuses an address itself.
        CustomMenuBar::setUrlOpenerForTesting([this](const QUrl &u) {
            opened_ << u;
            return true;
        });
    }
    // Takes things down in order of dependence: widgets first, then the native log, the
    // application log and the hooks, and last the folder that their files lie in.
    void cleanup() {
        delete window_;
        window_ = nullptr;
        bar_ = nullptr;
        // Objects released with deleteLater wait for an event loop; sending the pending deletions
        // here keeps them from living into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        NativeLog::detachNativeLogging();
        AppLog::stop();
        AppLog::resetContext();
        AppQuit::setQuitActionForTesting({});
        CustomMenuBar::setUrlOpenerForTesting({});
        // One test installs hooks that refer to its local variables. They must be gone before
        // another HomeScreen is made.
        HomeScreen::setHooks({});
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        // Removes the folder with its files, so it comes after the log has been stopped.
        delete dir_;
    }

    // When first shown the menu bar reads the file once more, so its marks
    // match the file as it is then; later shows read nothing. A file that
    // fails then leaves the settings as they were, and the next save keeps
    // that very file beside the new one.
    void firstShowReadsTheFileOnceMore() {
        writeSettings(R"({"log_max_mb": 9})");
        settings().loadSettings();  // as start-up reads it
        // Differs from what was loaded above in each value checked: 9 becomes 7, logging goes off
        // and open drain goes on. The marks can match just if showing the bar reads the file
        // again.
        writeSettings(
            R"({"gpio_open_drain_enabled": true, "log_enabled": false, "log_max_mb": 7})");
        showMenuBar();
        QVERIFY(item("gpioOpenDrainAction")->isChecked());
        QVERIFY(!item("logEnabledAction")->isChecked());
        QCOMPARE(item("logLimitAction")->text(), QString("日志上限 (7 MB)"));
        // The second show of the same bar must not pick up this 5, so the text stays at 7 MB.
        writeSettings(R"({"log_max_mb": 5})");
        bar_->hide();
        bar_->show();
        QCOMPARE(item("logLimitAction")->text(), QString("日志上限 (7 MB)"));
        // A new bar has a first show of its own, which is needed to meet the broken file below.
        delete window_;
        window_ = nullptr;

        // The comma before the closing brace makes this invalid JSON. The 3 in it must not come
        // through.
        const QByteArray typo = R"({"log_max_mb": 3,})";
        writeSettings(typo);
        {
            // The capture has to exist before the bar is shown, since the failure is logged during
            // that show.
            LogCapture log;
            showMenuBar();
            QVERIFY(log.contains("加载设置失败: "));
        }
        QVERIFY(item("gpioOpenDrainAction")->isChecked());
        QCOMPARE(item("logLimitAction")->text(), QString("日志上限 (7 MB)"));
        // Saving writes the values in memory, and it moves the unreadable file aside first instead
        // of overwriting what the user typed.
        QVERIFY(settings().saveSettings());
        QFile kept(settings().keptBadPath());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), typo);
        // A menu that opens shows the settings as they are then.
        settings().setLogMaxMb(64);
        // Emitting the signal runs the refresh without putting a popup on screen. The change to 64
        // came from outside the menu, so the text would otherwise still say 7 MB.
        emit bar_->settingsMenu()->aboutToShow();
        QCOMPARE(item("logLimitAction")->text(), QString("日志上限 (64 MB)"));
    }

    // Every item with a picture shows it once its menu opens, in each menu;
    // the check items and captions stay without one.
    void itemsShowTheirPicturesWhenTheirMenuOpens() {
        showMenuBar();
        const QStringList withIcon = {
            "addDeviceAction", "exitAction",  "scanSubnetsAction",      "openLogAction",
            "websiteAction",   "storeAction", "accessoriesStoreAction", "aboutAction"};
        for (QMenu *menu : {bar_->deviceMenu(), bar_->settingsMenu(), bar_->helpMenu()}) {
            // Really opens the menu, because the pictures are set at that moment and not when the
            // bar is built.
            menu->popup(bar_->mapToGlobal(QPoint(0, bar_->height())));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            for (QAction *a : menu->actions()) {
                if (a->isSeparator()) continue;
                // Compares both ways: a listed item without a picture fails, and so does an
                // unlisted item that has one.
                QCOMPARE(!a->icon().isNull(), withIcon.contains(a->objectName()));
                // An icon made from a missing file is not null but yields a null pixmap, so the
                // picture itself is asked for.
                if (!a->icon().isNull()) QVERIFY(!a->icon().pixmap(16, 16).isNull());
            }
            menu->hide();
        }
    }

    // A settings file with a typo: the first change keeps it beside the new
    // file and the user is told once, naming both files, in either language.
    void firstChangeAfterABadFileTellsTheUserOnce() {
        for (auto language : {l10n::LocalePreference::zh, l10n::LocalePreference::en}) {
            // Both languages run inside one test function, without init between them, so the
            // settings and both files are reset by hand. A .bad file left from the first round
            // would spoil the second.
            settings().resetForTesting();
            QFile::remove(settings().configPath());
            QFile::remove(settings().configPath() + ".bad");
            const QByteArray typo = R"({"scan_subnets": ["10.1.2"], "locale": "en",})";
            writeSettings(typo);
            settings().loadSettings();
            // Set explicitly, because the locale in the broken file is never taken over.
            l10n::AppLocalization::applyPreference(language);
            QStringList told;
            dialogs::TestHooks hooks;
            // Takes the message in place of a box on screen, which lets the test count the calls
            // and compare the text.
            hooks.message = [&](dialogs::Kind kind, const QString &title, const QString &text) {
                QCOMPARE(kind, dialogs::Kind::Info);
                told << title + "|" + text;
            };
            dialogs::setTestHooks(hooks);
            showMenuBar();
            item("gpioOpenDrainAction")->trigger();
            // The second change saves again but must not tell the user again. It also turns the
            // switch back, which is why the file is expected to hold false below.
            item("gpioOpenDrainAction")->trigger();
            // The hook refers to the local list, so it is removed before that goes out of scope.
            dialogs::setTestHooks({});
            QCOMPARE(told.size(), 1);
            const QString path = QDir::toNativeSeparators(settings().configPath());
            const QString kept = QDir::toNativeSeparators(settings().configPath() + ".bad");
            if (language == l10n::LocalePreference::zh) {
                // The reason for the failure stands between these two pieces and is left
                // unchecked; the pieces pin down both file names.
                QVERIFY2(told[0].startsWith("设置|设置文件 " + path + " 无法读取：") &&
                             told[0].contains("原文件已另存为 " + kept + "，"),
                         qPrintable(told[0]));
            } else {
                QVERIFY2(told[0].startsWith("Settings|The settings file " + path +
                                            " could not be read: ") &&
                             told[0].contains("It was kept as " + kept + ";"),
                         qPrintable(told[0]));
            }
            QCOMPARE(readAll(settings().configPath() + ".bad"), typo);
            QVERIFY(settingsFile().contains("\"gpio_open_drain_enabled\": false"));
            delete window_;
            window_ = nullptr;
        }
    }

    // The note of a kept file outlives the action that made the save: the
    // log-limit dialog closes right after its OK, and the note once went
    // with it unseen. Whichever item or dialog makes the first save, one
    // note is on screen afterwards.
    void theNoteOfAKeptFileStaysWhateverMadeTheSave_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("GPIO开漏使能") << "gpio";
        QTest::newRow("使能日志") << "logging";
        QTest::newRow("日志上限 dialog, OK") << "logLimitOk";
        QTest::newRow("日志上限 dialog, Enter") << "logLimitEnter";
        QTest::newRow("跨网段 dialog, add") << "subnetAdd";
        QTest::newRow("语言 English") << "language";
    }
    // No message hook is installed here, so a real box appears and its lifetime can be observed
    // after the action has finished.
    void theNoteOfAKeptFileStaysWhateverMadeTheSave() {
        QFETCH(QString, action);
        const QByteArray typo = R"({"locale": "en",})";
        writeSettings(typo);
        settings().loadSettings();
        showMenuBar();
        if (action == "gpio") {
            item("gpioOpenDrainAction")->trigger();
        } else if (action == "logging") {
            item("logEnabledAction")->trigger();
        } else if (action.startsWith("logLimit")) {
            LogLimitDialog *dialog = openLogLimit();
            QVERIFY(dialog);
            dialog->field()->setText("64");
            if (action == "logLimitOk")
                QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
            else
                QTest::keyClick(dialog->field(), Qt::Key_Return);
            // The dialog must be gone before the notes are counted, since a note owned by it would
            // vanish at the same time.
            QTRY_VERIFY(bar_->logLimitDialog() == nullptr);
        } else if (action == "subnetAdd") {
            ScanSubnetDialog *dialog = openSubnets();
            QVERIFY(dialog);
            dialog->field()->setText("10.0.0");
            QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
        } else {
            item("localeEnAction")->trigger();
        }
        // Deletes what is already due, lets the event loop run for 50 ms, then deletes what became
        // due meanwhile. A note tied to a closed dialog would not survive this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(readAll(settings().keptBadPath()), typo);
        const QString kept = QDir::toNativeSeparators(settings().keptBadPath());
        QList<QMessageBox *> notes;
        // Searches all widgets of the application, since the note may belong to any window. The
        // path of the kept file tells it from other message boxes.
        for (QWidget *w : QApplication::allWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w);
                box && box->isVisible() && box->text().contains(kept))
                notes << box;
        QCOMPARE(notes.size(), 1);
        QVERIFY(notes[0]->text().contains(QDir::toNativeSeparators(settings().configPath())));
        // Closes the note so that it does not stay on screen for the following tests.
        notes[0]->close();
    }

    // Follows one log file through on, off and on again. Settings, marker file, native log and log
    // file must change together at each step.
    void loggingSwitchStopsAndStartsTheLogWithItsFiles() {
        // As the start-up leaves it with logging on.
        AppLog::start(app::libraryVersion());
        // Comes after the application log has started, in the same order as the start-up.
        NativeLog::attachNativeLogging();
        QVERIFY(NativeLog::logFileSet());
        showMenuBar();
        QAction *logging = item("logEnabledAction");
        QVERIFY(logging->isChecked());

        logging->trigger();
        QVERIFY(!logging->isChecked());
        QCOMPARE(settings().getLogEnabled(), false);
        QVERIFY(settingsFile().contains("\"log_enabled\": false"));
        // The marker exists just while logging is on, so it has to disappear with the switch.
        QVERIFY(!QFile::exists(AppLog::markerPath()));
        QVERIFY(!NativeLog::logFileSet());
        QVERIFY(readAll(AppLog::filePath()).contains("[tools] ===== 日志结束 ====="));
        // Plain Qt messages go to the log file while logging is on; this one must leave no trace
        // in it.
        qDebug("written while logging is off");
        QVERIFY(!readAll(AppLog::filePath()).contains("written while logging is off"));

        logging->trigger();
        QVERIFY(logging->isChecked());
        QCOMPARE(settings().getLogEnabled(), true);
        QVERIFY(settingsFile().contains("\"log_enabled\": true"));
        QVERIFY(QFile::exists(AppLog::markerPath()));
        QVERIFY(NativeLog::logFileSet());
        const QByteArray log = readAll(AppLog::filePath());
        // One start line comes from the explicit start above and one from the second trigger.
        // Finding both shows that the file is continued and not emptied when logging resumes.
        QCOMPARE(log.count("日志开始 ====="), 2);
        QCOMPARE(log.count("[lib] libvelkorin 调试日志已开启"), 2);
        QVERIFY(log.contains(("动态库版本号: " + app::libraryVersion()).toUtf8()));
        qDebug("written while logging is on");
        QVERIFY(readAll(AppLog::filePath()).contains("written while logging is on"));
    }

    // Zero can mark a refusal because it lies outside the range of 1 to 10240 and is never a saved
    // value.
    void logLimitDialog_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("saved");  // 0: refused
        QTest::newRow("lowest") << "1" << 1;
        QTest::newRow("highest with blanks") << " 10240 " << 10240;
        QTest::newRow("signed") << "+5" << 5;
        // The base is taken from the prefix, so 0x10 is read as 16 and not refused for its letter.
        QTest::newRow("hexadecimal") << "0x10" << 16;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("one too many") << "10241" << 0;
        QTest::newRow("negative") << "-3" << 0;
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("fraction") << "12.5" << 0;
        QTest::newRow("empty") << "" << 0;
        // Has more digits than an integer can hold; it must be refused and not wrap round to a
        // number inside the range.
        QTest::newRow("too long for any number") << "99999999999999999999999" << 0;
    }
    void logLimitDialog() {
        QFETCH(QString, input);
        QFETCH(int, saved);
        showMenuBar();
        LogLimitDialog *dialog = openLogLimit();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("日志上限"));
        // The field opens with the value in force, here the default, since init leaves no settings
        // file.
        QCOMPARE(dialog->field()->text(), QString("128"));
        QVERIFY(dialog->findChild<QLabel *>("note")->text().contains("范围 1–10240，默认 128"));
        QVERIFY(!dialog->field()->accessibleName().isEmpty());
        dialog->field()->setText(input);
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        if (saved) {
            QTRY_VERIFY(bar_->logLimitDialog() == nullptr);
            QCOMPARE(settings().getLogMaxMb(), saved);
            // The limit also goes into a small file beside the log, as bare digits with no line
            // end.
            QCOMPARE(readAll(AppLog::limitPath()), QByteArray::number(saved));
            // Megabytes count as 1048576 bytes: an input of 5 gives 5242880. The 64-bit type
            // matters, as 10240 MB does not fit into 32 bits.
            QCOMPARE(AppLog::maxBytes(), qint64(saved) * 1048576);
            QVERIFY(settingsFile().contains("\"log_max_mb\": " + QByteArray::number(saved)));
            QCOMPARE(item("logLimitAction")->text(), QString("日志上限 (%1 MB)").arg(saved));
        } else {
            // A refusal keeps the dialog open and changes neither the value in memory nor the
            // disk; the settings file has not even been created.
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->errorText(), QString("请输入 1 到 10240 之间的整数"));
            QCOMPARE(settings().getLogMaxMb(), 128);
            QVERIFY(!QFile::exists(settings().configPath()));
            // A good number afterwards clears the error and saves.
            dialog->field()->setText("42");
            // Uses the button where the first attempt used Enter, so both ways of confirming are
            // covered.
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
            QTRY_VERIFY(bar_->logLimitDialog() == nullptr);
            QCOMPARE(settings().getLogMaxMb(), 42);
        }
    }

    void logLimitDialogCancelChangesNothing() {
        showMenuBar();
        LogLimitDialog *dialog = openLogLimit();
        QVERIFY(dialog);
        // The typed number stays in the field alone until it is confirmed, so cancelling has
        // nothing to undo.
        dialog->field()->setText("77");
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(bar_->logLimitDialog() == nullptr);
        QCOMPARE(settings().getLogMaxMb(), 128);
        QVERIFY(!QFile::exists(settings().configPath()));
    }

    // Three parts name a whole subnet and four a single address. Blanks are cut off before the
    // check, and the stored column holds the text after that cut.
    void subnetDialogChecksWhatIsTyped_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");  // "" : refused with the format message
        QTest::newRow("three parts") << "192.168.2"
                                     << "192.168.2";
        QTest::newRow("four parts") << "192.168.2.50"
                                    << "192.168.2.50";
        // A last part of 0 is accepted, while 255 is refused in the broadcast row.
        QTest::newRow("network address") << "10.0.0.0"
                                         << "10.0.0.0";
        QTest::newRow("blanks around") << "  192.168.3 "
                                       << "192.168.3";
        QTest::newRow("two parts") << "192.168"
                                   << "";
        QTest::newRow("broadcast") << "192.168.2.255"
                                   << "";
        QTest::newRow("over 255") << "192.168.2.256"
                                  << "";
        QTest::newRow("letters") << "a.b.c"
                                 << "";
        QTest::newRow("five parts") << "1.2.3.4.5"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    // Runs each input through Enter in the field. An accepted one is checked in the list, the
    // settings and the file, a refused one for leaving all of them alone.
    void subnetDialogChecksWhatIsTyped() {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        showMenuBar();
        ScanSubnetDialog *dialog = openSubnets();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("跨网段"));
        QVERIFY(dialog->showsEmptyLine());
        dialog->field()->setText(input);
        // Enter in the field adds; it does not close the dialog.
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        if (!stored.isEmpty()) {
            QCOMPARE(dialog->errorText(), QString());
            QCOMPARE(dialog->subnets(), QStringList{stored});
            QCOMPARE(settings().getScanSubnets(), QStringList{stored});
            QVERIFY(settingsFile().contains(stored.toUtf8()));
            // The field is emptied so that the next subnet can be typed at once; after a refusal
            // the text stays there for correction.
            QVERIFY(dialog->field()->text().isEmpty());
            QVERIFY(!dialog->showsEmptyLine());
            QToolButton *remove = dialog->removeButton(stored);
            QVERIFY(remove);
            // The name includes the subnet, so a screen reader can tell the remove buttons of
            // several lines apart.
            QCOMPARE(remove->accessibleName(), QString("删除 ") + stored);
        } else {
            QCOMPARE(dialog->errorText(), QString("网段格式应为 192.168.2 或 192.168.2.50"));
            QCOMPARE(dialog->subnets(), QStringList{});
            QVERIFY(!QFile::exists(settings().configPath()));
            QCOMPARE(dialog->field()->text(), input);
        }
    }

    // Walks the list up to its limit and back. The second 10.0.0 is refused as a repeat, 10.0.1 to
    // 10.0.7 fill it to eight, and 10.0.8 is refused until a line has been removed.
    void subnetDialogRefusesRepeatsAndANinthAndRemoves() {
        showMenuBar();
        ScanSubnetDialog *dialog = openSubnets();
        QVERIFY(dialog);
        const auto addThroughButton = [dialog](const QString &text) {
            dialog->field()->setText(text);
            QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
        };
        addThroughButton("10.0.0");
        addThroughButton("10.0.0");
        QCOMPARE(dialog->errorText(), QString("该网段已添加"));
        for (int i = 1; i < 8; ++i) addThroughButton(QString("10.0.%1").arg(i));
        QCOMPARE(dialog->subnets().size(), 8);
        addThroughButton("10.0.8");
        QCOMPARE(dialog->errorText(), QString("最多添加 8 个网段"));
        QCOMPARE(settings().getScanSubnets().size(), 8);

        // Removing takes effect in the settings at once, without waiting for OK.
        QTest::mouseClick(dialog->removeButton("10.0.3"), Qt::LeftButton);
        QVERIFY(!settings().getScanSubnets().contains("10.0.3"));
        QCOMPARE(settings().getScanSubnets().size(), 7);
        QCOMPARE(dialog->removeButton("10.0.3"), nullptr);
        addThroughButton("10.0.8");
        // The successful add also clears the message of the refused one before it.
        QCOMPARE(dialog->errorText(), QString());
        QCOMPARE(settings().getScanSubnets().last(), QString("10.0.8"));

        // OK merely closes the dialog here: the eight subnets were already stored as they were
        // added.
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        QTRY_VERIFY(bar_->scanSubnetDialog() == nullptr);
        QCOMPARE(settings().getScanSubnets().size(), 8);
    }

    void subnetDialogKeepsMoreThanEightFromTheFile() {
        QStringList ten;
        for (int i = 0; i < 10; ++i) ten << QString("172.16.%1").arg(i);
        // Builds the JSON list by hand, because the dialog itself would stop at eight.
        writeSettings("{\"scan_subnets\": [\"" + ten.join("\", \"").toUtf8() + "\"]}");
        settings().loadSettings();
        showMenuBar();
        ScanSubnetDialog *dialog = openSubnets();
        QVERIFY(dialog);
        QCOMPARE(dialog->subnets(), ten);
        dialog->field()->setText("172.16.99");
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        QCOMPARE(dialog->errorText(), QString("最多添加 8 个网段"));
        // The limit applies to adding and not to loading. The refused eleventh must not cut the
        // ten from the file down to eight.
        QCOMPARE(settings().getScanSubnets(), ten);
    }

    void languageItemsSwitchTheLanguage() {
        showMenuBar();
        item("localeEnAction")->trigger();
        // The titles change in the bar already on screen; no restart or new window is needed.
        QCOMPARE(bar_->deviceMenu()->title(), QString("Device"));
        QCOMPARE(bar_->settingsMenu()->title(), QString("Settings"));
        QCOMPARE(bar_->helpMenu()->title(), QString("Help"));
        QCOMPARE(item("logEnabledAction")->text(), QString("Enable logging"));
        QCOMPARE(item("logLimitAction")->text(), QString("Log limit (128 MB)"));
        QCOMPARE(item("localeSystemAction")->text(), QString("  Follow system"));
        QCOMPARE(item("localeEnAction")->text(), QString("  English"));
        QCOMPARE(item("addDeviceAction")->text(), QString("Add device manually\tCtrl+N"));
        QCOMPARE(item("loggingHeader")->text(), QString("Logging"));
        // Captions are disabled actions, so they can be read but not chosen.
        QVERIFY(!item("loggingHeader")->isEnabled());
        QVERIFY(item("localeEnAction")->isChecked());
        QVERIFY(!item("localeZhAction")->isChecked());
        QVERIFY(!item("localeSystemAction")->isChecked());
        // The file holds the preference and not the language that results from it, which is why
        // system can be stored as a value of its own further down.
        QVERIFY(settingsFile().contains("\"locale\": \"en\""));
        QCOMPARE(l10n::AppLocalization::active(), l10n::AppLocale::en);

        item("localeZhAction")->trigger();
        QCOMPARE(bar_->deviceMenu()->title(), QString("设备"));
        QCOMPARE(item("localeZhAction")->text(), QString("  中文"));
        QVERIFY(item("localeZhAction")->isChecked());
        QVERIFY(settingsFile().contains("\"locale\": \"zh\""));

        // No texts are compared after this one, because the language now depends on the machine
        // that runs the test.
        item("localeSystemAction")->trigger();
        QVERIFY(item("localeSystemAction")->isChecked());
        QVERIFY(!item("localeZhAction")->isChecked());
        QVERIFY(settingsFile().contains("\"locale\": \"system\""));
    }

    void gpioOpenDrainIsStoredAndToldToListeners() {
        showMenuBar();
        int told = 0;
        // Counts the notices: each trigger must cause exactly one, since a second would make the
        // listeners do their work twice.
        const int id = settings().addSettingsChangeListener([&told] { ++told; });
        item("gpioOpenDrainAction")->trigger();
        QCOMPARE(settings().getGpioOpenDrainEnabled(), true);
        QVERIFY(item("gpioOpenDrainAction")->isChecked());
        QVERIFY(settingsFile().contains("\"gpio_open_drain_enabled\": true"));
        QCOMPARE(told, 1);
        item("gpioOpenDrainAction")->trigger();
        QCOMPARE(settings().getGpioOpenDrainEnabled(), false);
        QCOMPARE(told, 2);
        // The listener refers to a local counter, so it has to be removed before the function
        // returns.
        settings().removeSettingsChangeListener(id);
    }

    void addDeviceManuallyOnlyWritesALine() {
        showMenuBar();
        QAction *add = item("addDeviceAction");
        QVERIFY(add->text().endsWith("\tCtrl+N"));
        // The key combination is just text after the tab, which a menu shows in its right-hand
        // column. No shortcut is registered, so pressing the keys does not trigger the item.
        QVERIFY(add->shortcut().isEmpty());
        LogCapture capture;
        add->trigger();
        QVERIFY(capture.contains("手动添加设备"));
    }

    // Web addresses with a host are passed on and everything else is refused, so that a file, a
    // script or a program never reaches the system's opener.
    void webAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://www.velkorin.example/" << true;
        QTest::newRow("http with query") << "http://velkorin.example/a?b=c" << true;
        // Schemes do not depend on case, so the test for http and https must not compare the raw
        // text.
        QTest::newRow("upper-case scheme") << "HTTPS://VELKORIN.EXAMPLE/" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("ftp") << "ftp://velkorin.example/" << false;
        QTest::newRow("mail") << "mailto:a@velkorin.example" << false;
        QTest::newRow("share") << "smb://host/share" << false;
        // The scheme alone is not enough: an address without a host is refused too.
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("plain path") << "/usr/bin/xterm" << false;
        QTest::newRow("empty") << "" << false;
    }
    void webAddresses() {
        QFETCH(QString, address);
        QFETCH(bool, opens);
        QCOMPARE(CustomMenuBar::openWebPage(address), opens);
        // Looks at the opener as well as the return value, so an address that is refused must not
        // have been passed on either.
        QCOMPARE(opened_.size(), opens ? 1 : 0);
    }

    void helpItemsOpenTheirPagesAndTheAboutBox() {
        showMenuBar();
        item("websiteAction")->trigger();
        item("storeAction")->trigger();
        item("accessoriesStoreAction")->trigger();
        // The list keeps the order of the clicks, so two items with swapped addresses would be
        // noticed.
        QCOMPARE(opened_,
                 (QList<QUrl>{QUrl(CustomMenuBar::kWebsiteUrl), QUrl(CustomMenuBar::kStoreUrl),
                              QUrl(CustomMenuBar::kAccessoriesStoreUrl)}));
        item("aboutAction")->trigger();
        // The trigger returns before the box is closed, so the test waits for it to appear and can
        // then click in it.
        QTRY_VERIFY(bar_->infoBox() && bar_->infoBox()->isVisible());
        QMessageBox *box = bar_->infoBox();
        QCOMPARE(box->windowTitle(), QString("关于"));
        const QStringList lines = box->text().split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], AppConstants::windowTitle());
        QCOMPARE(lines[1], "动态库版本号: " + app::libraryVersion());
        QCOMPARE(lines[2], QString("一个跨平台开发工具集合。支持Windows、Linux、Android、MacOS"));
        // The button is found by its object name, which does not change with the language.
        QTest::mouseClick(box->findChild<QPushButton *>("ok"), Qt::LeftButton);
        QTRY_VERIFY(bar_->infoBox() == nullptr);
    }

    void openLogShowsAndCopiesThePath() {
        showMenuBar();
        // No log has been started in this test, so the item has to create the file itself before
        // it shows the path.
        QVERIFY(!QFile::exists(AppLog::filePath()));
        item("openLogAction")->trigger();
        QTRY_VERIFY(bar_->infoBox() && bar_->infoBox()->isVisible());
        QMessageBox *box = bar_->infoBox();
        QVERIFY(box->text().contains(AppLog::filePath()));
        // Mouse and keyboard selection are checked apart, as the path should be selectable either
        // way besides being copied.
        QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QCOMPARE(QApplication::clipboard()->text(), AppLog::filePath());
        // A fresh log holds the hint line.
        QVERIFY(readAll(AppLog::filePath()).startsWith("（尚无日志。"));
    }

    void exitQuitsAtOnceUnlessAFirmwareUpdateRuns() {
        showMenuBar();
        item("exitAction")->trigger();
        // Without an update there is nothing to ask, so the quit action runs within the trigger
        // itself.
        QCOMPARE(quits_, 1);
        QCOMPARE(AppQuit::pendingQuestion(), nullptr);
        {
            // Marks an update as running for as long as this object lives; the closing brace of
            // the block ends it.
            busy::FirmwareUpdateScope update;
            QVERIFY(busy::firmwareUpdateRunning());
            item("exitAction")->trigger();
            QTRY_VERIFY(AppQuit::pendingQuestion() && AppQuit::pendingQuestion()->isVisible());
            QMessageBox *question = AppQuit::pendingQuestion();
            QVERIFY(question->text().contains("固件更新正在进行"));
            // Asking is not quitting: the count stays at 1 from before until the user has
            // answered.
            QCOMPARE(quits_, 1);
            // A second request does not stack another question.
            item("exitAction")->trigger();
            // The same pointer shows that the open question is used again and not replaced by a
            // new one.
            QCOMPARE(AppQuit::pendingQuestion(), question);
            QTest::mouseClick(question->findChild<QPushButton *>("cancel"), Qt::LeftButton);
            QTRY_VERIFY(AppQuit::pendingQuestion() == nullptr);
            QCOMPARE(quits_, 1);

            item("exitAction")->trigger();
            QTRY_VERIFY(AppQuit::pendingQuestion() && AppQuit::pendingQuestion()->isVisible());
            QTest::mouseClick(AppQuit::pendingQuestion()->findChild<QPushButton *>("quit"),
                              Qt::LeftButton);
            // The user's answer overrides the running update: the second quit comes while the
            // scope is still alive.
            QCOMPARE(quits_, 2);
        }
        QVERIFY(!busy::firmwareUpdateRunning());
    }

    // Closing the window takes the same path as the Exit item, including the question while an
    // update runs.
    void windowCloseButtonQuitsLikeExit() {
        QMainWindow window;
        auto *home = new HomeScreen;
        window.setCentralWidget(home);
        window.resize(800, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        {
            busy::FirmwareUpdateScope update;
            // close returns false because the close event is refused; whether to end is left to
            // the quit action, which here just counts.
            QVERIFY(!window.close());
            QVERIFY(window.isVisible());
            QTRY_VERIFY(AppQuit::pendingQuestion() && AppQuit::pendingQuestion()->isVisible());
            QCOMPARE(quits_, 0);
            QTest::mouseClick(AppQuit::pendingQuestion()->findChild<QPushButton *>("quit"),
                              Qt::LeftButton);
            QCOMPARE(quits_, 1);
        }
        QTRY_COMPARE(AppQuit::pendingQuestion(), nullptr);
        // Even without an update the window refuses to close by itself. The difference is that the
        // quit action has run by the time close returns, without a question.
        QVERIFY(!window.close());
        QCOMPARE(quits_, 2);
        QCOMPARE(AppQuit::pendingQuestion(), nullptr);
    }

    void homeScreenHoldsTheSidebarStateAndRoutesDevices() {
        QList<int> testPanels, busyTabs;
        HomeScreen *made = nullptr;
        // The first hook builds the sidebar, the second receives free devices and the third busy
        // ones. They refer to local variables and stay installed until cleanup removes them.
        HomeScreen::setHooks({[&made](HomeScreen *home) -> QWidget * {
                                  made = home;
                                  return new QLabel("sidebar");
                              },
                              [&testPanels](const DeviceInfo &d) { testPanels << d.sn; },
                              [&busyTabs](const DeviceInfo &d) { busyTabs << d.sn; }});
        QMainWindow window;
        auto *home = new HomeScreen;
        window.setCentralWidget(home);
        // The sidebar hook has run by the end of the constructor, so hooks must be set before the
        // home screen is made.
        QCOMPARE(made, home);
        QVERIFY(qobject_cast<QLabel *>(home->sidebar()));
        QVERIFY(home->menuBar());
        QCOMPARE(TabManager::current(), static_cast<TabManager *>(home->workArea()));

        QCOMPARE(home->sidebarWidth(), 220.0);
        QVERIFY(home->sidebarExpanded());
        QSignalSpy spy(home, &HomeScreen::sidebarStateChanged);
        home->handleSidebarDrag(-100);
        // 220 - 100 would be 120, which is held at the lower limit of 150.
        QCOMPARE(home->sidebarWidth(), 150.0);
        home->handleSidebarDrag(1000);
        QCOMPARE(home->sidebarWidth(), 400.0);
        // Starts from the limited 400 and not from the 1150 that the drag before asked for, so 400
        // - 30.5 gives 369.5.
        home->handleSidebarDrag(-30.5);
        QCOMPARE(home->sidebarWidth(), 369.5);
        home->toggleSidebar();
        QVERIFY(!home->sidebarExpanded());
        // Collapsing leaves the width alone, so expanding brings the sidebar back as wide as the
        // user had made it.
        QCOMPARE(home->sidebarWidth(), 369.5);
        home->toggleSidebar();
        QVERIFY(home->sidebarExpanded());
        // Three drags and two toggles, with one signal for each.
        QCOMPARE(spy.size(), 5);
        QCOMPARE(spy.last().at(0).toDouble(), 369.5);
        QCOMPARE(spy.last().at(1).toBool(), true);

        DeviceInfo free;
        free.sn = 11;
        DeviceInfo held;
        held.sn = 22;
        held.isBusy = true;
        // isBusy decides the route: 11 goes to the test panel hook and 22 to the busy tab hook,
        // and neither reaches both.
        home->openDevice(free);
        home->openDevice(held);
        QCOMPARE(testPanels, QList<int>{11});
        QCOMPARE(busyTabs, QList<int>{22});

        // A new home screen starts at 220 again.
        HomeScreen again;
        // The width belongs to the instance, so the 369.5 of the other screen, which still exists,
        // does not carry over.
        QCOMPARE(again.sidebarWidth(), 220.0);
    }

    // No hooks are set here and cleanup clears those of other tests, so the home screen has to
    // cope with a null sidebar.
    void homeScreenWithoutHooksStillWorks() {
        HomeScreen home;
        QCOMPARE(home.sidebar(), nullptr);
        DeviceInfo d;
        home.openDevice(d);  // nothing to open it with: nothing happens
        QVERIFY(home.workArea());
    }
};

// Needs the full QApplication, since the tests show widgets and use the clipboard.
QTEST_MAIN(TestMenuBar)
#include "test_menu_bar.moc"
