/*
 * Puts a tab bar above a QStackedWidget and makes both mirror one group of tabs. Content widgets
 * are looked up in the work area by tab id: sync adds those the group lists and parks those it no
 * longer lists, so a widget can change panes without being rebuilt. A placeholder stays in the
 * stack throughout and is shown when there is no active content.
 */
#include "widgets/tab_manager/pane_widget.h"

#include "widgets/tab_manager/tab_bar_widget.h"
#include "widgets/tab_manager/tab_work_area.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace vkt {

PaneWidget::PaneWidget(TabWorkArea *area, const QString &groupId, QWidget *parent)
    : QWidget(parent), area_(area), groupId_(groupId) {
    setObjectName(QStringLiteral("pane_") + groupId);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    tabBar_ = new TabBarWidget(area, groupId, this);
    tabBar_->hide();
    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("tabContents"));
    // Tab contents sit on white.
    stack_->setAutoFillBackground(true);
    QPalette pal = stack_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    stack_->setPalette(pal);

    // A pane without tabs is a blank area.
    placeholder_ = new QWidget;
    placeholder_->setObjectName(QStringLiteral("emptyPane"));
    stack_->addWidget(placeholder_);

    v->addWidget(tabBar_);
    v->addWidget(stack_, 1);
    retranslate();
}

QWidget *PaneWidget::currentContent() const {
    QWidget *w = stack_->currentWidget();
    return w == placeholder_ ? nullptr : w;
}

void PaneWidget::sync(const ViewGroup &group) {
    if (!area_) return;
    isEmpty_ = group.tabIds.isEmpty();
    tabBar_->setVisible(!isEmpty_);
    tabBar_->sync(group);

    QList<QWidget *> wanted;
    for (const QString &id : group.tabIds)
        if (QWidget *w = area_->tabContent(id)) wanted.append(w);
    // Contents that left this pane go to the parking place until their new
    // pane takes them (or for good, when their tab closed).
    for (int i = stack_->count() - 1; i >= 0; --i) {
        QWidget *w = stack_->widget(i);
        if (w == placeholder_ || wanted.contains(w)) continue;
        // removeWidget leaves the stack as the widget's parent, so without the setParent below the
        // content would be destroyed along with this pane. Counting down keeps the indices still
        // to be visited valid after each removal.
        stack_->removeWidget(w);
        w->hide();
        w->setParent(area_->parking());
    }
    for (QWidget *w : wanted)
        if (stack_->indexOf(w) < 0) stack_->addWidget(w);  // reparents, keeps the widget

    // The active tab has to be among group.tabIds, because the stack can only show a widget it
    // already holds. An active tab without content falls back to the placeholder.
    QWidget *shown = group.activeTabId.isEmpty() ? nullptr : area_->tabContent(group.activeTabId);
    stack_->setCurrentWidget(shown ? shown : placeholder_);
}

void PaneWidget::retranslate() { tabBar_->retranslate(); }

// The stack deletes its children, so contents that must outlive the pane have to be handed over
// before it is destroyed.
void PaneWidget::releaseContents(QWidget *parking) {
    for (int i = stack_->count() - 1; i >= 0; --i) {
        QWidget *w = stack_->widget(i);
        if (w == placeholder_) continue;
        stack_->removeWidget(w);
        w->hide();
        w->setParent(parking);
    }
}

}  // namespace vkt
