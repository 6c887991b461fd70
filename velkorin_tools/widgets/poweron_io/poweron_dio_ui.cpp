/*
 * Edits the level each output takes at power-up and exchanges these levels with the board.
 * outputs_ holds them, indexed by output number from 0; the tables' signals change it, and
 * refresh() hands each table its slice back. The execute methods collect their arguments, call
 * begin() and start a worker, whose reply ends in finish(), which frees the panel and reports the
 * result. running_ admits one operation at a time.
 */
#include "widgets/poweron_io/poweron_dio_ui.h"

#include "l10n/l10n.h"
#include "utils/dialogs.h"
#include "widgets/common/channel_table.h"
#include "widgets/poweron_io/poweron_io_logic.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

using namespace digital_io;

namespace {
constexpr double kSwitchScale = 0.6;
}  // namespace

PoweronDioPanel::PoweronDioPanel(int sn, std::int64_t firmwareVersion, int outputs, QWidget *parent)
    : PanelBase(parent), sn_(sn), legacy_(isLegacyPoweron(firmwareVersion)) {
    // A count of 0 or less becomes 1, which keeps the list size valid and gives the panel at least
    // one table.
    const int n = std::max(1, outputs);
    // High is only the starting value on screen, not something read from the board. Until a read
    // succeeds, a write sends high for the outputs the user has not touched.
    outputs_ = QList<PinState>(n, PinState::high);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(12);
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("poweronCard"));
    auto *body = new QVBoxLayout(frame);
    body->setContentsMargins(12, 8, 12, 12);
    body->setSpacing(8);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(frame);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ArrowLeft).pixmap(18, 18));
    head->addWidget(icon);
    title_ = new QLabel(frame);
    title_->setTextFormat(Qt::PlainText);
    QFont f = title_->font();
    f.setBold(true);
    title_->setFont(f);
    title_->setProperty("vkRole", QStringLiteral("cardTitle"));
    head->addWidget(title_);
    head->addStretch(1);
    body->addLayout(head);
    // Tables hold up to 8 outputs: 16 give two tables, starting at 0 and 8, while 4 give a single
    // table of 4. The std::min below shortens the last table when the count is not a multiple of
    // 8.
    const int perTable = n > 8 ? 8 : n;
    for (int first = 0; first < n; first += perTable) {
        auto *t =
            new ChannelTable(ChannelTable::Side::Outputs, first, std::min(perTable, n - first),
                             frame, kSwitchScale, n == 2 ? 6 : 12);
        body->addWidget(t, 1);
        tables_ << t;
        connect(t, &ChannelTable::levelFlipped, this, &PoweronDioPanel::changeOutput);
        connect(t, &ChannelTable::allLevelChosen, this, &PoweronDioPanel::changeOutputs);
    }
    column->addWidget(frame, 1);
    buttons_ = new PoweronButtons(legacy_, this);
    connect(buttons_, &PoweronButtons::writeClicked, this, &PoweronDioPanel::executeWrite);
    connect(buttons_, &PoweronButtons::readClicked, this, &PoweronDioPanel::executeRead);
    connect(buttons_, &PoweronButtons::restoreClicked, this, &PoweronDioPanel::executeDefault);
    column->addWidget(buttons_);
    refresh();
    retranslate();
}

void PoweronDioPanel::changeOutput(int channel, bool on) {
    if (channel < 0 || channel >= outputs_.size()) return;
    outputs_[channel] = on ? PinState::high : PinState::low;
    refresh();
}

// The range is cut at the last output: first 8 and count 8 on 12 outputs would set 8 to 11. Only
// the upper end is checked, so first must not be negative.
void PoweronDioPanel::changeOutputs(int first, int count, bool high) {
    for (int ch = first; ch < first + count && ch < outputs_.size(); ++ch)
        outputs_[ch] = high ? PinState::high : PinState::low;
    refresh();
}

// Called before the worker is started, so that isBusy() already refuses another operation.
void PoweronDioPanel::begin(Operation operation) {
    running_ = operation;
    buttons_->setRunning(operation);
}

void PoweronDioPanel::finish(const QVariantMap &reply, const QString &successText) {
    // The worker has ended: the panel is free again before any dialog shows.
    running_ = Operation::none;
    buttons_->setRunning(Operation::none);
    if (reply.contains(QStringLiteral("error")))
        dialogs::showMessage(this, dialogs::Kind::Error,
                             reply.value(QStringLiteral("error")).toString());
    else
        dialogs::showMessage(this, dialogs::Kind::Success, successText);
    emit operationDone();
}

// Sends all outputs, not just the changed ones. Mode and pull are fixed to output and no pull;
// only the level comes from the switches.
void PoweronDioPanel::executeWrite() {
    if (isBusy()) return;
    PoweronSetArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.legacy = legacy_;
    for (int i = 0; i < outputs_.size(); ++i)
        args.settings << ffi::SetIoStruct{i, ffi::IoMode::output, ffi::IoPull::noPull,
                                          toIoState(outputs_[i])};
    begin(Operation::writing);
    runPoweronSet(this, args,
                  [this](const QVariantMap &reply) { finish(reply, l10n::tr("写入成功")); });
}

// Legacy boards have no read button; the check here also covers direct calls, as the method is
// public.
void PoweronDioPanel::executeRead() {
    if (isBusy() || legacy_) return;
    PoweronGetArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    for (int i = 0; i < outputs_.size(); ++i) args.pins << ffi::GetIoStruct{i};
    begin(Operation::reading);
    runPoweronGet(this, args, [this](const QVariantMap &reply) {
        // A pin the panel does not show is left alone.
        for (const ffi::GetIoResult &r : resultsOf(reply))
            if (r.pin >= 0 && r.pin < outputs_.size()) outputs_[r.pin] = fromIoState(r.state);
        // The switches are updated before finish() shows its message, so they already display the
        // levels it refers to.
        refresh();
        finish(reply, l10n::tr("读取成功"));
    });
}

// Leaves outputs_ as it is: the switches keep their positions, and the restored levels appear only
// after a read.
void PoweronDioPanel::executeDefault() {
    if (isBusy() || legacy_) return;
    PoweronDefaultArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    begin(Operation::resetting);
    runPoweronDefault(
        this, args, [this](const QVariantMap &reply) { finish(reply, l10n::tr("恢复默认成功")); });
}

void PoweronDioPanel::refresh() {
    // Each table gets the part it covers, so one with first 8 and count 8 receives outputs 8 to
    // 15. std::as_const keeps the loop from detaching the Qt list.
    for (ChannelTable *t : std::as_const(tables_))
        t->showLevels(outputs_.mid(t->first(), t->count()));
}

void PoweronDioPanel::retranslate() {
    title_->setText(l10n::tr("输出端"));
    for (ChannelTable *t : std::as_const(tables_)) t->retranslate();
    buttons_->retranslate();
}
