// End to end, the maintenance panels under the simulator's faults: a network
// settings write (a one-shot worker sending address, DHCP, mask and gateway in
// turn) and a firmware update (a one-shot worker writing the image block by
// block across the board's restarts), against boards on the network, on the
// USB bus and on a serial link, with a fault switched on mid-operation. Each
// case ends in the outcome its row names, the interface keeps turning, and no
// worker and no open board is left.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>
#include <optional>

#include "e2e_cases.h"
#include "ffi/device.h"
#include "l10n/l10n.h"
#include "sim_boot_profile.h"
#include "utils/app_log.h"
#include "utils/busy_operations.h"
#include "utils/dialogs.h"
#include "widgets/firmware/firmware_ui.h"
#include "widgets/network_settings/network_settings_ui.h"

using namespace e2e;

namespace {

constexpr int kNetClass = 10, kNetmask = 5;
constexpr int kIapClass = 9, kIapWrite = 1;
constexpr std::int64_t kFirmware = 0x04070001;  // 4.7.1

enum class Op { NetworkWrite, FirmwareUpdate };

using Row = CaseRow<Op>;

QString netmaskOf(ServedBoard &b) {
    std::lock_guard<std::mutex> g(b.board().mutex());
    const uint8_t *m = b.board().state().netmask;
    return QStringLiteral("%1.%2.%3.%4").arg(m[0]).arg(m[1]).arg(m[2]).arg(m[3]);
}

bool press(NetworkSettingsPanel &panel, const char *button, bool *ok) {
    QSignalSpy read(&panel, &NetworkSettingsPanel::readFinished);
    QSignalSpy written(&panel, &NetworkSettingsPanel::writeFinished);
    QTest::mouseClick(panel.findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
    if (!panel.isLoading()) return false;
    if (!waitFor([&] { return read.count() + written.count() == 1; }, 60000)) return false;
    *ok = (read.count() ? read : written)[0][0].toBool();
    return !panel.isLoading();
}

// Reads the board's settings into the panel, then types the new address and
// mask.
void readThenTypeAddress(NetworkSettingsPanel &panel, const Dialogs &d) {
    bool ok = false;
    QVERIFY(press(panel, "networkRead", &ok));
    QVERIFY2(ok, qPrintable(d.describe()));
    panel.findChild<QLineEdit *>(QStringLiteral("networkDeviceIp"))
        ->setText(QStringLiteral("192.168.7.9"));
    panel.findChild<QLineEdit *>(QStringLiteral("networkNetmask"))
        ->setText(QStringLiteral("255.255.0.0"));
}

// Reads the settings, then writes a new address, mask and gateway with DHCP
// off; the fault hits the mask, after the address went through.
void networkWrite(ServedBoard &board, const Case &c) {
    Dialogs d;
    NetworkSettingsPanel panel(board.sn(), kFirmware);
    panel.show();
    readThenTypeAddress(panel, d);
    if (QTest::currentTestFailed()) return;
    bool ok = false;
    panel.findChild<QLineEdit *>(QStringLiteral("networkGateway"))
        ->setText(QStringLiteral("192.168.1.1"));
    auto *dhcp = panel.findChild<QCheckBox *>(QStringLiteral("networkDhcp"));
    if (dhcp->isChecked()) QTest::mouseClick(dhcp, Qt::LeftButton);
    QVERIFY(!dhcp->isChecked());

    LoopWatch loop;
    board.inject(c.fault, Target{kNetClass, kNetmask, 0, c.outcome == Outcome::Recovers ? 1 : -1});
    const int successes = d.count(dialogs::Kind::Success);
    QVERIFY(press(panel, "networkWrite", &ok));
    if (c.outcome == Outcome::Recovers) {
        QVERIFY2(ok, qPrintable(d.describe()));
        QCOMPARE(d.shown.last().second, QStringLiteral("网络配置已更新~\n注意重启设备后生效！"));
        QCOMPARE(netmaskOf(board), QStringLiteral("255.255.0.0"));
    } else {
        // (A board that took the mask and stayed silent holds it; the panel
        // still may not say it was written.)
        QVERIFY(!ok);
        QCOMPARE(d.shown.last().first, dialogs::Kind::Error);
        QCOMPARE(d.count(dialogs::Kind::Success), successes);
    }
    E2E_VERIFY_SETTLED(loop, board);

    if (c.outcome == Outcome::Error) {
        E2E_BRING_BACK(board, c.fault);
        QVERIFY(press(panel, "networkWrite", &ok));
        QVERIFY2(ok, qPrintable(d.describe()));
        QCOMPARE(netmaskOf(board), QStringLiteral("255.255.0.0"));
        E2E_VERIFY_NOTHING_LEFT(board);
    }
}

QString addressOf(ServedBoard &b) {
    std::lock_guard<std::mutex> g(b.board().mutex());
    const uint8_t *a = b.board().state().ip;
    return QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
}

// A board that refuses the address: it answers the write with status 5 and
// keeps the address it had. The library takes that reply by its length
// alone; the panel must still not say the settings were written, and
// writes nothing after the address.
void refusedAddress(ServedBoard &board) {
    constexpr int kMisc = 0, kSetIp = 10, kRefused = 5;
    // The address before the write comes back before the board takes its next request.
    auto kept = std::make_shared<std::optional<std::array<uint8_t, 4>>>();
    board.setBeforeRequest([kept](uint8_t cls, uint8_t sub, vksim::BoardState &s) {
        if (*kept) std::copy((*kept)->begin(), (*kept)->end(), s.ip);
        kept->reset();
        if (cls == kMisc && sub == kSetIp)
            *kept = std::array<uint8_t, 4>{s.ip[0], s.ip[1], s.ip[2], s.ip[3]};
    });
    Dialogs d;
    NetworkSettingsPanel panel(board.sn(), kFirmware);
    panel.show();
    bool ok = false;
    QVERIFY(press(panel, "networkRead", &ok));
    QVERIFY2(ok, qPrintable(d.describe()));
    const QString before = addressOf(board);
    panel.findChild<QLineEdit *>(QStringLiteral("networkDeviceIp"))
        ->setText(QStringLiteral("192.168.7.9"));
    panel.findChild<QLineEdit *>(QStringLiteral("networkNetmask"))
        ->setText(QStringLiteral("255.255.0.0"));
    board.answerStatus(kMisc, kSetIp, kRefused);
    QVERIFY(press(panel, "networkWrite", &ok));
    QVERIFY(!ok);
    QCOMPARE(d.count(dialogs::Kind::Success), 0);
    QCOMPARE(d.shown.last().first, dialogs::Kind::Error);
    QCOMPARE(
        d.shown.last().second,
        QStringLiteral("更新网络配置失败: Exception: 设备的 IP 地址是 %1，不是写入的 192.168.7.9")
            .arg(before));
    QCOMPARE(addressOf(board), before);
    QCOMPARE(board.taken(kNetClass, kNetmask), 0);  // nothing after the refused address
    E2E_VERIFY_NOTHING_LEFT(board);

    // Taken the next time: the read-back finds it and the write succeeds.
    board.setBeforeRequest({});
    QVERIFY(press(panel, "networkWrite", &ok));
    QVERIFY2(ok, qPrintable(d.describe()));
    QCOMPARE(addressOf(board), QStringLiteral("192.168.7.9"));
    QCOMPARE(netmaskOf(board), QStringLiteral("255.255.0.0"));
    E2E_VERIFY_NOTHING_LEFT(board);
}

// A board that takes the new address, after which reading it back fails:
// the board may hold the address, so the panel says it was written but not
// confirmed (a failure all the same, never "update failed") and writes
// nothing after it.
void unconfirmedAddress(ServedBoard &board, Fault fault, bool english) {
    constexpr int kMisc = 0, kGetIp = 9;
    if (english) l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
    Dialogs d;
    NetworkSettingsPanel panel(board.sn(), kFirmware);
    panel.show();
    readThenTypeAddress(panel, d);
    if (QTest::currentTestFailed()) return;
    bool ok = false;
    board.inject(fault, Target{kMisc, kGetIp, 0, -1});
    QVERIFY(press(panel, "networkWrite", &ok));
    QVERIFY(!ok);
    QCOMPARE(d.count(dialogs::Kind::Success), 0);
    QCOMPARE(d.shown.last().first, dialogs::Kind::Error);
    const QString text = d.shown.last().second;
    const QString head =
        english ? QStringLiteral(
                      "The IP address 192.168.7.9 was written to the board, but "
                      "reading it back failed, so it is not confirmed: ")
                : QStringLiteral("IP 地址 192.168.7.9 已写入设备，但读回失败，无法确认: ");
    const QString tail = english ? QStringLiteral("\nThe other network settings were not written.")
                                 : QStringLiteral("\n其余网络设置未写入。");
    QVERIFY2(text.startsWith(head) && text.endsWith(tail), qPrintable(text));
    QCOMPARE(addressOf(board), QStringLiteral("192.168.7.9"));  // the board holds it
    QCOMPARE(board.taken(kNetClass, kNetmask), 0);              // nothing after the address
    E2E_BRING_BACK(board, fault);
    E2E_VERIFY_NOTHING_LEFT(board);
    l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
}

// A 64 KiB image written block by block; the fault hits the blocks after the
// first few.
void firmwareUpdate(ServedBoard &board, const Case &c, const QString &dir) {
    vksim::BootProfile profile;
    std::string why;
    QVERIFY(vksim::parse_boot_profile("app=4.8.0", &profile, &why));
    vksim::apply_boot_profile(board.board(), profile);
    Dialogs d;
    d.file = dir + QStringLiteral("/VK2410.bin");
    {
        QFile f(d.file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(64 * 1024, '\x42'));
    }
    FirmwarePanel panel(board.sn());
    panel.show();
    QSignalSpy finished(&panel, &FirmwarePanel::updateFinished);
    panel.selectFirmwareFile();
    QCOMPARE(panel.selectedFilePath(), std::optional<QString>(d.file));

    LoopWatch loop;
    const bool unplug = c.fault == Fault::Unplugged;
    if (!unplug)
        board.inject(c.fault,
                     Target{kIapClass, kIapWrite, 3, c.outcome == Outcome::Recovers ? 1 : -1});
    QTest::mouseClick(panel.findChild<QPushButton *>(QStringLiteral("firmwareWrite")),
                      Qt::LeftButton);
    QVERIFY(panel.isUpdating());
    if (unplug) {
        QVERIFY(waitFor(
            [&] { return board.taken(kIapClass, kIapWrite) >= 3 || finished.count() > 0; }));
        QCOMPARE(finished.count(), 0);
        board.inject(Fault::Unplugged, {});
    }
    QVERIFY2(waitFor([&] { return finished.count() == 1; }, 90000), qPrintable(d.describe()));
    QVERIFY(!panel.isUpdating());
    uint32_t starts = 0;
    {
        std::lock_guard<std::mutex> g(board.board().mutex());
        starts = board.board().state().boot.app_starts;
    }
    if (c.outcome == Outcome::Recovers) {
        QVERIFY2(finished[0][0].toBool(), qPrintable(d.describe()));
        QCOMPARE(d.shown.last().first, dialogs::Kind::Success);
        QCOMPARE(starts, 1u);
    } else {
        QVERIFY(!finished[0][0].toBool());
        QCOMPARE(d.count(dialogs::Kind::Success), 0);
        QCOMPARE(d.shown.last().first, dialogs::Kind::Error);
        QCOMPARE(starts, 0u);  // the half-written image was never started
    }
    E2E_VERIFY_LOOP_TURNED(loop);
    QVERIFY(waitFor([] { return !busy::firmwareUpdateRunning(); }));
    E2E_VERIFY_NOTHING_LEFT(board);
}

}  // namespace

Q_DECLARE_METATYPE(Row)

class TestE2eMaintenance : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void initTestCase() {
        if (!vksim::in_private_test_network()) QSKIP(kNotInTestNetwork);
        prepareProgram(dir_, dir_.path() + QStringLiteral("/logs"));
    }

    void faults_data() {
        QTest::addColumn<Row>("row");
        constexpr auto add = &addRow<Op>;
        add("network write", Op::NetworkWrite, Transport::Network, Fault::NoReply, Outcome::Error);
        add("network write", Op::NetworkWrite, Transport::Usb, Fault::BadCrc, Outcome::Recovers);
        add("network write", Op::NetworkWrite, Transport::Usb, Fault::Dropped, Outcome::Error);
        add("network write", Op::NetworkWrite, Transport::Serial, Fault::LateReply,
            Outcome::Recovers);
        add("firmware update", Op::FirmwareUpdate, Transport::Network, Fault::NoReply,
            Outcome::Error);
        add("firmware update", Op::FirmwareUpdate, Transport::Usb, Fault::Unplugged,
            Outcome::Error);
        add("firmware update", Op::FirmwareUpdate, Transport::Network, Fault::BadCrc,
            Outcome::Recovers);
    }
    void faults() {
        QFETCH(Row, row);
        runOnServedBoard(row.c.transport, 58000001, "VK2410", [&](ServedBoard &board) {
            if (row.op == Op::NetworkWrite)
                networkWrite(board, row.c);
            else
                firmwareUpdate(board, row.c, dir_.path());
        });
    }

    void refusedAddress_data() {
        QTest::addColumn<int>("transport");
        QTest::newRow("network") << int(Transport::Network);
        QTest::newRow("usb") << int(Transport::Usb);
        QTest::newRow("serial") << int(Transport::Serial);
    }
    void refusedAddress() {
        QFETCH(int, transport);
        runOnServedBoard(Transport(transport), 58100001, "VK2410",
                         [](ServedBoard &board) { ::refusedAddress(board); });
    }

    void unconfirmedAddress_data() {
        QTest::addColumn<int>("transport");
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("english");
        QTest::newRow("network, no reply")
            << int(Transport::Network) << int(Fault::NoReply) << false;
        QTest::newRow("usb, bad crc, English") << int(Transport::Usb) << int(Fault::BadCrc) << true;
        QTest::newRow("serial, no reply") << int(Transport::Serial) << int(Fault::NoReply) << false;
    }
    void unconfirmedAddress() {
        QFETCH(int, transport);
        QFETCH(int, fault);
        QFETCH(bool, english);
        runOnServedBoard(Transport(transport), 58200001, "VK2410", [&](ServedBoard &board) {
            ::unconfirmedAddress(board, Fault(fault), english);
        });
    }
    void cleanup() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }
};

E2E_MAIN(TestE2eMaintenance)

#include "test_e2e_maintenance.moc"
