// The worker side of a polling panel (GPIO, DIO): a QObject that lives in a
// thread of its own, opens its board, runs one polling cycle every 50 ms
// (a single-shot timer counted from the end of the previous cycle, so the
// panel's commands are handled between library calls) and, when asked to
// stop, finishes the cycle under way, closes the board and ends.
//
// Replies, in order: failed(text) for every error the panel should show,
// then ended() once the board is closed (every run ends with it, failed or
// not), then finished() for the thread's owner. A worker deleted without
// having ended (its thread stopped under it) still closes its board.
#pragma once

#include "ffi/scoped_board_session.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class QTimer;

namespace digital_io {

class PollingWorker : public QObject {
    Q_OBJECT
  public:
    static constexpr int kPauseMs = 50;

    PollingWorker(int sn, const QString &language);
    ~PollingWorker() override;

    int sn() const { return sn_; }

  public slots:
    // First thing in the worker's thread: binds the language, loads the
    // library, opens the board and schedules the first cycle.
    void start();
    // The exit command: the cycle under way (or the next one, during the
    // pause) still runs, then the board is closed.
    void stop();
    // A command of the panel, in the order sent.
    void command(int command, const QVariantMap &data);

  signals:
    void failed(const QString &text);
    void ended();
    void finished();

  protected:
    // One cycle: read and reply. A raise ends the run through the error path.
    virtual void poll() = 0;
    // A command other than exit. Failures are the subclass's to reply.
    virtual void handle(int command, const QVariantMap &data) = 0;
    virtual int exitCommand() const = 0;
    // The reply text of a failure that ends the run (open, read).
    virtual QString runFailureText(const QString &failure) const { return failure; }
    // Called once the board is open, before the first cycle.
    virtual void opened() {}

    bool isRunning() const { return running_; }

  private:
    void tick();
    // Runs one step of the run (the open, a poll); a failure ends the run
    // with its text, and false is returned.
    bool runStep(const std::function<void()> &step);
    void fail(const QString &failure);
    void end(bool afterFailure);

    int sn_;
    QString language_;
    QTimer *timer_ = nullptr;
    bool started_ = false;
    bool stopAsked_ = false;
    bool running_ = false;
    std::optional<ffi::ScopedBoardSession> board_;
    bool over_ = false;
};

}  // namespace digital_io
