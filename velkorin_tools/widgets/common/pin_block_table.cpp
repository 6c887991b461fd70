/*
 * Lays out eight pin columns between a label column and an "all" column, and moves data in two
 * separate directions. Downwards, showOnBlocks() cuts a panel's pin list into eights and
 * showPins() writes them into the existing widgets. Upwards, a user's choice leaves as a signal
 * carrying a pin number or the block's first pin, and is not stored here. first_ is read at the
 * moment a signal or a text is made, so setFirstPin() can rebind the cells without new widgets or
 * connections.
 */
#include "widgets/common/pin_block_table.h"

#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "widgets/common/all_level_control.h"
#include "widgets/common/cell_label.h"
#include "widgets/common/choice_box.h"
#include "widgets/common/panel_parts.h"
#include "widgets/common/pin_lamp.h"
#include "widgets/common/upright_switch.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QtDebug>

#include <optional>

namespace digital_io {

namespace {

// The PinMode number is each option's value, so a chosen value casts straight back to PinMode in
// the signal handlers.
QList<ChoiceBox::Option> modeOptions(bool openDrain) {
    QList<ChoiceBox::Option> o{
        {int(PinMode::input), QString::fromUtf8(modeSource(PinMode::input))},
        {int(PinMode::output), QString::fromUtf8(modeSource(PinMode::output))}};
    if (openDrain)
        o.append({int(PinMode::open_drain), QString::fromUtf8(modeSource(PinMode::open_drain))});
    return o;
}

QList<ChoiceBox::Option> pullOptions() {
    return {{int(PullMode::up), QString::fromUtf8(pullSource(PullMode::up))},
            {int(PullMode::down), QString::fromUtf8(pullSource(PullMode::down))},
            {int(PullMode::none), QString::fromUtf8(pullSource(PullMode::none))}};
}

}  // namespace

// Grid columns are 0 for the row labels, 1 to kPinsPerBlock for the pins and kPinsPerBlock + 1 for
// the "all" cells; with 8 pins that is 0, 1-8 and 9. Only the pin columns stretch, so extra width
// goes to them.
PinBlockTable::PinBlockTable(int firstPin, QWidget *parent, double switchScale)
    : QWidget(parent), first_(firstPin) {
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    grid->setColumnMinimumWidth(0, kLabelWidth);
    grid->setColumnMinimumWidth(kPinsPerBlock + 1, kAllWidth);
    for (int c = 1; c <= kPinsPerBlock; ++c) grid->setColumnStretch(c, 1);

    // The header row's grey band, under the header labels.
    auto *band = new QFrame(this);
    // Made before the header labels, because later siblings are stacked on top; created
    // afterwards, the band would cover them.
    band->setProperty("vkRole", QStringLiteral("headerBand"));
    grid->addWidget(band, 0, 0, 1, kPinsPerBlock + 2);
    headerLabel_ = cellLabel(QString(), this, true);
    grid->addWidget(headerLabel_, 0, 0);
    allHeader_ = cellLabel(QString(), this, true);
    grid->addWidget(allHeader_, 0, kPinsPerBlock + 1);

    // The row labels read the same in both languages. The three rows share
    // the table's height; the header takes what it needs.
    grid->addWidget(cellLabel(QStringLiteral("模式"), this), 1, 0);
    grid->addWidget(cellLabel(QStringLiteral("内部电阻"), this), 2, 0);
    grid->addWidget(cellLabel(QStringLiteral("状态"), this), 3, 0);

    for (int i = 0; i < kPinsPerBlock; ++i) {
        Cell &c = cells_[i];
        c.name = cellLabel(QString(), this, true);
        c.name->setMinimumHeight(26);
        grid->addWidget(c.name, 0, i + 1);
        c.mode = new ChoiceBox(this);
        c.mode->setOptions(modeOptions(false));
        grid->addWidget(c.mode, 1, i + 1, Qt::AlignVCenter);
        c.pull = new ChoiceBox(this);
        c.pull->setOptions(pullOptions());
        grid->addWidget(c.pull, 2, i + 1, Qt::AlignVCenter);
        // A screen reader on Linux names a drop-down by its current item
        // ("输入"); no visible label names one box alone ("模式" names a row,
        // "P0" a column), so each box gets a hidden label of its own.
        c.modeLabel = panel_parts::readerLabel(c.mode);
        c.pullLabel = panel_parts::readerLabel(c.pull);
        // Lamp and switch share one cell, and showPins() decides which of them is visible; until
        // its first call the lamp shows low and the switch is hidden.
        c.state = new QWidget(this);
        auto *box = new QHBoxLayout(c.state);
        box->setContentsMargins(0, 0, 0, 0);
        c.lamp = new PinLamp(PinLamp::Look::Low, c.state);
        c.levelSwitch = new UprightSwitch(c.state, switchScale);
        c.levelSwitch->hide();
        box->addWidget(c.lamp, 0, Qt::AlignCenter);
        box->addWidget(c.levelSwitch, 0, Qt::AlignCenter);
        grid->addWidget(c.state, 3, i + 1);
        // The handlers capture the column i, not a pin number: with first_ at 8, column i = 2
        // reports pin 10, and after setFirstPin(16) the same connection reports 18.
        connect(c.mode, &ChoiceBox::chosen, this,
                [this, i](int v) { emit modeChosen(first_ + i, PinMode(v)); });
        connect(c.pull, &ChoiceBox::chosen, this,
                [this, i](int v) { emit pullChosen(first_ + i, PullMode(v)); });
        // clicked is not emitted by setChecked(), so levels written by showPins() are not reported
        // back as user flips.
        connect(c.levelSwitch, &QAbstractButton::clicked, this,
                [this, i](bool on) { emit levelFlipped(first_ + i, on); });
    }
    allMode_ = new ChoiceBox(this);
    allMode_->setOptions(modeOptions(false));
    grid->addWidget(allMode_, 1, kPinsPerBlock + 1, Qt::AlignVCenter);
    allPull_ = new ChoiceBox(this);
    allPull_->setOptions(pullOptions());
    grid->addWidget(allPull_, 2, kPinsPerBlock + 1, Qt::AlignVCenter);
    allModeLabel_ = panel_parts::readerLabel(allMode_);
    allPullLabel_ = panel_parts::readerLabel(allPull_);
    allLevel_ = new AllLevelControl(this, switchScale);
    grid->addWidget(allLevel_, 3, kPinsPerBlock + 1);
    connect(allMode_, &ChoiceBox::chosen, this,
            [this](int v) { emit allModeChosen(first_, PinMode(v)); });
    connect(allPull_, &ChoiceBox::chosen, this,
            [this](int v) { emit allPullChosen(first_, PullMode(v)); });
    connect(allLevel_, &AllLevelControl::levelChosen, this,
            [this](bool high) { emit allLevelChosen(first_, high); });
    for (int r = 1; r <= 3; ++r) grid->setRowStretch(r, 1);
    updateNames();
    retranslate();
}

// Changes the names and spoken texts only; the cells keep the former pins' values until the next
// showPins().
void PinBlockTable::setFirstPin(int first) {
    if (first == first_) return;
    first_ = first;
    updateNames();
    retranslate();
}

QString PinBlockTable::range() const {
    return QStringLiteral("P%1-P%2").arg(first_).arg(first_ + kPinsPerBlock - 1);
}

void PinBlockTable::updateNames() {
    for (int i = 0; i < kPinsPerBlock; ++i)
        cells_[i].name->setText(QStringLiteral("P%1").arg(first_ + i));
}

// Writes each pin into its column while working out what the "all" column can show: one value if
// the eight agree, none if they differ. A short `eight` is filled up with default PinConfig
// values, which count in that comparison too.
void PinBlockTable::showPins(const QList<PinConfig> &eight, bool openDrainOffered) {
    QList<PinState> driven;
    std::optional<PinMode> commonMode;
    std::optional<PullMode> commonPull;
    bool modesDiffer = false, pullsDiffer = false;
    for (int i = 0; i < kPinsPerBlock; ++i) {
        const PinConfig pin = i < eight.size() ? eight[i] : PinConfig{};
        Cell &c = cells_[i];
        // The options come before the value, so that the value has an item to select. With the
        // setting off and one pin in open drain, that pin's box offers three modes and the others
        // two.
        c.mode->setOptions(modeOptions(openDrainOffered || pin.mode == PinMode::open_drain));
        c.mode->setValue(int(pin.mode));
        c.pull->setValue(int(pin.pull));
        const bool drivenPin = isDriven(pin.mode);
        if (drivenPin) {
            driven << pin.level;
            c.levelSwitch->setChecked(pin.level == PinState::high);
        } else {
            c.lamp->setHigh(pin.level == PinState::high);
        }
        // Hide first, so the cell never shows both for a moment.
        if (drivenPin) {
            c.lamp->hide();
            c.levelSwitch->show();
        } else {
            c.levelSwitch->hide();
            c.lamp->show();
        }
        // The first pin sets the reference, so both optionals are filled before they are
        // dereferenced, here and after the loop.
        if (i == 0) {
            commonMode = pin.mode;
            commonPull = pin.pull;
        } else {
            modesDiffer = modesDiffer || pin.mode != *commonMode;
            pullsDiffer = pullsDiffer || pin.pull != *commonPull;
        }
    }
    // The "all" box needs the open-drain item only when it has to show it: with the setting off,
    // eight open-drain pins add it, while seven plus one input leave the box without the item and
    // without a value.
    const bool allOpenDrain = !modesDiffer && commonMode == PinMode::open_drain;
    allMode_->setOptions(modeOptions(openDrainOffered || allOpenDrain));
    allMode_->setValue(modesDiffer ? std::nullopt : std::optional<int>(int(*commonMode)));
    allPull_->setValue(pullsDiffer ? std::nullopt : std::optional<int>(int(*commonPull)));
    allLevel_->setShow(AllLevelControl::showFor(driven));
}

void PinBlockTable::retranslate() {
    using l10n::tr;
    headerLabel_->setText(tr("引脚名称"));
    allHeader_->setText(tr("全部"));
    for (int i = 0; i < kPinsPerBlock; ++i) {
        Cell &c = cells_[i];
        const QString pin = QStringLiteral("P%1").arg(first_ + i);
        c.mode->retranslate();
        c.pull->retranslate();
        // The names include the pin number, which is why setFirstPin() runs this too. The hidden
        // labels below copy these names, so they have to be filled afterwards.
        c.mode->setAccessibleName(tr("{0} 模式", {pin}));
        c.pull->setAccessibleName(tr("{0} 内部电阻", {pin}));
        c.modeLabel->setText(c.mode->accessibleName());
        c.pullLabel->setText(c.pull->accessibleName());
        c.lamp->setAccessibleName(tr("{0} 电平", {pin}));
        c.levelSwitch->setAccessibleName(tr("{0} 电平", {pin}));
        c.lamp->retranslate();
    }
    allMode_->retranslate();
    allPull_->retranslate();
    allMode_->setAccessibleName(tr("{0} 全部模式", {range()}));
    allPull_->setAccessibleName(tr("{0} 全部内部电阻", {range()}));
    allModeLabel_->setText(allMode_->accessibleName());
    allPullLabel_->setText(allPull_->accessibleName());
    allLevel_->setRange(range());
}

// The setting is read once, so both blocks draw from the same answer. A null block is skipped;
// with 12 pins, a block starting at 8 gets pins 8-11 and four default ones.
void PinBlockTable::showOnBlocks(PinBlockTable *const (&blocks)[2], const QList<PinConfig> &pins) {
    const bool openDrain = Settings::instance().getGpioOpenDrainEnabled();
    for (PinBlockTable *b : blocks) {
        if (b == nullptr) continue;
        QList<PinConfig> eight;
        for (int i = 0; i < kPinsPerBlock; ++i) {
            const int pin = b->firstPin() + i;
            eight << (pin < pins.size() ? pins[pin] : PinConfig{});
        }
        b->showPins(eight, openDrain);
    }
}

void PinBlockTable::logOpenDrainSetting() {
    const bool openDrain = Settings::instance().getGpioOpenDrainEnabled();
    qDebug().noquote() << QStringLiteral("设置已变更，刷新GPIO面板，开漏模式：") +
                              (openDrain ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace digital_io
