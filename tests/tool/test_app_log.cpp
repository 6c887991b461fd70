// The tool log: limit file, rotation, line format, the per-context hook, and
// who rotates the shared file once the library writes into it.
#include "ffi/libvelkorin.h"
#include "l10n/l10n.h"
#include "utils/app_log.h"
#include "utils/native_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <thread>

namespace {
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// What the fake loaded in this context recorded.
template <class F>
F fakeExport(const char *name) {
    QFunctionPointer p = ffi::loadedLibrary()->resolve(name);
    if (p == nullptr) qFatal("the fake library is not loaded (%s)", name);
    return reinterpret_cast<F>(p);
}

// Loads a fake library into this context, as the start-up loads the real
// one, with nothing recorded yet.
bool loadLibrary(const char *path) {
    ffi::resetContext();
    const QFileInfo file(QString::fromUtf8(path));
    if (!ffi::openLibvelkorinFile({file.fileName()}, {file.absolutePath()})) return false;
    fakeExport<void (*)()>("fake_reset")();
    return true;
}
int fakeCalls(const char *name) { return fakeExport<int (*)(const char *)>("fake_calls")(name); }
long long fakeArg(const char *name, int call, int index) {
    return fakeExport<long long (*)(const char *, int, int)>("fake_call_arg")(name, call, index);
}
QByteArray fakeText(const char *name, int call) {
    auto get = fakeExport<int (*)(const char *, int, void *, int)>("fake_call_bytes");
    const int n = get(name, call, nullptr, 0);
    if (n <= 0) return {};
    QByteArray out(n, '\0');
    get(name, call, out.data(), n);
    return out.left(n - 1);  // without its NUL
}
}  // namespace

class TestAppLog : public QObject {
    Q_OBJECT
    QTemporaryDir *dir_ = nullptr;

  private slots:
    void init() {
        dir_ = new QTemporaryDir;
        AppLog::setDirectoryForTesting(dir_->path() + "/logs");
        AppLog::resetContext();
    }
    void cleanup() {
        NativeLog::detachNativeLogging();
        ffi::resetContext();
        AppLog::stop();
        AppLog::resetContext();
        delete dir_;
    }

    void limitFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("mb");
        QTest::newRow("padded") << QByteArray(" 5 ") << qint64(5);
        QTest::newRow("letters") << QByteArray("abc") << qint64(128);
        QTest::newRow("zero") << QByteArray("0") << qint64(1);
        QTest::newRow("too big") << QByteArray("20000") << qint64(10240);
        QTest::newRow("huge") << QByteArray("99999999999999999999999") << qint64(128);
        QTest::newRow("empty") << QByteArray("") << qint64(128);
        QTest::newRow("negative") << QByteArray("-4") << qint64(1);
    }
    void limitFile() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, mb);
        QCOMPARE(AppLog::parseLimitFile(content), mb * 1048576);
    }

    void limitIsSharedThroughItsFile() {
        AppLog::setMaxMegabytes(0);
        QCOMPARE(readAll(AppLog::limitPath()), QByteArray("1"));
        // Another context reads the file, not this one's cache.
        qint64 seen = 0;
        std::thread t([&] { seen = AppLog::maxBytes(); });
        t.join();
        QCOMPARE(seen, qint64(1048576));
    }

    void lineFormat() {
        // 2026-01-02 03:04:05.006 local time, without and with microseconds.
        QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
        const qint64 usec = when.toMSecsSinceEpoch() * 1000;
        QCOMPARE(AppLog::formatLine("tools", "hi", usec),
                 QString("[2026-01-02T03:04:05.006][tools] hi\n"));
        QCOMPARE(AppLog::formatLine("lib", "x\n", usec + 7),
                 QString("[2026-01-02T03:04:05.006007][lib] x\n"));
    }

    void appendWritesOneLineAndNothingForEmpty() {
        AppLog::append("tools", "");
        QVERIFY(!QFile::exists(AppLog::filePath()));
        AppLog::append("tools", "first\nsecond\n");
        const QByteArray text = readAll(AppLog::filePath());
        QVERIFY(text.endsWith("][tools] first\nsecond\n"));
        QCOMPARE(text.count('\n'), 2);
#ifndef Q_OS_WIN
        QCOMPARE(QFile::permissions(AppLog::directoryPath()) & 0x0077, QFileDevice::Permissions());
#endif
    }

    void rotation_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        QTest::addColumn<bool>("backupKept");
        QTest::newRow("one byte under") << qint64(1048576 - 1) << false << false;
        QTest::newRow("exactly the limit") << qint64(1048576) << true << true;
        QTest::newRow("twice the limit") << qint64(2 * 1048576) << true << true;
        QTest::newRow("more than twice") << qint64(2 * 1048576 + 1) << true << false;
    }
    void rotation() {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        QFETCH(bool, backupKept);
        AppLog::setMaxMegabytes(1);
        QDir().mkpath(AppLog::directoryPath());
        writeFile(AppLog::backupPath(), "old backup");
        writeFile(AppLog::filePath(), QByteArray(size, 'x'));
        AppLog::append("tools", "new");
        const QByteArray log = readAll(AppLog::filePath());
        if (!rotated) {
            QVERIFY(log.size() > size);
            QVERIFY(log.startsWith("xxx"));
            QVERIFY(log.endsWith("][tools] new\n"));
            QCOMPARE(readAll(AppLog::backupPath()), QByteArray("old backup"));
            return;
        }
        QVERIFY(log.endsWith("][tools] new\n"));
        QVERIFY(!log.startsWith("x"));
        QCOMPARE(QFile::exists(AppLog::backupPath()), backupKept);
        if (backupKept) QCOMPARE(readAll(AppLog::backupPath()).size(), size);
    }

    void noRotationWhileTheLibraryRotates() {
        AppLog::setMaxMegabytes(1);
        QDir().mkpath(AppLog::directoryPath());
        writeFile(AppLog::filePath(), QByteArray(3 * 1048576, 'x'));
        AppLog::setLibraryRotates(true);
        std::thread t([] { AppLog::append("tools", "from a worker"); });
        t.join();
        AppLog::append("tools", "from the interface");
        AppLog::setLibraryRotates(false);
        QVERIFY(!QFile::exists(AppLog::backupPath()));
        const QByteArray log = readAll(AppLog::filePath());
        QVERIFY(log.startsWith("xxx"));
        QVERIFY(log.contains("from a worker") && log.contains("from the interface"));
    }

    // A library that takes the size limit rotates the file it was given; the
    // tool's contexts leave the file alone, and a new limit reaches the
    // library at once. Detached, the tool rotates again.
    void newerLibraryRotatesTheSharedFile() {
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        AppLog::setMaxMegabytes(1);
        NativeLog::attachNativeLogging();
        QVERIFY(NativeLog::logFileSet());
        QVERIFY(NativeLog::libraryManagesLimit());
        QCOMPARE(fakeText("idebug_set_log_file", 0), AppLog::filePath().toUtf8());
        QCOMPARE(fakeArg("idebug_set_log_max_bytes", 0, 0), 1048576LL);
        writeFile(AppLog::filePath(), QByteArray(3 * 1048576, 'x'));
        std::thread t([] { AppLog::append("tools", "from a worker"); });
        t.join();
        AppLog::append("tools", "from the interface");
        QVERIFY(!QFile::exists(AppLog::backupPath()));
        QVERIFY(readAll(AppLog::filePath()).startsWith("xxx"));
        QCOMPARE(fakeCalls("idebug_set_log_file"), 1);
        AppLog::setMaxMegabytes(7);
        NativeLog::applyNativeLogLimit();
        QCOMPARE(fakeArg("idebug_set_log_max_bytes", 1, 0), 7LL * 1048576);

        NativeLog::detachNativeLogging();
        QVERIFY(!NativeLog::logFileSet());
        QVERIFY(!NativeLog::libraryManagesLimit());
        QCOMPARE(fakeCalls("idebug_set_log_file"), 2);  // the release
        AppLog::setMaxMegabytes(1);
        AppLog::append("tools", "after the release");
        QVERIFY(!QFile::exists(AppLog::backupPath()));  // more than twice: dropped
        QVERIFY(readAll(AppLog::filePath()).endsWith("][tools] after the release\n"));
        QCOMPARE(fakeCalls("idebug_set_log_file"), 2);
    }

    // A library that can be given the file but not the limit leaves the
    // rotation to the tool, in every context, and is handed the fresh file
    // after each rotation, so its lines follow the tool's.
    void olderLibraryLeavesTheRotationToTheTool() {
        QVERIFY(loadLibrary(VKT_FAKE_OLD_LIBRARY));
        AppLog::setMaxMegabytes(1);
        NativeLog::attachNativeLogging();
        QVERIFY(NativeLog::logFileSet());
        QVERIFY(!NativeLog::libraryManagesLimit());
        QCOMPARE(fakeCalls("idebug_set_log_file"), 1);

        writeFile(AppLog::filePath(), QByteArray(1048576, 'x'));
        AppLog::append("tools", "from the interface");
        QCOMPARE(readAll(AppLog::backupPath()), QByteArray(1048576, 'x'));
        QByteArray log = readAll(AppLog::filePath());
        QVERIFY(log.endsWith("][tools] from the interface\n"));
        QVERIFY(!log.contains("xxx"));
        QCOMPARE(fakeCalls("idebug_set_log_file"), 2);
        QCOMPARE(fakeText("idebug_set_log_file", 1), AppLog::filePath().toUtf8());

        // A worker rotates before its own line too.
        writeFile(AppLog::filePath(), QByteArray(1048576, 'y'));
        std::thread t([] { AppLog::append("tools", "from a worker"); });
        t.join();
        QCOMPARE(readAll(AppLog::backupPath()), QByteArray(1048576, 'y'));
        log = readAll(AppLog::filePath());
        QVERIFY(log.endsWith("][tools] from a worker\n"));
        QCOMPARE(fakeCalls("idebug_set_log_file"), 3);
        QCOMPARE(fakeText("idebug_set_log_file", 2), AppLog::filePath().toUtf8());

        // Below the limit nothing moves and the library keeps its file.
        AppLog::append("tools", "small");
        QCOMPARE(fakeCalls("idebug_set_log_file"), 3);
    }

    void hookFollowsTheMarker() {
        AppLog::attachIfEnabled();
        QVERIFY(!AppLog::isHooked());  // no marker yet
        AppLog::start("9.9.9");
        QVERIFY(AppLog::isEnabled());
        QVERIFY(AppLog::isHooked());
        qDebug("a debug print");
        const QByteArray log = readAll(AppLog::filePath());
        QVERIFY(log.contains("===== 维岚科技工具套件 v"));
        QVERIFY(log.contains("[tools] 动态库版本号: 9.9.9\n"));
        QVERIFY(log.contains("[tools] a debug print\n"));
        // A context without the hook writes nothing.
        std::thread t([] { qDebug("unhooked worker"); });
        t.join();
        AppLog::stop();
        QVERIFY(!AppLog::isEnabled());
        qDebug("after stop");
        const QByteArray after = readAll(AppLog::filePath());
        QVERIFY(after.contains("===== 日志结束 ====="));
        QVERIFY(!after.contains("after stop"));
        QVERIFY(!after.contains("unhooked worker"));
    }

    void bannerWithoutVersions() {
        AppLog::start("");
        const QByteArray log = readAll(AppLog::filePath());
        QVERIFY(log.contains("日志开始 ====="));
        QVERIFY(!log.contains("动态库版本号"));
    }

    void startFailsLoudlyOnAnUnwritableFolder() {
        // A file where the folder should be.
        writeFile(dir_->path() + "/blocked", "x");
        AppLog::setDirectoryForTesting(dir_->path() + "/blocked/logs");
        QVERIFY_THROWS_EXCEPTION(std::exception, AppLog::start(""));
        AppLog::append("tools", "lost quietly");  // never raises
    }

    // The log is opened as the library opens it: a missing file is created
    // for its owner only, and a link at the log's path is never followed,
    // whether it points at nothing yet or at a file.
    void logPathLinks_data() {
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("fresh file") << false << false;
        QTest::newRow("dangling link") << true << false;
        QTest::newRow("link to a file") << true << true;
    }
    void logPathLinks() {
        QFETCH(bool, link);
        QFETCH(bool, targetExists);
        QVERIFY(QDir().mkpath(AppLog::directoryPath()));
        const QString target = dir_->path() + "/elsewhere.log";
        if (targetExists) writeFile(target, "kept\n");
        if (link) QVERIFY(QFile::link(target, AppLog::filePath()));
        AppLog::append("tools", "a line");
        AppLog::openInExplorer();
        if (link) {
            QVERIFY(QFileInfo(AppLog::filePath()).isSymLink());
            QCOMPARE(QFileInfo::exists(target), targetExists);
            if (targetExists) QCOMPARE(readAll(target), QByteArray("kept\n"));
        } else {
            QVERIFY(readAll(AppLog::filePath()).endsWith("a line\n"));
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(AppLog::filePath()).constData(), &st), 0);
            QVERIFY(S_ISREG(st.st_mode));
            QCOMPARE(st.st_mode & 07777, mode_t(0600));
        }
    }

    // The marker and the limit file are written as new files renamed over
    // their names: a link planted there is replaced itself, its target keeps
    // its bytes and its mode, and a dangling link creates nothing. A limit
    // file that is a link is not read.
    void smallFileLinks_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("marker, link to a file") << "marker" << true;
        QTest::newRow("marker, dangling link") << "marker" << false;
        QTest::newRow("limit, link to a file") << "limit" << true;
        QTest::newRow("limit, dangling link") << "limit" << false;
    }
    void smallFileLinks() {
        QFETCH(QString, which);
        QFETCH(bool, targetExists);
        QVERIFY(QDir().mkpath(AppLog::directoryPath()));
        const QString target = dir_->path() + "/users-file";
        if (targetExists) {
            writeFile(target, "3\n");
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
        }
        const bool marker = which == "marker";
        const QString path = marker ? AppLog::markerPath() : AppLog::limitPath();
        QVERIFY(QFile::link(target, path));
        if (marker) {
            QVERIFY(!AppLog::isEnabled());  // a link is no marker
            AppLog::start("");
            QVERIFY(AppLog::isEnabled());
        } else {
            QCOMPARE(AppLog::maxBytes(), qint64(AppLog::kDefaultMb) * 1048576);  // not read
            AppLog::setMaxMegabytes(5);
        }
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(readAll(path), marker ? QByteArray("1") : QByteArray("5"));
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists) {
            QCOMPARE(readAll(target), QByteArray("3\n"));
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0640));
        }
        if (marker) {
            AppLog::stop();
            QVERIFY(!QFileInfo::exists(path));
        }
    }

    // A log folder that is a link is not used: nothing is written into the
    // folder it points at, its mode stays, logging cannot be switched on,
    // and the library is never handed a path through it.
    void logFolderLink() {
        const QString target = dir_->path() + "/elsewhere";
        QVERIFY(QDir().mkpath(target));
        writeFile(target + "/logging.enabled", "kept");
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
        QVERIFY(QFile::link(target, AppLog::directoryPath()));
        const QStringList before = QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        QVERIFY(!AppLog::isEnabled());
        QVERIFY_THROWS_EXCEPTION(std::exception, AppLog::start(""));
        // The user is told the folder is a link that is not used, not that
        // a folder they can see cannot be created.
        const QString shown = QDir::toNativeSeparators(AppLog::directoryPath());
        const struct {
            l10n::LocalePreference language;
            QString said;
        } languages[] = {
            {l10n::LocalePreference::zh,
             QString("日志文件夹 %1 是一个链接，不会被使用").arg(shown)},
            {l10n::LocalePreference::en,
             QString("The log folder %1 is a link and is not used").arg(shown)},
        };
        for (const auto &l : languages) {
            l10n::AppLocalization::applyPreference(l.language);
            QString why;
            try {
                AppLog::start("");
            } catch (const std::exception &e) {
                why = QString::fromUtf8(e.what());
            }
            l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
            QCOMPARE(why, l.said);
        }
        AppLog::setMaxMegabytes(5);
        AppLog::append("tools", "a line");
        AppLog::openInExplorer();
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        NativeLog::attachNativeLogging();
        QVERIFY(!NativeLog::logFileSet());
        QCOMPARE(fakeCalls("idebug_set_log_file"), 0);
        AppLog::stop();

        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(readAll(target + "/logging.enabled"), QByteArray("kept"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0755));
        QVERIFY(QFileInfo(AppLog::directoryPath()).isSymLink());
    }

    void openOnAFreshInstallCreatesTheHint() {
        const QString path = AppLog::openInExplorer();
        QCOMPARE(path, AppLog::filePath());
        QVERIFY(readAll(path).contains("尚无日志"));
    }
};

QTEST_GUILESS_MAIN(TestAppLog)
#include "test_app_log.moc"
