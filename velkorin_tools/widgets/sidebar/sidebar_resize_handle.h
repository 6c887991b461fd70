// The 5-pixel edge to the right of the sidebar: dragging it horizontally, or
// pressing Left / Right while it has the focus, reports how far the sidebar
// should grow (negative: shrink). The home screen owns the width.
#pragma once

#include <QWidget>

class SidebarResizeHandle : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 5;
    static constexpr int kKeyStep = 10;  // pixels per arrow-key press

    explicit SidebarResizeHandle(QWidget *parent = nullptr);

  signals:
    void dragged(double dx);

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    bool dragging_ = false;
    double lastX_ = 0;
};
