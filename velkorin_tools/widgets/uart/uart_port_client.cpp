/*
 * Runs the worker's life as a state machine driven by queued signals and single-shot timers.
 * start() wires a new UartWorker and queues its start; send() puts a command in pending_ or, if
 * that is taken, in waiting_; onReply() empties the slot and moves the waiting command up. Both
 * ways out, abandon() at once and stop() with a wait for confirmation, answer whatever sits in the
 * two slots.
 */
#include "widgets/uart/uart_port_client.h"

#include "l10n/l10n.h"
#include "utils/worker.h"
#include "widgets/uart/uart_worker.h"

namespace {

QVariantMap errorMap(const QString &text) { return {{uart::kError(), text}}; }

}  // namespace

UartPortClient::UartPortClient(QObject *parent) : QObject(parent) {
    for (QTimer *t : {&readyTimer_, &replyTimer_, &busyTimer_, &stopTimer_}) t->setSingleShot(true);
    connect(&readyTimer_, &QTimer::timeout, this, [this] {
        if (state_ == State::Starting) failStart(l10n::tr("等待设备就绪超时"));
    });
    connect(&replyTimer_, &QTimer::timeout, this, [this] {
        if (!pending_) return;
        // The slot is emptied before abandon(), which would otherwise answer this command with the
        // closed message. portLost() goes out first, then the caller gets the timeout reply.
        Pending p = std::move(*pending_);
        pending_.reset();
        const QString text = l10n::tr("串口操作超时，请重试");
        abandon(text);
        p.done(errorMap(text));
    });
    connect(&busyTimer_, &QTimer::timeout, this, [this] {
        if (!waiting_) return;
        Waiting w = std::move(*waiting_);
        // Cleared before the callback runs, because the callback may call send() again and need
        // the slot.
        waiting_.reset();
        w.done(errorMap(l10n::tr("串口忙，请重试")));
    });
    connect(&stopTimer_, &QTimer::timeout, this, [this] {
        // The worker did not confirm in time; it still ends by itself after
        // its current call and closes the board then.
        if (state_ == State::Stopping) finishStop();
    });
}

UartPortClient::~UartPortClient() {
    // The panel is going: the worker is asked to end and left to do so.
    if (state_ != State::Idle) emit stopToWorker();
}

void UartPortClient::setWaitsForTesting(int replyMsecs, int readyMsecs, int busyMsecs,
                                        int stopMsecs) {
    replyMsecs_ = replyMsecs;
    readyMsecs_ = readyMsecs;
    busyMsecs_ = busyMsecs;
    stopMsecs_ = stopMsecs;
}

void UartPortClient::start(int sn, const QString &language) {
    if (state_ != State::Idle) abandon(std::nullopt);

    auto *w = new UartWorker(sn, language);
    // The handlers below capture this number. Disconnecting does not take back a queued call
    // already posted, so the comparison with generation_ is what drops late messages.
    const quint64 gen = ++generation_;
    worker_ = w;
    state_ = State::Starting;
    // Kept apart from connections_ so that stop() can cut the way to the worker while closed()
    // still gets through.
    relays_ = {
        connect(this, &UartPortClient::commandToWorker, w, &UartWorker::command,
                Qt::QueuedConnection),
        connect(this, &UartPortClient::stopToWorker, w, &UartWorker::stop, Qt::QueuedConnection),
    };
    connections_ = {
        connect(
            w, &UartWorker::scanning, this,
            [this, gen] {
                // Replaces the shorter wait already running, so a scan gets its full 60 seconds
                // from this message on.
                if (gen == generation_ && state_ == State::Starting)
                    readyTimer_.start(kScanReadyMsecs);
            },
            Qt::QueuedConnection),
        connect(
            w, &UartWorker::ready, this,
            [this, gen] {
                if (gen == generation_) onReady();
            },
            Qt::QueuedConnection),
        connect(
            w, &UartWorker::openFailed, this,
            [this, gen](const QString &text) {
                if (gen == generation_) onOpenFailed(text);
            },
            Qt::QueuedConnection),
        connect(
            w, &UartWorker::reply, this,
            [this, gen](quint64 id, const QVariantMap &reply) {
                if (gen == generation_) onReply(id, reply);
            },
            Qt::QueuedConnection),
        connect(
            w, &UartWorker::received, this,
            [this, gen](const QByteArray &bytes) {
                if (gen == generation_ && state_ == State::Ready) emit received(bytes);
            },
            Qt::QueuedConnection),
        connect(
            w, &UartWorker::boardLost, this,
            [this, gen](const QVariantMap &reply) {
                if (gen == generation_) onBoardLost(reply);
            },
            Qt::QueuedConnection),
        connect(
            w, &UartWorker::closed, this,
            [this, gen] {
                if (gen == generation_ && state_ == State::Stopping) finishStop();
            },
            Qt::QueuedConnection),
    };
    worker::WorkerRegistry::instance().adopt(w, SIGNAL(finished()));
    // Queued after the connections are made, so none of the worker's first messages can be missed.
    QMetaObject::invokeMethod(w, "start", Qt::QueuedConnection);
    readyTimer_.start(readyMsecs_);
}

void UartPortClient::onReady() {
    if (state_ != State::Starting) return;
    readyTimer_.stop();
    // The state changes before the signal, since a slot of started() may call send() at once, and
    // that needs Ready.
    state_ = State::Ready;
    emit started();
}

void UartPortClient::onOpenFailed(const QString &text) {
    if (state_ != State::Starting) return;
    // The worker has ended by itself.
    abandon(std::nullopt);
    emit startFailed(text);
}

void UartPortClient::failStart(const QString &text) {
    abandon(std::nullopt);
    emit startFailed(text);
}

void UartPortClient::send(uart::UartCommand command, const QVariantMap &args, ReplyFn done) {
    // The callback can run before send() returns, here and in the busy case below, so callers must
    // set their own state first.
    if (state_ != State::Ready) {
        done(errorMap(l10n::tr("请先打开串口")));
        return;
    }
    if (!pending_) {
        dispatch(command, args, std::move(done));
        return;
    }
    if (waiting_) {
        done(errorMap(l10n::tr("串口忙，请重试")));
        return;
    }
    waiting_ = Waiting{command, args, std::move(done)};
    busyTimer_.start(busyMsecs_);
}

void UartPortClient::dispatch(uart::UartCommand command, const QVariantMap &args, ReplyFn done) {
    // Ids keep counting across workers, so an old reply cannot match a newer command.
    const quint64 id = nextId_++;
    pending_ = Pending{id, std::move(done)};
    emit commandToWorker(id, static_cast<int>(command), args);
    replyTimer_.start(replyMsecs_);
}

void UartPortClient::takeNextWaiting() {
    // The callback run by onReply() may have sent a new command, which then goes first, or stopped
    // the port; both are checked here.
    if (!waiting_ || pending_ || state_ != State::Ready) return;
    busyTimer_.stop();
    Waiting w = std::move(*waiting_);
    waiting_.reset();
    dispatch(w.command, w.args, std::move(w.done));
}

void UartPortClient::onReply(quint64 id, const QVariantMap &reply) {
    // A reply whose command timed out (or was given up) finds no slot.
    if (!pending_ || pending_->id != id) return;
    replyTimer_.stop();
    Pending p = std::move(*pending_);
    pending_.reset();
    // A reply without the key counts as not lost. pending_ is already empty here, so abandon()
    // does not answer this command a second time.
    if (reply.value(uart::kLost()).toBool()) abandon(reply.value(uart::kError()).toString());
    p.done(reply);
    takeNextWaiting();
}

void UartPortClient::onBoardLost(const QVariantMap &reply) {
    if (state_ != State::Ready) return;
    abandon(reply.value(uart::kError()).toString());
}

void UartPortClient::disconnectRelays() {
    for (const QMetaObject::Connection &c : std::as_const(relays_)) QObject::disconnect(c);
    relays_.clear();
}

void UartPortClient::disconnectWorker() {
    disconnectRelays();
    for (const QMetaObject::Connection &c : std::as_const(connections_)) QObject::disconnect(c);
    connections_.clear();
    worker_ = nullptr;
}

void UartPortClient::abandon(const std::optional<QString> &lostWhy) {
    if (state_ == State::Idle) return;
    const bool wasReady = state_ == State::Ready;
    // Must come before disconnectWorker(), which cuts the connection carrying this signal.
    emit stopToWorker();
    ++generation_;
    disconnectWorker();
    // Set before the callbacks below run, so a send() from one of them is refused and cannot fill
    // a slot again.
    state_ = State::Idle;
    readyTimer_.stop();
    replyTimer_.stop();
    busyTimer_.stop();
    stopTimer_.stop();
    const QVariantMap closedReply = errorMap(l10n::tr("连接已关闭"));
    if (pending_) {
        Pending p = std::move(*pending_);
        pending_.reset();
        p.done(closedReply);
    }
    if (waiting_) {
        Waiting w = std::move(*waiting_);
        waiting_.reset();
        w.done(closedReply);
    }
    // A start that fails was never Ready and reports through startFailed() instead.
    if (lostWhy && wasReady) emit portLost(*lostWhy);
}

void UartPortClient::stop() {
    if (state_ == State::Stopping) return;
    if (state_ == State::Idle) {
        // Even with nothing to stop, stopped() comes from the event loop and not from inside this
        // call. The second check drops it if start() was called in between.
        QTimer::singleShot(0, this, [this] {
            if (state_ == State::Idle) emit stopped();
        });
        return;
    }
    readyTimer_.stop();
    replyTimer_.stop();
    busyTimer_.stop();
    state_ = State::Stopping;
    emit stopToWorker();
    // Nothing more goes to this worker; of what it sends, only closed()
    // still counts (it ends the stop early).
    disconnectRelays();
    const QVariantMap closedReply = errorMap(l10n::tr("连接已关闭"));
    if (pending_) {
        Pending p = std::move(*pending_);
        pending_.reset();
        p.done(closedReply);
    }
    if (waiting_) {
        Waiting w = std::move(*waiting_);
        waiting_.reset();
        w.done(closedReply);
    }
    stopTimer_.start(stopMsecs_);
}

// Reached from closed() or from stopTimer_, whichever is first. Stopping the timer and raising the
// generation keep the other from emitting stopped() again.
void UartPortClient::finishStop() {
    stopTimer_.stop();
    ++generation_;
    disconnectWorker();
    state_ = State::Idle;
    emit stopped();
}
