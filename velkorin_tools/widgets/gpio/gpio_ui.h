// The GPIO test panel of a board with 16, 32 or 80 pins: per pin its mode,
// internal resistor and level, shown in blocks of 8, 16 pins to a page. While
// the test runs, a polling worker configures and drives the pins as the panel
// says and reports every pin's level every 50 ms; every change made on the
// panel is sent at once, and changes made while stopped are sent in full at
// the next start. Pages only change what is shown: all pins stay polled.
//
// The panel keeps its state while its tab is hidden; closing the tab asks the
// worker to stop and never waits for it.
#pragma once

#include "widgets/common/panel_base.h"
#include "widgets/common/pin_types.h"
#include "widgets/common/polling_link.h"

#include <QList>
#include <QWidget>

namespace digital_io {
class PageRow;
class PinBlockTable;
class RunButton;
}  // namespace digital_io

class GpioPanel : public PanelBase {
    Q_OBJECT
  public:
    GpioPanel(int sn, int pinCount, QWidget *parent = nullptr);
    ~GpioPanel() override;

    int sn() const { return sn_; }
    int pinCount() const { return static_cast<int>(pins_.size()); }
    const QList<digital_io::PinConfig> &pins() const { return pins_; }
    int page() const { return page_; }
    // What the start/stop button shows (a run was asked for and not stopped).
    bool buttonShowsRunning() const { return run_.buttonShowsRunning(); }
    // Whether a worker thread is in use (it may still be ending).
    bool isWorkerAlive() const;
    bool isStopping() const;
    QString errorText() const { return run_.errorText(); }

    digital_io::RunButton *runButton() const { return runButton_; }
    digital_io::PageRow *pageRow() const { return pageRow_; }
    // The current page's blocks: 0 the upper, 1 the lower.
    digital_io::PinBlockTable *block(int i) const { return blocks_[i]; }
    digital_io::PollingLink *link() const { return link_; }

    // The panel's operations, as the widgets call them.
    void setPage(int page);
    void changePinMode(int pin, digital_io::PinMode mode);
    void changePinPullMode(int pin, digital_io::PullMode pull);
    void changePinState(int pin, bool on);
    void changeBlockMode(int firstPin, digital_io::PinMode mode);
    void changeBlockPullMode(int firstPin, digital_io::PullMode pull);
    void changeBlockState(int firstPin, bool high);
    void pressRunButton();

  signals:
    // A level map of the worker was applied (once per polling cycle).
    void levelsArrived();
    // The run is over and the panel idle again.
    void runEnded();

  private:
    void startWorker();
    void stopWorker();
    void sendInit();
    void sendWrite();
    void applyLevels(const QList<int> &levels);
    void settingsChanged() override;
    void refresh();
    void retranslate() override;

    int sn_;
    QList<digital_io::PinConfig> pins_;
    int page_ = 0;

    digital_io::PollingLink *link_ = nullptr;
    digital_io::RunFeedback run_{this, QStringLiteral("GPIO: "), [this] { refresh(); }};
    digital_io::PageRow *pageRow_ = nullptr;
    digital_io::PinBlockTable *blocks_[2] = {nullptr, nullptr};
    digital_io::RunButton *runButton_ = nullptr;
};
