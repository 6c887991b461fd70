#include "widgets/common/polling_worker.h"

#include "ffi/tool_error.h"
#include "utils/worker.h"

#include <QTimer>
#include <QtDebug>

namespace digital_io {

PollingWorker::PollingWorker(int sn, const QString &language) : sn_(sn), language_(language) {
    // A child, so it moves into the worker's thread with its owner.
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &PollingWorker::tick);
}

// Ended without its normal end (the thread was stopped under it): the
// session still closes the board, so it does not stay open for this run.
PollingWorker::~PollingWorker() = default;

void PollingWorker::start() {
    if (started_ || over_) return;
    started_ = true;
    if (stopAsked_) {
        end(false);  // asked to stop before it began: nothing to open
        return;
    }
    running_ = true;
    const bool open = runStep([this] {
        worker::beginWorkerContext(language_);
        board_.emplace(sn_);
        opened();
    });
    if (open) timer_->start(kPauseMs);
}

bool PollingWorker::runStep(const std::function<void()> &step) {
    try {
        step();
        return true;
    } catch (const std::exception &e) {
        fail(errorText(e));
    } catch (...) {
        fail(QStringLiteral("Exception: unknown error"));
    }
    return false;
}

void PollingWorker::stop() {
    stopAsked_ = true;
    running_ = false;
}

void PollingWorker::command(int command, const QVariantMap &data) {
    if (over_) return;
    if (command == exitCommand()) {
        stop();
        return;
    }
    if (!board_) return;
    handle(command, data);
}

void PollingWorker::tick() {
    if (over_) return;
    if (!runStep([this] { poll(); })) return;
    if (running_)
        timer_->start(kPauseMs);
    else
        end(false);
}

void PollingWorker::fail(const QString &failure) {
    emit failed(runFailureText(failure));
    running_ = false;
    end(true);
}

void PollingWorker::end(bool afterFailure) {
    if (over_) return;
    over_ = true;
    timer_->stop();
    if (board_) {
        const QString closeFailure = board_->closeReportingFailure();
        board_.reset();
        if (!closeFailure.isEmpty()) {
            // After a failure the panel has its error already.
            if (afterFailure)
                qDebug().noquote() << QStringLiteral("close after failure: ") + closeFailure;
            else
                emit failed(runFailureText(closeFailure));
        }
    }
    emit ended();
    emit finished();
}

}  // namespace digital_io
