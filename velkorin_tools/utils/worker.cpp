#include "utils/worker.h"

#include "ffi/libvelkorin.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "utils/app_log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QSet>
#include <QThreadPool>

namespace worker {

void beginWorkerContext(const QString &language) {
    l10n::AppLocalization::bindWorkerLocale(language);
    AppLog::resetContext();
    ffi::resetContext();
    ffi::libvelkorinInit();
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

struct WorkerRegistry::Impl {
    QThreadPool pool;
    mutable QMutex mutex;
    QSet<QThread *> threads;       // guarded by mutex
    QSet<QObject *> longWorkers;  // guarded by mutex
    bool closing = false;
};

WorkerRegistry::WorkerRegistry() : d(std::make_unique<Impl>()) {
    d->pool.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
    d->pool.setExpiryTimeout(30000);
}

WorkerRegistry &WorkerRegistry::instance() {
    static WorkerRegistry *r = new WorkerRegistry;  // lives for the process
    return *r;
}

void WorkerRegistry::start(std::function<void()> task) { d->pool.start(std::move(task)); }

QThread *WorkerRegistry::adopt(QObject *w, const char *finishedSignal) {
    auto *thread = new QThread;
    {
        QMutexLocker lock(&d->mutex);
        d->threads.insert(thread);
        d->longWorkers.insert(w);
    }
    w->moveToThread(thread);
    // quit() is thread-safe; a direct call works while the interface thread
    // is blocked waiting at shutdown.
    QObject::connect(w, finishedSignal, thread, SLOT(quit()), Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, w, &QObject::deleteLater);
    QObject::connect(w, &QObject::destroyed, [this, w] {
        QMutexLocker lock(&d->mutex);
        d->longWorkers.remove(w);
    });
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

int WorkerRegistry::liveThreads() const {
    QMutexLocker lock(&d->mutex);
    return static_cast<int>(d->threads.size());
}

bool WorkerRegistry::shutdown(int msecs) {
    QDeadlineTimer deadline(msecs);
    QList<QObject *> workers;
    QList<QThread *> threads;
    {
        QMutexLocker lock(&d->mutex);
        workers = d->longWorkers.values();
        threads = d->threads.values();
    }
    for (QObject *w : workers)
        if (w->metaObject()->indexOfMethod("stop()") >= 0)
            QMetaObject::invokeMethod(w, "stop", Qt::QueuedConnection);
    bool done = d->pool.waitForDone(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
    for (QThread *t : threads) {
        // A worker that does not stop in time is left to the process's end;
        // it is never killed in the middle of a library call.
        if (!t->wait(deadline)) done = false;
    }
    return done;
}

}  // namespace worker
