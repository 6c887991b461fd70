/*
 * Provides the write, read and restore buttons of a power-on panel and shows which operation is
 * running. The row does none of the work: clicks leave it as signals, and its owner calls
 * setRunning() when an operation starts and again with none when it ends. Texts, icons and enabled
 * states are derived from running_ in retranslate(), so a language change in mid-operation keeps
 * the busy display.
 */
#include "widgets/poweron_io/poweron_buttons.h"

#include "l10n/l10n.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace digital_io {

namespace {

// Two triangles that meet at (16, 16) between two bars, drawn at 32 by 32 pixels, twice the icon
// size the buttons use.
QIcon hourglass() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x61, 0x61, 0x61), 2.5));
    p.drawLine(8, 4, 24, 4);
    p.drawLine(8, 28, 24, 28);
    p.setBrush(QColor(0xff, 0xb3, 0x00));
    const QPointF top[] = {{9, 5}, {23, 5}, {16, 16}};
    const QPointF bottom[] = {{16, 16}, {23, 27}, {9, 27}};
    p.drawPolygon(top, 3);
    p.drawPolygon(bottom, 3);
    return QIcon(pm);
}

QPushButton *button(QWidget *parent, const char *name, const char *tone) {
    auto *b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumSize(110, 32);
    b->setIconSize(QSize(16, 16));
    b->setFocusPolicy(Qt::StrongFocus);
    b->setProperty("vkRole", QStringLiteral("poweronButton"));
    b->setProperty("vkTone", QString::fromLatin1(tone));
    return b;
}

}  // namespace

PoweronButtons::PoweronButtons(bool legacy, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addStretch(1);
    write_ = button(this, "poweronWrite", "blue");
    row->addWidget(write_);
    connect(write_, &QPushButton::clicked, this, &PoweronButtons::writeClicked);
    // On legacy boards read_ and restore_ stay null, so readButton() and restoreButton() return
    // null there and retranslate() tests both pointers.
    if (!legacy) {
        read_ = button(this, "poweronRead", "green");
        restore_ = button(this, "poweronRestore", "orange");
        row->addWidget(read_);
        row->addWidget(restore_);
        connect(read_, &QPushButton::clicked, this, &PoweronButtons::readClicked);
        connect(restore_, &QPushButton::clicked, this, &PoweronButtons::restoreClicked);
    }
    row->addStretch(1);
    retranslate();
}

void PoweronButtons::setRunning(Operation operation) {
    running_ = operation;
    retranslate();
}

void PoweronButtons::retranslate() {
    using l10n::tr;
    // While reading, for example, write_ and restore_ keep their normal text and icon, read_ shows
    // the hourglass, and all three are disabled.
    const bool idle = running_ == Operation::none;
    const QIcon busy = hourglass();
    write_->setText(running_ == Operation::writing ? tr("写入中...") : tr("写入"));
    write_->setIcon(
        running_ == Operation::writing ? busy : style()->standardIcon(QStyle::SP_DialogSaveButton));
    write_->setEnabled(idle);
    if (read_) {
        read_->setText(running_ == Operation::reading ? tr("读取中...") : tr("读取"));
        read_->setIcon(running_ == Operation::reading
                           ? busy
                           : style()->standardIcon(QStyle::SP_BrowserReload));
        read_->setEnabled(idle);
    }
    if (restore_) {
        restore_->setText(running_ == Operation::resetting ? tr("恢复中...") : tr("恢复默认"));
        restore_->setIcon(running_ == Operation::resetting
                              ? busy
                              : style()->standardIcon(QStyle::SP_DialogResetButton));
        restore_->setEnabled(idle);
    }
}

}  // namespace digital_io
