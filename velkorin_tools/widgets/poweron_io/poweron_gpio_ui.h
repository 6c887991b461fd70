// The power-on panel of a GPIO board with 16, 32 or 80 pins: per pin the
// mode, internal resistor and level it takes at power-up, laid out like the
// GPIO test panel (blocks of 8, 16 pins to a page). Nothing reaches the board
// while the user edits; "写入" sends every pin, and from firmware 3.6.0 on
// "读取" loads the stored settings and "恢复默认" restores the board's own.
// One operation at a time, each in a worker.
#pragma once

#include "widgets/common/panel_base.h"
#include "widgets/common/pin_types.h"
#include "widgets/poweron_io/poweron_buttons.h"

#include <QList>
#include <QWidget>

#include <cstdint>

namespace digital_io {
class PageRow;
class PinBlockTable;
}  // namespace digital_io

class PoweronGpioPanel : public PanelBase {
    Q_OBJECT
  public:
    PoweronGpioPanel(int sn, std::int64_t firmwareVersion, int pinCount = 16,
                     QWidget *parent = nullptr);
    ~PoweronGpioPanel() override;

    int sn() const { return sn_; }
    int pinCount() const { return static_cast<int>(pins_.size()); }
    bool isLegacy() const { return legacy_; }
    bool isBusy() const { return running_ != digital_io::PoweronButtons::Operation::none; }
    const QList<digital_io::PinConfig> &pins() const { return pins_; }
    int page() const { return page_; }

    digital_io::PageRow *pageRow() const { return pageRow_; }
    digital_io::PinBlockTable *block(int i) const { return blocks_[i]; }
    digital_io::PoweronButtons *buttons() const { return buttons_; }

    void setPage(int page);
    void changePinMode(int pin, digital_io::PinMode mode);
    void changePinPullMode(int pin, digital_io::PullMode pull);
    void changePinState(int pin, bool on);
    void changeBlockMode(int firstPin, digital_io::PinMode mode);
    void changeBlockPullMode(int firstPin, digital_io::PullMode pull);
    void changeBlockState(int firstPin, bool high);
    void executeWrite();
    void getDeviceStatus();
    void restoreDefault();

  signals:
    void operationDone();

  private:
    using Operation = digital_io::PoweronButtons::Operation;
    void begin(Operation operation);
    void finish(const QVariantMap &reply);
    void settingsChanged() override;
    void refresh();
    void retranslate() override;

    int sn_;
    bool legacy_;
    QList<digital_io::PinConfig> pins_;
    int page_ = 0;
    Operation running_ = Operation::none;

    digital_io::PageRow *pageRow_ = nullptr;
    digital_io::PinBlockTable *blocks_[2] = {nullptr, nullptr};
    digital_io::PoweronButtons *buttons_ = nullptr;
};
