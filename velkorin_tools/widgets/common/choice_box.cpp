/*
 * Keeps a list of valued options in step with the combo box items, index for index, so the current
 * index leads straight to a value. An index of -1 stands for mixed, and applyMixedLook mirrors
 * that state into a style property.
 */
#include "widgets/common/choice_box.h"

#include "l10n/l10n.h"
#include "utils/app_theme.h"

namespace digital_io {

ChoiceBox::ChoiceBox(QWidget *parent) : QComboBox(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // activated is emitted for user choices and not for setCurrentIndex, which keeps chosen() free
    // of programmatic changes.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < options_.size()) {
            applyMixedLook();
            emit chosen(options_[index].value);
        }
    });
    retranslate();
}

void ChoiceBox::setOptions(const QList<Option> &options) {
    if (options == options_) return;
    const std::optional<int> keep = value();
    options_ = options;
    const QSignalBlocker block(this);
    clear();
    for (const Option &o : options_) addItem(l10n::tr(o.source), o.value);
    // Restores the earlier value by number, since its index may have moved; a value no longer
    // offered becomes mixed.
    setValue(keep);
}

void ChoiceBox::setValue(std::optional<int> value) {
    int index = -1;
    if (value)
        for (int i = 0; i < options_.size(); ++i)
            if (options_[i].value == *value) index = i;
    if (index != currentIndex()) {
        const QSignalBlocker block(this);
        setCurrentIndex(index);
    }
    applyMixedLook();
}

std::optional<int> ChoiceBox::value() const {
    const int i = currentIndex();
    if (i < 0 || i >= options_.size()) return std::nullopt;
    return options_[i].value;
}

void ChoiceBox::retranslate() {
    for (int i = 0; i < options_.size() && i < count(); ++i)
        setItemText(i, l10n::tr(options_[i].source));
    setPlaceholderText(l10n::tr("混合"));
}

void ChoiceBox::applyMixedLook() {
    const bool mixed = currentIndex() < 0;
    if (mixed == mixedLook_) return;
    mixedLook_ = mixed;
    app_theme::setRole(this, "vkMixed", mixed);
}

}  // namespace digital_io
