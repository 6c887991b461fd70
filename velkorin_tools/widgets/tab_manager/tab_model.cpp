/*
 * Keeps the tabs of a work area in a binary tree: inner nodes are splits, and leaves are panes
 * with an ordered list of tab ids and a shown tab, while the tab records stand apart in tabs_. An
 * operation finds its leaf by id, edits tree and records, queues notifications and marks the
 * layout dirty; the outermost Batch then hands it all to the observers. Reshaping the tree
 * destroys nodes, so ids needed later are copied first. A pane emptied by closing or moving a tab
 * gives its place to its sibling, except for a root pane, which stays blank.
 */
#include "widgets/tab_manager/tab_model.h"

#include <QCoreApplication>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vkt {

namespace {

using Json = nlohmann::ordered_json;

// Only the initial leaf has this id. Once the root is split or replaced it has another, so code
// that tests for the root compares with root_ instead.
const QString kRootNodeId = QStringLiteral("root");
const QString kMainGroupId = QStringLiteral("main");

bool isSplitKind(SplitDirection d) {
    return d == SplitDirection::Horizontal || d == SplitDirection::Vertical;
}

template <typename Node, typename Visit>
void forEachLeaf(Node *node, Visit &&visit) {
    // Visits `first` before `second`, so panes come left to right and top to bottom; the id lists
    // built on this follow that order.
    if (!node) return;
    if (node->isLeaf()) {
        visit(node);
        return;
    }
    forEachLeaf(node->first.get(), visit);
    forEachLeaf(node->second.get(), visit);
}

// Matches node ids of splits and leaves alike, unlike findLeafById(), which matches the group id
// inside a leaf.
SplitNode *findNode(SplitNode *node, const QString &nodeId) {
    if (!node) return nullptr;
    if (node->id == nodeId) return node;
    if (node->isLeaf()) return nullptr;
    if (SplitNode *found = findNode(node->first.get(), nodeId)) return found;
    return findNode(node->second.get(), nodeId);
}

const SplitNode *firstLeaf(const SplitNode *node) {
    while (node && !node->isLeaf()) node = node->first.get();
    return node;
}

std::unique_ptr<SplitNode> makeLeaf(const QString &nodeId, ViewGroup group) {
    auto leaf = std::make_unique<SplitNode>();
    leaf->id = nodeId;
    leaf->viewGroup = std::move(group);
    return leaf;
}

// Panes along a chain of splits of one direction; a subtree split the other
// way counts as one pane.
int leafCountInDirection(const SplitNode *node, SplitDirection d) {
    // For vertical splits, V(a, V(b, c)) counts 3, while V(a, H(b, c)) counts 2 because the H
    // subtree is a single pane in that direction.
    if (node->isLeaf() || node->direction != d) return 1;
    return leafCountInDirection(node->first.get(), d) + leafCountInDirection(node->second.get(), d);
}

// Gives every pane along each chain of `d` splits an equal share.
void balanceSplitTree(SplitNode *node, SplitDirection d) {
    if (!node || node->isLeaf()) return;
    if (node->direction == d) {
        const int n = leafCountInDirection(node, d);
        if (n <= 1) return;
        // In V(a, V(b, c)) the outer ratio becomes 1/3 and the inner one 1/2, so each pane gets a
        // third. Ratios set by dragging a divider along the chain are overwritten.
        node->ratio = double(leafCountInDirection(node->first.get(), d)) / n;
    }
    balanceSplitTree(node->first.get(), d);
    balanceSplitTree(node->second.get(), d);
}

void layoutNode(const SplitNode *node, const QRectF &r, WorkAreaLayout &out) {
    if (node->isLeaf()) {
        out.panes.append({node->viewGroup->id, r});
        return;
    }
    const double d = TabModel::kDividerThickness;
    if (node->direction == SplitDirection::Vertical) {
        // The divider's thickness comes off before the ratio applies: a width of 1000 with a
        // divider of 4 and a ratio of 0.5 gives 498, 4 and 498. An area narrower than the divider
        // leaves both panes at zero width and the divider cut to the area.
        const double firstWidth = std::max(0.0, r.width() - d) * node->ratio;
        const double secondWidth = std::max(0.0, r.width() - firstWidth - d);
        layoutNode(node->first.get(), QRectF(r.x(), r.y(), firstWidth, r.height()), out);
        out.dividers.append({node->id,
                             QRectF(r.x() + firstWidth, r.y(), std::min(d, r.width()), r.height()),
                             node->direction});
        layoutNode(node->second.get(),
                   QRectF(r.x() + firstWidth + d, r.y(), secondWidth, r.height()), out);
    } else {
        // The same division along the height, since a horizontal split stacks its panes.
        const double firstHeight = std::max(0.0, r.height() - d) * node->ratio;
        const double secondHeight = std::max(0.0, r.height() - firstHeight - d);
        layoutNode(node->first.get(), QRectF(r.x(), r.y(), r.width(), firstHeight), out);
        out.dividers.append({node->id,
                             QRectF(r.x(), r.y() + firstHeight, r.width(), std::min(d, r.height())),
                             node->direction});
        layoutNode(node->second.get(),
                   QRectF(r.x(), r.y() + firstHeight + d, r.width(), secondHeight), out);
    }
}

// Writes the tree as text, for example V(0.5){x[*a,b] | >y[*c]}: two panes side by side, with *
// before each shown tab and > before the active pane.
void describeNode(const SplitNode *node, const QString &activeGroupId, QString &out) {
    if (node->isLeaf()) {
        const ViewGroup &g = *node->viewGroup;
        if (g.id == activeGroupId) out += QLatin1Char('>');
        out += g.id + QLatin1Char('[');
        for (qsizetype i = 0; i < g.tabIds.size(); ++i) {
            if (i) out += QLatin1Char(',');
            if (g.tabIds[i] == g.activeTabId) out += QLatin1Char('*');
            out += g.tabIds[i];
        }
        out += QLatin1Char(']');
        return;
    }
    out += node->direction == SplitDirection::Vertical ? QLatin1Char('V') : QLatin1Char('H');
    out += QLatin1Char('(') + QString::number(node->ratio, 'g', 4) + QStringLiteral("){");
    describeNode(node->first.get(), activeGroupId, out);
    out += QStringLiteral(" | ");
    describeNode(node->second.get(), activeGroupId, out);
    out += QLatin1Char('}');
}

// The process id separates running processes and the counter separates models within one, so
// dropTab() can tell its own drags from foreign ones.
QString newOrigin() {
    static std::atomic<quint64> instances{0};
    return QStringLiteral("%1:%2").arg(QCoreApplication::applicationPid()).arg(++instances);
}

}  // namespace

// --- SplitNode ----------------------------------------------------------------

const SplitNode *SplitNode::findLeafById(const QString &groupId) const {
    if (viewGroup) return viewGroup->id == groupId ? this : nullptr;
    if (!first || !second) return nullptr;
    if (const SplitNode *found = first->findLeafById(groupId)) return found;
    return second->findLeafById(groupId);
}

SplitNode *SplitNode::findLeafById(const QString &groupId) {
    // Casting const away is sound because the search starts from a node that is not const here.
    return const_cast<SplitNode *>(std::as_const(*this).findLeafById(groupId));
}

// Finds the split directly above the pane. Null means the group is unknown or its leaf is the node
// the search started from.
const SplitNode *SplitNode::findParentOf(const QString &groupId) const {
    if (isLeaf() || !first || !second) return nullptr;
    for (const SplitNode *child : {first.get(), second.get()}) {
        if (child->isLeaf() && child->viewGroup->id == groupId) return this;
    }
    if (const SplitNode *found = first->findParentOf(groupId)) return found;
    return second->findParentOf(groupId);
}

// --- drag data and tab-bar helpers ----------------------------------------------

QByteArray encodeTabDragData(const TabDragData &data) {
    Json j;
    j["origin"] = data.origin.toStdString();
    j["tabId"] = data.tabId.toStdString();
    j["sourceGroupId"] = data.sourceGroupId.toStdString();
    j["tabIndex"] = data.tabIndex;
    return QByteArray::fromStdString(j.dump());
}

std::optional<TabDragData> decodeTabDragData(const QByteArray &bytes) {
    // The last argument turns exceptions off, so malformed bytes give a discarded value that the
    // next line rejects.
    const Json j = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto text = [&j](const char *key) -> std::optional<QString> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto origin = text("origin");
    const auto tabId = text("tabId");
    const auto sourceGroupId = text("sourceGroupId");
    const auto index = j.find("tabIndex");
    // An empty origin or source group passes, but an empty tab id does not. The index must be
    // stored as a JSON integer, so 2.0 is refused.
    if (!origin || !tabId || tabId->isEmpty() || !sourceGroupId || index == j.end() ||
        !index->is_number_integer())
        return std::nullopt;
    TabDragData data;
    data.origin = *origin;
    data.tabId = *tabId;
    data.sourceGroupId = *sourceGroupId;
    data.tabIndex = index->get<int>();
    return data;
}

int dropIndexAt(const QList<double> &headerRightEdges, double x) {
    // Anywhere over a header means before that header. With right edges 100, 200 and 300, x 150
    // gives 1, x 100 also gives 1, and x 350 gives 3, the end.
    for (qsizetype i = 0; i < headerRightEdges.size(); ++i) {
        if (x < headerRightEdges[i]) return int(i);
    }
    return int(headerRightEdges.size());
}

double centeredScrollOffset(double headerStart, double headerWidth, double viewportWidth,
                            double maxExtent) {
    // Puts the header's middle in the middle of the viewport: start 500, width 100 and viewport
    // 400 give 350, which a maximum extent of 300 then limits to 300. The inner max keeps the
    // clamp bounds in order when the extent is negative.
    const double target = headerStart + headerWidth / 2 - viewportWidth / 2;
    return std::clamp(target, 0.0, std::max(0.0, maxExtent));
}

// --- notifications -------------------------------------------------------------

// Collects the notifications of one operation and hands them out when the
// outermost operation ends, so observers only ever see a consistent model.
class TabModel::Batch {
  public:
    explicit Batch(TabModel &model) : model_(model) { ++model_.batchDepth_; }
    ~Batch() {
        // During a flush an observer's own calls also get back to depth 0, but they must not start
        // a nested flush; the running loop picks up what they queued. A return value is built
        // before this destructor runs, so results taken from a group are complete before observers
        // can reshape the tree.
        if (--model_.batchDepth_ == 0 && !model_.flushing_) model_.flush();
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

  private:
    TabModel &model_;
};

void TabModel::queue(std::function<void(TabModelObserver &)> event) {
    pending_.push_back(std::move(event));
}

void TabModel::showLater(const QString &groupId, const QString &tabId) {
    // One entry per group, and the last one wins: closing five tabs in one batch reports just the
    // tab that is shown in the end.
    std::erase_if(reveal_, [&](const auto &r) { return r.first == groupId; });
    reveal_.emplace_back(groupId, tabId);
}

void TabModel::flush() {
    flushing_ = true;
    // An observer may call back into the model; what that queues is handed out
    // by the next round of this loop.
    while (!pending_.empty() || layoutDirty_ || !reveal_.empty()) {
        // The lists are taken out before any observer runs, so callbacks can queue more without
        // disturbing the ones being walked.
        const auto events = std::exchange(pending_, {});
        const bool layout = std::exchange(layoutDirty_, false);
        const auto reveal = std::exchange(reveal_, {});
        // The copy keeps the iteration valid while observers come and go, and the check against
        // the live list skips one that was removed during this round. An observer added now is
        // first called in the next round.
        const auto observers = observers_;
        const auto registered = [this](TabModelObserver *o) {
            return std::find(observers_.begin(), observers_.end(), o) != observers_.end();
        };
        for (const auto &event : events)
            for (TabModelObserver *o : observers)
                if (registered(o)) event(*o);
        if (layout)
            for (TabModelObserver *o : observers)
                if (registered(o)) o->layoutChanged();
        for (const auto &[groupId, tabId] : reveal) {
            // An earlier callback or a later step of the same operation may have removed the pane
            // or shown another tab, so outdated entries are dropped here.
            const ViewGroup *g = viewGroup(groupId);
            if (!g || g->activeTabId != tabId || tabId.isEmpty()) continue;
            for (TabModelObserver *o : observers)
                if (registered(o)) o->activeTabShown(groupId, tabId);
        }
    }
    flushing_ = false;
}

void TabModel::addObserver(TabModelObserver *observer) {
    // Null and repeated registrations are ignored, so one removeObserver() call is enough.
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void TabModel::removeObserver(TabModelObserver *observer) { std::erase(observers_, observer); }

// --- TabModel -------------------------------------------------------------------

TabModel::TabModel()
    : root_(makeLeaf(kRootNodeId, ViewGroup{kMainGroupId, {}, {}})),
      activeGroupId_(kMainGroupId),
      origin_(newOrigin()) {}

TabModel::~TabModel() = default;

// Returns a writable leaf from a const method, since the constness of the model does not reach
// through the owning pointer. Const callers have to keep from editing it.
SplitNode *TabModel::leafOfGroup(const QString &groupId) const {
    return root_->findLeafById(groupId);
}

SplitNode *TabModel::leafOfTab(const QString &tabId) const {
    if (tabId.isEmpty() || !tabs_.contains(tabId)) return nullptr;
    SplitNode *holder = nullptr;
    forEachLeaf(root_.get(), [&](SplitNode *leaf) {
        // The walk cannot stop early, so the test on `holder` keeps the first match.
        if (!holder && leaf->viewGroup->tabIds.contains(tabId)) holder = leaf;
    });
    return holder;
}

SplitNode *TabModel::parentOfNode(const QString &nodeId) const {
    // The split one of whose children has that node id, `first` before `second`.
    std::function<SplitNode *(SplitNode *)> search = [&](SplitNode *node) -> SplitNode * {
        // The root is nobody's child, so asking for its id ends in null; callers handle the root
        // before they rely on a parent.
        if (!node || node->isLeaf()) return nullptr;
        if (node->first->id == nodeId || node->second->id == nodeId) return node;
        if (SplitNode *found = search(node->first.get())) return found;
        return search(node->second.get());
    };
    return search(root_.get());
}

ContentKey TabModel::newContentKey(const QString &tabId) {
    // The counter makes each new key distinct, even when two keys are made for the same tab id.
    return ContentKey{nextContentKey_++, QStringLiteral("tab_content_") + tabId};
}

const ViewGroup *TabModel::viewGroup(const QString &groupId) const {
    const SplitNode *leaf = leafOfGroup(groupId);
    // Points into the tree, so the result must not be kept across a call that can close, move or
    // split.
    return leaf ? &*leaf->viewGroup : nullptr;
}

QString TabModel::groupOfTab(const QString &tabId) const {
    const SplitNode *leaf = leafOfTab(tabId);
    return leaf ? leaf->viewGroup->id : QString();
}

const TabItem *TabModel::tab(const QString &id) const {
    const auto it = tabs_.constFind(id);
    // Points into tabs_ and is valid only until the next change to that container.
    return it == tabs_.cend() ? nullptr : &*it;
}

QStringList TabModel::viewGroupIds() const {
    QStringList ids;
    forEachLeaf(root_.get(), [&](const SplitNode *leaf) { ids.append(leaf->viewGroup->id); });
    return ids;
}

TabModel::OpenResult TabModel::addTab(const QString &id, const QString &title,
                                      const QVariantList &titleArgs, const QString &icon) {
    // Expects a non-empty id that is not open yet, and a Batch held by the caller, because it only
    // queues its notifications. New tabs go to the end of the active pane.
    SplitNode *leaf = leafOfGroup(activeGroupId_);
    if (!leaf) return {};
    ViewGroup &group = *leaf->viewGroup;
    TabItem item;
    item.id = id;
    item.title = title;
    item.titleArgs = titleArgs;
    item.icon = icon;
    // closeTabNow() saved the key of a closed tab, so reopening the same id gets the same content
    // key back. take() removes the saved entry as the tab is live again.
    item.contentKey =
        savedContentKeys_.contains(id) ? savedContentKeys_.take(id) : newContentKey(id);
    tabs_.insert(id, item);
    group.tabIds.append(id);
    group.activeTabId = id;
    queue([item](TabModelObserver &o) { o.tabOpened(item); });
    layoutDirty_ = true;
    showLater(group.id, id);
    return {true, item.contentKey, group.id};
}

TabModel::OpenResult TabModel::createTab(const QString &id, const QString &title,
                                         const QVariantList &titleArgs, const QString &icon) {
    if (id.isEmpty()) return {};
    // An open tab is just shown in the pane that holds it; the title, arguments and icon passed in
    // are not applied. The false in the result says that nothing was created.
    if (tabs_.contains(id)) {
        switchToTab(id);
        return {false, tabs_.value(id).contentKey, groupOfTab(id)};
    }
    Batch batch(*this);
    return addTab(id, title, titleArgs, icon);
}

TabModel::OpenResult TabModel::replaceTab(const QString &id, const QString &title,
                                          const QVariantList &titleArgs, const QString &icon) {
    if (id.isEmpty()) return {};
    Batch batch(*this);
    SplitNode *leaf = leafOfTab(id);
    if (!leaf) return addTab(id, title, titleArgs, icon);
    ViewGroup &group = *leaf->viewGroup;
    const TabItem before = tabs_.value(id);
    // Starting from a copy keeps the id and the content key, and the tab also keeps its place in
    // the pane. The notification needs both records, so `before` is copied ahead of the insert.
    TabItem after = before;
    after.title = title;
    after.titleArgs = titleArgs;
    after.icon = icon;
    tabs_.insert(id, after);
    group.activeTabId = id;
    activeGroupId_ = group.id;
    queue([before, after](TabModelObserver &o) { o.tabReplaced(before, after); });
    layoutDirty_ = true;
    showLater(group.id, id);
    return {false, after.contentKey, group.id};
}

void TabModel::switchToTab(const QString &id, const QString &viewGroupId) {
    (void)viewGroupId;  // the holder is looked up; see the header
    SplitNode *leaf = leafOfTab(id);
    if (!leaf) return;
    Batch batch(*this);
    ViewGroup &group = *leaf->viewGroup;
    // A tab already shown in the active pane queues nothing, so repeated clicks cause no
    // notifications. A shown tab in another pane still goes on, to make that pane active.
    if (group.activeTabId == id && activeGroupId_ == group.id) return;
    group.activeTabId = id;
    activeGroupId_ = group.id;
    layoutDirty_ = true;
    showLater(group.id, id);
}

void TabModel::closeTab(const QString &id, const QString &viewGroupId) {
    (void)viewGroupId;  // the holder is looked up; see the header
    SplitNode *leaf = leafOfTab(id);
    if (!leaf) return;
    Batch batch(*this);
    // Closing makes the tab's pane active first. If the pane then empties, removeEmptyNode() sees
    // it as the active one and picks a successor.
    if (activeGroupId_ != leaf->viewGroup->id) {
        activeGroupId_ = leaf->viewGroup->id;
        layoutDirty_ = true;
    }
    closeTabNow(id);
}

void TabModel::closeTabNow(const QString &id) {
    SplitNode *leaf = leafOfTab(id);
    if (!leaf) return;
    ViewGroup &group = *leaf->viewGroup;
    const qsizetype i = group.tabIds.indexOf(id);
    const bool wasShown = group.activeTabId == id;
    // The record leaves tabs_ here, so observers get the closed tab through this copy.
    const TabItem item = tabs_.take(id);
    savedContentKeys_.insert(id, item.contentKey);
    group.tabIds.removeAt(i);
    if (wasShown) {
        // The right neighbour moves into the freed index and is shown, or the left one if the last
        // tab was closed. In [a, b, c], closing b shows c and closing c shows b.
        group.activeTabId = group.tabIds.isEmpty()
                                ? QString()
                                : group.tabIds.at(std::min(i, group.tabIds.size() - 1));
    }
    queue([item](TabModelObserver &o) { o.tabClosed(item); });
    layoutDirty_ = true;
    if (group.tabIds.isEmpty())
        removeEmptyNode(leaf);  // `group` and `leaf` may be gone after this
    else
        showLater(group.id, group.activeTabId);
}

void TabModel::removeEmptyNode(SplitNode *leaf) {
    if (!leaf || !leaf->viewGroup || !leaf->viewGroup->tabIds.isEmpty()) return;
    if (leaf->id == root_->id) return;  // the root pane stays, blank
    SplitNode *parent = parentOfNode(leaf->id);
    if (!parent) {
        std::fputs("警告: 找不到节点的父节点\n", stdout);
        return;
    }
    // The leaf is destroyed further down, while its group id is still needed for the bar state and
    // the notification.
    const QString groupId = leaf->viewGroup->id;
    const bool wasActive = activeGroupId_ == groupId;
    // The sibling is taken out first because the parent owns it; replacing the parent would
    // otherwise destroy the sibling too.
    std::unique_ptr<SplitNode> sibling =
        std::move(parent->first->id == leaf->id ? parent->second : parent->first);
    // The pane that takes over when the emptied pane was the active one. A pane
    // that emptied while another was active (a tab dragged out of it) leaves
    // the active pane where it is.
    const auto takeOver = [](const SplitNode *node) { return firstLeaf(node)->viewGroup->id; };
    if (parent == root_.get()) {
        // The sibling becomes the root and keeps its own id, and it may be a leaf or a whole
        // subtree.
        root_ = std::move(sibling);  // drops the old root with the emptied leaf
        if (wasActive) activeGroupId_ = takeOver(root_.get());
        if (!root_->isLeaf()) balanceSplitTree(root_.get(), root_->direction);
    } else if (SplitNode *grand = parentOfNode(parent->id)) {
        std::unique_ptr<SplitNode> &slot =
            grand->first->id == parent->id ? grand->first : grand->second;
        slot = std::move(sibling);  // drops `parent` with the emptied leaf
        if (wasActive) activeGroupId_ = takeOver(slot.get());
        // With b closed in V(a, V(b, c)), c takes the place of the inner split and the outer ratio
        // goes from 1/3 to 1/2.
        balanceSplitTree(grand, grand->direction);
    } else {
        std::fputs("无法找到祖父节点，将直接替换根节点\n", stdout);
        root_ = std::move(sibling);
        if (wasActive || !leafOfGroup(activeGroupId_)) activeGroupId_ = takeOver(root_.get());
    }
    barStates_.remove(groupId);
    queue([groupId](TabModelObserver &o) { o.groupRemoved(groupId); });
    layoutDirty_ = true;
}

bool TabModel::isTabExist(const QString &id) const { return tabs_.contains(id); }

std::optional<TabTitle> TabModel::getTabTitle(const QString &id) const {
    const TabItem *item = tab(id);
    if (!item) return std::nullopt;
    return TabTitle{item->title, item->titleArgs};
}

QStringList TabModel::getAllTabIds() const {
    QStringList ids;
    forEachLeaf(root_.get(), [&](const SplitNode *leaf) {
        // Tabs come pane by pane in bar order, not in the order they were opened.
        for (const QString &id : leaf->viewGroup->tabIds)
            if (tabs_.contains(id) && !ids.contains(id)) ids.append(id);
    });
    return ids;
}

bool TabModel::splitViewWithTab(const QString &tabId, SplitDirection direction) {
    if (direction == SplitDirection::None) return false;
    SplitNode *leaf = leafOfTab(tabId);
    if (!leaf) return false;
    // The parent is looked up before anything changes, so a failure here leaves the tree and the
    // counter as they were.
    SplitNode *parent = leaf == root_.get() ? nullptr : parentOfNode(leaf->id);
    if (leaf != root_.get() && !parent) return false;
    Batch batch(*this);

    // Ids come from a counter of this model, so two splits never share one.
    const QString n = QString::number(nextSplit_++);
    const QString oldGroupId = leaf->viewGroup->id;
    // Copied because the old leaf is destroyed when the split takes its slot. Both halves get new
    // group ids, which is why the old group is reported as removed below.
    QStringList rest = leaf->viewGroup->tabIds;
    rest.removeAll(tabId);

    ViewGroup moved{QStringLiteral("group_") + n, {tabId}, tabId};
    // Splitting a pane's only tab leaves this half blank, and it stays in the tree.
    ViewGroup remaining{QStringLiteral("group_remaining_") + n, rest,
                        rest.isEmpty() ? QString() : rest.first()};
    const QString movedGroupId = moved.id;
    const QString remainingGroupId = remaining.id;
    auto movedLeaf = makeLeaf(QStringLiteral("leaf_") + n, std::move(moved));
    auto remainingLeaf = makeLeaf(QStringLiteral("leaf_remaining_") + n, std::move(remaining));

    SplitDirection kind = direction;
    bool movedFirst = false;
    // Up and Left put the moved tab first, Down and Right second. A plain Horizontal or Vertical
    // is already a split kind and keeps the moved tab second.
    switch (direction) {
        case SplitDirection::Up:
            kind = SplitDirection::Horizontal;
            movedFirst = true;
            break;
        case SplitDirection::Down:
            kind = SplitDirection::Horizontal;
            break;
        case SplitDirection::Left:
            kind = SplitDirection::Vertical;
            movedFirst = true;
            break;
        case SplitDirection::Right:
            kind = SplitDirection::Vertical;
            break;
        default:
            break;
    }
    auto split = std::make_unique<SplitNode>();
    split->id = QStringLiteral("split_") + n;
    split->direction = kind;
    split->ratio = 0.5;
    split->first = movedFirst ? std::move(movedLeaf) : std::move(remainingLeaf);
    split->second = movedFirst ? std::move(remainingLeaf) : std::move(movedLeaf);

    if (!parent) {
        root_ = std::move(split);
    } else {
        std::unique_ptr<SplitNode> &slot =
            parent->first.get() == leaf ? parent->first : parent->second;
        slot = std::move(split);  // drops the old leaf
        // Splitting b to the right in V(a, b) gives V(a, V(b, c)), which is shared out as thirds.
        // A split across the parent's direction keeps its 0.5 and leaves the other ratios alone.
        if (parent->direction == kind) balanceSplitTree(root_.get(), kind);
    }
    activeGroupId_ = movedGroupId;
    barStates_.remove(oldGroupId);
    queue([oldGroupId](TabModelObserver &o) { o.groupRemoved(oldGroupId); });
    layoutDirty_ = true;
    if (!rest.isEmpty()) showLater(remainingGroupId, rest.first());
    // Queued after the remaining pane's entry, so observers hear last of the tab in the active
    // pane.
    showLater(movedGroupId, tabId);
    return true;
}

void TabModel::closeOtherTabs(const QString &tabId) {
    const SplitNode *leaf = leafOfTab(tabId);
    if (!leaf) return;
    // A copy, because each closeTab() edits the pane's own list. The pane cannot empty here, since
    // the given tab is left out and ends up as the shown one.
    QStringList others = leaf->viewGroup->tabIds;
    others.removeAll(tabId);
    Batch batch(*this);
    for (const QString &id : others) closeTab(id);
}

void TabModel::closeAllTabs(const QString &groupId) {
    const SplitNode *leaf = leafOfGroup(groupId);
    if (!leaf) return;
    const QStringList ids = leaf->viewGroup->tabIds;
    // Holds the notifications until the last tab is closed. That last close also removes the pane,
    // unless it is the root.
    Batch batch(*this);
    for (const QString &id : ids) closeTab(id);
}

bool TabModel::moveTab(const QString &tabId, const QString &toGroupId, int dropIndex) {
    SplitNode *from = leafOfTab(tabId);
    SplitNode *to = leafOfGroup(toGroupId);
    if (!from || !to) return false;
    Batch batch(*this);
    ViewGroup &target = *to->viewGroup;
    const auto landing = [](int index, qsizetype count) {
        // A negative index or one past the end means append.
        return index < 0 || index > count ? int(count) : index;
    };

    if (from == to) {
        // The drop index counts the dragged header where it still stands.
        const int i = int(target.tabIds.indexOf(tabId));
        const int j = landing(dropIndex, target.tabIds.size());
        // Dropping a tab just before or just after itself changes nothing, and then the tab is not
        // activated either.
        if (j == i || j == i + 1) return false;
        // Taking the tab out shifts later places down by one: in [a, b, c], a dropped at 2 lands
        // at 1 and gives [b, a, c].
        target.tabIds.move(i, j > i ? j - 1 : j);
        target.activeTabId = tabId;
        activeGroupId_ = target.id;
        layoutDirty_ = true;
        showLater(target.id, tabId);
        return true;
    }

    ViewGroup &source = *from->viewGroup;
    source.tabIds.removeAll(tabId);
    // A pane that loses its shown tab to a move falls back to its first tab, not to the neighbour
    // as in closeTabNow().
    if (source.activeTabId == tabId)
        source.activeTabId = source.tabIds.isEmpty() ? QString() : source.tabIds.first();
    target.tabIds.insert(landing(dropIndex, target.tabIds.size()), tabId);
    target.activeTabId = tabId;
    // Set before the source is removed, so removeEmptyNode() does not take the source for the
    // active pane and choose a successor over the target.
    activeGroupId_ = target.id;
    layoutDirty_ = true;
    const QString targetId = target.id;
    if (source.tabIds.isEmpty()) removeEmptyNode(from);
    showLater(targetId, tabId);
    return true;
}

bool TabModel::dropTab(const TabDragData &data, const QString &toGroupId, int dropIndex) {
    // Tab ids can coincide between models, so the origin has to match as well. The source group
    // and index in the data are not used, because moveTab() looks up where the tab stands now.
    if (data.origin != origin_ || !isTabExist(data.tabId)) return false;
    return moveTab(data.tabId, toGroupId, dropIndex);
}

TabDragData TabModel::dragDataFor(const QString &tabId) const {
    const SplitNode *leaf = leafOfTab(tabId);
    if (!leaf) return {};
    return TabDragData{origin_, tabId, leaf->viewGroup->id,
                       int(leaf->viewGroup->tabIds.indexOf(tabId))};
}

QList<TabMenuEntry> TabModel::tabMenu(const QString &groupId) const {
    QList<TabMenuEntry> entries;
    const ViewGroup *group = viewGroup(groupId);
    if (!group) return entries;
    for (const QString &id : group->tabIds) {
        const TabItem *item = tab(id);
        if (!item) continue;
        entries.append({id, item->title, item->titleArgs, item->icon, id == group->activeTabId});
    }
    return entries;
}

bool TabModel::updateTabBarScrollState(const QString &groupId, double offset, double maxExtent) {
    if (!leafOfGroup(groupId)) return false;
    // The flags say whether the bar can scroll back, can scroll on, and overflows at all: offset 0
    // with extent 120 gives false, true, true. Only these are stored, so scrolling from 40 to 60
    // notifies nobody.
    const TabBarScrollState state{offset > 0, offset<maxExtent, maxExtent> 0};
    if (barStates_.value(groupId) == state) return false;
    Batch batch(*this);
    barStates_.insert(groupId, state);
    queue([groupId](TabModelObserver &o) { o.tabBarStateChanged(groupId); });
    return true;
}

TabBarScrollState TabModel::tabBarScrollState(const QString &groupId) const {
    return barStates_.value(groupId);
}

bool TabModel::dragDivider(const QString &nodeId, double delta, double extent) {
    SplitNode *node = findNode(root_.get(), nodeId);
    // Written as a negated comparison so that a NaN extent is refused along with zero and negative
    // ones.
    if (!node || node->isLeaf() || !(extent > 0) || !std::isfinite(delta)) return false;
    const double ratio =
        std::clamp(node->ratio + delta / extent, kMinDividerRatio, kMaxDividerRatio);
    if (ratio == node->ratio) return false;
    Batch batch(*this);
    node->ratio = ratio;
    layoutDirty_ = true;
    return true;
}

WorkAreaLayout TabModel::layout(const QRectF &area) const {
    WorkAreaLayout out;
    layoutNode(root_.get(), area, out);
    return out;
}

QString TabModel::describe() const {
    QString out;
    describeNode(root_.get(), activeGroupId_, out);
    return out;
}

bool TabModel::checkInvariants(QString *why) const {
    const auto fail = [why](const QString &text) {
        // Only the first problem found is described, and `why` is left untouched when all checks
        // pass.
        if (why) *why = text;
        return false;
    };
    QSet<QString> nodeIds, groupIds;
    QHash<QString, int> seen;
    std::function<bool(const SplitNode *)> walk = [&](const SplitNode *node) -> bool {
        if (nodeIds.contains(node->id)) return fail(QStringLiteral("node id twice: ") + node->id);
        nodeIds.insert(node->id);
        if (node->isLeaf()) {
            if (node->first || node->second || node->direction != SplitDirection::None)
                return fail(QStringLiteral("leaf with children or direction: ") + node->id);
            const ViewGroup &g = *node->viewGroup;
            if (groupIds.contains(g.id)) return fail(QStringLiteral("group id twice: ") + g.id);
            groupIds.insert(g.id);
            // A blank pane is valid as long as both its list and its shown tab are empty.
            if (g.tabIds.isEmpty() != g.activeTabId.isEmpty())
                return fail(QStringLiteral("active tab and tab list disagree in ") + g.id);
            if (!g.activeTabId.isEmpty() && !g.tabIds.contains(g.activeTabId))
                return fail(QStringLiteral("active tab not in its group ") + g.id);
            for (const QString &id : g.tabIds) {
                if (!tabs_.contains(id)) return fail(QStringLiteral("unknown tab ") + id);
                ++seen[id];
            }
            return true;
        }
        if (!node->first || !node->second || !isSplitKind(node->direction))
            return fail(QStringLiteral("malformed split ") + node->id);
        return walk(node->first.get()) && walk(node->second.get());
    };
    if (!walk(root_.get())) return false;
    for (auto it = tabs_.cbegin(); it != tabs_.cend(); ++it) {
        // The walk counted each tab's places, so 0 means a record that stands in no pane and 2 a
        // tab listed twice.
        if (seen.value(it.key()) != 1)
            return fail(QStringLiteral("tab %1 stands in %2 groups")
                            .arg(it.key())
                            .arg(seen.value(it.key())));
        if (it->id != it.key())
            return fail(QStringLiteral("tab stored under another id: ") + it.key());
    }
    // Has to follow the walk, which is what fills groupIds.
    if (!groupIds.contains(activeGroupId_))
        return fail(QStringLiteral("active group not in the tree: ") + activeGroupId_);
    return true;
}

}  // namespace vkt
