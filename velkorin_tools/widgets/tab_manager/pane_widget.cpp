#include "widgets/tab_manager/pane_widget.h"

#include "l10n/l10n.h"
#include "utils/constants.h"
#include "widgets/tab_manager/tab_bar_widget.h"
#include "widgets/tab_manager/tab_work_area.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vkt {

PaneWidget::PaneWidget(TabWorkArea *area, const QString &groupId, QWidget *parent)
    : QWidget(parent), area_(area), groupId_(groupId) {
    setObjectName(QStringLiteral("pane_") + groupId);
    setAcceptDrops(true);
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

    placeholder_ = new QWidget;
    placeholder_->setObjectName(QStringLiteral("emptyPane"));
    auto *pv = new QVBoxLayout(placeholder_);
    pv->addStretch(1);
    placeholderTitle_ = new QLabel(placeholder_);
    placeholderTitle_->setObjectName(QStringLiteral("emptyPaneTitle"));
    placeholderTitle_->setTextFormat(Qt::PlainText);
    placeholderTitle_->setAlignment(Qt::AlignCenter);
    QFont f = placeholderTitle_->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    placeholderTitle_->setFont(f);
    placeholderText_ = new QLabel(placeholder_);
    placeholderText_->setObjectName(QStringLiteral("emptyPaneText"));
    placeholderText_->setTextFormat(Qt::PlainText);
    placeholderText_->setAlignment(Qt::AlignCenter);
    placeholderText_->setWordWrap(true);
    QPalette grey = placeholderText_->palette();
    grey.setColor(QPalette::WindowText, QColor(0x6e, 0x77, 0x81));
    placeholderText_->setPalette(grey);
    pv->addWidget(placeholderTitle_);
    pv->addWidget(placeholderText_);
    pv->addStretch(1);
    stack_->addWidget(placeholder_);

    v->addWidget(tabBar_);
    v->addWidget(stack_, 1);
    retranslate();
}

QWidget *PaneWidget::currentContent() const {
    QWidget *w = stack_->currentWidget();
    return w == placeholder_ ? nullptr : w;
}

void PaneWidget::sync(const ViewGroup &group, bool onlyPane) {
    if (!area_) return;
    isEmpty_ = group.tabIds.isEmpty();
    welcome_ = onlyPane;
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
        stack_->removeWidget(w);
        w->hide();
        w->setParent(area_->parking());
    }
    for (QWidget *w : wanted)
        if (stack_->indexOf(w) < 0) stack_->addWidget(w);  // reparents, keeps the widget

    QWidget *shown = group.activeTabId.isEmpty() ? nullptr : area_->tabContent(group.activeTabId);
    stack_->setCurrentWidget(shown ? shown : placeholder_);
    updatePlaceholder();
}

void PaneWidget::retranslate() {
    updatePlaceholder();
    tabBar_->retranslate();
}

void PaneWidget::updatePlaceholder() {
    if (welcome_) {
        placeholderTitle_->setText(l10n::tr("欢迎使用 {0}", {AppConstants::appName()}));
        placeholderText_->setText(l10n::tr("在左侧设备列表中选择设备，打开它的功能面板。"));
        placeholderTitle_->show();
    } else {
        placeholderTitle_->clear();
        placeholderTitle_->hide();
        placeholderText_->setText(l10n::tr("将标签拖到这里"));
    }
    placeholder_->setAccessibleName(placeholderText_->text());
}

void PaneWidget::releaseContents(QWidget *parking) {
    for (int i = stack_->count() - 1; i >= 0; --i) {
        QWidget *w = stack_->widget(i);
        if (w == placeholder_) continue;
        stack_->removeWidget(w);
        w->hide();
        w->setParent(parking);
    }
}

std::optional<TabDragData> PaneWidget::acceptableDrag(const QMimeData *mime) const {
    // Only an empty pane beside others takes drops on its body; a pane with
    // tabs takes them on its tab bar.
    if (!area_ || !isEmpty_ || welcome_ || !mime ||
        !mime->hasFormat(QString::fromLatin1(kTabDragMimeType)))
        return std::nullopt;
    auto data = decodeTabDragData(mime->data(QString::fromLatin1(kTabDragMimeType)));
    if (!data || data->origin != area_->model().dragOrigin() ||
        !area_->model().isTabExist(data->tabId))
        return std::nullopt;
    return data;
}

void PaneWidget::dragEnterEvent(QDragEnterEvent *event) {
    if (acceptableDrag(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void PaneWidget::dragMoveEvent(QDragMoveEvent *event) {
    if (acceptableDrag(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void PaneWidget::dropEvent(QDropEvent *event) {
    const auto data = acceptableDrag(event->mimeData());
    if (!data) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (area_) area_->model().dropTab(*data, groupId_, 0);
}

}  // namespace vkt
