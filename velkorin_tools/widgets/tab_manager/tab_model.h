// The tab work area as plain data: panes (view groups) holding tabs, the split
// tree that arranges the panes, the active pane, and every operation on them.
//
// The model holds no widgets. Each tab carries an opaque content key; the
// widget layer maps that key to the tab's panel, so a tab moved to another pane
// keeps its panel and everything typed into it. Changes are reported to
// observers after each operation, when the model is consistent again.
//
// A tab id stands in exactly one pane, once. Every operation that names a tab
// finds the pane that holds it, wherever it is, and makes that pane the active
// one; none of them looks only at the active pane.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vkt {

// Kind of a split-tree node. Horizontal stacks its two children (first on top),
// vertical puts them side by side (first on the left). Up, down, left and right
// are requests to splitViewWithTab saying where the new pane goes; they are
// never stored in a node.
enum class SplitDirection { None, Horizontal, Vertical, Up, Down, Left, Right };

// Identity of a tab's content for the widget layer. A new key is labelled
// "tab_content_" + tab id; a tab reopened under the id of a closed one gets the
// closed tab's key back.
struct ContentKey {
    quint64 value = 0;  // 0: no key
    QString label;

    bool isNull() const { return value == 0; }
    friend bool operator==(const ContentKey &a, const ContentKey &b) { return a.value == b.value; }
    friend bool operator!=(const ContentKey &a, const ContentKey &b) { return !(a == b); }
};

// One open tab. The title is the untranslated source text with "{0}"-style
// placeholders; whoever shows it translates it with its arguments each time.
struct TabItem {
    QString id;
    QString title;
    QVariantList titleArgs;
    QString icon;  // opaque to the model; empty when the tab has none
    ContentKey contentKey;
};

// The tabs of one pane, in tab-bar order, and the one the pane shows.
struct ViewGroup {
    QString id;
    QStringList tabIds;
    QString activeTabId;  // empty exactly when tabIds is empty
};

// A node of the split tree: a leaf holds a view group, a split holds two children.
class SplitNode {
  public:
    QString id;
    SplitDirection direction = SplitDirection::None;
    double ratio = 0.5;  // share of the split's extent that `first` gets
    std::unique_ptr<SplitNode> first;
    std::unique_ptr<SplitNode> second;
    std::optional<ViewGroup> viewGroup;

    bool isLeaf() const { return viewGroup.has_value(); }

    // This node when it is the leaf of the group, else the first match in
    // `first`, then in `second`.
    const SplitNode *findLeafById(const QString &groupId) const;
    SplitNode *findLeafById(const QString &groupId);
    // The split one of whose children is the leaf of the group.
    const SplitNode *findParentOf(const QString &groupId) const;
};

// The untranslated title of a tab and its placeholder arguments.
struct TabTitle {
    QString title;
    QVariantList titleArgs;
};

// One line of a pane's all-tabs menu.
struct TabMenuEntry {
    QString id;
    QString title;
    QVariantList titleArgs;
    QString icon;
    bool active = false;
};

// What a pane's tab bar shows about its scrolling.
struct TabBarScrollState {
    bool canScrollLeft = false;
    bool canScrollRight = false;
    bool hasOverflow = false;
    friend bool operator==(const TabBarScrollState &, const TabBarScrollState &) = default;
};

// Where the panes and dividers of the work area lie.
struct PaneGeometry {
    QString groupId;
    QRectF rect;
};
struct DividerGeometry {
    QString nodeId;
    QRectF rect;
    SplitDirection direction = SplitDirection::None;  // the split's direction
};
struct WorkAreaLayout {
    QList<PaneGeometry> panes;
    QList<DividerGeometry> dividers;
};

// What a dragged tab header carries. `origin` names the model the drag started
// in, so a drag from another window or program is not taken for one of ours.
struct TabDragData {
    QString origin;
    QString tabId;
    QString sourceGroupId;
    int tabIndex = -1;
};

// The MIME type of a dragged tab header.
inline constexpr const char *kTabDragMimeType = "application/x-velkorin-tab";

QByteArray encodeTabDragData(const TabDragData &data);
// Nothing for bytes that are not a dragged tab header.
std::optional<TabDragData> decodeTabDragData(const QByteArray &bytes);

// The drop index for a point at `x` along a tab bar whose headers end at
// `headerRightEdges` (ascending, in the same coordinates): the index of the
// header under the point, so the tab lands before it; the header count when the
// point lies past the last header.
int dropIndexAt(const QList<double> &headerRightEdges, double x);

// Scroll offset that puts a header in the middle of a tab strip, within 0..maxExtent.
double centeredScrollOffset(double headerStart, double headerWidth, double viewportWidth,
                            double maxExtent);

// Receives the model's changes. Within one operation the calls come in this
// order: tab and pane events, then layoutChanged once, then the requests to
// bring active tabs into view.
class TabModelObserver {
  public:
    virtual ~TabModelObserver() = default;
    // A tab entered the model; its content is to be shown under item.contentKey.
    virtual void tabOpened(const TabItem &item) { (void)item; }
    // A tab left the model for good; its content can be disposed of. Not sent
    // when a tab moves to another pane.
    virtual void tabClosed(const TabItem &item) { (void)item; }
    // An open tab got new content, title and icon in place; the key stays.
    virtual void tabReplaced(const TabItem &before, const TabItem &after) {
        (void)before;
        (void)after;
    }
    // A pane left the tree (emptied, or replaced by a split).
    virtual void groupRemoved(const QString &groupId) { (void)groupId; }
    // The tree, a pane's tabs or order, an active tab or the active pane changed.
    virtual void layoutChanged() {}
    // Bring the pane's active tab header into view (after the redraw).
    virtual void activeTabShown(const QString &groupId, const QString &tabId) {
        (void)groupId;
        (void)tabId;
    }
    // The pane's tab-bar scroll state changed.
    virtual void tabBarStateChanged(const QString &groupId) { (void)groupId; }
};

class TabModel {
  public:
    static constexpr double kDividerThickness = 8.0;
    static constexpr double kMinDividerRatio = 0.15;
    static constexpr double kMaxDividerRatio = 0.85;

    // The outcome of createTab and replaceTab.
    struct OpenResult {
        bool created = false;   // false: the id was open already (or was refused)
        ContentKey contentKey;  // the tab's key (null when refused)
        QString groupId;        // the pane that now shows the tab
    };

    TabModel();
    ~TabModel();
    TabModel(const TabModel &) = delete;
    TabModel &operator=(const TabModel &) = delete;

    void addObserver(TabModelObserver *observer);
    void removeObserver(TabModelObserver *observer);

    // --- the operations the panels use ---------------------------------------

    // Adds a tab at the end of the active pane and shows it. An id that is open
    // already gets no second entry: its pane is activated and the tab shown.
    // An empty id is refused.
    OpenResult createTab(const QString &id, const QString &title,
                         const QVariantList &titleArgs = {}, const QString &icon = {});
    // Puts new content, title and icon into the open tab of that id where it
    // stands (same pane, same place, same key) and shows it; creates the tab
    // when the id is not open.
    OpenResult replaceTab(const QString &id, const QString &title,
                          const QVariantList &titleArgs = {}, const QString &icon = {});
    // Shows the tab in the pane that holds it and makes that pane active.
    // `viewGroupId` is the pane the caller saw the tab in; the tab is found
    // wherever it is now, so a pane that no longer holds it changes nothing.
    void switchToTab(const QString &id, const QString &viewGroupId = {});
    // Closes the tab in the pane that holds it (activating that pane first).
    // A pane left empty leaves the tree unless it is the root pane.
    void closeTab(const QString &id, const QString &viewGroupId = {});
    bool isTabExist(const QString &id) const;
    std::optional<TabTitle> getTabTitle(const QString &id) const;
    // Every open tab, pane by pane (first subtree before second), in bar order.
    QStringList getAllTabIds() const;

    // --- the operations of the tab bars and their menus ----------------------

    // Moves the tab out of its pane into a new pane beside it; the pane's other
    // tabs stay in a pane of their own. `direction` says where the new pane
    // goes; None is refused.
    bool splitViewWithTab(const QString &tabId, SplitDirection direction);
    // Closes every other tab of the pane that holds the tab.
    void closeOtherTabs(const QString &tabId);
    // Closes every tab of the pane.
    void closeAllTabs(const QString &groupId);
    // Moves the tab into the pane `toGroupId` before the tab at `dropIndex` of
    // that pane's bar as it stood when dropped (the bar's tab count, or any
    // index out of range, puts it last). Returns whether anything changed.
    bool moveTab(const QString &tabId, const QString &toGroupId, int dropIndex);
    // A drop on the bar of `toGroupId`: moves the dragged tab as moveTab does.
    // Data of another model, and tabs that are no longer open, are ignored.
    bool dropTab(const TabDragData &data, const QString &toGroupId, int dropIndex);
    // The drag data of the tab's header; empty tab id when the tab is not open.
    TabDragData dragDataFor(const QString &tabId) const;
    // The all-tabs menu of a pane: its tabs in bar order.
    QList<TabMenuEntry> tabMenu(const QString &groupId) const;
    // Records a pane's tab-bar scrolling (offset and largest offset) and
    // reports whether the bar's state changed.
    bool updateTabBarScrollState(const QString &groupId, double offset, double maxExtent);
    TabBarScrollState tabBarScrollState(const QString &groupId) const;
    // A divider of split `nodeId` dragged by `delta` along a split of `extent`.
    bool dragDivider(const QString &nodeId, double delta, double extent);

    // --- reading the model ---------------------------------------------------

    const SplitNode &root() const { return *root_; }
    QString activeViewGroupId() const { return activeGroupId_; }
    const ViewGroup *viewGroup(const QString &groupId) const;
    // The pane that holds the tab, or an empty text.
    QString groupOfTab(const QString &tabId) const;
    const TabItem *tab(const QString &id) const;
    // Every pane, first subtree before second.
    QStringList viewGroupIds() const;
    // The panes and dividers laid out over `area`.
    WorkAreaLayout layout(const QRectF &area) const;
    // This model's mark in drag data.
    QString dragOrigin() const { return origin_; }
    // A compact picture of the tree: a pane is its id and its tabs in brackets
    // ("*" before the shown tab, ">" before the active pane), a split is "V" or
    // "H" with its ratio and its two children in braces.
    QString describe() const;
    // Checks the model's invariants; the first broken one goes to `why`.
    bool checkInvariants(QString *why = nullptr) const;

  private:
    class Batch;
    friend class Batch;

    SplitNode *leafOfGroup(const QString &groupId) const;
    SplitNode *leafOfTab(const QString &tabId) const;
    SplitNode *parentOfNode(const QString &nodeId) const;
    void removeEmptyNode(SplitNode *leaf);
    OpenResult addTab(const QString &id, const QString &title, const QVariantList &titleArgs,
                      const QString &icon);
    void closeTabNow(const QString &id);
    ContentKey newContentKey(const QString &tabId);
    void showLater(const QString &groupId, const QString &tabId);
    void queue(std::function<void(TabModelObserver &)> event);
    void flush();

    std::unique_ptr<SplitNode> root_;
    QString activeGroupId_;
    QHash<QString, TabItem> tabs_;
    QHash<QString, ContentKey> savedContentKeys_;
    QHash<QString, TabBarScrollState> barStates_;
    quint64 nextContentKey_ = 1;
    quint64 nextSplit_ = 1;
    QString origin_;

    std::vector<TabModelObserver *> observers_;
    std::vector<std::function<void(TabModelObserver &)>> pending_;
    std::vector<std::pair<QString, QString>> reveal_;
    bool layoutDirty_ = false;
    int batchDepth_ = 0;
    bool flushing_ = false;
};

}  // namespace vkt
