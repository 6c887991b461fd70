// The editors of the EEPROM table's cells: a hex cell takes at most two hex
// digits, a character cell at most one character.
#pragma once

#include <QStyledItemDelegate>

class EepromCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
};
