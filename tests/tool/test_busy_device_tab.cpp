// The busy-device tab and its opener: what it shows for busy USB and network
// boards, in both languages, and that opening replaces an open tab.
#include "l10n/l10n.h"
#include "services/device_info.h"
#include "support/board_setup.h"
#include "support/value_cell.h"
#include "utils/app_log.h"
#include "widgets/busy_device/busy_device_opener.h"
#include "widgets/busy_device/busy_device_tab.h"
#include "widgets/common/tab_manager.h"
#include "widgets/device_info/device_info_opener.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <stdexcept>

namespace {

// The tab work area as the openers see it: records what they do, shows an
// open tab instead of a second one, and can refuse a new tab.
class RecordingTabs : public vkt_test::RecordingTabs {
  public:
    RecordingTabs() { deleteOnClose = true; }

    // Takes charge of content on every path: it is deleted here or passed on to the base. The two
    // early exits count the attempt themselves, since they never reach the base.
    void createTab(const QString &id, const QString &title, const QVariantList &args,
                   QWidget *content, const QIcon &icon) override {
        if (failCreate) {
            ++creates;
            delete content;
            throw std::runtime_error("no room for another tab");
        }
        // A second tab with the same id is dropped and the old one stays. An opener that wants
        // fresh content must therefore close the old tab first, which opener() verifies.
        if (tabs.count(id) != 0) {  // the real work area shows the open tab instead
            ++creates;
            delete content;
            return;
        }
        vkt_test::RecordingTabs::createTab(id, title, args, content, icon);
    }
    // Notes the id before forwarding, so a test can tell a replaced tab from one that was merely
    // left open.
    void closeTab(const QString &id, int pane) override {
        closed << id;
        vkt_test::RecordingTabs::closeTab(id, pane);
    }

    // Null when the tab's content is not a BusyDevicePanel, so callers verify the pointer before
    // using it.
    BusyDevicePanel *panel(const QString &id) const {
        return qobject_cast<BusyDevicePanel *>(tabContent(id));
    }

    QStringList closed;
    bool failCreate = false;
};

// Fields are filled by position, so the order must match DeviceInfo. The second value, 1 here and
// 2 in busyNetwork, tells the two kinds of board apart.
DeviceInfo busyUsb(int sn, const QString &model) {
    return DeviceInfo{sn, 1, model, "", 0, true, "", ""};
}

DeviceInfo busyNetwork(int sn, const QString &model, const QString &fw, const QString &owner,
                       const QString &ip) {
    // The numeric version is derived from the same text that is stored beside it, so the two
    // cannot disagree.
    return DeviceInfo{sn, 2, model, fw, parseFirmwareVersion(fw), true, owner, ip};
}

using Rows = QList<QPair<QString, QString>>;

}  // namespace

class TestBusyDeviceTab : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        AppLog::setDirectoryForTesting(dir_.path());
    }
    // Tests that switch to English do not switch back themselves; this runs after each of them and
    // after every data row.
    void cleanup() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }

    void rows_data() {
        QTest::addColumn<DeviceInfo>("device");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        const QString usbFirst =
            QStringLiteral("这台 USB 设备正被其它程序使用，暂时不能使用功能。");
        const QString usbSecond = QStringLiteral("关闭占用它的程序后，重新扫描即可使用。");
        const QString tcpFirst = QStringLiteral("该 TCP 端口已被占用，暂时不能使用功能。");
        // For this placeholder number the serial number row is left out altogether, and only the
        // model remains.
        QTest::newRow("usb, placeholder serial number")
            << busyUsb(-2000000000, "USB 设备") << Rows{{"型号", "USB 设备"}} << usbFirst
            << usbSecond;
        // A USB board gets no firmware or address row, although both fields are empty in the
        // record; a network board shows them as unknown.
        QTest::newRow("usb, serial number")
            << busyUsb(20240512, "VK2420") << Rows{{"序列号", "20240512"}, {"型号", "VK2420"}}
            << usbFirst << usbSecond;
        // Two addresses are involved: the board's own appears in the rows, the one occupying it in
        // the second notice line.
        QTest::newRow("network, all known")
            << busyNetwork(77, "VK2490", "4.6.0", "10.213.7.9", "10.213.7.60")
            << Rows{{"序列号", "77"},
                    {"型号", "VK2490"},
                    {"固件", "4.6.0"},
                    {"IP 地址", "10.213.7.60"}}
            << tcpFirst << "占用者  10.213.7.9";
        QTest::newRow("network, nothing known")
            << busyNetwork(78, "网口设备", "", "", "")
            << Rows{{"序列号", "78"}, {"型号", "网口设备"}, {"固件", "未知"}, {"IP 地址", "未知"}}
            << tcpFirst << "占用者  未知";
        // Texts from the network are plain text on one line, and capped.
        QTest::newRow("network, hostile texts")
            << busyNetwork(79, "<img src=x>", "4.6\n0", "<a href='x'>me</a>\r\nline",
                           QString(300, 'a'))
            << Rows{{"序列号", "79"},
                    {"型号", "<img src=x>"},
                    {"固件", "4.6 0"},
                    {"IP 地址", QString(63, 'a') + QChar(0x2026)}}
            << tcpFirst << "占用者  <a href='x'>me</a>  line";
    }
    void rows() {
        QFETCH(DeviceInfo, device);
        QFETCH(Rows, rows);
        QFETCH(QString, first);
        QFETCH(QString, second);
        BusyDevicePanel panel(device);
        // For the last data row, each line break character becomes one space, so "\r\n" leaves
        // two. The 300 letters are cut to 63 plus an ellipsis, 64 characters in all.
        QCOMPARE(panel.rows(), rows);
        QCOMPARE(panel.noticeFirstLine(), first);
        QCOMPARE(panel.noticeSecondLine(), second);
        // Checks every label in the panel, not just the value cells, so that a model such as "<img
        // src=x>" can never be rendered as markup.
        for (QLabel *label : panel.findChildren<QLabel *>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // A screen reader says what each value cell shows, with its row as the
    // description; the row label alone said "序列号" where the screen showed
    // the number.
    void valueCellsReadAsShown() {
        BusyDevicePanel panel(busyNetwork(78, "VK2490", "4.7.1", "", "10.0.0.9"));
        // One panel goes through both languages, so its cells and their descriptions have to
        // follow a switch made after construction.
        for (auto language : {l10n::LocalePreference::zh, l10n::LocalePreference::en}) {
            l10n::AppLocalization::applyPreference(language);
            // Read again after each switch, because the row labels change with the language.
            const Rows rows = panel.rows();
            // Without this an empty list would skip the loop and the test would pass with nothing
            // checked.
            QCOMPARE(rows.size(), 4);
            for (const auto &[row, value] : rows) {
                // The helper returns an empty string for a match and otherwise a text that serves
                // as the failure message.
                const QString wrong = vkt_test::valueCellMismatch(panel, value, row);
                QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            }
        }
    }

    void english() {
        // Both panels are built in Chinese before the switch, so this tests updating live panels
        // and not only creating them in English.
        BusyDevicePanel network(busyNetwork(78, "VK2490", "", "", ""));
        BusyDevicePanel usb(busyUsb(5, "VK2410"));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(network.rows(), (Rows{{"Serial number", "78"},
                                       {"Model", "VK2490"},
                                       {"Firmware", "Unknown"},
                                       {"IP address", "Unknown"}}));
        QCOMPARE(network.noticeFirstLine(),
                 QStringLiteral("This TCP port is in use, so the functions are unavailable."));
        QCOMPARE(network.noticeSecondLine(), QStringLiteral("Client  Unknown"));
        QCOMPARE(
            usb.noticeFirstLine(),
            QStringLiteral(
                "Another program is using this USB device, so the functions are unavailable."));
        QCOMPARE(usb.noticeSecondLine(),
                 QStringLiteral("Close the program that is using it, then scan again."));
    }

    void opener_data() {
        QTest::addColumn<DeviceInfo>("device");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("shown");
        // The negative number goes into the id unchanged, but the title is just the model, with no
        // arguments.
        QTest::newRow("usb placeholder")
            << busyUsb(-2000000001, "USB 设备") << "busy_device_-2000000001"
            << "USB 设备" << QVariantList{} << "USB 设备";
        // The title is stored as a template with its argument kept apart; "shown" is the text
        // after {0} has been filled in.
        QTest::newRow("usb with serial number")
            << busyUsb(9, "VK2410") << "busy_device_9"
            << "设备信息-SN:{0}" << QVariantList{9} << "设备信息-SN:9";
        QTest::newRow("network") << busyNetwork(10, "VK2490", "", "", "") << "busy_device_10"
                                 << "设备信息-SN:{0}" << QVariantList{10} << "设备信息-SN:10";
    }
    void opener() {
        QFETCH(DeviceInfo, device);
        QFETCH(QString, id);
        QFETCH(QString, title);
        QFETCH(QVariantList, args);
        QFETCH(QString, shown);

        // Without a work area nothing happens.
        openBusyDevicePanel(device);

        // The same call now opens a tab, because constructing this object is what provides the
        // work area.
        RecordingTabs tabs;
        openBusyDevicePanel(device);
        QCOMPARE(tabs.getAllTabIds(), QStringList{id});
        QCOMPARE(tabs.tabs[id].title, title);
        QCOMPARE(tabs.tabs[id].args, args);
        QCOMPARE(tabs.getTabTitle(id).value_or(QString()), shown);
        QVERIFY(tabs.panel(id));
        QCOMPARE(tabs.panel(id)->device(), device);

        // Opening it again replaces the tab with one built from the newer record.
        DeviceInfo newer = device;
        // The serial number is unchanged, so the newer record maps to the same tab id.
        newer.model = QStringLiteral("VK2480");
        openBusyDevicePanel(newer);
        // A single entry shows that the first opening closed nothing and the second closed the old
        // tab.
        QCOMPARE(tabs.closed, QStringList{id});
        // Merely switching to the open tab would leave the outdated record on screen.
        QCOMPARE(tabs.switched, QStringList{});
        QCOMPARE(tabs.creates, 2);
        QCOMPARE(tabs.getAllTabIds(), QStringList{id});
        // Had the new tab been created before the old one closed, createTab would have discarded
        // it and this would still be the old model.
        QCOMPARE(tabs.panel(id)->device().model, QStringLiteral("VK2480"));
    }

    // The busy tab and the information tab of one board have different ids.
    void busyAndInformationTabsDiffer() {
        // Tabs are keyed by id, so equal ids would let one kind of tab stand in for the other.
        QCOMPARE(busyDeviceTabId(5), QStringLiteral("busy_device_5"));
        QCOMPARE(deviceInfoTabId(5), QStringLiteral("device_info_panel_5"));
    }

    // A failure shows nothing and goes to the tool log.
    void failureIsLogged() {
        RecordingTabs tabs;
        tabs.failCreate = true;
        // The exception thrown by createTab must not escape this call; the opener has to turn it
        // into a log entry.
        openBusyDevicePanel(busyUsb(11, "VK2410"));
        QVERIFY(tabs.tabs.empty());
        // The log lies in the temporary directory chosen in initTestCase, so the user's own log is
        // not touched.
        QFile log(AppLog::filePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Looks for the message anywhere in the file, since other entries may precede it. The
        // exception's text has to follow the prefix.
        QVERIFY(QString::fromUtf8(log.readAll())
                    .contains(QStringLiteral("创建设备信息页出现问题: no room for another tab")));
    }
};

QTEST_MAIN(TestBusyDeviceTab)
#include "test_busy_device_tab.moc"
