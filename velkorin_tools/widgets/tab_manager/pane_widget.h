// One pane of the work area: its tab bar across the top and, below it, the
// stack of its tabs' contents, of which the shown tab's is visible. Every
// content stays built while another tab of the pane is shown.
//
// A pane without tabs has no tab bar and is a blank area: nothing can be
// dropped on it (only tab bars take dropped tab headers).
#pragma once

#include "widgets/tab_manager/tab_model.h"

#include <QPointer>
#include <QWidget>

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
    // Whether the pane has no tab and shows its blank area.
    bool isBlank() const { return isEmpty_; }

    // Brings the pane in line with its group.
    void sync(const ViewGroup &group);
    void retranslate();
    // Hands every content widget still in the stack to `parking`.
    void releaseContents(QWidget *parking);

  private:
    QPointer<TabWorkArea> area_;
    QString groupId_;
    TabBarWidget *tabBar_ = nullptr;
    QStackedWidget *stack_ = nullptr;
    QWidget *placeholder_ = nullptr;
    bool isEmpty_ = true;
};

}  // namespace vkt
