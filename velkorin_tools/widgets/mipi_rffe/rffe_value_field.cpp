/*
 * Keeps a line edit's hint and error message in step with its text, its format and the language. A
 * change to any of the three leads to refresh(), which works them out afresh from kind_, format_
 * and the text. retranslate() also resets the spoken name to the label, so a caller's own name has
 * to be set after it.
 */
#include "widgets/mipi_rffe/rffe_value_field.h"

#include "l10n/l10n.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

RffeValueField::RffeValueField(const QString &labelSource, rffe::FieldKind kind, QWidget *parent)
    : QWidget(parent), labelSource_(labelSource), kind_(kind) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    l->addWidget(label_);
    edit_ = new QLineEdit(this);
    edit_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit_->setMinimumWidth(110);
    label_->setBuddy(edit_);
    l->addWidget(edit_);
    error_ = new QLabel(this);
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setProperty("vkRole", QStringLiteral("fieldError"));
    error_->hide();
    l->addWidget(error_);
    connect(edit_, &QLineEdit::textChanged, this, &RffeValueField::refresh);
    retranslate();
}

QString RffeValueField::text() const { return edit_->text(); }

void RffeValueField::setText(const QString &text) { edit_->setText(text); }

void RffeValueField::setFormat(bus::data_text::Format format) {
    format_ = format;
    refresh();
}

bool RffeValueField::isValid() const { return rffe::isValid(kind_, edit_->text(), format_); }

QString RffeValueField::errorText() const {
    // isHidden() rather than !isVisible(): a field whose window is not shown yet is not visible,
    // but its message still counts.
    return error_->isHidden() ? QString() : error_->text();
}

void RffeValueField::retranslate() {
    label_->setText(l10n::tr(labelSource_));
    setSpokenName(label_->text());
    refresh();
}

void RffeValueField::setSpokenName(const QString &name) {
    edit_->setAccessibleName(name);
    label_->setAccessibleName(name);
}

void RffeValueField::refresh() {
    edit_->setPlaceholderText(rffe::inputHint(kind_, format_));
    // An empty text shows no message here; isValid() still judges it when the panel checks.
    const bool bad = !edit_->text().isEmpty() && !isValid();
    error_->setText(bad ? l10n::tr(rffe::errorSource(kind_)) : QString());
    error_->setVisible(bad);
    edit_->setAccessibleDescription(error_->text());
}
