// The DIO test panel of a board with N separate inputs and N outputs (N = 2,
// 4, 8, 16): the inputs as lamps that a polling worker keeps up to date, the
// outputs as switches, each output table with an "all" control. Outputs can
// be set at any time; while the test runs every change sends the levels of
// all outputs, and a start drives them at once.
//
// The 4-in/4-out board presets its switches from the board's power-on levels,
// read on a worker when the panel opens; "开始" waits for that answer. The
// panel keeps its state while its tab is hidden; closing the tab asks the
// worker to stop and never waits for it.
#pragma once

#include "widgets/common/panel_base.h"
#include "widgets/common/pin_types.h"
#include "widgets/common/polling_link.h"

#include <QList>
#include <QWidget>

class QLabel;

namespace digital_io {
class ChannelTable;
class RunButton;
}  // namespace digital_io

class DioPanel : public PanelBase {
    Q_OBJECT
  public:
    DioPanel(int sn, int channels, QWidget *parent = nullptr);

    int sn() const { return sn_; }
    int channels() const { return static_cast<int>(outputs_.size()); }
    const QList<digital_io::PinState> &inputs() const { return inputs_; }
    const QList<digital_io::PinState> &outputs() const { return outputs_; }
    bool buttonShowsRunning() const { return run_.buttonShowsRunning(); }
    bool isWorkerAlive() const;
    bool isPresetPending() const { return presetPending_; }
    QString errorText() const { return run_.errorText(); }

    digital_io::RunButton *runButton() const { return runButton_; }
    const QList<digital_io::ChannelTable *> &inputTables() const { return inputTables_; }
    const QList<digital_io::ChannelTable *> &outputTables() const { return outputTables_; }
    digital_io::PollingLink *link() const { return link_; }

    void changeOutput(int channel, bool on);
    void changeOutputs(int first, int count, bool high);
    void pressRunButton();

  signals:
    void inputsArrived();
    void runEnded();
    void presetDone();

  private:
    void startWorker();
    void sendWrite();
    void applyInputs(const QList<int> &levels);
    void applyPreset(const QList<bool> &levels);
    void refresh();
    void retranslate() override;

    int sn_;
    QList<digital_io::PinState> inputs_;
    QList<digital_io::PinState> outputs_;
    QList<bool> touched_;  // outputs the user set before the preset answered
    bool presetPending_ = false;

    digital_io::PollingLink *link_ = nullptr;
    digital_io::RunFeedback run_{this, QStringLiteral("DIO: "), [this] { refresh(); }};
    QList<digital_io::ChannelTable *> inputTables_;
    QList<digital_io::ChannelTable *> outputTables_;
    QLabel *inputTitle_ = nullptr;
    QLabel *outputTitle_ = nullptr;
    digital_io::RunButton *runButton_ = nullptr;
};
