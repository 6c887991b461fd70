// The IO speed tab: the result texts, the count rules, and the test run by
// its buttons against simulated boards on every transport (network boards in
// this run, a USB and a serial-link board each in a fresh run of this
// program), in both languages.
#include "ffi/device.h"
#include "l10n/l10n.h"
#include "support/other_transports.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "widgets/io_speed/io_speed_format.h"
#include "widgets/io_speed/io_speed_logic.h"
#include "widgets/io_speed/io_speed_opener.h"
#include "widgets/io_speed/io_speed_ui.h"

#include "test_firmware_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

using namespace vkt_test;

namespace {

// Runs "Test all" with `count` through the buttons and checks both lines.
void runBoth(IoSpeedPanel &panel, const QString &count) {
    // The spy has to exist before the click: a testFinished sent earlier than its creation would
    // not be counted, and the wait below would run into its timeout.
    QSignalSpy finished(&panel, &IoSpeedPanel::testFinished);
    auto *field = panel.findChild<QLineEdit *>(QStringLiteral("ioSpeedCount"));
    field->clear();
    // Typing key by key passes the field's own filter, as a user's input would; setText would go
    // round it.
    QTest::keyClicks(field, count);
    QTest::mouseClick(panel.findChild<QPushButton *>(QStringLiteral("ioSpeedBoth")),
                      Qt::LeftButton);
    // These three checks run before control returns to the event loop, so they see the busy state
    // however short the test is. The end of the test can only be noticed in the wait below, which
    // processes events.
    QVERIFY(panel.isRunning());
    QVERIFY(!field->isEnabled());
    // isVisible is true only when the parents are shown too, so the caller must call show() on the
    // panel first.
    QVERIFY(panel.findChild<QProgressBar *>(QStringLiteral("ioSpeedBusy"))->isVisible());
    // Allows 60 seconds but goes on as soon as the signal arrives. The count must be exactly 1,
    // although "Test all" covers a write and a read test: the signal marks the end of the whole
    // run.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QVERIFY(!panel.isRunning());
    QVERIFY(field->isEnabled());
    // The expected texts are Chinese, so this helper works only while the interface language is
    // zh.
    QVERIFY2(panel.writeLine().startsWith(QStringLiteral("写入：总耗时 ")),
             qPrintable(panel.writeLine()));
    QVERIFY2(panel.readLine().startsWith(QStringLiteral("读取：总耗时 ")),
             qPrintable(panel.readLine()));
    QVERIFY(panel.writeLine().contains(QStringLiteral("，平均 ")));
}

}  // namespace

class TestIoSpeedPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;

  private slots:
    void initTestCase() {
        // Fills inTestNetwork_ through the pointer, so it has to come before the next line and
        // before the board tests, which skip themselves when the flag is false.
        beginPanelTests(dir_, &inTestNetwork_);
        useRealLibraryInTestNetwork(inTestNetwork_);
    }
    // Runs after each test function and each data row, even a failed one. Several tests switch to
    // English half way; without this reset the Chinese comparisons of the next row would fail.
    void cleanup() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }

    // The rows sit on both sides of the two unit changes, at 1000 and at 1000000 microseconds.
    // Microseconds are whole numbers; the larger units have two decimals.
    void totals_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        QTest::newRow("999") << qint64(999) << "999 微秒"
                             << "999 us";
        QTest::newRow("1000") << qint64(1000) << "1.00 毫秒"
                              << "1.00 ms";
        // The unit is chosen before rounding: 999999 is below a million, so it stays in
        // milliseconds, and 999.999 rounded to two decimals gives 1000.00 rather than 1.00 s.
        QTest::newRow("999999") << qint64(999999) << "1000.00 毫秒"
                                << "1000.00 ms";
        QTest::newRow("1000000") << qint64(1000000) << "1.00 秒"
                                 << "1.00 s";
        QTest::newRow("1234567") << qint64(1234567) << "1.23 秒"
                                 << "1.23 s";
        QTest::newRow("0") << qint64(0) << "0 微秒"
                           << "0 us";
    }
    void totals() {
        QFETCH(qint64, micros);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        QCOMPARE(io_speed::formatTotal(micros), zh);
        // The same number is formatted again after the switch, which shows that the unit text
        // follows the language at the time of the call.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(io_speed::formatTotal(micros), en);
    }

    void averages() {
        // An average may be a fraction, so below 1000 microseconds it keeps one decimal (12.34
        // becomes 12.3), unlike a total. From 1000 on it is in milliseconds with two decimals.
        QCOMPARE(io_speed::formatAverage(1000.0), QStringLiteral("1.00 毫秒/次"));
        QCOMPARE(io_speed::formatAverage(999.5), QStringLiteral("999.5 微秒/次"));
        QCOMPARE(io_speed::formatAverage(12.34), QStringLiteral("12.3 微秒/次"));
        // The average is the total divided by the count: 1234567 / 1000 = 1234.567 microseconds,
        // shown as 1.23 milliseconds. The total of the same line is in seconds, as both parts
        // choose their unit separately.
        QCOMPARE(io_speed::resultLine(QStringLiteral("写入"), 1234567, 1000),
                 QStringLiteral("写入：总耗时 1.23 秒，平均 1.23 毫秒/次"));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        // 999 / 2 = 499.5, so the division must not be done in integers. The label is passed in
        // the wanted language and appears unchanged.
        QCOMPARE(io_speed::resultLine(QStringLiteral("Read"), 999, 2),
                 QStringLiteral("Read: total 999 us, average 499.5 us/op"));
    }

    void counts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");  // 0: refused
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("empty") << "" << 0 << false;
        QTest::newRow("zero") << "0" << 0 << false;
        QTest::newRow("zeros") << "000" << 0 << false;
        QTest::newRow("one") << "1" << 1 << false;
        QTest::newRow("leading zeros") << "0010" << 10 << false;
        QTest::newRow("blanks around") << " 5 " << 5 << false;
        QTest::newRow("largest") << "2147483647" << INT_MAX << false;
        // Thirteen characters, yet accepted: the limit applies to the value and not to the length
        // of the text.
        QTest::newRow("largest with zeros") << "0002147483647" << INT_MAX << false;
        QTest::newRow("one more") << "2147483648" << 0 << true;
        // This number does not fit into 64 bits either. It must still be reported as too large and
        // not as text that is no number.
        QTest::newRow("twenty digits") << "99999999999999999999" << 0 << true;
        // A sign is refused as malformed, so tooLarge stays false and the user would get the
        // message about positive integers.
        QTest::newRow("sign") << "-5" << 0 << false;
    }
    void counts() {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(bool, tooLarge);
        bool large = false;
        const std::optional<int> parsed = io_speed::parseCount(text, &large);
        // A refused text gives no value, written as 0 in the table. The two cannot be confused,
        // because 0 itself is refused.
        QCOMPARE(parsed.value_or(0), count);
        QCOMPARE(large, tooLarge);
    }

    // Refused counts start nothing; the field takes digits only.
    void countRefusals() {
        Dialogs d;
        IoSpeedPanel panel(ownSn(51000000));
        auto *field = panel.findChild<QLineEdit *>(QStringLiteral("ioSpeedCount"));
        QCOMPARE(field->text(), QStringLiteral("1000"));
        field->clear();
        // Only the wrong keys are dropped, not the whole input: of "1a2-3" the digits 1, 2 and 3
        // remain.
        QTest::keyClicks(field, QStringLiteral("1a2-3"));
        QCOMPARE(field->text(), QStringLiteral("123"));
        for (const auto &[text, message] :
             {std::pair{QString(), QStringLiteral("测试次数须为正整数")},
              std::pair{QStringLiteral("0"), QStringLiteral("测试次数须为正整数")},
              std::pair{QStringLiteral("2147483648"),
                        QStringLiteral("测试次数不能超过 2147483647")}}) {
            // setText puts in texts that typing might not produce, so the check made by the button
            // is tested apart from the key filter.
            field->setText(text);
            QTest::mouseClick(panel.findChild<QPushButton *>(QStringLiteral("ioSpeedWrite")),
                              Qt::LeftButton);
            QCOMPARE(d.texts.last(), message);
            QVERIFY(!panel.isRunning());
        }
    }

    // A failing read test after a good write test: the new write line stays,
    // the dialog shows the failure, the test is over.
    void failureAfterWrite() {
        Dialogs d;
        IoSpeedPanel panel(1);
        // The replies are handed over directly, so no worker and no board take part. The elapsed
        // time is in microseconds: 1234567 over 1000 operations.
        panel.handleReply({{"type", "write"}, {"elapsed", 1234567}, {"times", 1000}});
        panel.handleReply({{"error", "UART 通信失败"}, {"done", true}});
        QCOMPARE(panel.writeLine(), QStringLiteral("写入：总耗时 1.23 秒，平均 1.23 毫秒/次"));
        QCOMPARE(panel.readLine(), QString());
        QCOMPARE(d.texts, QStringList{"UART 通信失败"});
        QVERIFY(!panel.isRunning());
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        // The line already shown changes its language too, so the panel must be able to build it
        // again from the reply's numbers.
        QCOMPARE(panel.writeLine(), QStringLiteral("Write: total 1.23 s, average 1.23 ms/op"));
    }

    void networkBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(52000000);
        Sim sim;
        QVERIFY2(sim.start({"--sn", QString::number(sn), "--net", ownSubnet() + ".20"}),
                 sim.said().constData());
        Dialogs d;
        IoSpeedPanel panel(sn);
        // runBoth checks that the busy bar is visible, which needs a shown panel.
        panel.show();
        runBoth(panel, QStringLiteral("50"));
        QVERIFY(d.texts.isEmpty());
        // Pin 0 went through the board 50 times each way.
        const QStringList req = sim.requests(sn);
        // 50 writes and 50 reads make 100 requests. The check is a lower bound, since the board
        // may get other requests as well.
        QVERIFY2(req.size() >= 100, qPrintable(QString::number(req.size())));
        // The board must already be closed when testFinished arrives, since there is no wait here.
        QCOMPARE(ffi::deviceUsers(sn), 0);

        // A read test alone keeps the last write line.
        const QString write = panel.writeLine();
        // A new spy starts at zero; the one in runBoth ended with that call.
        QSignalSpy finished(&panel, &IoSpeedPanel::testFinished);
        QTest::mouseClick(panel.findChild<QPushButton *>(QStringLiteral("ioSpeedRead")),
                          Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(panel.writeLine(), write);
        QVERIFY(!panel.readLine().isEmpty());
    }

    // No simulator is started for this serial number. The failure must reach the user as exactly
    // one dialog, and testFinished must still come, or the panel would stay busy.
    void unknownBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Dialogs d;
        const int sn = ownSn(53000000);
        IoSpeedPanel panel(sn);
        QSignalSpy finished(&panel, &IoSpeedPanel::testFinished);
        panel.runTest(io_speed::Mode::Both);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(
            d.texts,
            QStringList{QStringLiteral("Exception: 设备 SN %1 "
                                       "未找到，请先重新扫描设备，并用扫描列表中的序列号打开本面板")
                            .arg(sn)});
        QCOMPARE(panel.writeLine(), QString());
    }

    // Closing the tab abandons the test: the worker ends its library call,
    // closes the board and nothing is shown.
    void closedDuringATest() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(54000000);
        Sim sim;
        QVERIFY2(sim.start({"--sn", QString::number(sn), "--net", ownSubnet() + ".21"}),
                 sim.said().constData());
        Dialogs d;
        // The panel is on the heap because it is deleted in the middle of the test; the QPointer
        // becomes null by itself at that moment.
        QPointer<IoSpeedPanel> panel = new IoSpeedPanel(sn);
        panel->findChild<QLineEdit *>(QStringLiteral("ioSpeedCount"))
            ->setText(QStringLiteral("3000"));
        panel->runTest(io_speed::Mode::Both);
        // Waits until the worker has the board open. Deleting earlier could make the wait for 0
        // users succeed before the worker had even begun.
        QTRY_VERIFY_WITH_TIMEOUT(ffi::deviceUsers(sn) == 1, 30000);
        delete panel;
        QTRY_VERIFY_WITH_TIMEOUT(ffi::deviceUsers(sn) == 0, 60000);
        // Processes events a little longer, so that a dialog caused by a late reply would appear
        // in d.texts before the next check.
        QTest::qWait(100);
        QVERIFY(d.texts.isEmpty());
        // The worker went through both tests.
        QVERIFY(sim.requests(sn).size() >= 6000);
    }

    void otherTransports_data() {
        // One serial number per transport, different from those of the network tests, so that the
        // simulated boards do not collide.
        vkt_test::addTransportRows({ownSn(55000000)}, {ownSn(56000000)});
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return runTestProgram<TestIoSpeedPanel>(
        argc, argv, {boardChild(QStringLiteral("--child"), [](int sn, const QString &) {
            // This body runs in the fresh process for one board. It repeats the button run with a
            // count of 20, then expects no dialog and a closed board.
            Dialogs d;
            IoSpeedPanel panel(sn);
            panel.show();
            runBoth(panel, QStringLiteral("20"));
            QVERIFY2(d.texts.isEmpty(), qPrintable(d.texts.join('\n')));
            QCOMPARE(ffi::deviceUsers(sn), 0);
        })});
}

#include "test_io_speed_panel.moc"
