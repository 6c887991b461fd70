/*
 * Builds the tab and steers its runs through Idle, Sampling and Stopping. Start creates a mailbox
 * and a worker, whose signals come back tagged with the run's id; onData only notifies the feed,
 * while the handlers that end a run drain the mailbox and return to Idle. current_ is the run the
 * panel follows, and runs_ holds those whose worker has not finished, so a run can leave the first
 * and stay in the second. After a change of state or data, refresh derives the buttons and the
 * visible page from the fields.
 */
#include "widgets/adc/adc_ui.h"

#include "l10n/l10n.h"
#include "utils/icons.h"
#include "widgets/adc/adc_logic.h"
#include "widgets/common/message_bar.h"
#include "widgets/common/panel_parts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// A check mark in the channel's colour, shown on a selected chip.
QIcon checkMark(const QColor &colour) {
    // Drawn on 32 pixels and scaled down to the chip's 14-pixel icon size, where the 4-pixel pen
    // comes out about 1.75 pixels wide.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(6, 17);
    tick.lineTo(13, 24);
    tick.lineTo(26, 9);
    p.drawPath(tick);
    return QIcon(pm);
}

}  // namespace

AdcPanel::AdcPanel(int sn, QWidget *parent) : PanelBase(parent), sn_(sn) {
    setObjectName(QStringLiteral("adcPanel"));
    stopGrace_.setSingleShot(true);
    connect(&stopGrace_, &QTimer::timeout, this, &AdcPanel::onStopGrace);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(12);

    QFrame *control = panel_parts::card(QStringLiteral("adcControlCard"));
    auto *controlLayout = new QVBoxLayout(control);
    controlLayout->setContentsMargins(16, 12, 16, 12);
    controlTitle_ = panel_parts::heading();
    controlLayout->addWidget(controlTitle_);
    channelsLabel_ = new QLabel;
    controlLayout->addWidget(channelsLabel_);
    auto *chipRow = new QHBoxLayout;
    chipRow->setSpacing(8);
    for (int c = 0; c < kChannels; ++c) {
        auto *chip = new QPushButton(QStringLiteral("ADC%1").arg(c));
        chip->setObjectName(QStringLiteral("adcChip%1").arg(c));
        chip->setProperty("vkRole", QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setAccessibleName(QStringLiteral("ADC%1").arg(c));
        chip->setIconSize(QSize(14, 14));
        chips_[static_cast<std::size_t>(c)] = chip;
        chipRow->addWidget(chip);
        // The chip shows the selection; the click only asks for a toggle.
        connect(chip, &QPushButton::clicked, this, [this, c] { toggleChannel(c); });
        refreshChip(c);
    }
    chipRow->addStretch();
    controlLayout->addLayout(chipRow);
    auto *buttons = new QHBoxLayout;
    startButton_ = new QPushButton(icons::standard(QStyle::SP_MediaPlay), QString());
    startButton_->setObjectName(QStringLiteral("adcStart"));
    stopButton_ = new QPushButton(icons::standard(QStyle::SP_MediaStop), QString());
    stopButton_->setObjectName(QStringLiteral("adcStop"));
    buttons->addWidget(startButton_);
    buttons->addWidget(stopButton_);
    buttons->addStretch();
    controlLayout->addLayout(buttons);
    connect(startButton_, &QPushButton::clicked, this, &AdcPanel::startAdc);
    connect(stopButton_, &QPushButton::clicked, this, &AdcPanel::stopAdc);
    root->addWidget(control);

    QFrame *chartCard = panel_parts::card(QStringLiteral("adcChartCard"));
    auto *chartLayout = new QVBoxLayout(chartCard);
    chartLayout->setContentsMargins(16, 12, 16, 12);
    chartTitle_ = panel_parts::heading();
    chartLayout->addWidget(chartTitle_);
    chartArea_ = new QStackedWidget;
    placeholder_ = new QLabel;
    placeholder_->setObjectName(QStringLiteral("adcChartPlaceholder"));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setProperty("vkRole", QStringLiteral("placeholder"));
    // Chart and feed get the same rings: what the feed appends, the chart reads in place at its
    // next repaint.
    chart_ = new AdcWaveformChart(&rings_);
    feed_ = new AdcChartFeed(chart_, &rings_, this);
    connect(feed_, &AdcChartFeed::arrived, this, &AdcPanel::refresh);
    chartArea_->addWidget(placeholder_);
    chartArea_->addWidget(chart_);
    chartLayout->addWidget(chartArea_, 1);
    root->addWidget(chartCard, 1);

    // The labels and buttons were built without text and get their first one here.
    retranslate();
    refresh();
}

AdcPanel::~AdcPanel() {
    // Every sampler still running is asked to stop; it finishes its read,
    // closes the board and ends on its own thread. Its signals die with this
    // panel.
    for (const auto &run : std::as_const(runs_)) run->mailbox->requestStop();
}

void AdcPanel::retranslate() {
    using l10n::tr;
    controlTitle_->setText(tr("ADC控制面板"));
    channelsLabel_->setText(tr("选择ADC通道:"));
    startButton_->setText(tr("开始"));
    stopButton_->setText(tr("停止"));
    chartTitle_->setText(tr("ADC波形图"));
    placeholder_->setText(tr("请选择ADC通道并开始采集数据"));
    chart_->setAccessibleName(tr("ADC波形图"));
}

bool AdcPanel::isChartShown() const { return chartArea_->currentWidget() == chart_; }

void AdcPanel::refreshChip(int c) {
    QPushButton *chip = chips_[static_cast<std::size_t>(c)];
    const bool on = selected_.contains(c);
    const QColor colour = AdcWaveformChart::channelColour(c);
    // The click has already flipped the checkable button; this sets it to what selected_ says,
    // which is the state that counts.
    chip->setChecked(on);
    chip->setIcon(on ? checkMark(colour) : QIcon());
    // Channel 0 (F4 43 36 in hex) gives rgba(244,67,54,77), about 30 % opaque, with a border of
    // #f44336. An empty sheet hands an unselected chip back to the inherited style.
    chip->setStyleSheet(
        on ? QStringLiteral(
                 "QPushButton{background:rgba(%1,%2,%3,77);border:1px solid %4;border-radius:14px;"
                 "padding:4px 12px;color:black;}"
                 "QPushButton:focus{border:2px solid #1E3A5F;}")
                 .arg(colour.red())
                 .arg(colour.green())
                 .arg(colour.blue())
                 .arg(colour.name())
           : QString());
}

// While Stopping, both buttons are off: a second run can start only once the sampler has answered
// or the grace time is over.
void AdcPanel::refresh() {
    startButton_->setEnabled(state_ == State::Idle);
    stopButton_->setEnabled(state_ == State::Sampling);
    const bool showChart = !selected_.isEmpty() && chart_->timePointCount() > 0;
    chartArea_->setCurrentWidget(showChart ? static_cast<QWidget *>(chart_) : placeholder_);
}

// Channels are appended in click order, which is also the order of the lines and the legend.
// During a run a toggle changes the chart only, since the worker samples the list it was given at
// Start; a channel added later gets no new codes until the next one.
void AdcPanel::toggleChannel(int channel) {
    if (selected_.contains(channel))
        selected_.removeAll(channel);
    else
        selected_.append(channel);
    refreshChip(channel);
    // The feed keeps no selection of its own, so the chart's has to be set before the axis is
    // worked out.
    chart_->setSelection(selected_);
    // The axis follows the longest chosen channel at once.
    feed_->updateTimePoints();
    refresh();
}

void AdcPanel::clearData() {
    for (AdcSampleRing &ring : rings_) ring.clear();
    // Without time points refresh shows the placeholder, so a new run starts on it until its first
    // codes arrive.
    chart_->setTimePointCount(0);
}

void AdcPanel::startAdc() {
    if (state_ != State::Idle) return;
    if (selected_.isEmpty()) {
        showError(l10n::tr("请至少选择一个ADC通道"));
        return;
    }
    state_ = State::Sampling;
    clearData();
    auto run = std::make_shared<Run>();
    // Ids start at 1 and are not reused; a start that fails keeps its number and counts in
    // runsStarted too.
    run->id = ++runCounter_;
    run->mailbox = std::make_shared<AdcMailbox>();
    try {
        auto *w = new AdcReadWorker(sn_, selected_, l10n::AppLocalization::code(), run->mailbox);
        // The connections capture the id, not the run: a late message of an earlier run then fails
        // isCurrent and cannot change the state of the present one.
        const int id = run->id;
        connect(w, &AdcReadWorker::dataReady, this, [this, id] { onData(id); });
        connect(w, &AdcReadWorker::stopping, this, [this, id] { onStopping(id); });
        connect(w, &AdcReadWorker::failed, this,
                [this, id](const QString &t, int) { onFailed(id, t); });
        connect(w, &AdcReadWorker::succeeded, this,
                [this, id](const QString &t) { onSucceeded(id, t); });
        connect(w, &AdcReadWorker::finished, this, [this, id] { onFinished(id); });
        // Run and mailbox are in place before the worker starts, so its first dataReady finds a
        // current run and a feed that can take the codes.
        current_ = run;
        runs_.insert(id, run);
        feed_->setMailbox(run->mailbox);
        AdcReadWorker::launch(w);
    } catch (const std::exception &e) {
        runs_.remove(run->id);
        current_.reset();
        showError(l10n::tr("启动ADC时发生错误: {0}", {QString::fromUtf8(e.what())}));
        state_ = State::Idle;
    }
    refresh();
}

// Only asks. Either the worker's stopping arrives first and onStopping ends the wait, or the 200
// ms pass and onStopGrace lets the run go.
void AdcPanel::stopAdc() {
    if (state_ != State::Sampling || !current_) return;
    current_->mailbox->requestStop();
    state_ = State::Stopping;
    stopGrace_.start(kStopGraceMsecs);
    refresh();
}

void AdcPanel::onStopGrace() {
    // The sampler is still in a library call: offer Start again; this run
    // ends by itself, and what it still says only shows as a notice.
    if (state_ != State::Stopping) return;
    // Taken while the feed still has the mailbox, so the codes waiting now reach the chart; what
    // the sampler puts there later does not.
    feed_->takeNow();
    feed_->setMailbox(nullptr);
    // From here isCurrent is false for this run, but runs_ keeps it until its finished arrives, so
    // liveRuns still counts it.
    current_.reset();
    state_ = State::Idle;
    refresh();
}

void AdcPanel::onData(int runId) {
    if (isCurrent(runId)) feed_->notify();
}

void AdcPanel::onStopping(int runId) {
    if (!isCurrent(runId)) return;
    // The state turns Idle while the closing message and finished are still to come. If Start is
    // pressed in between, current_ is already the new run and those messages leave its state
    // alone.
    feed_->takeNow();
    // The state can still be Sampling here, when the stop came through the worker's own stop slot
    // rather than the button; then no grace timer runs.
    if (state_ == State::Stopping) stopGrace_.stop();
    state_ = State::Idle;
    refresh();
}

void AdcPanel::onFailed(int runId, const QString &text) {
    // Shown before the check, so a failure of a run already let go is still reported. For the
    // current run, codes read before the failure are then taken to the chart.
    showError(l10n::tr("ADC读取失败: {0}", {text}));
    if (!isCurrent(runId)) return;
    feed_->takeNow();
    stopGrace_.stop();
    state_ = State::Idle;
    refresh();
}

void AdcPanel::onSucceeded(int runId, const QString &text) {
    showSuccess(text);
    if (!isCurrent(runId)) return;
    feed_->takeNow();
    stopGrace_.stop();
    state_ = State::Idle;
    refresh();
}

void AdcPanel::onFinished(int runId) {
    // Removed before the check, because a run that is no longer current has ended as well. The
    // rest must not run for it: it would take the mailbox away from the run that replaced it.
    runs_.remove(runId);
    if (!isCurrent(runId)) return;
    feed_->takeNow();
    feed_->setMailbox(nullptr);
    current_.reset();
    stopGrace_.stop();
    state_ = State::Idle;
    refresh();
}

void AdcPanel::feedForTesting(int channel, const QList<int> &codes) {
    std::vector<int> v(codes.begin(), codes.end());
    // Goes past mailbox and frame timer, so the codes are in the ring on return. The channel is
    // used as an index as it is and must be 0 to 7.
    rings_[static_cast<std::size_t>(channel)].append(v.data(), v.size());
    feed_->updateTimePoints();
    chart_->scheduleRepaint();
    refresh();
}

void AdcPanel::showError(const QString &text) {
    message_bar::failure(this, text);
    emit notified(true, text);
}

void AdcPanel::showSuccess(const QString &text) {
    message_bar::success(this, text);
    emit notified(false, text);
}
