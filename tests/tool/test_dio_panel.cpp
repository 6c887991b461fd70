// The DIO test panel and its polling worker against the real library and
// simulated DIO boards: the outputs driven at the start, single and "all"
// output changes, inputs as the board reads them (the first cycle's levels
// always reach the panel), the stop window, the 4-in/4-out power-on preset on
// a worker (the start, stop and failure cases it shares with the GPIO panel:
// test_polling_link). Network boards run here; a serial-link and a USB board
// in fresh runs of this program.
#include "test_gpio_sim.h"

#include "providers/settings_provider.h"
#include "support/other_transports.h"
#include "utils/app_log.h"
#include "widgets/common/all_level_control.h"
#include "widgets/common/channel_table.h"
#include "widgets/common/pin_lamp.h"
#include "widgets/common/polling_link.h"
#include "widgets/common/run_button.h"
#include "widgets/common/upright_switch.h"
#include "widgets/dio/dio_logic.h"
#include "widgets/dio/dio_preset_logic.h"
#include "widgets/dio/dio_ui.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using namespace dio_test;
using namespace digital_io;

namespace {

QList<int> range(int first, int count) {
    QList<int> r;
    for (int i = 0; i < count; ++i) r << first + i;
    return r;
}

bool startAndWait(DioPanel &panel) {
    return dio_test::startAndWait(panel, &DioPanel::inputsArrived);
}

// One run on any transport: outputs driven high at the start, one switched
// low, an input the board reads high shown so.
void driveOnce(int sn) {
    Board board(sn);
    QVERIFY2(board.isOpen(), qPrintable(board.error()));
    QCOMPARE(board.latches(range(0, 8)), QList<int>(8, 0));
    DioPanel panel(sn, 8);
    QVERIFY(startAndWait(panel));
    QVERIFY(waitFor([&] { return board.latches(range(0, 8)) == QList<int>(8, 1); }));
    QTest::mouseClick(panel.outputTables()[0]->levelSwitch(6), Qt::LeftButton);
    QVERIFY(waitFor([&] { return board.latch(6) == 0; }));
    QVERIFY(board.configure(2, 0, 1));
    QVERIFY(waitFor([&] { return panel.inputs()[2] == PinState::high; }));
    QVERIFY(panel.inputTables()[0]->lamp(2)->look() == PinLamp::Look::High);
    QVERIFY(stopAndWait(panel));
    QVERIFY(workersGone());
    QCOMPARE(ffi::deviceUsers(sn), 1);  // the test's own look
}

}  // namespace

class TestDioPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;

  private slots:
    void initTestCase() { beginPanelTests(dir_, &inTestNetwork_); }

    void cleanup() {
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QVERIFY(workersGone());
    }

    // --- The screen without a board ------------------------------------------------

    void screenPerMember_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("tables");
        QTest::newRow("2") << 2 << 1;
        QTest::newRow("8") << 8 << 1;
        QTest::newRow("16") << 16 << 2;
    }
    void screenPerMember() {
        QFETCH(int, channels);
        QFETCH(int, tables);
        DioPanel panel(7, channels);
        QCOMPARE(panel.inputTables().size(), tables);
        QCOMPARE(panel.outputTables().size(), tables);
        QCOMPARE(panel.inputs(), QList<PinState>(channels, PinState::low));
        QCOMPARE(panel.outputs(), QList<PinState>(channels, PinState::high));
        ChannelTable *lastOut = panel.outputTables().last();
        QCOMPARE(lastOut->channelName(lastOut->count() - 1)->text(),
                 QStringLiteral("OUT%1").arg(channels - 1));
        QCOMPARE(panel.inputTables().last()->channelName(0)->text(),
                 QStringLiteral("IN%1").arg(channels > 8 ? 8 : 0));
        QVERIFY(lastOut->allLevel()->show() == AllLevelControl::Show::AllHigh);
        QVERIFY(panel.runButton()->isEnabled());
        QVERIFY(!panel.isPresetPending());
    }

    void outputControlsWhileStopped() {
        DioPanel panel(7, 16);
        ChannelTable *lower = panel.outputTables()[1];
        // The lower table's "all" switch changes outputs 8-15 only.
        QTest::mouseClick(lower->allLevel()->levelSwitch(), Qt::LeftButton);
        for (int ch = 0; ch < 16; ++ch)
            QCOMPARE(panel.outputs()[ch], ch < 8 ? PinState::high : PinState::low);
        QVERIFY(lower->allLevel()->show() == AllLevelControl::Show::AllLow);
        // High, high, low, high: the sync button makes them all high.
        ChannelTable *upper = panel.outputTables()[0];
        QTest::mouseClick(upper->levelSwitch(2), Qt::LeftButton);
        QVERIFY(upper->allLevel()->show() == AllLevelControl::Show::Mixed);
        QVERIFY(!upper->allLevel()->syncButton()->isHidden());
        QTest::mouseClick(upper->allLevel()->syncButton(), Qt::LeftButton);
        QCOMPARE(panel.outputs().mid(0, 8), QList<PinState>(8, PinState::high));
        QCOMPARE(panel.outputs().mid(8, 8), QList<PinState>(8, PinState::low));
        QVERIFY(!panel.isWorkerAlive());
    }

    void englishTexts() {
        DioPanel panel(7, 4);
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.runButton()->text(), QStringLiteral("Start"));
        QCOMPARE(panel.outputTables()[0]->levelSwitch(1)->accessibleName(),
                 QStringLiteral("OUT1 level"));
        QCOMPARE(panel.outputTables()[0]->allLevel()->levelSwitch()->accessibleName(),
                 QStringLiteral("OUT0-OUT3 all levels"));
        const QList<QLabel *> labels = panel.findChildren<QLabel *>();
        QStringList texts;
        for (QLabel *l : labels) texts << l->text();
        QVERIFY2(texts.contains(QStringLiteral("Input")) &&
                     texts.contains(QStringLiteral("Output")) &&
                     texts.contains(QStringLiteral("Pin name")) &&
                     texts.contains(QStringLiteral("Status")),
                 qPrintable(texts.join(QLatin1Char('|'))));
    }

    // --- Against simulated network boards --------------------------------------------

    void startDrivesOutputsAndFollowsInputs() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(51000000);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2716")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Dialogs dialogs;
        Board board(sn);
        DioPanel panel(sn, 16);
        // Set while stopped: only the screen changes.
        QTest::mouseClick(panel.outputTables()[1]->levelSwitch(7), Qt::LeftButton);
        QCOMPARE(panel.outputs()[15], PinState::low);
        QCOMPARE(board.latches(range(0, 16)), QList<int>(16, 0));
        QVERIFY(startAndWait(panel));
        QList<int> expected(16, 1);
        expected[15] = 0;
        QVERIFY(waitFor([&] { return board.latches(range(0, 16)) == expected; }));
        // The lower "all" switch reaches outputs 8-15 only.
        QTest::mouseClick(panel.outputTables()[1]->allLevel()->syncButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return board.latches(range(0, 16)) == QList<int>(16, 1); }));
        QTest::mouseClick(panel.outputTables()[1]->allLevel()->levelSwitch(), Qt::LeftButton);
        expected = QList<int>(16, 1);
        for (int ch = 8; ch < 16; ++ch) expected[ch] = 0;
        QVERIFY(waitFor([&] { return board.latches(range(0, 16)) == expected; }));
        // Inputs as the board reads them.
        QVERIFY(board.configure(12, 0, 1));
        QVERIFY(waitFor([&] { return panel.inputs()[12] == PinState::high; }));
        QVERIFY(board.configure(12, 0, 2));
        QVERIFY(waitFor([&] { return panel.inputs()[12] == PinState::low; }));
        QVERIFY(stopAndWait(panel));
        QCOMPARE(dialogs.shown.size(), size_t(0));
    }

    void firstCycleAlwaysReportsInputs() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(51000001);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2708")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Board board(sn);
        DioPanel panel(sn, 8);
        QVERIFY(board.configure(3, 0, 1));
        QVERIFY(startAndWait(panel));
        QVERIFY(waitFor([&] { return panel.inputs()[3] == PinState::high; }));
        QVERIFY(stopAndWait(panel));
        // The input falls while stopped. The next run reads it low on its
        // first cycle, which the worker reports although its own record
        // started low, so the lamp does not stay high from the last run.
        QVERIFY(board.configure(3, 0, 2));
        QSignalSpy inputs(&panel, &DioPanel::inputsArrived);
        QTest::mouseClick(panel.runButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return inputs.count() == 1; }));
        QCOMPARE(panel.inputs(), QList<PinState>(8, PinState::low));
        QVERIFY(panel.inputTables()[0]->lamp(3)->look() == PinLamp::Look::Low);
        // A quiet board sends nothing more.
        QTest::qWait(400);
        QCOMPARE(inputs.count(), 1);
        QVERIFY(stopAndWait(panel));
    }

    void noWriteAfterExit() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(51000002);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2708")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        // The worker on this thread, its commands in the order a panel sends them.
        DioWorker worker(sn, 8, 8, QStringLiteral("zh"));
        QSignalSpy failed(&worker, &PollingWorker::failed);
        QSignalSpy ended(&worker, &PollingWorker::ended);
        QSignalSpy inputs(&worker, &DioWorker::inputs);
        worker.start();
        Board board(sn);
        worker.command(int(DioCommand::write), DioWorker::writeData(QList<bool>(8, true)));
        QCOMPARE(board.latches(range(0, 8)), QList<int>(8, 1));
        // Channels at or beyond the output count, and empty maps, make no call.
        worker.command(int(DioCommand::write),
                       {{"states", QVariantMap{{"8", false}, {"40", false}}}});
        worker.command(int(DioCommand::write), {{"states", QVariantMap()}});
        // A missing channel is left alone.
        worker.command(int(DioCommand::write), {{"states", QVariantMap{{"0", false}}}});
        QCOMPARE(board.latches(range(0, 8)), QList<int>({0, 1, 1, 1, 1, 1, 1, 1}));
        QVERIFY(waitFor([&] { return inputs.count() == 1; }));  // the first cycle, all low
        worker.command(int(DioCommand::exit), {});
        worker.command(int(DioCommand::write), DioWorker::writeData(QList<bool>(8, false)));
        QVERIFY(waitFor([&] { return ended.count() == 1; }));
        QCOMPARE(failed.count(), 0);  // no "interrupted" write
        QCOMPARE(board.latches(range(0, 8)), QList<int>({0, 1, 1, 1, 1, 1, 1, 1}));
        QCOMPARE(ffi::deviceUsers(sn), 1);
        // The panel sends nothing once it asked to stop.
        DioPanel panel(sn, 8);
        QVERIFY(startAndWait(panel));
        QVERIFY(waitFor([&] { return board.latches(range(0, 8)) == QList<int>(8, 1); }));
        QTest::mouseClick(panel.runButton(), Qt::LeftButton);  // stop
        QTest::mouseClick(panel.outputTables()[0]->levelSwitch(0), Qt::LeftButton);
        QCOMPARE(panel.outputs()[0], PinState::low);
        QVERIFY(waitFor([&] { return !panel.isWorkerAlive(); }));
        QCOMPARE(board.latch(0), 1);
    }

    void fourChannelPresetFromPowerOnLevels() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(51000003);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2704")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Board board(sn);
        QList<ffi::SetIoStruct> stored;
        for (int i = 0; i < 4; ++i)
            stored << ffi::SetIoStruct{i, ffi::IoMode::output, ffi::IoPull::noPull,
                                       i % 2 == 0 ? ffi::IoState::high : ffi::IoState::low};
        QVERIFY(board.setPowerOn(stored));
        DioPanel panel(sn, 4);
        QSignalSpy preset(&panel, &DioPanel::presetDone);
        // Until the read answers: outputs low, "开始" disabled.
        QVERIFY(panel.isPresetPending());
        QVERIFY(!panel.runButton()->isEnabled());
        QCOMPARE(panel.outputs(), QList<PinState>(4, PinState::low));
        QVERIFY(waitFor([&] { return preset.count() == 1; }));
        QVERIFY(panel.runButton()->isEnabled());
        QCOMPARE(panel.outputs(),
                 QList<PinState>({PinState::high, PinState::low, PinState::high, PinState::low}));
        QVERIFY(startAndWait(panel));
        QVERIFY(waitFor([&] { return board.latches(range(0, 4)) == QList<int>({1, 0, 1, 0}); }));
        QVERIFY(stopAndWait(panel));
    }

    void fourChannelPresetOfAnAbsentBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        QVERIFY(useRealLibraryAndScan());
        Dialogs dialogs;
        DioPanel panel(ownSn(51000004), 4);
        QSignalSpy preset(&panel, &DioPanel::presetDone);
        QVERIFY(waitFor([&] { return preset.count() == 1; }, 60000));
        QCOMPARE(panel.outputs(), QList<PinState>(4, PinState::low));
        QVERIFY(panel.runButton()->isEnabled());
        QCOMPARE(dialogs.shown.size(), size_t(0));
    }

    void presetJobReadsPinsInOrder() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(51000005);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2704")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        {
            Board board(sn);
            QVERIFY(board.setPowerOn({ffi::SetIoStruct{1, ffi::IoMode::output, ffi::IoPull::noPull,
                                                       ffi::IoState::high}}));
        }
        PresetArgs args;
        args.sn = sn;
        args.count = 4;
        QCOMPARE(readPresetJob(args).value("states").toList(), (QVariantList{0, 1, 0, 0}));
        QCOMPARE(ffi::deviceUsers(sn), 0);
    }

    // --- The other transports, each in a fresh run -------------------------------------

    void otherTransports_data() {
        vkt_test::addTransportRows({ownSn(53000000), QStringLiteral("VK2708")},
                                   {ownSn(52000000), QStringLiteral("VK2708")});
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestDioPanel>(argc, argv, {quietBoardChild(driveOnce)});
}

#include "test_dio_panel.moc"
