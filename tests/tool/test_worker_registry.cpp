// The worker registry's pool at quit: a job gives back what its worker
// context took before its thread goes idle, and the wait at quit waits for the
// jobs without ending the idle threads (an ending thread runs its clean-up
// beside the process's own exit). Before a program's leak check at exit,
// every thread that ran a worker has left the process.
#include "ffi/libvelkorin.h"
#include "utils/worker.h"

#include <QAtomicInteger>
#include <QAtomicPointer>
#include <QFileInfo>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <optional>

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "support/board_setup.h"

namespace {

struct JobSeen {
    QThread *thread = nullptr;
    bool libraryAtStart = false;  // a handle left by an earlier job on this thread
    bool loaded = false;          // this job's own context loaded the library
};

JobSeen runJob(bool beginContext) {
    JobSeen seen;
    QSemaphore done;
    worker::WorkerRegistry::instance().start([&] {
        seen.thread = QThread::currentThread();
        seen.libraryAtStart = ffi::loadedLibrary() != nullptr;
        if (beginContext) {
            worker::beginWorkerContext(QStringLiteral("en"));
            seen.loaded = ffi::loadedLibrary() != nullptr;
        }
        done.release();
    });
    done.acquire();
    return seen;
}

#ifdef __linux__
// Keeps the thread that made it in its exit path for a while after the thread
// has ended as far as Qt knows (its thread-local objects go after that).
struct SlowThreadExit {
    ~SlowThreadExit() { QThread::msleep(300); }
};
thread_local std::optional<SlowThreadExit> slowExit;

qint64 holdThisThreadAtExit() {
    slowExit.emplace();
    return static_cast<qint64>(::syscall(SYS_gettid));
}

bool threadInProcess(qint64 id) {
    return QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(id));
}

// A long-lived worker that ends when asked to stop.
class StoppingWorker : public QObject {
    Q_OBJECT
  public:
    QAtomicInteger<qint64> thread{0};
  public slots:
    void begin() { thread.storeRelease(holdThisThreadAtExit()); }
    void stop() { emit finished(); }
  signals:
    void finished();
};
#endif

}  // namespace

class TestWorkerRegistry : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QVERIFY(vkt_test::placeLibraryBesideProgram()); }

    void jobGivesItsContextBack() {
        // The pool hands a new job to the thread that has just gone idle; a
        // few rounds make sure that happened at least once.
        int reused = 0;
        for (int round = 0; round < 5; ++round) {
            const JobSeen first = runJob(true);
            QVERIFY(first.loaded);
            QVERIFY(worker::WorkerRegistry::instance().shutdown(5000));
            QTest::qWait(50);  // the thread registers as idle
            const JobSeen next = runJob(false);
            QVERIFY(!next.libraryAtStart);
            if (next.thread == first.thread) ++reused;
        }
        QVERIFY(reused > 0);
    }

    void endWorkerContextReleasesTheLibrary() {
        worker::beginWorkerContext(QStringLiteral("zh"));
        QVERIFY(ffi::loadedLibrary() != nullptr);
        worker::endWorkerContext();
        QVERIFY(ffi::loadedLibrary() == nullptr);
    }

    void shutdownWaitsForJobsAndLeavesIdleThreadsWaiting() {
        QSemaphore release;
        QSemaphore started;
        QAtomicPointer<QThread> thread;
        worker::WorkerRegistry::instance().start([&] {
            thread.storeRelease(QThread::currentThread());
            started.release();
            release.acquire();
        });
        started.acquire();
        const QPointer<QThread> poolThread(thread.loadAcquire());
        QVERIFY(!worker::WorkerRegistry::instance().shutdown(100));  // the job still runs
        release.release();
        QVERIFY(worker::WorkerRegistry::instance().shutdown(5000));
        QVERIFY(poolThread);  // idle, neither ended nor deleted
        QVERIFY(poolThread->isRunning());
    }

#ifdef __linux__
    // The last thing a test program does before the leak check: each thread
    // that ran a job or a long-lived worker is out of the process, its
    // thread-local clean-up done, not merely ended as far as Qt knows.
    void endThreadsWaitsUntilEachHasLeft_data() {
        QTest::addColumn<bool>("longLived");
        QTest::newRow("job") << false;
        QTest::newRow("long-lived worker") << true;
    }
    void endThreadsWaitsUntilEachHasLeft() {
        QFETCH(bool, longLived);
        qint64 thread = 0;
        QPointer<StoppingWorker> alive;
        if (longLived) {
            auto *w = new StoppingWorker;
            alive = w;
            QVERIFY(worker::WorkerRegistry::instance().adopt(w, SIGNAL(finished())) != nullptr);
            QMetaObject::invokeMethod(w, &StoppingWorker::begin, Qt::BlockingQueuedConnection);
            thread = w->thread.loadAcquire();
        } else {
            QAtomicInteger<qint64> jobThread{0};
            QSemaphore ran;
            worker::WorkerRegistry::instance().start([&] {
                jobThread.storeRelease(holdThisThreadAtExit());
                ran.release();
            });
            ran.acquire();
            thread = jobThread.loadAcquire();
        }
        QVERIFY(thread != 0);
        QVERIFY(threadInProcess(thread));

        QVERIFY(worker::WorkerRegistry::instance().shutdown(5000));
        QVERIFY(worker::WorkerRegistry::instance().endThreads(5000));
        QVERIFY(!threadInProcess(thread));
        QTRY_VERIFY(alive.isNull());  // a long-lived worker's object went with its thread
    }
#endif
};

QTEST_MAIN(TestWorkerRegistry)
#include "test_worker_registry.moc"
