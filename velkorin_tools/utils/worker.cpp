#include "utils/worker.h"

#include "ffi/libvelkorin.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "utils/app_log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMutex>
#include <QSet>
#include <QThreadPool>
#include <QWaitCondition>

#ifdef __linux__
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace worker {

namespace {

// The system name of the pool's threads. Threads the device library starts
// during a job take the name too: it tells them apart from the threads of
// Qt's own shared pool.
void namePoolThread() {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "tool worker");
#endif
}

qint64 systemThreadId() {
#ifdef __linux__
    return static_cast<qint64>(::syscall(SYS_gettid));
#else
    return 0;
#endif
}

// The name the system shows for thread `id` of this process; empty once the
// thread has left it.
QByteArray threadName(qint64 id) {
#ifdef __linux__
    QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(id));
    if (!name.open(QIODevice::ReadOnly)) return {};
    return name.readAll().trimmed();
#else
    Q_UNUSED(id);
    return {};
#endif
}

}  // namespace

void beginWorkerContext(const QString &language) {
    l10n::AppLocalization::bindWorkerLocale(language);
    AppLog::resetContext();
    ffi::resetContext();
    ffi::libvelkorinInit();
}

void endWorkerContext() {
    AppLog::resetContext();
    ffi::resetContext();
}

void postTo(QObject *, std::function<void()> fn) {
    // Posted to the application object, which outlives every panel; the
    // function checks its own guard on the interface thread, where panels
    // are deleted, so the check cannot race the deletion.
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

QVariantMap errorReply(const std::exception &e) {
    return QVariantMap{{QStringLiteral("error"), errorText(e)}};
}

// In a named namespace, not an anonymous one: the registry's private part
// holds one, and a unity build would otherwise warn about its linkage.
namespace detail {

// Carries the stop request to every long-lived worker. A worker may end and
// be deleted in its own thread at any moment, so the registry never calls
// it through a pointer it once saw: a queued connection from this relay does
// the asking, and Qt drops the connection (and a request still queued) when
// the worker goes.
class StopRelay : public QObject {
    Q_OBJECT
  signals:
    void stopRequested();
};

}  // namespace detail

struct WorkerRegistry::Impl {
    QThreadPool pool;
    detail::StopRelay stopRelay;
    mutable QMutex mutex;
    QSet<QThread *> threads;  // guarded by mutex
    int jobs = 0;             // pool jobs started and not yet ended; guarded by mutex
    QWaitCondition jobsDone;
    // The system id and name of every thread that ran a job or a long-lived
    // worker; guarded by mutex. The name tells the thread from a later one
    // the system gives the same id.
    QHash<qint64, QByteArray> ranThreads;

    void recordCurrentThread() {
        const qint64 id = systemThreadId();
        QMutexLocker lock(&mutex);
        if (!ranThreads.contains(id)) ranThreads.insert(id, threadName(id));
    }
};

WorkerRegistry::WorkerRegistry() : d(std::make_unique<Impl>()) {
    d->pool.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
    d->pool.setExpiryTimeout(30000);
}

WorkerRegistry &WorkerRegistry::instance() {
    static WorkerRegistry *r = new WorkerRegistry;  // lives for the process
    return *r;
}

void WorkerRegistry::start(std::function<void()> task) {
    {
        QMutexLocker lock(&d->mutex);
        ++d->jobs;
    }
    d->pool.start([this, task = std::move(task)] {
        namePoolThread();
        d->recordCurrentThread();
        struct JobEnd {
            Impl *d;
            ~JobEnd() {
                endWorkerContext();
                QMutexLocker lock(&d->mutex);
                if (--d->jobs == 0) d->jobsDone.wakeAll();
            }
        } end{d.get()};
        task();
    });
}

QThread *WorkerRegistry::adopt(QObject *w, const char *finishedSignal) {
    auto *thread = new QThread;
    {
        QMutexLocker lock(&d->mutex);
        d->threads.insert(thread);
    }
    const int stopIndex = w->metaObject()->indexOfMethod("stop()");
    if (stopIndex >= 0)
        QObject::connect(&d->stopRelay, QMetaMethod::fromSignal(&detail::StopRelay::stopRequested),
                         w, w->metaObject()->method(stopIndex), Qt::QueuedConnection);
    w->moveToThread(thread);
    QObject::connect(
        thread, &QThread::started, thread, [d = d.get()] { d->recordCurrentThread(); },
        Qt::DirectConnection);
    // quit() is thread-safe; a direct call works while the interface thread
    // is blocked waiting at shutdown.
    QObject::connect(w, finishedSignal, thread, SLOT(quit()), Qt::DirectConnection);
    // Emitted in the worker's own thread, before anyone waiting for it wakes.
    QObject::connect(thread, &QThread::finished, thread, endWorkerContext, Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, w, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, [this, thread] {
        {
            QMutexLocker lock(&d->mutex);
            d->threads.remove(thread);
        }
        thread->deleteLater();
    });
    thread->start();
    return thread;
}

bool WorkerRegistry::endThreads(int msecs) {
    QDeadlineTimer deadline(msecs);
    // Ends and deletes the idle threads once they have been waited for; each
    // still runs its thread-local clean-up after that wait, as does every
    // long-lived worker's thread after its own.
    if (!d->pool.waitForDone(static_cast<int>(std::max<qint64>(0, deadline.remainingTime()))))
        return false;
    QHash<qint64, QByteArray> ran;
    {
        QMutexLocker lock(&d->mutex);
        ran.swap(d->ranThreads);
    }
    for (auto it = ran.cbegin(); it != ran.cend(); ++it) {
        if (it.value().isEmpty()) continue;  // its name could not be read: nothing to compare
        while (threadName(it.key()) == it.value()) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(1);
        }
    }
    return true;
}

int WorkerRegistry::liveThreads() const {
    QMutexLocker lock(&d->mutex);
    return static_cast<int>(d->threads.size());
}

bool WorkerRegistry::shutdown(int msecs) {
    QDeadlineTimer deadline(msecs);
    QList<QThread *> threads;
    {
        QMutexLocker lock(&d->mutex);
        threads = d->threads.values();
    }
    emit d->stopRelay.stopRequested();
    // Waits for the jobs, not with the pool's own waitForDone: that also ends
    // and deletes the idle threads, which then finish beside the caller.
    bool done = false;
    {
        QMutexLocker lock(&d->mutex);
        while (d->jobs > 0 && d->jobsDone.wait(&d->mutex, deadline)) {
        }
        done = d->jobs == 0;
    }
    for (QThread *t : threads) {
        // A worker that does not stop in time is left to the process's end;
        // it is never killed in the middle of a library call.
        if (!t->wait(deadline)) done = false;
    }
    return done;
}

}  // namespace worker

#include "worker.moc"
