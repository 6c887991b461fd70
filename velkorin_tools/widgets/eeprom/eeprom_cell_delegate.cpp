/*
 * Supplies the editors of the EEPROM table and draws its cells. Painting and editor placement use
 * the same inset of one pixel left and right, so an open editor covers just the area the cell was
 * drawn in.
 */
#include "widgets/eeprom/eeprom_cell_delegate.h"

#include "widgets/eeprom/eeprom_data_model.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

QWidget *EepromCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                          const QModelIndex &index) const {
    auto *edit = new QLineEdit(parent);
    edit->setAlignment(Qt::AlignCenter);
    edit->setFrame(false);
    // Columns before the gap take up to two hex digits; the others take one character of any kind.
    if (index.column() < EepromDataModel::kGapColumn) {
        edit->setMaxLength(2);
        // An empty or one-digit text is acceptable too, so the validator does not hold back Enter.
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,2}")), edit));
    } else {
        edit->setMaxLength(1);
    }
    return edit;
}

void EepromCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const {
    QStyleOptionViewItem inset(option);
    inset.rect.adjust(1, 0, -1, 0);
    QStyledItemDelegate::paint(painter, inset, index);
}

void EepromCellDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                              const QModelIndex &) const {
    editor->setGeometry(option.rect.adjusted(1, 0, -1, 0));
}
