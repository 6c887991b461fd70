// The network settings tab: the address checks that run before anything is
// sent, the two firmware generations, and reads and writes through the
// buttons against simulated boards on every transport. What reached a
// network board is read from vksim's request trace: class 0 sub 10 sets the
// IP address, class 10 subs 3, 5 and 7 set DHCP, netmask and gateway.
#include "ffi/device.h"
#include "l10n/l10n.h"
#include "support/other_transports.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "widgets/common/ipv4_text.h"
#include "widgets/network_settings/network_settings_logic.h"
#include "widgets/network_settings/network_settings_opener.h"
#include "widgets/network_settings/network_settings_ui.h"

#include "test_firmware_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vkt_test;
using network_settings::NetConfig;

namespace {

constexpr std::int64_t kLegacy = 0x04050009;  // 4.5.9
constexpr std::int64_t kFull = 0x04060000;    // 4.6.0

QLineEdit *field(QWidget &p, const char *name) {
    return p.findChild<QLineEdit *>(QLatin1String(name));
}
QPushButton *button(QWidget &p, const char *name) {
    return p.findChild<QPushButton *>(QLatin1String(name));
}

bool read(NetworkSettingsPanel &panel) {
    QSignalSpy done(&panel, &NetworkSettingsPanel::readFinished);
    QTest::mouseClick(button(panel, "networkRead"), Qt::LeftButton);
    if (!panel.isLoading()) return false;
    if (!done.wait(60000)) return false;
    return done[0][0].toBool();
}

bool write(NetworkSettingsPanel &panel) {
    QSignalSpy done(&panel, &NetworkSettingsPanel::writeFinished);
    QTest::mouseClick(button(panel, "networkWrite"), Qt::LeftButton);
    if (!panel.isLoading()) return false;
    if (!done.wait(60000)) return false;
    return done[0][0].toBool();
}

// Reads the board's settings, then writes a new address, mask and gateway
// with DHCP off; reads them back.
void readAndWrite(int sn, const QString &lanIp) {
    Dialogs d;
    NetworkSettingsPanel panel(sn, kFull);
    panel.show();
    QVERIFY2(read(panel), qPrintable(d.last()));
    QCOMPARE(field(panel, "networkLanIp")->text(), lanIp);
    QCOMPARE(field(panel, "networkDeviceIp")->text(), QStringLiteral("10.213.7.2"));
    QCOMPARE(field(panel, "networkNetmask")->text(), QStringLiteral("255.255.255.0"));
    QCOMPARE(field(panel, "networkGateway")->text(), QStringLiteral("10.213.7.1"));
    QCOMPARE(field(panel, "networkPort")->text(), QStringLiteral("502"));
    QVERIFY(panel.findChild<QCheckBox *>(QStringLiteral("networkDhcp"))->isChecked());

    field(panel, "networkDeviceIp")->setText(QStringLiteral("192.168.7.9"));
    field(panel, "networkNetmask")->setText(QStringLiteral("255.255.0.0"));
    field(panel, "networkGateway")->setText(QStringLiteral("192.168.1.1"));
    QTest::mouseClick(panel.findChild<QCheckBox *>(QStringLiteral("networkDhcp")), Qt::LeftButton);
    QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("networkDhcpNote"))->text(),
             QStringLiteral("关闭后使用下面的 IP、掩码和网关，重启生效"));
    QVERIFY2(write(panel), qPrintable(d.last()));
    QCOMPARE(d.last(), QStringLiteral("网络配置已更新~\n注意重启设备后生效！"));
    panel.clearNetConfig();
    QCOMPARE(field(panel, "networkPort")->text(), QString());
    QVERIFY(!panel.findChild<QCheckBox *>(QStringLiteral("networkDhcp"))->isChecked());  // kept
    QVERIFY(read(panel));
    QCOMPARE(field(panel, "networkDeviceIp")->text(), QStringLiteral("192.168.7.9"));
    QCOMPARE(field(panel, "networkNetmask")->text(), QStringLiteral("255.255.0.0"));
    QCOMPARE(field(panel, "networkGateway")->text(), QStringLiteral("192.168.1.1"));
    QVERIFY(!panel.findChild<QCheckBox *>(QStringLiteral("networkDhcp"))->isChecked());
    QCOMPARE(ffi::deviceUsers(sn), 0);
}

}  // namespace

class TestNetworkSettingsPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;
    int boards_ = 0;

    // A network board of its own; `ip` gets the address it is reached at.
    bool startBoard(Sim &sim, int *sn, QString *ip) {
        *sn = ownSn(71000000) + boards_;
        *ip = ownSubnet() + QStringLiteral(".%1").arg(40 + boards_);
        ++boards_;
        return sim.start({"--sn", QString::number(*sn), "--net", *ip});
    }

  private slots:
    void initTestCase() {
        beginPanelTests(dir_, &inTestNetwork_);
        useRealLibraryInTestNetwork(inTestNetwork_);
    }
    void cleanup() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }

    void addresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dotted");
        QTest::addColumn<bool>("netmask");
        QTest::newRow("mask /24") << "255.255.255.0" << true << true;
        QTest::newRow("zero") << "0.0.0.0" << true << true;
        QTest::newRow("all ones") << "255.255.255.255" << true << true;
        QTest::newRow("holes") << "255.0.255.0" << true << false;
        QTest::newRow("address") << "192.168.1.1" << true << false;
        QTest::newRow("leading zeros") << "010.001.000.001" << true << false;
        QTest::newRow("256") << "192.168.1.256" << false << false;
        QTest::newRow("three parts") << "192.168.1" << false << false;
        QTest::newRow("five parts") << "1.2.3.4.5" << false << false;
        QTest::newRow("blank inside") << "1.2. 3.4" << false << false;
        QTest::newRow("four digits") << "1.2.3.0004" << false << false;
        QTest::newRow("sign") << "1.2.3.+4" << false << false;
        QTest::newRow("empty part") << "1..3.4" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }
    void addresses() {
        QFETCH(QString, text);
        QFETCH(bool, dotted);
        QFETCH(bool, netmask);
        QCOMPARE(ipv4_text::isDotted(text), dotted);
        QCOMPARE(ipv4_text::isNetmask(text), netmask);
    }

    void checksBeforeWriting() {
        NetConfig c;
        c.deviceIp = QStringLiteral("192.168.1.9");
        QCOMPARE(network_settings::checkBeforeWrite(c, false), QString());
        c.netmask = QStringLiteral("255.0.255.0");
        QCOMPARE(network_settings::checkBeforeWrite(c, false),
                 QStringLiteral("子网掩码格式不正确：255.0.255.0"));
        // The legacy generation writes the address only.
        QCOMPARE(network_settings::checkBeforeWrite(c, true), QString());
        c.netmask.clear();
        c.gateway = QStringLiteral("192.168.1");
        QCOMPARE(network_settings::checkBeforeWrite(c, false),
                 QStringLiteral("网关地址格式不正确：192.168.1"));
        c.deviceIp = QStringLiteral("192.168.1.300");
        QCOMPARE(network_settings::checkBeforeWrite(c, true),
                 QStringLiteral("设备IP地址格式不正确：192.168.1.300"));
        c.deviceIp.clear();
        QCOMPARE(network_settings::checkBeforeWrite(c, true), QStringLiteral("IP地址不能为空"));
    }

    void generations_data() {
        QTest::addColumn<qint64>("version");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("4.5.9") << qint64(kLegacy) << true
                               << "网络配置按固件选择旧界面与协议，版本=4050009";
        QTest::newRow("4.6.0") << qint64(kFull) << false
                               << "网络配置按固件选择新界面与协议，版本=4060000";
    }
    void generations() {
        QFETCH(qint64, version);
        QFETCH(bool, legacy);
        QFETCH(QString, logLine);
        NetworkSettingsPanel panel(1, version);
        panel.show();
        QCOMPARE(panel.isLegacy(), legacy);
        QVERIFY2(toolLogText().contains(logLine), qPrintable(toolLogText()));
        for (const char *name : {"networkDhcp", "networkNetmask", "networkGateway"})
            QCOMPARE(panel.findChild<QWidget *>(QLatin1String(name))->isVisible(), !legacy);
        for (const char *name : {"networkLanIp", "networkDeviceIp", "networkPort"})
            QVERIFY(panel.findChild<QWidget *>(QLatin1String(name))->isVisible());
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(button(panel, "networkWrite")->text(), QStringLiteral("Write settings"));
        QCOMPARE(field(panel, "networkDeviceIp")->accessibleName(), QStringLiteral("Device IP"));
    }

    // Refused before anything is sent: an empty address, a bad netmask.
    void invalidAddressSendsNothing() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Sim sim;
        int sn = 0;
        QString ip;
        QVERIFY2(startBoard(sim, &sn, &ip), sim.said().constData());
        Dialogs d;
        NetworkSettingsPanel panel(sn, kFull);
        QTest::mouseClick(button(panel, "networkWrite"), Qt::LeftButton);
        QCOMPARE(d.last(), QStringLiteral("IP地址不能为空"));
        field(panel, "networkDeviceIp")->setText(QStringLiteral("192.168.7.9"));
        field(panel, "networkNetmask")->setText(QStringLiteral("255.255.0.255"));
        QTest::mouseClick(button(panel, "networkWrite"), Qt::LeftButton);
        QCOMPARE(d.last(), QStringLiteral("更新网络配置失败: 子网掩码格式不正确：255.255.0.255"));
        QVERIFY(!panel.isLoading());
        QTest::qWait(200);
        QVERIFY2(sim.requests(sn).isEmpty(), qPrintable(sim.requests(sn).join('\n')));
    }

    // DHCP goes to the board only once it was read or changed.
    void dhcpTable_data() {
        QTest::addColumn<bool>("readFirst");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<qint64>("version");
        QTest::addColumn<QStringList>("dhcpRequests");
        QTest::newRow("typed only") << false << false << qint64(kFull) << QStringList{};
        QTest::newRow("read, then written")
            << true << false << qint64(kFull) << QStringList{"10 3 01"};
        QTest::newRow("switched off") << false << true << qint64(kFull) << QStringList{"10 3 02"};
        QTest::newRow("read and switched off")
            << true << true << qint64(kFull) << QStringList{"10 3 02"};
        QTest::newRow("legacy never") << true << false << qint64(kLegacy) << QStringList{};
    }
    void dhcpTable() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        QFETCH(bool, readFirst);
        QFETCH(bool, toggle);
        QFETCH(qint64, version);
        QFETCH(QStringList, dhcpRequests);
        Sim sim;
        int sn = 0;
        QString ip;
        QVERIFY2(startBoard(sim, &sn, &ip), sim.said().constData());
        Dialogs d;
        NetworkSettingsPanel panel(sn, version);
        panel.show();
        if (readFirst) QVERIFY2(read(panel), qPrintable(d.last()));
        QCOMPARE(panel.dhcpKnown(), readFirst && version == kFull);
        if (toggle)
            QTest::mouseClick(panel.findChild<QCheckBox *>(QStringLiteral("networkDhcp")),
                              Qt::LeftButton);
        field(panel, "networkDeviceIp")->setText(QStringLiteral("10.213.7.77"));
        field(panel, "networkNetmask")->clear();
        field(panel, "networkGateway")->clear();
        sim.mark();
        QVERIFY2(write(panel), qPrintable(d.last()));
        const QStringList req = sim.requests(sn);
        QCOMPARE(ofClass(req, 0, 10), QStringList{"0 10 0ad5074d"});
        QCOMPARE(ofClass(req, 10, 3), dhcpRequests);
        QCOMPARE(ofClass(req, 10, 5) + ofClass(req, 10, 7),
                 QStringList{});  // empty mask and gateway not sent
    }

    void networkBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Sim sim;
        int sn = 0;
        QString ip;
        QVERIFY2(startBoard(sim, &sn, &ip), sim.said().constData());
        readAndWrite(sn, ip);
        QVERIFY(toolLogText().contains(
            QStringLiteral("读取到的网络配置：LAN IP=%1, 设备IP=10.213.7.2, 端口=502").arg(ip)));
        const QStringList req = sim.requests(sn);
        QCOMPARE(ofClass(req, 10, 5), QStringList{"10 5 ffff0000"});
        QCOMPARE(ofClass(req, 10, 7), QStringList{"10 7 c0a80101"});
    }

    void unknownBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Dialogs d;
        const int sn = ownSn(72000000);
        NetworkSettingsPanel panel(sn, kFull);
        QVERIFY(!read(panel));
        QCOMPARE(
            d.last(),
            QStringLiteral(
                "读取网络配置失败: Exception: netConfigGet error: Exception: 设备 SN %1 未找到，"
                "请先重新扫描设备，并用扫描列表中的序列号打开本面板")
                .arg(sn));
        QCOMPARE(field(panel, "networkDeviceIp")->text(), QString());
    }

    void otherTransports_data() {
        vkt_test::addTransportRows({ownSn(73000000)}, {ownSn(74000000)});
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return runTestProgram<TestNetworkSettingsPanel>(
        argc, argv, {boardChild(QStringLiteral("--child"), [](int sn, const QString &) {
            // A board off the network is reached at no address.
            ::readAndWrite(sn, QStringLiteral("0.0.0.0"));
        })});
}

#include "test_network_settings_panel.moc"
