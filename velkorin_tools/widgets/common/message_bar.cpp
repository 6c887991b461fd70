/*
 * Shows queued notices one at a time in a label at the bottom of a window. show finds or creates
 * the window's Bar and enqueues the notice; next displays one and starts the timer, and each
 * timeout calls next again until the queue is empty and the bar hides. A running timer is the sign
 * that a notice is on display. currentText and pending only look for a bar and never create one.
 */
#include "widgets/common/message_bar.h"
#include "utils/app_theme.h"

#include <QAccessible>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <QWidget>

namespace message_bar {

namespace {

struct Item {
    Kind kind;
    QString text;
    int msecs;
};

// One bar per window, a child of the window, kept at its bottom edge.
class Bar : public QLabel {
  public:
    explicit Bar(QWidget *window) : QLabel(window) {
        setObjectName(QStringLiteral("messageBar"));
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        // Clicks pass through to the widgets the bar covers.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
        // The bar has to follow the window's size, and the filter is how it hears of a resize.
        window->installEventFilter(this);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { next(); });
    }

    void enqueue(Item item) {
        queue_.enqueue(std::move(item));
        // While the timer runs, the new notice waits for the timeout; otherwise nothing would
        // start it, so next is called directly.
        if (!timer_.isActive()) next();
    }
    int waiting() const { return static_cast<int>(queue_.size()); }

  protected:
    bool eventFilter(QObject *o, QEvent *e) override {
        if (o == parent() && e->type() == QEvent::Resize && isVisible()) place();
        return QLabel::eventFilter(o, e);
    }

  private:
    void next() {
        if (queue_.isEmpty()) {
            hide();
            setText(QString());
            return;
        }
        const Item item = queue_.dequeue();
        setText(item.text);
        setAccessibleName(item.text);
        app_theme::setRole(
            this, "vkKind",
            item.kind == Kind::Failure ? QStringLiteral("failure") : QStringLiteral("success"));
        // Placed after the text is set, because the height depends on it, and before showing, so
        // the bar does not jump.
        place();
        show();
        raise();
        QAccessibleEvent ev(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&ev);
        timer_.start(item.msecs);
    }
    void place() {
        auto *w = parentWidget();
        // A window 1000 wide gives min(968, 720) = 720 and a left edge at 140; one 400 wide gives
        // 368.
        const int width = std::min(w->width() - 32, 720);
        setFixedWidth(std::max(width, 100));
        adjustSize();
        move((w->width() - this->width()) / 2, w->height() - height() - 16);
    }

    QQueue<Item> queue_;
    QTimer timer_;
};

Bar *barOf(QWidget *anchor, bool create) {
    if (anchor == nullptr) return nullptr;
    QWidget *window = anchor->window();
    auto *bar = window->findChild<Bar *>(QStringLiteral("messageBar"), Qt::FindDirectChildrenOnly);
    if (bar == nullptr && create) bar = new Bar(window);
    return bar;
}

}  // namespace

void show(QWidget *anchor, Kind kind, const QString &text, int msecs) {
    if (Bar *bar = barOf(anchor, true)) bar->enqueue({kind, text, msecs});
}

QString currentText(QWidget *anchor) {
    Bar *bar = barOf(anchor, false);
    return bar != nullptr && bar->isVisible() ? bar->text() : QString();
}

int pending(QWidget *anchor) {
    Bar *bar = barOf(anchor, false);
    // The notice on display has already left the queue and is not counted.
    return bar != nullptr ? bar->waiting() : 0;
}

}  // namespace message_bar
