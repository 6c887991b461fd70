/*
 * Builds a table cell label that shows its text literally, so markup characters in a name are not
 * interpreted.
 */
#include "widgets/common/cell_label.h"

#include <QLabel>

namespace digital_io {

QLabel *cellLabel(const QString &text, QWidget *parent, bool bold) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

}  // namespace digital_io
