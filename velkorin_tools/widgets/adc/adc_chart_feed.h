// Brings a run's codes from its mailbox to the ADC chart at the chart's pace.
//
// The sampler tells the panel that codes wait (at most once until they are
// taken); instead of taking them at once, which would wake the interface
// thread at the sampler's rate, the feed takes everything waiting once per
// display frame, appends it to the rings, moves the time axis and asks the
// chart to repaint. So the interface thread wakes at most about twice per
// frame however fast the sampler reads.
#pragma once

#include "widgets/adc/adc_mailbox.h"
#include "widgets/adc/adc_waveform_chart.h"

#include <QObject>
#include <QTimer>

#include <memory>

class AdcChartFeed : public QObject {
    Q_OBJECT
  public:
    // `chart` and `rings` belong to the caller and outlive the feed.
    AdcChartFeed(AdcWaveformChart *chart, AdcWaveformChart::Rings *rings,
                 QObject *parent = nullptr);

    // The mailbox of the current run (none: nothing is taken).
    void setMailbox(std::shared_ptr<AdcMailbox> mailbox);
    // Codes wait in the mailbox: take them at the chart's next frame.
    void notify();
    // Takes everything waiting now (the run ends, or says something).
    // Returns the number of codes taken.
    std::size_t takeNow();
    // The time axis follows the longest selected channel.
    void updateTimePoints();
    // Codes taken so far (benchmarks).
    quint64 codesTaken() const { return taken_; }

  signals:
    // Codes reached the rings.
    void arrived();

  private:
    AdcWaveformChart *chart_;
    AdcWaveformChart::Rings *rings_;
    std::shared_ptr<AdcMailbox> mailbox_;
    AdcMailbox::Batch batch_;  // reused for every take
    QTimer frame_;
    quint64 taken_ = 0;
};
