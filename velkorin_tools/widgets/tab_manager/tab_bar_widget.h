// The tab bar of a pane with tabs, 35 pixels high: the headers in a strip that
// scrolls sideways, and, when they do not all fit, a scroll button on either
// side and a menu of all the pane's tabs.
//
// The bar takes dropped tab headers: a drop lands before the header under the
// drop point (after the last header when it lies past them all). Drag data of
// another program or window, and tabs that are no longer open, are refused.
#pragma once

#include "widgets/tab_manager/tab_model.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QMimeData;
class QMenu;
class QScrollArea;
class QHBoxLayout;
class QToolButton;

namespace vkt {

class TabHeader;
class TabWorkArea;

class TabBarWidget : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 35;
    static constexpr int kScrollStep = 120;

    TabBarWidget(TabWorkArea *area, const QString &groupId, QWidget *parent = nullptr);
    ~TabBarWidget() override;

    QString groupId() const { return groupId_; }
    // Headers in the group's order, the shown one marked.
    void sync(const ViewGroup &group);
    void retranslate();

    TabHeader *header(const QString &tabId) const;
    // The headers in bar order.
    QList<TabHeader *> headers() const;
    // Where a tab dropped at `pos` (bar coordinates) lands.
    int dropIndexAt(const QPoint &pos) const;

    // Scrolling of the header strip.
    int scrollOffset() const;
    int maxScrollOffset() const;
    bool hasOverflow() const;
    void scrollBy(int amount);
    // Scrolls so that the tab's header stands in the middle of the strip, as
    // far as the strip allows.
    void ensureTabVisible(const QString &tabId);
    void ensureHeaderVisible(TabHeader *header);
    // Focus to the header `step` places from the tab's.
    void focusNeighbour(const QString &tabId, int step);

    QToolButton *scrollLeftButton() const { return left_; }
    QToolButton *scrollRightButton() const { return right_; }
    QToolButton *allTabsButton() const { return menuButton_; }
    // The all-tabs menu, filled with the pane's tabs as they are now.
    QMenu *allTabsMenu();
    // Whether a drag hovers over the bar, and whether it shows the move label.
    bool isDropHighlighted() const { return hovering_; }
    bool showsDropLabel() const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    std::optional<TabDragData> acceptableDrag(const QMimeData *mime) const;
    void fillAllTabsMenu();
    void updateScrollState();
    void fitRow();
    void setHover(bool hovering, bool fromOtherGroup);
    void layoutDropLabel();

    QPointer<TabWorkArea> area_;
    QString groupId_;
    QScrollArea *strip_ = nullptr;
    QWidget *row_ = nullptr;
    QHBoxLayout *rowLayout_ = nullptr;
    QToolButton *left_ = nullptr;
    QToolButton *right_ = nullptr;
    QToolButton *menuButton_ = nullptr;
    QMenu *menu_ = nullptr;
    QLabel *dropLabel_ = nullptr;
    QHash<QString, TabHeader *> headers_;
    QStringList order_;
    bool hovering_ = false;
};

}  // namespace vkt
