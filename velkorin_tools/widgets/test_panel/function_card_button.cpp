/*
 * Draws one function as a clickable card and handles its hover, keyboard and language behaviour.
 * The constructor copies the card record, picks the icon once and calls retranslate(), which
 * derives the visible and accessible texts from the untranslated record and can run again after a
 * language change. Painting fits the icon and the wrapped name into whatever size the grid
 * assigns. Tooltips bypass Qt's own timing: event() starts and stops a single-shot timer, and its
 * timeout shows the text.
 */
#include "widgets/test_panel/function_card_button.h"
#include "utils/icons.h"

#include "l10n/l10n.h"
#include "widgets/test_panel/card_grid_layout.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QtDebug>

#include <algorithm>

namespace features = vkt::features;

namespace {

constexpr int kPadding = 8;
constexpr int kIconGap = 6;
constexpr int kRadius = 8;

// The picture of a keyword.
QIcon keywordIcon(features::FunctionIcon kind) {
    const auto asset = [](const char *name) {
        return QIcon(QStringLiteral(":/assets/icons/") + QLatin1String(name) +
                     QStringLiteral(".svg"));
    };
    switch (kind) {
        case features::FunctionIcon::Information:
            return asset("device_info");
        case features::FunctionIcon::Board:
            return asset("gpio");
        case features::FunctionIcon::SystemUpdate:
            return asset("firmware_update");
        case features::FunctionIcon::Cable:
            return asset("uart");
        case features::FunctionIcon::InputComponent:
            return asset("i2c");
        case features::FunctionIcon::Socket:
            return asset("spi");
        case features::FunctionIcon::Storage:
            return asset("eeprom");
        case features::FunctionIcon::Svg:
        case features::FunctionIcon::OtherDevices:
            break;
    }
    // SVG and unspecific kinds end here, so a kind without an asset of its own still yields a
    // picture.
    return icons::standard(QStyle::SP_ComputerIcon);
}

}  // namespace

QIcon FunctionCardButton::iconFor(const QString &iconText) {
    const features::FunctionIcon kind = features::functionIconFor(iconText);
    if (kind != features::FunctionIcon::Svg) return keywordIcon(kind);
    const QString path = features::iconResourcePath(iconText);
    QString problem;
    // A QIcon built from a path reports no error when the file is missing or broken, so both cases
    // are tested before the path is used.
    if (!QFile::exists(path)) {
        problem = QStringLiteral("no such file: ") + path;
    } else if (!QSvgRenderer(path).isValid()) {
        problem = QStringLiteral("not a valid SVG picture: ") + path;
    }
    if (problem.isEmpty()) return QIcon(path);
    qDebug().noquote() << QStringLiteral("SVG加载失败: ") + problem;
    // The keyword picture of the text without its ending.
    const features::FunctionIcon fallback = features::functionIconFor(iconText.chopped(4));
    return keywordIcon(
        fallback == features::FunctionIcon::Svg ? features::FunctionIcon::OtherDevices : fallback);
}

FunctionCardButton::FunctionCardButton(const features::FunctionCard &card, QWidget *parent)
    : QAbstractButton(parent), card_(card) {
    setObjectName(QStringLiteral("functionCard_") + card.function);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt send hover events and repaint the card when the pointer enters or leaves;
    // paintEvent() needs that repaint for its hover fill.
    setAttribute(Qt::WA_Hover);
    setIcon(iconFor(card.icon));
    setIconSize(QSize(kIconSize, kIconSize));
    tooltipTimer_ = new QTimer(this);
    tooltipTimer_->setSingleShot(true);
    tooltipTimer_->setInterval(kTooltipDelayMs);
    connect(tooltipTimer_, &QTimer::timeout, this, &FunctionCardButton::showDelayedTooltip);
    retranslate();
}

// Inside this method tr means l10n::tr, which the local using declaration puts ahead of
// QObject::tr. The texts in card_ stay untranslated, so each call starts from the source text and
// not from an earlier translation.
void FunctionCardButton::retranslate() {
    using l10n::tr;
    const QString name = tr(card_.name);
    setText(name);
    const QString tip = card_.hasDescription ? tr(card_.description) : tr("暂无描述");
    setToolTip(tip);
    setAccessibleName(name);
    setAccessibleDescription(tip);
    update();
}

QStringList FunctionCardButton::nameLines() const { return nameLinesFor(width() - 2 * kPadding); }

QStringList FunctionCardButton::nameLinesFor(int width) const {
    // The first line takes what fits; the second the rest, cut with an ellipsis.
    const QString text = this->text();
    if (text.isEmpty() || width <= 0) return {};
    const QFontMetrics fm(font());
    QTextLayout layout(text, font());
    QTextOption option(Qt::AlignHCenter);
    // Breaks between words where possible, but splits a single word wider than the line instead of
    // letting it run over the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    // Only one line is laid out, and its end is where the second begins. If "Device info" breaks
    // after the space, firstEnd is 7: the first line is "Device" once trimmed and the rest is
    // "info".
    const int firstEnd = first.textStart() + first.textLength();
    layout.endLayout();
    QStringList lines{text.left(firstEnd).trimmed()};
    const QString rest = text.mid(firstEnd).trimmed();
    if (!rest.isEmpty()) lines.append(fm.elidedText(rest, Qt::ElideRight, width));
    return lines;
}

QSize FunctionCardButton::sizeHint() const {
    // The largest width still gives one column, so the preferred size is a full cell of 150 by
    // 183.
    return CardGridLayout::cellSize(CardGridLayout::kMaxCellWidth);
}

QSize FunctionCardButton::minimumSizeHint() const { return {48, 48}; }

bool FunctionCardButton::event(QEvent *e) {
    switch (e->type()) {
        // Reporting the event as handled keeps QWidget from showing the same tooltip on its own
        // schedule.
        case QEvent::ToolTip:
            // Shown by the hover timer, after its own delay.
            return true;
        case QEvent::Enter:
        case QEvent::HoverEnter:
            // One entry can arrive as both Enter and HoverEnter; the check keeps the second from
            // restarting the delay. Moving within the card does not restart it either.
            if (!tooltipTimer_->isActive()) tooltipTimer_->start();
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
        // A press cancels the pending tooltip, so it does not pop up over what the click opens. It
        // is scheduled again when the pointer next enters.
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            // A tooltip already shown hides itself when the pointer leaves.
            tooltipTimer_->stop();
            break;
        default:
            break;
    }
    return QAbstractButton::event(e);
}

void FunctionCardButton::showDelayedTooltip() {
    // The card may have been hidden or the pointer may have moved on while the timer ran, so both
    // are checked again at the moment of showing.
    if (!isVisible() || !underMouse()) return;
    QToolTip::showText(QCursor::pos(), toolTip(), this);
}

void FunctionCardButton::keyPressEvent(QKeyEvent *e) {
    // Space is the button's own key; Enter opens the card as well.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
        if (isEnabled()) click();
        e->accept();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void FunctionCardButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const bool enabled = isEnabled();
    // The border is centred on this path. The inset of 1 pixel leaves room for the outer half of
    // the 2-pixel focus border, which would otherwise be cut off at the widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(frame, kRadius, kRadius);

    QColor fill = pal.color(QPalette::Base);
    // Pressed is tested before hovered, since a card pressed with the mouse is usually both.
    if (isDown())
        fill = pal.color(QPalette::AlternateBase).darker(104);
    else if (enabled && underMouse())
        fill = pal.color(QPalette::AlternateBase);
    p.fillPath(path, fill);
    QPen border(hasFocus() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid));
    border.setWidthF(hasFocus() ? 2.0 : 1.0);
    p.setPen(border);
    p.drawPath(path);

    const QFontMetrics fm(font());
    const QStringList lines = nameLines();
    // Two lines are reserved even for a one-line name, so icons and names line up across cards of
    // equal size.
    const int textHeight = 2 * fm.lineSpacing();
    const int room = height() - 2 * kPadding - kIconGap - textHeight;
    // The icon takes the space the text leaves, between 16 and 64 pixels. With a line spacing of
    // 16, a card of 150 by 183 has room for 129 and gets 64; one of 69 by 84 has 84 - 16 - 6 - 32
    // = 30 and gets 30.
    const int icon = std::clamp(std::min(room, width() - 2 * kPadding), 16, kIconSize);
    const int block = icon + kIconGap + textHeight;
    // Centres icon and text as one block. In the 183-high example the block is 64 + 6 + 32 = 102,
    // so y is 40 and the text starts at 110; the padding is the least distance from the top.
    int y = std::max(kPadding, (height() - block) / 2);

    const QIcon::Mode mode = enabled ? QIcon::Normal : QIcon::Disabled;
    this->icon().paint(&p, QRect((width() - icon) / 2, y, icon, icon), Qt::AlignCenter, mode);
    y += icon + kIconGap;

    p.setPen(pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.setFont(font());
    for (qsizetype i = 0; i < lines.size(); ++i)
        p.drawText(QRect(kPadding, y + static_cast<int>(i) * fm.lineSpacing(),
                         width() - 2 * kPadding, fm.lineSpacing()),
                   Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, lines.at(i));
}
