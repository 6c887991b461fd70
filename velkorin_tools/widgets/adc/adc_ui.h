// The ADC tab of one board: choose any of the eight channels with their
// chips, start and stop sampling, and watch the chosen channels on the chart.
//
// Every Start is a run of its own: a new sampler (AdcReadWorker) with a new
// mailbox, and the panel keeps the state of each run apart, so what one run
// says (or a stop meant for one) never touches another. Stopping is always
// cooperative: the sampler is asked, finishes its read, closes the board and
// ends; closing the tab asks the same and leaves the rest to the sampler.
//
// The panel keeps the last AdcSampleRing::kCapacity codes of each channel;
// the chart draws the chosen ones and the time axis follows the longest of
// them at once, also when a chip is toggled.
#pragma once

#include "widgets/adc/adc_chart_feed.h"
#include "widgets/adc/adc_mailbox.h"
#include "widgets/adc/adc_sample_ring.h"
#include "widgets/adc/adc_waveform_chart.h"
#include "widgets/common/panel_base.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;

class AdcPanel : public PanelBase {
    Q_OBJECT
  public:
    enum class State {
        Idle,      // Start offered
        Sampling,  // Stop offered
        Stopping,  // Stop pressed; Start returns once the sampler saw it
    };
    static constexpr int kChannels = AdcWaveformChart::kChannels;
    // How long Stop waits for the sampler to see the request before the panel
    // offers Start again (the sampler still ends by itself and closes the
    // board; its later messages only show as notices).
    static constexpr int kStopGraceMsecs = 200;

    explicit AdcPanel(int sn, QWidget *parent = nullptr);
    ~AdcPanel() override;

    int sn() const { return sn_; }
    State state() const { return state_; }
    bool isRunning() const { return state_ == State::Sampling; }
    const QList<int> &selectedChannels() const { return selected_; }
    const AdcSampleRing &samples(int channel) const {
        return rings_.at(static_cast<std::size_t>(channel));
    }
    QList<double> timePoints() const { return chart_->timePoints(); }
    // Runs started so far, and those whose sampler has not ended yet.
    int runsStarted() const { return runCounter_; }
    int liveRuns() const { return static_cast<int>(runs_.size()); }

    QPushButton *chip(int channel) const { return chips_.at(static_cast<std::size_t>(channel)); }
    QPushButton *startButton() const { return startButton_; }
    QPushButton *stopButton() const { return stopButton_; }
    AdcWaveformChart *chart() const { return chart_; }
    bool isChartShown() const;
    QLabel *placeholder() const { return placeholder_; }

    // Tests and benchmarks: codes for the chart as if a run had sampled them.
    void feedForTesting(int channel, const QList<int> &codes);

  signals:
    // Every notice the panel puts in the message bar, as it puts it there.
    void notified(bool failure, const QString &text);

  private:
    struct Run {
        int id = 0;
        std::shared_ptr<AdcMailbox> mailbox;
    };

    void toggleChannel(int channel);
    void startAdc();
    void stopAdc();
    void clearData();
    bool isCurrent(int runId) const { return current_ && current_->id == runId; }

    void onData(int runId);
    void onStopping(int runId);
    void onFailed(int runId, const QString &text);
    void onSucceeded(int runId, const QString &text);
    void onFinished(int runId);
    void onStopGrace();

    void showError(const QString &text);
    void showSuccess(const QString &text);
    void refresh();
    void refreshChip(int channel);
    void retranslate() override;

    int sn_;
    State state_ = State::Idle;
    QList<int> selected_;
    AdcWaveformChart::Rings rings_;
    int runCounter_ = 0;
    std::shared_ptr<Run> current_;
    QHash<int, std::shared_ptr<Run>> runs_;  // samplers not yet ended
    QTimer stopGrace_;

    QLabel *controlTitle_ = nullptr;
    QLabel *channelsLabel_ = nullptr;
    std::array<QPushButton *, kChannels> chips_{};
    QPushButton *startButton_ = nullptr;
    QPushButton *stopButton_ = nullptr;
    QLabel *chartTitle_ = nullptr;
    QStackedWidget *chartArea_ = nullptr;
    QLabel *placeholder_ = nullptr;
    AdcWaveformChart *chart_ = nullptr;
    AdcChartFeed *feed_ = nullptr;
};
