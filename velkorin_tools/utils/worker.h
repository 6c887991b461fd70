// Workers: everything that touches a board runs off the interface thread.
//
// One-shot work runs on the tool's thread pool with a copied, typed argument
// struct (the panel's language is one of its fields) and always sends exactly
// one final reply. Every run starts like a fresh context: it binds its
// language, forgets what an earlier run on the same pool thread left behind,
// and loads the library for itself. Replies reach the panel on the interface
// thread and are dropped when the panel is gone.
//
// Long-lived workers (pin polling, UART, ADC) are QObjects in threads the
// registry owns; they are asked to stop, never killed, and waited for at quit.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace worker {

struct WorkerArgs {
    QString language = QStringLiteral("zh");  // "en" or "zh": the panel's language
};

// Prepares the calling thread as a worker context: binds the language, clears
// per-context caches and the log hook, loads the library.
void beginWorkerContext(const QString &language);
// Releases what beginWorkerContext took (the library handle, the log hook)
// while the thread is still a worker: a thread's own thread-local clean-up
// runs after it has been waited for, beside the process's exit at quit.
void endWorkerContext();

// Delivers `fn` on the interface thread while `receiver` still exists.
void postTo(QObject *receiver, std::function<void()> fn);

using Post = std::function<void(const QVariantMap &)>;

// Runs job(args, post) on the pool. post() sends intermediate replies; the
// map job returns is the final reply ({"error": text} when it raises).
template <class Args>
void runOneShot(QObject *receiver, Args args,
                std::function<QVariantMap(const Args &, const Post &)> job,
                std::function<void(const QVariantMap &)> onReply);

class WorkerRegistry {
  public:
    static WorkerRegistry &instance();

    void start(std::function<void()> task);  // on the pool
    // Takes a long-lived worker object: moves it into a thread of its own that
    // the registry owns. The object is deleted in its thread when it emits
    // finished (connect its own finished signal through `finishedSignal`).
    QThread *adopt(QObject *worker, const char *finishedSignal);
    // Asks every long-lived worker to stop (calls `stop` slot if it has one),
    // then waits for the pool's jobs and the threads, at most `msecs` in all.
    // Returns false when something was still running at the deadline. The
    // pool's idle threads are left waiting, never ended here: a thread ending
    // runs its clean-up beside whatever the caller does next.
    bool shutdown(int msecs);
    // After shutdown, for a program that checks what is left at its exit:
    // ends the pool's idle threads and waits until every thread that ran a
    // job or a long-lived worker has left the process (its thread-local
    // clean-up done), at most `msecs`. False at the deadline.
    bool endThreads(int msecs);
    int liveThreads() const;

  private:
    WorkerRegistry();
    struct Impl;
    std::unique_ptr<Impl> d;
};

QVariantMap errorReply(const std::exception &e);

template <class Args>
void runOneShot(QObject *receiver, Args args,
                std::function<QVariantMap(const Args &, const Post &)> job,
                std::function<void(const QVariantMap &)> onReply) {
    QPointer<QObject> guard(receiver);
    WorkerRegistry::instance().start([guard, args = std::move(args), job = std::move(job),
                                      onReply = std::move(onReply)]() {
        QVariantMap reply;
        try {
            beginWorkerContext(args.language);
            const Post post = [guard, onReply](const QVariantMap &m) {
                postTo(guard.data(), [guard, onReply, m] {
                    if (guard) onReply(m);
                });
            };
            reply = job(args, post);
        } catch (const std::exception &e) {
            reply = errorReply(e);
        } catch (...) {
            reply =
                QVariantMap{{QStringLiteral("error"), QStringLiteral("Exception: unknown error")}};
        }
        postTo(guard.data(), [guard, onReply, reply] {
            if (guard) onReply(reply);
        });
    });
}

}  // namespace worker
