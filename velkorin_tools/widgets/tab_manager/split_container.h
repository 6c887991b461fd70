// One split of the work area: its two children side by side (a vertical
// split) or one above the other (a horizontal split), with an 8-pixel divider
// between them. The divider is dragged with the mouse or moved with the arrow
// keys; the share it sets is the model's, kept within 15 % to 85 %.
#pragma once

#include <QPointer>
#include <QSplitter>

namespace vkt {

class TabWorkArea;

class SplitContainer : public QSplitter {
    Q_OBJECT
  public:
    static constexpr int kDividerWidth = 8;

    SplitContainer(TabWorkArea *area, const QString &nodeId, QWidget *parent = nullptr);
    ~SplitContainer() override;

    QString nodeId() const { return nodeId_; }
    // Gives the first child `ratio` of the room beside the divider.
    void setRatio(double ratio);
    double ratio() const { return ratio_; }
    TabWorkArea *area() const { return area_; }
    void retranslate();

  protected:
    QSplitterHandle *createHandle() override;

  private:
    QPointer<TabWorkArea> area_;
    QString nodeId_;
    double ratio_ = -1;
};

}  // namespace vkt
