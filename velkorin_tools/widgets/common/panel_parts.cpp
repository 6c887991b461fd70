#include "widgets/common/panel_parts.h"

#include <QFont>
#include <QFrame>
#include <QLabel>

namespace panel_parts {

QFrame *card(const QString &objectName) {
    auto *f = new QFrame;
    f->setObjectName(objectName);
    f->setStyleSheet(
        QStringLiteral("#%1{background:white;border:1px solid #E0E0E0;border-radius:8px;}")
            .arg(objectName));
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

QString actionStyle(const char *colour, const char *pressed, const char *padding) {
    return QStringLiteral(
               "QPushButton{background:%1;color:white;border:none;border-radius:6px;padding:%3;"
               "font-weight:bold;}"
               "QPushButton:pressed{background:%2;}"
               "QPushButton:focus{border:2px solid #1E3A5F;}"
               "QPushButton:disabled{background:#BDBDBD;color:#F5F5F5;}")
        .arg(QLatin1String(colour), QLatin1String(pressed), QLatin1String(padding));
}

}  // namespace panel_parts
