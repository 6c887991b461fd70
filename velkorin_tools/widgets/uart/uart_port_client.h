// The UART panel's side of its worker: starting it, one command at a time with
// its reply, the waits, and stopping it. Every wait is a timer on the
// interface thread (never a nested event loop), so the window stays live.
//
// States: Idle → Starting (worker started, waiting for its ready message) →
// Ready → Stopping → Idle. Starting again always stops an earlier worker
// first, so the panel never has two.
//
// - The ready message must come within kReadyMsecs (kScanReadyMsecs once the
//   worker says it has to scan for the board); otherwise the start fails.
// - One command is in flight at a time. A command asked for while another
//   waits for its reply waits up to kBusyMsecs for its turn, then is answered
//   {"error": "串口忙，请重试"}.
// - A command without reply within kReplyMsecs: the worker is stopped, the
//   port reported lost, and the caller gets {"error": "串口操作超时，请重试"}.
// - A reply (or a failed poll) that says the board is gone: the worker is
//   stopped and the port reported lost; the reply still reaches its caller.
// - Stopping asks the worker to end and forgets it at once: nothing it sends
//   afterwards reaches the panel (late replies are dropped). The worker ends
//   by itself after its current library call. stopped() follows its closed()
//   or kStopMsecs, whichever comes first.
//
// Interface thread only.
#pragma once

#include "widgets/uart/uart_logic.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <optional>

class UartWorker;

class UartPortClient : public QObject {
    Q_OBJECT
  public:
    static constexpr int kReadyMsecs = 8000;
    static constexpr int kScanReadyMsecs = 60000;
    static constexpr int kReplyMsecs = 8000;
    static constexpr int kBusyMsecs = 1500;
    static constexpr int kStopMsecs = 800;

    enum class State { Idle, Starting, Ready, Stopping };
    using ReplyFn = std::function<void(const QVariantMap &)>;

    explicit UartPortClient(QObject *parent = nullptr);
    ~UartPortClient() override;

    State state() const { return state_; }
    bool isReady() const { return state_ == State::Ready; }
    bool commandPending() const { return pending_.has_value(); }

    // Starts a worker for board `sn` in `language`: started() or
    // startFailed(text) follows.
    void start(int sn, const QString &language);
    // Sends one command; `done` gets its reply (always exactly once, unless
    // this client is destroyed first).
    void send(uart::UartCommand command, const QVariantMap &args, ReplyFn done);
    // Stops the worker (if any); stopped() follows.
    void stop();

    // Tests: the waits in milliseconds (reply, ready, busy, stop).
    void setWaitsForTesting(int replyMsecs, int readyMsecs, int busyMsecs, int stopMsecs);

  signals:
    void started();
    void startFailed(const QString &text);
    void received(const QByteArray &bytes);
    // The worker was stopped because the board is gone or stopped answering;
    // `text` says why (already shown to the caller of the command, if any).
    void portLost(const QString &text);
    void stopped();

    // To the worker (queued into its thread).
    void commandToWorker(quint64 id, int command, const QVariantMap &args);
    void stopToWorker();

  private:
    struct Pending {
        quint64 id = 0;
        ReplyFn done;
    };
    struct Waiting {
        uart::UartCommand command;
        QVariantMap args;
        ReplyFn done;
    };

    void onReady();
    void onOpenFailed(const QString &text);
    void onReply(quint64 id, const QVariantMap &reply);
    void onBoardLost(const QVariantMap &reply);
    void dispatch(uart::UartCommand command, const QVariantMap &args, ReplyFn done);
    void takeNextWaiting();
    void failStart(const QString &text);
    // Stops the worker and drops it; `lost` reports the port lost with `why`.
    void abandon(const std::optional<QString> &lostWhy);
    void finishStop();
    void disconnectWorker();
    void disconnectRelays();

    State state_ = State::Idle;
    QPointer<UartWorker> worker_;
    QList<QMetaObject::Connection> relays_;       // to the worker
    QList<QMetaObject::Connection> connections_;  // from the worker
    quint64 nextId_ = 1;
    quint64 generation_ = 0;
    std::optional<Pending> pending_;
    std::optional<Waiting> waiting_;
    QElapsedTimer waitingSince_;
    QTimer readyTimer_;
    QTimer replyTimer_;
    QTimer busyTimer_;
    QTimer stopTimer_;
    int replyMsecs_ = kReplyMsecs;
    int readyMsecs_ = kReadyMsecs;
    int busyMsecs_ = kBusyMsecs;
    int stopMsecs_ = kStopMsecs;
};
