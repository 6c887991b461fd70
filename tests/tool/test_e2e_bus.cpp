// End to end, the bus panels under the simulator's faults: an EEPROM write (a
// one-shot worker writing page after page) and the UART port (a long-lived
// worker polling the board), each against boards on the network, on the USB
// bus and on a serial link, with a fault switched on in the middle of the
// operation. Each case ends in the outcome its row names, the interface keeps
// turning, and no worker and no open board is left.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "e2e_cases.h"
#include "ffi/device.h"
#include "l10n/l10n.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "widgets/common/status_line.h"
#include "widgets/eeprom/eeprom_ui.h"
#include "widgets/uart/uart_port_client.h"
#include "widgets/uart/uart_ui.h"

using namespace e2e;

namespace {

constexpr int kIicClass = 6, kIicWrite = 1;
constexpr int kUartClass = 7, kUartRead = 4;
// The 8 KiB chip at 0x50 takes 256 page writes: long enough to pull the board mid-write.
constexpr int kBigChip = 0x50;
constexpr int kSmallChip = 0x51;

enum class Op { EepromWrite, UartPort };

using Row = CaseRow<Op>;

bool waitLoaded(const BusPanelFrame &panel) {
    return waitFor([&] { return !panel.isLoading(); });
}

QByteArray chipBytes(ServedBoard &b, int address) {
    std::lock_guard<std::mutex> g(b.board().mutex());
    const auto &slaves = b.board().state().i2c_slaves;
    auto it = slaves.find(static_cast<uint16_t>(address));
    if (it == slaves.end()) return {};
    return QByteArray(reinterpret_cast<const char *>(it->second.mem.data()),
                      int(it->second.mem.size()));
}

void fillChip(ServedBoard &b, int address, char value) {
    std::lock_guard<std::mutex> g(b.board().mutex());
    auto &mem = b.board().state().i2c_slaves[static_cast<uint16_t>(address)].mem;
    std::fill(mem.begin(), mem.end(), static_cast<uint8_t>(value));
}

// The EEPROM panel writes all ones over a chip of zeros; the fault comes after
// some pages went through.
void eepromWrite(ServedBoard &board, const Case &c) {
    const bool unplug = c.fault == Fault::Unplugged;
    const QString model = unplug ? QStringLiteral("24C64") : QStringLiteral("24C02");
    const int address = unplug ? kBigChip : kSmallChip;
    fillChip(board, address, 0);
    const int capacity = int(chipBytes(board, address).size());

    EepromPanel panel(board.sn(), QStringLiteral("VK2410"));
    panel.resize(1280, 800);
    panel.show();
    QVERIFY(waitLoaded(panel));
    QVERIFY(panel.choose(QStringLiteral("EEPROM型号"), model));
    QCOMPARE(panel.capacity(), capacity);
    panel.addressField()->setText(QStringLiteral("0x%1").arg(address, 0, 16));

    LoopWatch loop;
    Target mid{kIicClass, kIicWrite, 4, c.outcome == Outcome::Recovers ? 1 : -1};
    const bool heartbeat = c.fault == Fault::HeartbeatLost;
    if (heartbeat) {
        // Another user (a port open in another tab) holds the board open and
        // idle, so the library watches it with heartbeats; they go unanswered
        // past the time-out. The write afterwards goes through all the same.
        ffi::deviceOpen(board.sn());
        const int asked = board.heartbeatRequests();
        board.inject(c.fault, mid);
        QVERIFY(waitFor([&] { return board.heartbeatRequests() >= asked + 2; }));
    } else if (!unplug) {
        board.inject(c.fault, mid);
    }
    const int before = board.taken(kIicClass, kIicWrite);
    QTest::mouseClick(panel.onesButton(), Qt::LeftButton);
    QVERIFY(panel.isBusy());
    if (unplug) {
        QVERIFY(waitFor(
            [&] { return board.taken(kIicClass, kIicWrite) >= before + 8 || !panel.isBusy(); }));
        QVERIFY2(panel.isBusy(), "the write ended before the board was pulled");
        board.inject(Fault::Unplugged, {});
    }
    QVERIFY(waitFor([&] { return !panel.isBusy(); }, 60000));
    const QString status = panel.statusLine()->message();
    const QByteArray chip = chipBytes(board, address);
    if (c.outcome == Outcome::Recovers) {
        QVERIFY2(!panel.statusLine()->isError(), qPrintable(status));
        QCOMPARE(status, QStringLiteral("写入成功，写入 %1 字节").arg(capacity));
        QCOMPARE(chip, QByteArray(capacity, char(0xFF)));
    } else {
        QVERIFY2(panel.statusLine()->isError(), qPrintable(status));
        QVERIFY2(status.startsWith(QStringLiteral("写入数据失败: ")), qPrintable(status));
        QVERIFY2(!status.contains(QStringLiteral("成功")), qPrintable(status));
        QVERIFY2(chip != QByteArray(capacity, char(0xFF)),
                 "the board holds the whole image: the fault hit nothing");
    }
    E2E_VERIFY_LOOP_TURNED(loop);
    QVERIFY(workersGone());
    if (heartbeat) {
        QCOMPARE(ffi::deviceUsers(board.sn()), 1);  // the other user's
        ffi::deviceClose(board.sn());
    }
    QCOMPARE(ffi::deviceUsers(board.sn()), 0);

    if (c.outcome == Outcome::Error) {
        // The board answers again (plugged back and found): the same write
        // now succeeds.
        E2E_BRING_BACK(board, c.fault);
        QTest::mouseClick(panel.onesButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return !panel.isBusy(); }, 60000));
        QCOMPARE(panel.statusLine()->message(),
                 QStringLiteral("写入成功，写入 %1 字节").arg(capacity));
        QCOMPARE(chipBytes(board, address), QByteArray(capacity, char(0xFF)));
        E2E_VERIFY_NOTHING_LEFT(board);
    }
}

bool openPort(UartPanel &p) {
    if (p.isPortOpen()) return true;
    QTest::mouseClick(p.portButton(), Qt::LeftButton);
    waitFor([&] { return !p.operationInProgress(); }, 60000);
    return p.isPortOpen();
}

QString send(UartPanel &p, const QString &text) {
    p.dataField()->setPlainText(text);
    p.writeData();
    waitFor([&] { return !p.operationInProgress(); }, 60000);
    return p.statusLine()->message();
}

// The UART port is open and loops bytes back; the fault hits its polls.
void uartPort(ServedBoard &board, const Case &c) {
    UartPanel panel(board.sn(), QStringLiteral("VK2410"));
    panel.resize(1000, 700);
    panel.show();
    QVERIFY(waitLoaded(panel));
    QVERIFY2(openPort(panel), qPrintable(panel.statusLine()->message()));
    panel.clearView();
    QCOMPARE(send(panel, QStringLiteral("11 22")), QStringLiteral("发送成功，写入 2 字节"));
    QVERIFY(waitFor([&] { return panel.heldBytes() == QByteArray("\x11\x22"); }));

    LoopWatch loop;
    const int polls = board.taken(kUartClass, kUartRead);
    if (c.outcome == Outcome::Recovers) {
        // One poll hit: a failed poll is passed over and the next one goes on.
        board.inject(c.fault, Target{kUartClass, kUartRead, 1, 1});
        QVERIFY(waitFor([&] { return board.taken(kUartClass, kUartRead) >= polls + 4; }));
        QVERIFY2(panel.isPortOpen(), qPrintable(panel.statusLine()->message()));
        QCOMPARE(send(panel, QStringLiteral("33 44")), QStringLiteral("发送成功，写入 2 字节"));
        QVERIFY(waitFor([&] { return panel.heldBytes() == QByteArray("\x11\x22\x33\x44"); }));
        QTest::mouseClick(panel.portButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return !panel.operationInProgress(); }));
        QVERIFY(!panel.isPortOpen());
        QCOMPARE(panel.statusLine()->message(), QStringLiteral("串口已关闭"));
    } else if (c.fault == Fault::Unplugged || c.fault == Fault::Dropped) {
        // The next poll finds the board or its connection gone: the port is
        // shown closed, with the error.
        board.inject(c.fault, Target{kUartClass, kUartRead, 1, 1});
        QVERIFY(waitFor([&] { return !panel.isPortOpen(); }));
        QVERIFY(waitFor([&] { return !panel.operationInProgress(); }));
        QVERIFY2(panel.statusLine()->isError(), qPrintable(panel.statusLine()->message()));
        QCOMPARE(panel.portButton()->text(), QStringLiteral("打开"));
        QCOMPARE(send(panel, QStringLiteral("55")), QStringLiteral("请先打开串口"));
    } else {
        // The board stops answering every UART command: polls fail quietly,
        // the next send is reported failed, never as sent.
        board.inject(c.fault, Target{kUartClass, -1, 0, -1});
        QVERIFY(waitFor([&] { return board.taken(kUartClass, kUartRead) >= polls + 1; }));
        const QString status = send(panel, QStringLiteral("55"));
        QVERIFY2(panel.statusLine()->isError(), qPrintable(status));
        QVERIFY2(!status.contains(QStringLiteral("成功")), qPrintable(status));
        QVERIFY(!panel.heldBytes().contains('\x55'));
    }
    E2E_VERIFY_LOOP_TURNED(loop);
    if (panel.isPortOpen()) {
        // Still open: its one worker holds the board, nothing more.
        QCOMPARE(worker::WorkerRegistry::instance().liveThreads(), 1);
        QCOMPARE(ffi::deviceUsers(board.sn()), 1);
    } else {
        E2E_VERIFY_NOTHING_LEFT(board);
    }

    if (c.outcome == Outcome::Error) {
        E2E_BRING_BACK(board, c.fault);
        // Whatever the port shows, it works again: closed ports open anew.
        QVERIFY(waitFor([&] { return !panel.operationInProgress(); }, 60000));
        QVERIFY2(openPort(panel), qPrintable(panel.statusLine()->message()));
        panel.clearDeviceBuffer();
        QVERIFY(waitFor([&] { return !panel.operationInProgress(); }));
        panel.clearView();
        QCOMPARE(send(panel, QStringLiteral("7E")), QStringLiteral("发送成功，写入 1 字节"));
        QVERIFY(waitFor([&] { return panel.heldBytes().endsWith('\x7e'); }));
        QTest::mouseClick(panel.portButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return !panel.operationInProgress() && !panel.isPortOpen(); }));
        E2E_VERIFY_NOTHING_LEFT(board);
    }
}

}  // namespace

Q_DECLARE_METATYPE(Row)

class TestE2eBus : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<dialogs::TestHooks> hooks_;

  private slots:
    void initTestCase() {
        if (!vksim::in_private_test_network()) QSKIP(kNotInTestNetwork);
        prepareProgram(dir_, dir_.path());
        answerMessagesAtOnce();
    }
    void cleanupTestCase() { dialogs::setTestHooks({}); }

    void faults_data() {
        QTest::addColumn<Row>("row");
        constexpr auto add = &addRow<Op>;
        add("eeprom write", Op::EepromWrite, Transport::Network, Fault::NoReply, Outcome::Error);
        add("eeprom write", Op::EepromWrite, Transport::Network, Fault::HeartbeatLost,
            Outcome::Recovers);
        add("eeprom write", Op::EepromWrite, Transport::Usb, Fault::BadCrc, Outcome::Recovers);
        add("eeprom write", Op::EepromWrite, Transport::Usb, Fault::Unplugged, Outcome::Error);
        add("eeprom write", Op::EepromWrite, Transport::Serial, Fault::LateReply,
            Outcome::Recovers);
        add("uart port", Op::UartPort, Transport::Network, Fault::Dropped, Outcome::Error);
        // A reply late by less than the request's attempts answers it.
        add("uart port", Op::UartPort, Transport::Network, Fault::LateReply, Outcome::Recovers);
        add("uart port", Op::UartPort, Transport::Usb, Fault::Unplugged, Outcome::Error);
        add("uart port", Op::UartPort, Transport::Serial, Fault::NoReply, Outcome::Error);
        add("uart port", Op::UartPort, Transport::Serial, Fault::BadCrc, Outcome::Recovers);
    }
    void faults() {
        QFETCH(Row, row);
        runOnServedBoard(row.c.transport, 52000001, "VK2410", [&](ServedBoard &board) {
            if (row.op == Op::EepromWrite)
                eepromWrite(board, row.c);
            else
                uartPort(board, row.c);
        });
    }
};

E2E_MAIN(TestE2eBus)

#include "test_e2e_bus.moc"
