// The tab work-area model: panes, splits, closing and rebalancing, drops, and
// the operations on tabs that stand in a pane other than the active one.
//
// Most cases are scripts of operations with the tree they must leave behind,
// written in the model's compact form: a pane is its id and its tabs ("*" the
// shown tab, ">" the active pane), a split is V (side by side) or H (stacked)
// with the share of its first child.
#include "widgets/tab_manager/tab_model.h"

#include <QRandomGenerator>
#include <QTest>

#include <memory>

using vkt::SplitDirection;
using vkt::TabModel;

namespace {

// Applies one step of a script; returns an empty text or what went wrong.
QString apply(TabModel &m, const QString &step) {
    // Skipping empty parts lets a script hold extra spaces between words; it also means an id used
    // in a script cannot contain a space.
    const QStringList w = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty()) return {};
    const QString &op = w[0];
    // A missing word reads as an empty text instead of running past the list, so "move a main"
    // with no index would ask for position 0, because toInt gives 0 for text that is no number.
    const auto arg = [&w](int i) { return i < w.size() ? w[i] : QString(); };
    if (op == "open") {
        // The id doubles as the single title argument, which gives every tab a title with a
        // placeholder and something to fill it.
        m.createTab(arg(1), QStringLiteral("标签{0}"), {arg(1)});
    } else if (op == "replace") {
        m.replaceTab(arg(1), QStringLiteral("新{0}"), {arg(1)});
    } else if (op == "switch") {
        m.switchToTab(arg(1));
    } else if (op == "close") {
        m.closeTab(arg(1));
    } else if (op == "others") {
        m.closeOtherTabs(arg(1));
    } else if (op == "closeall") {
        m.closeAllTabs(arg(1));
    } else if (op == "split") {
        static const QHash<QString, SplitDirection> dirs = {
            {"left", SplitDirection::Left},    {"right", SplitDirection::Right},
            {"up", SplitDirection::Up},        {"down", SplitDirection::Down},
            {"h", SplitDirection::Horizontal}, {"v", SplitDirection::Vertical},
        };
        // Checked before the lookup because value() on a missing key returns a default-built
        // direction, and a mistyped script would then run as some other request.
        if (!dirs.contains(arg(2))) return "bad direction " + arg(2);
        m.splitViewWithTab(arg(1), dirs.value(arg(2)));
    } else if (op == "move") {
        m.moveTab(arg(1), arg(2), arg(3).toInt());
    } else if (op == "divider") {
        // The two numbers are the pointer's travel and the length it is measured against: "40 400"
        // adds 40/400 = 0.1 to the split's share.
        m.dragDivider(arg(1), arg(2).toDouble(), arg(3).toDouble());
    } else {
        return "unknown step " + step;
    }
    // The invariants are checked after every step, not just at the end of the script, so a failure
    // names the operation that broke the tree even if a later one would have hidden it.
    QString why;
    if (!m.checkInvariants(&why)) return "after '" + step + "': " + why;
    return {};
}

// Runs the steps in order and stops at the first that fails. QVERIFY2 returns from this function
// only: the failure is recorded, but the calling test carries on with its own comparisons.
void run(TabModel &m, const QString &script) {
    // Steps are separated by semicolons, so a script written as several adjacent literals needs
    // one at the end of each literal that another step follows.
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString problem = apply(m, step.trimmed());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

// Records what observers are told, one line per call.
struct Recorder : vkt::TabModelObserver {
    // Tests clear this after their setup, so that the expected list covers just the operation
    // under test; comparing the whole list also catches extra or repeated calls.
    QStringList log;
    void tabOpened(const vkt::TabItem &item) override { log << "opened " + item.id; }
    void tabClosed(const vkt::TabItem &item) override { log << "closed " + item.id; }
    // One id is enough here, since a replaced tab keeps its id; what changes is its title,
    // arguments and icon.
    void tabReplaced(const vkt::TabItem &, const vkt::TabItem &after) override {
        log << "replaced " + after.id;
    }
    void groupRemoved(const QString &groupId) override { log << "group-removed " + groupId; }
    void layoutChanged() override { log << "layout"; }
    void activeTabShown(const QString &groupId, const QString &tabId) override {
        log << "show " + groupId + " " + tabId;
    }
    void tabBarStateChanged(const QString &groupId) override { log << "bar " + groupId; }
};

}  // namespace

// Qt Test runs each private slot as a test, in the order declared, except those ending in _data,
// which supply the rows for the slot of the same name. Each test builds its own TabModel, so no
// test depends on another having run.
class TestTabModel : public QObject {
    Q_OBJECT

  private slots:
    void startsWithOneBlankPane();
    void layouts_data();
    void layouts();
    void generatedIdsAreUniquePerSplit();
    void createOnOpenIdNeverAddsASecondEntry();
    void replaceKeepsPlaceAndKey();
    void tabInAnotherPaneIsFoundByEveryOperation();
    void contentKeys();
    void movedTabKeepsItsContent();
    void titlesAndIds();
    void notificationsComeOncePerOperationInOrder();
    void observerMayCallBackAndLeave();
    void dropIndexAt_data();
    void dropIndexAt();
    void dropsOfForeignDataOrClosedTabsAreIgnored();
    void dragDataRoundTrip();
    void geometry();
    void dividerDragIsClamped();
    void tabMenuAndScrollState();
    void refusedRequests();
    void randomOperationsKeepInvariants();
};

// Pins the starting state that the other tests build on: a root leaf whose pane exists and is
// active although it holds no tab.
void TestTabModel::startsWithOneBlankPane() {
    TabModel m;
    QCOMPARE(m.describe(), QStringLiteral(">main[]"));
    QCOMPARE(m.root().id, QStringLiteral("root"));
    QCOMPARE(m.activeViewGroupId(), QStringLiteral("main"));
    QVERIFY(m.getAllTabIds().isEmpty());
    QVERIFY(m.checkInvariants());
}

// Each row pairs a script with the exact text describe() must give afterwards. The model is new
// for each row, so generated numbers start at 1 each time. The n-th split puts the chosen tab in
// group_n and leaves the others in group_remaining_n.
void TestTabModel::layouts_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    // Closing in one pane.
    QTest::newRow("new tabs go last and are shown") << "open a; open b; open c"
                                                    << ">main[a,b,*c]";
    // Tab c stood at index 2, which no longer exists once it is gone, so the choice falls back to
    // the new last tab, b.
    QTest::newRow("closing the shown last tab shows the new last")
        << "open a; open b; open c; close c"
        << ">main[a,*b]";
    // Tab b stood at index 1; after its removal c has moved to index 1 and is shown.
    QTest::newRow("closing the shown tab shows the one now at its place")
        << "open a; open b; open c; switch b; close b"
        << ">main[a,*c]";
    // Removing a shifts c from index 2 to 1, so the shown tab must be followed by identity and not
    // by its old index.
    QTest::newRow("closing a hidden tab keeps the shown one") << "open a; open b; open c; close a"
                                                              << ">main[b,*c]";
    // The root pane has no sibling that could take over its area, so it has to survive without
    // tabs.
    QTest::newRow("the root pane stays when emptied") << "open a; close a"
                                                      << ">main[]";

    // Splitting.
    QTest::newRow("split right") << "open a; open b; split b right"
                                 << "V(0.5){group_remaining_1[*a] | >group_1[*b]}";
    // Left and up put the new pane first, right and down put it second; in all four cases the new
    // pane becomes the active one.
    QTest::newRow("split left") << "open a; open b; split b left"
                                << "V(0.5){>group_1[*b] | group_remaining_1[*a]}";
    QTest::newRow("split up") << "open a; open b; split b up"
                              << "H(0.5){>group_1[*b] | group_remaining_1[*a]}";
    QTest::newRow("split down") << "open a; open b; split b down"
                                << "H(0.5){group_remaining_1[*a] | >group_1[*b]}";
    QTest::newRow("a split kind given as such puts the new pane second")
        << "open a; open b; split b v"
        << "V(0.5){group_remaining_1[*a] | >group_1[*b]}";
    // Tab b was shown before the split, yet the remaining pane shows a: the choice is the first
    // tab, not the one shown earlier.
    QTest::newRow("the remaining pane shows its first tab")
        << "open a; open b; open c; switch b; split c right"
        << "V(0.5){group_remaining_1[*a,b] | >group_1[*c]}";
    // The emptied pane is kept here, unlike a pane emptied by a close or a drop, since otherwise
    // splitting a lone tab would have no effect.
    QTest::newRow("splitting the only tab leaves a blank pane")
        << "open a; split a right"
        << "V(0.5){group_remaining_1[] | >group_1[*a]}";

    // Rebalancing.
    QTest::newRow("three panes side by side share equally")
        << "open a; open b; open c; split b right; split c right"
        << "V(0.6667){V(0.5){group_remaining_2[*a] | >group_2[*c]} | group_1[*b]}";
    // The inner split runs the other way, so it takes up one place in the outer row however many
    // panes it holds, and the outer share stays at 0.5.
    QTest::newRow("splitting across keeps the parent's share")
        << "open a; open b; open c; split b right; split c down"
        << "V(0.5){H(0.5){group_remaining_2[*a] | >group_2[*c]} | group_1[*b]}";
    // The drag raises split_1 from 0.5 to 0.6. The next split in the same direction makes three
    // panes in the row, so the share is worked out anew as 2/3 and the dragged value is lost.
    QTest::newRow("a same-direction split resets a dragged share")
        << "open a; open b; open c; split b right; divider split_1 40 400; split c right"
        << "V(0.6667){V(0.5){group_remaining_2[*a] | >group_2[*c]} | group_1[*b]}";
    // The same drag to 0.6 survives here, because a stacked split adds no pane to the side-by-side
    // row.
    QTest::newRow("a cross split keeps a dragged share")
        << "open a; open b; open c; split b right; divider split_1 40 400; split c down"
        << "V(0.6){H(0.5){group_remaining_2[*a] | >group_2[*c]} | group_1[*b]}";
    // Each share is one over the panes still to be placed: 1/8, then 1/7 of the rest, down to 1/2.
    // The first two, 0.125 and 0.1429, lie below the 0.15 at which a divider drag stops, so that
    // limit must not be applied when rebalancing.
    QTest::newRow("eight panes in a row get an eighth each, unclamped")
        << "open a; open b; open c; open d; open e; open f; open g; open h;"
           "split a left; split b left; split c left; split d left; split e left;"
           "split f left; split g left"
        << "V(0.125){group_1[*a] | V(0.1429){group_2[*b] | V(0.1667){group_3[*c] | "
           "V(0.2){group_4[*d] | V(0.25){group_5[*e] | V(0.3333){group_6[*f] | "
           "V(0.5){>group_7[*g] | group_remaining_7[*h]}}}}}}}";

    // Panes that empty.
    QTest::newRow("closing a pane's last tab hands its area to the sibling")
        << "open a; open b; split b right; close b"
        << ">group_remaining_1[*a]";
    // Once c is gone the stacked split collapses into group_remaining_2, which takes its place
    // under the root and becomes active as the sibling of the removed pane.
    QTest::newRow("a deep pane emptied by a close gives way and rebalances")
        << "open a; open b; open c; split b right; split c down; close c"
        << "V(0.5){>group_remaining_2[*a] | group_1[*b]}";
    // Moving b empties group_1, a direct child of the root, so the root split goes and the inner
    // stacked split becomes the root. The active pane must be the receiver, group_2, and not one
    // picked while group_1 was being removed.
    QTest::newRow("a root child emptied by a drop leaves the receiving pane active")
        << "open a; open b; open c; split b right; split c down; move b group_2 0"
        << "H(0.5){group_remaining_2[*a] | >group_2[*b,c]}";
    // The emptied pane's sibling is group_remaining_2, which a close would have made active; after
    // a drop the receiving pane wins instead.
    QTest::newRow("a deep pane emptied by a drop leaves the receiving pane active")
        << "open a; open b; open c; split b right; split c down; move c group_1 0"
        << "V(0.5){group_remaining_2[*a] | >group_1[*c,b]}";
    QTest::newRow("close all in a pane removes it")
        << "open a; open b; open c; open d; split d right; closeall group_1"
        << ">group_remaining_1[*a,b,c]";
    QTest::newRow("close all in the root pane leaves it blank") << "open a; open b; closeall main"
                                                                << ">main[]";

    // Drops.
    QTest::newRow("drop lands before the tab under the point (rightwards)")
        << "open a; open b; open c; open d; move a main 2"
        << ">main[b,*a,c,d]";
    // The index counts headers with the dragged one still in place. Taking d out from behind index
    // 1 shifts nothing, so it goes in at 1. In the row above, a leaves from before index 2, so the
    // target becomes 1 and a lands just before c.
    QTest::newRow("drop lands before the tab under the point (leftwards)")
        << "open a; open b; open c; open d; move d main 1"
        << ">main[a,*d,b,c]";
    // Index 3 equals the number of headers before the move; with a taken out it becomes 2, the end
    // of the remaining two.
    QTest::newRow("drop past the last header puts the tab last")
        << "open a; open b; open c; move a main 3"
        << ">main[b,c,*a]";
    QTest::newRow("drop out of range puts the tab last") << "open a; open b; open c; move a main 99"
                                                         << ">main[b,c,*a]";
    // Tab b stands at index 1. Index 1 is b itself and index 2 means "before c", where b already
    // is. Tab d stays shown, so a drop that moves nothing does not bring the dragged tab forward
    // either.
    QTest::newRow("drop on the tab itself or its right neighbour changes nothing")
        << "open a; open b; open c; open d; move b main 1; move b main 2"
        << ">main[a,b,c,*d]";
    // Between panes the index is used as given, since removing b from its old pane shifts nothing
    // in the target.
    QTest::newRow("drop into another pane at a position")
        << "open a; open b; open c; open d; split d right; move b group_1 0"
        << "V(0.5){group_remaining_1[*a,c] | >group_1[*b,d]}";
    QTest::newRow("the source pane shows its first remaining tab")
        << "open a; open b; open c; open d; split d right; switch c; move c group_1 1"
        << "V(0.5){group_remaining_1[*a,b] | >group_1[d,*c]}";

    // Tabs in a pane that is not the active one.
    QTest::newRow("switch finds the tab in another pane and activates it")
        << "open a; open b; split b right; switch a"
        << "V(0.5){>group_remaining_1[*a] | group_1[*b]}";
    // After the split the active pane is group_1, but a is closed in group_remaining_1, which then
    // shows c and becomes active.
    QTest::newRow("close finds the tab in another pane")
        << "open a; open c; open b; split b right; close a"
        << "V(0.5){>group_remaining_1[*c] | group_1[*b]}";
    // With a gone its pane is empty and is removed, and group_1 takes the whole area as the root.
    QTest::newRow("closing the only tab of another pane removes that pane")
        << "open a; open b; split b right; switch b; close a"
        << ">group_1[*b]";
    QTest::newRow("open of an id shown in another pane switches there")
        << "open a; open b; split b right; open a"
        << "V(0.5){>group_remaining_1[*a] | group_1[*b]}";
    QTest::newRow("split finds the tab in another pane")
        << "open a; open c; open b; split b right; split c down"
        << "V(0.5){H(0.5){group_remaining_2[*a] | >group_2[*c]} | group_1[*b]}";
    // Only the pane that holds b is cleared: a and c go, while d in group_1 is left alone.
    QTest::newRow("close others works in the pane that holds the tab")
        << "open a; open b; open c; open d; split d right; others b"
        << "V(0.5){>group_remaining_1[*b] | group_1[*d]}";
    QTest::newRow("replace finds the tab in another pane")
        << "open a; open b; split b right; replace a"
        << "V(0.5){>group_remaining_1[*a] | group_1[*b]}";
    // Closing a removes group_1 and leaves the blank group_remaining_1 as the root pane, so b has
    // to open there and not in a pane named main, which the split replaced.
    QTest::newRow("a new tab goes into the active pane, even a blank one")
        << "open a; split a right; close a; open b"
        << ">group_remaining_1[*b]";
}

// If a step fails, run() has already recorded it, and the comparison below may report the same row
// a second time.
void TestTabModel::layouts() {
    QFETCH(QString, script);
    QFETCH(QString, expected);
    TabModel m;
    run(m, script);
    QCOMPARE(m.describe(), expected);
}

void TestTabModel::generatedIdsAreUniquePerSplit() {
    // Every split in one go: ids that came from the clock would repeat.
    TabModel m;
    run(m, "open a; open b; open c; open d; split a right; split b right; split c down");
    // The first split replaces the original root node, so the root's id changes from "root" to the
    // id of that split.
    QCOMPARE(m.root().id, QStringLiteral("split_1"));
    QStringList nodeIds;
    // A std::function is used because the lambda calls itself by name; it captures by reference,
    // so walk must stay alive while it runs.
    std::function<void(const vkt::SplitNode &)> walk = [&](const vkt::SplitNode &n) {
        nodeIds << n.id;
        // Children are followed for splits only, as a leaf has none to dereference.
        if (!n.isLeaf()) {
            walk(*n.first);
            walk(*n.second);
        }
    };
    walk(m.root());
    // The walk lists a node before its children and the first child before the second. Each later
    // split divides the remaining pane, hence the nesting of split_2 and split_3 along the first
    // side.
    QCOMPARE(nodeIds, (QStringList{"split_1", "split_2", "split_3", "leaf_remaining_3", "leaf_3",
                                   "leaf_2", "leaf_1"}));
    // Panes are listed in the same first-before-second order as the tree walk, not in the order
    // they were created.
    QCOMPARE(m.viewGroupIds(), (QStringList{"group_remaining_3", "group_3", "group_2", "group_1"}));
    QVERIFY(m.checkInvariants());
}

void TestTabModel::createOnOpenIdNeverAddsASecondEntry() {
    TabModel m;
    Recorder rec;
    m.addObserver(&rec);
    const auto first = m.createTab("x", "X{0}", {1});
    QVERIFY(first.created);
    // Splitting y away leaves x in a pane that is not active, so the next call must search every
    // pane to find that x is open.
    run(m, "open y; split y right");
    rec.log.clear();

    const auto again = m.createTab("x", "other title", {2});
    QVERIFY(!again.created);
    QCOMPARE(again.contentKey, first.contentKey);
    // The result names the pane where x already stood, not group_1, which was active when the call
    // was made.
    QCOMPARE(again.groupId, QStringLiteral("group_remaining_1"));
    QCOMPARE(m.getAllTabIds(), (QStringList{"x", "y"}));
    QCOMPARE(m.getTabTitle("x")->title, QStringLiteral("X{0}"));  // not replaced
    QCOMPARE(m.activeViewGroupId(), QStringLiteral("group_remaining_1"));
    QVERIFY(!rec.log.contains("opened x"));
    QVERIFY(m.checkInvariants());
}

void TestTabModel::replaceKeepsPlaceAndKey() {
    TabModel m;
    Recorder rec;
    m.addObserver(&rec);
    run(m, "open a; open b; open c");
    // Taken as a copy before the replacement, so that the comparison below is against the old key
    // and not the replaced tab's current one.
    const vkt::ContentKey key = m.tab("b")->contentKey;
    rec.log.clear();

    const auto r = m.replaceTab("b", "新{0}", {7}, "icon-b");
    QVERIFY(!r.created);
    QCOMPARE(r.contentKey, key);
    QCOMPARE(m.describe(), QStringLiteral(">main[a,*b,c]"));
    QCOMPARE(m.getTabTitle("b")->title, QStringLiteral("新{0}"));
    QCOMPARE(m.getTabTitle("b")->titleArgs, (QVariantList{7}));
    QCOMPARE(m.tab("b")->icon, QStringLiteral("icon-b"));
    // Tab c was shown before, so replacing b also brings b forward, which accounts for the "show"
    // line. No "closed" or "opened" appears, since the tab stays the same entry.
    QCOMPARE(rec.log, (QStringList{"replaced b", "layout", "show main b"}));

    // Not open: created like any new tab.
    const auto n = m.replaceTab("d", "D", {});
    // The created flag is what tells a caller that replaceTab fell through to making a new tab,
    // which goes last and is shown.
    QVERIFY(n.created);
    QCOMPARE(m.describe(), QStringLiteral(">main[a,b,c,*d]"));
}

void TestTabModel::tabInAnotherPaneIsFoundByEveryOperation() {
    TabModel m;
    run(m, "open a; open b; split b right");
    QCOMPARE(m.activeViewGroupId(), QStringLiteral("group_1"));
    QVERIFY(m.isTabExist("a"));
    QCOMPARE(m.groupOfTab("a"), QStringLiteral("group_remaining_1"));

    // A stale pane named by the caller does not stop the operation.
    m.switchToTab("a", "group_1");
    QCOMPARE(m.activeViewGroupId(), QStringLiteral("group_remaining_1"));
    // Pane names that do not exist are treated like stale ones: the tab is looked up by its id and
    // its real pane becomes active.
    m.switchToTab("b", "no_such_group");
    QCOMPARE(m.activeViewGroupId(), QStringLiteral("group_1"));
    // Tab a is in group_remaining_1, not the pane named here. Closing it empties that pane, so
    // group_1 is left as the root.
    m.closeTab("a", "group_1");
    QVERIFY(!m.isTabExist("a"));
    QCOMPARE(m.describe(), QStringLiteral(">group_1[*b]"));
}

void TestTabModel::contentKeys() {
    TabModel m;
    const auto a = m.createTab("a", "A");
    const auto b = m.createTab("b", "B");
    // The label is built from the tab id, so it can be predicted; the key as a whole must also
    // differ between tabs.
    QCOMPARE(a.contentKey.label, QStringLiteral("tab_content_a"));
    QCOMPARE(b.contentKey.label, QStringLiteral("tab_content_b"));
    QVERIFY(!a.contentKey.isNull());
    QVERIFY(a.contentKey != b.contentKey);

    // Closing and reopening the same id must lead back to the same key, so the key has to be
    // remembered or derived beyond the life of the tab.
    m.closeTab("a");
    const auto again = m.createTab("a", "A");
    QCOMPARE(again.contentKey, a.contentKey);  // the closed tab's key comes back
    const auto c = m.createTab("c", "C");
    // A new id must not be given the key that a returned to, nor one still in use by b.
    QVERIFY(c.contentKey != a.contentKey && c.contentKey != b.contentKey);
}

void TestTabModel::movedTabKeepsItsContent() {
    TabModel m;
    Recorder rec;
    m.addObserver(&rec);
    run(m, "open a; open b; open c; split c right");
    const vkt::ContentKey key = m.tab("b")->contentKey;
    rec.log.clear();

    QVERIFY(m.moveTab("b", "group_1", 0));
    QCOMPARE(m.tab("b")->contentKey, key);
    // A move is told as a layout change and a newly shown tab, with no "closed" and "opened" pair,
    // which observers could take as a reason to drop and rebuild the content. The source pane
    // already showed a, so it gets no "show" line.
    QCOMPARE(rec.log, (QStringList{"layout", "show group_1 b"}));

    // Moving the only tab of a pane removes the pane, not the tab.
    run(m, "move a group_1 3");
    QCOMPARE(m.tab("a")->contentKey.label, QStringLiteral("tab_content_a"));
    QVERIFY(!rec.log.contains("closed a"));
    // Moving a emptied its pane, and the pane's removal is announced although no tab was closed.
    // The requested index 3 is past the two headers in group_1, so a goes last.
    QVERIFY(rec.log.contains("group-removed group_remaining_1"));
    QCOMPARE(m.describe(), QStringLiteral(">group_1[b,c,*a]"));
}

void TestTabModel::titlesAndIds() {
    TabModel m;
    m.createTab("gpio_16_panel_7", "数字IO-SN:{0}", {7}, "board");
    m.createTab("x", "无参数");
    const auto t = m.getTabTitle("gpio_16_panel_7");
    QVERIFY(t.has_value());
    QCOMPARE(t->title, QStringLiteral("数字IO-SN:{0}"));  // untranslated; the view translates
    QCOMPARE(t->titleArgs, (QVariantList{7}));
    QVERIFY(m.getTabTitle("x")->titleArgs.isEmpty());
    QVERIFY(!m.getTabTitle("nope").has_value());

    // Pane by pane, first subtree before second, bar order inside a pane.
    run(m, "open y; open z; split y left; move z group_1 0");
    QCOMPARE(m.describe(),
             QStringLiteral("V(0.5){>group_1[*z,y] | group_remaining_1[*gpio_16_panel_7,x]}"));
    // The order follows the tree, not the time of opening: group_1 is the first child, so z and y
    // come before the tabs that were opened earlier.
    QCOMPARE(m.getAllTabIds(), (QStringList{"z", "y", "gpio_16_panel_7", "x"}));
}

void TestTabModel::notificationsComeOncePerOperationInOrder() {
    TabModel m;
    Recorder rec;
    m.addObserver(&rec);
    m.createTab("a", "A");
    // The tab is announced before the redraw, and the redraw before the tab is shown, so an
    // observer hears of a tab before anything that refers to it.
    QCOMPARE(rec.log, (QStringList{"opened a", "layout", "show main a"}));

    run(m, "open b; open c; split c right");
    rec.log.clear();
    m.closeAllTabs("group_remaining_1");  // two closes and a pane removal: one redraw
    // There is no "show" line because c in group_1 was already the active pane's shown tab and
    // remains so. Both closes come before the removal of their pane, and the single "layout" comes
    // last.
    QCOMPARE(rec.log,
             (QStringList{"closed a", "closed b", "group-removed group_remaining_1", "layout"}));

    rec.log.clear();
    m.switchToTab("c");  // already shown in the active pane: nothing to tell
    m.closeTab("nope");
    QVERIFY(rec.log.isEmpty());

    m.removeObserver(&rec);
    m.createTab("d", "D");
    QVERIFY(rec.log.isEmpty());
}

void TestTabModel::observerMayCallBackAndLeave() {
    // An observer that reacts to a new tab by closing another one, and one
    // that leaves during a notification, see a consistent model.
    struct Closer : vkt::TabModelObserver {
        TabModel *m = nullptr;
        QStringList seen;
        void tabOpened(const vkt::TabItem &item) override {
            // Checking from inside the callback shows whether the model is already complete when
            // observers are called, not merely after the operation returns.
            QString why;
            if (!m->checkInvariants(&why)) seen << "broken: " + why;
            // This closes a while createTab("b") is still notifying, so the model has to accept a
            // nested operation in the middle of its observer calls.
            if (item.id == "b") m->closeTab("a");
        }
        void tabClosed(const vkt::TabItem &item) override { seen << "closed " + item.id; }
    };
    struct Leaver : vkt::TabModelObserver {
        TabModel *m = nullptr;
        int calls = 0;
        void layoutChanged() override {
            ++calls;
            // The observer leaves from within its own call, so the model must not step through its
            // observer list in a way that such a removal would upset.
            m->removeObserver(this);
        }
    };
    TabModel m;
    Closer closer;
    closer.m = &m;
    Leaver leaver;
    leaver.m = &m;
    m.addObserver(&closer);
    m.addObserver(&leaver);
    m.createTab("a", "A");
    m.createTab("b", "B");
    // A single entry shows both that the nested close was told once and that no "broken" line was
    // added by the invariant checks.
    QCOMPARE(closer.seen, (QStringList{"closed a"}));
    // More layout changes follow the first, so a count of 1 shows that leaving takes effect for
    // later calls.
    QCOMPARE(leaver.calls, 1);
    QCOMPARE(m.describe(), QStringLiteral(">main[*b]"));
    QVERIFY(m.checkInvariants());
}

void TestTabModel::dropIndexAt_data() {
    QTest::addColumn<QList<double>>("edges");
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("index");
    // These are the right-hand edges of three headers. The expected index is the number of edges
    // at or left of x: 119.9 passes none and gives 0, 120 passes one and gives 1, 400 passes all
    // three and gives 3, the place after the last header.
    const QList<double> edges{120, 250, 400};
    QTest::newRow("before the first header") << edges << -5.0 << 0;
    QTest::newRow("on the first header") << edges << 0.0 << 0;
    QTest::newRow("end of the first header") << edges << 119.9 << 0;
    QTest::newRow("start of the second header") << edges << 120.0 << 1;
    QTest::newRow("on the third header") << edges << 399.0 << 2;
    QTest::newRow("past the last header") << edges << 400.0 << 3;
    QTest::newRow("far right") << edges << 5000.0 << 3;
    QTest::newRow("empty bar") << QList<double>{} << 10.0 << 0;
}

void TestTabModel::dropIndexAt() {
    QFETCH(QList<double>, edges);
    QFETCH(double, x);
    QFETCH(int, index);
    QCOMPARE(vkt::dropIndexAt(edges, x), index);
}

void TestTabModel::dropsOfForeignDataOrClosedTabsAreIgnored() {
    TabModel m;
    run(m, "open a; open b; open c; split c right");
    const QString before = m.describe();

    // Data that is not a dragged header.
    for (const QByteArray &bytes :
         {QByteArray("hello"), QByteArray("[]"), QByteArray("{}"), QByteArray(R"({"tabId":"a"})"),
          QByteArray(R"({"origin":"o","tabId":"","sourceGroupId":"g","tabIndex":0})"),
          QByteArray(R"({"origin":"o","tabId":5,"sourceGroupId":"g","tabIndex":0})")})
        QVERIFY2(!vkt::decodeTabDragData(bytes).has_value(), bytes.constData());

    // A header dragged from another model (another window or program).
    TabModel other;
    // The other model has a tab with the same id as one in m, so the id alone cannot tell the two
    // apart; the refusal has to come from the drag's origin.
    other.createTab("a", "A");
    QVERIFY(!m.dropTab(other.dragDataFor("a"), "group_1", 0));
    QCOMPARE(m.describe(), before);

    // A header whose tab was closed while it was dragged.
    const vkt::TabDragData drag = m.dragDataFor("b");
    // The drag data is a snapshot of where b stood when the drag began, and closing b below makes
    // it out of date.
    QCOMPARE(drag.sourceGroupId, QStringLiteral("group_remaining_1"));
    QCOMPARE(drag.tabIndex, 1);
    m.closeTab("b");
    const QString afterClose = m.describe();
    QVERIFY(!m.dropTab(drag, "group_1", 0));
    QCOMPARE(m.describe(), afterClose);

    // A drop on a pane that has gone.
    QVERIFY(!m.dropTab(m.dragDataFor("a"), "group_remaining_9", 0));

    // A real drop, whose source pane has changed since the drag started.
    const vkt::TabDragData dragA = m.dragDataFor("a");
    // After these moves group_remaining_1, the source recorded in dragA, no longer exists, and a
    // stands last in group_1 as [c,a].
    run(m, "move a group_1 0; move a group_1 2");
    // The drop still succeeds because the tab is found by its id; the recorded pane and index need
    // not match any more. Going to 0 turns [c,a] into [a,c].
    QVERIFY(m.dropTab(dragA, "group_1", 0));
    QCOMPARE(m.describe(), QStringLiteral(">group_1[*a,c]"));
}

void TestTabModel::dragDataRoundTrip() {
    TabModel m;
    run(m, "open a; open b");
    const vkt::TabDragData data = m.dragDataFor("b");
    QCOMPARE(data.origin, m.dragOrigin());
    const auto decoded = vkt::decodeTabDragData(vkt::encodeTabDragData(data));
    QVERIFY(decoded.has_value());
    QCOMPARE(decoded->origin, data.origin);
    QCOMPARE(decoded->tabId, QStringLiteral("b"));
    QCOMPARE(decoded->sourceGroupId, QStringLiteral("main"));
    QCOMPARE(decoded->tabIndex, 1);
    QVERIFY(m.dragDataFor("nope").tabId.isEmpty());
    TabModel other;
    // Each model has its own origin, which lets dropTab tell its own headers from those of another
    // model.
    QVERIFY(other.dragOrigin() != m.dragOrigin());
}

void TestTabModel::geometry() {
    TabModel m;
    run(m, "open a; open b; open c; split b right; split c down");
    // V(0.5){H(0.5){group_remaining_2 | group_2} | group_1} over 808 x 608.
    const vkt::WorkAreaLayout l = m.layout(QRectF(0, 0, 808, 608));
    // A divider takes 8 units before the share is applied: (808 - 8) * 0.5 = 400 across and (608 -
    // 8) * 0.5 = 300 down. The second pane then starts at 408 or 308.
    QCOMPARE(l.panes.size(), 3);
    QCOMPARE(l.panes[0].groupId, QStringLiteral("group_remaining_2"));
    QCOMPARE(l.panes[0].rect, QRectF(0, 0, 400, 300));
    QCOMPARE(l.panes[1].groupId, QStringLiteral("group_2"));
    QCOMPARE(l.panes[1].rect, QRectF(0, 308, 400, 300));
    QCOMPARE(l.panes[2].groupId, QStringLiteral("group_1"));
    QCOMPARE(l.panes[2].rect, QRectF(408, 0, 400, 608));
    QCOMPARE(l.dividers.size(), 2);
    // The inner split's divider is listed before the root's, and it spans only the 400 units of
    // its own area, not the full width.
    QCOMPARE(l.dividers[0].nodeId, QStringLiteral("split_2"));
    QCOMPARE(l.dividers[0].rect, QRectF(0, 300, 400, 8));
    QCOMPARE(l.dividers[0].direction, SplitDirection::Horizontal);
    QCOMPARE(l.dividers[1].nodeId, QStringLiteral("split_1"));
    QCOMPARE(l.dividers[1].rect, QRectF(400, 0, 8, 608));

    // A split narrower than its divider gives its panes no negative size.
    const vkt::WorkAreaLayout tiny = m.layout(QRectF(0, 0, 4, 4));
    for (const auto &p : tiny.panes) QVERIFY(p.rect.width() >= 0 && p.rect.height() >= 0);
}

void TestTabModel::dividerDragIsClamped() {
    TabModel m;
    run(m, "open a; open b; split b right");
    // 0.5 + 1000/400 would be 3.0, so the share stops at the upper limit, 0.85. The return value
    // tells whether the share changed, not whether the request was understood.
    QVERIFY(m.dragDivider("split_1", 1000, 400));
    QCOMPARE(m.root().ratio, 0.85);
    QVERIFY(!m.dragDivider("split_1", 1000, 400));  // already at the limit
    QVERIFY(m.dragDivider("split_1", -1000, 400));
    QCOMPARE(m.root().ratio, 0.15);
    // The travel is added to the current share, not the one the split began with: 0.15 + 100/400 =
    // 0.4.
    QVERIFY(m.dragDivider("split_1", 100, 400));
    QCOMPARE(m.root().ratio, 0.4);
    QVERIFY(!m.dragDivider("split_1", 10, 0));   // no extent
    QVERIFY(!m.dragDivider("leaf_1", 10, 400));  // not a split
    // NaN compares false against both limits, so clamping alone would not reliably stop it and it
    // has to be refused on its own.
    QVERIFY(!m.dragDivider("split_1", qQNaN(), 400));
    QCOMPARE(m.root().ratio, 0.4);
}

void TestTabModel::tabMenuAndScrollState() {
    TabModel m;
    Recorder rec;
    m.addObserver(&rec);
    m.createTab("a", "甲{0}", {1}, "i1");
    m.createTab("b", "乙");
    // Switching back to a makes the shown tab differ from the last one opened, so the active flags
    // below cannot pass by accident.
    m.switchToTab("a");
    const QList<vkt::TabMenuEntry> menu = m.tabMenu("main");
    QCOMPARE(menu.size(), 2);
    QCOMPARE(menu[0].id, QStringLiteral("a"));
    QCOMPARE(menu[0].title, QStringLiteral("甲{0}"));
    QCOMPARE(menu[0].titleArgs, (QVariantList{1}));
    QCOMPARE(menu[0].icon, QStringLiteral("i1"));
    QVERIFY(menu[0].active);
    QVERIFY(!menu[1].active);
    QVERIFY(m.tabMenu("nope").isEmpty());

    rec.log.clear();
    // The arguments are the scroll offset and its maximum. The first flag needs an offset above 0,
    // the second an offset below the maximum, and the third a maximum above 0; 0 of 200 thus gives
    // false, true, true.
    QVERIFY(m.updateTabBarScrollState("main", 0, 200));  // overflowing, at the left end
    QCOMPARE(m.tabBarScrollState("main"), (vkt::TabBarScrollState{false, true, true}));
    QVERIFY(!m.updateTabBarScrollState("main", 0, 200));  // nothing changed
    QVERIFY(m.updateTabBarScrollState("main", 200, 200));
    QCOMPARE(m.tabBarScrollState("main"), (vkt::TabBarScrollState{true, false, true}));
    QVERIFY(m.updateTabBarScrollState("main", 0, 0));
    QCOMPARE(m.tabBarScrollState("main"), (vkt::TabBarScrollState{}));
    // Four updates were made but three changed the flags, so the repeated one must not notify.
    QCOMPARE(rec.log, (QStringList{"bar main", "bar main", "bar main"}));
    QVERIFY(!m.updateTabBarScrollState("nope", 10, 100));

    // The header's middle is brought to the middle of the view: 500 + 100/2 - 200/2 = 450. The
    // same sum gives -40 and 1050 in the next two lines, held to 0 and 1000.
    QCOMPARE(vkt::centeredScrollOffset(500, 100, 200, 1000), 450.0);
    QCOMPARE(vkt::centeredScrollOffset(10, 100, 200, 1000), 0.0);
    QCOMPARE(vkt::centeredScrollOffset(1100, 100, 200, 1000), 1000.0);
    // A negative maximum, when the headers need less room than the view, must not become the
    // result, so the lower limit of 0 wins.
    QCOMPARE(vkt::centeredScrollOffset(10, 100, 200, -5), 0.0);
}

void TestTabModel::refusedRequests() {
    TabModel m;
    run(m, "open a");
    const QString before = m.describe();
    QVERIFY(!m.createTab("", "empty id").created);
    // Tab a is open, so the missing direction is the sole reason for the refusal here.
    QVERIFY(!m.splitViewWithTab("a", SplitDirection::None));
    QVERIFY(!m.splitViewWithTab("nope", SplitDirection::Right));
    QVERIFY(!m.moveTab("nope", "main", 0));
    QVERIFY(!m.moveTab("a", "nope", 0));
    m.closeOtherTabs("nope");
    m.closeAllTabs("nope");
    m.switchToTab("nope");
    m.closeTab("nope");
    // The calls above that return nothing can be judged only by their effect, so the tree must
    // read exactly as it did before them.
    QCOMPARE(m.describe(), before);
    QVERIFY(m.checkInvariants());
}

void TestTabModel::randomOperationsKeepInvariants() {
    // A fixed seed: the same long mix of operations on every run.
    QRandomGenerator rng(20240611);
    TabModel m;
    // With so few ids the steps often hit tabs that are open as well as ones that are not, so both
    // paths of each operation get exercised.
    const QStringList ids{"a", "b", "c", "d", "e", "f", "g"};
    static const SplitDirection dirs[] = {SplitDirection::Left, SplitDirection::Right,
                                          SplitDirection::Up, SplitDirection::Down};
    for (int step = 0; step < 3000; ++step) {
        const QString id = ids[rng.bounded(int(ids.size()))];
        // Fetched again on every step because the previous one may have added or removed panes.
        // The list is not empty, as the root pane stays even without tabs, so bounded() gets a
        // positive limit.
        const QStringList groups = m.viewGroupIds();
        const QString group = groups[rng.bounded(int(groups.size()))];
        QString what;
        switch (rng.bounded(9)) {
            // Opening takes two of the nine cases, which helps offset the operations that close
            // tabs.
            case 0:
            case 1:
                m.createTab(id, "T");
                what = "open " + id;
                break;
            case 2:
                m.switchToTab(id);
                what = "switch " + id;
                break;
            case 3:
                m.closeTab(id);
                what = "close " + id;
                break;
            case 4:
                m.splitViewWithTab(id, dirs[rng.bounded(4)]);
                what = "split " + id;
                break;
            case 5:
                // The upper bound is exclusive, so indices run from -1 to 5 and include negative
                // ones and ones past the end of a short bar.
                m.moveTab(id, group, rng.bounded(-1, 6));
                what = "move " + id;
                break;
            case 6:
                m.closeOtherTabs(id);
                what = "others " + id;
                break;
            case 7:
                // Closing a whole pane runs in a quarter of these draws, about one step in 36, so
                // the tree has time to grow between them. The step is labelled "closeall" even
                // when nothing was closed.
                if (rng.bounded(4) == 0) m.closeAllTabs(group);
                what = "closeall " + group;
                break;
            case 8:
                m.replaceTab(id, "R");
                what = "replace " + id;
                break;
        }
        QString why;
        QVERIFY2(
            m.checkInvariants(&why),
            qPrintable(QString("step %1 (%2): %3 in %4").arg(step).arg(what, why, m.describe())));
        const QStringList open = m.getAllTabIds();
        // Checks the lookup by id against the list gathered from the panes for every id, open or
        // not, so a tab left behind in one of them shows up at once.
        for (const QString &t : ids) QCOMPARE(m.isTabExist(t), open.contains(t));
    }
}

// Starts a core application without a GUI, so the tests run where there is no display. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestTabModel)
#include "test_tab_model.moc"
