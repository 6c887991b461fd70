/*
 * Stacks a label, a control and a word-wrapped helper line in one column and keeps their visible
 * and spoken texts together. The source texts are stored untranslated, so retranslate() can build
 * the shown texts again after a language change; the constructor and setHelperSource() both end in
 * it.
 */
#include "widgets/common/option_field.h"

#include "l10n/l10n.h"

#include <QLabel>
#include <QVBoxLayout>

// `control` must not be null: it is used here and again in each retranslate().
OptionField::OptionField(const QString &labelSource, QWidget *control, QWidget *parent)
    : QWidget(parent), labelSource_(labelSource), control_(control) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    QFont f = label_->font();
    f.setWeight(QFont::Medium);
    label_->setFont(f);
    label_->setBuddy(control);
    layout->addWidget(label_);
    control->setParent(this);
    layout->addWidget(control);
    helper_ = new QLabel(this);
    helper_->setTextFormat(Qt::PlainText);
    helper_->setProperty("vkRole", QStringLiteral("helper"));
    helper_->setWordWrap(true);
    helper_->hide();
    layout->addWidget(helper_);
    retranslate();
}

void OptionField::setHelperSource(const QString &helperSource) {
    helperSource_ = helperSource;
    helper_->setVisible(!helperSource.isEmpty());
    retranslate();
}

void OptionField::retranslate() {
    const QString text = l10n::tr(labelSource_);
    label_->setText(text);
    control_->setAccessibleName(text);
    helper_->setText(helperSource_.isEmpty() ? QString() : l10n::tr(helperSource_));
    if (!helperSource_.isEmpty()) control_->setAccessibleDescription(helper_->text());
}
