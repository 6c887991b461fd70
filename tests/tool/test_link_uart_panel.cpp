// The link settings tab: baud and summary texts, the firmware hint chosen by
// the library's code (a scripted library gives the codes), a parity outside
// the offered values that is never written back, and reads and writes
// through the buttons against simulated boards on every transport; the
// serial-link board follows its new settings and is read back at them.
#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "l10n/l10n.h"
#include "support/other_transports.h"
#include "utils/app_log.h"
#include "widgets/link_uart/link_uart_format.h"
#include "widgets/link_uart/link_uart_logic.h"
#include "widgets/link_uart/link_uart_opener.h"
#include "widgets/link_uart/link_uart_ui.h"

#include "test_firmware_support.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLibrary>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vkt_test;

namespace {

// Drops the library in use before opening the scripted one, so that later calls go to the new one.
// The path is set at build time and is split into a name and a folder, as openLibvelkorinFile
// takes lists of both.
bool loadFake() {
    ffi::resetContext();
    const QFileInfo file(QStringLiteral(VKT_FAKE_LIBRARY));
    return ffi::openLibvelkorinFile({file.fileName()}, {file.absolutePath()});
}

// Sets the result that the scripted library returns for the export of that name. Call it only
// after loadFake has succeeded: the function is looked up in the library loaded at that moment,
// and the pointer is called as it comes.
void fakeResult(const char *name, int r) {
    auto fn = reinterpret_cast<void (*)(const char *, int)>(
        ffi::loadedLibrary()->resolve("fake_set_result"));
    fn(name, r);
}
void fakeReset() { reinterpret_cast<void (*)()>(ffi::loadedLibrary()->resolve("fake_reset"))(); }

QString summary(std::uint32_t baud, int parity, int stop, int flow) {
    return link_uart::formatLinkSummary(ffi::LinkUartConfig{baud, parity, stop, flow});
}

// Processes events until the panel is idle. A timeout is recorded as a failure but leaves only
// this helper, so the callers go on to their own checks.
void waitRun(LinkUartPanel &panel) { QTRY_VERIFY_WITH_TIMEOUT(!panel.isRunning(), 60000); }

// Fields are found by object name. A changed name gives a null pointer, which the callers use
// without a check, so names in the panel and here must change together.
QComboBox *combo(LinkUartPanel &p, const char *name) {
    return p.findChild<QComboBox *>(QLatin1String(name));
}
QPushButton *button(LinkUartPanel &p, const char *name) {
    return p.findChild<QPushButton *>(QLatin1String(name));
}

// Reads at creation, applies new settings through the fields and the
// button, reads them back, restores the factory settings.
void readApplyRestore(int sn, const ffi::LinkUartConfig &initial) {
    // Creating the panel starts the first read. Its reply is handled in the event loop, so the
    // busy state can be checked below without a race.
    LinkUartPanel panel(sn);
    panel.show();
    QVERIFY(panel.isRunning());  // the read at creation
    QCOMPARE(button(panel, "linkUartRead")->text(), QStringLiteral("读取中..."));
    QVERIFY(!combo(panel, "linkUartBaud")->isEnabled());
    waitRun(panel);
    QVERIFY2(panel.errorText().isEmpty(), qPrintable(panel.errorText()));
    QCOMPARE(panel.current(), std::optional<ffi::LinkUartConfig>(initial));
    QCOMPARE(panel.summaryText(), link_uart::formatLinkSummary(initial));

    // Values are chosen by the data of the item and not by its position or text. findData gives -1
    // for a value that is not offered; that would clear the selection, and the checks after the
    // write would fail.
    combo(panel, "linkUartBaud")
        ->setCurrentIndex(combo(panel, "linkUartBaud")->findData(qulonglong(460800)));
    combo(panel, "linkUartParity")->setCurrentIndex(combo(panel, "linkUartParity")->findData(1));
    combo(panel, "linkUartStopBits")
        ->setCurrentIndex(combo(panel, "linkUartStopBits")->findData(2));
    combo(panel, "linkUartFlow")->setCurrentIndex(combo(panel, "linkUartFlow")->findData(0));
    QTest::mouseClick(button(panel, "linkUartApply"), Qt::LeftButton);
    QVERIFY(panel.isRunning());
    // The notice is visible only because the panel was shown above.
    QVERIFY(panel.findChild<QLabel *>(QStringLiteral("linkUartSwitching"))->isVisible());
    QCOMPARE(button(panel, "linkUartApply")->text(), QStringLiteral("应用中..."));
    waitRun(panel);
    QVERIFY2(panel.errorText().isEmpty(), qPrintable(panel.errorText()));
    // Parity 1 is odd, and flow 0 is none. The text appears only once the write is over and the
    // board answers again.
    QCOMPARE(panel.successText(), QStringLiteral("已改成 460800 · 奇校验 · 2 · 无，并重新连上"));
    QCOMPARE(panel.summaryText(), QStringLiteral("460800 · 奇校验 · 2 · 无"));

    // The success text could come from the selections alone. A separate read shows what the board
    // really holds now.
    QTest::mouseClick(button(panel, "linkUartRead"), Qt::LeftButton);
    waitRun(panel);
    // The extra parentheses are needed: the preprocessor would otherwise take the commas inside
    // the braces as separators of macro arguments.
    QCOMPARE(panel.current(),
             (std::optional<ffi::LinkUartConfig>(ffi::LinkUartConfig{460800, 1, 2, 0})));
    // A new action clears the message of the last one, so an old success is not taken for the
    // result of this read.
    QCOMPARE(panel.successText(), QString());

    QTest::mouseClick(button(panel, "linkUartFactory"), Qt::LeftButton);
    // The factory button both fills the fields and starts the write. The selection is checked
    // before the wait, so it must change in the click itself and not with the reply.
    QCOMPARE(panel.selectedBaud(), 2000000u);
    QCOMPARE(panel.selectedParity(), std::optional<int>(2));
    waitRun(panel);
    QVERIFY2(panel.errorText().isEmpty(), qPrintable(panel.errorText()));
    QCOMPARE(panel.successText(),
             QStringLiteral("已改成 2 Mbps · 偶校验 · 1 · RTS/CTS，并重新连上"));
    QTest::mouseClick(button(panel, "linkUartRead"), Qt::LeftButton);
    waitRun(panel);
    QCOMPARE(panel.current(), std::optional<ffi::LinkUartConfig>(link_uart::factorySettings()));
    // Five runs have used the board by now, and none of them may leave it open.
    QCOMPARE(ffi::deviceUsers(sn), 0);
}

}  // namespace

class TestLinkUartPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;

  private slots:
    void initTestCase() { beginPanelTests(dir_, &inTestNetwork_); }
    // Runs before each test and data row, because firmwareHintByCode leaves the scripted library
    // loaded, and the board tests need the real one.
    void init() { useRealLibraryInTestNetwork(inTestNetwork_); }
    // Two languages have to be reset: the preference for the interface, and the one that
    // firmwareHintByCode binds to this thread for the worker's code.
    void cleanup() {
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        l10n::AppLocalization::bindWorkerLocale(QStringLiteral("zh"));
    }

    // The opener's failures are ignored without a log line.
    void openerFailsSilently() {
        // Stands in for the tab area and fails like a full one. It deletes the content before
        // throwing, since the caller has handed the widget over and nobody else would free it.
        struct FailingTabs : vkt_test::RecordingTabs {
            void createTab(const QString &, const QString &, const QVariantList &, QWidget *content,
                           const QIcon &) override {
                ++creates;
                delete content;
                throw std::runtime_error("no room for another tab");
            }
        } tabs;
        // Removes the old log first, so that a line left by an earlier test cannot be taken for
        // one written here.
        QFile::remove(AppLog::filePath());
        openLinkUartPanel(5);
        // Shows that the opener really reached the failing call; without it the test would also
        // pass if nothing had been opened.
        QCOMPARE(tabs.creates, 1);
        QVERIFY(tabs.tabs.empty());
        QFile log(AppLog::filePath());
        // A log file that does not exist counts as empty, which is a good result here.
        const QByteArray text = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        QVERIFY2(!text.contains("no room for another tab"), text.constData());
    }

    // The rows show the rule: from a million on the rate is in Mbps, below that multiples of 1000
    // are in kbps, and other rates stay as plain digits. So 500000 is "500 kbps", but 460800 is
    // not a multiple of 1000 and stays "460800".
    void bauds_data() {
        QTest::addColumn<uint>("baud");
        QTest::addColumn<QString>("text");
        QTest::newRow("9600") << 9600u << "9600";
        QTest::newRow("115200") << 115200u << "115200";
        QTest::newRow("460800") << 460800u << "460800";
        QTest::newRow("500000") << 500000u << "500 kbps";
        QTest::newRow("921600") << 921600u << "921600";
        QTest::newRow("1000000") << 1000000u << "1 Mbps";
        QTest::newRow("1500000") << 1500000u << "1.5 Mbps";
        QTest::newRow("2000000") << 2000000u << "2 Mbps";
        QTest::newRow("999") << 999u << "999";
        QTest::newRow("3000") << 3000u << "3 kbps";
    }
    void bauds() {
        QFETCH(uint, baud);
        QFETCH(QString, text);
        QCOMPARE(link_uart::formatLinkBaud(baud), text);
    }

    void summaries() {
        QCOMPARE(link_uart::formatLinkSummary(link_uart::factorySettings()),
                 QStringLiteral("2 Mbps · 偶校验 · 1 · RTS/CTS"));
        // Codes outside the known ones still give a readable line: parity 3 reads as no parity and
        // flow 2 as none, while the stop bits are shown as the bare number, here 0.
        QCOMPARE(summary(921600, 3, 0, 2), QStringLiteral("921600 · 无校验 · 0 · 无"));
        QCOMPARE(summary(9600, 1, 2, 0), QStringLiteral("9600 · 奇校验 · 2 · 无"));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(link_uart::formatLinkSummary(link_uart::factorySettings()),
                 QStringLiteral("2 Mbps · Even parity · 1 · RTS/CTS"));
        QCOMPARE(summary(115200, 0, 1, 0), QStringLiteral("115200 · No parity · 1 · None"));
    }

    // The hint for old firmware follows the library's code, not the digits
    // somewhere in a text; it is in the worker's language.
    void firmwareHintByCode_data() {
        QTest::addColumn<QByteArray>("exportName");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("error");
        const QString hint = QStringLiteral("设备没有接受这个参数。请确认固件是 v4.7.0 或更新。");
        QTest::newRow("set refused") << QByteArray("MISC_SetLinkUart") << -5000 << "zh" << hint;
        QTest::newRow("get refused, English")
            << QByteArray("MISC_GetLinkUart") << -5000 << "en"
            << "The device rejected these settings. Update the firmware to v4.7.0 or newer.";
        // The text of -12550 contains 255, and that of -50001 contains -5000. A search in the
        // message would give the firmware hint for both; only the comparison of the code itself
        // keeps them apart.
        QTest::newRow("a code with 255 in it") << QByteArray("MISC_SetLinkUart") << -12550 << "zh"
                                               << "Exception: -12550";
        QTest::newRow("a code with -5000 in it") << QByteArray("MISC_SetLinkUart") << -50001 << "zh"
                                                 << "Exception: -50001";
        QTest::newRow("link lost") << QByteArray("MISC_SetLinkUart") << -14004 << "zh"
                                   << "Exception: -14004";
    }
    void firmwareHintByCode() {
        QFETCH(QByteArray, exportName);
        QFETCH(int, result);
        QFETCH(QString, language);
        QFETCH(QString, error);
        QVERIFY(loadFake());
        fakeReset();
        // The order matters: load the library, clear what an earlier row scripted, then set the
        // result for this row.
        fakeResult(exportName.constData(), result);
        // runLink is called directly on this thread, so the language of its messages is the one
        // bound here.
        l10n::AppLocalization::bindWorkerLocale(language);
        link_uart::Args args;
        args.sn = 7;
        // The action must match the scripted export, or runLink would call the other function and
        // never meet the scripted result.
        args.action =
            exportName.startsWith("MISC_Set") ? link_uart::Action::Set : link_uart::Action::Get;
        args.settings = link_uart::factorySettings();
        // Reports sent through the callback are dropped; only the final reply is checked.
        const QVariantMap reply = link_uart::runLink(args, [](const QVariantMap &) {});
        QCOMPARE(reply.value(QStringLiteral("error")).toString(), error);
        // A failed call must close the board as well.
        QCOMPARE(ffi::deviceUsers(7), 0);
    }

    // What a board reports outside the offered values selects a safe value or
    // nothing; a parity that selects nothing is never written back.
    void valuesOutsideTheOffer() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        LinkUartPanel panel(ownSn(61000000));  // no such board: the first read fails
        waitRun(panel);
        QVERIFY(panel.errorText().startsWith(QStringLiteral("读取连接参数失败: ")));
        // The reply is handed over directly, as if a board had sent it. The summary shows these
        // values as reported, while the fields fall back: baud to 2000000, stop bits to 1, flow to
        // 0, and parity to no selection.
        panel.handleReply(link_uart::Action::Get,
                          {{"baud", 921600}, {"parity", 3}, {"stopBits", 0}, {"flow", 2}});
        QCOMPARE(panel.summaryText(), QStringLiteral("921600 · 无校验 · 0 · 无"));
        QCOMPARE(panel.selectedBaud(), 2000000u);
        QCOMPARE(panel.selectedParity(), std::nullopt);
        QCOMPARE(combo(panel, "linkUartParity")->currentText(), QString());
        QCOMPARE(panel.selectedStopBits(), 1);
        QCOMPARE(panel.selectedFlow(), 0);
        // With no parity selected the click is refused before a worker starts, so the error is
        // there at once and no wait is needed.
        QTest::mouseClick(button(panel, "linkUartApply"), Qt::LeftButton);
        QVERIFY(!panel.isRunning());
        QCOMPARE(panel.errorText(), QStringLiteral("修改连接参数失败: 请先选择校验方式"));
        // A refused write keeps the selections and the settings last read.
        panel.handleReply(link_uart::Action::Set, {{"error", "x"}});
        QCOMPARE(panel.errorText(), QStringLiteral("修改连接参数失败: x"));
        QCOMPARE(panel.summaryText(), QStringLiteral("921600 · 无校验 · 0 · 无"));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        // The open panel takes over the new language in its list items and buttons, without being
        // created again.
        QCOMPARE(combo(panel, "linkUartStopBits")->currentText(), QStringLiteral("1 bit"));
        QCOMPARE(button(panel, "linkUartFactory")->text(), QStringLiteral("Factory settings"));
    }

    void networkBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(62000000);
        Sim sim;
        QVERIFY2(sim.start({"--sn", QString::number(sn), "--net", ownSubnet() + ".30"}),
                 sim.said().constData());
        // The starting settings given here must match those of a fresh network board, as the first
        // read compares them.
        readApplyRestore(sn, ffi::LinkUartConfig{115200, 0, 1, 0});
        // What the board took: baud high byte first, parity, stop bits, flow.
        QCOMPARE(ofClass(sim.requests(sn), 0, 12),
                 (QStringList{"0 12 00070800010200", "0 12 001e8480020101"}));
    }

    void otherTransports_data() {
        // The two transports need separate options, because their boards start with different
        // settings, and the child has to know which to expect.
        vkt_test::addTransportRows({ownSn(63000000)}, {ownSn(64000000)},
                                   QStringLiteral("--usb-child"), QStringLiteral("--serial-child"));
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    // A USB board starts at 115200 baud; a serial-link board at the factory
    // settings the link itself runs at.
    return runTestProgram<TestLinkUartPanel>(
        argc, argv,
        {boardChild(QStringLiteral("--usb-child"),
                    [](int sn, const QString &) {
                        ::readApplyRestore(sn, ffi::LinkUartConfig{115200, 0, 1, 0});
                    }),
         boardChild(QStringLiteral("--serial-child"), [](int sn, const QString &) {
             ::readApplyRestore(sn, link_uart::factorySettings());
         })});
}

#include "test_link_uart_panel.moc"
