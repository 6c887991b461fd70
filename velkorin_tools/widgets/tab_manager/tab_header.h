// One tab's header in a pane's tab bar: icon, title (cut to 180 pixels with an
// ellipsis) and a small close button. A click shows the tab, the secondary
// button opens the tab menu, and the header can be dragged to another place or
// pane.
//
// From the keyboard each header is a focus stop: Enter or Space shows the tab,
// Delete or Ctrl+W closes it, the Menu key or Shift+F10 opens the tab menu, and
// Left/Right move to the neighbouring headers.
#pragma once

#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace vkt {

class TabBarWidget;
class TabWorkArea;

class TabHeader : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxTitleWidth = 180;
    static constexpr int kDragCardWidth = 140;

    TabHeader(TabWorkArea *area, TabBarWidget *bar, const QString &tabId,
              QWidget *parent = nullptr);

    QString tabId() const { return tabId_; }
    QString title() const { return title_; }
    void setTitle(const QString &title);
    void setIcon(const QIcon &icon);
    bool isActive() const { return active_; }
    void setActive(bool active);
    QToolButton *closeButton() const { return close_; }
    QLabel *titleLabel() const { return titleLabel_; }
    // Texts of the header's own controls in the language of the moment.
    void retranslate();

    // What a click, the close button and the menu key do.
    void activate();
    void requestClose();
    void openContextMenu(const QPoint &globalPos);

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

  private:
    void startDrag();
    QPixmap dragCard() const;
    void updateLook();

    QPointer<TabWorkArea> area_;
    TabBarWidget *bar_;
    QString tabId_;
    QString title_;
    QIcon icon_;
    bool active_ = false;
    QLabel *iconLabel_ = nullptr;
    QLabel *titleLabel_ = nullptr;
    QToolButton *close_ = nullptr;
    QPoint pressPos_;
    bool pressed_ = false;
    bool dragging_ = false;
};

}  // namespace vkt
