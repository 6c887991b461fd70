/*
 * Draws one clickable group header and turns its arrow. The button's checked state is the one
 * record of open or closed: a click or key flips it, toggled starts the animation, each animation
 * step stores arrowAngle_ and asks for a repaint, and paintEvent() draws whatever angle it finds.
 * Type, name and count are fixed at construction, so a changed count needs a new header.
 */
#include "widgets/sidebar/device_group_header.h"

#include "widgets/sidebar/device_type_icon.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QVariantAnimation>

namespace {
constexpr int kHeight = 36;
constexpr int kIconSize = 18;
constexpr int kMargin = 8;
constexpr int kArrowBox = 16;
constexpr int kTurnMsecs = 200;
}  // namespace

DeviceGroupHeader::DeviceGroupHeader(int deviceType, const QString &typeName, int count,
                                     bool expanded, QWidget *parent)
    : QAbstractButton(parent),
      deviceType_(deviceType),
      typeName_(typeName),
      count_(count),
      arrowAngle_(expanded ? 0.0 : 180.0),
      arrowAnimation_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("deviceGroupHeader"));
    setCheckable(true);
    // Set before toggled is connected below, so the initial state starts no turn; arrowAngle_
    // already holds the matching angle.
    setChecked(expanded);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint on enter and leave, which the underMouse() test in paintEvent() depends on.
    setAttribute(Qt::WA_Hover);
    // What a screen reader says: the type and how many; "checked" is open.
    setText(QStringLiteral("%1 (%2)").arg(typeName_).arg(count_));
    setAccessibleName(text());
    setIcon(deviceTypeIcon(deviceType, this));

    arrowAnimation_->setDuration(kTurnMsecs);
    connect(arrowAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        arrowAngle_ = v.toReal();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, [this](bool open) {
        arrowAnimation_->stop();
        // Starts from the angle now on screen, so a click in mid-turn reverses without a jump:
        // closed again at 90, the arrow runs from 90 to 180.
        arrowAnimation_->setStartValue(arrowAngle_);
        arrowAnimation_->setEndValue(open ? 0.0 : 180.0);
        arrowAnimation_->start();
    });
}

QSize DeviceGroupHeader::sizeHint() const { return {160, kHeight}; }
QSize DeviceGroupHeader::minimumSizeHint() const { return {80, kHeight}; }

void DeviceGroupHeader::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void DeviceGroupHeader::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const QRect r = rect();

    if (underMouse() || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(pal.color(QPalette::Midlight));
        p.drawRoundedRect(r.adjusted(2, 1, -2, -1), 4, 4);
    }

    int x = kMargin;
    icon().paint(&p, QRect(x, (r.height() - kIconSize) / 2, kIconSize, kIconSize));
    x += kIconSize + 6;

    // Badge with the count, right after the name; the arrow at the right edge.
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics fmBold(bold);
    QFont small = font();
    // A font sized in pixels reports a point size of -1; the lower bound then gives 6 instead of
    // an invalid size.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.8));
    const QFontMetrics fmSmall(small);
    const QString badge = QString::number(count_);
    const int badgeWidth = std::max(18, fmSmall.horizontalAdvance(badge) + 10);
    const int arrowLeft = r.width() - kMargin - kArrowBox;
    // The 12 is two gaps of 6, before and after the badge. At width 220 with an 18 wide badge,
    // arrowLeft is 196 and x is 32, which leaves 134 for the name; at width 80 the result would be
    // -6, so it is held at 0.
    const int nameRoom = std::max(0, arrowLeft - x - badgeWidth - 12);
    const QString name = fmBold.elidedText(typeName_, Qt::ElideRight, nameRoom);

    p.setFont(bold);
    p.setPen(pal.color(QPalette::WindowText));
    // Measures the elided name, not nameRoom, so the badge follows a short name directly.
    const int nameWidth = fmBold.horizontalAdvance(name);
    p.drawText(QRect(x, 0, nameWidth + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, name);
    x += nameWidth + 6;

    const QRect badgeRect(x, (r.height() - 16) / 2, badgeWidth, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(pal.color(QPalette::Highlight));
    p.drawRoundedRect(badgeRect, 8, 8);
    p.setFont(small);
    p.setPen(pal.color(QPalette::HighlightedText));
    p.drawText(badgeRect, Qt::AlignCenter, badge);

    // The chevron, turned by the current angle around its centre.
    p.save();
    // With the origin at the centre of the arrow box, rotate() turns the chevron in place. y grows
    // downwards, so its tip at -2 points up at angle 0. The restore() below gives the focus frame
    // plain widget coordinates again.
    p.translate(arrowLeft + kArrowBox / 2.0, r.height() / 2.0);
    p.rotate(arrowAngle_);
    QPainterPath chevron;
    chevron.moveTo(-4, 2);
    chevron.lineTo(0, -2);
    chevron.lineTo(4, 2);
    p.setPen(
        QPen(pal.color(QPalette::WindowText), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(chevron);
    p.restore();

    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = r.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}
