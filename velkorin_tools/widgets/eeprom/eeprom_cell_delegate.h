// The editors of the EEPROM table's cells: a hex cell takes at most two hex
// digits, a character cell at most one character. Cells are drawn and edited
// 1 pixel in from each side of their column (a hex cell 30 wide in a column
// of 32, a character cell 20 in 22), so neighbours stand apart.
#pragma once

#include <QStyledItemDelegate>

class EepromCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
};
