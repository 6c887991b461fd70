/*
 * Lays out a name row over a state row once, in the constructor, then updates the same widgets in
 * place. Levels come in through showLevels, which sets the lamps or switches and the "all"
 * control; user clicks go out as levelFlipped and allLevelChosen, carrying board channel numbers
 * rather than cell indexes. Texts are filled by retranslate, which reads the channel names back
 * from their labels, so the cells must exist before it runs.
 */
#include "widgets/common/channel_table.h"

#include "l10n/l10n.h"
#include "widgets/common/all_level_control.h"
#include "widgets/common/cell_label.h"
#include "widgets/common/pin_lamp.h"
#include "widgets/common/upright_switch.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>

namespace digital_io {

ChannelTable::ChannelTable(Side side, int first, int count, QWidget *parent, double switchScale,
                           int channelStretch)
    : QWidget(parent), side_(side), first_(first) {
    setObjectName(QStringLiteral("channelTable"));
    setAttribute(Qt::WA_StyledBackground);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(1, 1, 1, 1);
    grid->setSpacing(0);
    const int allColumn = count + 1;
    // Label and "all" columns take 2 parts each; the channels share theirs.
    grid->setColumnStretch(0, 2 * count);
    // The outer columns are multiplied by count so each channel can take the whole channelStretch:
    // 8 channels at 12 give 16 : 96 : 16, that is 2 : 12 : 2.
    for (int c = 1; c <= count; ++c) grid->setColumnStretch(c, channelStretch);
    grid->setColumnStretch(allColumn, 2 * count);

    // Made before the header labels, because later siblings stack above earlier ones and the band
    // would otherwise cover the texts.
    auto *band = new QFrame(this);
    band->setProperty("vkRole", QStringLiteral("headerBand"));
    grid->addWidget(band, 0, 0, 1, count + 2);
    header_ = cellLabel(QString(), this, true);
    header_->setMinimumHeight(28);
    grid->addWidget(header_, 0, 0);
    stateLabel_ = cellLabel(QString(), this, false);
    grid->addWidget(stateLabel_, 1, 0);
    for (int i = 0; i < count; ++i) {
        Cell c;
        c.name = cellLabel(QString(), this, true);
        c.name->setText(prefix() + QString::number(first + i));
        grid->addWidget(c.name, 0, i + 1);
        if (side == Side::Inputs) {
            c.lamp = new PinLamp(PinLamp::Look::Low, this);
            grid->addWidget(c.lamp, 1, i + 1, Qt::AlignCenter);
        } else {
            c.levelSwitch = new UprightSwitch(this, switchScale);
            grid->addWidget(c.levelSwitch, 1, i + 1, Qt::AlignCenter);
            const int channel = first + i;
            // clicked, unlike toggled, is not emitted by setChecked, so levels written by
            // showLevels do not come back as user choices.
            connect(c.levelSwitch, &QAbstractButton::clicked, this,
                    [this, channel](bool on) { emit levelFlipped(channel, on); });
        }
        cells_ << c;
    }
    allHeader_ = cellLabel(QString(), this, true);
    grid->addWidget(allHeader_, 0, allColumn);
    if (side == Side::Outputs) {
        all_ = new AllLevelControl(this, switchScale);
        grid->addWidget(all_, 1, allColumn, Qt::AlignCenter);
        connect(all_, &AllLevelControl::levelChosen, this,
                [this](bool high) { emit allLevelChosen(first_, this->count(), high); });
    }
    grid->setRowStretch(1, 1);
    grid->setRowMinimumHeight(1, 56);
    retranslate();
}

QString ChannelTable::prefix() const {
    return side_ == Side::Inputs ? QStringLiteral("IN") : QStringLiteral("OUT");
}

// A list shorter than the table leaves the remaining channels shown as low; entries beyond count()
// are ignored here and cut off before the "all" state is worked out.
void ChannelTable::showLevels(const QList<PinState> &levels) {
    for (int i = 0; i < count(); ++i) {
        const bool high = i < levels.size() && levels[i] == PinState::high;
        if (cells_[i].lamp) cells_[i].lamp->setHigh(high);
        if (cells_[i].levelSwitch) cells_[i].levelSwitch->setChecked(high);
    }
    if (all_) all_->setShow(AllLevelControl::showFor(levels.mid(0, count())));
}

void ChannelTable::retranslate() {
    using l10n::tr;
    header_->setText(tr("引脚名称"));
    stateLabel_->setText(tr("状态"));
    allHeader_->setText(side_ == Side::Outputs ? tr("全部") : QString());
    for (const Cell &c : std::as_const(cells_)) {
        const QString name = c.name->text();
        if (c.lamp) {
            c.lamp->setAccessibleName(tr("{0} 电平", {name}));
            c.lamp->retranslate();
        }
        if (c.levelSwitch) c.levelSwitch->setAccessibleName(tr("{0} 电平", {name}));
    }
    // Four outputs starting at 4 give the range "OUT4-OUT7".
    if (all_)
        all_->setRange(prefix() + QString::number(first_) + QLatin1Char('-') + prefix() +
                       QString::number(first_ + count() - 1));
}

}  // namespace digital_io
