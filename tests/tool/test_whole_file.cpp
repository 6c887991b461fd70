// The whole-file reader and writer against what the disk and the names on it
// can do: links to other folders, a disk that takes nothing, a FIFO or a
// device where a file was expected.
#include "utils/whole_file.h"
#include "utils/whole_file_seams.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <thread>

namespace {

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The folders the writer synced, by their names.
QStringList g_syncedFolders;
int recordingFsync(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        char target[PATH_MAX];
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(self.constData(), target, sizeof target);
        if (n > 0) g_syncedFolders << QFile::decodeName(QByteArray(target, int(n)));
    }
    return ::fsync(fd);
}

// A disk that takes nothing and gives no reason. Bounded, so that a writer
// that keeps trying ends (and is seen to have kept trying) instead of hanging.
std::atomic<int> g_zeroWrites{0};
ssize_t takesNothing(int fd, const void *data, size_t size) {
    if (++g_zeroWrites <= 100000) return 0;
    return ::write(fd, data, size);
}

struct Seams {
    ~Seams() {
        whole_file::seams::writeCall = ::write;
        whole_file::seams::fsyncCall = ::fsync;
    }
};

}  // namespace

class TestWholeFile : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString a_, b_;  // two folders, canonical names

  private slots:
    void init() {
        QVERIFY(dir_.isValid());
        const QString root = QFileInfo(dir_.path()).canonicalFilePath();
        a_ = root + "/a";
        b_ = root + "/b";
        QDir(a_).removeRecursively();
        QDir(b_).removeRecursively();
        QVERIFY(QDir().mkpath(a_) && QDir().mkpath(b_));
    }

    // After the rename, the folder that holds the new entry is synced: for a
    // link that the save follows, the folder of the file it leads to.
    void syncsTheFolderOfTheRename_data() {
        QTest::addColumn<QString>("link");  // "" for none, else what a/name points to
        QTest::addColumn<bool>("privately");
        QTest::addColumn<QString>("renamedIn");  // "a" or "b"
        QTest::newRow("a file") << "" << false << "a";
        QTest::newRow("link to a file in another folder") << "../b/file" << false << "b";
        QTest::newRow("absolute link to a file in another folder") << "/b/file" << false << "b";
        QTest::newRow("link to a missing file in another folder") << "../b/new" << false << "b";
        QTest::newRow("private save replaces the link itself") << "../b/file" << true << "a";
    }
    void syncsTheFolderOfTheRename() {
        QFETCH(QString, link);
        QFETCH(bool, privately);
        QFETCH(QString, renamedIn);
        writeFile(b_ + "/file", "old");
        const QString name = a_ + "/name";
        if (link.isEmpty())
            writeFile(name, "old");
        else if (link.startsWith('/'))
            QVERIFY(QFile::link(QFileInfo(b_).path() + link, name));
        else
            QCOMPARE(
                ::symlink(QFile::encodeName(link).constData(), QFile::encodeName(name).constData()),
                0);

        Seams restore;
        g_syncedFolders.clear();
        whole_file::seams::fsyncCall = recordingFsync;
        const QString why =
            privately ? whole_file::writePrivate(name, "new") : whole_file::write(name, "new");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(readAll(name), QByteArray("new"));
        if (privately) QCOMPARE(readAll(b_ + "/file"), QByteArray("old"));
        QCOMPARE(g_syncedFolders, QStringList{renamedIn == "a" ? a_ : b_});
    }

    // A write that takes nothing is a failure, not a reason to try again:
    // the old file stays and no temporary file is left.
    void writeTakingNothingFails() {
        const QString name = a_ + "/name";
        writeFile(name, "old");
        Seams restore;
        g_zeroWrites = 0;
        whole_file::seams::writeCall = takesNothing;
        const QString why = whole_file::writePrivate(name, "new content");
        QVERIFY2(!why.isEmpty(), "a disk that took no byte was reported as written");
        QCOMPARE(g_zeroWrites.load(), 1);
        QCOMPARE(readAll(name), QByteArray("old"));
        QCOMPARE(QDir(a_).entryList(QDir::Files | QDir::Hidden), QStringList{"name"});
    }

    // What is not a regular file is refused before it is opened. A FIFO shows
    // an open: a writer waiting to open it wakes as soon as a reader opens it,
    // however briefly.
    void notOpenedWhenNotAFile() {
        const QString fifo = b_ + "/fifo";
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString name = a_ + "/settings.json";
        QVERIFY(QFile::link(fifo, name));

        std::atomic<pid_t> tid{0};
        std::atomic<bool> opened{false};
        int writerFd = -1;
        std::thread writer([&] {
            tid = pid_t(::syscall(SYS_gettid));
            writerFd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
            opened = true;
        });
        // Whatever the outcome, the writer is let go: a reader opens the FIFO.
        struct Release {
            const QString &fifo;
            std::thread &writer;
            int &writerFd;
            ~Release() {
                const int reader =
                    ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                writer.join();
                if (reader >= 0) ::close(reader);
                if (writerFd >= 0) ::close(writerFd);
            }
        } release{fifo, writer, writerFd};
        // Until the writer sleeps in its open.
        const auto waiting = [&] {
            if (tid == 0) return false;
            QFile st(QStringLiteral("/proc/self/task/%1/stat").arg(tid.load()));
            if (!st.open(QIODevice::ReadOnly)) return false;
            const QByteArray line = st.readAll();
            const int end = line.lastIndexOf(')');
            return end > 0 && line.mid(end + 2, 1) == "S";
        };
        QTRY_VERIFY_WITH_TIMEOUT(waiting(), 5000);
        QTest::qWait(50);

        const whole_file::ReadResult r = whole_file::read(name, 1024);
        QCOMPARE(r.status, whole_file::ReadResult::Status::Failed);
        QCOMPARE(r.error, QStringLiteral("the file is not a regular file"));
        QTest::qWait(200);
        QVERIFY2(!opened, "the reader opened the FIFO behind the link");
    }
};

QTEST_GUILESS_MAIN(TestWholeFile)
#include "test_whole_file.moc"
