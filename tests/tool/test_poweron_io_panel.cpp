// The power-on panels (GPIO boards of 16, 32 and 80 pins, DIO boards) and
// their workers: what a write stores on a simulated board, a read and a
// restore, the firmware gate of the older write (0x0305FFFF against
// 0x03060000), the busy state, errors, closing the tab mid-operation. The
// batch calls themselves (how many, which export, a batch failing after
// others were taken) are counted on the scripted library, which alone shows
// them. Network boards run here; a serial-link and a USB board in fresh runs
// of this program.
#include "test_gpio_sim.h"

#include "providers/settings_provider.h"
#include "support/other_transports.h"
#include "support/pin_box_labels.h"
#include "utils/app_log.h"
#include "widgets/common/all_level_control.h"
#include "widgets/common/channel_table.h"
#include "widgets/common/choice_box.h"
#include "widgets/common/page_row.h"
#include "widgets/common/pin_block_table.h"
#include "widgets/common/upright_switch.h"
#include "widgets/poweron_io/poweron_buttons.h"
#include "widgets/poweron_io/poweron_dio_ui.h"
#include "widgets/poweron_io/poweron_gpio_ui.h"
#include "widgets/poweron_io/poweron_io_logic.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using namespace dio_test;
using namespace digital_io;

namespace {

// Lies above the 0x03060000 gate, so panels built with it have the read and restore buttons and
// send the newer batch write.
constexpr std::int64_t kNew = 0x04070001;  // 4.7.1

// Picks an item as a user would. Setting the index from code does not send activated in Qt's combo
// boxes, so the signal is sent by hand; without it a panel listening for user choices would miss
// the change. The item is found by its data, not its text, so this works in either language. QFAIL
// leaves this helper alone: the test counts as failed, but the caller runs on.
void choose(ChoiceBox *box, int value) {
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i).toInt() == value) {
            box->setCurrentIndex(i);
            emit box->activated(i);
            return;
        }
    QFAIL("no such item");
}

// Runs one whole operation: click, check that the panel is busy and the pressed button disabled
// straight away, then wait for the end. True means the operation ended, not that it worked, as
// operationDone also comes after a failure; callers look at the dialogs for the outcome.
template <class Panel>
bool press(Panel &panel, QPushButton *button) {
    // The spy must exist before the click, or an early operationDone could be missed and the wait
    // would run its full minute.
    QSignalSpy done(&panel, &Panel::operationDone);
    QTest::mouseClick(button, Qt::LeftButton);
    if (!panel.isBusy()) return false;  // every operation is busy until its worker ends
    if (button->isEnabled()) return false;
    return waitFor([&] { return done.count() == 1; }, 60000) && !panel.isBusy();
}

// Settings for pins 0 to count - 1, all alike, so that the bytes of a batch differ between pins by
// the pin number alone. A count of 0 gives an empty list.
QList<ffi::SetIoStruct> settings(int count) {
    QList<ffi::SetIoStruct> s;
    for (int i = 0; i < count; ++i)
        s << ffi::SetIoStruct{i, ffi::IoMode::output, ffi::IoPull::pullUp, ffi::IoState::high};
    return s;
}

// One write and one read on any transport.
void writeAndReadBack(int sn) {
    // Declared before the panel, so it is destroyed after it and still catches a dialog the panel
    // opens late.
    Dialogs dialogs;
    Board board(sn);
    QVERIFY2(board.isOpen(), qPrintable(board.error()));
    PoweronGpioPanel panel(sn, kNew, 32);
    panel.show();
    // The second page holds pins 16 to 31 and its block 1 the upper eight of them, so row 7 is pin
    // 16 + 8 + 7 = 31.
    QTest::mouseClick(panel.pageRow()->button(1), Qt::LeftButton);
    // The mode comes before the level, because the panel ignores a level change on an input.
    choose(panel.block(1)->modeBox(7), int(PinMode::output));
    QTest::mouseClick(panel.block(1)->levelSwitch(7), Qt::LeftButton);
    QVERIFY(press(panel, panel.buttons()->writeButton()));
    QCOMPARE(dialogs.last(), QStringLiteral("写入成功"));
    const QList<ffi::GetIoResult> stored = board.powerOn(32);
    QCOMPARE(stored.size(), 32);
    QCOMPARE(stored[31],
             (ffi::GetIoResult{31, ffi::IoMode::output, ffi::IoPull::pullUp, ffi::IoState::high}));
    // Pin 0 was not touched. Its pull-up is the panel's default, while a restored simulated board
    // has no pull, so this shows that untouched pins are sent too.
    QCOMPARE(stored[0],
             (ffi::GetIoResult{0, ffi::IoMode::input, ffi::IoPull::pullUp, ffi::IoState::low}));
    // Changed behind the panel's back, so the read below has to fetch something the panel does not
    // hold yet.
    QVERIFY(board.setPowerOn(
        {ffi::SetIoStruct{2, ffi::IoMode::output, ffi::IoPull::pullDown, ffi::IoState::high}}));
    QVERIFY(press(panel, panel.buttons()->readButton()));
    QCOMPARE(dialogs.last(), QStringLiteral("读取成功"));
    QCOMPARE(panel.pins()[2], (PinConfig{PinMode::output, PullMode::down, PinState::high}));
    // The one user left is this function's own Board; the panel's workers have closed what they
    // opened.
    QCOMPARE(ffi::deviceUsers(sn), 1);
}

}  // namespace

// The cases come in three kinds: worker jobs called directly on the scripted library, panels built
// with no board behind them (serial number 7), and panels working on a simulated network board.
// The last kind is skipped outside the test network. Where a simulated board is used, a separate
// Board object checks or changes it without going through the panel.
class TestPoweronIoPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Handed by pointer to beginPanelTests. Cases that scan for boards skip themselves while it is
    // false.
    bool inTestNetwork_ = false;

  private slots:
    void initTestCase() { beginPanelTests(dir_, &inTestNetwork_); }

    // Qt Test runs this after each case and each data row, including failed and skipped ones, so
    // the open-drain setting and the language a case changed do not leak into the next.
    void cleanup() {
        Settings::instance().setGpioOpenDrainEnabled(false);
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        // Runs the event loop for a moment, so replies already posted are delivered before the
        // next case starts.
        QTest::qWait(50);
    }

    // --- The write's batches, counted on the scripted library -------------------------

    void writeGoesOutInBatches_data() {
        QTest::addColumn<int>("pins");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QList<int>>("batches");
        QTest::newRow("16 pins") << 16 << false << QList<int>{16};
        QTest::newRow("32 pins") << 32 << false << QList<int>{32};
        // A batch takes at most 32 pins: 80 splits into pins 0-31, 32-63 and 64-79.
        QTest::newRow("80 pins") << 80 << false << QList<int>{32, 32, 16};
        QTest::newRow("80 pins, older firmware") << 80 << true << QList<int>{32, 32, 16};
        // With no pins the job makes no batch call but still reports success, and it still opens
        // and closes the device once, as the checks at the end of the case require.
        QTest::newRow("none") << 0 << false << QList<int>{};
    }
    // Calls the job without a panel. The legacy flag picks the export, and the other export must
    // stay unused, so a mix of the two in one write would fail here.
    void writeGoesOutInBatches() {
        QFETCH(int, pins);
        QFETCH(bool, legacy);
        QFETCH(QList<int>, batches);
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        PoweronSetArgs args;
        args.sn = 9;
        args.settings = settings(pins);
        args.legacy = legacy;
        QCOMPARE(poweronSetJob(args), (QVariantMap{{"success", true}}));
        const char *used = legacy ? "PwrOn_IO_Multi" : "PwrOn_SetIO_Multi";
        const char *unused = legacy ? "PwrOn_SetIO_Multi" : "PwrOn_IO_Multi";
        QCOMPARE(fake.calls(used), int(batches.size()));
        QCOMPARE(fake.calls(unused), 0);
        // The board-wide number of the batch's first pin. For 80 pins it runs 0, 32, 64, which
        // shows that later batches do not start again from pin 0.
        int first = 0;
        for (int i = 0; i < batches.size(); ++i) {
            // Argument 1 of the call is the number of pins in that batch.
            QCOMPARE(fake.arg(used, i, 1), (long long)batches[i]);
            // Pin, mode, resistor, level per pin, the batch's first pin first.
            const QByteArray sent = fake.bytes(used, i);
            // Four bytes go out per pin, so a batch of 32 is 128 bytes and one of 16 is 64.
            QCOMPARE(sent.size(), batches[i] * 4);
            const char record[] = {char(first), 1, 1, 1};  // pin, output, pull-up, high
            // The length is passed because the record has no closing zero and, in the first batch,
            // begins with a zero byte.
            QCOMPARE(sent.left(4), QByteArray(record, 4));
            first += batches[i];
        }
        QCOMPARE(fake.calls("Device_Open"), 1);
        QCOMPARE(fake.calls("Device_Close"), 1);
        ffi::resetContext();
    }

    // Each list holds one status per batch call, in order; the number of entries is also how many
    // calls the job should make.
    void failedBatchSaysWhatWasWritten_data() {
        QTest::addColumn<std::vector<int>>("results");
        QTest::addColumn<QString>("error");
        // Nothing was written before the failure, so the text is the bare error with no pin
        // ranges.
        QTest::newRow("first batch")
            << std::vector<int>{-12000} << "Exception: poweronSetIO error: Exception: -12000";
        // Two batches were taken, 2 x 32 = 64 pins, so P0-P63 are named as written and the
        // remaining 16, P64-P79, as not.
        QTest::newRow("third batch") << std::vector<int>{0, 0, -12000}
                                     << "引脚 P0-P63 已写入，引脚 P64-P79 未写入: Exception: "
                                        "poweronSetIO error: Exception: -12000";
        // The unwritten range runs to P79: it covers the failing batch, P32-P63, and also the
        // third, which is not tried any more.
        QTest::newRow("second batch") << std::vector<int>{0, -3000}
                                      << "引脚 P0-P31 已写入，引脚 P32-P79 未写入: Exception: "
                                         "poweronSetIO error: Exception: -3000";
    }
    // The job puts the failure into its reply under "error" instead of throwing, and that reply
    // has no "success" entry.
    void failedBatchSaysWhatWasWritten() {
        QFETCH(std::vector<int>, results);
        QFETCH(QString, error);
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        fake.results("PwrOn_SetIO_Multi", results);
        PoweronSetArgs args;
        args.sn = 9;
        args.settings = settings(80);
        QCOMPARE(poweronSetJob(args), (QVariantMap{{"error", error}}));
        QCOMPARE(fake.calls("PwrOn_SetIO_Multi"),
                 int(results.size()));  // none after the failing one
        // The device is closed on the failure path too.
        QCOMPARE(fake.calls("Device_Close"), 1);
        ffi::resetContext();
    }

    // Runs the read and restore jobs one after the other. The scripted answer contains zero bytes,
    // so its length of 10, five bytes for each of two pins, is given explicitly; otherwise it
    // would end at the first zero.
    void readAndRestoreJobs() {
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        // Two pins: pin 0 open drain, pull-down, high; pin 1 input, no pull, low.
        fake.output("PwrOn_GetIO_Multi", 0,
                    QByteArray("\x00\x00\x02\x02\x01\x00\x01\x00\x00\x00", 10));
        PoweronGetArgs get;
        get.sn = 9;
        get.pins = {ffi::GetIoStruct{0}, ffi::GetIoStruct{1}};
        const QVariantMap reply = poweronGetJob(get);
        QCOMPARE(resultsOf(reply),
                 (QList<ffi::GetIoResult>{
                     {0, ffi::IoMode::openDrain, ffi::IoPull::pullDown, ffi::IoState::high},
                     {1, ffi::IoMode::input, ffi::IoPull::noPull, ffi::IoState::low}}));
        PoweronDefaultArgs restore;
        restore.sn = 9;
        QCOMPARE(poweronDefaultJob(restore), (QVariantMap{{"success", true}}));
        QCOMPARE(fake.calls("PwrOn_DefaultIO"), 1);
        // One close for the read and one for the restore: each job opens and closes the device for
        // itself.
        QCOMPARE(fake.calls("Device_Close"), 2);
        ffi::resetContext();
    }

    // --- The firmware gate --------------------------------------------------------------

    void olderFirmwareOnlyWrites_data() {
        QTest::addColumn<qint64>("firmware");
        QTest::addColumn<bool>("legacy");
        // The highest value still treated as older firmware; the next row is one higher and
        // already on the newer side.
        QTest::newRow("0x0305FFFF") << qint64(0x0305FFFF) << true;
        QTest::newRow("0x03060000") << qint64(0x03060000) << false;
        // Zero falls below the gate like any small number, so a version that could not be read
        // leaves a panel that can write but not read or restore.
        QTest::newRow("unreadable firmware text (0)") << qint64(0) << true;
        // The cast matters: std::int64_t and qint64 can be different types of the same size, and a
        // data row accepts only the exact type of its column.
        QTest::newRow("4.7.1") << qint64(kNew) << false;
    }
    // On older firmware the read and restore buttons do not exist, so their accessors return null.
    // Code that uses them must check for this, while the write button is there on both sides of
    // the gate.
    void olderFirmwareOnlyWrites() {
        QFETCH(qint64, firmware);
        QFETCH(bool, legacy);
        PoweronGpioPanel gpio(7, firmware, 16);
        PoweronDioPanel dio(7, firmware, 4);
        for (PoweronButtons *b : {gpio.buttons(), dio.buttons()}) {
            QVERIFY(b->writeButton() != nullptr);
            QCOMPARE(b->readButton() == nullptr, legacy);
            QCOMPARE(b->restoreButton() == nullptr, legacy);
        }
        QCOMPARE(gpio.isLegacy(), legacy);
        QCOMPARE(dio.isLegacy(), legacy);
    }

    // --- The screens without a board -----------------------------------------------------

    void gpioScreenPerPinCount_data() {
        QTest::addColumn<int>("pins");
        QTest::addColumn<int>("pages");
        // With 16 pins everything fits on one page and there is no page row; pageRow() is then
        // null, which the check below counts as 0 pages.
        QTest::newRow("16") << 16 << 0;
        QTest::newRow("32") << 32 << 2;
        QTest::newRow("80") << 80 << 5;
    }
    void gpioScreenPerPinCount() {
        QFETCH(int, pins);
        QFETCH(int, pages);
        PoweronGpioPanel panel(7, kNew, pins);
        QCOMPARE(panel.pinCount(), pins);
        // A default PinConfig is an input with pull-up and level low, and a new panel holds it for
        // every pin.
        for (const PinConfig &p : panel.pins()) QCOMPARE(p, PinConfig{});
        QCOMPARE(panel.pageRow() ? panel.pageRow()->pages() : 0, pages);
        // Pages count from 0 with 16 pins each, so page 4 starts at 4 x 16 = 64: block 0 shows
        // P64-P71 and block 1 P72-P79.
        if (pages == 5) {
            panel.setPage(4);
            QCOMPARE(panel.block(0)->pinName(0)->text(), QStringLiteral("P64"));
            QCOMPARE(panel.block(1)->pinName(7)->text(), QStringLiteral("P79"));
        }
        QCOMPARE(panel.buttons()->writeButton()->text(), QStringLiteral("写入"));
        QCOMPARE(panel.buttons()->restoreButton()->text(), QStringLiteral("恢复默认"));
        // An input's level is not edited; an output's is, and its mode change keeps it.
        const int pin = panel.block(0)->firstPin();
        // Here pin is the board-wide number, 64 in the 80-pin row (still on page 4) and 0 in the
        // others. The boxes and switches below take the row within the block instead, so both
        // address the same pin.
        panel.changePinState(pin, true);
        QCOMPARE(panel.pins()[pin].level, PinState::low);
        choose(panel.block(0)->modeBox(0), int(PinMode::output));
        QTest::mouseClick(panel.block(0)->levelSwitch(0), Qt::LeftButton);
        choose(panel.block(0)->modeBox(0), int(PinMode::input));
        QCOMPARE(panel.pins()[pin], (PinConfig{PinMode::input, PullMode::up, PinState::high}));
    }

    // Each pin drop-down has a label a screen reader on Linux hears (kept
    // off the screen), in the panel's language, following the page shown.
    void pinBoxesAreLabelled_data() { vkt_test::pinBoxLabelRows(); }
    void pinBoxesAreLabelled() {
        QFETCH(bool, english);
        QFETCH(QString, mode);
        QFETCH(QString, pull);
        QFETCH(QString, allMode);
        QFETCH(QString, allPull);
        PoweronGpioPanel panel(7, kNew, 80);
        panel.show();
        // The language changes while the panel is already on screen, so the labels have to follow
        // a live switch, not just the language at construction.
        if (english) l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        // The first and the last page, starting at pins 0 and 64. Labels that did not follow the
        // page would still be right on page 0 and fail on page 4.
        for (int page : {0, 4}) {
            panel.setPage(page);
            QCOMPARE(panel.block(0)->firstPin(), page * 16);
            for (int b = 0; b < 2; ++b) {
                const QString wrong =
                    vkt_test::pinBoxLabelMismatch(panel.block(b), mode, pull, allMode, allPull);
                QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            }
        }
    }

    void dioScreen() {
        PoweronDioPanel panel(7, kNew, 16);
        // A new DIO panel starts with its outputs high, unlike the GPIO panel, whose pins start as
        // low inputs.
        QCOMPARE(panel.outputs(), QList<PinState>(16, PinState::high));
        QCOMPARE(panel.tables().size(), 2);
        // The lower "all" switch changes OUT8-OUT15 only.
        QTest::mouseClick(panel.tables()[1]->allLevel()->levelSwitch(), Qt::LeftButton);
        for (int ch = 0; ch < 16; ++ch)
            QCOMPARE(panel.outputs()[ch], ch < 8 ? PinState::high : PinState::low);
        // Channel 3 goes low while the other seven of the upper table stay high, which puts its
        // "all" control into the mixed state. The sync button then brings the eight back to high.
        QTest::mouseClick(panel.tables()[0]->levelSwitch(3), Qt::LeftButton);
        QVERIFY(panel.tables()[0]->allLevel()->show() == AllLevelControl::Show::Mixed);
        QTest::mouseClick(panel.tables()[0]->allLevel()->syncButton(), Qt::LeftButton);
        QCOMPARE(panel.outputs().mid(0, 8), QList<PinState>(8, PinState::high));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.buttons()->writeButton()->text(), QStringLiteral("Write"));
        QCOMPARE(panel.buttons()->readButton()->text(), QStringLiteral("Read"));
        QCOMPARE(panel.buttons()->restoreButton()->text(), QStringLiteral("Restore defaults"));
    }

    // --- Against simulated network boards ------------------------------------------------

    void gpioWriteReadRestore_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("pins");
        QTest::newRow("16 pins") << "VK2490" << 16;
        QTest::newRow("32 pins") << "VK2410" << 32;
        QTest::newRow("80 pins") << "VK2480" << 80;
    }
    void gpioWriteReadRestore() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        QFETCH(QString, model);
        QFETCH(int, pins);
        // Adding the pin count gives each data row a serial number of its own, so one row's board
        // is not taken for another's.
        const int sn = ownSn(71000000) + pins;
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, model), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Dialogs dialogs;
        Board board(sn);
        // Set before the panel is built, because the case chooses open drain for pin 1; cleanup()
        // turns it off again.
        Settings::instance().setGpioOpenDrainEnabled(true);
        PoweronGpioPanel panel(sn, kNew, pins);
        panel.show();
        const int last = pins - 1;
        // The last pin is 15, 31 or 79, on page 0, 1 or 4. It is always in block 1, at row last %
        // 16 - 8 = 7.
        panel.setPage(last / 16);
        PinBlockTable *b = panel.block(1);
        const int i = last % 16 - 8;
        choose(b->modeBox(i), int(PinMode::output));
        QTest::mouseClick(b->levelSwitch(i), Qt::LeftButton);
        choose(b->pullBox(i), int(PullMode::none));
        // The last pin's edits are now on a page that may no longer be shown; the write must send
        // them all the same.
        panel.setPage(0);
        choose(panel.block(0)->modeBox(1), int(PinMode::open_drain));
        choose(panel.block(0)->pullBox(2), int(PullMode::down));
        QVERIFY(press(panel, panel.buttons()->writeButton()));
        QCOMPARE(dialogs.count(dialogs::Kind::Success), 1);
        QCOMPARE(dialogs.last(), QStringLiteral("写入成功"));
        // Read through the test's own Board, so the check does not rest on the panel's read.
        QList<ffi::GetIoResult> stored = board.powerOn(pins);
        QCOMPARE(stored.size(), pins);
        QCOMPARE(stored[last], (ffi::GetIoResult{last, ffi::IoMode::output, ffi::IoPull::noPull,
                                                 ffi::IoState::high}));
        QCOMPARE(stored[1], (ffi::GetIoResult{1, ffi::IoMode::openDrain, ffi::IoPull::pullUp,
                                              ffi::IoState::low}));
        QCOMPARE(stored[2], (ffi::GetIoResult{2, ffi::IoMode::input, ffi::IoPull::pullDown,
                                              ffi::IoState::low}));
        QCOMPARE(stored[0],
                 (ffi::GetIoResult{0, ffi::IoMode::input, ffi::IoPull::pullUp, ffi::IoState::low}));

        // Restore: the board takes its factory settings; the panel keeps the user's.
        QVERIFY(press(panel, panel.buttons()->restoreButton()));
        QCOMPARE(dialogs.last(), QStringLiteral("恢复默认成功"));
        stored = board.powerOn(pins);
        // The factory state has no pull, unlike the panel's default of pull-up, so a restore
        // cannot be confused with a write of the panel's defaults.
        QCOMPARE(stored[last], (ffi::GetIoResult{last, ffi::IoMode::input, ffi::IoPull::noPull,
                                                 ffi::IoState::low}));
        // Restoring does not load the result into the panel; until the next read it shows what the
        // user had set.
        QCOMPARE(panel.pins()[last].mode, PinMode::output);
        // Read: the panel shows what the board keeps.
        QVERIFY(board.setPowerOn(
            {ffi::SetIoStruct{3, ffi::IoMode::output, ffi::IoPull::pullDown, ffi::IoState::high}}));
        QVERIFY(press(panel, panel.buttons()->readButton()));
        QCOMPARE(dialogs.last(), QStringLiteral("读取成功"));
        // The read replaces the user's output setting with the restored state, and pin 3 below
        // shows the value set directly on the board.
        QCOMPARE(panel.pins()[last], (PinConfig{PinMode::input, PullMode::none, PinState::low}));
        QCOMPARE(panel.pins()[3], (PinConfig{PinMode::output, PullMode::down, PinState::high}));
        QCOMPARE(dialogs.count(dialogs::Kind::Error), 0);
        QCOMPARE(ffi::deviceUsers(sn), 1);
    }

    void olderFirmwareWriteReachesTheBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(71000100);
        Sim sim;
        // The board reports 3.5.9 and the panel is given 0x0305FFFF. The panel goes by the number
        // it is handed, so both have to be on the older side for the older write to be tried end
        // to end.
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2410"), QStringLiteral("3.5.9")),
                 sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Dialogs dialogs;
        Board board(sn);
        PoweronGpioPanel panel(sn, 0x0305FFFF, 32);
        choose(panel.block(0)->modeBox(4), int(PinMode::output));
        QTest::mouseClick(panel.block(0)->levelSwitch(4), Qt::LeftButton);
        QVERIFY(press(panel, panel.buttons()->writeButton()));
        QCOMPARE(dialogs.last(), QStringLiteral("写入成功"));
        // value(4) gives a default entry if the list is too short, so a failed read shows as a
        // mismatch instead of an index out of range.
        QCOMPARE(
            board.powerOn(32).value(4),
            (ffi::GetIoResult{4, ffi::IoMode::output, ffi::IoPull::pullUp, ffi::IoState::high}));
    }

    void dioWriteAndRead() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(71000200);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2716")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Dialogs dialogs;
        Board board(sn);
        PoweronDioPanel panel(sn, kNew, 16);
        panel.show();
        // A fresh panel writes every output high at once.
        QVERIFY(press(panel, panel.buttons()->writeButton()));
        QCOMPARE(dialogs.last(), QStringLiteral("写入成功"));
        QList<ffi::GetIoResult> stored = board.powerOn(16);
        for (int ch = 0; ch < 16; ++ch)
            QCOMPARE(stored[ch], (ffi::GetIoResult{ch, ffi::IoMode::output, ffi::IoPull::noPull,
                                                   ffi::IoState::high}));
        // Turns OUT8-OUT15 low and leaves the rest high, so the second write shows both levels in
        // the right places.
        QTest::mouseClick(panel.tables()[1]->allLevel()->levelSwitch(), Qt::LeftButton);
        QVERIFY(press(panel, panel.buttons()->writeButton()));
        stored = board.powerOn(16);
        for (int ch = 0; ch < 16; ++ch)
            QCOMPARE(stored[ch].state, ch < 8 ? ffi::IoState::high : ffi::IoState::low);
        // Read back after the board changed.
        QVERIFY(board.setPowerOn(
            {ffi::SetIoStruct{0, ffi::IoMode::output, ffi::IoPull::noPull, ffi::IoState::low}}));
        QVERIFY(press(panel, panel.buttons()->readButton()));
        QCOMPARE(dialogs.last(), QStringLiteral("读取成功"));
        // Three sources at once: channel 0 is low from the direct change, 1 is still high from the
        // first write, and 9 is low from the second.
        QCOMPARE(panel.outputs()[0], PinState::low);
        QCOMPARE(panel.outputs()[1], PinState::high);
        QCOMPARE(panel.outputs()[9], PinState::low);
        QVERIFY(press(panel, panel.buttons()->restoreButton()));
        QCOMPARE(dialogs.last(), QStringLiteral("恢复默认成功"));
        // Channel 1 was high until now, so its low level can only come from the restore.
        QCOMPARE(board.powerOn(16).value(1).state, ffi::IoState::low);
        QCOMPARE(dialogs.count(dialogs::Kind::Error), 0);
    }

    void busyUntilTheWorkerEnds() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        QVERIFY(useRealLibraryAndScan());
        Dialogs dialogs;
        // No such board: the worker looks for it, fails and ends.
        PoweronDioPanel panel(ownSn(71000300), kNew, 8);
        panel.show();
        // press() is not used here, as the case has to look at the panel and try a second
        // operation while the first still runs.
        QSignalSpy done(&panel, &PoweronDioPanel::operationDone);
        QTest::mouseClick(panel.buttons()->readButton(), Qt::LeftButton);
        QVERIFY(panel.isBusy());
        QVERIFY(!panel.buttons()->writeButton()->isEnabled());
        QVERIFY(!panel.buttons()->restoreButton()->isEnabled());
        QCOMPARE(panel.buttons()->readButton()->text(), QStringLiteral("读取中..."));
        panel.executeWrite();  // refused while busy
        QVERIFY(waitFor([&] { return done.count() == 1; }, 60000));
        // Had the second operation been accepted, it would have ended with a signal and a dialog
        // of its own; one of each shows it was dropped, not queued.
        QCOMPARE(done.count(), 1);
        QVERIFY(!panel.isBusy());
        QVERIFY(panel.buttons()->writeButton()->isEnabled());
        QCOMPARE(dialogs.count(dialogs::Kind::Error), 1);
        QCOMPARE(dialogs.shown.size(), size_t(1));
        // The outputs keep what the user had.
        QCOMPARE(panel.outputs(), QList<PinState>(8, PinState::high));
    }

    // Two panels work on one board and are deleted right after starting, with no event loop run in
    // between, so no reply can have reached them yet.
    void closingTheTabMidOperation() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(71000400);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2480")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Dialogs dialogs;
        auto *gpio = new PoweronGpioPanel(sn, kNew, 80);
        gpio->executeWrite();
        auto *dio = new PoweronDioPanel(sn, kNew, 8);
        dio->executeRead();
        delete gpio;
        delete dio;
        // Both operations finish on the board by themselves; nothing is shown.
        QVERIFY(waitFor([&] { return ffi::deviceUsers(sn) == 0; }));
        // Leaves time for a late reply to arrive; it must not open a dialog for a panel that is
        // gone.
        QTest::qWait(200);
        QCOMPARE(dialogs.shown.size(), size_t(0));
        // Opening the board again and reading its 80 pins shows that it still answers after both
        // panels went.
        Board board(sn);
        QCOMPARE(board.powerOn(80).size(), 80);
    }

    // --- The other transports -----------------------------------------------------------

    void otherTransports_data() {
        vkt_test::addTransportRows({ownSn(73000000), QStringLiteral("VK2410")},
                                   {ownSn(72000000), QStringLiteral("VK2410")});
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

// A main of its own instead of QTEST_MAIN, because the program also serves as its own child
// process: started with --child it runs writeAndReadBack() on one board rather than the test
// class.
int main(int argc, char **argv) {
    // QTEST_MAIN would do this itself; it tells Qt Test where the source lies, for finding test
    // data.
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestPoweronIoPanel>(
        argc, argv,
        {vkt_test::boardChild(QStringLiteral("--child"),
                              [](int sn, const QString &) { writeAndReadBack(sn); },
                              {.settings = true, .then = useRealLibraryAndScan})});
}

#include "test_poweron_io_panel.moc"
