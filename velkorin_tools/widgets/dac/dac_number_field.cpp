/*
 * Keeps one number in step with a text box, two arrow buttons and the Up and Down keys. Typing and
 * stepping both clamp to the limits, store the result in value_ and emit applied() only when it
 * changed. The owner writes through setValue(), which emits nothing, so it can update the field
 * from its own handlers without a loop.
 */
#include "widgets/dac/dac_number_field.h"

#include "l10n/l10n.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

DacNumberField::DacNumberField(Kind kind, const QString &suffix, QWidget *parent)
    : QWidget(parent), kind_(kind) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    edit_ = new QLineEdit;
    edit_->setInputMethodHints(kind == Kind::Integer ? Qt::ImhDigitsOnly
                                                     : Qt::ImhFormattedNumbersOnly);
    // Key presses go to the line edit, which has the focus, so the arrow keys can only be caught
    // by filtering its events.
    edit_->installEventFilter(this);
    row->addWidget(edit_, 1);
    // The unit (or an empty place of the same width, so fields line up).
    suffix_ = new QLabel(suffix);
    suffix_->setFixedWidth(22);
    suffix_->setProperty("vkRole", QStringLiteral("unit"));
    row->addWidget(suffix_);
    auto *arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    up_ = new QToolButton;
    up_->setArrowType(Qt::UpArrow);
    up_->setFixedSize(22, 14);
    down_ = new QToolButton;
    down_->setArrowType(Qt::DownArrow);
    down_->setFixedSize(22, 14);
    arrows->addWidget(up_);
    arrows->addWidget(down_);
    row->addLayout(arrows);
    connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
    // textEdited fires for typing but not for setText(), so text written by stepBy() or setValue()
    // is not read back as input.
    connect(edit_, &QLineEdit::textEdited, this, &DacNumberField::onTextEdited);
    setFocusProxy(edit_);
}

void DacNumberField::setLimits(double minimum, double maximum, double step) {
    minimum_ = minimum;
    // std::clamp needs a lower bound that is not above the upper one. The current value is not
    // clamped here.
    maximum_ = std::max(minimum, maximum);
    step_ = step;
}

void DacNumberField::setValue(double value, bool showInText) {
    value_ = value;
    if (showInText) edit_->setText(format(value));
}

void DacNumberField::setLabel(const QString &label) {
    edit_->setAccessibleName(label);
    up_->setAccessibleName(l10n::tr("增大") + QLatin1Char(' ') + label);
    down_->setAccessibleName(l10n::tr("减小") + QLatin1Char(' ') + label);
}

QString DacNumberField::format(double v) const {
    return kind_ == Kind::Integer ? QString::number(std::llround(v)) : QString::number(v, 'f', 2);
}

double DacNumberField::clamp(double v) const { return std::clamp(v, minimum_, maximum_); }

// The text is rewritten even when the value stays. With a maximum of 5000, typing 9000 applies
// 5000 and leaves "9000" in the box; a step up then clamps 5001 to 5000, shows "5000" and emits
// nothing.
void DacNumberField::stepBy(int steps) {
    const double next = clamp(value_ + steps * step_);
    edit_->setText(format(next));
    if (next != value_) {
        value_ = next;
        emit applied(value_);
    }
}

void DacNumberField::onTextEdited(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return;
    bool ok = false;
    double v = 0;
    if (kind_ == Kind::Integer) {
        const qlonglong n = t.toLongLong(&ok, 10);
        v = static_cast<double>(n);
    } else {
        v = t.toDouble(&ok);
        ok = ok && std::isfinite(v);
    }
    if (!ok) return;
    v = clamp(v);
    const bool differs = kind_ == Kind::Integer ? v != value_ : std::abs(v - value_) > 0.001;
    if (!differs) return;
    value_ = v;
    emit applied(value_);
}

bool DacNumberField::eventFilter(QObject *watched, QEvent *event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            stepBy(key == Qt::Key_Up ? 1 : -1);
            // Returning true consumes the key, so the line edit does not also act on it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
