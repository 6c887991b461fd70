// The divider of a split: a light bar with a small grip in its middle. The
// pointer shows a resize cursor over it; with the focus on it, the arrow keys
// move it.
#pragma once

#include <QSplitterHandle>

namespace vkt {

class SplitContainer;

class SplitHandle : public QSplitterHandle {
    Q_OBJECT
  public:
    // Share of the split one arrow key press moves the divider by.
    static constexpr double kKeyStep = 0.05;

    SplitHandle(Qt::Orientation orientation, SplitContainer *parent);
    void retranslate();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

  private:
    SplitContainer *container_;
};

}  // namespace vkt
