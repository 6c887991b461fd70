// The panel side of one polling worker at a time. It starts the worker in a
// thread the worker registry owns, passes the panel's commands to it, asks it
// to stop, and tells the panel when the run is over:
// - normally, when the worker has closed its board and sent its end;
// - when the worker is gone without that end (its thread stopped under it),
//   with an error text, so the panel never stays "running" for ever;
// - when a stop was not answered within kStopWaitMs: the worker is left to
//   finish its library call and close its board by itself, and its late
//   replies are dropped.
// The panel never waits: destroying the link (closing the tab) asks a
// live worker to stop and drops everything it still sends.
//
// "Worker alive" here is a thread and a board in use, which is not what the
// panel's start/stop button shows: the button shows "停止" from the press of
// "开始" until the user stops or an error comes, while the worker may still
// be ending after that.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <functional>

namespace digital_io {

class PollingWorker;

class PollingLink : public QObject {
    Q_OBJECT
  public:
    static constexpr int kStopWaitMs = 3000;

    explicit PollingLink(QObject *parent = nullptr);
    ~PollingLink() override;

    // Takes `worker` (not yet started, no parent) and runs it.
    // `connectReplies(worker, context)` connects the worker's own data
    // signals to the panel with `context`, which goes at the end of the run.
    void start(PollingWorker *worker,
               const std::function<void(PollingWorker *, QObject *)> &connectReplies);
    // A command for the worker; nothing once a stop was asked for.
    void send(int command, const QVariantMap &data);
    // Asks the worker to stop (the exit command). Nothing without a worker.
    void stop();

    bool isWorkerAlive() const { return workerAlive_; }
    bool isStopping() const { return stopping_; }
    // The thread of the live worker (tests stop it under the worker).
    QThread *workerThread() const { return thread_.data(); }

  signals:
    void failed(const QString &text);
    // The run is over. `unexpected` is the error text of a worker that went
    // without its end, else empty.
    void ended(const QString &unexpected);

    // To the worker (queued into its thread).
    void commandToWorker(int command, const QVariantMap &data);
    void stopToWorker();

  private:
    void finishRun(const QString &unexpected);
    void detach();

    bool workerAlive_ = false;
    bool stopping_ = false;
    QObject *run_ = nullptr;
    QPointer<QThread> thread_;
    QMetaObject::Connection commandConnection_;
    QMetaObject::Connection stopConnection_;
    QTimer stopWait_;
};

// What a polling panel shows of its run: the start/stop button (which follows
// the user, not the worker's life) and the run's error, shown in one dialog
// per run: the first error stops the worker, and what it still replies while
// ending adds nothing the user can act on (it goes to the debug output).
class RunFeedback {
  public:
    // `refresh` redraws the panel; `logPrefix` tags the errors past the first.
    RunFeedback(QWidget *panel, QString logPrefix, std::function<void()> refresh);

    bool buttonShowsRunning() const { return buttonShowsRunning_; }
    const QString &errorText() const { return errorText_; }

    // The button was pressed: it shows the other state; returns it.
    bool toggle();
    // A run starts: its first error shows a dialog again.
    void beginRun() { errorShownThisRun_ = false; }
    // The worker could not be started.
    void startFailed(const QString &text);
    // The link's failed(): the button shows stopped, the error is shown and
    // the worker asked to stop.
    void failed(const QString &text, PollingLink *link);
    // The link's ended().
    void ended(const QString &unexpected);

  private:
    void showError(const QString &text);

    QWidget *panel_;
    QString logPrefix_;
    std::function<void()> refresh_;
    bool buttonShowsRunning_ = false;
    bool errorShownThisRun_ = false;
    QString errorText_;
};

}  // namespace digital_io
