// The worker registry's pool at quit: a job gives back what its worker
// context took before its thread goes idle, and the wait at quit waits for the
// jobs without ending the idle threads (an ending thread runs its clean-up
// beside the process's own exit).
#include "ffi/libvelkorin.h"
#include "utils/worker.h"

#include <QAtomicPointer>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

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
};

QTEST_MAIN(TestWorkerRegistry)
#include "test_worker_registry.moc"
