// The GPIO panel's worker: configures the board's pins as the panel asks,
// writes the levels of its output and open-drain pins, and every cycle reads
// all input pins with one library call and sends the level of every pin.
//
// Commands (GpioCommand with its data map):
//   init   {"configs": {"<pin>": {"mode": "input"|"output"|"open_drain",
//                                 "pullMode": "up"|"down"|"none"}}}
//   write  {"states": {"<pin>": true for high}}
//   exit   {}
// The first init configures every pin it names; later ones only the pins
// whose mode or resistor changed. A write sets every named output and
// open-drain pin, changed or not; inputs named in it are skipped. A failed
// init or write is replied and the run goes on; a failed read ends it.
#pragma once

#include "widgets/common/pin_types.h"
#include "widgets/common/polling_worker.h"

#include <QList>
#include <QVector>

namespace digital_io {

enum class GpioCommand { init = 0, write = 1, exit = 2 };

class GpioWorker : public PollingWorker {
    Q_OBJECT
  public:
    GpioWorker(int sn, int pinCount, const QString &language);

    int pinCount() const { return static_cast<int>(record_.size()); }

    // The messages of the panel, as the worker reads them.
    static QVariantMap initData(const QList<PinConfig> &pins);
    static QVariantMap writeData(const QList<PinConfig> &pins);

  signals:
    // Every pin's level (0 or 1), in pin order, once per cycle.
    void levels(const QList<int> &levels);

  protected:
    void poll() override;
    void handle(int command, const QVariantMap &data) override;
    int exitCommand() const override { return int(GpioCommand::exit); }

  private:
    struct Pin {
        ffi::IoMode mode = ffi::IoMode::input;
        ffi::IoPull pull = ffi::IoPull::pullUp;
        ffi::IoState level = ffi::IoState::low;
    };
    void init(const QVariantMap &configs);
    void write(const QVariantMap &states);

    QVector<Pin> record_;
    bool initialised_ = false;
};

}  // namespace digital_io
