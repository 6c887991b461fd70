// The test panel's grid of cards: as many columns as keep every cell at most
// kMaxCellWidth wide, cells kSpacing apart in both directions, each cell
// kAspectRatio times as wide as it is high. The height follows the width, so
// a scroll area around it scrolls exactly the rows that do not fit.
#pragma once

#include <QLayout>
#include <QList>

class CardGridLayout : public QLayout {
  public:
    static constexpr int kMaxCellWidth = 150;
    static constexpr int kSpacing = 12;
    static constexpr double kAspectRatio = 0.82;  // width / height
    static constexpr int kMargin = 24;

    explicit CardGridLayout(QWidget *parent = nullptr);
    ~CardGridLayout() override;

    // The columns for a content width (margins excluded); at least one.
    static int columnCount(int contentWidth);
    // The cell size for a content width.
    static QSize cellSize(int contentWidth);

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;

  private:
    // Places the items in `rect` (when `apply`) and returns the height used.
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> items_;
};
