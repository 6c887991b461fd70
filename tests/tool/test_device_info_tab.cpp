// The device information tab: the hardware-version text a technician types,
// the tap series that opens the editor, the editor itself, the worker's reads
// and writes on a scripted library (the failures a simulated board cannot
// give), and the whole tab against a simulated network board.
//
// The tab's worker scans when the library does not know its board yet, and a
// scan broadcasts on every interface, so everything that runs the tab on the
// real library runs only inside the private test network.
#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "services/notice.h"
#include "support/board_setup.h"
#include "support/value_cell.h"
#include "utils/app_log.h"
#include "widgets/common/tab_manager.h"
#include "widgets/device_info/device_info_opener.h"
#include "widgets/device_info/device_info_tab.h"
#include "widgets/device_info/device_info_worker.h"
#include "widgets/device_info/hardware_version.h"
#include "widgets/device_info/hardware_version_dialog.h"
#include "widgets/device_info/tap_series.h"

#include "../sim/sim_netns.h"

#include <QAccessible>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <map>
#include <optional>
#include <vector>

namespace {

using vkt_test::loadLibrary;
using vkt_test::placeLibraryBesideProgram;

const char kNotInTestNetwork[] =
    "the tab's worker scans for an unknown board, and scans broadcast on every interface: run "
    "inside the private test network (scripts/lib.sh run_in_netns), which shows exactly lo, "
    "vkhost and vklan";

// The scripting exports of the fake loaded in this context.
class Fake {
  public:
    void reset() { fn<void (*)()>("fake_reset")(); }
    void result(const char *name, int r) {
        fn<void (*)(const char *, int)>("fake_set_result")(name, r);
    }
    void output(const char *name, int index, const QByteArray &bytes) {
        fn<void (*)(const char *, int, const void *, int)>("fake_set_output")(
            name, index, bytes.constData(), int(bytes.size()));
    }
    void int32(const char *name, int index, int32_t v) {
        output(name, index, QByteArray(reinterpret_cast<const char *>(&v), sizeof v));
    }
    int calls(const char *name) { return fn<int (*)(const char *)>("fake_calls")(name); }
    long long arg(const char *name, int call, int index) {
        return fn<long long (*)(const char *, int, int)>("fake_call_arg")(name, call, index);
    }

  private:
    template <class F>
    F fn(const char *name) {
        QLibrary *lib = ffi::loadedLibrary();
        QFunctionPointer p = lib ? lib->resolve(name) : nullptr;
        if (p == nullptr) qFatal("the fake library is not loaded (%s)", name);
        return reinterpret_cast<F>(p);
    }
};

using vkt_test::RecordingTabs;

using Sim = vkt_test::SimProcess;

using vkt_test::ownSubnet;

bool waitLoaded(DeviceInfoPanel &panel) {
    QDeadlineTimer deadline(120000);
    while (panel.isLoading() && !deadline.hasExpired()) QTest::qWait(20);
    return !panel.isLoading();
}

// Three quick taps on the hardware row; returns the editor they open.
HardwareVersionDialog *openEditor(DeviceInfoPanel &panel) {
    for (int i = 0; i < TapSeries::kTapsNeeded; ++i)
        QTest::mouseClick(panel.hardwareRow(), Qt::LeftButton);
    return panel.editor();
}

// Types into the editor and confirms with Enter.
void confirm(HardwareVersionDialog *editor, const QString &text) {
    editor->field()->clear();
    QTest::keyClicks(editor->field(), text);
    QTest::keyClick(editor->field(), Qt::Key_Return);
}

using Taps = QList<qint64>;
using Opens = QList<int>;

}  // namespace

class TestDeviceInfoTab : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        AppLog::setDirectoryForTesting(dir_.path());
        QVERIFY(placeLibraryBesideProgram());
        inTestNetwork_ = vksim::in_private_test_network();
    }
    void cleanup() {
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        ffi::resetContext();
    }

    // --- What the technician types ----------------------------------------

    void parseHardwareVersion_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("major");  // -1: refused
        QTest::addColumn<int>("minor");
        QTest::newRow("3.0") << "3.0" << 3 << 0;
        QTest::newRow("v3.0") << "v3.0" << 3 << 0;
        QTest::newRow("V12.255") << "V12.255" << 12 << 255;
        QTest::newRow("blanks around") << "  v1.2 " << 1 << 2;
        QTest::newRow("leading zeros") << "003.007" << 3 << 7;
        QTest::newRow("0.0") << "0.0" << 0 << 0;
        QTest::newRow("3") << "3" << -1 << 0;
        QTest::newRow("3.") << "3." << -1 << 0;
        QTest::newRow(".5") << ".5" << -1 << 0;
        QTest::newRow("3.0.1") << "3.0.1" << -1 << 0;
        QTest::newRow("256.0") << "256.0" << -1 << 0;
        QTest::newRow("3.256") << "3.256" << -1 << 0;
        QTest::newRow("3v.0") << "3v.0" << -1 << 0;
        QTest::newRow("two v") << "vv3.0" << -1 << 0;
        QTest::newRow("v alone") << "v" << -1 << 0;
        QTest::newRow("empty") << "" << -1 << 0;
        QTest::newRow("inner blank") << "3 .0" << -1 << 0;
        QTest::newRow("signs") << "+3.-0" << -1 << 0;
        QTest::newRow("huge") << "99999999999999999999.0" << -1 << 0;
        QTest::newRow("other digits") << QString::fromUtf8("٣.٠") << -1 << 0;
    }
    void parseHardwareVersion() {
        QFETCH(QString, text);
        QFETCH(int, major);
        QFETCH(int, minor);
        const std::optional<HardwareVersion> hw = parseHardwareVersionText(text);
        if (major < 0) {
            QVERIFY2(!hw, qPrintable(hw ? hw->text() : QString()));
            return;
        }
        QVERIFY(hw);
        QCOMPARE(hw->major, major);
        QCOMPARE(hw->minor, minor);
    }

    // The taps that open the editor: at most 600 ms apart, three in a row.
    void tapSeries_data() {
        QTest::addColumn<Taps>("taps");
        QTest::addColumn<Opens>("opens");  // indexes of the taps that open the editor
        QTest::newRow("500 ms gaps") << Taps{0, 500, 1000} << Opens{2};
        QTest::newRow("600 ms gaps") << Taps{0, 600, 1200} << Opens{2};
        QTest::newRow("700 ms before the third") << Taps{0, 500, 1200} << Opens{};
        QTest::newRow("third restarts the series") << Taps{0, 500, 1200, 1300, 1400} << Opens{4};
        QTest::newRow("six quick taps") << Taps{0, 100, 200, 300, 400, 500} << Opens{2, 5};
        QTest::newRow("two then a pause") << Taps{0, 100, 5000, 5100} << Opens{};
        QTest::newRow("clock runs back") << Taps{1000, 1100, 50, 150, 250} << Opens{4};
    }
    void tapSeries() {
        QFETCH(Taps, taps);
        QFETCH(Opens, opens);
        TapSeries series;
        Opens got;
        for (int i = 0; i < taps.size(); ++i)
            if (series.tap(taps[i])) got << i;
        QCOMPARE(got, opens);
    }

    // The editor takes only digits, "v", "V" and "."; Enter confirms.
    void editor() {
        HardwareVersionDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("修改硬件版本"));
        QCOMPARE(dialog.field()->placeholderText(), QStringLiteral("例如 3.0"));
        QCOMPARE(dialog.buttons()->button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(dialog.buttons()->button(QDialogButtonBox::Cancel)->text(),
                 QStringLiteral("取消"));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.open();
        QTest::keyClicks(dialog.field(), QStringLiteral("V3a ,.-7x"));
        QCOMPARE(dialog.text(), QStringLiteral("V3.7"));
        QTest::keyClick(dialog.field(), Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
    }

    // --- The worker's reads and writes on a scripted library ----------------

    void readsOnAScriptedLibrary() {
        using device_info_worker::readVersions;
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        fake.output("MISC_GetFwVersion", 0, QByteArray("4.7.1", 6));
        fake.int32("MISC_GetHwVersion", 0, 3);
        fake.int32("MISC_GetHwVersion", 1, 2);
        fake.int32("MISC_GetHwVersion", 2, 1);
        auto r = readVersions(601);
        QVERIFY(r.opened && r.firmwareRead && r.hardwareRead && r.hardwareWritten);
        QCOMPARE(r.firmware, QStringLiteral("4.7.1"));
        QCOMPARE(r.hardwareMajor, 3);
        QCOMPARE(r.hardwareMinor, 2);
        QCOMPARE(fake.calls("Device_Close"), 1);

        // Never written; then each read failing on its own.
        fake.int32("MISC_GetHwVersion", 2, 0);
        fake.result("MISC_GetFwVersion", -2005);
        r = readVersions(601);
        QVERIFY(r.opened && !r.firmwareRead && r.hardwareRead && !r.hardwareWritten);
        fake.result("MISC_GetHwVersion", -4);
        r = readVersions(601);
        QVERIFY(r.opened && !r.hardwareRead);
        QCOMPARE(fake.calls("Device_Close"), 3);

        // A board that does not open is not closed.
        fake.reset();
        fake.result("Device_Open", -1006);
        r = readVersions(602);
        QVERIFY(!r.opened && !r.firmwareRead && !r.hardwareRead);
        QCOMPARE(fake.calls("Device_Close"), 0);

        // A library without the hardware-version command: not supported.
        QVERIFY(loadLibrary(VKT_FAKE_OLD_LIBRARY));
        Fake old;
        old.reset();
        old.output("MISC_GetFwVersion", 0, QByteArray("3.5.0", 6));
        r = readVersions(603);
        QVERIFY(r.opened && r.firmwareRead && !r.hardwareRead);
        QCOMPARE(old.calls("Device_Close"), 1);
    }

    void writesOnAScriptedLibrary() {
        using device_info_worker::writeHardwareVersion;
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        writeHardwareVersion(701, 12, 255);
        QCOMPARE(fake.calls("MISC_SetHwVersion"), 1);
        QCOMPARE(fake.arg("MISC_SetHwVersion", 0, 1), 12LL);
        QCOMPARE(fake.arg("MISC_SetHwVersion", 0, 2), 255LL);
        QCOMPARE(fake.calls("Device_Close"), 1);

        // A refused write still closes the board and reports the refusal.
        fake.result("MISC_SetHwVersion", -5000);
        QString error;
        try {
            writeHardwareVersion(701, 1, 0);
        } catch (const std::exception &e) {
            error = errorText(e);
        }
        QCOMPARE(error, QStringLiteral("Exception: MISC_SetHwVersion error: Exception: -5000"));
        QCOMPARE(fake.calls("Device_Close"), 2);
        QCOMPARE(ffi::deviceUsers(701), 0);

        // An open that fails writes nothing and closes nothing.
        fake.reset();
        fake.result("Device_Open", -1006);
        error.clear();
        try {
            writeHardwareVersion(702, 1, 0);
        } catch (const std::exception &e) {
            error = errorText(e);
        }
        QCOMPARE(error,
                 QStringLiteral("Exception: 这台 USB 设备正被其它程序使用，暂时不能使用功能。"));
        QCOMPARE(fake.calls("MISC_SetHwVersion"), 0);
        QCOMPARE(fake.calls("Device_Close"), 0);
    }

    // --- The tab against a simulated board ---------------------------------

    void tabAgainstASimulatedBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = 34000000 + getpid() % 100000;
        Sim sim;
        QVERIFY2(
            sim.start({"--sn", QString::number(sn), "--fw", "v4.7.1", "--net", ownSubnet() + ".1"}),
            sim.said().constData());
        // Where the board is, but no scan yet: the tab's worker finds it itself.
        QVERIFY(loadLibrary(VKT_REAL_LIBRARY));
        ffi::netDeviceSetScanSubnet(ownSubnet());

        {
            DeviceInfoPanel panel(sn);
            panel.show();
            QVERIFY(panel.isLoading());
            QVERIFY(panel.findChild<QProgressBar *>(QStringLiteral("deviceInfoBusy"))->isVisible());
            QVERIFY(waitLoaded(panel));
            QVERIFY(panel.findChild<QProgressBar *>(QStringLiteral("deviceInfoBusy"))->isHidden());
            QCOMPARE(panel.hardwareText(), QStringLiteral("未写入"));
            QCOMPARE(panel.softwareText(), QStringLiteral("v4.7.1"));
            QCOMPARE(panel.serialText(), QString::number(sn));
            QCOMPARE(ffi::deviceUsers(sn), 0);  // open only while reading

            // A text in the wrong form never reaches the board.
            QSignalSpy written(&panel, &DeviceInfoPanel::hardwareWriteFinished);
            HardwareVersionDialog *editor = openEditor(panel);
            QVERIFY(editor);
            QVERIFY(editor->isVisible());
            confirm(editor, QStringLiteral("3.256"));
            QCOMPARE(Notice::current(&panel)->text(), QStringLiteral("版本格式为 3.0"));
            QVERIFY(!panel.isWriting());
            QCOMPARE(written.count(), 0);

            // Cancel: nothing happens.
            editor = openEditor(panel);
            QVERIFY(editor);
            QTest::mouseClick(editor->buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            QVERIFY(!panel.isWriting());
            QCOMPARE(panel.hardwareText(), QStringLiteral("未写入"));

            // From the keyboard, and the write itself.
            panel.hardwareRow()->setFocus();
            for (int i = 0; i < TapSeries::kTapsNeeded; ++i)
                QTest::keyClick(panel.hardwareRow(), Qt::Key_Space);
            QTRY_VERIFY(panel.editor());
            confirm(panel.editor(), QStringLiteral("v3.7"));
            QVERIFY(panel.isWriting());
            QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 60000);
            QCOMPARE(written[0][0].toBool(), true);
            QCOMPARE(panel.hardwareText(), QStringLiteral("v3.7"));
            QCOMPARE(Notice::current(&panel)->text(), QStringLiteral("已写入，重启设备后生效。"));
            QCOMPARE(ffi::deviceUsers(sn), 0);
        }

        // A new tab reads what was written, in English this time.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        {
            DeviceInfoPanel panel(sn);
            QVERIFY(waitLoaded(panel));
            QCOMPARE(panel.hardwareText(), QStringLiteral("v3.7"));
            const QStringList labels = [&] {
                QStringList out;
                for (QLabel *l : panel.findChildren<QLabel *>()) out << l->text();
                return out;
            }();
            QVERIFY(labels.contains(QStringLiteral("Hardware version")));
            QVERIFY(labels.contains(QStringLiteral("Software version")));
            QVERIFY(labels.contains(QStringLiteral("Serial number")));

            // The board goes away: the write fails with the reason.
            QSignalSpy written(&panel, &DeviceInfoPanel::hardwareWriteFinished);
            sim.stop();
            HardwareVersionDialog *editor = openEditor(panel);
            QVERIFY(editor);
            confirm(editor, QStringLiteral("4.0"));
            QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 60000);
            QCOMPARE(written[0][0].toBool(), false);
            QVERIFY2(Notice::current(&panel)->text().startsWith(QStringLiteral(
                         "Failed to write hardware version: Exception: Device_Open error: ")),
                     qPrintable(Notice::current(&panel)->text()));
            QCOMPARE(panel.hardwareText(), QStringLiteral("v3.7"));
        }
    }

    // A board that cannot be opened: the starting texts and the serial number.
    void boardThatDoesNotOpen() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        DeviceInfoPanel panel(19);
        QVERIFY(waitLoaded(panel));
        QCOMPARE(panel.hardwareText(), QStringLiteral("不支持"));
        QCOMPARE(panel.softwareText(), QStringLiteral("未知"));
        QCOMPARE(panel.serialText(), QStringLiteral("19"));
        // A screen reader says what each value cell shows, with its row as
        // the description, as the hardware row does.
        for (auto language : {l10n::LocalePreference::zh, l10n::LocalePreference::en}) {
            l10n::AppLocalization::applyPreference(language);
            const bool zh = language == l10n::LocalePreference::zh;
            const QList<QPair<QString, QString>> cells{
                {panel.serialText(), zh ? "序列号" : "Serial number"},
                {panel.softwareText(), zh ? "软件版本" : "Software version"}};
            for (const auto &[value, row] : cells) {
                const QString wrong = vkt_test::valueCellMismatch(panel, value, row);
                QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            }
            QAccessibleInterface *hw = QAccessible::queryAccessibleInterface(panel.hardwareRow());
            QCOMPARE(hw->text(QAccessible::Name), zh ? "硬件版本" : "Hardware version");
            QCOMPARE(hw->text(QAccessible::Description), panel.hardwareText());
        }
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        // The editor opens all the same (writing would fail at the open).
        QVERIFY(openEditor(panel));
    }

    void opener() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);  // the new tab reads (and may scan)
        openDeviceInfoPanel(20);                        // no work area: nothing
        RecordingTabs tabs;
        openDeviceInfoPanel(20);
        QCOMPARE(tabs.getAllTabIds(), QStringList{QStringLiteral("device_info_panel_20")});
        QCOMPARE(tabs.tabs["device_info_panel_20"].title, QStringLiteral("设备信息-SN:{0}"));
        QCOMPARE(tabs.tabs["device_info_panel_20"].args, QVariantList{20});
        auto *panel = qobject_cast<DeviceInfoPanel *>(
            tabs.tabContent(QStringLiteral("device_info_panel_20")));
        QVERIFY(panel);
        QCOMPARE(panel->sn(), 20);
        // Open already: shown, not built again.
        openDeviceInfoPanel(20);
        QCOMPARE(tabs.creates, 1);
        QCOMPARE(tabs.switched, QStringList{QStringLiteral("device_info_panel_20")});
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(tabs.getTabTitle(QStringLiteral("device_info_panel_20")).value_or(QString()),
                 QStringLiteral("Device SN:20"));
        QVERIFY(waitLoaded(*panel));
    }
};

QTEST_MAIN(TestDeviceInfoTab)
#include "test_device_info_tab.moc"
