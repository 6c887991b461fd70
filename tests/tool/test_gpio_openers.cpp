// The openers of the digital I/O panels: each feature key of the test panel's
// cards gives one tab per board (id, title, icon, the panel with the board's
// serial number, pin or channel count and firmware version); a second open
// shows the open tab; other boards and other keys get tabs of their own; with
// no tab work area nothing happens.
//
// Two of the panels read their board as soon as they exist (the 4-in/4-out
// DIO preset, the IO voltage), and a worker scans for a board the library
// does not know, so the test runs only inside the private test network.
#include "test_gpio_sim.h"

#include "providers/settings_provider.h"
#include "screens/panel_registrations.h"
#include "utils/app_log.h"
#include "widgets/common/panel_openers.h"
#include "widgets/dio/dio_ui.h"
#include "widgets/gpio/gpio_ui.h"
#include "widgets/port_level/port_level_ui.h"
#include "widgets/poweron_io/poweron_dio_ui.h"
#include "widgets/poweron_io/poweron_gpio_ui.h"

#include <QApplication>
#include <QTemporaryDir>

using namespace dio_test;

namespace {

// Builds the device record by hand, so the openers get a board without any scan having found one.
// Only these four fields are set. The firmware number decides how the power-on panels behave:
// 0x03060000 gives the current form, 0 the legacy one.
DeviceInfo board(int sn, std::int64_t firmware) {
    DeviceInfo d;
    d.sn = sn;
    d.deviceType = kDeviceTypeNetwork;
    d.model = QStringLiteral("VK2410");
    d.firmwareVersionNumber = firmware;
    return d;
}

}  // namespace

// The temporary directory is a member, so the log and settings paths handed out in initTestCase()
// stay valid through all the tests. Tab areas are local to each test instead, which lets the last
// test start with none.
class TestGpioOpeners : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    // Qt Test runs this once, before the first test. The paths are redirected before anything is
    // loaded or opened, so logs and settings land in the temporary directory and not in the user's
    // own.
    void initTestCase() {
        // If the directory could not be created, its path would be empty and the log path below
        // would become "/logs" at the root of the disk.
        QVERIFY(dir_.isValid());
        AppLog::setDirectoryForTesting(dir_.path() + QStringLiteral("/logs"));
        Settings::instance().setDocumentsDirForTesting(dir_.path() + QStringLiteral("/docs"));
        Settings::instance().resetForTesting();
        QVERIFY(placeLibraryBesideProgram());
        // Fills the table that hasPanelOpener() and openPanelFor() look keys up in; the tests
        // below rely on it and do not register anything themselves.
        registerDigitalIoPanels();
    }

    // Runs after each test function and each data row. The 50 ms of event loop let queued events
    // and deferred deletions happen, so that widgets of one row are not still around when the next
    // one starts or when the last test lists all widgets.
    void cleanup() { QTest::qWait(50); }

    void oneTabPerKeyAndBoard_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("idPrefix");
        // The title is expected with its {0} still in place; the serial number travels separately,
        // in the tab's args.
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("size");  // pins or channels
        QTest::newRow("gpio_16") << "gpio_16"
                                 << "gpio_16_panel_"
                                 << "数字IO-SN:{0}" << 16;
        QTest::newRow("gpio_32") << "gpio_32"
                                 << "gpio_32_panel_"
                                 << "数字IO-SN:{0}" << 32;
        QTest::newRow("gpio_80") << "gpio_80"
                                 << "gpio_80_panel_"
                                 << "数字IO-SN:{0}" << 80;
        QTest::newRow("dio_2di2do") << "dio_2di2do"
                                    << "dio_2di2do_panel_"
                                    << "数字IO-SN:{0}" << 2;
        QTest::newRow("dio_4di4do") << "dio_4di4do"
                                    << "dio_4di4do_panel_"
                                    << "数字IO-SN:{0}" << 4;
        QTest::newRow("dio_8di8do") << "dio_8di8do"
                                    << "dio_8di8do_panel_"
                                    << "数字IO-SN:{0}" << 8;
        QTest::newRow("dio_16di16do") << "dio_16di16do"
                                      << "dio_16di16do_panel_"
                                      << "数字IO-SN:{0}" << 16;
        QTest::newRow("poweron_gpio_16") << "poweron_gpio_16"
                                         << "poweron_gpio_16_panel_"
                                         << "上电IO-SN:{0}" << 16;
        QTest::newRow("poweron_gpio_32") << "poweron_gpio_32"
                                         << "poweron_gpio_32_panel_"
                                         << "上电IO-SN:{0}" << 32;
        QTest::newRow("poweron_gpio_80") << "poweron_gpio_80"
                                         << "poweron_gpio_80_panel_"
                                         << "上电IO-SN:{0}" << 80;
        // For the power-on DIO rows the id prefix is not the key plus "_panel_": the key
        // poweron_2di2do gives poweron_dio_2di2do_panel_.
        QTest::newRow("poweron_2di2do") << "poweron_2di2do"
                                        << "poweron_dio_2di2do_panel_"
                                        << "上电IO-SN:{0}" << 2;
        QTest::newRow("poweron_4di4do") << "poweron_4di4do"
                                        << "poweron_dio_4di4do_panel_"
                                        << "上电IO-SN:{0}" << 4;
        QTest::newRow("poweron_8di8do") << "poweron_8di8do"
                                        << "poweron_dio_8di8do_panel_"
                                        << "上电IO-SN:{0}" << 8;
        QTest::newRow("poweron_16di16do") << "poweron_16di16do"
                                          << "poweron_dio_16di16do_panel_"
                                          << "上电IO-SN:{0}" << 16;
        // This panel has no pin or channel count, so the 0 is never compared.
        QTest::newRow("port_level") << "port_level"
                                    << "port_level_panel_"
                                    << "IO电压-SN:{0}" << 0;
    }
    void oneTabPerKeyAndBoard() {
        // Checked before the library is loaded or a panel exists, because some panels start
        // talking to their board on creation.
        if (!vksim::in_private_test_network()) QSKIP(kNotInTestNetwork);
        QFETCH(QString, key);
        QFETCH(QString, idPrefix);
        QFETCH(QString, title);
        QFETCH(int, size);
        QVERIFY(loadLibrary(VKT_REAL_LIBRARY));
        ffi::netDeviceSetScanSubnet(ownSubnet());
        // Has to exist before the first open: without a tab area the opener builds nothing, as the
        // last test shows.
        RecordingTabs tabs;
        const int sn = ownSn(81000000);
        QVERIFY(hasPanelOpener(key));
        // True means that the key has an opener, not that a tab appeared; the tab list below
        // proves that part.
        QVERIFY(openPanelFor(key, board(sn, 0x03060000)));
        const QString id = idPrefix + QString::number(sn);
        QCOMPARE(tabs.getAllTabIds(), QStringList{id});
        // This reference is last used before the next open adds to the tabs; the later check looks
        // the entry up again.
        const RecordingTabs::Tab &tab = tabs.tabs[id];
        QCOMPARE(tab.title, title);
        QCOMPARE(tab.args, QVariantList{sn});
        QVERIFY(!tab.icon.isNull());
        QWidget *content = tab.content;
        // The class of the panel found in the tab picks the checks. A failed cast gives null and
        // falls through to the next class, ending in QFAIL.
        if (auto *p = qobject_cast<GpioPanel *>(content)) {
            QCOMPARE(p->sn(), sn);
            QCOMPARE(p->pinCount(), size);
        } else if (auto *p = qobject_cast<DioPanel *>(content)) {
            QCOMPARE(p->sn(), sn);
            QCOMPARE(p->channels(), size);
        } else if (auto *p = qobject_cast<PoweronGpioPanel *>(content)) {
            QCOMPARE(p->sn(), sn);
            QCOMPARE(p->pinCount(), size);
            QVERIFY(!p->isLegacy());  // the firmware number reached the panel
        } else if (auto *p = qobject_cast<PoweronDioPanel *>(content)) {
            QCOMPARE(p->sn(), sn);
            // Counts outputs only, so the 2di2do row expects 2, not 4.
            QCOMPARE(p->outputs().size(), size);
            QVERIFY(!p->isLegacy());
        } else if (auto *p = qobject_cast<PortLevelPanel *>(content)) {
            QCOMPARE(p->sn(), sn);
        } else {
            QFAIL("no panel in the tab");
        }
        // Again for the same board: the open tab is shown, nothing is built.
        QVERIFY(openPanelFor(key, board(sn, 0x03060000)));
        QCOMPARE(tabs.creates, 1);
        // Exactly one entry: the first open created its tab without a recorded switch, and only
        // the second open switched.
        QCOMPARE(tabs.switched, QStringList{id});
        // Comparing the pointer shows that the panel itself was kept, not replaced by a new one
        // under the same id.
        QCOMPARE(tabs.tabs[id].content.data(), content);
        // Another board: a tab of its own.
        QVERIFY(openPanelFor(key, board(sn + 1, 0x03060000)));
        QCOMPARE(tabs.creates, 2);
        QVERIFY(tabs.isTabExist(idPrefix + QString::number(sn + 1)));
        // Workers started by the panels must end while this row's tab area still exists; a
        // leftover one would also spoil the thread count in the last test.
        QVERIFY(workersGone(60000));
    }

    // One board, four keys, four ids. dio_2di2do and poweron_2di2do share the channel layout, so
    // only their prefixes keep them apart.
    void separateTabsOfOneBoard() {
        if (!vksim::in_private_test_network()) QSKIP(kNotInTestNetwork);
        QVERIFY(loadLibrary(VKT_REAL_LIBRARY));
        RecordingTabs tabs;
        const int sn = ownSn(81000005);
        for (const char *key :
             {"poweron_gpio_32", "poweron_gpio_80", "dio_2di2do", "poweron_2di2do"})
            QVERIFY(openPanelFor(QString::fromLatin1(key), board(sn, 0)));
        const QString s = QString::number(sn);
        // The ids are expected in sorted order, not in the order of opening, where poweron_gpio_32
        // came first.
        QCOMPARE(tabs.getAllTabIds(),
                 (QStringList{"dio_2di2do_panel_" + s, "poweron_dio_2di2do_panel_" + s,
                              "poweron_gpio_32_panel_" + s, "poweron_gpio_80_panel_" + s}));
        // Unreadable firmware (0): the power-on panels act as on older firmware.
        QVERIFY(qobject_cast<PoweronGpioPanel *>(tabs.tabContent("poweron_gpio_80_panel_" + s))
                    ->isLegacy());
        QVERIFY(qobject_cast<PoweronDioPanel *>(tabs.tabContent("poweron_dio_2di2do_panel_" + s))
                    ->isLegacy());
    }

    // Needs no private network, since no panel and no worker should come into being. It relies on
    // the tab areas of the earlier tests having gone out of scope.
    void nothingWithoutATabArea() {
        QVERIFY(TabManager::current() == nullptr);
        for (const char *key : {"gpio_16", "dio_8di8do", "poweron_gpio_80", "poweron_16di16do"})
            QVERIFY(openPanelFor(QString::fromLatin1(key), board(5, 0)));
        // No panel was built.
        for (QWidget *w : QApplication::allWidgets())
            QVERIFY(!qobject_cast<GpioPanel *>(w) && !qobject_cast<DioPanel *>(w) &&
                    !qobject_cast<PoweronGpioPanel *>(w) && !qobject_cast<PoweronDioPanel *>(w));
        // The count covers the whole process, so it also fails if a worker of an earlier test is
        // still running.
        QCOMPARE(worker::WorkerRegistry::instance().liveThreads(), 0);
    }
};

// The panels are widgets and need a QApplication, which this main creates; a main without GUI
// support would not do here.
QTEST_MAIN(TestGpioOpeners)
#include "test_gpio_openers.moc"
