// The I2C panel: its checks before any board is touched, its settings, and
// its operations against simulated boards on all three transports (network
// boards here, a USB board and a serial-link board in fresh runs of this
// program).
#include "ffi/device.h"
#include "ffi/iic.h"
#include "l10n/l10n.h"
#include "screens/panel_registrations.h"
#include "services/device_info.h"
#include "support/other_transports.h"
#include "support/spoken_fields.h"
#include "utils/app_log.h"
#include "widgets/common/option_dropdown.h"
#include "widgets/common/panel_openers.h"
#include "widgets/common/status_line.h"
#include "widgets/common/tab_manager.h"
#include "widgets/eeprom/eeprom_ui.h"
#include "widgets/iic/iic_logic.h"
#include "widgets/iic/iic_ui.h"

#include "test_iic_boards.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace iic_test;

namespace {

using vkt_test::RecordingTabs;

// An empty result means that no message is on screen: text left in a hidden status line does not
// count. The tests compare with QString() to prove that an operation ended without a message.
QString status(const IicPanel &p) {
    return p.statusLine()->isShown() ? p.statusLine()->message() : QString();
}

// Polls every 10 ms through QTest::qWait, which keeps the event loop turning so that a worker's
// result can reach the panel; a plain sleep would block it. The busy state is read once more at
// the end, so an operation that finishes right at the deadline still counts as done. False means
// it ran out of time.
bool waitIdle(const IicPanel &p, int ms = 120000) {
    QDeadlineTimer deadline(ms);
    while (p.isBusy() && !deadline.hasExpired()) QTest::qWait(10);
    return !p.isBusy();
}

// Scans, then writes three bytes to the small EEPROM at 0x51 (word address
// 0x10) and reads two of them back in one write-read.
void scanWriteRead(IicPanel &p) {
    QTest::mouseClick(p.scanButton(), Qt::LeftButton);
    // The click must set the busy state before it returns. Without this check a scan that never
    // began would pass waitIdle at once. A failed check here returns from this helper only; the
    // caller carries on with its own checks.
    QVERIFY(p.isBusy());
    QVERIFY(waitIdle(p));
    // A scan that succeeds shows no message; its result is the address list.
    QCOMPARE(status(p), QString());
    QCOMPARE(p.foundAddresses(), QList<int>({0x50, 0x51}));
    QCOMPARE(p.foundAddressList()->itemText(1), QStringLiteral("0x51"));
    // QComboBox sends activated only for a choice made by the user, not for setCurrentIndex, so
    // the test emits it by hand to make the panel take over index 1, which is 0x51.
    p.foundAddressList()->setCurrentIndex(1);
    p.foundAddressList()->activated(1);
    QCOMPARE(p.chosenAddress(), std::optional<int>(0x51));

    // The first byte, 0x10, is the word address, so AA lands at 0x10 and BB at 0x11. The status
    // counts what went over the bus, hence 3 bytes and not 2.
    p.writeData()->setPlainText(QStringLiteral("10 AA BB"));
    QTest::mouseClick(p.writeButton(), Qt::LeftButton);
    QVERIFY(waitIdle(p));
    QCOMPARE(status(p), QStringLiteral("写入成功，写入 3 字节"));
    // Sending 0x10 again moves the EEPROM back to the start of the two bytes just written; without
    // it the read would go on after them. The status of a write-read counts only the bytes read.
    p.writeReadData()->setPlainText(QStringLiteral("10"));
    p.writeReadCount()->setText(QStringLiteral("2"));
    QTest::mouseClick(p.writeReadButton(), Qt::LeftButton);
    QVERIFY(waitIdle(p));
    QCOMPARE(status(p), QStringLiteral("写读成功，读取 2 字节"));
    QCOMPARE(p.writeReadResult(), QStringLiteral("AA BB"));
}

// The panel has no parent, so the caller owns it; the callers here put it in a unique_ptr. An
// empty path keeps the panel's usual model data, while selectionsFollowTheModel passes a file of
// its own.
IicPanel *loadedPanel(int sn, const QString &model = QStringLiteral("VK2410"),
                      const QString &path = QString()) {
    auto *p = new IicPanel(sn, model, path);
    p->resize(1100, 760);
    p->show();
    // QVERIFY returns without a value and so cannot be used in a function that returns a pointer.
    // A panel that does not load ends the whole program instead.
    if (!waitLoaded(*p)) qFatal("the panel did not load");
    return p;
}

}  // namespace

// Qt Test runs initTestCase once, then the test slots in the order they are declared, with cleanup
// after each slot and each data row. The slots share the temporary directory, the network flag and
// the process-wide language and library state; each one builds its own panel.
class TestIicPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Set once in initTestCase. The tests that start a simulator in this process skip themselves
    // while it is false, because a panel's scan broadcasts on every interface.
    bool inTestNetwork_ = false;

  private slots:
    // If a check fails here, Qt Test runs none of the test slots, so they can rely on the log
    // directory and on the library being in place before the first panel is built.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        AppLog::setDirectoryForTesting(dir_.path());
        QVERIFY(placeLibraryBesideProgram());
        inTestNetwork_ = vksim::in_private_test_network();
    }
    // Runs after failed tests too. The language belongs to the whole process: english, openers and
    // networkBoard switch it to English, and without this reset the Chinese texts expected by
    // later tests would not match.
    void cleanup() {
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        ffi::resetContext();
    }

    void settingsToBus() {
        QCOMPARE(iic::frequencyOf("400KHz"), 400000);
        QCOMPARE(iic::frequencyOf("1MHz"), 1000000);
        // A clock text that is not known gives 100000 Hz rather than an error.
        QCOMPARE(iic::frequencyOf("33KHz"), 100000);
        QCOMPARE(iic::pullUpOf("禁止"), 0);
        QCOMPARE(iic::pullUpOf("使能"), 1);
        QCOMPARE(iic::modeOf("主机"), 0);
        QCOMPARE(iic::modeOf("从机"), 1);
        // The result is a flag for the bus call, not a number of bits: 1 for ten-bit addresses, 0
        // for seven-bit ones.
        QCOMPARE(iic::addressLengthOf("10bit"), 1);
        QCOMPARE(iic::addressLengthOf("7bit"), 0);
    }

    // Every check that needs no board ends the operation before a worker
    // starts, with a message.
    void checksBeforeTheBoard_data() {
        // A row fills every column, but the operation decides which are used: write takes data,
        // read takes count, write-read takes both. Unused ones stay empty.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("message");
        // The data is valid here, so only the missing address can cause the message.
        QTest::newRow("no address") << "write"
                                    << ""
                                    << "01"
                                    << ""
                                    << "请输入有效的从机地址，范围 0x0-0x7F";
        // 0x80 is 128, one above 0x7F, the highest seven-bit address.
        QTest::newRow("address beyond 7 bits") << "read"
                                               << "0x80"
                                               << ""
                                               << "1"
                                               << "请输入有效的从机地址，范围 0x0-0x7F";
        // The leading 5 is a hex digit, but the text must be valid as a whole; it is not cut down
        // to address 5.
        QTest::newRow("address not hex") << "write"
                                         << "5g"
                                         << "01"
                                         << ""
                                         << "请输入有效的从机地址，范围 0x0-0x7F";
        // Blanks alone count as no data.
        QTest::newRow("empty data") << "write"
                                    << "50"
                                    << "  "
                                    << ""
                                    << "请输入要写入的数据";
        // The first value is good; the message names the one that is not, so the user can find it
        // in a long input.
        QTest::newRow("unparsable data") << "write"
                                         << "50"
                                         << "01 zz"
                                         << ""
                                         << "无效的十六进制数值: zz";
        // Without separators the digits are taken in pairs, and three digits do not divide into
        // whole bytes.
        QTest::newRow("odd packed data") << "write"
                                         << "50"
                                         << "123"
                                         << ""
                                         << "十六进制数据的位数必须为偶数: 123";
        // 0x1FF is 511 and does not fit in a byte. The digit count turns it down, so the message
        // is the one for odd digits, quoting the input with its prefix.
        QTest::newRow("data out of range") << "write"
                                           << "50"
                                           << "0x1FF"
                                           << ""
                                           << "十六进制数据的位数必须为偶数: 0x1FF";
        // Two digits make a byte, so 131054 zeros are 65527 bytes, one more than the limit.
        QTest::newRow("too much data") << "write"
                                       << "50" << QString(65527 * 2, QLatin1Char('0')) << ""
                                       << "写入数据不能超过 65526 字节";
        // A typed 0 is an error, unlike an empty count, which networkBoard shows to mean one byte.
        QTest::newRow("count 0") << "read"
                                 << "50"
                                 << ""
                                 << "0"
                                 << "请输入有效的读取字节数";
        // 65535 is one above the limit, so this row pins the exact edge.
        QTest::newRow("count beyond a frame") << "read"
                                              << "50"
                                              << ""
                                              << "65535"
                                              << "读取字节数不能超过 65534";
        // This number does not fit in a 32-bit int. It must still be reported as too large, not as
        // an invalid number.
        QTest::newRow("count huge") << "read"
                                    << "50"
                                    << ""
                                    << "99999999999999"
                                    << "读取字节数不能超过 65534";
        // Both inputs are wrong; the message shows that the data is checked before the count.
        QTest::newRow("write-read: data before count") << "write-read"
                                                       << "50"
                                                       << ""
                                                       << "0"
                                                       << "请输入要写入的数据";
        QTest::newRow("write-read: count") << "write-read"
                                           << "50"
                                           << "01"
                                           << "0"
                                           << "请输入有效的读取字节数";
    }
    void checksBeforeTheBoard() {
        QFETCH(QString, operation);
        QFETCH(QString, address);
        QFETCH(QString, data);
        QFETCH(QString, count);
        QFETCH(QString, message);
        // Serial number 1 needs no board behind it, since the operation ends before anything is
        // opened.
        std::unique_ptr<IicPanel> p(loadedPanel(1));
        p->addressField()->setText(address);
        if (operation == "write") {
            p->writeData()->setPlainText(data);
            QTest::mouseClick(p->writeButton(), Qt::LeftButton);
        } else if (operation == "read") {
            p->readCount()->setText(count);
            QTest::mouseClick(p->readButton(), Qt::LeftButton);
        } else {
            p->writeReadData()->setPlainText(data);
            p->writeReadCount()->setText(count);
            QTest::mouseClick(p->writeReadButton(), Qt::LeftButton);
        }
        // The event loop has not run since the click, so an operation that had started would still
        // be busy here.
        QVERIFY(!p->isBusy());
        QCOMPARE(status(*p), message);
        QVERIFY(p->statusLine()->isError());
    }

    // Hints, ranges, and what a change of address length or data format does
    // to the address.
    void addressField() {
        std::unique_ptr<IicPanel> p(loadedPanel(1));
        QCOMPARE(p->addressField()->placeholderText(), QStringLiteral("0x0-0x7F"));
        p->addressField()->setText(QStringLiteral("50"));
        // In hexadecimal format an address without the 0x prefix is still read as hex: "50" is
        // 0x50, or 80.
        QCOMPARE(p->chosenAddress(), std::optional<int>(0x50));
        // Decimal: the typed address is rewritten, so the same slave stays chosen.
        QVERIFY(p->choose("数据格式", "十进制"));
        QCOMPARE(p->addressField()->text(), QStringLiteral("80"));
        QCOMPARE(p->chosenAddress(), std::optional<int>(0x50));
        QCOMPARE(p->addressField()->placeholderText(), QStringLiteral("0-127"));
        QCOMPARE(p->writeData()->placeholderText(), QStringLiteral("1, 2, 3"));
        QVERIFY(p->choose("地址长度", "10bit"));
        // Changing the length clears the address, whereas the format change above rewrote it (0x50
        // to 5 * 16 = 80).
        QCOMPARE(p->addressField()->text(), QString());
        QVERIFY(!p->chosenAddress());
        QCOMPARE(p->addressField()->placeholderText(), QStringLiteral("0-1023"));
        // Ten bits reach 2^10 - 1 = 1023, so 1023 is the last address accepted and 1024 the first
        // refused.
        p->addressField()->setText(QStringLiteral("1023"));
        QCOMPARE(p->chosenAddress(), std::optional<int>(1023));
        p->addressField()->setText(QStringLiteral("1024"));
        QVERIFY(!p->chosenAddress());
        QVERIFY(p->choose("数据格式", "十六进制"));
        QCOMPARE(p->addressField()->placeholderText(), QStringLiteral("0x0-0x3FF"));
        // Only options the model offers can be chosen.
        QVERIFY(!p->choose("时钟频率", "33KHz"));
        // A refused choice returns false and leaves the earlier selection as it was.
        QCOMPARE(p->clock(), QStringLiteral("100KHz"));
    }

    // Selections the model does not offer are corrected after loading.
    void selectionsFollowTheModel() {
        const QString path = dir_.filePath(QStringLiteral("features.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The model offers 400KHz and 1MHz but not 100KHz, which a VK2410 panel starts with, and
        // only ten-bit addresses and decimal data. Where a selection is not offered, the panel
        // takes the first option listed, so the clock becomes 400KHz.
        f.write(R"([{"model":"VK1","functions":{"iic":{"args":{"通道索引":"1,2","主从模式":"主机",
            "内部上拉":"禁止","地址长度":"10bit","时钟频率":"400KHz,1MHz","数据格式":"十进制"}}}}])");
        // Closing writes the buffered text to disk; the panel opens the same path next and would
        // otherwise find the file incomplete.
        f.close();
        std::unique_ptr<IicPanel> p(loadedPanel(1, QStringLiteral("VK1"), path));
        QCOMPARE(p->channel(), QStringLiteral("1"));
        QCOMPARE(p->pullUp(), QStringLiteral("禁止"));
        QCOMPARE(p->addressLength(), QStringLiteral("10bit"));
        QCOMPARE(p->clock(), QStringLiteral("400KHz"));
        QCOMPARE(p->dataFormat(), QStringLiteral("十进制"));
        QCOMPARE(p->dropdown("时钟频率")->currentSource(), QStringLiteral("400KHz"));
        // The hint must follow the corrected selections, not the initial ones: ten bits in decimal
        // give 0-1023.
        QCOMPARE(p->addressField()->placeholderText(), QStringLiteral("0-1023"));
    }

    void english() {
        std::unique_ptr<IicPanel> p(loadedPanel(1));
        // The language changes after the panel is built, so the checks below also prove that an
        // open panel translates itself again.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(p->dropdown("内部上拉")->itemText(0), QStringLiteral("Enable"));
        QCOMPARE(p->dropdown("数据格式")->itemText(0), QStringLiteral("十六进制"));
        QCOMPARE(p->scanButton()->text(), QStringLiteral("Scan slaves"));
        QCOMPARE(p->writeButton()->text(), QStringLiteral("Write"));
        // Options are chosen and reported by their Chinese source text in every language; only the
        // text shown is translated. Code that passed the English label here would find no such
        // option.
        QVERIFY(p->choose("内部上拉", "禁止"));
        QCOMPARE(p->pullUp(), QStringLiteral("禁止"));
        p->addressField()->setText(QStringLiteral("0x80"));
        QTest::mouseClick(p->readButton(), Qt::LeftButton);
        QCOMPARE(status(*p), QStringLiteral("Enter a valid slave address in the range 0x0-0x7F"));
    }

    // The cards "iic" and "eeprom" open one tab each per board; a second tap
    // shows the open tab with its state.
    void openers() {
        // The openers must be registered before they are looked up or used.
        registerIicEepromPanels();
        QVERIFY(hasPanelOpener("iic"));
        QVERIFY(hasPanelOpener("eeprom"));
        // The recorder is not passed to openPanelFor, yet it counts the tabs made there, so it has
        // to exist before the first call.
        RecordingTabs tabs;
        DeviceInfo d;
        d.sn = 20240511;
        d.model = QStringLiteral("VK2410");
        QVERIFY(openPanelFor("iic", d));
        QVERIFY(openPanelFor("eeprom", d));
        QCOMPARE(tabs.creates, 2);
        // The tab key joins the panel kind and the serial number. That keeps the two panels of one
        // board apart and lets a second tap find the open tab.
        QCOMPARE(tabs.getTabTitle("iic_panel_20240511"),
                 std::optional<QString>("IIC通信-SN:20240511"));
        QCOMPARE(tabs.getTabTitle("eeprom_panel_20240511"),
                 std::optional<QString>("EEPROM读写-SN:20240511"));
        auto *iic = qobject_cast<IicPanel *>(tabs.tabContent("iic_panel_20240511"));
        QVERIFY(iic);
        QCOMPARE(iic->sn(), 20240511);
        QCOMPARE(iic->model(), QStringLiteral("VK2410"));
        QVERIFY(qobject_cast<EepromPanel *>(tabs.tabContent("eeprom_panel_20240511")));
        QVERIFY(!tabs.tabs["iic_panel_20240511"].icon.isNull());
        QVERIFY(openPanelFor("iic", d));
        // The count stays at 2 and the key appears in the list of switches: the second tap reused
        // the tab.
        QCOMPARE(tabs.creates, 2);
        QCOMPARE(tabs.switched, QStringList{"iic_panel_20240511"});
        // Titles of tabs already open change with the language as well.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(tabs.getTabTitle("iic_panel_20240511"),
                 std::optional<QString>("I2C - SN:20240511"));
        QCOMPARE(tabs.getTabTitle("eeprom_panel_20240511"),
                 std::optional<QString>("EEPROM - SN:20240511"));
    }

    // --- Against simulated network boards --------------------------------------

    void networkBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        // Each test has its own range of serial numbers, so boards of different tests cannot be
        // confused, and the process number spreads parallel runs within it: process 123456 gives
        // 41023456.
        const int sn = 41000000 + getpid() % 100000;
        Sim sim;
        QVERIFY2(sim.start({"--sn", QString::number(sn), "--model", "VK2410", "--net",
                            ownSubnet() + ".1"}),
                 sim.said().constData());
        QVERIFY(loadRealLibrary());
        // Set after the library is loaded and before the first scan, so that the scan looks for
        // boards on the subnet where this simulator listens.
        ffi::netDeviceSetScanSubnet(ownSubnet());

        std::unique_ptr<IicPanel> p(loadedPanel(sn));
        // A scan and a data operation share one busy state.
        QTest::mouseClick(p->scanButton(), Qt::LeftButton);
        // Nothing runs the event loop between the click and waitIdle, so these checks see the
        // state the click itself set. A scan disables the data buttons but changes only its own
        // label.
        QCOMPARE(p->running(), IicPanel::Operation::Scan);
        QCOMPARE(p->scanButton()->text(), QStringLiteral("扫描中..."));
        QVERIFY(!p->scanButton()->isEnabled());
        QVERIFY(!p->writeButton()->isEnabled());
        QVERIFY(!p->readButton()->isEnabled());
        QCOMPARE(p->writeButton()->text(), QStringLiteral("写入"));
        QVERIFY(waitIdle(*p));
        QVERIFY(p->writeButton()->isEnabled());
        QCOMPARE(p->foundAddresses(), QList<int>({0x50, 0x51}));
        // The scan puts the first slave found into the address field, so an operation can follow
        // without a choice.
        QCOMPARE(p->addressField()->text(), QStringLiteral("0x50"));
        QCOMPARE(p->foundAddressList()->currentText(), QStringLiteral("0x50"));
        // A reader calls the list that took the field's place by the label.
        QCOMPARE(vkt_test::spokenFor(p->foundAddressList()), QStringLiteral("从机地址:"));

        // Decimal: the same slaves, written in decimal; none other is addressed.
        QVERIFY(p->choose("数据格式", "十进制"));
        QCOMPARE(p->foundAddressList()->itemText(0), QStringLiteral("80"));
        QCOMPARE(p->foundAddressList()->itemText(1), QStringLiteral("81"));
        QCOMPARE(p->chosenAddress(), std::optional<int>(0x50));
        p->foundAddressList()->setCurrentIndex(1);
        p->foundAddressList()->activated(1);
        QCOMPARE(p->addressField()->text(), QStringLiteral("81"));
        QCOMPARE(p->chosenAddress(), std::optional<int>(0x51));

        // The small EEPROM: word address 0x20, then two bytes; read back.
        p->writeData()->setPlainText(QStringLiteral("32, 170, 187"));
        QTest::mouseClick(p->writeButton(), Qt::LeftButton);
        // The data buttons change their labels together, whichever of them was clicked.
        QCOMPARE(p->writeButton()->text(), QStringLiteral("写入中..."));
        QCOMPARE(p->readButton()->text(), QStringLiteral("读取中..."));
        QVERIFY(!p->scanButton()->isEnabled());
        QVERIFY(waitIdle(*p));
        QCOMPARE(status(*p), QStringLiteral("写入成功，写入 3 字节"));
        p->writeReadData()->setPlainText(QStringLiteral("32"));
        p->writeReadCount()->setText(QStringLiteral("2"));
        QTest::mouseClick(p->writeReadButton(), Qt::LeftButton);
        QVERIFY(waitIdle(*p));
        QCOMPARE(status(*p), QStringLiteral("写读成功，读取 2 字节"));
        QCOMPARE(p->writeReadResult(), QStringLiteral("170, 187"));
        // A format change leaves what is shown; the next read uses the new format.
        QVERIFY(p->choose("数据格式", "十六进制"));
        QCOMPARE(p->writeReadResult(), QStringLiteral("170, 187"));
        p->readCount()->clear();  // empty counts as one byte
        QTest::mouseClick(p->readButton(), Qt::LeftButton);
        QVERIFY(waitIdle(*p));
        QCOMPARE(status(*p), QStringLiteral("读取成功，读取 1 字节"));
        // A plain read sends no word address. The EEPROM goes on from where the write-read
        // stopped: 0x20 and 0x21 were read, so this is 0x22, which the test never wrote.
        QCOMPARE(p->readResult(), QStringLiteral("FF"));  // the byte after the two read

        // A slave that does not answer: the worker's error inside the panel's text.
        QVERIFY(p->choose("地址长度", "10bit"));
        // The slaves found belong to the old address length, so the list is emptied and the
        // address must be typed again.
        QVERIFY(p->foundAddresses().isEmpty());
        p->addressField()->setText(QStringLiteral("0x3FF"));
        p->writeData()->setPlainText(QStringLiteral("01"));
        QTest::mouseClick(p->writeButton(), Qt::LeftButton);
        QVERIFY(waitIdle(*p));
        // Only the start is compared: the panel's text and the worker's prefix are fixed, while
        // the reason after them comes from below.
        QVERIFY2(status(*p).startsWith(QStringLiteral("写入数据失败: IIC写入失败: ")),
                 qPrintable(status(*p)));

        // A ten-bit scan probes 0..1023 and finds the same two slaves.
        QTest::mouseClick(p->scanButton(), Qt::LeftButton);
        QVERIFY(waitIdle(*p));
        QCOMPARE(p->foundAddresses(), QList<int>({0x50, 0x51}));
        // No users are left, so every operation closed the board again, including the write that
        // failed.
        QCOMPARE(ffi::deviceUsers(sn), 0);

        // In English, the same board.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        p->readCount()->setText(QStringLiteral("2"));
        QTest::mouseClick(p->readButton(), Qt::LeftButton);
        QCOMPARE(p->readButton()->text(), QStringLiteral("Reading..."));
        QVERIFY(waitIdle(*p));
        QCOMPARE(status(*p), QStringLiteral("Read succeeded, 2 bytes"));
    }

    // Another panel holds the board (a UART port open in another tab): an
    // I2C scan and read and an EEPROM read each open and close it as one more
    // user and leave it open.
    void scanLeavesOtherUsersOpen() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = 42000000 + getpid() % 100000;
        Sim sim;
        QVERIFY2(sim.start({"--sn", QString::number(sn), "--model", "VK2410", "--net",
                            ownSubnet() + ".1"}),
                 sim.said().constData());
        QVERIFY(loadRealLibrary());
        ffi::netDeviceSetScanSubnet(ownSubnet());
        QVERIFY(ffi::deviceScan().contains(sn));
        // The test itself plays the other panel and holds the board open as its first user until
        // the close at the end.
        ffi::deviceOpen(sn);
        QCOMPARE(ffi::deviceUsers(sn), 1);
        {
            std::unique_ptr<IicPanel> p(loadedPanel(sn));
            QTest::mouseClick(p->scanButton(), Qt::LeftButton);
            QVERIFY(waitIdle(*p));
            QCOMPARE(p->foundAddresses(), QList<int>({0x50, 0x51}));
            p->readCount()->setText(QStringLiteral("4"));
            QTest::mouseClick(p->readButton(), Qt::LeftButton);
            QVERIFY(waitIdle(*p));
            QCOMPARE(status(*p), QStringLiteral("读取成功，读取 4 字节"));
        }
        {
            // An EEPROM read of the same board, likewise.
            std::unique_ptr<EepromPanel> e(new EepromPanel(sn, QStringLiteral("VK2410")));
            QVERIFY(waitLoaded(*e));
            // A 24C02 holds 256 bytes, which is why the read below must report 256. The small
            // EEPROM answers at 0x51.
            QVERIFY(e->choose(QStringLiteral("EEPROM型号"), QStringLiteral("24C02")));
            e->addressField()->setText(QStringLiteral("0x51"));
            e->readData();
            // waitIdle takes only an I2C panel, so the same wait is written out here.
            QDeadlineTimer deadline(60000);
            while (e->isBusy() && !deadline.hasExpired()) QTest::qWait(10);
            QCOMPARE(e->statusLine()->message(), QStringLiteral("读取成功，读取 256 字节"));
        }
        // Both panels are gone by now. A count of 0 would mean that one of them closed the first
        // user's handle, and 2 that one left its own open.
        QCOMPARE(ffi::deviceUsers(sn), 1);
        // Still open for its first user: an exchange works without opening again.
        ffi::iicInit(sn, 0, 0, 0, 0, 100000, 1);
        QCOMPARE(ffi::iicReadBytes(sn, 0, 0x50, 2, 1000).size(), 2);
        // Pairs with the deviceOpen above and brings the count to 0.
        ffi::deviceClose(sn);
        QCOMPARE(ffi::deviceUsers(sn), 0);
    }

    // --- The other transports, in fresh runs of this program --------------------

    void otherTransports_data() {
        // The last argument must be the same flag that main gives to boardChild; it is how a fresh
        // run of this program knows to play the child's part.
        vkt_test::addTransportRows({43000000 + getpid() % 100000}, {44000000 + getpid() % 100000},
                                   QStringLiteral("--board-child"));
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

// The program has two roles. Started normally it runs the tests above; started with --board-child
// it runs the function below against the board whose serial number it is given.
int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestIicPanel>(
        argc, argv,
        {vkt_test::boardChild(QStringLiteral("--board-child"), [](int sn, const QString &) {
            // The child builds a panel for that board and goes through the same scan, write and
            // read for either transport, then checks that the panel left the board closed.
            std::unique_ptr<IicPanel> p(loadedPanel(sn));
            scanWriteRead(*p);
            QCOMPARE(ffi::deviceUsers(sn), 0);
        })});
}

#include "test_iic_panel.moc"
