// One pane of the work area: its tab bar across the top and, below it, the
// stack of its tabs' contents, of which the shown tab's is visible. Every
// content stays built while another tab of the pane is shown.
//
// A pane without tabs has no tab bar. When it is the whole work area it shows
// the welcome text; a pane left empty beside others shows where to drop a tab
// and takes dropped tab headers, so it can be used again.
#pragma once

#include "widgets/tab_manager/tab_model.h"

#include <QPointer>
#include <QWidget>

class QDropEvent;
class QLabel;
class QMimeData;
class QStackedWidget;

namespace vkt {

class TabBarWidget;
class TabWorkArea;

class PaneWidget : public QWidget {
    Q_OBJECT
  public:
    PaneWidget(TabWorkArea *area, const QString &groupId, QWidget *parent = nullptr);

    QString groupId() const { return groupId_; }
    TabBarWidget *tabBar() const { return tabBar_; }
    QStackedWidget *stack() const { return stack_; }
    // The content on show; nullptr when the pane has no tab.
    QWidget *currentContent() const;
    // Whether the pane shows the welcome text or the drop hint.
    bool showsWelcome() const { return isEmpty_ && welcome_; }
    bool showsDropHint() const { return isEmpty_ && !welcome_; }
    QLabel *placeholderTitle() const { return placeholderTitle_; }
    QLabel *placeholderText() const { return placeholderText_; }

    // Brings the pane in line with its group. `onlyPane`: the group is the
    // whole work area.
    void sync(const ViewGroup &group, bool onlyPane);
    void retranslate();
    // Hands every content widget still in the stack to `parking`.
    void releaseContents(QWidget *parking);

  protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    std::optional<TabDragData> acceptableDrag(const QMimeData *mime) const;
    void updatePlaceholder();

    QPointer<TabWorkArea> area_;
    QString groupId_;
    TabBarWidget *tabBar_ = nullptr;
    QStackedWidget *stack_ = nullptr;
    QWidget *placeholder_ = nullptr;
    QLabel *placeholderTitle_ = nullptr;
    QLabel *placeholderText_ = nullptr;
    bool isEmpty_ = true;
    bool welcome_ = true;
};

}  // namespace vkt
