// The tab work area on screen: the split tree of the tab model drawn as nested
// splitters, each pane with its tab bar and the stack of its tab contents.
//
// The model decides; this widget follows it. After every change it brings the
// widgets in line with the model, reusing each pane, splitter, tab header and
// content widget that still has its place: a tab moved to another pane or into
// a new split takes its content widget along (reparented, never rebuilt), and
// the hidden tabs of a pane stay built with everything entered in them.
//
// While it exists the work area is the tool's tab manager (TabManager::current).
#pragma once

#include "widgets/common/tab_manager.h"
#include "widgets/tab_manager/tab_model.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QMenu;
class QMimeData;
class QSplitter;
class QVBoxLayout;

namespace vkt {

class PaneWidget;
class SplitContainer;

class TabWorkArea : public QWidget, public TabManager, private TabModelObserver {
    Q_OBJECT
  public:
    explicit TabWorkArea(QWidget *parent = nullptr);
    ~TabWorkArea() override;

    // --- TabManager ------------------------------------------------------------
    void createTab(const QString &id, const QString &sourceTitle, const QVariantList &titleArgs,
                   QWidget *content, const QIcon &icon) override;
    // `pane` counts the panes in tree order (first subtree before second).
    void switchToTab(const QString &id, int pane = -1) override;
    void closeTab(const QString &id, int pane = -1) override;
    bool isTabExist(const QString &id) const override;
    std::optional<QString> getTabTitle(const QString &id) const override;
    QStringList getAllTabIds() const override;
    QWidget *tabContent(const QString &id) const override;

    // --- what the panes, bars and headers use ---------------------------------
    TabModel &model() { return model_; }
    const TabModel &model() const { return model_; }
    // The tab's title in the language of the moment ("" when not open).
    QString titleOf(const QString &tabId) const;
    QIcon iconOf(const QString &tabId) const;
    // The drag data of a tab header; nullptr when the tab is not open.
    QMimeData *createDragMimeData(const QString &tabId) const;
    // The tab context menu (split left/right/up/down, close, close others,
    // close all). Each entry's data is its value ("split_left", ...). The menu
    // deletes itself when it closes.
    QMenu *createTabContextMenu(const QString &tabId);
    void showTabContextMenu(const QString &tabId, const QPoint &globalPos);
    // Moves a divider by a share of its split (keyboard resizing).
    void nudgeDivider(const QString &nodeId, double share);
    // A divider was dragged: the split's first child now has `firstSize` of
    // `firstSize + secondSize`.
    void dividerMoved(const QString &nodeId, int firstSize, int secondSize);

    // A drag of `source` runs (a nested event loop): widgets that leave the
    // screen meanwhile are kept until it ends when they hold the source.
    void beginDrag(QWidget *source);
    void endDrag();
    // Disposes of a widget that has left the screen.
    void retire(QWidget *widget);
    // The hidden parent of contents between their panes.
    QWidget *parking() const { return parking_; }

    // --- reading the screen (also for tests) ----------------------------------
    PaneWidget *pane(const QString &groupId) const;
    // The panes in tree order.
    QList<PaneWidget *> panes() const;
    QSplitter *splitter(const QString &nodeId) const;
    // The widget drawn for the root of the tree.
    QWidget *rootWidget() const { return rootWidget_; }

  private:
    // TabModelObserver
    void tabClosed(const TabItem &item) override;
    void layoutChanged() override;
    void activeTabShown(const QString &groupId, const QString &tabId) override;

    void rebuild();
    void rebuildOnce();
    QWidget *buildNode(const SplitNode &node, QSet<QString> &groups, QSet<QString> &nodes);
    void retranslate();
    QString groupAtIndex(int pane) const;

    TabModel model_;
    QVBoxLayout *layout_ = nullptr;
    QWidget *parking_ = nullptr;
    QWidget *rootWidget_ = nullptr;
    QHash<QString, QPointer<QWidget>> contents_;
    QHash<QString, QIcon> icons_;
    QHash<QString, PaneWidget *> panes_;
    QHash<QString, SplitContainer *> splitters_;
    QPointer<QWidget> dragSource_;
    QList<QPointer<QWidget>> graveyard_;
    QPointer<QMenu> contextMenu_;
    bool rebuilding_ = false;
    bool rebuildAgain_ = false;
};

}  // namespace vkt
