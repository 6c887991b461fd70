/*
 * Shows the panes, splitters and tab panels of a TabModel on screen and turns user actions into
 * calls on it. Actions change only the model; its reports come back through tabClosed,
 * layoutChanged and activeTabShown, and layoutChanged rebuilds the widget tree, reusing panes and
 * splitters by id. Panels and icons are kept here by tab id, so a panel outlives the pane that
 * shows it. Widgets without a place on screen wait in the hidden parking_, and removed ones are
 * deleted late, or after a running drag.
 */
#include "widgets/tab_manager/tab_work_area.h"
#include "utils/icons.h"

#include "l10n/l10n.h"
#include "widgets/tab_manager/pane_widget.h"
#include "widgets/tab_manager/split_container.h"
#include "widgets/tab_manager/tab_bar_widget.h"
#include "widgets/tab_manager/tab_header.h"

#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace vkt {

namespace {

// Depth-first search for a split or leaf by node id, unlike SplitNode::findLeafById, which matches
// group ids. Gives null for an id that has left the tree.
const SplitNode *findNode(const SplitNode &node, const QString &nodeId) {
    if (node.id == nodeId) return &node;
    if (node.isLeaf()) return nullptr;
    if (const SplitNode *found = findNode(*node.first, nodeId)) return found;
    return findNode(*node.second, nodeId);
}

}  // namespace

TabWorkArea::TabWorkArea(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tabWorkArea"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // Hidden parent for panels and widgets that have no place on screen: they stay owned by the
    // work area but cannot show up as stray windows.
    parking_ = new QWidget(this);
    parking_->setObjectName(QStringLiteral("tabParking"));
    parking_->hide();
    model_.addObserver(this);
    // The observer hears only of later changes, so the tree the model already has is drawn here.
    rebuild();
    connect(&l10n::AppLocalization::notifier(), &l10n::AppLocalization::localeChanged, this,
            &TabWorkArea::retranslate);
    TabManager::setCurrent(this);
}

TabWorkArea::~TabWorkArea() {
    // Another work area may have registered itself since; its registration must stay.
    if (TabManager::current() == this) TabManager::setCurrent(nullptr);
    // Comes before any widget is deleted, so that no model report reaches a half-dismantled work
    // area.
    model_.removeObserver(this);
    // The panels go first, while everything they might reach still exists.
    for (const QPointer<QWidget> &w : std::as_const(contents_)) delete w.data();
    contents_.clear();
    // Panes and splitters in the tree are Qt children of this widget and go with it, so the maps
    // below are only cleared.
    delete rootWidget_;
    rootWidget_ = nullptr;
    panes_.clear();
    splitters_.clear();
}

// --- TabManager ------------------------------------------------------------------

void TabWorkArea::createTab(const QString &id, const QString &sourceTitle,
                            const QVariantList &titleArgs, QWidget *content, const QIcon &icon) {
    if (id.isEmpty() || model_.isTabExist(id)) {
        // One entry per id: the open tab is shown instead, and the new panel
        // is not needed.
        if (content != tabContent(id)) delete content;
        if (!id.isEmpty()) model_.switchToTab(id);
        return;
    }
    // Panel and icon are registered before the model learns of the tab, so they can be looked up
    // by id when its reports arrive. The work area owns the panel from here on.
    if (content) {
        content->hide();
        content->setParent(parking_);
        contents_.insert(id, content);
    }
    icons_.insert(id, icon);
    const TabModel::OpenResult r = model_.createTab(id, sourceTitle, titleArgs);
    // The model took no new tab, so the registration is undone and the panel deleted.
    if (!r.created) {
        icons_.remove(id);
        delete contents_.take(id).data();
    }
}

// Pane numbers count from 0 through the tree, first subtree before second: with A on the left and
// B above C on the right, 0 is A, 1 is B and 2 is C. Any other number gives an empty id.
QString TabWorkArea::groupAtIndex(int pane) const {
    const QStringList ids = model_.viewGroupIds();
    return pane >= 0 && pane < ids.size() ? ids[pane] : QString();
}

void TabWorkArea::switchToTab(const QString &id, int pane) {
    // A negative pane means wherever the tab is.
    if (pane < 0) {
        model_.switchToTab(id);
        return;
    }
    const ViewGroup *g = model_.viewGroup(groupAtIndex(pane));
    // The model would find the tab in any pane, so the check that this pane holds it has to be
    // made here; otherwise the call does nothing.
    if (g && g->tabIds.contains(id)) model_.switchToTab(id, g->id);
}

void TabWorkArea::closeTab(const QString &id, int pane) {
    if (pane < 0) {
        model_.closeTab(id);
        return;
    }
    const ViewGroup *g = model_.viewGroup(groupAtIndex(pane));
    if (g && g->tabIds.contains(id)) model_.closeTab(id, g->id);
}

bool TabWorkArea::isTabExist(const QString &id) const { return model_.isTabExist(id); }

std::optional<QString> TabWorkArea::getTabTitle(const QString &id) const {
    if (!model_.isTabExist(id)) return std::nullopt;
    return titleOf(id);
}

QStringList TabWorkArea::getAllTabIds() const { return model_.getAllTabIds(); }

QWidget *TabWorkArea::tabContent(const QString &id) const { return contents_.value(id).data(); }

// --- what the panes use ------------------------------------------------------------

QString TabWorkArea::titleOf(const QString &tabId) const {
    const auto t = model_.getTabTitle(tabId);
    return t ? l10n::tr(t->title, t->titleArgs) : QString();
}

QIcon TabWorkArea::iconOf(const QString &tabId) const { return icons_.value(tabId); }

QMimeData *TabWorkArea::createDragMimeData(const QString &tabId) const {
    const TabDragData data = model_.dragDataFor(tabId);
    // An empty tab id means the tab is not open, so there is nothing to drag. Otherwise the caller
    // gets a new object to own.
    if (data.tabId.isEmpty()) return nullptr;
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(kTabDragMimeType), encodeTabDragData(data));
    return mime;
}

QMenu *TabWorkArea::createTabContextMenu(const QString &tabId) {
    const QString groupId = model_.groupOfTab(tabId);
    if (groupId.isEmpty()) return nullptr;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("tabContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    struct Entry {
        const char *value;
        const char *text;
        QStyle::StandardPixmap icon;
        std::function<void()> run;
    };
    // The actions hold a guarded pointer and copies of the ids, never pointers into the model,
    // whose tabs and panes may change while the menu is open.
    const QPointer<TabWorkArea> self(this);
    const auto split = [self, tabId](SplitDirection d) {
        return [self, tabId, d] {
            if (self) self->model_.splitViewWithTab(tabId, d);
        };
    };
    const Entry entries[] = {
        {"split_left", "向左分割 (Split Left)", QStyle::SP_ArrowLeft, split(SplitDirection::Left)},
        {"split_right", "向右分割 (Split Right)", QStyle::SP_ArrowRight,
         split(SplitDirection::Right)},
        {"split_up", "向上分割 (Split Up)", QStyle::SP_ArrowUp, split(SplitDirection::Up)},
        {"split_down", "向下分割 (Split Down)", QStyle::SP_ArrowDown, split(SplitDirection::Down)},
        {"close", "关闭", QStyle::SP_DialogCloseButton,
         [self, tabId, groupId] {
             if (self) self->model_.closeTab(tabId, groupId);
         }},
        {"close_others", "关闭其他", QStyle::SP_TitleBarShadeButton,
         [self, tabId] {
             if (self) self->model_.closeOtherTabs(tabId);
         }},
        {"close_all", "关闭所有", QStyle::SP_DialogDiscardButton,
         [self, groupId] {
             // Uses the pane the tab was in when the menu was made, even if the tab has moved
             // since.
             if (self) self->model_.closeAllTabs(groupId);
         }},
    };
    for (const Entry &e : entries) {
        if (QLatin1String(e.value) == QLatin1String("close")) menu->addSeparator();
        QAction *a = menu->addAction(icons::standard(e.icon), l10n::tr(e.text));
        a->setData(QString::fromLatin1(e.value));
        a->setObjectName(QString::fromLatin1(e.value));
        // The connection copies the function, so it outlives the local entries array.
        connect(a, &QAction::triggered, this, e.run);
    }
    return menu;
}

void TabWorkArea::showTabContextMenu(const QString &tabId, const QPoint &globalPos) {
    if (contextMenu_ && contextMenu_->isVisible()) return;
    QMenu *menu = createTabContextMenu(tabId);
    if (!menu) return;
    contextMenu_ = menu;
    menu->popup(globalPos);
}

void TabWorkArea::nudgeDivider(const QString &nodeId, double share) {
    // With an extent of 1.0 the delta is itself a share of the split: 0.05 takes a ratio of 0.5 to
    // 0.55. The model keeps the ratio within its limits.
    model_.dragDivider(nodeId, share, 1.0);
}

void TabWorkArea::dividerMoved(const QString &nodeId, int firstSize, int secondSize) {
    const SplitNode *node = findNode(model_.root(), nodeId);
    const int total = firstSize + secondSize;
    // The splitter may report for a node that has left the tree, and a total of 0 would make the
    // division below meaningless.
    if (!node || node->isLeaf() || total <= 0) return;
    // Sizes of 300 and 100 give 0.75; with a stored ratio of 0.5 the model is asked to move by
    // 0.25.
    const double wanted = double(firstSize) / total;
    if (!model_.dragDivider(nodeId, wanted - node->ratio, 1.0)) {
        // Held at its limit: the splitter goes back to the model's share.
        if (SplitContainer *s = splitters_.value(nodeId)) s->setRatio(node->ratio);
    }
}

// --- drags and disposal ---------------------------------------------------------------

void TabWorkArea::beginDrag(QWidget *source) { dragSource_ = source; }

// Must follow every beginDrag once the drag has returned; until then the widgets put aside by
// retire are not freed.
void TabWorkArea::endDrag() {
    dragSource_ = nullptr;
    for (const QPointer<QWidget> &w : std::as_const(graveyard_))
        if (w) w->deleteLater();
    graveyard_.clear();
}

void TabWorkArea::retire(QWidget *widget) {
    if (!widget) return;
    widget->hide();
    // The drag source may be the widget itself or lie anywhere inside it; deleting either would
    // destroy the source in mid-drag.
    if (dragSource_ && (widget == dragSource_ || widget->isAncestorOf(dragSource_))) {
        // The drag that started in it is still running on the stack: keep it
        // off screen until the drag ends.
        widget->setParent(parking_);
        graveyard_.append(widget);
        return;
    }
    // Deferred, because the call may come from a handler of this very widget or of one of its
    // children.
    widget->deleteLater();
}

// --- reading the screen ---------------------------------------------------------------

PaneWidget *TabWorkArea::pane(const QString &groupId) const { return panes_.value(groupId); }

QList<PaneWidget *> TabWorkArea::panes() const {
    QList<PaneWidget *> out;
    // Follows the model's order, since the map's own order need not match the tree. The result
    // lines up with the pane numbers of switchToTab and closeTab.
    for (const QString &id : model_.viewGroupIds())
        if (PaneWidget *p = panes_.value(id)) out.append(p);
    return out;
}

QSplitter *TabWorkArea::splitter(const QString &nodeId) const { return splitters_.value(nodeId); }

// --- following the model ----------------------------------------------------------------

void TabWorkArea::tabClosed(const TabItem &item) {
    icons_.remove(item.id);
    // Taken out of the map first: tabClosed comes before layoutChanged, so the rebuild that
    // follows no longer finds this panel.
    QWidget *content = contents_.take(item.id).data();
    if (!content) return;
    // The closed tab's panel ends; it may be the very widget whose button
    // closed it, so it goes once control is back in the event loop.
    content->hide();
    content->setParent(parking_);
    content->deleteLater();
}

void TabWorkArea::layoutChanged() { rebuild(); }

void TabWorkArea::activeTabShown(const QString &groupId, const QString &tabId) {
    // After the bar has been laid out anew.
    QTimer::singleShot(0, this, [this, groupId, tabId] {
        PaneWidget *p = panes_.value(groupId);
        if (!p || !isVisible()) return;
        p->tabBar()->ensureTabVisible(tabId);
    });
}

void TabWorkArea::rebuild() {
    // A call that arrives during a rebuild only sets the flag, and the outer loop runs again.
    // Nested runs would change the maps and splitters while the outer one is still walking them.
    if (rebuilding_) {
        rebuildAgain_ = true;
        return;
    }
    rebuilding_ = true;
    do {
        rebuildAgain_ = false;
        rebuildOnce();
    } while (rebuildAgain_);
    rebuilding_ = false;
}

void TabWorkArea::rebuildOnce() {
    QSet<QString> groups;
    QSet<QString> nodes;
    // Building comes before any removal: it moves surviving widgets out of old parents, which
    // would otherwise take them along when deleted.
    QWidget *root = buildNode(model_.root(), groups, nodes);
    if (root != rootWidget_) {
        if (rootWidget_) layout_->removeWidget(rootWidget_);
        // When a split collapses to one pane, this lifts the pane out of the old splitter before
        // that splitter is retired below.
        root->setParent(this);
        layout_->addWidget(root);
        root->show();
        rootWidget_ = root;
    }
    // What is no longer in the tree leaves the screen; every live pane and
    // content has its new place by now.
    for (auto it = panes_.begin(); it != panes_.end();) {
        if (groups.contains(it.key())) {
            ++it;
            continue;
        }
        PaneWidget *gone = it.value();
        it = panes_.erase(it);
        // The pane gives up its panels before it is retired, so they do not die with it.
        gone->releaseContents(parking_);
        retire(gone);
    }
    // Splitters go after panes: a pane kept for a running drag has moved to parking_ by now, so
    // its old splitter no longer contains the drag source and can be deleted.
    for (auto it = splitters_.begin(); it != splitters_.end();) {
        if (nodes.contains(it.key())) {
            ++it;
            continue;
        }
        SplitContainer *gone = it.value();
        it = splitters_.erase(it);
        retire(gone);
    }
}

// Brings the widget for a node up to date, children before their splitter is filled, and returns
// it for the caller to place. The ids met on the way go into groups and nodes; rebuildOnce retires
// whatever is not in them.
QWidget *TabWorkArea::buildNode(const SplitNode &node, QSet<QString> &groups,
                                QSet<QString> &nodes) {
    if (node.isLeaf()) {
        const ViewGroup &group = *node.viewGroup;
        PaneWidget *p = panes_.value(group.id);
        if (!p) {
            p = new PaneWidget(this, group.id, parking_);
            panes_.insert(group.id, p);
        }
        groups.insert(group.id);
        p->sync(group);
        return p;
    }
    nodes.insert(node.id);
    SplitContainer *s = splitters_.value(node.id);
    if (!s) {
        s = new SplitContainer(this, node.id, parking_);
        splitters_.insert(node.id, s);
    }
    // A vertical split stands its children side by side.
    s->setOrientation(node.direction == SplitDirection::Vertical ? Qt::Horizontal : Qt::Vertical);
    QWidget *first = buildNode(*node.first, groups, nodes);
    QWidget *second = buildNode(*node.second, groups, nodes);
    // Children already in place are not touched. If the container holds N, B and the tree now
    // wants C, B, inserting C gives C, N, B; B is then at 2, so it moves to 1, giving C, B, N, and
    // the loop below takes out N.
    if (s->indexOf(first) != 0) s->insertWidget(0, first);
    if (s->indexOf(second) != 1) s->insertWidget(1, second);
    // Anything else still in it left the tree.
    while (s->count() > 2) {
        QWidget *extra = s->widget(2);
        extra->hide();
        // Reparenting removes the widget from the splitter, so count() drops and the loop ends. If
        // its id is gone from the tree, rebuildOnce retires it afterwards.
        extra->setParent(parking_);
    }
    // Changing a widget's parent hides it, so both children are shown explicitly.
    first->show();
    second->show();
    // Set last, when both children are in place to share the extent.
    s->setRatio(node.ratio);
    return s;
}

void TabWorkArea::retranslate() {
    for (PaneWidget *p : std::as_const(panes_)) p->retranslate();
    for (SplitContainer *s : std::as_const(splitters_)) s->retranslate();
}

}  // namespace vkt
