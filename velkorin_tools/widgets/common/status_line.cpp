/*
 * Shows one message at a time in a frame that starts hidden. showError() and showSuccess() both go
 * through show(), which stores the text and style, makes the line visible, announces it and starts
 * a timer; the timers and the close button meet in dismiss(). The shown_ flag, not the widget's
 * visibility, decides whether there is a message to hide.
 */
#include "widgets/common/status_line.h"

#include "l10n/l10n.h"
#include "utils/app_theme.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

StatusLine::StatusLine(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("busStatusLine"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 8, 8);
    layout->setSpacing(8);
    icon_ = new QLabel(this);
    icon_->setFixedSize(20, 20);
    layout->addWidget(icon_);
    text_ = new QLabel(this);
    // Without this, QLabel would guess the format and could render tags in a message as rich text.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont f = text_->font();
    f.setWeight(QFont::Medium);
    text_->setFont(f);
    layout->addWidget(text_, 1);
    close_ = new QToolButton(this);
    close_->setText(QStringLiteral("×"));
    close_->setAutoRaise(true);
    close_->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(close_);
    connect(close_, &QToolButton::clicked, this, &StatusLine::dismiss);
    setVisible(false);
    retranslate();
}

void StatusLine::showError(const QString &text) { show(text, true, kErrorMsecs); }
void StatusLine::showSuccess(const QString &text) { show(text, false, kSuccessMsecs); }

void StatusLine::show(const QString &text, bool error, int msecs) {
    message_ = text;
    error_ = error;
    shown_ = true;
    text_->setText(text);
    applyStyle();
    setVisible(true);
    raise();
    // Set before the alert, so a screen reader that asks for the description on the event gets the
    // new text.
    setAccessibleDescription(text);
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
    // Every message's timer hides the line when it runs out, whatever the
    // line shows by then: a newer message never outlasts an older one's time.
    // The timer dies with the line.
    QTimer::singleShot(msecs, this, &StatusLine::dismiss);
    emit changed();
}

void StatusLine::dismiss() {
    // A timer that fires on a hidden line stops here: an error at 0 s and a success at 1 s time
    // out at 5 s and 4 s, and only the timeout at 4 s emits changed().
    if (!shown_) return;
    shown_ = false;
    setVisible(false);
    emit changed();
}

void StatusLine::applyStyle() {
    app_theme::setRole(this, "vkError", error_);
    const QStyle::StandardPixmap sp =
        error_ ? QStyle::SP_MessageBoxCritical : QStyle::SP_DialogApplyButton;
    icon_->setPixmap(style()->standardIcon(sp).pixmap(20, 20));
}

void StatusLine::retranslate() {
    setAccessibleName(l10n::tr("状态"));
    close_->setAccessibleName(l10n::tr("关闭"));
    close_->setToolTip(l10n::tr("关闭"));
}
