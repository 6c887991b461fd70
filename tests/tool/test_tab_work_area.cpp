// The tab work area on screen: tab contents that survive hiding, moves and
// splits; splits, closes and rebalancing through the widgets; drops that land
// before the header under the pointer; refused drops; the all-tabs menu; one
// tab per id; titles that follow the language; keyboard and screen readers.
#include "l10n/l10n.h"
#include "widgets/tab_manager/pane_widget.h"
#include "widgets/tab_manager/tab_bar_widget.h"
#include "widgets/tab_manager/tab_header.h"
#include "widgets/tab_manager/tab_work_area.h"

#include <QAccessible>
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace vkt;

namespace {

// A panel with something typed into it; counts how many were ever made.
class Panel : public QWidget {
  public:
    // Counts constructions, not living panels. init() sets it back to 0 before each test, so a
    // test that opens three tabs can expect exactly 3 however often those tabs were hidden or
    // moved.
    static inline int made = 0;
    // The object name is the tab id that open() passes in. The line edit is a child of the panel
    // and goes when the panel goes, so text read back from it later shows that the panel was never
    // rebuilt.
    explicit Panel(const QString &name) {
        ++made;
        setObjectName(name);
        auto *v = new QVBoxLayout(this);
        edit = new QLineEdit(this);
        v->addWidget(edit);
    }
    QLineEdit *edit;
};

}  // namespace

// Each test gets a fresh window with one work area, built in init() and destroyed in cleanup().
// The tests act through menus, headers, drags and keys, call settle() so that delayed work is
// done, and then compare both the model (groups, order, active ids) and the widgets, since either
// could be right while the other is stale.
class TestTabWorkArea : public QObject {
    Q_OBJECT
    QWidget *window_ = nullptr;
    // A child of window_, so deleting the window in cleanup() takes the area and its open panels
    // along.
    TabWorkArea *area_ = nullptr;

    // The id doubles as the only title argument, so open("a") with the default title shows "面板 a".
    // The work area takes over the panel: the returned pointer dangles once the tab is closed,
    // which is why tests that close a tab keep a QPointer instead.
    Panel *open(const QString &id, const QString &title = QStringLiteral("面板 {0}")) {
        auto *p = new Panel(id);
        area_->createTab(id, title, {id}, p, QIcon());
        return p;
    }
    // Looks the bar up through the model each time, because a split or a drop can move the tab to
    // another pane with a bar of its own. Call it again after such a step rather than keep the old
    // pointer; it gives null when the tab's group has no pane.
    TabBarWidget *barOf(const QString &tabId) {
        PaneWidget *p = area_->pane(area_->model().groupOfTab(tabId));
        return p ? p->tabBar() : nullptr;
    }
    // An unknown group gives an empty list, so a comparison fails with a readable message instead
    // of following a null pointer.
    QStringList tabsIn(const QString &groupId) {
        const ViewGroup *g = area_->model().viewGroup(groupId);
        return g ? g->tabIds : QStringList{};
    }
    static void settle() {
        // Deferred deletions and the bars' post-layout steps.
        for (int i = 0; i < 3; ++i) {
            // processEvents() on its own leaves deferred deletions waiting, so they are sent by
            // name. Without this line a closed panel would still be alive when a test checks that
            // its QPointer is null.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Handling events can queue further layout work or deletions, which is why both steps
            // run three times instead of once.
            QCoreApplication::processEvents();
        }
    }
    // A drag's data, owned by the caller as a real drag owns it.
    std::unique_ptr<QMimeData> dragData(const QString &tabId) const {
        // With dragData("a").get() inside a call, the temporary owner lives until the end of the
        // whole statement, so the data stays valid through both the enter and the drop in
        // dropOn().
        return std::unique_ptr<QMimeData>(area_->createDragMimeData(tabId));
    }
    // Sends a drag over `target` and drops it at `pos`; returns whether the
    // target took the drag when it entered.
    static bool dropOn(QWidget *target, QMimeData *mime, const QPoint &pos) {
        // Qt creates drag events unaccepted, so isAccepted() is true afterwards only if a receiver
        // took the drag.
        QDragEnterEvent enter(pos, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        const bool entered = enter.isAccepted();
        // Sent whatever the enter event answered. Tests of refused drags can therefore check two
        // things with one call: that the drag was not taken, and that a drop following it changes
        // nothing.
        QDropEvent drop(QPointF(pos), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        return entered;
    }
    // Gives the point in the bar's own coordinates, as dropOn() needs when the bar is its target.
    // The tab must have a header in this very bar; the pointer is not checked.
    QPoint centreOf(TabBarWidget *bar, const QString &tabId) {
        TabHeader *h = bar->header(tabId);
        return h->mapTo(bar, h->rect().center());
    }
    // Runs a context menu entry without showing the menu. Entries are found by their data value,
    // such as "split_right", and not by their text, so this works in either language. The menu
    // belongs to the caller and is deleted here; the final settle() means callers can look at
    // panes and sizes straight away.
    void runMenuEntry(const QString &tabId, const QString &value) {
        QMenu *menu = area_->createTabContextMenu(tabId);
        QVERIFY(menu);
        QAction *chosen = nullptr;
        for (QAction *a : menu->actions())
            if (a->data().toString() == value) chosen = a;
        // The value is used as the failure message, so a misspelt or removed entry is named in the
        // test output.
        QVERIFY2(chosen, qPrintable(value));
        chosen->trigger();
        delete menu;
        settle();
    }

  private slots:
    void init() {
        // The expected titles and labels are Chinese, and the language is shared by the whole
        // process, so it is set before any widget is built.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        Panel::made = 0;
        window_ = new QWidget;
        auto *v = new QVBoxLayout(window_);
        // Without margins the work area fills the full 1000 pixels of the window, which the width
        // and divider checks below count on.
        v->setContentsMargins(0, 0, 0, 0);
        area_ = new TabWorkArea(window_);
        v->addWidget(area_);
        window_->resize(1000, 600);
        window_->show();
        // Pane widths, header positions and mouse hits mean something only once the window is on
        // screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        window_->activateWindow();
        // setFocus() makes hasFocus() true only in the active window, so the keyboard tests depend
        // on this wait.
        QVERIFY(QTest::qWaitForWindowActive(window_));
    }
    void cleanup() {
        delete window_;
        settle();
        // The work area has to give up its place as the current one when it is destroyed;
        // otherwise the next caller of TabManager::current() would get a dangling pointer.
        QCOMPARE(TabManager::current(), nullptr);
        // A test that stops at a failed check after switching to English never reaches its own
        // switch back, so it is done here too.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
    }

    void startsBlankAndRegisters() {
        // QCOMPARE wants the same type on both sides, hence the cast to the base class.
        QCOMPARE(TabManager::current(), static_cast<TabManager *>(area_));
        PaneWidget *pane = area_->pane(QStringLiteral("main"));
        QVERIFY(pane);
        QVERIFY(pane->tabBar()->isHidden());
        QVERIFY(pane->isBlank());
        QCOMPARE(pane->currentContent(), nullptr);
        // A blank area: no text in it.
        QVERIFY(pane->stack()->currentWidget()->findChildren<QLabel *>().isEmpty());
    }

    // Follows one panel through three changes: hidden behind another tab, split off, and dropped
    // back. The pointer must stay the same and the typed text must survive each step, so the work
    // area has to move the widget between panes rather than build another.
    void contentsKeepTheirWidgetAndStateWhenHiddenMovedAndSplit() {
        Panel *a = open("a");
        Panel *b = open("b");
        open("c");
        settle();
        a->edit->setText("typed into a");

        // Hidden behind another tab of its pane: alive, with its text.
        area_->switchToTab("b");
        settle();
        // Opening "c" last had made it the current tab, so this also shows that switchToTab() took
        // effect.
        QCOMPARE(area_->pane("main")->currentContent(), b);
        QVERIFY(a->isHidden());
        QCOMPARE(area_->tabContent("a"), a);

        // Split off into a pane of its own: the same widget, in the new pane.
        runMenuEntry("a", "split_right");
        // The id of the new group is known only to the model. It is kept as a string because the
        // pane itself will be gone after the drop, and the lookup by id must then give null.
        const QString aGroup = area_->model().groupOfTab("a");
        QVERIFY(aGroup != "main");
        QCOMPARE(area_->pane(aGroup)->currentContent(), a);
        // Being the current content is not enough: the widget must have been given a new parent,
        // or it would vanish together with the old pane.
        QVERIFY(area_->pane(aGroup)->stack()->isAncestorOf(a));
        QCOMPARE(a->edit->text(), QString("typed into a"));

        // Dropped onto the other pane's bar: still the same widget.
        const QString rest = area_->model().groupOfTab("b");
        TabBarWidget *target = area_->pane(rest)->tabBar();
        // The target bar holds b and c, so dropping on c's header brings the tab back between
        // them.
        QVERIFY(dropOn(target, dragData("a").get(), centreOf(target, "c")));
        settle();
        QCOMPARE(area_->model().groupOfTab("a"), rest);
        QCOMPARE(area_->pane(rest)->currentContent(), a);
        QCOMPARE(a->edit->text(), QString("typed into a"));
        // The pane it left was emptied and is gone.
        QCOMPARE(area_->pane(aGroup), nullptr);
        // With only one pane left the split has no second side, so the layout is a single pane
        // again.
        QCOMPARE(area_->panes().size(), 1);

        // Nothing was ever made twice, nothing closed.
        QCOMPARE(Panel::made, 3);
        QCOMPARE(area_->getAllTabIds().size(), 3);
        QString why;
        // checkInvariants() writes its reason into the string, which then becomes the failure
        // message.
        QVERIFY2(area_->model().checkInvariants(&why), qPrintable(why));
    }

    // Closing a tab destroys its panel, and the QPointer turns null at that moment. The deletion
    // may be deferred, so the check has to come after settle().
    void closedTabsTakeTheirPanelAlong() {
        QPointer<Panel> a = open("a");
        open("b");
        settle();
        TabHeader *h = barOf("a")->header("a");
        // A real click on the header's own button, so the connection from the button to the work
        // area is tested as well.
        QTest::mouseClick(h->closeButton(), Qt::LeftButton);
        settle();
        QVERIFY(a.isNull());
        QVERIFY(!area_->isTabExist("a"));
        QCOMPARE(barOf("b")->headers().size(), 1);
        QCOMPARE(area_->pane("main")->currentContent(), area_->tabContent("b"));
    }

    // Traces one layout through a series of menu commands. Four tabs start in one pane; splitting
    // off a and then b gives c and d on the left, b in the middle and a on the right. Each later
    // step builds on the layout the step before has left, so the order of the blocks matters.
    void splitCloseAndRebalanceThroughTheWidgets() {
        for (const char *id : {"a", "b", "c", "d"}) open(id);
        settle();
        runMenuEntry("a", "split_right");
        runMenuEntry("b", "split_right");
        // Three panes side by side with equal shares.
        QList<PaneWidget *> panes = area_->panes();
        QCOMPARE(panes.size(), 3);
        // Three panes come from two splits nested in each other, so "V(" has to appear twice in
        // the model's text form.
        QCOMPARE(area_->model().describe().count("V("), 2);
        QList<int> widths;
        for (PaneWidget *p : panes) widths << p->width();
        std::sort(widths.begin(), widths.end());
        // Handles are 8 pixels wide, so nested splits cannot be equal to the pixel. A third of 992
        // is about 331; the other side keeps 661, loses 8 to its own handle and gives about 327 to
        // each pane. That is a spread of 4, and 6 leaves room for rounding.
        QVERIFY2(widths.last() - widths.first() <= 6,
                 qPrintable(QString::number(widths.last() - widths.first())));
        // Side by side: every pane has the full height, and they follow the tree order.
        QCOMPARE(panes[0]->height(), panes[2]->height());
        // A pane's own x is relative to the splitter that holds it, and these panes sit in
        // different splitters, so positions are compared in window coordinates.
        QVERIFY(panes[0]->mapTo(window_, QPoint()).x() < panes[1]->mapTo(window_, QPoint()).x());
        QVERIFY(panes[1]->mapTo(window_, QPoint()).x() < panes[2]->mapTo(window_, QPoint()).x());

        // "Close all" in the middle pane removes it; the other two share again.
        const QString bGroup = area_->model().groupOfTab("b");
        // The group id has to be read before this command, because afterwards there is no tab left
        // to find the group by.
        runMenuEntry("b", "close_all");
        QCOMPARE(area_->pane(bGroup), nullptr);
        panes = area_->panes();
        QCOMPARE(panes.size(), 2);
        // Two panes share 992 pixels, 496 each; the tolerance covers rounding.
        QVERIFY(qAbs(panes[0]->width() - panes[1]->width()) <= 2);
        // When the middle pane goes, its split goes too. The widget at the top must be the
        // splitter of the model's present root, not one left over from the old tree.
        QCOMPARE(area_->rootWidget(),
                 static_cast<QWidget *>(area_->splitter(area_->model().root().id)));

        // Splitting down stacks the new pane below.
        runMenuEntry("c", "split_down");
        // c shared its pane with d, so splitting it down leaves d above and c below, with a still
        // in the pane on the right.
        const QString cGroup = area_->model().groupOfTab("c");
        const QString dGroup = area_->model().groupOfTab("d");
        QVERIFY(area_->pane(cGroup)->mapTo(window_, QPoint()).y() >
                area_->pane(dGroup)->mapTo(window_, QPoint()).y());
        QCOMPARE(area_->model().activeViewGroupId(), cGroup);

        // "Close others" leaves the chosen tab alone in its pane.
        open("e");
        open("f");
        settle();
        // c's pane was the active one, so e and f were opened next to c, and the group now holds
        // all three.
        const QString eGroup = area_->model().groupOfTab("e");
        runMenuEntry("e", "close_others");
        // c is closed along with f; the panes of a and d are not touched.
        QCOMPARE(tabsIn(eGroup), QStringList{"e"});
        QVERIFY(!area_->isTabExist("f"));

        // The last tab of the root pane leaves it blank, without a tab bar.
        for (const QString &id : area_->getAllTabIds()) runMenuEntry(id, "close");
        // Panes emptied along the way were removed, but the last one stays, since the work area
        // needs a place for the next tab.
        QCOMPARE(area_->panes().size(), 1);
        PaneWidget *root = area_->panes().first();
        QVERIFY(root->tabBar()->isHidden());
        QVERIFY(root->isBlank());
        QString why;
        QVERIFY2(area_->model().checkInvariants(&why), qPrintable(why));
    }

    // The divider is moved in three ways: by the mouse, by a direct call with sizes, and by arrow
    // keys. Each time the model's ratio, the first side's share, is the value to check; the
    // splitter's pixel sizes have to follow it.
    void dividersStopAtTheirLimitsAndMoveFromTheKeyboard() {
        open("a");
        open("b");
        settle();
        runMenuEntry("b", "split_right");
        const QString splitId = area_->model().root().id;
        auto *splitter = area_->splitter(splitId);
        QVERIFY(splitter);
        QCOMPARE(splitter->orientation(), Qt::Horizontal);
        QCOMPARE(splitter->handleWidth(), 8);

        // Dragged with the mouse: the model takes the new share.
        QSplitterHandle *grip = splitter->handle(1);
        // Mouse events go to the native window, so Qt itself finds the handle under the point and
        // keeps sending it the moves while the button is down. The divider is handle(1), because a
        // QSplitter keeps its handle 0 hidden.
        QWindow *w = window_->windowHandle();
        const QPoint from = grip->mapTo(window_, grip->rect().center());
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        QTest::mouseMove(w, from + QPoint(100, 0));
        QTest::mouseRelease(w, Qt::LeftButton, {}, from + QPoint(100, 0));
        settle();
        // The first side starts with 496 of 992 pixels. Moving 100 to the right makes it 596, a
        // share of about 0.60; the range leaves room for where the handle was gripped.
        QVERIFY2(area_->model().root().ratio > 0.55 && area_->model().root().ratio < 0.65,
                 qPrintable(QString::number(area_->model().root().ratio)));

        // Dragged far past the left limit: held at 15 %.
        area_->dividerMoved(splitId, 10, 982);
        settle();
        QCOMPARE(area_->model().root().ratio, 0.15);
        QList<int> s = splitter->sizes();
        // The model holds 0.15 exactly, but the widgets have whole pixels: 0.15 of 992 is 148.8.
        // One pixel is about 0.001 of the width, well inside the tolerance.
        QVERIFY(qAbs(double(s[0]) / (s[0] + s[1]) - 0.15) < 0.01);

        // The handle takes the focus and the arrow keys move it.
        QSplitterHandle *handle = splitter->handle(1);
        handle->setFocus();
        QVERIFY(handle->hasFocus());
        // A handle shows no text, so without a name a screen reader would have nothing to
        // announce.
        QVERIFY(!handle->accessibleName().isEmpty());
        QTest::keyClick(handle, Qt::Key_Right);
        // One key press moves the divider by 0.05, here from 0.15 to 0.20. The sum is compared
        // with a tolerance because these fractions are not exact in binary.
        QVERIFY(qAbs(area_->model().root().ratio - 0.20) < 1e-9);
        // Thirteen presses would reach 0.85 from 0.20; the rest push against the upper limit and
        // must change nothing.
        for (int i = 0; i < 30; ++i) QTest::keyClick(handle, Qt::Key_Right);
        QCOMPARE(area_->model().root().ratio, 0.85);
        settle();
        s = splitter->sizes();
        QVERIFY(qAbs(double(s[0]) / (s[0] + s[1]) - 0.85) < 0.01);
    }

    // Each row starts from a, b, c, d. The dragged tab is taken out and put in before the tab
    // under the pointer: with a dropped on c, b, c, d remain, and a goes before c, giving b, a, c,
    // d. A tab dropped on itself or on its right neighbour therefore ends where it was.
    void dropLandsBeforeTheHeaderUnderThePoint_data() {
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("over");  // header under the drop point; "" past the last
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("first onto third") << "a"
                                          << "c" << QStringList{"b", "a", "c", "d"};
        QTest::newRow("first onto second: no move") << "a"
                                                    << "b" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("onto itself: no move") << "b"
                                              << "b" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("last onto first") << "d"
                                         << "a" << QStringList{"d", "a", "b", "c"};
        QTest::newRow("first past the end") << "a"
                                            << "" << QStringList{"b", "c", "d", "a"};
        QTest::newRow("third onto second") << "c"
                                           << "b" << QStringList{"a", "c", "b", "d"};
    }
    void dropLandsBeforeTheHeaderUnderThePoint() {
        QFETCH(QString, dragged);
        QFETCH(QString, over);
        QFETCH(QStringList, expected);
        for (const char *id : {"a", "b", "c", "d"}) open(id);
        open("x");  // in another pane, to the right: positions do not depend on where the bar is
        settle();
        runMenuEntry("x", "split_left");
        TabBarWidget *bar = barOf("a");
        // Makes sure the bar really is away from the window's left edge. At x = 0 a mix-up of
        // window and bar coordinates would go unnoticed.
        QVERIFY(bar->mapTo(window_, QPoint()).x() > 100);
        // For the row past the end, the point is 5 pixels right of the last header, still on the
        // bar but over no tab.
        const QPoint at =
            over.isEmpty()
                ? QPoint(bar->header("d")->mapTo(bar, QPoint()).x() + bar->header("d")->width() + 5,
                         bar->height() / 2)
                : centreOf(bar, over);
        // The drag is taken even in the rows that move nothing; the tab staying in place is a
        // matter of the drop, not a refusal.
        QVERIFY(dropOn(bar, dragData(dragged).get(), at));
        settle();
        // The order is checked twice, in the model here and in the headers below, because the bar
        // keeps its own list of header widgets.
        QCOMPARE(tabsIn(area_->model().groupOfTab("a")), expected);
        QStringList headerOrder;
        for (TabHeader *h : barOf("a")->headers()) headerOrder << h->tabId();
        QCOMPARE(headerOrder, expected);
        // Rows without a move are left out, as this test sets no rule for which tab they show.
        if (expected != QStringList{"a", "b", "c", "d"}) {
            // A moved tab is shown, and its pane becomes the active one.
            QCOMPARE(area_->model().viewGroup(area_->model().groupOfTab("a"))->activeTabId,
                     dragged);
            // The split had made x's pane the active one, so this can hold only if the drop
            // changed it.
            QCOMPARE(area_->model().activeViewGroupId(), area_->model().groupOfTab("a"));
        }
    }

    // Two panes, a and b on the left, c and d on the right. The first part only hovers, to see the
    // highlight and the label; the second part drops a on d's header.
    void dropOnAnotherPaneLandsBeforeTheHeaderThere() {
        for (const char *id : {"a", "b", "c"}) open(id);
        settle();
        runMenuEntry("c", "split_right");
        open("d");  // into the active (new) pane
        settle();
        TabBarWidget *right = barOf("c");
        TabBarWidget *left = barOf("a");
        QVERIFY(right != left);
        // Hovering from another pane shows the label; leaving hides it.
        QMimeData *mime = area_->createDragMimeData("a");
        // The enter event is built by hand because dropOn() would drop at once, and the bar's look
        // between entering and leaving could not be checked.
        QDragEnterEvent enter(centreOf(right, "d"), Qt::MoveAction, mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(right, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(right->isDropHighlighted());
        QVERIFY(right->showsDropLabel());
        QCOMPARE(right->findChild<QLabel *>("dropLabel")->text(), QString("释放以移动标签"));
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(right, &leave);
        QVERIFY(!right->isDropHighlighted());
        QVERIFY(!right->showsDropLabel());
        // Hovering over its own bar highlights without the label.
        QDragEnterEvent own(centreOf(left, "b"), Qt::MoveAction, mime, Qt::LeftButton,
                            Qt::NoModifier);
        // The same data over the source's own bar: dropping there only reorders tabs, so the bar
        // is highlighted but does not offer to move the tab in.
        QCoreApplication::sendEvent(left, &own);
        QVERIFY(left->isDropHighlighted());
        QVERIFY(!left->showsDropLabel());
        QDragLeaveEvent leaveOwn;
        QCoreApplication::sendEvent(left, &leaveOwn);
        // Events hold only a plain pointer to the data, so it is deleted after the last of them
        // has been sent.
        delete mime;

        QVERIFY(dropOn(right, dragData("a").get(), centreOf(right, "d")));
        settle();
        const QString rightGroup = area_->model().groupOfTab("c");
        // a goes in before d, not at the end, so the rule for a single bar holds between panes
        // too.
        QCOMPARE(tabsIn(rightGroup), (QStringList{"c", "a", "d"}));
        QCOMPARE(area_->model().viewGroup(rightGroup)->activeTabId, QString("a"));
        // The source pane shows its first remaining tab.
        const QString leftGroup = area_->model().groupOfTab("b");
        QCOMPARE(area_->pane(leftGroup)->currentContent(), area_->tabContent("b"));
    }

    // Only tab bars take drops: a pane left blank beside others takes none.
    void emptyPaneBesideOthersTakesNoDrops() {
        open("a");
        settle();
        runMenuEntry("a", "split_right");  // the only tab leaves a blank pane behind
        QCOMPARE(area_->panes().size(), 2);
        // The split puts the new pane on the right, so the blank one comes first in tree order.
        PaneWidget *blank = area_->panes().first();
        QVERIFY(blank->isBlank());
        QVERIFY(blank->tabBar()->isHidden());
        QVERIFY(!dropOn(blank, dragData("a").get(), blank->rect().center()));
        settle();
        QCOMPARE(area_->panes().size(), 2);
        // The tab must still be in the other pane: the refused drop has neither moved it nor
        // filled the blank pane.
        QVERIFY(area_->model().groupOfTab("a") != blank->groupId());
        QVERIFY(blank->isBlank());
    }

    void foreignAndStaleDropsAreIgnored_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("plain text") << "text";
        QTest::newRow("garbage in our type") << "garbage";
        QTest::newRow("another work area") << "foreign";
        QTest::newRow("tab closed since") << "closed";
        QTest::newRow("no tab id") << "noid";
    }
    // Each row builds drag data that must not be acted on, hovers and drops it on a's header, and
    // checks that the model's text form is the same as before.
    void foreignAndStaleDropsAreIgnored() {
        QFETCH(QString, kind);
        for (const char *id : {"a", "b", "c"}) open(id);
        settle();
        TabWorkArea other;  // a second window's work area
        auto *mime = new QMimeData;
        if (kind == "text") {
            // The text is the id of an open tab, so only the data type can be the reason for
            // refusing it.
            mime->setText("a");
        } else if (kind == "garbage") {
            mime->setData(kTabDragMimeType, "{not json");
        } else if (kind == "foreign") {
            // The other area has a tab with the same id "a", so the id alone would match here; the
            // data has to be refused because of where it comes from.
            other.createTab("a", "x", {}, new QWidget, QIcon());
            mime->setData(kTabDragMimeType, encodeTabDragData(other.model().dragDataFor("a")));
        } else if (kind == "closed") {
            open("gone");
            // Encoded while the tab is still open and closed right after, so the data is well
            // formed but names a tab that no longer exists.
            mime->setData(kTabDragMimeType, encodeTabDragData(area_->model().dragDataFor("gone")));
            area_->closeTab("gone");
        } else {
            TabDragData d = area_->model().dragDataFor("a");
            QByteArray bytes = encodeTabDragData(d);
            // Only the id is blanked and the other fields stay valid. The pattern matches the
            // encoder's compact JSON; with other spacing nothing would be replaced, and the row
            // would test a valid drag.
            bytes.replace("\"tabId\":\"a\"", "\"tabId\":\"\"");
            mime->setData(kTabDragMimeType, bytes);
        }
        TabManager::setCurrent(area_);  // the second work area took the handle
        settle();
        const QString before = area_->model().describe();
        TabBarWidget *bar = barOf("a");
        QVERIFY(!dropOn(bar, mime, centreOf(bar, "a")));
        settle();
        QCOMPARE(area_->model().describe(), before);
        // A refused drag must not leave the bar marked as a target.
        QVERIFY(!bar->isDropHighlighted());
        delete mime;
    }

    void overflowingBarScrollsAndListsEveryTab() {
        // Narrow enough that fifteen long titles cannot fit in the bar, so the strip has to
        // scroll.
        window_->resize(500, 400);
        QStringList ids;
        for (int i = 0; i < 15; ++i) {
            ids << QString("tab%1").arg(i);
            open(ids.last(), "一个相当长而且还要更长一些的面板标题 {0}");
        }
        settle();
        TabBarWidget *bar = barOf("tab0");
        QVERIFY(bar->hasOverflow());
        QVERIFY(bar->allTabsButton()->isVisible());
        QVERIFY(bar->scrollLeftButton()->isVisible());
        QCOMPARE(bar->allTabsButton()->accessibleName(), QString("全部标签"));
        // The new tab was scrolled into view: the strip is at its end.
        QTRY_COMPARE(bar->scrollOffset(), bar->maxScrollOffset());
        // Each scroll button is enabled only while there is something left to scroll to on its
        // side.
        QVERIFY(!bar->scrollRightButton()->isEnabled());
        QVERIFY(bar->scrollLeftButton()->isEnabled());
        const int end = bar->scrollOffset();
        QTest::mouseClick(bar->scrollLeftButton(), Qt::LeftButton);
        // A click moves the strip by one fixed step. It is not cut short here, because fifteen
        // tabs leave far more than one step to the left.
        QCOMPARE(bar->scrollOffset(), end - TabBarWidget::kScrollStep);
        // A wheel turn jumps the strip, clamped at the start.
        QWheelEvent wheel(QPointF(10, 10), bar->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, 100000), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        // A scroll area gets its wheel events on the viewport, whose object name is set by Qt. The
        // turn is far longer than the strip, so the offset must stop at 0 instead of going
        // negative.
        QCoreApplication::sendEvent(
            bar->findChild<QWidget *>("tabStrip")->findChild<QWidget *>("qt_scrollarea_viewport"),
            &wheel);
        QCOMPARE(bar->scrollOffset(), 0);
        QVERIFY(!bar->scrollLeftButton()->isEnabled());

        QMenu *menu = bar->allTabsMenu();
        const QList<QAction *> actions = menu->actions();
        // The menu lists all the pane's tabs, including those scrolled out of sight.
        QCOMPARE(actions.size(), 15);
        for (int i = 0; i < 15; ++i) {
            QCOMPARE(actions[i]->data().toString(), ids[i]);
            QCOMPARE(actions[i]->text(), QString("一个相当长而且还要更长一些的面板标题 ") + ids[i]);
            // The tab opened last, at index 14, is the current one and the only one checked.
            QCOMPARE(actions[i]->isChecked(), i == 14);
        }
        actions[3]->trigger();
        settle();
        QCOMPARE(area_->pane("main")->currentContent(), area_->tabContent("tab3"));
        // Header positions count from the start of the whole strip, so the visible part begins at
        // the scroll offset. Scrolling may follow later, so the check is repeated until it holds.
        QTRY_VERIFY(bar->header("tab3")->geometry().intersects(
            QRect(bar->scrollOffset(), 0, bar->findChild<QWidget *>("tabStrip")->width(), 35)));

        // Titles are cut to 180 pixels.
        QVERIFY(bar->header("tab0")->titleLabel()->text().endsWith(QChar(0x2026)));
        QVERIFY(bar->header("tab0")->titleLabel()->sizeHint().width() <=
                TabHeader::kMaxTitleWidth + 4);
        // The cut is only for the eye: screen readers get the full title.
        QCOMPARE(bar->header("tab0")->accessibleName(),
                 QString("一个相当长而且还要更长一些的面板标题 tab0"));

        // Once everything fits again, the extra buttons go.
        for (int i = 1; i < 15; ++i) area_->closeTab(ids[i]);
        settle();
        QVERIFY(!bar->hasOverflow());
        QVERIFY(!bar->allTabsButton()->isVisible());
    }

    // Callers use ids to mean "show this panel", so an id that is already open leads to its
    // existing tab, in whatever pane it is, and never to a second one.
    void openIdsGetNoSecondEntryAndAreShownInTheirPane() {
        Panel *a = open("a");
        open("b");
        settle();
        runMenuEntry("b", "split_right");
        const QString aGroup = area_->model().groupOfTab("a");
        const QString bGroup = area_->model().groupOfTab("b");
        QCOMPARE(area_->model().activeViewGroupId(), bGroup);

        // Opening "a" again while it is open in the other pane.
        QPointer<Panel> duplicate = new Panel("a2");
        TabManager::current()->createTab("a", "面板 {0}", {"a"}, duplicate, QIcon());
        settle();
        // The work area takes over the passed widget even when it makes no tab for it, and deletes
        // it. A caller must not use the widget after createTab().
        QVERIFY(duplicate.isNull());
        QCOMPARE(area_->getAllTabIds(), (QStringList{"a", "b"}));
        QCOMPARE(area_->tabContent("a"), a);
        QCOMPARE(area_->model().activeViewGroupId(), aGroup);

        // switchToTab finds it wherever it is.
        TabManager::current()->switchToTab("b");
        settle();
        QCOMPARE(area_->model().activeViewGroupId(), bGroup);
        QCOMPARE(area_->pane(bGroup)->currentContent(), area_->tabContent("b"));

        // A pane given by number acts only when the tab is there.
        const int aIndex = int(area_->model().viewGroupIds().indexOf(aGroup));
        const int bIndex = int(area_->model().viewGroupIds().indexOf(bGroup));
        // The pane exists but does not hold the tab, so nothing is closed; the next call names a
        // pane that does not exist and does nothing either.
        TabManager::current()->closeTab("a", bIndex);
        QVERIFY(area_->isTabExist("a"));
        TabManager::current()->closeTab("a", 7);
        QVERIFY(area_->isTabExist("a"));
        TabManager::current()->closeTab("a", aIndex);
        QVERIFY(!area_->isTabExist("a"));
        // An unknown id gives no title at all, which differs from an empty one.
        QCOMPARE(TabManager::current()->getTabTitle("a"), std::nullopt);
    }

    void titlesFollowTheLanguage() {
        // The title with its "{0}" is the text to translate, and the argument is filled in
        // afterwards: the pattern becomes "Device SN:{0}" and then "Device SN:info". A title
        // filled in beforehand would not be found among the translations.
        open("info", "设备信息-SN:{0}");
        settle();
        TabBarWidget *bar = barOf("info");
        QCOMPARE(bar->header("info")->title(), QString("设备信息-SN:info"));
        // Every tab has a close button: each is named after its tab.
        QCOMPARE(bar->header("info")->closeButton()->accessibleName(),
                 QString("关闭 设备信息-SN:info"));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        // Read without settle(): open headers change their text while the language is being
        // switched.
        QCOMPARE(bar->header("info")->title(), QString("Device SN:info"));
        QCOMPARE(bar->header("info")->accessibleName(), QString("Device SN:info"));
        QCOMPARE(TabManager::current()->getTabTitle("info"),
                 std::optional<QString>("Device SN:info"));
        QCOMPARE(bar->allTabsMenu()->actions().first()->text(), QString("Device SN:info"));
        QCOMPARE(bar->header("info")->closeButton()->accessibleName(),
                 QString("Close Device SN:info"));
        QMenu *menu = area_->createTabContextMenu("info");
        QStringList texts;
        for (QAction *a : menu->actions())
            if (!a->isSeparator()) texts << a->text();
        QCOMPARE(texts, (QStringList{"Split left", "Split right", "Split up", "Split down", "Close",
                                     "Close others", "Close all"}));
        delete menu;
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        // Switching back works because the tab keeps the source text and its arguments, not just
        // the last translation.
        QCOMPARE(bar->header("info")->title(), QString("设备信息-SN:info"));
    }

    void headersWorkFromTheKeyboardAndForScreenReaders() {
        open("a");
        open("b");
        open("c");
        settle();
        TabBarWidget *bar = barOf("a");
        TabHeader *a = bar->header("a");
        // The interface belongs to Qt and stays valid as long as the header lives, so it is kept
        // and asked again after the tab changes.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(a);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::PageTab);
        QCOMPARE(iface->text(QAccessible::Name), QString("面板 a"));
        QVERIFY(!iface->state().selected);
        QVERIFY(QAccessible::queryAccessibleInterface(bar->header("c"))->state().selected);

        a->setFocus(Qt::TabFocusReason);
        QVERIFY(a->hasFocus());
        QTest::keyClick(a, Qt::Key_Return);
        QCOMPARE(area_->pane("main")->currentContent(), area_->tabContent("a"));
        QVERIFY(iface->state().selected);
        // The arrow moves the focus to the next header; Space on that header then shows its tab.
        QTest::keyClick(a, Qt::Key_Right);
        QVERIFY(bar->header("b")->hasFocus());
        QTest::keyClick(bar->header("b"), Qt::Key_Space);
        QCOMPARE(area_->pane("main")->currentContent(), area_->tabContent("b"));
        QTest::keyClick(bar->header("b"), Qt::Key_Delete);
        settle();
        QVERIFY(!area_->isTabExist("b"));
        QTest::keyClick(bar->header("c"), Qt::Key_W, Qt::ControlModifier);
        settle();
        QCOMPARE(area_->getAllTabIds(), QStringList{"a"});

        // The screen reader's press action shows the tab too.
        open("d");
        settle();
        // "d" was opened so that a is not the current tab, which gives the press action something
        // to change.
        QAccessibleInterface *ia = QAccessible::queryAccessibleInterface(barOf("a")->header("a"));
        QVERIFY(ia->actionInterface());
        ia->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(area_->pane("main")->currentContent(), area_->tabContent("a"));
    }

    void headerCarriedOutOfItsOwnPaneLivesUntilTheDragEnds() {
        // The drop happens inside the drag's event loop, which runs on the
        // dragged header's own stack: when its pane goes, the header must
        // outlive the drop.
        open("a");
        open("b");
        settle();
        runMenuEntry("b", "split_right");
        const QString sourceGroup = area_->model().groupOfTab("b");
        // Both pointers watch the objects themselves. After the drop, looking them up by id finds
        // other widgets or nothing.
        QPointer<TabHeader> source = barOf("b")->header("b");
        QPointer<PaneWidget> sourcePane = area_->pane(sourceGroup);
        TabBarWidget *target = barOf("a");
        // Tells the work area that a drag is running; from here until endDrag() it has to hold
        // back the deletion of the header and its pane.
        area_->beginDrag(source);
        QVERIFY(dropOn(target, dragData("b").get(), centreOf(target, "a")));
        settle();
        QCOMPARE(tabsIn(area_->model().groupOfTab("a")), (QStringList{"b", "a"}));
        QCOMPARE(area_->pane(sourceGroup), nullptr);
        QCOMPARE(area_->panes().size(), 1);
        // Off screen, but alive while the drag runs.
        QVERIFY(!source.isNull());
        // settle() has already sent the deferred deletions, so being alive here means the pane was
        // kept on purpose and is not just waiting to be deleted.
        QVERIFY(!sourcePane.isNull());
        QVERIFY(!sourcePane->isVisible());
        area_->endDrag();
        settle();
        QVERIFY(source.isNull());
        QVERIFY(sourcePane.isNull());
        // The target bar made a header of its own for b; the dragged one is gone, so the two were
        // never the same widget.
        QCOMPARE(barOf("b")->header("b")->isVisible(), true);
        QString why;
        QVERIFY2(area_->model().checkInvariants(&why), qPrintable(why));
    }
};

// Supplies main() with a QApplication. The class has Q_OBJECT inside a .cpp file, so the moc
// output has to be included below or the test would not link.
QTEST_MAIN(TestTabWorkArea)
#include "test_tab_work_area.moc"
