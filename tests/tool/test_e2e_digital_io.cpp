// End to end, the digital I/O panels under the simulator's faults: GPIO
// polling (a long-lived worker reading the pins' levels) and a power-on pin
// write (a one-shot worker sending its batches), against boards on the
// network, on the USB bus and on a serial link, with a fault switched on
// mid-operation. Each case ends in the outcome its row names, the interface
// keeps turning, and no worker and no open board is left.
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "e2e_cases.h"
#include "ffi/device.h"
#include "providers/settings_provider.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "widgets/common/run_button.h"
#include "widgets/gpio/gpio_ui.h"
#include "widgets/poweron_io/poweron_buttons.h"
#include "widgets/poweron_io/poweron_gpio_ui.h"

using namespace e2e;

namespace {

constexpr int kGpioClass = 1, kGpioRead = 1;
constexpr int kPowerOnClass = 2, kPowerOnPins = 7;
constexpr std::int64_t kFirmware = 0x04070001;  // 4.7.1

enum class Op { GpioPolling, PowerOnWrite };

using Row = CaseRow<Op>;

constexpr int kPowerOnPinsOfBoard = 80;  // three batches of the write

// Power-on pins stored with a pull-up (the panel's default for every pin).
int powerOnStored(ServedBoard &b) {
    std::lock_guard<std::mutex> g(b.board().mutex());
    int n = 0;
    for (int i = 0; i < kPowerOnPinsOfBoard; ++i)
        n += b.board().state().pwron.pins[static_cast<size_t>(i)].pull == 1;
    return n;
}

// GPIO polling of 32 pins; the fault hits the level reads.
void gpioPolling(ServedBoard &board, const Case &c) {
    Dialogs dialogs;
    GpioPanel panel(board.sn(), 32);
    panel.show();
    QSignalSpy levels(&panel, &GpioPanel::levelsArrived);
    QSignalSpy ended(&panel, &GpioPanel::runEnded);
    QTest::mouseClick(panel.runButton(), Qt::LeftButton);
    QVERIFY2(waitFor([&] { return levels.count() > 0; }), qPrintable(dialogs.describe()));

    LoopWatch loop;
    board.inject(c.fault,
                 Target{kGpioClass, kGpioRead, 1, c.outcome == Outcome::Recovers ? 1 : -1});
    if (c.outcome == Outcome::Recovers) {
        // Polling goes on past the fault.
        const int reads = board.taken(kGpioClass, kGpioRead);
        const int arrived = levels.count();
        QVERIFY2(waitFor([&] {
                     return board.taken(kGpioClass, kGpioRead) >= reads + 5 &&
                            levels.count() > arrived;
                 }),
                 qPrintable(dialogs.describe()));
        QVERIFY(panel.buttonShowsRunning());
        QCOMPARE(ended.count(), 0);
        QCOMPARE(dialogs.shown.size(), 0);
        QTest::mouseClick(panel.runButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return !panel.isWorkerAlive(); }));
    } else {
        // One error dialog, the run ends, Start is offered again.
        QVERIFY2(waitFor([&] { return ended.count() == 1; }, 60000),
                 qPrintable(dialogs.describe()));
        QTest::qWait(100);
        QCOMPARE(dialogs.errors(), 1);
        QCOMPARE(panel.errorText(), dialogs.shown.last().second);
        QVERIFY(!panel.buttonShowsRunning());
        QVERIFY(panel.runButton()->isEnabled());
    }
    E2E_VERIFY_SETTLED(loop, board);

    if (c.outcome == Outcome::Error) {
        E2E_BRING_BACK(board, c.fault);
        const int arrived = levels.count();
        QTest::mouseClick(panel.runButton(), Qt::LeftButton);
        QVERIFY2(waitFor([&] { return levels.count() > arrived + 2; }),
                 qPrintable(dialogs.describe()));
        QTest::mouseClick(panel.runButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return !panel.isWorkerAlive(); }));
        QCOMPARE(dialogs.errors(), 1);
        E2E_VERIFY_NOTHING_LEFT(board);
    }
}

bool press(PoweronGpioPanel &panel, QPushButton *button) {
    QSignalSpy done(&panel, &PoweronGpioPanel::operationDone);
    QTest::mouseClick(button, Qt::LeftButton);
    if (!panel.isBusy()) return false;
    return waitFor([&] { return done.count() == 1; }, 60000) && !panel.isBusy();
}

// The power-on settings of the 80 pins (pull-up each) go out in batches;
// the fault hits a batch after the first.
void powerOnWrite(ServedBoard &board, const Case &c) {
    Dialogs dialogs;
    PoweronGpioPanel panel(board.sn(), kFirmware, kPowerOnPinsOfBoard);
    panel.show();
    LoopWatch loop;
    board.inject(c.fault,
                 Target{kPowerOnClass, kPowerOnPins, 1, c.outcome == Outcome::Recovers ? 1 : -1});
    QVERIFY(press(panel, panel.buttons()->writeButton()));
    if (c.outcome == Outcome::Recovers) {
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown.last().second, QStringLiteral("写入成功"));
        QCOMPARE(powerOnStored(board), kPowerOnPinsOfBoard);
    } else {
        QCOMPARE(dialogs.errors(), 1);
        QVERIFY2(!dialogs.anyContaining(QStringLiteral("成功")), qPrintable(dialogs.describe()));
        QVERIFY(powerOnStored(board) < kPowerOnPinsOfBoard);
    }
    E2E_VERIFY_SETTLED(loop, board);

    if (c.outcome == Outcome::Error) {
        E2E_BRING_BACK(board, c.fault);
        QVERIFY(press(panel, panel.buttons()->writeButton()));
        QCOMPARE(dialogs.shown.last().second, QStringLiteral("写入成功"));
        QCOMPARE(powerOnStored(board), kPowerOnPinsOfBoard);
        E2E_VERIFY_NOTHING_LEFT(board);
    }
}

}  // namespace

Q_DECLARE_METATYPE(Row)

class TestE2eDigitalIo : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void initTestCase() {
        if (!vksim::in_private_test_network()) QSKIP(kNotInTestNetwork);
        Settings::instance().setDocumentsDirForTesting(dir_.path() + QStringLiteral("/docs"));
        Settings::instance().resetForTesting();
        prepareProgram(dir_, dir_.path() + QStringLiteral("/logs"));
    }

    void faults_data() {
        QTest::addColumn<Row>("row");
        constexpr auto add = &addRow<Op>;
        add("gpio polling", Op::GpioPolling, Transport::Network, Fault::Dropped, Outcome::Error);
        add("gpio polling", Op::GpioPolling, Transport::Network, Fault::LateReply,
            Outcome::Recovers);
        add("gpio polling", Op::GpioPolling, Transport::Usb, Fault::Unplugged, Outcome::Error);
        add("gpio polling", Op::GpioPolling, Transport::Usb, Fault::BadCrc, Outcome::Recovers);
        add("gpio polling", Op::GpioPolling, Transport::Serial, Fault::LateReply,
            Outcome::Recovers);
        add("gpio polling", Op::GpioPolling, Transport::Serial, Fault::NoReply, Outcome::Error);
        // A reply late by less than the request's attempts answers it.
        add("power-on write", Op::PowerOnWrite, Transport::Network, Fault::LateReply,
            Outcome::Recovers);
        add("power-on write", Op::PowerOnWrite, Transport::Usb, Fault::NoReply, Outcome::Recovers);
        add("power-on write", Op::PowerOnWrite, Transport::Serial, Fault::BadCrc, Outcome::Error);
    }
    void faults() {
        QFETCH(Row, row);
        runOnServedBoard(row.c.transport, 56000001,
                         row.op == Op::PowerOnWrite ? "VK2480" : "VK2410", [&](ServedBoard &board) {
                             if (row.op == Op::GpioPolling)
                                 gpioPolling(board, row.c);
                             else
                                 powerOnWrite(board, row.c);
                         });
    }
};

E2E_MAIN(TestE2eDigitalIo)

#include "test_e2e_digital_io.moc"
