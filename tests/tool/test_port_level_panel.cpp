// The IO-voltage panel against the real library and simulated boards: the
// read when it opens, 5000, 3300 and another level (1800), a write and its
// notice, a board that cannot be opened, closing the tab mid-read. The
// refusals a simulated board never gives (a read answered with a positive
// status, a write the board does not take) run the worker's job on a
// scripted library. Network boards run here; a serial-link and a USB board
// in fresh runs of this program.
#include "test_gpio_sim.h"

#include "providers/settings_provider.h"
#include "support/other_transports.h"
#include "utils/app_log.h"
#include "widgets/common/message_bar.h"
#include "widgets/port_level/port_level_logic.h"
#include "widgets/port_level/port_level_ui.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace dio_test;
using namespace digital_io;

namespace {

bool waitIdle(PortLevelPanel &panel, int msecs = 30000) {
    return waitFor([&] { return panel.runningOperation().isEmpty(); }, msecs);
}

// One read and one write on any transport.
void readAndWrite(int sn) {
    Board board(sn);
    QVERIFY2(board.isOpen(), qPrintable(board.error()));
    QVERIFY(board.setPortLevel(3300));
    PortLevelPanel panel(sn);
    panel.show();
    QCOMPARE(panel.runningOperation(), QStringLiteral("get"));
    QVERIFY(waitIdle(panel));
    QCOMPARE(panel.currentLabel()->text(), QStringLiteral("当前电压：3.3V"));
    QTest::mouseClick(panel.option5V(), Qt::LeftButton);
    QCOMPARE(panel.chosenLevel(), std::optional<int>(5000));
    QTest::mouseClick(panel.writeButton(), Qt::LeftButton);
    QVERIFY(waitIdle(panel));
    QCOMPARE(panel.errorText(), QString());
    QCOMPARE(board.portLevel(), 5000);
    QCOMPARE(panel.currentLabel()->text(), QStringLiteral("当前电压：5V"));
}

}  // namespace

class TestPortLevelPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;

  private slots:
    void initTestCase() { beginPanelTests(dir_, &inTestNetwork_); }

    void cleanup() {
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QVERIFY(workersGone());
        // Pool workers end by themselves; wait for the replies they posted.
        QTest::qWait(50);
    }

    void levelTexts() {
        QCOMPARE(PortLevelPanel::levelText(5000), QStringLiteral("5V"));
        QCOMPARE(PortLevelPanel::levelText(3300), QStringLiteral("3.3V"));
        QCOMPARE(PortLevelPanel::levelText(1800), QStringLiteral("1800 mV"));
        QCOMPARE(PortLevelPanel::levelText(0), QStringLiteral("0 mV"));
        QCOMPARE(PortLevelPanel::levelText(std::nullopt), QStringLiteral("--"));
    }

    // --- Against simulated network boards ------------------------------------------

    void readsWritesAndShowsOtherLevels() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(61000000);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2410")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        Board board(sn);
        QVERIFY(board.setPortLevel(5000));
        PortLevelPanel panel(sn);
        panel.show();
        // It reads at once; meanwhile nothing else can be done.
        QCOMPARE(panel.runningOperation(), QStringLiteral("get"));
        QCOMPARE(panel.readButton()->text(), QStringLiteral("读取中..."));
        QVERIFY(!panel.readButton()->isEnabled());
        QVERIFY(!panel.writeButton()->isEnabled());
        QVERIFY(!panel.option3V3()->isEnabled());
        QVERIFY(waitIdle(panel));
        QCOMPARE(panel.currentLevel(), std::optional<int>(5000));
        QCOMPARE(panel.currentLabel()->text(), QStringLiteral("当前电压：5V"));
        QVERIFY(panel.option5V()->isChecked());
        QVERIFY(panel.writeButton()->isEnabled());

        // Write 3300: the board switches, the panel shows it and says so.
        QTest::mouseClick(panel.option3V3(), Qt::LeftButton);
        QVERIFY(panel.option3V3()->isChecked());
        QVERIFY(!panel.option5V()->isChecked());
        QCOMPARE(board.portLevel(), 5000);  // a choice sends nothing
        QTest::mouseClick(panel.writeButton(), Qt::LeftButton);
        QCOMPARE(panel.writeButton()->text(), QStringLiteral("写入中..."));
        QVERIFY(waitIdle(panel));
        QCOMPARE(board.portLevel(), 3300);
        QCOMPARE(panel.currentLevel(), std::optional<int>(3300));
        QCOMPARE(panel.chosenLevel(), std::optional<int>(3300));
        QCOMPARE(panel.errorText(), QString());
        QCOMPARE(message_bar::currentText(&panel), QStringLiteral("写入成功"));

        // A level other than the two choices is shown as it is; the choice stays.
        QVERIFY(board.setPortLevel(1800));
        QTest::mouseClick(panel.readButton(), Qt::LeftButton);
        QVERIFY(waitIdle(panel));
        QCOMPARE(panel.currentLabel()->text(), QStringLiteral("当前电压：1800 mV"));
        QCOMPARE(panel.chosenLevel(), std::optional<int>(3300));
        QVERIFY(panel.option3V3()->isChecked());
        QCOMPARE(ffi::deviceUsers(sn), 1);  // each run closed what it opened
    }

    void boardThatCannotBeOpened() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        QVERIFY(useRealLibraryAndScan());
        PortLevelPanel panel(ownSn(61000001));
        QVERIFY(waitIdle(panel, 60000));
        QVERIFY2(panel.errorText().startsWith(QStringLiteral("读取电压失败: ")),
                 qPrintable(panel.errorText()));
        QVERIFY(panel.errorLabel()->isVisibleTo(&panel));
        QCOMPARE(panel.currentLabel()->text(), QStringLiteral("当前电压：--"));
        QVERIFY(!panel.writeButton()->isEnabled());  // nothing chosen
        QVERIFY(panel.readButton()->isEnabled());
        // A new read clears the red text as it starts.
        QTest::mouseClick(panel.readButton(), Qt::LeftButton);
        QCOMPARE(panel.errorText(), QString());
        QVERIFY(!panel.errorLabel()->isVisibleTo(&panel));
        QVERIFY(waitIdle(panel, 60000));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.currentLabel()->text(), QStringLiteral("Current voltage: --"));
        QCOMPARE(panel.readButton()->text(), QStringLiteral("Read"));
    }

    void closingTheTabMidRead() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(61000002);
        Sim sim;
        QVERIFY2(sim.startNetwork(sn, QStringLiteral("VK2410")), sim.said().constData());
        QVERIFY(useRealLibraryAndScan());
        delete new PortLevelPanel(sn);
        QVERIFY(waitFor([&] { return ffi::deviceUsers(sn) == 0; }));
        QTest::qWait(200);  // the dropped reply changes nothing
        QCOMPARE(ffi::deviceUsers(sn), 0);
    }

    // --- Refusals only a scripted library gives -------------------------------------

    void refusalsAreFailures_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("getResult");
        QTest::addColumn<int>("readBack");
        QTest::addColumn<QString>("error");
        QTest::newRow("read refused with a positive status")
            << "get" << 1 << 0 << "Exception: getPortLevel error: Exception: 1";
        QTest::newRow("read failed")
            << "get" << -5000 << 0 << "Exception: getPortLevel error: Exception: -5000";
        QTest::newRow("write not taken")
            << "set" << 0 << 3300 << "Exception: 设备的 IO 电压是 3300 mV，不是写入的 5000 mV";
    }
    void refusalsAreFailures() {
        QFETCH(QString, operation);
        QFETCH(int, getResult);
        QFETCH(int, readBack);
        QFETCH(QString, error);
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        fake.result("MISC_GetPortLevel", getResult);
        fake.int32("MISC_GetPortLevel", 0, readBack);
        fake.result("MISC_SetPortLevel", 1);  // the board's refusal
        PortLevelArgs args;
        args.sn = 5;
        args.operation = operation;
        args.level = 5000;
        QString text;
        try {
            portLevelJob(args);
        } catch (const std::exception &e) {
            text = errorText(e);
        }
        QCOMPARE(text, error);
        QCOMPARE(fake.calls("Device_Open"), 1);
        QCOMPARE(fake.calls("Device_Close"), 1);
        QCOMPARE(ffi::deviceUsers(5), 0);
        ffi::resetContext();
    }

    void writeReadBackMatches() {
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        fake.int32("MISC_GetPortLevel", 0, 3300);
        PortLevelArgs args;
        args.sn = 5;
        args.operation = QStringLiteral("set");
        args.level = 3300;
        const QVariantMap reply = portLevelJob(args);
        QCOMPARE(reply, (QVariantMap{{"success", true}, {"level", 3300}}));
        QCOMPARE(fake.arg("MISC_SetPortLevel", 0, 1), 3300LL);
        ffi::resetContext();
    }

    // --- The other transports ----------------------------------------------------------

    void otherTransports_data() {
        vkt_test::addTransportRows({ownSn(63000000), QStringLiteral("VK2490")},
                                   {ownSn(62000000), QStringLiteral("VK2410")});
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestPortLevelPanel>(
        argc, argv,
        {vkt_test::boardChild(QStringLiteral("--child"),
                              [](int sn, const QString &) { readAndWrite(sn); },
                              {.then = useRealLibraryAndScan})});
}

#include "test_port_level_panel.moc"
