#include "widgets/common/bus_widgets.h"

#include <QPushButton>

namespace bus {

QPushButton *colouredButton(const QString &colour, QWidget *parent, int hPadding) {
    auto *b = new QPushButton(parent);
    b->setMinimumHeight(36);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                    "border-radius: 4px; padding: 6px %2px; }"
                                    " QPushButton:disabled { background: #bdbdbd; color: #f5f5f5; }"
                                    " QPushButton:focus { outline: 2px solid #263238; }")
                         .arg(colour)
                         .arg(hPadding));
    return b;
}

}  // namespace bus
