// The ADC panel's sampler: a long-lived worker in a thread of its own (the
// worker registry owns the thread). It opens the board, initialises the
// channels it was started with, then reads their buffered samples cycle
// after cycle, 1 ms apart, into the run's mailbox until it is asked to stop
// (or a read fails); then it closes the board and ends. It is never killed:
// a stop takes effect between two reads.
//
// Signals, in the order a run gives them (all reach the panel queued):
//   dataReady       codes wait in the mailbox (once until the panel took them)
//   stopping        the stop request was seen
//   failed(text)    opening or initialising failed, a read failed ("通道 {0}
//                   读取失败: {1}", channel >= 0), or the close failed
//   succeeded(text) the run ended and the board was closed
//   finished        last of all, whatever happened
#pragma once

#include "ffi/scoped_board_session.h"
#include "widgets/adc/adc_mailbox.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class AdcReadWorker : public QObject {
    Q_OBJECT
  public:
    static constexpr int kCycleGapMsecs = 1;

    AdcReadWorker(int sn, QList<int> channels, QString language,
                  std::shared_ptr<AdcMailbox> mailbox);

    // Moves the worker into a registry thread and starts it there.
    static void launch(AdcReadWorker *worker);

  signals:
    void dataReady();
    void stopping();
    void failed(const QString &text, int channel);
    void succeeded(const QString &text);
    void finished();

  public slots:
    // The registry's request at quit; the panel uses the mailbox.
    void stop();

  private slots:
    void begin();
    void cycle();

  private:
    // Closes the board when it is open, then ends the run.
    void finish();

    int sn_;
    QList<int> channels_;
    QString language_;
    std::shared_ptr<AdcMailbox> mailbox_;
    QTimer *timer_ = nullptr;
    std::optional<ffi::ScopedBoardSession> board_;
    bool stopSeen_ = false;
    bool done_ = false;
};
