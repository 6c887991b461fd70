/*
 * Works out what a screen reader would say for the fields of a panel and reports fields that sound
 * the same. A recursive walk of the accessibility tree gathers the visible, focusable fields, each
 * with its spoken text and a description for failure messages. The clash check then groups that
 * list by spoken text.
 */
#include "support/spoken_fields.h"

#include <QAccessible>
#include <QMap>
#include <QMetaEnum>
#include <QStringList>

namespace vkt_test {

namespace {

bool isField(QAccessible::Role role) {
    switch (role) {
        case QAccessible::EditableText:
        case QAccessible::SpinBox:
        case QAccessible::ComboBox:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::Slider:
        case QAccessible::Dial:
        case QAccessible::PushButton:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::List:
        case QAccessible::Table:
        case QAccessible::Tree:
            return true;
        default:
            return false;
    }
}

// Related labels win over the field's own Name, which for a drop-down is its current item; several
// labels are joined with spaces.
QString spokenText(QAccessibleInterface *field) {
    QStringList labels;
    for (const auto &[label, relation] : field->relations(QAccessible::Label))
        if ((relation & QAccessible::Label) && label != nullptr)
            labels << label->text(QAccessible::Name);
    return labels.isEmpty() ? field->text(QAccessible::Name) : labels.join(QLatin1Char(' '));
}

QString describe(QAccessibleInterface *field) {
    // valueToKey gives null for a role without an enum key, and the number is printed instead.
    const char *role = QMetaEnum::fromType<QAccessible::Role>().valueToKey(field->role());
    QString out = role != nullptr ? QString::fromLatin1(role) : QString::number(field->role());
    out += QStringLiteral(" named \"%1\"").arg(field->text(QAccessible::Name));
    if (QObject *o = field->object(); o != nullptr && !o->objectName().isEmpty())
        out += QStringLiteral(" (%1)").arg(o->objectName());
    return out;
}

// Fields below `node`, in tree order; a field's own parts (a drop-down's
// list, a table's cells) are not fields of the panel.
void collect(QAccessibleInterface *node, QList<SpokenField> &out) {
    // An invisible node hides its whole subtree from the walk.
    if (node == nullptr || node->state().invisible) return;
    if (isField(node->role())) {
        if (node->state().focusable)
            out.append({spokenText(node), describe(node),
                        node->role() == QAccessible::ComboBox &&
                            node->relations(QAccessible::Label).isEmpty()});
        // Stops here even for a field that cannot take focus, so its parts are not collected in
        // its place.
        return;
    }
    for (int i = 0; i < node->childCount(); ++i) collect(node->child(i), out);
}

}  // namespace

QList<SpokenField> spokenFields(QWidget *panel) {
    QList<SpokenField> out;
    collect(QAccessible::queryAccessibleInterface(panel), out);
    return out;
}

QString spokenFor(QWidget *field) {
    return spokenText(QAccessible::queryAccessibleInterface(field));
}

// Empty when every spoken text is unique. Two drop-downs both labelled "Mode" give one entry that
// quotes "Mode" and lists both descriptions; two fields with no spoken text clash the same way,
// under "".
QString sameSpokenFields(QWidget *panel) {
    QMap<QString, QStringList> bySpoken;
    for (const SpokenField &f : spokenFields(panel)) bySpoken[f.spoken].append(f.what);
    QStringList clashes;
    for (auto it = bySpoken.cbegin(); it != bySpoken.cend(); ++it)
        if (it.value().size() > 1)
            clashes << QStringLiteral("\"%1\" is said for %2")
                           .arg(it.key(), it.value().join(QStringLiteral(", ")));
    return clashes.join(QStringLiteral("; "));
}

}  // namespace vkt_test
