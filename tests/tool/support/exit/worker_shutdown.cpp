// Every tool test program ends the way the tool quits: the long-lived workers
// still running are asked to stop, finish their library call, close their
// boards and end, and the program waits for them (and for the one-shot jobs)
// before the application object goes. No worker thread outlives a test
// program, and one that does not stop in time fails it.
//
// Compiled into each test program (not the support library), so it needs no
// call from the test's own main.

#include "utils/worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kWorkerWaitMs = 30000;

// Whether a thread of this process has one of the system names `names`.
bool threadNamed(const QList<QByteArray> &names) {
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + id + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && names.contains(comm.readAll().trimmed())) return true;
    }
    return false;
}

int remainingMs(const QDeadlineTimer &deadline) {
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

// Threads Qt ends on its own as a program finishes: Qt Test's watchdog, ended
// as the tests end, and the threads of Qt's shared pool (Qt's image scaling
// and conversion run there), which the application object would end only
// after this routine. Each is ended here and waited for until it has left
// the process. (The tool's own pool gives its threads a name of their own,
// which the device library's threads started from them inherit.)
bool qtThreadsGone(const QDeadlineTimer &deadline) {
    if (!QThreadPool::globalInstance()->waitForDone(remainingMs(deadline))) return false;
    const QList<QByteArray> names{QByteArrayLiteral("QtTest Watchdog"),
                                  QByteArrayLiteral("Thread (pooled)")};
    while (threadNamed(names)) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(1);
    }
    return true;
}

void stopWorkersAtExit() {
    // Then every thread that ran a worker goes too, all the way out of the
    // process, and so do the threads Qt ends as a program finishes: the leak
    // check at exit must not meet a thread halfway through its clean-up,
    // whose data it may take for lost.
    const QDeadlineTimer deadline(kWorkerWaitMs);
    if (worker::WorkerRegistry::instance().shutdown(kWorkerWaitMs) &&
        worker::WorkerRegistry::instance().endThreads(remainingMs(deadline)) &&
        qtThreadsGone(deadline))
        return;
    std::fprintf(stderr,
                 "FAIL: a worker or one of Qt's threads was still there %d s after the tests "
                 "ended\n",
                 kWorkerWaitMs / 1000);
    std::fflush(stderr);
    // Leave without the process's destructors: they would run beside the
    // worker that is still inside a library call.
    std::_Exit(1);
}

void installWorkerShutdown() { qAddPostRoutine(stopWorkersAtExit); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installWorkerShutdown)
