// The value cells of the information tabs: a screen reader reads the value a
// cell shows, and the row's label as its description.
#pragma once

#include <QAccessible>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace vkt_test {

// Empty when the label of `panel` that shows `value` is named by it and
// described by `row`; else what is wrong.
inline QString valueCellMismatch(const QWidget &panel, const QString &value, const QString &row) {
    QLabel *cell = nullptr;
    for (QLabel *l : panel.findChildren<QLabel *>())
        if (l->text() == value) cell = l;
    if (cell == nullptr) return QStringLiteral("no cell shows ") + value;
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(cell);
    if (a->text(QAccessible::Name) != value)
        return QStringLiteral("cell %1 is named %2").arg(value, a->text(QAccessible::Name));
    if (a->text(QAccessible::Description) != row)
        return QStringLiteral("cell %1 is described %2, not %3")
            .arg(value, a->text(QAccessible::Description), row);
    return {};
}

}  // namespace vkt_test
