// The row of page buttons above a paged pin table ("P0-15", "P16-31", ...),
// centred, scrolling sideways when it does not fit. The current page's
// button is highlighted (and checked, for screen readers); pressing a button
// only changes the page.
#pragma once

#include <QList>
#include <QScrollArea>

class QPushButton;

namespace digital_io {

class PageRow : public QScrollArea {
    Q_OBJECT
  public:
    explicit PageRow(int pinCount, QWidget *parent = nullptr);

    int page() const { return page_; }
    void setPage(int page);
    int pages() const { return static_cast<int>(buttons_.size()); }
    QPushButton *button(int page) const { return buttons_.value(page); }

  signals:
    void pageChosen(int page);

  private:
    void updateLook();

    int page_ = 0;
    QList<QPushButton *> buttons_;
};

}  // namespace digital_io
