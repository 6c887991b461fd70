/*
 * Shows one device as a focusable row. The constructor derives the model, serial and busy texts
 * once from its copy of the device, and both the accessible text and paintEvent() use these same
 * strings. An empty snLine_ or busyMark_ means that part is absent, and painting gives its room to
 * the rest. The texts are translated at construction, so a language change needs new items.
 */
#include "widgets/sidebar/device_list_item.h"

#include "l10n/l10n.h"
#include "widgets/sidebar/device_type_icon.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace {
constexpr int kItemIconSize = 22;
constexpr int kLeft = 22;  // items sit indented under their group header
constexpr int kLineGap = 2;
// A model text is one line in a narrow column: 32 characters say enough.
constexpr int kModelMaxChars = 32;

QColor busyColor() { return QColor(0xE6, 0x7E, 0x22); }
}  // namespace

DeviceListItem::DeviceListItem(const DeviceInfo &device, QWidget *parent)
    : QAbstractButton(parent), device_(device) {
    setObjectName(QStringLiteral("deviceListItem"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setIcon(deviceTypeIcon(device.deviceType, this));

    modelLine_ = boardDisplayText(device.shortModel(), kModelMaxChars);
    // All three conditions must hold to hide the number: a busy USB device with sn -1 gets no
    // serial line, while a busy device of another type with sn -1 still shows "SN: -1".
    const bool placeholderSn =
        device.isBusy && device.deviceType == kDeviceTypeUsb && device.sn < 0;
    if (!placeholderSn) snLine_ = QStringLiteral("SN: ") + QString::number(device.sn);
    if (device.isBusy) busyMark_ = l10n::tr("占用");

    // Without a model text the type's name stands in, so the spoken text still says what the row
    // is.
    QStringList spoken{modelLine_.isEmpty() ? device.deviceTypeString() : modelLine_};
    if (!snLine_.isEmpty()) spoken << snLine_;
    if (!busyMark_.isEmpty()) spoken << busyMark_;
    setText(spoken.join(QStringLiteral(", ")));
    setAccessibleName(text());
    // Taken from the full model, not the short one, so hovering can show what modelLine_ leaves
    // out.
    setToolTip(boardDisplayText(device.model));
}

QSize DeviceListItem::sizeHint() const {
    const QFontMetrics fm(font());
    // Room for two lines is kept even when there is no serial line, so rows with the same font are
    // equally high. A font height of 16 gives max(34, 46) = 46.
    return {160, std::max(kItemIconSize + 12, fm.height() * 2 + kLineGap + 12)};
}

QSize DeviceListItem::minimumSizeHint() const { return {80, sizeHint().height()}; }

void DeviceListItem::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void DeviceListItem::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const QRect r = rect();

    if (underMouse() || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(pal.color(QPalette::Midlight));
        p.drawRoundedRect(r.adjusted(2, 1, -2, -1), 4, 4);
    }

    int x = kLeft;
    icon().paint(&p, QRect(x, (r.height() - kItemIconSize) / 2, kItemIconSize, kItemIconSize));
    x += kItemIconSize + 8;

    const QFontMetrics fm(font());
    QFont small = font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.85));
    const QFontMetrics fmSmall(small);

    // The mark sits at the right edge; the texts take what is left.
    int right = r.width() - 8;
    if (!busyMark_.isEmpty()) {
        // The mark is measured first because it sets where the texts must end. At width 220 a mark
        // text 24 wide gives w = 34 and a left edge of 178, so right becomes 172; with x at 52 the
        // texts get 120.
        const int w = fmSmall.horizontalAdvance(busyMark_) + 10;
        const QRect mark(right - w, (r.height() - 18) / 2, w, 18);
        p.setPen(QPen(busyColor(), 1));
        p.setBrush(QColor(busyColor().red(), busyColor().green(), busyColor().blue(), 40));
        p.drawRoundedRect(mark, 4, 4);
        p.setFont(small);
        p.setPen(busyColor());
        p.drawText(mark, Qt::AlignCenter, busyMark_);
        right = mark.left() - 6;
    }
    const int room = std::max(0, right - x);

    const int lines = snLine_.isEmpty() ? 1 : 2;
    // The lines are centred as one block: font heights 16 and 14 give 16 + 2 + 14 = 32, so y is 7
    // in a row of 46. A lone model line starts at 15.
    const int block = fm.height() + (lines == 2 ? kLineGap + fmSmall.height() : 0);
    int y = (r.height() - block) / 2;
    p.setFont(font());
    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(QRect(x, y, room, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(modelLine_, Qt::ElideRight, room));
    if (lines == 2) {
        y += fm.height() + kLineGap;
        p.setFont(small);
        p.setPen(pal.color(QPalette::PlaceholderText));
        p.drawText(QRect(x, y, room, fmSmall.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   fmSmall.elidedText(snLine_, Qt::ElideRight, room));
    }

    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = r.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}
