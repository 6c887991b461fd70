/*
 * Builds the shared button without setting colours in code, tagging it with dynamic properties for
 * style sheet selectors to match.
 */
#include "widgets/common/bus_widgets.h"

#include <QPushButton>

namespace bus {

QPushButton *colouredButton(const char *tone, QWidget *parent, bool narrow) {
    auto *b = new QPushButton(parent);
    b->setMinimumHeight(36);
    b->setProperty("vkRole", QStringLiteral("busButton"));
    b->setProperty("vkTone", QString::fromLatin1(tone));
    if (narrow) b->setProperty("vkNarrow", true);
    return b;
}

}  // namespace bus
