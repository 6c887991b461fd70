// The UART panel's long-lived worker: it holds the board open while the port
// is open, serves the panel's commands one at a time and polls the board for
// received bytes in between.
//
// It lives in a thread of the worker registry (worker::WorkerRegistry::adopt).
// start() opens the board (scanning only when the library does not know it)
// and answers ready() or openFailed(). A successful init command starts the
// receive poll: a single-shot timer, so commands queued meanwhile are served
// between library calls. Each poll reads again at once while the board hands
// over full buffers (bounded per turn), so a port receiving continuously at
// its rate loses nothing; otherwise it waits kPollMsecs.
//
// stop() is the only way to end it: it runs after the library call in
// progress, closes the board (through the tool's per-board user count, so a
// board another panel uses stays open), emits closed() and finished(). The
// worker is never killed.
#pragma once

#include "ffi/scoped_board_session.h"
#include "widgets/uart/uart_logic.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

class QTimer;

class UartWorker : public QObject {
    Q_OBJECT
  public:
    static constexpr int kPollMsecs = 300;
    // Reads in one poll turn while the board keeps handing over full buffers;
    // then the next turn follows at once, after any waiting command.
    static constexpr int kMaxReadsPerTurn = 32;

    UartWorker(int sn, const QString &language);
    ~UartWorker() override;

    int sn() const { return sn_; }

  public slots:
    // In the worker's thread, first: opens the board.
    void start();
    // Serves one command; answers reply(id, map).
    void command(quint64 id, int command, const QVariantMap &args);
    // Ends: closes the board, emits closed() and finished().
    void stop();

  signals:
    void scanning();                       // the open has to look for the board first
    void ready();                          // the board is open; commands may come
    void openFailed(const QString &text);  // the board did not open; the worker ends
    void reply(quint64 id, const QVariantMap &reply);
    void received(const QByteArray &bytes);
    // A poll found the board gone; the poll stops (the panel stops the worker).
    void boardLost(const QVariantMap &errorReply);
    void closed();
    void finished();

  private:
    QVariantMap serve(uart::UartCommand cmd, const QVariantMap &args);
    void initIfAsked(const QVariantMap &args);
    void poll();
    void schedulePoll(int msecs);
    void end();

    int sn_;
    QString language_;
    std::optional<ffi::ScopedBoardSession> board_;  // while the port is open
    bool polling_ = false;
    bool ended_ = false;
    int pollChannel_ = 0;
    QTimer *pollTimer_ = nullptr;
};
