/*
 * Runs one polling worker at a time for a panel and keeps what the panel shows of that run.
 * start() wires a worker up and hands it to a registry thread; send() and stop() reach it by
 * signals. A normal end, a lost worker and a stop timeout go through finishRun(), which cuts the
 * connections before it reports. RunFeedback holds the button state and the error, apart from
 * whether the worker still lives.
 */
#include "widgets/common/polling_link.h"

#include "l10n/l10n.h"
#include "utils/dialogs.h"
#include "utils/worker.h"
#include "widgets/common/polling_worker.h"

#include <QThread>
#include <QtDebug>

namespace digital_io {

PollingLink::PollingLink(QObject *parent) : QObject(parent) {
    stopWait_.setSingleShot(true);
    stopWait_.setInterval(kStopWaitMs);
    connect(&stopWait_, &QTimer::timeout, this, [this] {
        qDebug().noquote() << QStringLiteral("等待工作线程退出超时，不再等待它的回复");
        finishRun(QString());
    });
}

PollingLink::~PollingLink() {
    // The stop has to go out before detach() cuts its connection; once queued for the worker's
    // thread, it is still delivered.
    if (workerAlive_) emit stopToWorker();
    detach();
}

void PollingLink::start(PollingWorker *worker,
                        const std::function<void(PollingWorker *, QObject *)> &connectReplies) {
    // A worker that is still stopping counts as alive, so the new one is deleted here and no
    // signal tells the caller.
    if (workerAlive_) {
        delete worker;
        return;
    }
    run_ = new QObject(this);
    commandConnection_ =
        connect(this, &PollingLink::commandToWorker, worker, &PollingWorker::command);
    stopConnection_ = connect(this, &PollingLink::stopToWorker, worker, &PollingWorker::stop);
    connect(worker, &PollingWorker::failed, run_,
            [this](const QString &text) { emit failed(text); });
    connect(worker, &PollingWorker::ended, run_, [this] { finishRun(QString()); });
    // On a normal end the worker's ended() comes first and deletes run_, so the later destroyed()
    // finds no receiver and reports nothing.
    connect(worker, &QObject::destroyed, run_,
            [this] { finishRun(l10n::tr("设备轮询意外结束，请重新开始")); });
    if (connectReplies) connectReplies(worker, run_);
    workerAlive_ = true;
    stopping_ = false;
    thread_ = worker::WorkerRegistry::instance().adopt(worker, SIGNAL(finished()));
    QMetaObject::invokeMethod(worker, "start", Qt::QueuedConnection);
}

void PollingLink::send(int command, const QVariantMap &data) {
    if (workerAlive_ && !stopping_) emit commandToWorker(command, data);
}

void PollingLink::stop() {
    if (!workerAlive_ || stopping_) return;
    stopping_ = true;
    emit stopToWorker();
    stopWait_.start();
}

void PollingLink::finishRun(const QString &unexpected) {
    if (!workerAlive_) return;
    // The state is reset before the signal, so a slot on ended() can call start() at once.
    detach();
    emit ended(unexpected);
}

void PollingLink::detach() {
    stopWait_.stop();
    disconnect(commandConnection_);
    disconnect(stopConnection_);
    delete run_;  // drops whatever the worker still sends
    run_ = nullptr;
    thread_.clear();
    workerAlive_ = false;
    stopping_ = false;
}

RunFeedback::RunFeedback(QWidget *panel, QString logPrefix, std::function<void()> refresh)
    : panel_(panel), logPrefix_(std::move(logPrefix)), refresh_(std::move(refresh)) {}

bool RunFeedback::toggle() {
    buttonShowsRunning_ = !buttonShowsRunning_;
    return buttonShowsRunning_;
}

void RunFeedback::startFailed(const QString &text) {
    buttonShowsRunning_ = false;
    refresh_();
    showError(text);
}

void RunFeedback::failed(const QString &text, PollingLink *link) {
    errorText_ = text;
    buttonShowsRunning_ = false;
    refresh_();
    showError(text);
    link->stop();
    // Redrawn again because stop() may just have set isStopping(), which the first redraw could
    // not show.
    refresh_();
}

void RunFeedback::ended(const QString &unexpected) {
    buttonShowsRunning_ = false;
    if (!unexpected.isEmpty()) {
        errorText_ = unexpected;
        showError(unexpected);
    }
    refresh_();
}

void RunFeedback::showError(const QString &text) {
    if (errorShownThisRun_) {
        qDebug().noquote() << logPrefix_ + text;
        return;
    }
    errorShownThisRun_ = true;
    dialogs::showMessage(panel_, dialogs::Kind::Error, text);
}

}  // namespace digital_io
