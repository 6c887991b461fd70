/*
 * Small factories that return new, preset widgets; card() and heading() give them no parent, so
 * the caller has to place them in a layout or delete them.
 */
#include "widgets/common/panel_parts.h"

#include <QFont>
#include <QFrame>
#include <QLabel>

namespace panel_parts {

QFrame *card(const QString &objectName) {
    auto *f = new QFrame;
    f->setObjectName(objectName);
    f->setProperty("vkRole", QStringLiteral("card"));
    return f;
}

QLabel *heading() {
    auto *l = new QLabel;
    QFont f = l->font();
    f.setPointSize(13);
    f.setBold(true);
    l->setFont(f);
    return l;
}

// `field` needs its parent before this call, since the label takes over that parent once, here.
QLabel *readerLabel(QWidget *field) {
    auto *l = new QLabel(field->parentWidget());
    l->setTextFormat(Qt::PlainText);
    l->setBuddy(field);
    l->hide();
    return l;
}

}  // namespace panel_parts
