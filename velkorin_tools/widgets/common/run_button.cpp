/*
 * Draws a button whose icon, theme role and text follow one flag. setShowsRunning() changes the
 * flag and applyLook() renews all three from it, while retranslate() renews just the text, so a
 * language change keeps the state.
 */
#include "widgets/common/run_button.h"

#include "l10n/l10n.h"
#include "utils/app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace digital_io {

namespace {

// Drawn at 32 pixels, twice the button's 16-pixel icon size, which leaves detail for high-density
// screens.
QIcon symbol(bool stop) {
    const int s = 32;
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (stop) {
        p.setBrush(QColor(0xd3, 0x2f, 0x2f));
        p.drawRoundedRect(QRectF(7, 7, 18, 18), 3, 3);
    } else {
        p.setBrush(QColor(0x2e, 0x7d, 0x32));
        QPainterPath tri;
        tri.moveTo(9, 5);
        tri.lineTo(27, 16);
        tri.lineTo(9, 27);
        tri.closeSubpath();
        p.drawPath(tri);
    }
    return QIcon(pm);
}

}  // namespace

RunButton::RunButton(QWidget *parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("runButton"));
    setMinimumSize(120, 32);
    setIconSize(QSize(16, 16));
    setFocusPolicy(Qt::StrongFocus);
    // Called directly, since setShowsRunning(false) would return early on the unchanged flag.
    applyLook();
}

void RunButton::setShowsRunning(bool running) {
    if (running == showsRunning_) return;
    showsRunning_ = running;
    applyLook();
}

void RunButton::applyLook() {
    const bool running = showsRunning_;
    setIcon(symbol(running));
    app_theme::setRole(this, "vkRunning", running);
    retranslate();
}

void RunButton::retranslate() { setText(showsRunning_ ? l10n::tr("停止") : l10n::tr("开始")); }

}  // namespace digital_io
