/*
 * Carries one sampling run from opening the board to closing it. launch hands the worker to the
 * registry and queues begin, which opens the board, initialises the channels and calls cycle;
 * cycle then re-arms itself through a single-shot timer. Every way out leads through finish, which
 * acts once and emits finished last.
 */
#include "widgets/adc/adc_logic.h"

#include "ffi/adc.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "utils/worker.h"

#include <QMetaObject>
#include <QThread>

AdcReadWorker::AdcReadWorker(int sn, QList<int> channels, QString language,
                             std::shared_ptr<AdcMailbox> mailbox)
    : sn_(sn),
      channels_(std::move(channels)),
      language_(std::move(language)),
      mailbox_(std::move(mailbox)) {}

void AdcReadWorker::launch(AdcReadWorker *w) {
    worker::WorkerRegistry::instance().adopt(w, SIGNAL(finished()));
    // Queued, so begin runs from the event loop of the worker's thread; the timer it creates then
    // belongs to that thread, as starting a QTimer requires.
    QMetaObject::invokeMethod(w, "begin", Qt::QueuedConnection);
}

void AdcReadWorker::stop() { mailbox_->requestStop(); }

void AdcReadWorker::begin() {
    worker::beginWorkerContext(language_);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &AdcReadWorker::cycle);
    try {
        board_.emplace(sn_);
    } catch (const std::exception &e) {
        emit failed(errorText(e), -1);
        finish();
        return;
    }
    try {
        for (int channel : std::as_const(channels_)) ffi::adcInit(sn_, channel);
    } catch (const std::exception &e) {
        emit failed(errorText(e), -1);
        board_.reset();  // closed quietly: the panel has the failure already
        finish();
        return;
    }
    cycle();
}

void AdcReadWorker::cycle() {
    if (done_) return;
    bool stop = mailbox_->stopRequested();
    bool tell = false;
    for (int channel : std::as_const(channels_)) {
        if (stop) break;
        QList<int> codes;
        try {
            codes = ffi::adcReadBuffer(sn_, channel);
        } catch (const std::exception &e) {
            // The codes of the channels read before stay: tell the panel of
            // them first, then of the failure.
            if (tell) emit dataReady();
            // Cleared so that the notice is not sent a second time after the loop.
            tell = false;
            emit failed(l10n::tr("通道 {0} 读取失败: {1}", {channel, errorText(e)}), channel);
            stop = true;
            break;
        }
        if (mailbox_->put(channel, codes)) tell = true;
        // Looked at after each channel, so a stop waits for the read in progress and not for the
        // rest of the cycle.
        stop = mailbox_->stopRequested();
    }
    if (tell) emit dataReady();
    if (stop || mailbox_->stopRequested()) {
        finish();
        return;
    }
    timer_->start(kCycleGapMsecs);
}

void AdcReadWorker::finish() {
    if (done_) return;
    done_ = true;
    if (mailbox_->stopRequested() && !stopSeen_) {
        stopSeen_ = true;
        emit stopping();
    }
    // Empty when opening or initialising failed, so those runs get no closing message; after a
    // failed read the close is still reported, as succeeded if it went well.
    if (board_) {
        const QString closeError = board_->closeReportingFailure();
        board_.reset();
        if (closeError.isEmpty())
            emit succeeded(l10n::tr("ADC已停止，设备已关闭"));
        else
            emit failed(l10n::tr("关闭设备时发生错误: {0}", {closeError}), -1);
    }
    emit finished();
}
