// The SPI panel and its workers.
//
// - the settings' texts as the bus takes them;
// - the option lists (repeats removed, selections the model does not offer
//   corrected) and both languages;
// - the checks made before any worker starts (data text, counts, channel);
// - against the real library and simulated boards on all three transports
//   (network boards from vksim on a loopback subnet of this process; a USB
//   board through the stand-in libusb and a serial-link board on its own
//   /dev, each in a fresh run of this program): write, read back through the
//   board's loopback, write-read, in both data formats; a channel the board
//   refuses.
//
// The workers scan for boards they do not know, and scans broadcast on every
// interface: the board tests run only inside the private test network.
#include "ffi/device.h"
#include "l10n/l10n.h"
#include "support/other_transports.h"
#include "utils/app_log.h"
#include "widgets/common/iic_result_view.h"
#include "widgets/common/option_dropdown.h"
#include "widgets/common/option_field.h"
#include "widgets/common/status_line.h"
#include "widgets/spi/spi_logic.h"
#include "widgets/spi/spi_ui.h"

#include "test_iic_boards.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using iic_test::kNotInTestNetwork;

namespace {

// Each transport gets a serial number of its own. Boards are looked up and their users counted by
// this number, so two alike would mix up the results of separate transports.
constexpr int kNetSn = 30717001;
constexpr int kUsbSn = 30717101;
constexpr int kSerialSn = 30717201;

// The Chinese source texts serve as keys: dropdown(), selection() and field() find a setting by
// them, and the feature lists use the same words as JSON names. They stay Chinese when the panel
// is switched to English, as optionsAreCorrected shows by looking up kClock after the switch.
const QString kChannel = QStringLiteral("通道索引");
const QString kMode = QStringLiteral("主从模式");
const QString kClock = QStringLiteral("时钟频率");
const QString kFormat = QStringLiteral("数据格式");

// QTest::qWait processes events between the checks, so a worker's result that arrives through the
// event loop can still be delivered. The return value is the panel's state at the end and not
// whether time ran out, so callers wrap it in QVERIFY.
bool waitIdle(const SpiPanel &p, int msecs = 60000) {
    QDeadlineTimer deadline(msecs);
    while (p.isBusy() && !deadline.hasExpired()) QTest::qWait(10);
    return !p.isBusy();
}

QString status(const SpiPanel &p) { return p.statusLine()->message(); }

// Picks an option as a user would. `source` is the option's text as the list holds it, and a text
// not offered gives -1 and fails the check before the dropdown is touched.
void choose(SpiPanel &p, const QString &label, const QString &source) {
    OptionDropdown *dd = p.dropdown(label);
    const int at = dd->options().indexOf(source);
    QVERIFY2(at >= 0, qPrintable(source));
    dd->setCurrentIndex(at);
    // Setting an index from code does not make Qt's combo box send activated, which stands for a
    // user's pick. It is sent by hand so that the panel reacts as it does to a real choice.
    emit dd->activated(at);
}

// Write, read back, write-read on a board; every step through the buttons.
void checkTransfers(int sn) {
    // The panel is given just the serial number and the model; no board is opened here first, so
    // the first worker has to find it.
    SpiPanel panel(sn, QStringLiteral("VK2410"));
    panel.resize(1000, 800);
    panel.show();
    QVERIFY(iic_test::waitLoaded(panel));
    QCOMPARE(panel.view(), BusPanelFrame::View::Working);

    // Drain what an earlier run left in the loopback (an empty loop reads FF).
    panel.readCount()->setText(QStringLiteral("4096"));
    QTest::mouseClick(panel.readButton(), Qt::LeftButton);
    // Checked with no wait in between: the click itself must mark the panel busy. Pressing one
    // button locks the others too, and the write and write-read buttons show their running texts
    // although only a read was started.
    QVERIFY(panel.isBusy());
    QVERIFY(!panel.writeButton()->isEnabled());
    QCOMPARE(panel.writeButton()->text(), QStringLiteral("写入中..."));
    QCOMPARE(panel.writeReadButton()->text(), QStringLiteral("写读中..."));
    QVERIFY(waitIdle(panel));
    // The count is the full 4096 whatever was left in the loop, since an empty loop still delivers
    // bytes.
    QCOMPARE(status(panel), QStringLiteral("读取成功，读取 4096 字节"));

    // Three bytes go in and the next read asks for exactly three. FF is also what an empty loop
    // returns, so 01 and 02 are the bytes that prove the data came back, and in order.
    panel.writeData()->setPlainText(QStringLiteral("01 02 FF"));
    QTest::mouseClick(panel.writeButton(), Qt::LeftButton);
    QVERIFY(waitIdle(panel));
    QCOMPARE(status(panel), QStringLiteral("写入成功，写入 3 字节"));
    QVERIFY(!panel.statusLine()->isError());

    panel.readCount()->setText(QStringLiteral("3"));
    QTest::mouseClick(panel.readButton(), Qt::LeftButton);
    QVERIFY(waitIdle(panel));
    QCOMPARE(status(panel), QStringLiteral("读取成功，读取 3 字节"));
    QCOMPARE(panel.readResult(), QStringLiteral("01 02 FF"));

    // Decimal: the data typed and the next result; the shown result stays.
    choose(panel, kFormat, QStringLiteral("十进制"));
    QCOMPARE(panel.writeSuffix()->text(), QStringLiteral("DEC"));
    // A result is turned into text when it arrives. Changing the format afterwards must not
    // rewrite it, so the hexadecimal text is still there under the decimal setting.
    QCOMPARE(panel.readResult(), QStringLiteral("01 02 FF"));
    // In decimal these are the bytes AA and BB. The same text coming back shows that both the
    // parsing and the printing follow the format; decimal results are joined with a comma and a
    // space, hexadecimal ones with a space alone.
    panel.writeReadData()->setPlainText(QStringLiteral("170, 187"));
    panel.writeReadCount()->setText(QStringLiteral("2"));
    QTest::mouseClick(panel.writeReadButton(), Qt::LeftButton);
    QVERIFY(waitIdle(panel));
    QCOMPARE(status(panel), QStringLiteral("写读成功，读取 2 字节"));
    QCOMPARE(panel.writeReadResult(), QStringLiteral("170, 187"));
    // Every worker must have given the board back by the time the panel is idle. A count above 0
    // would mean that one of the transfers still holds it.
    QCOMPARE(ffi::deviceUsers(sn), 0);
}

}  // namespace

// Most tests here need no board: they build a panel for serial number 5 and look at its options,
// texts or the checks made before a worker starts. Only networkBoard and otherTransports move
// data, both through checkTransfers. initTestCase sets inTestNetwork_, which networkBoard reads
// before it starts a simulator.
class TestSpiPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;

    // Puts a feature list into the temporary folder and returns its path for the panel's third
    // argument. The name carries a hash of the text, so different lists in one run get files of
    // their own, while the same list is simply written again.
    QString writeFeatureList(const QByteArray &json) {
        const QString path = dir_.path() + QStringLiteral("/features_%1.json").arg(qHash(json));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(json);
        return path;
    }

  private slots:
    void initTestCase() { QVERIFY(iic_test::setUpPanelTest(dir_, &inTestNetwork_)); }

    // Qt Test runs this after every test function and data row, failed ones included. The language
    // is shared by the whole process, and the expected texts are mostly Chinese, so a test that
    // ends in English must not pass that on.
    void cleanup() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }

    void settingsAsTheBusTakesThem_data() {
        QTest::addColumn<QString>("clock");
        QTest::addColumn<int>("hz");
        QTest::newRow("375KHz") << "375KHz" << 375000;
        QTest::newRow("750KHz") << "750KHz" << 750000;
        QTest::newRow("1.5MHz") << "1.5MHz" << 1500000;
        QTest::newRow("3MHz") << "3MHz" << 3000000;
        QTest::newRow("6MHz") << "6MHz" << 6000000;
        QTest::newRow("12MHz") << "12MHz" << 12000000;
        QTest::newRow("24MHz") << "24MHz" << 24000000;
        // A text outside the table gives the lowest clock, 375000 Hz, and not an error. The next
        // row shows that the match is exact: "3mhz" falls back as well and does not become
        // 3000000.
        QTest::newRow("unknown clock") << "100KHz" << 375000;
        QTest::newRow("case matters") << "3mhz" << 375000;
    }
    void settingsAsTheBusTakesThem() {
        QFETCH(QString, clock);
        QFETCH(int, hz);
        QCOMPARE(spi::clockFrequencyOf(clock), hz);
        QCOMPARE(spi::modeOf(QStringLiteral("主机")), 0);
        QCOMPARE(spi::modeOf(QStringLiteral("从机")), 1);
        // Only the Chinese source text for the slave selects 1. The English word is not recognised
        // and gives 0, the master, so a translated text must not be passed in here.
        QCOMPARE(spi::modeOf(QStringLiteral("Slave")), 0);
        QCOMPARE(spi::cphaOf(QStringLiteral("第二边沿采样")), 1);
        QCOMPARE(spi::cphaOf(QStringLiteral("第一边沿采样")), 0);
        QCOMPARE(spi::cpolOf(QStringLiteral("高电平")), 1);
        QCOMPARE(spi::cpolOf(QStringLiteral("低电平")), 0);
        QCOMPARE(spi::selPolarityOf(QStringLiteral("高电平使能")), 1);
        QCOMPARE(spi::selPolarityOf(QStringLiteral("低电平使能")), 0);
    }

    void optionsAreCorrected() {
        // Options are comma-separated strings. Repeats are dropped in order of first appearance,
        // so "1,0,1" becomes 1, 0. The clock polarity is left out on purpose for the checks below,
        // and the model is "X1" while the panel asks for "x1", so the lookup has to ignore case.
        const QString list = writeFeatureList(R"([{"model": "X1", "functions": {"spi": {"args": {
            "通道索引": "1,0,1", "主从模式": "从机,主机,从机", "时钟频率": "6MHz,12MHz,6MHz",
            "数据格式": "十进制,十六进制"}}}}])");
        SpiPanel panel(5, QStringLiteral("x1"), list);
        QVERIFY(iic_test::waitLoaded(panel));
        QCOMPARE(panel.view(), BusPanelFrame::View::Working);
        QCOMPARE(panel.dropdown(kChannel)->options(), (QStringList{"1", "0"}));
        QCOMPARE(panel.dropdown(kMode)->options(), (QStringList{"从机", "主机"}));
        // Offered defaults stay; others become the first option; a missing list keeps the default.
        QCOMPARE(panel.selection(kChannel), QStringLiteral("0"));
        QCOMPARE(panel.selection(kMode), QStringLiteral("主机"));
        // The first clock offered, which busConfig() below must turn into 6000000.
        QCOMPARE(panel.selection(kClock), QStringLiteral("6MHz"));
        QCOMPARE(panel.selection(QStringLiteral("时钟极性")), QStringLiteral("低电平"));
        // With no list there is nothing to choose from, yet the selection still has a value for
        // the bus settings.
        QVERIFY(panel.dropdown(QStringLiteral("时钟极性"))->options().isEmpty());
        QCOMPARE(panel.busConfig().baudRate, 6000000);
        choose(panel, kMode, QStringLiteral("从机"));
        // The mode in busConfig() follows the pick just made: 从机 gives 1.
        QCOMPARE(panel.busConfig().mode, 1);

        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.field(kClock)->label()->text(), QStringLiteral("Clock frequency:"));
        // Labels and buttons are translated, but an option keeps its source text, which is what
        // the settings are worked out from.
        QCOMPARE(panel.dropdown(kFormat)->currentText(), QStringLiteral("十六进制"));
        QCOMPARE(panel.readButton()->text(), QStringLiteral("Read"));
        QCOMPARE(panel.readResultView()->clearButton()->text(), QStringLiteral("Clear"));
    }

    // The two count fields both show "读取字节数"; a screen reader tells them
    // apart by the operation each one counts for, in both languages.
    void countFieldsAreToldApart() {
        SpiPanel panel(5, QStringLiteral("VK2410"));
        auto name = [](QWidget *w) {
            // Asks Qt's accessibility interface for the name, which is what a screen reader gets,
            // and not for the visible label.
            return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
        };
        QCOMPARE(name(panel.readCount()), QStringLiteral("读数据：读取字节数"));
        QCOMPARE(name(panel.writeReadCount()), QStringLiteral("写读数据：读取字节数"));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(name(panel.readCount()), QStringLiteral("Read data: Bytes to read"));
        QCOMPARE(name(panel.writeReadCount()), QStringLiteral("Write/read data: Bytes to read"));
    }

    void unknownModelShowsFailureView() {
        SpiPanel panel(5, QStringLiteral("VK9999"));
        QVERIFY(iic_test::waitLoaded(panel));
        QCOMPARE(panel.view(), BusPanelFrame::View::Failure);
        QCOMPARE(panel.failureLineText(), QStringLiteral("无法加载设备 VK9999 的SPI配置"));
    }

    // Checks before any worker: each press shows its message and starts nothing.
    void inputChecks_data() {
        QTest::addColumn<QString>("operation");  // write, read, writeRead
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("message");
        // Blanks alone count as no data.
        QTest::newRow("no data") << "write"
                                 << "十六进制"
                                 << "  "
                                 << ""
                                 << "请输入要写入的数据";
        QTest::newRow("0x alone") << "write"
                                  << "十六进制"
                                  << "0x"
                                  << ""
                                  << "无效的十六进制数值: 0x";
        QTest::newRow("not hex") << "write"
                                 << "十六进制"
                                 << "zz"
                                 << ""
                                 << "无效的十六进制数值: zz";
        // Digits without separators are read as bytes of two digits each, so "123" leaves one
        // digit over and is refused instead of being padded.
        QTest::newRow("odd packed") << "write"
                                    << "十六进制"
                                    << "123"
                                    << ""
                                    << "十六进制数据的位数必须为偶数: 123";
        QTest::newRow("out of range") << "write"
                                      << "十进制"
                                      << "1, 2, 300"
                                      << ""
                                      << "数值超出范围 0-255: 300";
        // Two commas in a row mean a missing value; it is reported and not skipped, as skipping
        // would shift the bytes after it.
        QTest::newRow("empty value") << "write"
                                     << "十六进制"
                                     << "01,,02"
                                     << ""
                                     << "数据中有空的数值";
        // Zero, a negative number and a text that is no number share one message; only a count
        // that is too large gets its own, naming the limit of 65534.
        QTest::newRow("count 0") << "read"
                                 << "十六进制"
                                 << ""
                                 << "0"
                                 << "请输入有效的读取字节数";
        QTest::newRow("count -3") << "read"
                                  << "十六进制"
                                  << ""
                                  << "-3"
                                  << "请输入有效的读取字节数";
        QTest::newRow("count no number") << "read"
                                         << "十六进制"
                                         << ""
                                         << "abc"
                                         << "请输入有效的读取字节数";
        QTest::newRow("count beyond a frame") << "read"
                                              << "十六进制"
                                              << ""
                                              << "70000"
                                              << "读取字节数不能超过 65534";
        // Both inputs are wrong here. The message is the one for the data, which fixes the order
        // of the checks; the next row has good data and so reaches the count.
        QTest::newRow("write-read: data first") << "writeRead"
                                                << "十六进制"
                                                << ""
                                                << "0"
                                                << "请输入要写入的数据";
        QTest::newRow("write-read: count") << "writeRead"
                                           << "十六进制"
                                           << "01"
                                           << "0"
                                           << "请输入有效的读取字节数";
    }
    void inputChecks() {
        QFETCH(QString, operation);
        QFETCH(QString, format);
        QFETCH(QString, data);
        QFETCH(QString, count);
        QFETCH(QString, message);
        SpiPanel panel(5, QStringLiteral("VK2410"));
        QVERIFY(iic_test::waitLoaded(panel));
        choose(panel, kFormat, format);
        if (operation == QStringLiteral("write")) {
            panel.writeData()->setPlainText(data);
            panel.writeDataNow();
        } else if (operation == QStringLiteral("read")) {
            panel.readCount()->setText(count);
            panel.readDataNow();
        } else {
            panel.writeReadData()->setPlainText(data);
            panel.writeReadCount()->setText(count);
            panel.writeReadDataNow();
        }
        // No waiting before this line: the checks run within the call, so a worker started by
        // mistake would show as busy.
        QVERIFY(!panel.isBusy());
        QCOMPARE(status(panel), message);
        QVERIFY(panel.statusLine()->isError());
    }

    // A channel that is no number fails at the start with the operation's text.
    void channelThatIsNoNumber() {
        // "A" is the only channel offered, so the correction of selections makes it the current
        // one. It fails when it is turned into a number, before any worker runs. The read count is
        // left as the panel sets it, and it has to pass its own check for this message to appear.
        const QString list = writeFeatureList(R"([{"model": "X2", "functions": {"spi": {"args": {
            "通道索引": "A"}}}}])");
        SpiPanel panel(5, QStringLiteral("X2"), list);
        QVERIFY(iic_test::waitLoaded(panel));
        panel.readDataNow();
        QVERIFY(!panel.isBusy());
        QCOMPARE(status(panel), QStringLiteral("读取数据失败: 无效的十进制数值: A"));
    }

    void networkBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        iic_test::Sim sim;
        QVERIFY2(sim.start({"--boards", "1", "--sn", QString::number(kNetSn), "--model", "VK2410",
                            "--net", iic_test::ownSubnet(78) + ".1"}),
                 sim.said().constData());
        QVERIFY(iic_test::loadRealLibrary());
        // The scan must cover the subnet the simulator was started on, so the number 78 has to
        // agree in both places.
        ffi::netDeviceSetScanSubnet(iic_test::ownSubnet(78));
        checkTransfers(kNetSn);

        // A channel the board does not have: the channel set-up fails, and
        // the message names the operation, the step and the library's code.
        const QString list =
            writeFeatureList(R"([{"model": "VK2410", "functions": {"spi": {"args": {
            "通道索引": "5"}}}}])");
        // A list for the same model that offers only channel 5. Unlike "A" above it is a valid
        // number, so the worker starts and it is the board that refuses.
        SpiPanel panel(kNetSn, QStringLiteral("VK2410"), list);
        QVERIFY(iic_test::waitLoaded(panel));
        panel.writeData()->setPlainText(QStringLiteral("01"));
        panel.writeDataNow();
        QVERIFY(waitIdle(panel));
        QVERIFY2(status(panel).startsWith(QStringLiteral("写入数据失败: SPI初始化失败: ")),
                 qPrintable(status(panel)));
        QVERIFY(status(panel).contains(QStringLiteral("SPI_Init error")));
        // The failed set-up has to release the board too.
        QCOMPARE(ffi::deviceUsers(kNetSn), 0);

        // In English the worker's texts follow the panel's language.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        // The data field still holds 01, so the same write fails again and only the language
        // differs.
        panel.writeDataNow();
        QVERIFY(waitIdle(panel));
        QVERIFY2(
            status(panel).startsWith(QStringLiteral("Failed to write data: SPI init failed: ")),
            qPrintable(status(panel)));
    }

    void otherTransports_data() {
        // The option must be the same text as the one registered in main(), or the fresh run would
        // not reach checkTransfers.
        vkt_test::addTransportRows({kUsbSn}, {kSerialSn}, QStringLiteral("--board-child"));
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

// Written out in place of QTEST_MAIN because this program has two roles: it runs the tests, or,
// started with --board-child, it runs checkTransfers for the one serial number it is given.
int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestSpiPanel>(
        argc, argv,
        {vkt_test::boardChild(QStringLiteral("--board-child"), [](int sn, const QString &) {
            // The worker finds the board with its own scan.
            checkTransfers(sn);
        })});
}

#include "test_spi_panel.moc"
