/*
 * Gathers samples into frames: notify() arms a single-shot timer whose timeout runs takeNow(),
 * which drains the mailbox into the rings before it updates the chart and emits arrived().
 */
#include "widgets/adc/adc_chart_feed.h"

#include <algorithm>

AdcChartFeed::AdcChartFeed(AdcWaveformChart *chart, AdcWaveformChart::Rings *rings, QObject *parent)
    : QObject(parent), chart_(chart), rings_(rings) {
    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    connect(&frame_, &QTimer::timeout, this, [this] { takeNow(); });
}

void AdcChartFeed::setMailbox(std::shared_ptr<AdcMailbox> mailbox) {
    mailbox_ = std::move(mailbox);
    frame_.stop();
}

void AdcChartFeed::notify() {
    // A running timer is left alone; restarting it would postpone the frame for as long as notices
    // keep coming.
    if (!frame_.isActive()) frame_.start(chart_->frameIntervalMsecs());
}

std::size_t AdcChartFeed::takeNow() {
    frame_.stop();
    if (!mailbox_) return 0;
    const std::size_t n = mailbox_->take(batch_);
    if (n == 0) return 0;
    taken_ += n;
    for (std::size_t c = 0; c < batch_.size(); ++c)
        if (!batch_[c].empty()) (*rings_)[c].append(batch_[c].data(), batch_[c].size());
    updateTimePoints();
    chart_->scheduleRepaint();
    emit arrived();
    return n;
}

// The longest selected ring decides: sizes 100 and 250 give 250, no selection gives 0.
void AdcChartFeed::updateTimePoints() {
    int n = 0;
    for (int c : chart_->selection())
        if (c >= 0 && c < AdcWaveformChart::kChannels)
            n = std::max(n, (*rings_)[static_cast<std::size_t>(c)].size());
    if (n != chart_->timePointCount()) chart_->setTimePointCount(n);
}
