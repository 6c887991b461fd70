/*
 * Shows one of three widgets for the combined level of a group of pins and turns clicks on them
 * into levelChosen(). A caller reduces the pin levels with showFor() and passes the result to
 * setShow(), which only switches visibility and the checked state. The control changes no pin
 * itself: the receiver of levelChosen() has to act on it.
 */
#include "widgets/common/all_level_control.h"

#include "l10n/l10n.h"
#include "widgets/common/pin_lamp.h"
#include "widgets/common/upright_switch.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace digital_io {

AllLevelControl::AllLevelControl(QWidget *parent, double switchScale) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    dot_ = new PinLamp(PinLamp::Look::Inert, this);
    switch_ = new UprightSwitch(this, switchScale);
    sync_ = new QToolButton(this);
    sync_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    sync_->setAutoRaise(false);
    sync_->setFocusPolicy(Qt::StrongFocus);
    sync_->setProperty("vkRole", QStringLiteral("syncButton"));
    for (QWidget *w : {static_cast<QWidget *>(dot_), static_cast<QWidget *>(switch_),
                       static_cast<QWidget *>(sync_)})
        row->addWidget(w, 0, Qt::AlignCenter);
    // Listens to clicked, not toggled: setChecked() in setShow() does not emit clicked, so showing
    // a new state never sends out a level request.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) { emit levelChosen(on); });
    connect(sync_, &QToolButton::clicked, this, [this] { emit levelChosen(true); });
    setShow(Show::Inert);
    retranslate();
}

AllLevelControl::Show AllLevelControl::showFor(const QList<PinState> &drivenLevels) {
    // Tested first because all_of is true for an empty list, which would otherwise come out as
    // AllHigh. One high and one low pin fail both tests below and give Mixed.
    if (drivenLevels.isEmpty()) return Show::Inert;
    const bool allHigh = std::all_of(drivenLevels.begin(), drivenLevels.end(),
                                     [](PinState s) { return s == PinState::high; });
    const bool allLow = std::all_of(drivenLevels.begin(), drivenLevels.end(),
                                    [](PinState s) { return s == PinState::low; });
    return allHigh ? Show::AllHigh : allLow ? Show::AllLow : Show::Mixed;
}

void AllLevelControl::setShow(Show show) {
    // show_ already starts as Inert, so without shown_ the constructor's setShow(Inert) would
    // return here and leave the switch and the sync button unhidden.
    if (shown_ && show == show_) return;
    shown_ = true;
    show_ = show;
    dot_->setVisible(show == Show::Inert);
    switch_->setVisible(show == Show::AllHigh || show == Show::AllLow);
    switch_->setChecked(show == Show::AllHigh);
    sync_->setVisible(show == Show::Mixed);
}

void AllLevelControl::setRange(const QString &range) {
    range_ = range;
    retranslate();
}

void AllLevelControl::retranslate() {
    using l10n::tr;
    switch_->setAccessibleName(tr("{0} 全部电平", {range_}));
    sync_->setAccessibleName(tr("{0} 全部设为高电平", {range_}));
    sync_->setToolTip(tr("全部设为高电平"));
    dot_->setAccessibleName(tr("{0} 全部电平", {range_}));
    dot_->setAccessibleDescription(tr("没有输出引脚"));
}

}  // namespace digital_io
