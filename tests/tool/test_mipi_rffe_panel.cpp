// The MIPI RFFE panel and its workers.
//
// - what each kind of field accepts, in both data formats, with the range
//   refusals (slave id 0..15, register-0 values 0..127, register addresses
//   0..31, at most 16 data bytes however many blanks separate them);
// - the panel's start values, the format switch and the checks made before
//   any worker starts;
// - against the real library and simulated boards on all three transports
//   (network boards from vksim on a loopback subnet of this process; a USB
//   board through the stand-in libusb and a serial-link board on its own
//   /dev, each in a fresh run of this program): register writes and reads for
//   every slave id, register 0, extended writes and reads, and a failure that
//   carries the operation's prefix.
//
// The workers scan for boards they do not know, and scans broadcast on every
// interface: the board tests run only inside the private test network.
#include "ffi/device.h"
#include "l10n/l10n.h"
#include "support/other_transports.h"
#include "utils/app_log.h"
#include "widgets/common/option_dropdown.h"
#include "widgets/mipi_rffe/mipi_rffe_fields.h"
#include "widgets/mipi_rffe/mipi_rffe_opener.h"
#include "widgets/mipi_rffe/mipi_rffe_ui.h"

#include "test_iic_boards.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using bus::data_text::Format;
using iic_test::kNotInTestNetwork;
using rffe::FieldKind;

// Qt Test stores table columns in QVariant, so a type passed to addColumn() or QFETCH needs a
// metatype. The macro specialises a Qt template and has to stand outside the unnamed namespace
// below.
Q_DECLARE_METATYPE(rffe::FieldKind)
Q_DECLARE_METATYPE(bus::data_text::Format)

namespace {

// The simulator is started with this number and the panel is opened with it, so both sides have to
// use the same constant.
constexpr int kNetSn = 30718001;
constexpr int kUsbSn = 30718101;
constexpr int kSerialSn = 30718201;

// Polls isBusy() while QTest::qWait() runs the event loop, so queued events are handled between
// polls. A plain sleep would block this thread and its events. The limit is in milliseconds, one
// minute by default.
bool waitIdle(const MipiRffePanel &p, int msecs = 60000) {
    QDeadlineTimer deadline(msecs);
    while (p.isBusy() && !deadline.hasExpired()) QTest::qWait(10);
    // Asks the panel again instead of the deadline, so an operation that ends just as the time
    // runs out still counts as finished.
    return !p.isBusy();
}

// Presses the operation's button and waits for its answer.
void press(MipiRffePanel &p, int button) {
    QTest::mouseClick(p.operationButtons()[button], Qt::LeftButton);
    // QVERIFY returns from press() alone when it fails. The caller goes on to its next line, with
    // the failure already recorded.
    QVERIFY(waitIdle(p));
}

// Indexes into operationButtons(), in the order of the cards that sameTextsHaveDistinctNames()
// spells out. The table of checksBeforeTheWorker() stores them as plain ints, so a new operation
// has to keep this order and the panel's in step.
enum Button { kReg0 = 0, kRegWrite = 1, kRegRead = 2, kExtWrite = 3, kExtRead = 4 };

// Register and extended access on a board, through the buttons.
void checkRegisters(int sn, const QList<int> &slaveIds) {
    // One panel serves the whole function, so field contents and the data format carry over from
    // step to step. It starts in hexadecimal, which the texts below rely on until the switch to
    // decimal.
    MipiRffePanel panel(sn);
    panel.resize(1000, 900);
    panel.show();
    for (int id : slaveIds) {
        // Two zero-padded hexadecimal digits after the prefix: id 8 gives "0x08" and id 10 gives
        // "0x0a".
        panel.usidField()->setText(QStringLiteral("0x%1").arg(id, 2, 16, QLatin1Char('0')));
        // Each slave has its product id in register 1D.
        panel.readAddress()->setText(QStringLiteral("1D"));
        press(panel, kRegRead);
        QCOMPARE(panel.lastNotice(), QStringLiteral("寄存器读取成功"));
        // The expected id differs for each slave, so an answer from the wrong one is noticed:
        // slave 0 gives 0x40, slave 8 gives 0x48 and slave 15 gives 0x4F.
        QCOMPARE(panel.regReadResult(), bus::data_text::formatNumber(0x40 | id, Format::Hex));
        panel.writeAddress()->setText(QStringLiteral("5"));
        // Gives each slave its own value that still fits a byte: id 0 writes 3, id 8 writes 91
        // (5B) and id 15 writes 168 (A8).
        panel.writeValue()->setText(bus::data_text::formatNumber(id * 11 + 3, Format::Hex));
        press(panel, kRegWrite);
        QCOMPARE(panel.lastNotice(), QStringLiteral("寄存器写入成功"));
        // Written as "5" and read back as "05": a leading zero names the same register.
        panel.readAddress()->setText(QStringLiteral("05"));
        press(panel, kRegRead);
        QCOMPARE(panel.regReadResult(), bus::data_text::formatNumber(id * 11 + 3, Format::Hex));
    }
    // The remaining steps use slave 8 whatever the list held. 7F is the largest value the
    // register-0 field takes, and it is read back below through the ordinary register read.
    panel.usidField()->setText(QStringLiteral("8"));
    panel.reg0Value()->setText(QStringLiteral("7F"));
    press(panel, kReg0);
    QCOMPARE(panel.lastNotice(), QStringLiteral("寄存器0写入成功"));
    QVERIFY(!panel.lastNoticeIsError());
    panel.readAddress()->setText(QStringLiteral("0"));
    press(panel, kRegRead);
    QCOMPARE(panel.regReadResult(), QStringLiteral("7F"));

    // Hexadecimal 40 is 64, beyond the 0..31 of the plain register fields. Extended addresses go
    // up to a full byte.
    panel.extWriteAddress()->setText(QStringLiteral("40"));
    // The double blank is deliberate: it must not count as an empty byte. Three bytes are written,
    // and the result further down shows them with single blanks.
    panel.extWriteData()->setText(QStringLiteral("0A  1B 02"));
    press(panel, kExtWrite);
    QCOMPARE(panel.lastNotice(), QStringLiteral("扩展寄存器写入成功"));
    panel.extReadAddress()->setText(QStringLiteral("40"));
    // The length is read as decimal in both formats, so only the address and the data follow the
    // hexadecimal setting here.
    panel.extReadLength()->setText(QStringLiteral("3"));
    press(panel, kExtRead);
    QCOMPARE(panel.lastNotice(), QStringLiteral("扩展寄存器读取成功"));
    QCOMPARE(panel.extReadResult(), QStringLiteral("0A 1B 02"));
    QVERIFY(panel.extClearButton()->isEnabled());

    // Decimal: the fields were emptied; the same registers read in decimal.
    panel.setDataFormat(bus::data_text::decimalSource());
    // The old result has to be gone, otherwise the next comparison could be looking at text left
    // from the hexadecimal read.
    QCOMPARE(panel.extReadResult(), QString());
    // 64 is the hexadecimal 40 used above, so this read starts at the three bytes just written.
    // The length of 16 is the largest allowed.
    panel.extReadAddress()->setText(QStringLiteral("64"));
    panel.extReadLength()->setText(QStringLiteral("16"));
    press(panel, kExtRead);
    // 0A, 1B and 02 appear as 10, 27 and 2, without padding. The closing blank in the expected
    // text makes the third number exactly 2, not the start of 20 or 255.
    QVERIFY(panel.extReadResult().startsWith(QStringLiteral("10 27 2 ")));
    QCOMPARE(panel.extReadResult().split(QLatin1Char(' ')).size(), 16);
    // Checked while the panel still exists: each operation has to give the device back itself, not
    // leave it to the panel's destructor.
    QCOMPARE(ffi::deviceUsers(sn), 0);
}

}  // namespace

// Qt Test runs each private slot as a test, once per row when a slot of the same name ending in
// _data supplies a table. The rows share only the temporary directory and the network flag, both
// handed to initTestCase(); each test builds its own panel.
class TestMipiRffePanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Filled in by setUpPanelTest(). While it is false, networkBoard() is skipped, not failed.
    bool inTestNetwork_ = false;

  private slots:
    // A failure here keeps Qt Test from running any of the other tests.
    void initTestCase() { QVERIFY(iic_test::setUpPanelTest(dir_, &inTestNetwork_)); }

    // Runs after every test and every row. Some tests end in English, and the language is set for
    // the whole process, so the Chinese texts expected by the next test depend on this reset.
    void cleanup() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }

    void fieldKinds_data() {
        QTest::addColumn<FieldKind>("kind");
        QTest::addColumn<Format>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");  // numbers only; -1 for none
        // The value column holds what numberOf() should return. -1 can stand for "no number"
        // because it lies outside the range of every numeric kind.
        const Format hex = Format::Hex, dec = Format::Decimal;
        QTest::newRow("address 1F") << FieldKind::RegAddress << hex << "1F" << true << 31;
        QTest::newRow("address 0x1F") << FieldKind::RegAddress << hex << "0x1F" << true << 31;
        QTest::newRow("address 0X1f") << FieldKind::RegAddress << hex << "0X1f" << true << 31;
        // Hexadecimal 20 is 32, the first address past the end. The same limit in decimal is 31,
        // in the next row.
        QTest::newRow("address 20") << FieldKind::RegAddress << hex << "20" << false << -1;
        QTest::newRow("address dec 31") << FieldKind::RegAddress << dec << "31" << true << 31;
        QTest::newRow("address dec 1F") << FieldKind::RegAddress << dec << "1F" << false << -1;
        QTest::newRow("byte FF") << FieldKind::Byte << hex << "FF" << true << 255;
        QTest::newRow("byte 100") << FieldKind::Byte << hex << "100" << false << -1;
        QTest::newRow("byte dec 256") << FieldKind::Byte << dec << "256" << false << -1;
        QTest::newRow("byte signed") << FieldKind::Byte << dec << "-1" << false << -1;
        // An empty number is refused, whereas empty extended data counts as valid further down.
        QTest::newRow("byte empty") << FieldKind::Byte << hex << "" << false << -1;
        QTest::newRow("reg0 7F") << FieldKind::Reg0Value << hex << "7F" << true << 127;
        // Hexadecimal 80 is 128, one more than seven bits can hold, though it would pass as an
        // ordinary byte.
        QTest::newRow("reg0 80") << FieldKind::Reg0Value << hex << "80" << false << -1;
        QTest::newRow("reg0 dec 128") << FieldKind::Reg0Value << dec << "128" << false << -1;
        QTest::newRow("usid 0x08") << FieldKind::Usid << hex << "0x08" << true << 8;
        QTest::newRow("usid 8") << FieldKind::Usid << hex << "8" << true << 8;
        QTest::newRow("usid 15") << FieldKind::Usid << dec << "15" << true << 15;
        // A slave id with the 0x prefix is taken as hexadecimal even when the data format is
        // decimal.
        QTest::newRow("usid 0x0F") << FieldKind::Usid << dec << "0x0F" << true << 15;
        QTest::newRow("usid 16") << FieldKind::Usid << hex << "16" << false << -1;
        QTest::newRow("usid 0x1F") << FieldKind::Usid << hex << "0x1F" << false << -1;
        QTest::newRow("usid 300") << FieldKind::Usid << hex << "300" << false << -1;
        QTest::newRow("usid abc") << FieldKind::Usid << hex << "abc" << false << -1;
        QTest::newRow("length 1") << FieldKind::ReadLength << hex << "1" << true << 1;
        // Under the hexadecimal format "16" still means sixteen, not 22, and "A" is refused below:
        // the read length ignores the data format.
        QTest::newRow("length 16") << FieldKind::ReadLength << hex << "16" << true << 16;
        QTest::newRow("length 0") << FieldKind::ReadLength << dec << "0" << false << -1;
        QTest::newRow("length 17") << FieldKind::ReadLength << dec << "17" << false << -1;
        QTest::newRow("length A") << FieldKind::ReadLength << hex << "A" << false << -1;
        QTest::newRow("data two blanks") << FieldKind::ExtData << hex << "01  02" << true << -1;
        // Valid for the live check only. Pressing the write button with nothing but blanks is
        // refused, as the "ext data empty" row of checksBeforeTheWorker_data() shows.
        QTest::newRow("data empty") << FieldKind::ExtData << hex << "" << true << -1;
        QTest::newRow("data 16 and a trailing blank")
            << FieldKind::ExtData << hex << "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "
            << true << -1;
        // Blanks before, between and after the numbers do not use up the limit of 16; only the
        // numbers themselves count.
        QTest::newRow("data 16 with blank runs")
            << FieldKind::ExtData << dec
            << " 0  1  2  3  4  5  6  7  8  9  10  11  12  13  14  15  " << true << -1;
        QTest::newRow("data 17") << FieldKind::ExtData << hex
                                 << "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10" << false
                                 << -1;
        // One bad number makes the whole text invalid: 1 would pass, but 256 does not fit a byte.
        QTest::newRow("data out of range") << FieldKind::ExtData << dec << "1 256" << false << -1;
        QTest::newRow("data not hex") << FieldKind::ExtData << hex << "01 zz" << false << -1;
    }
    void fieldKinds() {
        QFETCH(FieldKind, kind);
        QFETCH(Format, format);
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        QCOMPARE(rffe::isValid(kind, text, format), valid);
        // Extended data is a list with no single number, so numberOf() is left out for it.
        if (kind != FieldKind::ExtData)
            QCOMPARE(rffe::numberOf(kind, text, format).value_or(-1), value);
    }

    // Buttons and fields that show the same text are named after their card.
    void sameTextsHaveDistinctNames() {
        // No board has this serial number in the test, and none is needed: the test reads names
        // and presses nothing.
        MipiRffePanel panel(5);
        panel.show();
        const QStringList zh{"寄存器0：写入", "写寄存器：写入", "读寄存器：读取",
                             "写扩展寄存器：写入", "读扩展寄存器：读取"};
        const QStringList en{"Register 0: Write", "Write register: Write", "Read register: Read",
                             "Write extended register: Write", "Read extended register: Read"};
        // The same panel goes through both languages, so its names have to be renewed in place
        // when the language changes.
        for (auto language : {l10n::LocalePreference::zh, l10n::LocalePreference::en}) {
            l10n::AppLocalization::applyPreference(language);
            QStringList names;
            for (QPushButton *b : panel.operationButtons()) names << b->accessibleName();
            QCOMPARE(names, language == l10n::LocalePreference::zh ? zh : en);
            QStringList all;
            for (QWidget *w : panel.findChildren<QWidget *>())
                if ((qobject_cast<QPushButton *>(w) || qobject_cast<QLineEdit *>(w)) &&
                    !w->accessibleName().isEmpty())
                    all << w->accessibleName();
            // A set drops repeats, so the sizes agree only if no two named buttons or input fields
            // share a name. On failure the message lists all the names.
            QVERIFY2(all.size() == QSet<QString>(all.cbegin(), all.cend()).size(),
                     qPrintable(all.join(" | ")));
        }
    }

    void startValuesAndFormatSwitch() {
        MipiRffePanel panel(5);
        panel.show();
        QCOMPARE(panel.usidField()->text(), QStringLiteral("0x08"));
        for (RffeValueField *f :
             {panel.reg0Value(), panel.writeAddress(), panel.writeValue(), panel.readAddress(),
              panel.extWriteAddress(), panel.extReadAddress()})
            QCOMPARE(f->text(), QStringLiteral("0"));
        QCOMPARE(panel.extWriteData()->text(), QStringLiteral("00"));
        QCOMPARE(panel.extReadLength()->text(), QStringLiteral("1"));
        QCOMPARE(panel.channel(), 0);
        QCOMPARE(panel.clock(), 100000);
        QCOMPARE(panel.channelDropdown()->count(), 8);
        QCOMPARE(panel.clockDropdown()->itemText(3), QStringLiteral("1KHz"));
        QCOMPARE(panel.dataFormat(), QStringLiteral("十六进制"));
        QVERIFY(!panel.regClearButton()->isEnabled());
        QCOMPARE(panel.regResultField()->placeholderText(), QStringLiteral("读取结果将显示在这里"));
        // The placeholder shows the range in the current format: 00~1F here, 0~31 after the switch
        // to decimal below.
        QCOMPARE(panel.writeAddress()->edit()->placeholderText(), QStringLiteral("00~1F"));
        QCOMPARE(panel.reg0Value()->edit()->placeholderText(), QStringLiteral("00~7F"));

        // The live check follows the typing.
        panel.writeAddress()->setText(QStringLiteral("20"));
        QCOMPARE(panel.writeAddress()->errorText(), QStringLiteral("请输入有效的寄存器地址"));
        panel.writeAddress()->setText(QStringLiteral("1F"));
        QCOMPARE(panel.writeAddress()->errorText(), QString());
        // This invalid id stays in the field on purpose: the lines below check that it survives
        // the format switch and that its error text is translated.
        panel.usidField()->setText(QStringLiteral("16"));
        QCOMPARE(panel.usidField()->errorText(), QStringLiteral("请输入有效的从机地址（0~15）"));

        // A format switch empties every value field (not the slave id).
        QComboBox *format = panel.formatDropdown();
        // QComboBox emits activated() only for a choice made by the user, not for
        // setCurrentIndex(). The test therefore sets the index first and then emits the signal
        // itself, as a click would.
        format->setCurrentIndex(1);
        emit format->activated(1);
        QCOMPARE(panel.dataFormat(), QStringLiteral("十进制"));
        QCOMPARE(panel.writeAddress()->text(), QString());
        QCOMPARE(panel.extReadLength()->text(), QString());
        QCOMPARE(panel.usidField()->text(), QStringLiteral("16"));
        QCOMPARE(panel.writeAddress()->edit()->placeholderText(), QStringLiteral("0~31"));

        // English: the texts, and the title of the tab stays as it was joined.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.operationButtons()[kRegRead]->text(), QStringLiteral("Read"));
        QCOMPARE(panel.formatDropdown()->currentText(), QStringLiteral("十进制"));
        // The error was already showing when the language changed, so it has to be translated
        // without any new typing.
        QCOMPARE(panel.usidField()->errorText(),
                 QStringLiteral("Enter a valid slave address (0–15)"));
        // A text with no translation comes back from tr() unchanged.
        QCOMPARE(l10n::tr(QStringLiteral("MIPI RFFE-SN:12345")),
                 QStringLiteral("MIPI RFFE-SN:12345"));
        QCOMPARE(mipiRffeTabId(12345), QStringLiteral("mipi_rffe_panel_12345"));
    }

    // Each check stops its operation before any worker starts.
    void checksBeforeTheWorker_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("usid");
        QTest::addColumn<QString>("first");   // the button's first field
        QTest::addColumn<QString>("second");  // its second field ("" when it has one)
        QTest::addColumn<QString>("message");
        QTest::newRow("usid out of range") << int(kRegRead) << "0x10"
                                           << "1"
                                           << ""
                                           << "请输入有效的从机地址（0~15）";
        QTest::newRow("usid no number") << int(kReg0) << "abc"
                                        << "1"
                                        << ""
                                        << "请输入有效的从机地址（0~15）";
        QTest::newRow("reg0 beyond 7 bits") << int(kReg0) << "1"
                                            << "80"
                                            << ""
                                            << "请输入有效的寄存器0数据（0~127）";
        // Each row has a single wrong input, so the message can come from one check only. Here
        // hexadecimal 20 is address 32, while the slave id and the value 01 are fine.
        QTest::newRow("address 32") << int(kRegWrite) << "1"
                                    << "20"
                                    << "01"
                                    << "请输入有效的寄存器地址";
        QTest::newRow("value empty") << int(kRegWrite) << "1"
                                     << "1F"
                                     << ""
                                     << "请输入有效的字节值";
        // 100 is 256 in hexadecimal. An extended address is checked as a byte, so it gets the byte
        // message and not the one for register addresses.
        QTest::newRow("ext address") << int(kExtWrite) << "1"
                                     << "100"
                                     << "01"
                                     << "请输入有效的字节值";
        QTest::newRow("ext data 17") << int(kExtWrite) << "1"
                                     << "0"
                                     << "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"
                                     << "请输入有效的数据（最多16个字节）";
        // Blanks alone pass the live check but leave nothing to write, so the button refuses them
        // with a message of its own, without the 16-byte limit.
        QTest::newRow("ext data empty") << int(kExtWrite) << "1"
                                        << "0"
                                        << "  "
                                        << "请输入有效的数据";
        QTest::newRow("length 17") << int(kExtRead) << "1"
                                   << "0"
                                   << "17"
                                   << "请输入有效的读取长度（1~16）";
    }
    void checksBeforeTheWorker() {
        QFETCH(int, button);
        QFETCH(QString, usid);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, message);
        MipiRffePanel panel(5);
        panel.usidField()->setText(usid);
        // Only the fields of the pressed button are filled in; the others keep their start values.
        // Operations with one field ignore the second text.
        switch (button) {
            case kReg0:
                panel.reg0Value()->setText(first);
                break;
            case kRegWrite:
                panel.writeAddress()->setText(first);
                panel.writeValue()->setText(second);
                break;
            case kRegRead:
                panel.readAddress()->setText(first);
                break;
            case kExtWrite:
                panel.extWriteAddress()->setText(first);
                panel.extWriteData()->setText(second);
                break;
            case kExtRead:
                panel.extReadAddress()->setText(first);
                panel.extReadLength()->setText(second);
                break;
        }
        // Taken before the click and compared afterwards, so threads left over from earlier work
        // do not matter, only new ones.
        const int threads = worker::WorkerRegistry::instance().liveThreads();
        QTest::mouseClick(panel.operationButtons()[button], Qt::LeftButton);
        // There is no wait between the click and this line: the refusal has to happen inside the
        // click itself.
        QVERIFY(!panel.isBusy());
        QCOMPARE(panel.lastNotice(), message);
        QVERIFY(panel.lastNoticeIsError());
        QCOMPARE(worker::WorkerRegistry::instance().liveThreads(), threads);
    }

    void networkBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        iic_test::Sim sim;
        // The board has to be up before the panel looks for it. Its address lies in the subnet
        // given to the scan below, and what the simulator printed becomes the failure message.
        QVERIFY2(sim.start({"--boards", "1", "--sn", QString::number(kNetSn), "--model", "VK2410",
                            "--net", iic_test::ownSubnet(79) + ".1"}),
                 sim.said().constData());
        QVERIFY(iic_test::loadRealLibrary());
        ffi::netDeviceSetScanSubnet(iic_test::ownSubnet(79));
        // All 16 ids are tried on this transport; the child runs for the other transports use 0, 8
        // and 15.
        QList<int> everySlave;
        for (int id = 0; id <= 15; ++id) everySlave.append(id);
        checkRegisters(kNetSn, everySlave);

        // A channel the board lacks: the board refuses the bus set-up before
        // the read, and the failure names the operation once, then the
        // library's text and code.
        MipiRffePanel panel(kNetSn);
        // The dropdown offers eight channels whatever the board has, so this choice gets past the
        // panel and fails only at the board. As with the format, activated() has to be emitted by
        // hand.
        panel.channelDropdown()->setCurrentIndex(5);
        emit panel.channelDropdown()->activated(5);
        QCOMPARE(panel.channel(), 5);
        press(panel, kRegRead);
        QVERIFY(panel.lastNoticeIsError());
        QVERIFY2(panel.lastNotice().startsWith(
                     QStringLiteral("读寄存器失败: Exception: RFFE_Init error: Exception: -150")),
                 qPrintable(panel.lastNotice()));
        // The prefix check above would also pass if the prefix were doubled; counting it rules
        // that out.
        QCOMPARE(panel.lastNotice().count(QStringLiteral("读寄存器失败")), 1);
        QCOMPARE(panel.regReadResult(), QString());
        // A refused write is an error too, never "寄存器写入成功".
        panel.writeAddress()->setText(QStringLiteral("5"));
        panel.writeValue()->setText(QStringLiteral("1"));
        press(panel, kRegWrite);
        QVERIFY(panel.lastNoticeIsError());
        QVERIFY2(panel.lastNotice().startsWith(QStringLiteral("写寄存器失败: ")),
                 qPrintable(panel.lastNotice()));
        // Channel 5 is still selected, so the extended read with its start values (address 0,
        // length 1) fails as well, now with the English prefix.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        press(panel, kExtRead);
        QVERIFY2(
            panel.lastNotice().startsWith(QStringLiteral("Failed to read extended register: ")),
            qPrintable(panel.lastNotice()));
        // Failed operations have to give the device back just as successful ones do.
        QCOMPARE(ffi::deviceUsers(kNetSn), 0);
    }

    void otherTransports_data() {
        // The option text has to match the one given to boardChild() in main(), since it selects
        // the child's work when this program is started again.
        vkt_test::addTransportRows({kUsbSn}, {kSerialSn}, QStringLiteral("--board-child"));
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestMipiRffePanel>(
        argc, argv,
        {vkt_test::boardChild(QStringLiteral("--board-child"), [](int sn, const QString &) {
            // Runs in the child process with the serial number it was given. The list covers both
            // ends of the slave id range and the panel's default of 8.
            checkRegisters(sn, {0, 8, 15});
        })});
}

#include "test_mipi_rffe_panel.moc"
