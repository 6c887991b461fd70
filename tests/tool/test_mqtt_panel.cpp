// The MQTT settings tab: the checks made before the first setting is sent
// (text lengths, the server address, the port and QoS rules), refusals by the
// board naming the setting (a scripted library gives them), and reads and
// writes through the buttons against simulated boards on every transport,
// with the password kept out of the log and of every error text.
//
// What reached a network board is read from vksim's request trace: class 11,
// even sub-commands set (0 enable, 2 URL, 4 IP, 6 port, 8 client id,
// 10 user name, 12 password, 14/16 topics, 18/20 QoS).
#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "ffi/mqtt.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "support/other_transports.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "utils/url_text.h"
#include "widgets/mqtt/mqtt_logic.h"
#include "widgets/mqtt/mqtt_opener.h"
#include "widgets/mqtt/mqtt_ui.h"

#include "support/log_capture.h"
#include "test_firmware_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLibrary>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vkt_test;
using mqtt_settings::FieldTexts;

namespace {

const QString kPassword = QStringLiteral("s3cr3t-P@ss");

QLineEdit *field(QWidget &p, const char *name) {
    return p.findChild<QLineEdit *>(QLatin1String(name));
}
QPushButton *button(QWidget &p, const char *name) {
    return p.findChild<QPushButton *>(QLatin1String(name));
}

bool read(MqttSettingsPanel &panel) {
    QSignalSpy done(&panel, &MqttSettingsPanel::readFinished);
    QTest::mouseClick(button(panel, "mqttRead"), Qt::LeftButton);
    return done.wait(60000) && done[0][0].toBool();
}

bool write(MqttSettingsPanel &panel) {
    QSignalSpy done(&panel, &MqttSettingsPanel::writeFinished);
    QTest::mouseClick(button(panel, "mqttWrite"), Qt::LeftButton);
    return (done.count() > 0 || done.wait(60000)) && done[0][0].toBool();
}

QString hex(const QString &text) { return QString::fromLatin1(text.toUtf8().toHex()); }

// Reads the board's settings, writes new ones, reads them back.
void readWriteReadBack(int sn) {
    Dialogs d;
    MqttSettingsPanel panel(sn);
    panel.show();
    QVERIFY2(read(panel), qPrintable(d.last()));
    QCOMPARE(field(panel, "mqttServerUrl")->text(), QStringLiteral("mqtt.example.lan"));
    QCOMPARE(field(panel, "mqttServerIp")->text(), QStringLiteral("192.168.1.10"));
    QCOMPARE(field(panel, "mqttServerPort")->text(), QStringLiteral("1883"));
    QCOMPARE(field(panel, "mqttPubQos")->text(), QStringLiteral("0"));
    QVERIFY(!panel.findChild<QCheckBox *>(QStringLiteral("mqttEnable"))->isChecked());

    QTest::mouseClick(panel.findChild<QCheckBox *>(QStringLiteral("mqttEnable")), Qt::LeftButton);
    field(panel, "mqttServerPort")->setText(QStringLiteral("8883"));
    field(panel, "mqttUsername")->setText(QStringLiteral("admin"));
    field(panel, "mqttPassword")->setText(kPassword);
    field(panel, "mqttPubQos")->setText(QStringLiteral("2"));
    field(panel, "mqttSubQos")->setText(QStringLiteral("1"));
    QVERIFY2(write(panel), qPrintable(d.last()));
    QCOMPARE(d.last(), QStringLiteral("MQTT配置已更新~"));
    panel.clearMqttConfig();
    QVERIFY(read(panel));
    QVERIFY(panel.findChild<QCheckBox *>(QStringLiteral("mqttEnable"))->isChecked());
    QCOMPARE(field(panel, "mqttServerPort")->text(), QStringLiteral("8883"));
    QCOMPARE(field(panel, "mqttUsername")->text(), QStringLiteral("admin"));
    QCOMPARE(field(panel, "mqttPassword")->text(), kPassword);
    QCOMPARE(field(panel, "mqttPubQos")->text(), QStringLiteral("2"));
    QCOMPARE(field(panel, "mqttSubQos")->text(), QStringLiteral("1"));
    QCOMPARE(field(panel, "mqttPassword")->echoMode(), QLineEdit::Password);
    QCOMPARE(ffi::deviceUsers(sn), 0);
    QVERIFY(!toolLogText().contains(kPassword));
}

bool loadFake() {
    ffi::resetContext();
    const QFileInfo file(QStringLiteral(VKT_FAKE_LIBRARY));
    return ffi::openLibvelkorinFile({file.fileName()}, {file.absolutePath()});
}

}  // namespace

class TestMqttPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;
    int boards_ = 0;

    bool startBoard(Sim &sim, int *sn) {
        *sn = ownSn(81000000) + boards_;
        const QString ip = ownSubnet() + QStringLiteral(".%1").arg(50 + boards_);
        ++boards_;
        return sim.start({"--sn", QString::number(*sn), "--net", ip});
    }

  private slots:
    void initTestCase() { beginPanelTests(dir_, &inTestNetwork_, true); }
    void init() { useRealLibraryInTestNetwork(inTestNetwork_); }
    void cleanupTestCase() { AppLog::stop(); }
    void cleanup() {
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        l10n::AppLocalization::bindWorkerLocale(QStringLiteral("zh"));
    }

    void checks_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("pubQos");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("problem");
        const QString portRule = QStringLiteral("「服务器端口」须为 1 到 65535 的整数");
        QTest::newRow("all empty") << ""
                                   << ""
                                   << ""
                                   << ""
                                   << "";
        QTest::newRow("port 1") << "1"
                                << ""
                                << ""
                                << ""
                                << "";
        QTest::newRow("port 65535") << "65535"
                                    << ""
                                    << ""
                                    << ""
                                    << "";
        QTest::newRow("port 0") << "0"
                                << ""
                                << ""
                                << "" << portRule;
        QTest::newRow("port 65536") << "65536"
                                    << ""
                                    << ""
                                    << "" << portRule;
        QTest::newRow("port text") << "mqtt"
                                   << ""
                                   << ""
                                   << "" << portRule;
        QTest::newRow("port negative") << "-1"
                                       << ""
                                       << ""
                                       << "" << portRule;
        QTest::newRow("qos 0 is sent") << ""
                                       << "0"
                                       << ""
                                       << ""
                                       << "";
        QTest::newRow("qos 3") << ""
                               << "3"
                               << ""
                               << ""
                               << "「发布QoS」须为 0、1 或 2";
        QTest::newRow("qos text") << ""
                                  << "x"
                                  << ""
                                  << ""
                                  << "「发布QoS」须为 0、1 或 2";
        QTest::newRow("ip three parts") << ""
                                        << ""
                                        << "192.168.1"
                                        << ""
                                        << "「服务器IP」须为点分十进制 IPv4 地址，如 192.168.1.10";
        QTest::newRow("password 200 bytes") << ""
                                            << ""
                                            << "" << QString(200, 'p') << "";
        QTest::newRow("password 201 bytes")
            << ""
            << ""
            << "" << QString(201, 'p') << "「密码」不能超过 200 个字节";
        // 67 characters of three bytes each.
        QTest::newRow("password 201 UTF-8 bytes")
            << ""
            << ""
            << "" << QString(67, QChar(0x5BC6)) << "「密码」不能超过 200 个字节";
    }
    void checks() {
        QFETCH(QString, port);
        QFETCH(QString, pubQos);
        QFETCH(QString, ip);
        QFETCH(QString, password);
        QFETCH(QString, problem);
        FieldTexts f;
        f.serverPort = port;
        f.pubQos = pubQos;
        f.serverIp = ip;
        f.password = password;
        const mqtt_settings::Checked c = mqtt_settings::checkForWrite(f);
        QCOMPARE(c.problem, problem);
        QCOMPARE(c.write.has_value(), problem.isEmpty());
        if (!password.isEmpty()) QVERIFY(!c.problem.contains(password));
        if (c.write) {
            QCOMPARE(c.write->serverPort.has_value(), !port.isEmpty());
            QCOMPARE(c.write->pubQos,
                     pubQos.isEmpty() ? std::nullopt : std::optional<int>(pubQos.toInt()));
        }
    }

    // A setting the board refuses ends the write naming it; the ones before it
    // took effect, none after it is sent.
    void refusalsNameTheSetting_data() {
        QTest::addColumn<QByteArray>("exportName");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("error");
        QTest::newRow("port") << QByteArray("MQTT_Set_ServerPort") << "zh"
                              << "Exception: 设备拒绝了「服务器端口」（状态 1）";
        QTest::newRow("password") << QByteArray("MQTT_Set_Passwd") << "zh"
                                  << "Exception: 设备拒绝了「密码」（状态 1）";
        QTest::newRow("enable, English")
            << QByteArray("MQTT_Set_Enable") << "en"
            << "Exception: The device refused \"Enable MQTT\" (status 1)";
    }
    void refusalsNameTheSetting() {
        QFETCH(QByteArray, exportName);
        QFETCH(QString, language);
        QFETCH(QString, error);
        QVERIFY(loadFake());
        reinterpret_cast<void (*)()>(ffi::loadedLibrary()->resolve("fake_reset"))();
        reinterpret_cast<void (*)(const char *, int)>(
            ffi::loadedLibrary()->resolve("fake_set_result"))(exportName.constData(), 1);
        auto calls =
            reinterpret_cast<int (*)(const char *)>(ffi::loadedLibrary()->resolve("fake_calls"));
        l10n::AppLocalization::bindWorkerLocale(language);
        FieldTexts f;
        f.serverPort = QStringLiteral("1883");
        f.password = kPassword;
        f.subQos = QStringLiteral("1");
        mqtt_settings::WriteArgs args;
        args.sn = 9;
        args.write = *mqtt_settings::checkForWrite(f).write;
        LogCapture log;
        QString text;
        try {
            mqtt_settings::writeJob(args, [](const QVariantMap &) {});
        } catch (const ToolError &e) {
            text = e.textForm();
        }
        QCOMPARE(text, error);
        QVERIFY(!text.contains(kPassword));
        for (const QString &line : log.lines()) QVERIFY(!line.contains(kPassword));
        QCOMPARE(calls("MQTT_Set_SubQoS"), 0);  // nothing after the refusal
        QCOMPARE(calls("Device_Close"), 1);
    }

    void networkBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Sim sim;
        int sn = 0;
        QVERIFY2(startBoard(sim, &sn), sim.said().constData());
        readWriteReadBack(sn);
        QVERIFY(toolLogText().contains(
            QStringLiteral("读取到的MQTT配置：启用=false, URL=mqtt.example.lan, IP=192.168.1.10")));
        const QStringList req = ofClass(sim.requests(sn), 11);
        const QStringList sets = [&] {
            QStringList out;
            for (const QString &r : req)
                if (r.section(' ', 1, 1).toInt() % 2 == 0) out << r;
            return out;
        }();
        // Every field the read filled is written back, the changed ones as typed.
        QVERIFY2(sets.size() == 11, qPrintable(req.join('\n')));
        QCOMPARE(sets,
                 (QStringList{"11 0 01", "11 2 " + hex("mqtt.example.lan"), "11 4 c0a8010a",
                              "11 6 b3220000", "11 8 " + hex("vk-board"), "11 10 " + hex("admin"),
                              "11 12 " + hex(kPassword), "11 14 " + hex("vk/out"),
                              "11 16 " + hex("vk/in"), "11 18 02000000", "11 20 01000000"}));
    }

    void maskedUrls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("logged");
        QTest::newRow("user and password") << "mqtt://admin:hunter2@broker.lan:1883/x"
                                           << "mqtt://admin:***@broker.lan:1883/x";
        QTest::newRow("no scheme") << "admin:hunter2@broker.lan"
                                   << "admin:***@broker.lan";
        QTest::newRow("@ in the password") << "mqtts://u:p@ss/w@rd@broker.lan"
                                           << "mqtts://u:***@broker.lan";
        QTest::newRow("empty password") << "tcp://u:@broker.lan"
                                        << "tcp://u:***@broker.lan";
        QTest::newRow("user only") << "mqtt://admin@broker.lan"
                                   << "mqtt://admin@broker.lan";
        QTest::newRow("port, no user") << "mqtt://broker.lan:1883"
                                       << "mqtt://broker.lan:1883";
        QTest::newRow("plain host") << "mqtt.example.lan"
                                    << "mqtt.example.lan";
        QTest::newRow("empty") << ""
                               << "";
        // A "://" is a scheme only where the text opens with one: a later
        // one (in the query, the path or the password) leaves the authority
        // at the start.
        QTest::newRow("no scheme, URL in the query") << "alice:secret@broker/path?next=http://x"
                                                     << "alice:***@broker/path?next=http://x";
        QTest::newRow("no scheme, URL in the path") << "alice:secret@broker/a/b://c"
                                                    << "alice:***@broker/a/b://c";
        QTest::newRow("no scheme, :// in the password") << "alice:a://secret@broker"
                                                        << "alice:***@broker";
        QTest::newRow("scheme, :// in the password") << "mqtt://alice:a://secret@broker:1883"
                                                     << "mqtt://alice:***@broker:1883";
        QTest::newRow("scheme, URL in the query") << "mqtts://alice:secret@broker/t?r=https://u:v@x"
                                                  << "mqtts://alice:***@x";
        QTest::newRow("scheme with + . -") << "mqtt+ws.v-1://alice:secret@broker"
                                           << "mqtt+ws.v-1://alice:***@broker";
        QTest::newRow("password with : ? #") << "tcp://u:p:w?x#y@broker"
                                             << "tcp://u:***@broker";
        QTest::newRow("empty user") << "tcp://:secret@broker"
                                    << "tcp://:***@broker";
        QTest::newRow("IPv6 host") << "mqtt://u:secret@[fe80::1]:1883/x"
                                   << "mqtt://u:***@[fe80::1]:1883/x";
        QTest::newRow("IPv6 host, no user") << "mqtt://[fe80::1]:1883"
                                            << "mqtt://[fe80::1]:1883";
        // An '@' in the path cannot be told from one in a password holding
        // '/': masking runs to the last '@', more rather than less.
        QTest::newRow("@ in the path") << "mqtt://u:secret@broker/a@b"
                                       << "mqtt://u:***@b";
        QTest::newRow("@ in the path, no user") << "mqtt://broker/a@b"
                                                << "mqtt://broker/a@b";
        QTest::newRow("no scheme, user only, URL in the query") << "alice@broker/?next=http://x"
                                                                << "alice@broker/?next=http://x";
        QTest::newRow("no scheme, no user, URL in the query") << "broker:1883/?next=http://x"
                                                              << "broker:1883/?next=http://x";
    }
    void maskedUrls() {
        QFETCH(QString, url);
        QFETCH(QString, logged);
        QCOMPARE(url_text::maskPassword(url), logged);
        // Nothing of a password reaches the log, whatever the form.
        for (const char *secret : {"secret", "hunter2", "a://"})
            if (url.contains(QLatin1String(secret)))
                QVERIFY(!url_text::maskPassword(url).contains(QLatin1String(secret)));
    }

    // The URL a board holds reaches the log as one clean line: no forged
    // line, no terminal escape or direction override, no password.
    void boardUrlIsCleanInTheLog() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Sim sim;
        int sn = 0;
        QVERIFY2(startBoard(sim, &sn), sim.said().constData());
        const QString forged = QStringLiteral("[2026-01-01T00:00:00.000][tools] forged");
        const QString url = QStringLiteral("mqtt://admin:hunter2@broker.lan\n") + forged +
                            QStringLiteral("\x1b[31m\u202Eevil");
        {
            ffi::ScopedBoardSession board(sn);
            ffi::mqttSetServerUrl(sn, url);
            board.close();
        }
        Dialogs d;
        MqttSettingsPanel panel(sn);
        QVERIFY2(read(panel), qPrintable(d.last()));
        const QString log = toolLogText();
        QVERIFY2(log.contains(QStringLiteral("URL=mqtt://admin:***@broker.lan ") + forged +
                              QStringLiteral(" [31m evil, IP=192.168.1.10")),
                 qPrintable(log));
        for (const QString &line : log.split(QLatin1Char('\n')))
            QVERIFY2(!line.startsWith(forged), qPrintable(line));
        QVERIFY(!log.contains(QStringLiteral("hunter2")));
        QVERIFY(!log.contains(QChar(0x1b)));
        QVERIFY(!log.contains(QChar(0x202E)));
    }

    // After "清空" a write turns the client off and sends nothing else: the
    // board keeps its port.
    void clearedWriteKeepsThePort() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Sim sim;
        int sn = 0;
        QVERIFY2(startBoard(sim, &sn), sim.said().constData());
        Dialogs d;
        MqttSettingsPanel panel(sn);
        QVERIFY(read(panel));
        QTest::mouseClick(button(panel, "mqttClear"), Qt::LeftButton);
        QVERIFY(!panel.findChild<QCheckBox *>(QStringLiteral("mqttEnable"))->isChecked());
        QCOMPARE(field(panel, "mqttServerPort")->text(), QString());
        sim.mark();
        QVERIFY2(write(panel), qPrintable(d.last()));
        QCOMPARE(ofClass(sim.requests(sn), 11), QStringList{"11 0 00"});
        QVERIFY(read(panel));
        QCOMPARE(field(panel, "mqttServerPort")->text(), QStringLiteral("1883"));
    }

    // Refused before the first setting: nothing reaches the board, the
    // password appears nowhere.
    void refusedBeforeSending() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Sim sim;
        int sn = 0;
        QVERIFY2(startBoard(sim, &sn), sim.said().constData());
        Dialogs d;
        MqttSettingsPanel panel(sn);
        field(panel, "mqttPassword")->setText(kPassword);
        field(panel, "mqttServerUrl")->setText(QString(201, 'u'));
        QVERIFY(!write(panel));
        QCOMPARE(d.last(), QStringLiteral("更新MQTT配置失败: 「服务器URL」不能超过 200 个字节"));
        field(panel, "mqttServerUrl")->clear();
        field(panel, "mqttSubQos")->setText(QStringLiteral("5"));
        QVERIFY(!write(panel));
        QCOMPARE(d.last(), QStringLiteral("更新MQTT配置失败: 「订阅QoS」须为 0、1 或 2"));
        QTest::qWait(200);
        QVERIFY(sim.requests(sn).isEmpty());
        QVERIFY(!toolLogText().contains(kPassword));
    }

    // A write that fails on the way: the password is in neither the dialog
    // nor the log.
    void failedWriteKeepsThePasswordOut() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Dialogs d;
        const int sn = ownSn(82000000);  // no such board
        MqttSettingsPanel panel(sn);
        field(panel, "mqttPassword")->setText(kPassword);
        QVERIFY(!write(panel));
        QVERIFY(d.last().startsWith(
            QStringLiteral("更新MQTT配置失败: Exception: mqttConfigSet error: ")));
        QVERIFY(!d.last().contains(kPassword));
        QVERIFY(!toolLogText().contains(kPassword));
        QVERIFY(!read(panel));
        QVERIFY(d.last().startsWith(
            QStringLiteral("读取MQTT配置失败: Exception: mqttConfigGet error: ")));
        QCOMPARE(field(panel, "mqttPassword")->text(), kPassword);  // fields unchanged
    }

    void otherTransports_data() {
        vkt_test::addTransportRows({ownSn(83000000)}, {ownSn(84000000)});
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return runTestProgram<TestMqttPanel>(
        argc, argv,
        {boardChild(QStringLiteral("--child"),
                    [](int sn, const QString &) { ::readWriteReadBack(sn); }, {.startLog = true})});
}

#include "test_mqtt_panel.moc"
