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

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kWorkerWaitMs = 30000;

// Whether a thread of this process has the system name `name`.
bool threadNamed(const QByteArray &name) {
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + id + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) return true;
    }
    return false;
}

// Qt Test ends its watchdog thread as the tests end; the thread may still be
// in its clean-up when the program reaches here.
bool testWatchdogGone(const QDeadlineTimer &deadline) {
    while (threadNamed(QByteArrayLiteral("QtTest Watchdog"))) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(1);
    }
    return true;
}

void stopWorkersAtExit() {
    // Then every thread that ran a worker goes too, all the way out of the
    // process, and so does Qt Test's watchdog: the leak check at exit must
    // not meet a thread halfway through its clean-up, whose data it may take
    // for lost.
    const QDeadlineTimer deadline(kWorkerWaitMs);
    if (worker::WorkerRegistry::instance().shutdown(kWorkerWaitMs) &&
        worker::WorkerRegistry::instance().endThreads(
            static_cast<int>(std::max<qint64>(0, deadline.remainingTime()))) &&
        testWatchdogGone(deadline))
        return;
    std::fprintf(
        stderr,
        "FAIL: a worker thread or Qt Test's watchdog was still there %d s after the tests ended\n",
        kWorkerWaitMs / 1000);
    std::fflush(stderr);
    // Leave without the process's destructors: they would run beside the
    // worker that is still inside a library call.
    std::_Exit(1);
}

void installWorkerShutdown() { qAddPostRoutine(stopWorkersAtExit); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installWorkerShutdown)
