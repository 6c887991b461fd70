/*
 * Shows a temporary label in the window that holds the anchor widget. The label's object name is
 * the only record of it: show() finds the earlier notice through current() and deletes it before
 * adding the new one.
 */
#include "services/notice.h"

#include <QAccessible>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {
const char kNoticeName[] = "appNotice";
constexpr int kMaxChars = 500;
}  // namespace

QLabel *Notice::current(QWidget *anchor) {
    if (anchor == nullptr) return nullptr;
    return anchor->window()->findChild<QLabel *>(QLatin1String(kNoticeName),
                                                 Qt::FindDirectChildrenOnly);
}

QLabel *Notice::show(QWidget *anchor, const QString &text, int msecs) {
    if (anchor == nullptr) return nullptr;
    QWidget *window = anchor->window();
    delete current(anchor);

    auto *label = new QLabel(window);
    label->setObjectName(QLatin1String(kNoticeName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // The ellipsis counts towards the limit: 600 characters become 499 plus the ellipsis.
    label->setText(text.size() > kMaxChars ? text.left(kMaxChars - 1) + QChar(0x2026) : text);
    label->setAccessibleName(label->text());
    // A window 400 wide allows 360; the result stays between 120 and 520.
    const int maxWidth = std::max(120, std::min(window->width() - 40, 520));
    label->setMaximumWidth(maxWidth);
    label->adjustSize();
    label->move(std::max(0, (window->width() - label->width()) / 2),
                std::max(0, window->height() - label->height() - 24));
    label->raise();
    label->show();

    QAccessibleEvent alert(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);

    // The label is the timer's context, so replacing a notice early also cancels its timer.
    QTimer::singleShot(std::max(0, msecs), label, &QObject::deleteLater);
    return label;
}
