/*
 * Opens one board, runs the commands sent to it and collects incoming bytes on a timer, reporting
 * everything through signals. start() comes first, since it creates the timer and the board
 * session that the rest relies on. A command passes from command() to serve(), whose result or
 * exception becomes a single reply. A successful init turns on polling, and poll() then keeps
 * re-arming the timer itself. stop() and a failed open both finish in end(), after which commands
 * and polls are ignored.
 */
#include "widgets/uart/uart_worker.h"

#include "ffi/device.h"
#include "ffi/tool_error.h"
#include "ffi/uart.h"
#include "l10n/l10n.h"
#include "utils/worker.h"

#include <QTimer>

namespace {

const QString kChannelArg = QStringLiteral("channel");
const QString kBuffer = QStringLiteral("buffer");
const QString kNeedInit = QStringLiteral("needInit");
const QString kInitParams = QStringLiteral("initParams");
// Accepts only a variant holding an int, so a channel sent as the text "1" is refused. The throw
// becomes the error reply in command().
int channelOf(const QVariantMap &args) {
    const auto it = args.constFind(kChannelArg);
    if (it == args.constEnd() || it->typeId() != QMetaType::Int)
        throw ToolError::argument(QStringLiteral("\"channel\" is missing or not an integer"));
    return it->toInt();
}

}  // namespace

UartWorker::UartWorker(int sn, const QString &language) : sn_(sn), language_(language) {}

UartWorker::~UartWorker() = default;

void UartWorker::start() {
    // Created here rather than in the constructor because a QTimer must be started from the thread
    // it lives in.
    pollTimer_ = new QTimer(this);
    pollTimer_->setSingleShot(true);
    connect(pollTimer_, &QTimer::timeout, this, &UartWorker::poll);
    try {
        worker::beginWorkerContext(language_);
        board_.emplace(sn_, [this] { emit scanning(); });
        emit ready();
    } catch (const std::exception &e) {
        emit openFailed(l10n::tr("打开设备失败: {0}", {ffi::formatDeviceError(e)}));
        end();
    }
}

void UartWorker::command(quint64 id, int cmd, const QVariantMap &args) {
    if (ended_) return;
    // The range test relies on init and exit being the lowest and highest command values.
    if (cmd < static_cast<int>(uart::UartCommand::init) ||
        cmd > static_cast<int>(uart::UartCommand::exit))
        return;  // not a command: no reply
    const auto command = static_cast<uart::UartCommand>(cmd);
    if (command == uart::UartCommand::exit) {
        stop();
        return;
    }
    QVariantMap answer;
    try {
        answer = serve(command, args);
    } catch (const std::exception &e) {
        answer = uart::errorReply(e);
        // The session stays open until stop(); a poll already due returns at once because the flag
        // is off.
        if (answer.value(uart::kLost()).toBool()) polling_ = false;
    }
    emit reply(id, answer);
}

// Lets a single command carry its own port setup. Unlike the init command, it neither starts
// polling nor changes the polled channel.
void UartWorker::initIfAsked(const QVariantMap &args) {
    if (args.value(kNeedInit).toBool())
        uart::uartInitWithParams(sn_, args.value(kInitParams).toMap());
}

QVariantMap UartWorker::serve(uart::UartCommand cmd, const QVariantMap &args) {
    using uart::UartCommand;
    if (!board_) throw ToolError::state(QStringLiteral("the board is not open"));
    switch (cmd) {
        case UartCommand::init: {
            uart::uartInitWithParams(sn_, args);
            // Reached only if the init did not throw, so a failed init leaves the earlier polling
            // state as it was.
            pollChannel_ = uart::initParamsFromMap(args).channel;
            polling_ = true;
            schedulePoll(0);  // the first poll at once
            return {{uart::kSuccess(), true}};
        }
        case UartCommand::write: {
            const int channel = channelOf(args);
            const QVariant buffer = args.value(kBuffer);
            if (!buffer.canConvert<QVariantList>())
                throw ToolError::argument(QStringLiteral("\"buffer\" is missing or not a list"));
            QList<int> bytes;
            for (const QVariant &v : buffer.toList()) bytes.append(v.toInt());
            // Runs after the argument checks, so a malformed request fails before the board is
            // touched.
            initIfAsked(args);
            ffi::uartWrite(sn_, channel, bytes);
            // What was sent may come straight back: look at once, not at the next tick.
            if (polling_) schedulePoll(0);
            return {{uart::kSuccess(), true}, {QStringLiteral("writtenBytes"), bytes.size()}};
        }
        case UartCommand::read: {
            const int channel = channelOf(args);
            initIfAsked(args);
            // Bytes taken here go into the reply and are not emitted through received().
            const QList<int> bytes = ffi::uartRead(sn_, channel);
            QVariantList data;
            for (int b : bytes) data.append(b);
            return {{uart::kSuccess(), true},
                    {QStringLiteral("data"), data},
                    {QStringLiteral("readCount"), bytes.size()}};
        }
        case UartCommand::clear: {
            const int channel = channelOf(args);
            initIfAsked(args);
            ffi::uartClear(sn_, channel);
            return {{uart::kSuccess(), true}};
        }
        case UartCommand::exit:
            break;
    }
    return {};
}

void UartWorker::schedulePoll(int msecs) {
    // Starting a running timer restarts it, so at most one poll is pending.
    if (pollTimer_ != nullptr && !ended_) pollTimer_->start(msecs);
}

void UartWorker::poll() {
    if (!polling_ || ended_ || !board_) return;
    QByteArray got;
    bool more = false;
    try {
        for (int i = 0; i < kMaxReadsPerTurn; ++i) {
            const QList<int> bytes = ffi::uartRead(sn_, pollChannel_);
            for (int b : bytes) got.append(static_cast<char>(b & 0xFF));
            // A full buffer suggests more is waiting. After 32 full reads the loop ends with this
            // still true, and the next turn is scheduled with delay 0.
            more = bytes.size() >= uart::kReadCapacity;
            if (!more) break;
        }
    } catch (const std::exception &e) {
        const QVariantMap failure = uart::errorReply(e);
        if (failure.value(uart::kLost()).toBool()) {
            // Bytes read earlier in this turn are delivered before the loss is reported.
            if (!got.isEmpty()) emit received(got);
            polling_ = false;
            emit boardLost(failure);
            return;
        }
        // Any other failure of a poll is passed over; the next one tries again.
        more = false;
    }
    if (!got.isEmpty()) emit received(got);
    schedulePoll(more ? 0 : kPollMsecs);
}

void UartWorker::stop() {
    if (ended_) return;
    polling_ = false;
    if (pollTimer_ != nullptr) pollTimer_->stop();
    // The board may be gone already: a failing close still counts the port
    // as closed.
    board_.reset();
    emit closed();
    end();
}

void UartWorker::end() {
    if (ended_) return;
    // Set before the signal, so a slot that calls back into stop() finds the worker already ended.
    ended_ = true;
    emit finished();
}
