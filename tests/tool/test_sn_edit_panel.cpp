// The serial-number tab: the field's rule, the numbers refused before
// anything is sent, a change on simulated boards of every transport, a
// refusal by the board, and the tabs of the old number closing in every pane
// of the real work area, matched by their ids in either language.
#include "ffi/device.h"
#include "l10n/l10n.h"
#include "screens/panel_registrations.h"
#include "services/notice.h"
#include "support/other_transports.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "widgets/common/panel_openers.h"
#include "widgets/io_speed/io_speed_opener.h"
#include "widgets/mqtt/mqtt_opener.h"
#include "widgets/sn_edit/sn_digits_validator.h"
#include "widgets/sn_edit/sn_edit_opener.h"
#include "widgets/sn_edit/sn_edit_ui.h"
#include "widgets/tab_manager/tab_work_area.h"

#include "test_firmware_support.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vkt_test;

namespace {

// Types `text` into the panel's field and presses the write button; waits
// for the worker when one starts.
bool writeSn(SnEditPanel &panel, const QString &text) {
    QSignalSpy done(&panel, &SnEditPanel::writeFinished);
    panel.field()->clear();
    QTest::keyClicks(panel.field(), text);
    QTest::mouseClick(panel.findChild<QPushButton *>(QStringLiteral("snEditWrite")),
                      Qt::LeftButton);
    if (!panel.isWriting()) return false;
    return done.wait(60000) && done[0][0].toBool();
}

}  // namespace

class TestSnEditPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;

  private slots:
    void initTestCase() {
        beginPanelTests(dir_, &inTestNetwork_);
        useRealLibraryInTestNetwork(inTestNetwork_);
    }
    void cleanup() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }

    void fieldRule_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("digits") << "250809123"
                                << "250809123";
        QTest::newRow("letters dropped") << "12ab34"
                                         << "1234";
        QTest::newRow("no sign") << "-5"
                                 << "5";
        QTest::newRow("tenth digit") << "1234567890"
                                     << "123456789";
        QTest::newRow("other digits") << QString::fromUtf8("١٢3") << "3";
    }
    void fieldRule() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        SnEditPanel panel(1);
        QCOMPARE(panel.field()->text(), QStringLiteral("1"));
        panel.field()->clear();
        if (typed.toLatin1() == typed.toUtf8()) {  // keys a keyboard has
            QTest::keyClicks(panel.field(), typed);
            QCOMPARE(panel.field()->text(), kept);
        }
        // Pasted text keeps its digits too.
        panel.field()->clear();
        QApplication::clipboard()->setText(QStringLiteral("SN: ") + typed);
        panel.field()->paste();
        QCOMPARE(panel.field()->text(), kept);
    }

    void refusedBeforeSending() {
        SnEditPanel panel(1234);
        panel.show();
        QVERIFY(!writeSn(panel, QString()));
        QCOMPARE(Notice::current(&panel)->text(), QStringLiteral("请输入新的序列号"));
        QVERIFY(!writeSn(panel, QStringLiteral("1234")));
        QCOMPARE(Notice::current(&panel)->text(), QStringLiteral("新序列号与当前序列号相同"));
        QVERIFY(!writeSn(panel, QStringLiteral("001234")));
        QCOMPARE(Notice::current(&panel)->text(), QStringLiteral("新序列号与当前序列号相同"));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.findChild<QPushButton *>(QStringLiteral("snEditWrite"))->text(),
                 QStringLiteral("Write"));
    }

    // A change closes every tab of the old number in both panes, in English,
    // and leaves the tab of a board whose number starts with the same digits.
    void changeClosesTheOldTabs() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(91000000);
        const int other = sn * 10 + 5;  // another board, the same digits first
        Sim sim;
        QVERIFY2(sim.start({"--sn", QString::number(sn), "--net", ownSubnet() + ".60"}),
                 sim.said().constData());
        registerMaintenancePanels();
        vkt::TabWorkArea area;
        area.resize(900, 600);
        area.show();
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        DeviceInfo board;
        board.sn = sn;
        DeviceInfo stranger;
        stranger.sn = other;
        QVERIFY(openPanelFor(QStringLiteral("io_speed"), board));
        QVERIFY(openPanelFor(QStringLiteral("io_speed"), stranger));
        QVERIFY(openPanelFor(QStringLiteral("mqtt_config"), board));
        QVERIFY(openPanelFor(QStringLiteral("editSn"), board));
        QCOMPARE(area.getTabTitle(snEditTabId(sn)),
                 std::optional<QString>(QStringLiteral("Edit SN - SN:%1").arg(sn)));
        // The serial-number tab goes to a second pane.
        QVERIFY(area.model().splitViewWithTab(snEditTabId(sn), vkt::SplitDirection::Right));
        QCOMPARE(area.getAllTabIds().size(), 4);

        Dialogs d;
        auto *panel = qobject_cast<SnEditPanel *>(area.tabContent(snEditTabId(sn)));
        QVERIFY(panel);
        const int newSn = sn + 7;
        QVERIFY2(writeSn(*panel, QString::number(newSn)), qPrintable(d.last()));
        QCOMPARE(d.shown.last(),
                 (std::pair{dialogs::Kind::Success,
                            QStringLiteral("Write succeeded.\nRefresh the device list.")}));
        QTRY_COMPARE(area.getAllTabIds(), QStringList{ioSpeedTabId(other)});
        // The board took the number and answers to it after a scan.
        QByteArray be(4, '\0');
        for (int i = 0; i < 4; ++i) be[i] = char((quint32(newSn) >> (24 - 8 * i)) & 0xFF);
        QCOMPARE(ofClass(sim.requests(sn), 0, 2),
                 QStringList{"0 2 " + QString::fromLatin1(be.toHex())});
        QVERIFY(ffi::deviceScan().contains(newSn));
        QCOMPARE(ffi::deviceUsers(sn), 0);
    }

    // The board refuses the number: the error names it, every tab stays, the
    // field keeps what was typed.
    void refusedByTheBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = ownSn(92000000);
        Sim sim;
        QVERIFY2(sim.start({"--sn", QString::number(sn), "--net", ownSubnet() + ".61"}),
                 sim.said().constData());
        registerMaintenancePanels();
        vkt::TabWorkArea area;
        DeviceInfo board;
        board.sn = sn;
        QVERIFY(openPanelFor(QStringLiteral("editSn"), board));
        QVERIFY(openPanelFor(QStringLiteral("io_speed"), board));
        Dialogs d;
        auto *panel = qobject_cast<SnEditPanel *>(area.tabContent(snEditTabId(sn)));
        QVERIFY(!writeSn(*panel, QStringLiteral("0")));
        QCOMPARE(d.shown.last(),
                 (std::pair{dialogs::Kind::Error,
                            QStringLiteral("Exception: 设备拒绝了新序列号 0（状态 1）")}));
        QTest::qWait(50);
        QCOMPARE(area.getAllTabIds().size(), 2);
        QCOMPARE(panel->field()->text(), QStringLiteral("0"));
        QVERIFY(!panel->isWriting());
        QCOMPARE(ffi::deviceUsers(sn), 0);
    }

    void otherTransports_data() {
        vkt_test::addTransportRows({ownSn(93000000)}, {ownSn(94000000)});
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return runTestProgram<TestSnEditPanel>(
        argc, argv, {boardChild(QStringLiteral("--child"), [](int sn, const QString &) {
            vkt::TabWorkArea area;
            registerMaintenancePanels();
            DeviceInfo board;
            board.sn = sn;
            QVERIFY(openPanelFor(QStringLiteral("editSn"), board));
            Dialogs d;
            auto *panel = qobject_cast<SnEditPanel *>(area.tabContent(snEditTabId(sn)));
            QVERIFY(panel);
            QVERIFY2(writeSn(*panel, QString::number(sn + 3)), qPrintable(d.last()));
            QCOMPARE(d.last(), QStringLiteral("写入成功！\n请刷新设备列表~"));
            QTRY_VERIFY(area.getAllTabIds().isEmpty());
            QCOMPARE(ffi::deviceUsers(sn), 0);
        })});
}

#include "test_sn_edit_panel.moc"
