/*
 * Keeps each option's source text as item data beside its translated label, so choosing and
 * comparing do not depend on the language.
 */
#include "widgets/common/option_dropdown.h"

#include "l10n/l10n.h"

#include <QSignalBlocker>

OptionDropdown::OptionDropdown(QWidget *parent) : QComboBox(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // `activated` comes from user choices, not from setCurrentIndex.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const QString source = itemData(index).toString();
        if (!source.isEmpty()) emit sourceChosen(source);
    });
}

void OptionDropdown::setOptions(const QStringList &sources, const QString &selected) {
    // Refilling would otherwise emit currentIndexChanged for the steps in between.
    const QSignalBlocker block(this);
    sources_ = sources;
    clear();
    for (const QString &s : sources) addItem(l10n::tr(s), s);
    const int at = sources.indexOf(selected);
    setCurrentIndex(at >= 0 ? at : (sources.isEmpty() ? -1 : 0));
}

QString OptionDropdown::currentSource() const { return currentData().toString(); }

bool OptionDropdown::setCurrentSource(const QString &source) {
    const int at = sources_.indexOf(source);
    if (at < 0) return false;
    const QSignalBlocker block(this);
    setCurrentIndex(at);
    return true;
}

void OptionDropdown::retranslate() {
    // Only labels change; item data and the selection stay.
    for (int i = 0; i < count(); ++i) setItemText(i, l10n::tr(itemData(i).toString()));
}
