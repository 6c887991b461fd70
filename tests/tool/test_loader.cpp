// The library loader: where it looks, in which order, and what it says when
// nothing is found or the first file found is broken.
#include "ffi/binding.h"
#include "ffi/libvelkorin.h"
#include "l10n/l10n.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

// Points the loader at temporary folders that hold a link to the real library, a copy of it or a
// file of junk, then checks which one was opened and what was logged. The search takes a list of
// candidates and a list of base folders, and the first file that exists settles the outcome,
// whether or not it loads. The opened handle belongs to the context of the calling thread, so it
// is reset before each test and a second thread does not see it.
class TestLoader : public QObject {
    Q_OBJECT

  private slots:
    // Drops the handle that an earlier test opened; the tests that expect no library rely on
    // starting without one.
    void init() { ffi::resetContext(); }

    // The bases are the folder of the executable, its parent, then the prefix: /opt/vk/bin gives
    // /opt/vk/bin and /opt/vk, and /usr/local follows.
    void baseDirsAreTiedToTheExecutable() {
        const QStringList dirs = ffi::librarySearchBaseDirs("/opt/vk/bin", "/usr/local");
        QCOMPARE(dirs, (QStringList{"/opt/vk/bin", "/opt/vk", "/usr/local"}));
        // Each folder once, and nothing relative (the working directory never).
        QCOMPARE(ffi::librarySearchBaseDirs("/usr/local", "/usr/local"),
                 (QStringList{"/usr/local", "/usr"}));
        // An empty executable folder adds nothing, and a relative prefix is dropped rather than
        // resolved against the working directory.
        QCOMPARE(ffi::librarySearchBaseDirs("", "relative/prefix"), QStringList{});
        // Candidates stay relative because each is joined to a base folder; an absolute one would
        // escape the list of bases.
        for (const QString &c : ffi::libraryCandidates()) QVERIFY(!QDir::isAbsolutePath(c));
    }

    void windowsProcessorFolder_data() {
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("arch6432");
        QTest::addColumn<QString>("folder");
        QTest::newRow("amd64") << "AMD64"
                               << ""
                               << "x86_64";
        // The second value wins when it is set: a 32-bit process sees x86 but runs on AMD64, and
        // gets the x86_64 folder.
        QTest::newRow("wow64") << "x86"
                               << "AMD64"
                               << "x86_64";
        // ARM64 has no folder of its own here and shares x86_64.
        QTest::newRow("arm64") << "ARM64"
                               << ""
                               << "x86_64";
        QTest::newRow("x86") << "x86"
                             << ""
                             << "x86";
        QTest::newRow("none") << ""
                              << ""
                              << "x86";
        // The match is exact, so lower-case amd64 falls through to x86, as an empty value does.
        QTest::newRow("case matters") << "amd64"
                                      << ""
                                      << "x86";
    }
    void windowsProcessorFolder() {
        QFETCH(QString, arch);
        QFETCH(QString, arch6432);
        QFETCH(QString, folder);
        QCOMPARE(ffi::windowsLibArch(arch, arch6432), folder);
    }

    // The candidates form the outer loop and the bases the inner one: a/lib/libvelkorin.so.3 is
    // absent, b/lib/libvelkorin.so.3 exists and is taken before a/libvelkorin.so.3 is tried.
    void firstExistingFileWinsCandidateMajor() {
        QTemporaryDir a, b;
        QDir(a.path()).mkpath("lib");
        QDir(b.path()).mkpath("lib");
        // Candidate 1 under the second base beats candidate 2 under the first.
        QVERIFY(QFile::link(VKT_REAL_LIBRARY, b.path() + "/lib/libvelkorin.so.3"));
        QVERIFY(QFile::copy(VKT_REAL_LIBRARY, a.path() + "/libvelkorin.so.3"));
        QVERIFY(ffi::openLibvelkorinFile({"lib/libvelkorin.so.3", "libvelkorin.so.3"},
                                         {a.path(), b.path()}));
        QVERIFY(ffi::loadedLibrary() != nullptr);
        // absolutePath does not follow links, so this compares the folder of the link and not that
        // of the real library.
        QCOMPARE(QFileInfo(ffi::loadedLibrary()->fileName()).absolutePath(),
                 QFileInfo(b.path() + "/lib").absoluteFilePath());
    }

    // The first base holds a file that exists but cannot be loaded. The good library in the second
    // base must stay untouched, so a damaged installation is reported instead of being hidden by
    // another copy.
    void brokenFirstFileEndsTheSearch() {
        QTemporaryDir a, b;
        QDir(b.path()).mkpath("lib");
        QFile broken(a.path() + "/libvelkorin.so.3");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a shared object");
        broken.close();
        QVERIFY(QFile::link(VKT_REAL_LIBRARY, b.path() + "/libvelkorin.so.3"));
        LogCapture log;
        QVERIFY(!ffi::openLibvelkorinFile({"libvelkorin.so.3"}, {a.path(), b.path()}));
        QVERIFY(ffi::loadedLibrary() == nullptr);
        QVERIFY(log.contains("libvelkorinInit error: "));
        // A load failure and an empty search have different messages; this one must not claim that
        // no library was found.
        QVERIFY(!log.contains("未找到 native 库"));
    }

    // Both folders are empty, so each candidate fails in each base, and the message lists the two
    // bases in search order.
    void notFoundNamesTheFoldersSearched() {
        QTemporaryDir a, b;
        LogCapture log;
        QVERIFY(!ffi::openLibvelkorinFile(ffi::libraryCandidates(), {a.path(), b.path()}));
        QVERIFY(log.contains("libvelkorinInit error: 未找到 native 库，已搜索目录: " + a.path() +
                             ", " + b.path()));
        // The folders, not the candidate paths.
        QVERIFY(!log.contains("lib/libvelkorin"));
    }

    void requireWithoutLibraryIsAStateError() {
        // The error text follows the locale bound here, which is why the same call is made once
        // per language.
        l10n::AppLocalization::bindWorkerLocale("en");
        try {
            ffi::requireLibvelkorin();
            // Reached when nothing was thrown; QFAIL then leaves the test function.
            QFAIL("no error");
        } catch (const ToolError &e) {
            QCOMPARE(e.textForm(), QString("Bad state: libvelkorin is not initialized. Make sure "
                                           "the native library ships with the application."));
        }
        l10n::AppLocalization::bindWorkerLocale("zh");
        try {
            ffi::requireLibvelkorin();
            QFAIL("no error");
        } catch (const ToolError &e) {
            QCOMPARE(
                e.textForm(),
                QString("Bad state: libvelkorin 库未初始化，请确认 native 库文件已随应用一起发布"));
        }
    }

    void eachContextHasItsOwnHandle() {
        QTemporaryDir a;
        QVERIFY(QFile::link(VKT_REAL_LIBRARY, a.path() + "/libvelkorin.so.3"));
        QVERIFY(ffi::openLibvelkorinFile({"libvelkorin.so.3"}, {a.path()}));
        // Starts as true so that the check fails unless the thread really ran and found no handle.
        bool otherHasOne = true;
        std::thread t([&] { otherHasOne = ffi::loadedLibrary() != nullptr; });
        t.join();
        QVERIFY(!otherHasOne);
        QVERIFY(ffi::hasExport("Device_Scan"));
        // A name the library lacks gives false rather than an error.
        QVERIFY(!ffi::hasExport("No_Such_Export"));
    }
};

QTEST_GUILESS_MAIN(TestLoader)
#include "test_loader.moc"
