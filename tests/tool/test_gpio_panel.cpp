// The GPIO test panel and its polling worker against the real library and
// simulated boards: what reaches the board's pins when the user starts,
// changes modes, resistors and levels (one pin or a block's "all" controls),
// pages of the 80-pin board, the open-drain setting, the tool quitting while
// the panel polls, a tab opened again right after closing, and a stop the
// worker does not answer in time (the start, stop and failure cases it shares
// with the DIO panel: test_polling_link). Network boards run here; a
// serial-link and a USB board in fresh runs of this program.
#include "test_gpio_sim.h"

#include "providers/settings_provider.h"
#include "support/other_transports.h"
#include "support/pin_box_labels.h"
#include "utils/app_log.h"
#include "widgets/common/all_level_control.h"
#include "widgets/common/choice_box.h"
#include "widgets/common/page_row.h"
#include "widgets/common/pin_block_table.h"
#include "widgets/common/pin_lamp.h"
#include "widgets/common/polling_link.h"
#include "widgets/common/run_button.h"
#include "widgets/common/upright_switch.h"
#include "widgets/gpio/gpio_logic.h"
#include "widgets/gpio/gpio_ui.h"
#include "widgets/menu_bar/app_quit.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>

using namespace dio_test;
using namespace digital_io;

namespace {

// The user's choice in a drop-down.
void choose(ChoiceBox *box, int value) {
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i).toInt() == value) {
            box->setCurrentIndex(i);
            emit box->activated(i);
            return;
        }
    QFAIL("no such item");
}

QList<int> range(int first, int count) {
    QList<int> r;
    for (int i = 0; i < count; ++i) r << first + i;
    return r;
}

bool allLevels(const GpioPanel &panel, const QList<int> &pins, PinState level) {
    for (int pin : pins)
        if (panel.pins()[pin].level != level) return false;
    return true;
}

// Presses "开始" and waits for the first level map.
bool startAndWait(GpioPanel &panel) {
    return dio_test::startAndWait(panel, &GpioPanel::levelsArrived);
}

// A worker whose every cycle hangs in a long call, as on a board that stopped
// answering mid-exchange.
class HangingWorker : public PollingWorker {
  public:
    explicit HangingWorker(int sn) : PollingWorker(sn, QStringLiteral("zh")) {}

  protected:
    void poll() override { QThread::msleep(PollingLink::kStopWaitMs + 1500); }
    void handle(int, const QVariantMap &) override {}
    int exitCommand() const override { return 99; }
};

// What one run on any transport must show: defaults configured at start,
// a pin made output driven with the level it showed, a switch, a stop that
// closes the board.
void drivePinsOnce(int sn) {
    GpioPanel panel(sn, 32);
    panel.show();
    Board board(sn);
    QVERIFY2(board.isOpen(), qPrintable(board.error()));
    // Before the start the board's pins float low (no resistor).
    QCOMPARE(board.levels(range(0, 4)), QList<int>({0, 0, 0, 0}));
    QVERIFY(startAndWait(panel));
    QVERIFY(panel.buttonShowsRunning());
    QCOMPARE(panel.runButton()->text(), QStringLiteral("停止"));
    // The init of the start made every pin an input with pull-up.
    QVERIFY(waitFor([&] { return allLevels(panel, range(0, 32), PinState::high); }));
    QVERIFY(panel.block(0)->lamp(2)->look() == PinLamp::Look::High);

    choose(panel.block(0)->modeBox(1), int(PinMode::output));
    QVERIFY(waitFor([&] { return board.latch(1) == 1; }));
    QVERIFY(panel.block(0)->levelSwitch(1)->isVisible());
    QVERIFY(panel.block(0)->levelSwitch(1)->isChecked());
    QTest::mouseClick(panel.block(0)->levelSwitch(1), Qt::LeftButton);
    QCOMPARE(panel.pins()[1].level, PinState::low);
    QVERIFY(waitFor([&] { return board.latch(1) == 0; }));

    QVERIFY(stopAndWait(panel));
    QVERIFY(!panel.buttonShowsRunning());
    QCOMPARE(panel.runButton()->text(), QStringLiteral("开始"));
    QVERIFY(workersGone());
    QCOMPARE(ffi::deviceUsers(sn), 1);  // only the test's own look
}

}  // namespace

class TestGpioPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;

  private slots:
    void initTestCase() { beginPanelTests(dir_, &inTestNetwork_); }

    void cleanup() {
        Settings::instance().setGpioOpenDrainEnabled(false);
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QVERIFY(workersGone());
    }

    // --- The worker's messages --------------------------------------------------

    void messagesCarryEveryPin() {
        QList<PinConfig> pins(16);
        pins[3] = {PinMode::output, PullMode::none, PinState::high};
        pins[4] = {PinMode::open_drain, PullMode::down, PinState::low};
        const QVariantMap configs =
            GpioWorker::initData(pins).value(QStringLiteral("configs")).toMap();
        QCOMPARE(configs.size(), 16);
        QCOMPARE(configs.value("0").toMap(), (QVariantMap{{"mode", "input"}, {"pullMode", "up"}}));
        QCOMPARE(configs.value("3").toMap(),
                 (QVariantMap{{"mode", "output"}, {"pullMode", "none"}}));
        QCOMPARE(configs.value("4").toMap(),
                 (QVariantMap{{"mode", "open_drain"}, {"pullMode", "down"}}));
        // Only driven pins are written; with none the map is empty.
        const QVariantMap states =
            GpioWorker::writeData(pins).value(QStringLiteral("states")).toMap();
        QCOMPARE(states, (QVariantMap{{"3", true}, {"4", false}}));
        QCOMPARE(GpioWorker::writeData(QList<PinConfig>(16)).value("states").toMap(),
                 QVariantMap());
    }

    // --- The screen without a board -------------------------------------------------

    void screenPerMember_data() {
        QTest::addColumn<int>("pins");
        QTest::addColumn<QStringList>("pages");
        QTest::newRow("16") << 16 << QStringList();
        QTest::newRow("32") << 32 << QStringList{"P0-15", "P16-31"};
        QTest::newRow("80") << 80 << QStringList{"P0-15", "P16-31", "P32-47", "P48-63", "P64-79"};
    }
    void screenPerMember() {
        QFETCH(int, pins);
        QFETCH(QStringList, pages);
        GpioPanel panel(7, pins);
        QCOMPARE(panel.pinCount(), pins);
        for (const PinConfig &p : panel.pins()) QCOMPARE(p, PinConfig{});
        if (pages.isEmpty()) {
            QVERIFY(panel.pageRow() == nullptr);
        } else {
            QStringList labels;
            for (int p = 0; p < panel.pageRow()->pages(); ++p)
                labels << panel.pageRow()->button(p)->text();
            QCOMPARE(labels, pages);
            QVERIFY(panel.pageRow()->button(0)->isChecked());
            QTest::mouseClick(panel.pageRow()->button(pages.size() - 1), Qt::LeftButton);
            QCOMPARE(panel.page(), pages.size() - 1);
            QVERIFY(panel.pageRow()->button(pages.size() - 1)->isChecked());
            QVERIFY(!panel.pageRow()->button(0)->isChecked());
        }
        const int first = panel.page() * 16;
        QCOMPARE(panel.block(0)->pinName(0)->text(), QStringLiteral("P%1").arg(first));
        QCOMPARE(panel.block(1)->pinName(7)->text(), QStringLiteral("P%1").arg(first + 15));
        // Mode lists without the open-drain setting: input and output.
        QCOMPARE(panel.block(0)->modeBox(0)->count(), 2);
        QCOMPARE(panel.block(0)->modeBox(0)->currentText(), QStringLiteral("输入"));
        QCOMPARE(panel.block(0)->pullBox(0)->currentText(), QStringLiteral("上拉"));
        QVERIFY(panel.block(0)->allLevel()->show() == AllLevelControl::Show::Inert);
        QCOMPARE(panel.runButton()->text(), QStringLiteral("开始"));
    }

    void changesWhileStoppedStayInThePanel() {
        GpioPanel panel(7, 16);
        // A state change on an input pin changes nothing.
        panel.changePinState(2, true);
        QCOMPARE(panel.pins()[2].level, PinState::low);
        choose(panel.block(0)->modeBox(2), int(PinMode::output));
        QCOMPARE(panel.pins()[2].mode, PinMode::output);
        QVERIFY(!panel.block(0)->levelSwitch(2)->isHidden());
        QVERIFY(panel.block(0)->lamp(2)->isHidden());
        QVERIFY(panel.block(0)->allModeBox()->isMixed());
        QCOMPARE(panel.block(0)->allModeBox()->placeholderText(), QStringLiteral("混合"));
        // One output, low: the "all" level switch shows off; flipping it on
        // drives the block's outputs only.
        QVERIFY(panel.block(0)->allLevel()->show() == AllLevelControl::Show::AllLow);
        choose(panel.block(0)->modeBox(5), int(PinMode::output));
        QTest::mouseClick(panel.block(0)->allLevel()->levelSwitch(), Qt::LeftButton);
        QCOMPARE(panel.pins()[2].level, PinState::high);
        QCOMPARE(panel.pins()[5].level, PinState::high);
        QCOMPARE(panel.pins()[3].level, PinState::low);
        QVERIFY(panel.block(0)->allLevel()->show() == AllLevelControl::Show::AllHigh);
        // Mixed levels: the sync button, which makes them all high.
        QTest::mouseClick(panel.block(0)->levelSwitch(5), Qt::LeftButton);
        QVERIFY(panel.block(0)->allLevel()->show() == AllLevelControl::Show::Mixed);
        QTest::mouseClick(panel.block(0)->allLevel()->syncButton(), Qt::LeftButton);
        QCOMPARE(panel.pins()[5].level, PinState::high);
        // The lower block is untouched; no worker was started.
        for (int pin = 8; pin < 16; ++pin) QCOMPARE(panel.pins()[pin], PinConfig{});
        QVERIFY(!panel.isWorkerAlive());
    }

    void openDrainSettingFollowsAtOnce() {
        GpioPanel panel(7, 16);
        QCOMPARE(panel.block(0)->modeBox(0)->count(), 2);
        Settings::instance().setGpioOpenDrainEnabled(true);
        QCOMPARE(panel.block(0)->modeBox(0)->count(), 3);
        QCOMPARE(panel.block(0)->allModeBox()->count(), 3);
        choose(panel.block(0)->modeBox(0), int(PinMode::open_drain));
        QCOMPARE(panel.pins()[0].mode, PinMode::open_drain);
        Settings::instance().setGpioOpenDrainEnabled(false);
        // The pin keeps its mode, its switch, and its list shows it; the
        // other lists lose the item.
        QCOMPARE(panel.pins()[0].mode, PinMode::open_drain);
        QVERIFY(!panel.block(0)->levelSwitch(0)->isHidden());
        QCOMPARE(panel.block(0)->modeBox(0)->currentText(), QStringLiteral("开漏"));
        QCOMPARE(panel.block(0)->modeBox(1)->count(), 2);
    }

    void englishTexts() {
        GpioPanel panel(7, 32);
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.runButton()->text(), QStringLiteral("Start"));
        QCOMPARE(panel.block(0)->modeBox(0)->currentText(), QStringLiteral("Input"));
        QCOMPARE(panel.block(0)->pullBox(0)->currentText(), QStringLiteral("Pull-up"));
        QCOMPARE(panel.block(0)->modeBox(3)->accessibleName(), QStringLiteral("P3 mode"));
        QCOMPARE(panel.block(1)->allPullBox()->accessibleName(),
                 QStringLiteral("P8-P15 all internal resistors"));
        QCOMPARE(QAccessible::queryAccessibleInterface(panel.block(0)->lamp(0))->role(),
                 QAccessible::Indicator);
        panel.changePinMode(1, PinMode::output);
        QAccessibleInterface *sw =
            QAccessible::queryAccessibleInterface(panel.block(0)->levelSwitch(1));
        QCOMPARE(sw->role(), QAccessible::CheckBox);
        QCOMPARE(sw->text(QAccessible::Name), QStringLiteral("P1 level"));
        QVERIFY(sw->state().checkable && !sw->state().checked);
        QVERIFY(panel.block(0)->levelSwitch(1)->focusPolicy() & Qt::TabFocus);
        QCOMPARE(QAccessible::queryAccessibleInterface(panel.block(0)->lamp(0))
                     ->text(QAccessible::Value),
                 QStringLiteral("Low"));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QCOMPARE(panel.runButton()->text(), QStringLiteral("开始"));
        QCOMPARE(panel.block(0)->modeBox(3)->accessibleName(), QStringLiteral("P3 模式"));
    }

    // A screen reader on Linux hears each pin drop-down by its current item
    // and learns from its label which pin and which setting it is: every box
    // has one, kept off the screen, in the panel's language.
    void pinBoxesAreLabelled_data() { vkt_test::pinBoxLabelRows(); }
    void pinBoxesAreLabelled() {
        QFETCH(bool, english);
        QFETCH(QString, mode);
        QFETCH(QString, pull);
        QFETCH(QString, allMode);
        QFETCH(QString, allPull);
        GpioPanel panel(7, 32);
        panel.show();
        if (english) l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        for (int b = 0; b < 2; ++b) {
            const QString wrong =
                vkt_test::pinBoxLabelMismatch(panel.block(b), mode, pull, allMode, allPull);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
    }

    // --- Against simulated network boards ----------------------------------------------

    void startsWithDefaultsAndDrivesPins() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(41000000);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2410")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Dialogs dialogs;
        drivePinsOnce(sn);
        QCOMPARE(dialogs.shown.size(), size_t(0));
    }

    void inputsFollowTheBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(41000001);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2410")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Dialogs dialogs;
        GpioPanel panel(sn, 32);
        Board board(sn);
        QVERIFY(startAndWait(panel));
        QVERIFY(waitFor([&] { return allLevels(panel, range(0, 32), PinState::high); }));
        // The panel's own resistor change: pull-down reads low, pull-up high.
        choose(panel.block(0)->pullBox(5), int(PullMode::down));
        QVERIFY(waitFor([&] { return panel.pins()[5].level == PinState::low; }));
        QVERIFY(panel.block(0)->lamp(5)->look() == PinLamp::Look::Low);
        choose(panel.block(0)->pullBox(5), int(PullMode::up));
        QVERIFY(waitFor([&] { return panel.pins()[5].level == PinState::high; }));
        // A change from outside shows at the next cycles too.
        QVERIFY(board.configure(6, 0, 2));
        QVERIFY(waitFor([&] { return panel.pins()[6].level == PinState::low; }));
        QVERIFY(board.configure(6, 0, 1));
        QVERIFY(waitFor([&] { return panel.pins()[6].level == PinState::high; }));
        // A state change on an input pin sends nothing and changes nothing.
        panel.changePinState(7, false);
        QCOMPARE(panel.pins()[7].level, PinState::high);
        QVERIFY(stopAndWait(panel));
        QCOMPARE(dialogs.shown.size(), size_t(0));
    }

    void pinMadeOutputIsWrittenWithItsLevel() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(41000002);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2410")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        GpioPanel panel(sn, 32);
        Board board(sn);
        QVERIFY(startAndWait(panel));
        QVERIFY(waitFor([&] { return allLevels(panel, range(0, 32), PinState::high); }));
        QCOMPARE(board.latch(9), 0);
        // Pin 9 read high as an input: made an output, it drives high, as its
        // switch shows, without the user touching the switch.
        choose(panel.block(1)->modeBox(1), int(PinMode::output));
        QVERIFY(panel.block(1)->levelSwitch(1)->isChecked());
        QVERIFY(waitFor([&] { return board.latch(9) == 1; }));
        // Made input again and output once more, it keeps the panel's level.
        QTest::mouseClick(panel.block(1)->levelSwitch(1), Qt::LeftButton);
        QVERIFY(waitFor([&] { return board.latch(9) == 0; }));
        QVERIFY(stopAndWait(panel));
    }

    void blockControlsReachTheBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(41000003);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2410")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        GpioPanel panel(sn, 32);
        Board board(sn);
        QVERIFY(startAndWait(panel));
        QVERIFY(waitFor([&] { return allLevels(panel, range(0, 32), PinState::high); }));
        PinBlockTable *lower = panel.block(1);
        // "All" outputs on the lower block: every pin driven at the level it showed.
        choose(lower->allModeBox(), int(PinMode::output));
        for (int pin = 8; pin < 16; ++pin) QCOMPARE(panel.pins()[pin].mode, PinMode::output);
        QVERIFY(waitFor([&] { return board.latches(range(8, 8)) == QList<int>(8, 1); }));
        QVERIFY(lower->allLevel()->show() == AllLevelControl::Show::AllHigh);
        QTest::mouseClick(lower->allLevel()->levelSwitch(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return board.latches(range(8, 8)) == QList<int>(8, 0); }));
        // One pin high: mixed, and the sync button drives them all high.
        QTest::mouseClick(lower->levelSwitch(3), Qt::LeftButton);
        QVERIFY(lower->allLevel()->show() == AllLevelControl::Show::Mixed);
        QVERIFY(waitFor([&] { return board.latch(11) == 1 && board.latch(10) == 0; }));
        QTest::mouseClick(lower->allLevel()->syncButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return board.latches(range(8, 8)) == QList<int>(8, 1); }));
        // The upper block stayed inputs, undriven.
        QCOMPARE(board.latches(range(0, 8)), QList<int>(8, 0));
        // "All" resistor on the upper block: pull-down, every input reads low.
        choose(panel.block(0)->allPullBox(), int(PullMode::down));
        QVERIFY(waitFor([&] { return allLevels(panel, range(0, 8), PinState::low); }));
        QVERIFY(stopAndWait(panel));
    }

    void levelsSetWhileStoppedGoOutAtStart() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(41000004);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2410")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        GpioPanel panel(sn, 32);
        Board board(sn);
        choose(panel.block(0)->modeBox(2), int(PinMode::output));
        QTest::mouseClick(panel.block(0)->levelSwitch(2), Qt::LeftButton);
        QCOMPARE(panel.pins()[2].level, PinState::high);
        QTest::qWait(200);
        QCOMPARE(board.latch(2), 0);  // nothing goes out while stopped
        QVERIFY(startAndWait(panel));
        QVERIFY(waitFor([&] { return board.latch(2) == 1; }));
        QVERIFY(stopAndWait(panel));
    }

    void eightyPinsPolledOnEveryPage() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(41000005);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2480")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Dialogs dialogs;
        GpioPanel panel(sn, 80);
        Board board(sn);
        QVERIFY(startAndWait(panel));
        QVERIFY(waitFor([&] { return allLevels(panel, range(0, 80), PinState::high); }));
        QTest::mouseClick(panel.pageRow()->button(4), Qt::LeftButton);
        QCOMPARE(panel.block(1)->pinName(7)->text(), QStringLiteral("P79"));
        choose(panel.block(1)->modeBox(7), int(PinMode::output));
        QTest::mouseClick(panel.block(1)->levelSwitch(7), Qt::LeftButton);
        QVERIFY(waitFor([&] { return board.latch(79) == 0; }));
        QTest::mouseClick(panel.block(1)->levelSwitch(7), Qt::LeftButton);
        QVERIFY(waitFor([&] { return board.latch(79) == 1; }));
        // A pin on a hidden page is still read.
        QVERIFY(board.configure(40, 0, 2));
        QVERIFY(waitFor([&] { return panel.pins()[40].level == PinState::low; }));
        QTest::mouseClick(panel.pageRow()->button(2), Qt::LeftButton);
        QVERIFY(panel.block(1)->lamp(0)->look() == PinLamp::Look::Low);
        QVERIFY(panel.block(1)->lamp(1)->look() == PinLamp::Look::High);
        QVERIFY(stopAndWait(panel));
        QCOMPARE(dialogs.shown.size(), size_t(0));
    }

    // The tool quits while the panel polls: the worker is asked to stop,
    // finishes its call, closes the board and ends before the quit goes on.
    void quitWhilePolling() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(41000012);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2410")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Dialogs dialogs;
        GpioPanel panel(sn, 32);
        QVERIFY(startAndWait(panel));
        QCOMPARE(worker::WorkerRegistry::instance().liveThreads(), 1);
        QCOMPARE(ffi::deviceUsers(sn), 1);
        int quits = 0;
        AppQuit::setQuitActionForTesting([&] {
            // By now the worker has ended and its board is closed.
            QCOMPARE(ffi::deviceUsers(sn), 0);
            ++quits;
        });
        AppQuit::quitNow();
        AppQuit::setQuitActionForTesting({});
        QCOMPARE(quits, 1);
        QVERIFY(workersGone());
        QCOMPARE(ffi::deviceUsers(sn), 0);
    }

    void reopenedRightAfterClosing() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(41000010);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2410")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Dialogs dialogs;
        auto *first = new GpioPanel(sn, 32);
        QVERIFY(startAndWait(*first));
        delete first;
        // The tab opened again at once: its worker opens the board while the
        // first one is still closing it.
        GpioPanel again(sn, 32);
        QVERIFY(startAndWait(again));
        QVERIFY(stopAndWait(again));
        QVERIFY(workersGone());
        QCOMPARE(ffi::deviceUsers(sn), 0);
        QCOMPARE(dialogs.shown.size(), size_t(0));
    }

    void stopNotAnsweredInTimeLetsGo() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(41000011);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2410")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        PollingLink link;
        QSignalSpy ended(&link, &PollingLink::ended);
        link.start(new HangingWorker(sn), nullptr);
        QVERIFY(waitFor([&] { return ffi::deviceUsers(sn) == 1; }));
        QTest::qWait(200);  // inside its first cycle
        link.stop();
        QVERIFY(link.isStopping());
        // The link lets go once the wait is over, not when the call ends.
        QVERIFY(waitFor([&] { return ended.count() == 1; }));
        QCOMPARE(ended[0][0].toString(), QString());
        QVERIFY(!link.isWorkerAlive());
        QCOMPARE(worker::WorkerRegistry::instance().liveThreads(), 1);
        // The worker still ends by itself and closes its board.
        QVERIFY(workersGone());
        QCOMPARE(ffi::deviceUsers(sn), 0);
        QCOMPARE(ended.count(), 1);
    }

    // --- The other transports, each in a fresh run ------------------------------------------

    void otherTransports_data() {
        vkt_test::addTransportRows({ownSn(43000000), QStringLiteral("VK2410")},
                                   {ownSn(42000000), QStringLiteral("VK2410")});
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestGpioPanel>(argc, argv, {quietBoardChild(drivePinsOnce)});
}

#include "test_gpio_panel.moc"
