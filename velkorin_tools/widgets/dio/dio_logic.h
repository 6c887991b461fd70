// The DIO panel's worker: every cycle reads all inputs of a board with
// separate inputs and outputs in one library call and sends the input levels
// when one changed (and always after the first cycle, so a panel never keeps
// levels of an earlier run); writes the outputs the panel sends.
//
// Commands (DioCommand with its data map):
//   write  {"states": {"<channel>": true for high}}   channels 0 .. outputs - 1
//   exit   {}
// Input channel k and output channel k are the board's pin k. A failed write
// is replied and the run goes on; a failed open or read ends it. Once exit
// was received no write goes out any more.
#pragma once

#include "widgets/common/polling_worker.h"

#include <QList>

namespace digital_io {

enum class DioCommand { write = 0, exit = 1 };

class DioWorker : public PollingWorker {
    Q_OBJECT
  public:
    DioWorker(int sn, int inputCount, int outputCount, const QString &language);

    static QVariantMap writeData(const QList<bool> &outputsHigh);

  signals:
    // Every input's level (0 or 1), in channel order.
    void inputs(const QList<int> &levels);

  protected:
    void poll() override;
    void handle(int command, const QVariantMap &data) override;
    int exitCommand() const override { return int(DioCommand::exit); }
    QString runFailureText(const QString &failure) const override;

  private:
    int outputCount_;
    QList<int> record_;
    bool reported_ = false;
};

}  // namespace digital_io
