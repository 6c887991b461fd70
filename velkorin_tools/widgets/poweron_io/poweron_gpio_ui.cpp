/*
 * Edits the mode, pull and level each pin takes at power-up, and writes, reads or restores them
 * through workers. pins_ holds the pins of all pages, while the two blocks show only those that
 * page_ selects. The change methods take pin numbers that count across the whole board, update
 * pins_ and call refresh(), which redraws the blocks from it. An operation lasts from begin() to
 * the finish() in its reply callback, and no second one starts in between.
 */
#include "widgets/poweron_io/poweron_gpio_ui.h"

#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "utils/dialogs.h"
#include "widgets/common/page_row.h"
#include "widgets/common/pin_block_table.h"
#include "widgets/poweron_io/poweron_io_logic.h"

#include <QFrame>
#include <QVBoxLayout>
#include <QtDebug>

using namespace digital_io;

PoweronGpioPanel::PoweronGpioPanel(int sn, std::int64_t firmwareVersion, int pinCount,
                                   QWidget *parent)
    : PanelBase(parent), sn_(sn), legacy_(isLegacyPoweron(firmwareVersion)) {
    // A smaller pinCount is raised to one full block, so the first block has an entry in pins_ for
    // each of its rows.
    pins_.resize(std::max(kPinsPerBlock, pinCount));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    // this-> is needed because the parameter pinCount hides the method. When everything fits on
    // one page no row is created, which is why setPage() tests pageRow_.
    if (pageCount(this->pinCount()) > 1) {
        pageRow_ = new PageRow(this->pinCount(), this);
        connect(pageRow_, &PageRow::pageChosen, this, &PoweronGpioPanel::setPage);
        column->addWidget(pageRow_);
    }
    for (int i = 0; i < 2; ++i) {
        auto *frame = new QFrame(this);
        frame->setObjectName(QStringLiteral("pinFrame"));
        auto *inner = new QVBoxLayout(frame);
        inner->setContentsMargins(8, 8, 8, 8);
        // The second block starts where the first ends and can lie past the last pin on a small
        // board; the change methods therefore check the pin number themselves.
        blocks_[i] = new PinBlockTable(i * kPinsPerBlock, frame);
        inner->addWidget(blocks_[i]);
        column->addWidget(frame, 1);
        PinBlockTable *b = blocks_[i];
        connect(b, &PinBlockTable::modeChosen, this, &PoweronGpioPanel::changePinMode);
        connect(b, &PinBlockTable::pullChosen, this, &PoweronGpioPanel::changePinPullMode);
        connect(b, &PinBlockTable::levelFlipped, this, &PoweronGpioPanel::changePinState);
        connect(b, &PinBlockTable::allModeChosen, this, &PoweronGpioPanel::changeBlockMode);
        connect(b, &PinBlockTable::allPullChosen, this, &PoweronGpioPanel::changeBlockPullMode);
        connect(b, &PinBlockTable::allLevelChosen, this, &PoweronGpioPanel::changeBlockState);
    }
    buttons_ = new PoweronButtons(legacy_, this);
    connect(buttons_, &PoweronButtons::writeClicked, this, &PoweronGpioPanel::executeWrite);
    connect(buttons_, &PoweronButtons::readClicked, this, &PoweronGpioPanel::getDeviceStatus);
    connect(buttons_, &PoweronButtons::restoreClicked, this, &PoweronGpioPanel::restoreDefault);
    column->addWidget(buttons_);

    // Comes after the blocks and buttons are built, since settingsChanged(), refresh() and
    // retranslate() all use them.
    watchSettings();
    refresh();
    retranslate();
}

PoweronGpioPanel::~PoweronGpioPanel() {
    // A running operation finishes on the board by itself; its reply is dropped.
}

void PoweronGpioPanel::setPage(int page) {
    if (page < 0 || page >= pageCount(pinCount()) || page == page_) return;
    // Set before the page row is told: should the row report the same page back through
    // pageChosen, the check above ends the round trip.
    page_ = page;
    if (pageRow_) pageRow_->setPage(page);
    // Only the window moves. pins_ is untouched, so edits made on one page are still there after
    // visiting another.
    blocks_[0]->setFirstPin(page * kPinsPerPage);
    blocks_[1]->setFirstPin(page * kPinsPerPage + kPinsPerBlock);
    refresh();
}

// Pull and level keep their values, so a pin switched to an undriven mode and back shows its
// earlier level again.
void PoweronGpioPanel::changePinMode(int pin, PinMode mode) {
    if (pin < 0 || pin >= pinCount()) return;
    pins_[pin].mode = mode;
    refresh();
}

void PoweronGpioPanel::changePinPullMode(int pin, PullMode pull) {
    if (pin < 0 || pin >= pinCount()) return;
    pins_[pin].pull = pull;
    refresh();
}

// A level can be set only on a pin whose mode drives it; for other pins the call changes nothing.
void PoweronGpioPanel::changePinState(int pin, bool on) {
    if (pin < 0 || pin >= pinCount() || !isDriven(pins_[pin].mode)) return;
    pins_[pin].level = on ? PinState::high : PinState::low;
    refresh();
}

// firstPin is a board-wide number, and the loop stops at the last pin if the block reaches past
// it.
void PoweronGpioPanel::changeBlockMode(int firstPin, PinMode mode) {
    for (int pin = firstPin; pin < firstPin + kPinsPerBlock && pin < pinCount(); ++pin)
        pins_[pin].mode = mode;
    refresh();
}

void PoweronGpioPanel::changeBlockPullMode(int firstPin, PullMode pull) {
    for (int pin = firstPin; pin < firstPin + kPinsPerBlock && pin < pinCount(); ++pin)
        pins_[pin].pull = pull;
    refresh();
}

// Pins that are not driven are skipped: in a block with two driven pins, choosing high for all
// changes just those two.
void PoweronGpioPanel::changeBlockState(int firstPin, bool high) {
    for (int pin = firstPin; pin < firstPin + kPinsPerBlock && pin < pinCount(); ++pin)
        if (isDriven(pins_[pin].mode)) pins_[pin].level = high ? PinState::high : PinState::low;
    refresh();
}

void PoweronGpioPanel::begin(Operation operation) {
    running_ = operation;
    buttons_->setRunning(operation);
}

void PoweronGpioPanel::finish(const QVariantMap &reply) {
    // Kept because running_ is cleared before the message, whose text depends on which operation
    // has ended.
    const Operation done = running_;
    running_ = Operation::none;
    buttons_->setRunning(Operation::none);
    if (reply.contains(QStringLiteral("error"))) {
        dialogs::showMessage(this, dialogs::Kind::Error,
                             reply.value(QStringLiteral("error")).toString());
    } else {
        const QString text = done == Operation::writing     ? l10n::tr("写入成功")
                             : done == Operation::reading   ? l10n::tr("读取成功")
                             : done == Operation::resetting ? l10n::tr("恢复默认成功")
                                                            : l10n::tr("操作成功");
        dialogs::showMessage(this, dialogs::Kind::Success, text);
    }
    emit operationDone();
}

void PoweronGpioPanel::executeWrite() {
    if (isBusy()) return;
    PoweronSetArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.legacy = legacy_;
    // Writes the pins of all pages, not just the visible one, and includes the stored level of
    // pins that are not driven.
    for (int pin = 0; pin < pinCount(); ++pin)
        args.settings << ffi::SetIoStruct{pin, toIoMode(pins_[pin].mode), toIoPull(pins_[pin].pull),
                                          toIoState(pins_[pin].level)};
    begin(Operation::writing);
    runPoweronSet(this, args, [this](const QVariantMap &reply) { finish(reply); });
}

// Overwrites unsaved edits: mode, pull and level are replaced together for each pin in the reply.
void PoweronGpioPanel::getDeviceStatus() {
    if (isBusy() || legacy_) return;
    PoweronGetArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    for (int pin = 0; pin < pinCount(); ++pin) args.pins << ffi::GetIoStruct{pin};
    begin(Operation::reading);
    runPoweronGet(this, args, [this](const QVariantMap &reply) {
        for (const ffi::GetIoResult &r : resultsOf(reply)) {
            // Guards the index into pins_: results for pins outside the panel are dropped, and
            // pins without a result keep their settings.
            if (r.pin < 0 || r.pin >= pinCount()) continue;
            pins_[r.pin] = PinConfig{fromIoMode(r.mode), fromIoPull(r.pull), fromIoState(r.state)};
        }
        refresh();
        finish(reply);
    });
}

// Does not touch pins_, so the blocks go on showing the previous settings until the next read.
void PoweronGpioPanel::restoreDefault() {
    if (isBusy() || legacy_) return;
    PoweronDefaultArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    begin(Operation::resetting);
    runPoweronDefault(this, args, [this](const QVariantMap &reply) { finish(reply); });
}

// The pin settings themselves do not change here; the blocks are only drawn again from pins_.
void PoweronGpioPanel::settingsChanged() {
    refresh();
    PinBlockTable::logOpenDrainSetting();
}

// Both blocks get the complete pin list, not a slice as in the output panel, so their first pins
// must be up to date before this runs; setPage() keeps that order.
void PoweronGpioPanel::refresh() { PinBlockTable::showOnBlocks(blocks_, pins_); }

void PoweronGpioPanel::retranslate() {
    for (PinBlockTable *b : blocks_) b->retranslate();
    buttons_->retranslate();
}
