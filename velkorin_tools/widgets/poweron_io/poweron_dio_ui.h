// The power-on panel of a DIO board with N outputs (N = 2, 4, 8, 16): one
// switch per output for the level it takes at power-up, and the buttons that
// write them all to the board, read the stored levels back and restore the
// board's defaults (the last two from firmware 3.6.0 on). Nothing reaches the
// board until "写入". One operation at a time, each in a worker; the panel is
// busy until that worker has ended, whatever the user does with its dialog.
#pragma once

#include "widgets/common/panel_base.h"
#include "widgets/common/pin_types.h"
#include "widgets/poweron_io/poweron_buttons.h"

#include <QList>
#include <QWidget>

#include <cstdint>

class QLabel;

namespace digital_io {
class ChannelTable;
}

class PoweronDioPanel : public PanelBase {
    Q_OBJECT
  public:
    PoweronDioPanel(int sn, std::int64_t firmwareVersion, int outputs, QWidget *parent = nullptr);

    int sn() const { return sn_; }
    bool isLegacy() const { return legacy_; }
    bool isBusy() const { return running_ != digital_io::PoweronButtons::Operation::none; }
    const QList<digital_io::PinState> &outputs() const { return outputs_; }
    const QList<digital_io::ChannelTable *> &tables() const { return tables_; }
    digital_io::PoweronButtons *buttons() const { return buttons_; }

    void changeOutput(int channel, bool on);
    void changeOutputs(int first, int count, bool high);
    void executeWrite();
    void executeRead();
    void executeDefault();

  signals:
    // An operation's worker has ended and the panel is idle again.
    void operationDone();

  private:
    using Operation = digital_io::PoweronButtons::Operation;
    void begin(Operation operation);
    void finish(const QVariantMap &reply, const QString &successText);
    void refresh();
    void retranslate() override;

    int sn_;
    bool legacy_;
    QList<digital_io::PinState> outputs_;
    Operation running_ = Operation::none;

    QList<digital_io::ChannelTable *> tables_;
    QLabel *title_ = nullptr;
    digital_io::PoweronButtons *buttons_ = nullptr;
};
