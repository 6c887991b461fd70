// The bindings' successful paths against the real library and two simulated
// network boards (vksim, on loopback addresses of their own), plus the
// refusals a simulated board gives as a positive status.
//
// The scan broadcasts on every interface, so this test runs only inside the
// private test network (loopback and the veth pair vkhost/vklan).
#include "ffi/adc.h"
#include "ffi/dac.h"
#include "ffi/device.h"
#include "ffi/iic.h"
#include "ffi/io.h"
#include "ffi/libvelkorin.h"
#include "ffi/link_uart.h"
#include "ffi/mipi_rffe.h"
#include "ffi/misc.h"
#include "ffi/mqtt.h"
#include "ffi/poweron.h"
#include "ffi/pwm.h"
#include "ffi/spi.h"
#include "ffi/tool_error.h"
#include "ffi/uart.h"
#include "l10n/l10n.h"
#include "support/board_setup.h"
#include "utils/poweron_pwm_params.h"

#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTest>

#include <ifaddrs.h>
#include <unistd.h>
#include <functional>
#include <set>
#include <string>

using namespace ffi;

namespace {

// The simulator is given only the first serial number and a board count of 2, so the second must
// stay the first plus one.
constexpr int kSn1 = 30500001;
constexpr int kSn2 = 30500002;

// Whether this process sees exactly the private test network: loopback and
// the veth pair vkhost/vklan, nothing that reaches a real network.
bool inPrivateTestNetwork() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    // A set, because getifaddrs lists an interface once per address: lo with an IPv4 and an IPv6
    // address appears more than once.
    std::set<std::string> names;
    for (ifaddrs *a = list; a != nullptr; a = a->ifa_next)
        if (a->ifa_name != nullptr) names.insert(a->ifa_name);
    freeifaddrs(list);
    // Exact equality, not a subset test: one further interface, or one of the three missing, makes
    // this false and the whole test is skipped.
    return names == std::set<std::string>{"lo", "vkhost", "vklan"};
}

// Runs the callable and gives back the text of what it threw. A call that unexpectedly succeeds
// yields "<no error>", which no expected message equals, so the comparison fails instead of
// passing unnoticed. Only exceptions derived from std::exception are turned into text.
template <class F>
QString errorOf(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return QStringLiteral("<no error>");
}

// One user of a board for the length of a scope, as a worker opens and closes it.
class Opened {
  public:
    // If deviceOpen throws, the object was never constructed and the destructor does not run, so a
    // failed open is not followed by a close.
    explicit Opened(int sn) : sn_(sn) { deviceOpen(sn_); }
    // Also runs when a failed QCOMPARE returns early from a test, so the board is not left open
    // for the next one. A destructor is noexcept by default: an exception leaving it would end the
    // process, hence the warning instead.
    ~Opened() {
        try {
            deviceClose(sn_);
        } catch (const std::exception &e) {
            qWarning("closing %d: %s", sn_, e.what());
        }
    }
    // A copy would close the same serial number a second time and upset the user count.
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;

  private:
    int sn_;
};

}  // namespace

// QTest runs the slots in the order of their declaration, against one simulator process that lives
// from initTestCase to cleanupTestCase. What a test writes to a board therefore stays there for
// later tests, so moving a slot can change what it finds.
class TestBindingsSim : public QObject {
    Q_OBJECT

  private:
    QProcess sim_;
    QString subnet_;  // "127.77.N": the boards serve on .1 and .2
    // Filled once in initTestCase; the tests share this one scan.
    QList<int> scanned_;

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void scanFindsBothBoards();
    void deviceInformation_data();
    void deviceInformation();
    void ensureDeviceScanned();
    void settings();
    void refusalsFail();
    void mqttSettings_data();
    void mqttSettings();
    void i2cEeprom();
    void spiLoopback();
    void uartLoopback();
    void rffeRegisters();
    void pwm();
    void adc();
    void dac();
    void pins();
    void poweronPins();
    void poweronPwm();
    void linkUart();
};

void TestBindingsSim::initTestCase() {
    // A skip here skips the test functions too, so nothing is broadcast. cleanupTestCase still
    // runs and then finds no process to stop.
    if (!inPrivateTestNetwork())
        QSKIP(
            "scans broadcast on every interface: run inside the private test network "
            "(scripts/lib.sh run_in_netns), which shows exactly lo, vkhost and vklan");
    // A subnet of this process's own, so tests running side by side do not meet.
    subnet_ = vkt_test::ownSubnet();
    // With both streams merged, the loop below sees the "serving" line whichever stream carries
    // it, and a startup error shows up in the failure message.
    sim_.setProcessChannelMode(QProcess::MergedChannels);
    sim_.start(QStringLiteral(VKT_VKSIM),
               {QStringLiteral("--boards"), QStringLiteral("2"), QStringLiteral("--sn"),
                QString::number(kSn1), QStringLiteral("--net"), subnet_ + QStringLiteral(".1")});
    QVERIFY2(sim_.waitForStarted(), qPrintable(sim_.errorString()));
    QByteArray said;
    // Ends when the simulator reports that it serves, when it exits, or after 10 seconds without
    // output. The time limit applies to each wait, not to the loop as a whole.
    while (!said.contains("serving") && sim_.state() == QProcess::Running) {
        if (!sim_.waitForReadyRead(10000)) break;
        said += sim_.readAll();
    }
    QVERIFY2(said.contains("serving 2 board(s)"), said.constData());

    resetContext();
    const QFileInfo lib(QStringLiteral(VKT_REAL_LIBRARY));
    // The one configured path is split into file name and directory, since the loader takes names
    // and directories as separate lists.
    QVERIFY(openLibvelkorinFile({lib.fileName()}, {lib.absolutePath()}));
    // Must come before the scan, and the scan after the simulator reports that it serves;
    // otherwise the boards on this process's subnet would not be found.
    netDeviceSetScanSubnet(subnet_);
    scanned_ = deviceScan();
}

void TestBindingsSim::cleanupTestCase() {
    // After a skip or a failed start the process is not running and there is nothing to do.
    // Otherwise waiting after the kill lets the process end before the QProcess object is
    // destroyed.
    if (sim_.state() != QProcess::NotRunning) {
        sim_.kill();
        sim_.waitForFinished(5000);
    }
}

// QTest calls this before each test function and each data row, so every one starts with the same
// locale binding.
void TestBindingsSim::init() { l10n::AppLocalization::bindWorkerLocale(QStringLiteral("zh")); }

void TestBindingsSim::scanFindsBothBoards() {
    QStringList found;
    for (int sn : scanned_) found << QString::number(sn);
    // Checks that both are contained rather than that the list is equal. On failure the message
    // shows what the scan did return.
    QVERIFY2(scanned_.contains(kSn1) && scanned_.contains(kSn2),
             qPrintable(QStringLiteral("scanned: ") + found.join(QLatin1Char(' '))));
}

// QTest pairs this with deviceInformation by the _data suffix and runs that test once per row. The
// host column is the last number of the board's address.
void TestBindingsSim::deviceInformation_data() {
    QTest::addColumn<int>("sn");
    QTest::addColumn<int>("host");
    QTest::newRow("first board") << kSn1 << 1;
    QTest::newRow("second board") << kSn2 << 2;
}

void TestBindingsSim::deviceInformation() {
    QFETCH(int, sn);
    QFETCH(int, host);
    QVERIFY(!miscGetLibraryVersion().isEmpty());
    QVERIFY(miscGetLibraryVersion().startsWith(QLatin1Char('v')));
    // Read before the board is opened here, which is why it is expected not to be busy.
    const NetBroadcastInfo info = netDeviceGetBroadcastInfo(sn);
    QCOMPARE(info.model, QStringLiteral("VK2410"));
    QCOMPARE(info.firmwareVersion, QStringLiteral("4.7.1"));
    QCOMPARE(info.isBusy, false);
    {
        // The inner scope is needed for the count: one user while this object lives, none once the
        // brace has destroyed it. Without the scope the last check would still see 1.
        Opened board(sn);
        QCOMPARE(deviceUsers(sn), 1);
        QCOMPARE(deviceGetType(sn), 2);
        QCOMPARE(deviceGetModel(sn), QStringLiteral("VK2410"));
        // For the second board this gives "127.77.N.2", which ties each serial number to its own
        // address rather than to any board that answers.
        QCOMPARE(deviceGetIp(sn), QStringLiteral("%1.%2").arg(subnet_).arg(host));
        QCOMPARE(miscGetFwVersion(sn), QStringLiteral("4.7.1"));
        // The result varies from run to run, so only its sign is checked.
        QVERIFY(ioReadPerformanceTest(sn, 5) >= 0);
        // A network board is no USB board: the library's -3 is an error, not "busy".
        QCOMPARE(errorOf([sn] { usbDeviceIsBusy(sn); }), QStringLiteral("Exception: -3"));
    }
    QCOMPARE(deviceUsers(sn), 0);
}

void TestBindingsSim::ensureDeviceScanned() {
    // The ffi:: qualifier is required: inside this member function the plain name would find the
    // test slot of the same name, which takes no argument.
    QCOMPARE(errorOf([] { ffi::ensureDeviceScanned(kSn2); }), QStringLiteral("<no error>"));
    // A serial number that neither simulated board has. The expected text goes through the same
    // l10n::tr call, so this checks which message and number are reported, not the wording of a
    // translation.
    QCOMPARE(errorOf([] { ffi::ensureDeviceScanned(30500099); }),
             QStringLiteral("Exception: ") +
                 l10n::tr("设备 SN {0} 未找到，请先重新扫描设备，并用扫描列表中的序列号打开本面板",
                          {30500099}));
}

void TestBindingsSim::settings() {
    Opened board(kSn2);
    // The third field is false until a version has been written and true afterwards. This line
    // therefore needs a board whose version nobody has set yet.
    QCOMPARE(miscGetHwVersion(kSn2), (HwVersion{1, 0, false}));
    miscSetHwVersion(kSn2, 2, 3);
    QCOMPARE(miscGetHwVersion(kSn2), (HwVersion{2, 3, true}));

    // This is the address stored in the board's settings, not the loopback address it is reached
    // on: deviceGetIp gives 127.77.N.2 for the same board.
    QCOMPARE(miscGetIp(kSn2), QStringLiteral("10.213.7.2"));
    QCOMPARE(miscGetNetmask(kSn2), QStringLiteral("255.255.255.0"));
    QCOMPARE(miscGetGateway(kSn2), QStringLiteral("10.213.7.1"));
    miscSetNetmask(kSn2, QStringLiteral("255.255.0.0"));
    miscSetGateway(kSn2, QStringLiteral("10.213.0.254"));
    QCOMPARE(miscGetNetmask(kSn2), QStringLiteral("255.255.0.0"));
    QCOMPARE(miscGetGateway(kSn2), QStringLiteral("10.213.0.254"));
    QCOMPARE(miscGetDhcpEnable(kSn2), 0);
    miscSetDhcpEnable(kSn2, 1);
    QCOMPARE(miscGetDhcpEnable(kSn2), 1);
    // Puts back the value found at the start.
    miscSetDhcpEnable(kSn2, 0);

    // Two different levels are written and read, so a getter that returned a constant could not
    // pass both checks.
    setPortLevel(kSn2, 1800);
    QCOMPARE(getPortLevel(kSn2), 1800);
    setPortLevel(kSn2, 3300);
    QCOMPARE(getPortLevel(kSn2), 3300);
}

// A board refuses with a positive status; the bindings report it as a failure.
void TestBindingsSim::refusalsFail() {
    Opened board(kSn1);
    QCOMPARE(errorOf([] { miscSetSn(kSn1, 0); }),
             QStringLiteral("Exception: MISC_SetSn error: Exception: 1"));
    QCOMPARE(errorOf([] { mqttSetServerPort(kSn1, 0); }),
             QStringLiteral("Exception: mqttSetServerPort: Exception: 1"));
    // MQTT knows only the QoS levels 0, 1 and 2, so 3 is the first value beyond the range.
    QCOMPARE(errorOf([] { mqttSetPubQos(kSn1, 3); }),
             QStringLiteral("Exception: mqttSetPubQoS: Exception: 1"));
    // Holds only because this test runs before mqttSettings, whose "server port" row leaves 8883
    // on the same board.
    QCOMPARE(mqttGetServerPort(kSn1), 1883);                    // unchanged
    QCOMPARE(miscGetFwVersion(kSn1), QStringLiteral("4.7.1"));  // and the board still answers
    // A refused netmask arrives as the module's code, with the prefix.
    QVERIFY(errorOf([] {
                // The ones in this mask are not contiguous, so it describes no valid network
                // prefix. Only the start of the message is compared; what follows the code is left
                // open.
                miscSetNetmask(kSn1, QStringLiteral("255.0.255.0"));
            }).startsWith(QStringLiteral("Exception: MISC_SetNetmask error: Exception: -5")));
}

void TestBindingsSim::mqttSettings_data() {
    // Each row carries its own setter and getter as functions, so one test body serves calls with
    // different argument and result types. Numeric results are turned into text to share the one
    // expected column.
    QTest::addColumn<std::function<void()>>("set");
    QTest::addColumn<std::function<QString()>>("get");
    QTest::addColumn<QString>("expected");
    // The parameter types convert each lambda to std::function before it is stored. QTest requires
    // the type of the streamed value to match its column exactly, and a bare lambda has a type of
    // its own.
    auto row = [](const char *name, std::function<void()> set, std::function<QString()> get,
                  const QString &expected) { QTest::newRow(name) << set << get << expected; };
    row(
        "enable", [] { mqttSetEnable(kSn1, true); },
        [] { return QString::number(mqttGetEnable(kSn1)); }, QStringLiteral("1"));
    // Comes after the "enable" row, so the switch really goes from 1 to 0, and MQTT is left
    // disabled.
    row(
        "disable", [] { mqttSetEnable(kSn1, false); },
        [] { return QString::number(mqttGetEnable(kSn1)); }, QStringLiteral("0"));
    row(
        "server url", [] { mqttSetServerUrl(kSn1, QStringLiteral("broker.vk.lan")); },
        [] { return mqttGetServerUrl(kSn1); }, QStringLiteral("broker.vk.lan"));
    // Long enough to show a value being cut short on the way there or back.
    const QString longUrl = QString(200, QLatin1Char('u'));
    // Captured by value, because the row runs after this function has returned and its local
    // string is gone.
    row(
        "server url of 200 characters", [longUrl] { mqttSetServerUrl(kSn1, longUrl); },
        [] { return mqttGetServerUrl(kSn1); }, longUrl);
    row(
        "server ip", [] { mqttSetServerIp(kSn1, QStringLiteral("10.213.7.50")); },
        [] { return mqttGetServerIp(kSn1); }, QStringLiteral("10.213.7.50"));
    row(
        "server port", [] { mqttSetServerPort(kSn1, 8883); },
        [] { return QString::number(mqttGetServerPort(kSn1)); }, QStringLiteral("8883"));
    row(
        "client id", [] { mqttSetClientId(kSn1, QStringLiteral("vk-30500001")); },
        [] { return mqttGetClientId(kSn1); }, QStringLiteral("vk-30500001"));
    row(
        "username", [] { mqttSetUsername(kSn1, QStringLiteral("operator")); },
        [] { return mqttGetUsername(kSn1); }, QStringLiteral("operator"));
    // The space and the two characters outside ASCII reveal an encoding that differs between
    // writing and reading.
    row(
        "password", [] { mqttSetPassword(kSn1, QStringLiteral("p@ss 密码")); },
        [] { return mqttGetPassword(kSn1); }, QStringLiteral("p@ss 密码"));
    row(
        "pub topic", [] { mqttSetPubTopic(kSn1, QStringLiteral("vk/30500001/out")); },
        [] { return mqttGetPubTopic(kSn1); }, QStringLiteral("vk/30500001/out"));
    row(
        "sub topic", [] { mqttSetSubTopic(kSn1, QStringLiteral("vk/30500001/in")); },
        [] { return mqttGetSubTopic(kSn1); }, QStringLiteral("vk/30500001/in"));
    row(
        "pub qos", [] { mqttSetPubQos(kSn1, 1); },
        [] { return QString::number(mqttGetPubQos(kSn1)); }, QStringLiteral("1"));
    // Differs from the publish level in the row before, so mixing up the two settings would show.
    row(
        "sub qos", [] { mqttSetSubQos(kSn1, 2); },
        [] { return QString::number(mqttGetSubQos(kSn1)); }, QStringLiteral("2"));
}

void TestBindingsSim::mqttSettings() {
    QFETCH(std::function<void()>, set);
    QFETCH(std::function<QString()>, get);
    QFETCH(QString, expected);
    // Opened afresh for each row, before the setter runs, and kept open until the value has been
    // read back.
    Opened board(kSn1);
    set();
    QCOMPARE(get(), expected);
}

void TestBindingsSim::i2cEeprom() {
    Opened board(kSn1);
    iicInit(kSn1, 0, 0, 7, 0, 400000, 1);
    const QList<int> found = iicGetSlaveAddress(kSn1, 0, 7);
    QVERIFY(found.contains(0x50));
    QVERIFY(found.contains(0x51));
    // The 8 KiB EEPROM at 0x50 takes a two-byte word address.
    iicWriteBytes(kSn1, 0, 0x50, {0x01, 0x20, 0xDE, 0xAD, 0xBE, 0xEF}, 1000);
    // The first two bytes written above were the word address 0x0120 and the other four the data.
    // Sending the same two bytes again moves back to 0x0120, and the read returns those four.
    QCOMPARE(iicWriteReadBytes(kSn1, 0, 0x50, {0x01, 0x20}, 4, 1000),
             (QList<int>{0xDE, 0xAD, 0xBE, 0xEF}));
    // A plain read goes on from where the last one stopped.
    iicWriteBytes(kSn1, 0, 0x50, {0x01, 0x20}, 1000);
    // The write just before carried only the address, so it stored nothing and set the position to
    // 0x0120. This read takes the bytes at 0x0120 and 0x0121, and the next one those at 0x0122 and
    // 0x0123.
    QCOMPARE(iicReadBytes(kSn1, 0, 0x50, 2, 1000), (QList<int>{0xDE, 0xAD}));
    QCOMPARE(iicReadBytes(kSn1, 0, 0x50, 2, 1000), (QList<int>{0xBE, 0xEF}));
    // Nobody at 0x60: the I2C band, inside the prefix.
    QVERIFY(errorOf([] {
                iicReadBytes(kSn1, 0, 0x60, 1, 1000);
            }).startsWith(QStringLiteral("Exception: IIC_ReadBytes error: Exception: -16")));
}

void TestBindingsSim::spiLoopback() {
    Opened board(kSn1);
    spiInit(kSn1, 0, 0, 1000000, 0, 0, 0);
    // The list holds four bytes but the count is 3, so 0x99 must not go out. The reads below
    // confirm it: three bytes come back, then only filler.
    spiWriteBytes(kSn1, 0, {0xA5, 0x5A, 0x01, 0x99}, 3);
    QCOMPARE(spiReadBytes(kSn1, 0, 3), (QList<int>{0xA5, 0x5A, 0x01}));
    QCOMPARE(spiReadBytes(kSn1, 0, 2), (QList<int>{0xFF, 0xFF}));  // nothing left to clock back
    QCOMPARE(spiWriteReadBytes(kSn1, 0, {0x10, 0x20}, 2), (QList<int>{0x10, 0x20}));
}

void TestBindingsSim::uartLoopback() {
    Opened board(kSn1);
    uartInit(kSn1, 1, 115200, 8, 1, 0, 0);
    // Drops anything still waiting, so the first read returns just what this test writes.
    uartClear(kSn1, 1);
    uartWrite(kSn1, 1, {0x48, 0x69, 0x0D, 0x0A});
    QCOMPARE(uartRead(kSn1, 1), (QList<int>{0x48, 0x69, 0x0D, 0x0A}));
    // With nothing waiting, a read gives an empty list and not an error.
    QCOMPARE(uartRead(kSn1, 1), QList<int>());
    // More than one read holds: 256 now, the rest next time.
    QList<int> many;
    // The mask keeps each value within a byte: 0 to 255, then 0 to 43 for the last 44 of the 300.
    for (int i = 0; i < 300; ++i) many.append(i & 0xFF);
    uartWrite(kSn1, 1, many);
    const QList<int> first = uartRead(kSn1, 1);
    QCOMPARE(first.size(), 256);
    // The second read must bring the remaining 44 bytes. Comparing the joined list checks the
    // order and that nothing was lost or repeated at the boundary.
    QCOMPARE(first + uartRead(kSn1, 1), many);
    uartWrite(kSn1, 1, {1, 2, 3});
    // Clears three bytes that are written but not yet read; the empty read after it shows they
    // were discarded.
    uartClear(kSn1, 1);
    QCOMPARE(uartRead(kSn1, 1), QList<int>());
}

void TestBindingsSim::rffeRegisters() {
    Opened board(kSn1);
    mipiRffeInit(kSn1, 0, 26000000);
    QCOMPARE(mipiRffeRegRead(kSn1, 0, 3, 0x1D), 0x43);  // product id of slave 3
    mipiRffeRegWrite(kSn1, 0, 3, 0x1C, 0x38);
    QCOMPARE(mipiRffeRegRead(kSn1, 0, 3, 0x1C), 0x38);
    // This call names no register because it always writes register 0. The value is then read back
    // through the ordinary register read.
    mipiRffeReg0Write(kSn1, 0, 3, 0x12);
    QCOMPARE(mipiRffeRegRead(kSn1, 0, 3, 0), 0x12);
    QList<int> data;
    // Sixteen distinct bytes, 0xF0 to 0xFF, so a shifted or swapped byte would be noticed.
    for (int i = 0; i < 16; ++i) data.append(0xF0 + i);
    mipiRffeExtRegWrite(kSn1, 0, 5, 0x40, data);
    QCOMPARE(mipiRffeExtRegRead(kSn1, 0, 5, 0x40, 16), data);
    // Starts four registers into the block written at 0x40, so it must return elements 4 and 5:
    // 0xF4 and 0xF5.
    QCOMPARE(mipiRffeExtRegRead(kSn1, 0, 5, 0x44, 2), (QList<int>{0xF4, 0xF5}));
}

void TestBindingsSim::pwm() {
    Opened board(kSn1);
    // Nothing is read back in this test: a step passes when its binding does not throw. The order
    // matters, with init before start and the duty and frequency changes made while the channel
    // runs.
    pwmInit(kSn1, PwmInitStruct{1, 1000, 500, 0, 0});
    pwmStart(kSn1, PwmStartStruct{1, 0});
    pwmSetDuty(kSn1, PwmSetDutyStruct{1, 250});
    pwmSetFrequency(kSn1, PwmSetFrequencyStruct{1, 2000});
    pwmStop(kSn1, PwmStopStruct{1});
    // 4294967295 is 2^32 - 1, the largest unsigned 32-bit value. It does not fit a signed 32-bit
    // int, so the field must carry it without narrowing. The channel starts again without a new
    // init.
    pwmStart(kSn1, PwmStartStruct{1, 4294967295LL});
    pwmStop(kSn1, PwmStopStruct{1});
    // A frequency the board refuses: the PWM band, inside the tool-side prefix.
    QVERIFY(errorOf([] {
                pwmInit(kSn1, PwmInitStruct{1, 0, 500, 0, 0});
            }).startsWith(QStringLiteral("Exception: pwmInit error: Exception: -7")));
}

void TestBindingsSim::adc() {
    Opened board(kSn1);
    adcInit(kSn1, 2);
    const QList<int> samples = adcReadBuffer(kSn1, 2);
    QCOMPARE(samples.size(), 512);
    // 0 to 4095 is the range of a 12-bit sample.
    for (int v : samples) QVERIFY2(v >= 0 && v <= 4095, qPrintable(QString::number(v)));
}

void TestBindingsSim::dac() {
    Opened board(kSn1);
    QList<int> wave;
    // A rising ramp of 0, 64, 128 and so on up to 63 * 64 = 4032, which stays below 4096.
    for (int i = 0; i < 64; ++i) wave.append(i * 64);
    // Only channel 0 gets samples. The refusal checked at the end relies on channel 1 never having
    // been given any.
    dacInit(kSn1, 0, 1000, wave, wave.size());
    dacStart(kSn1, 0);
    dacStop(kSn1, 0);
    // A channel without samples cannot start: the DAC band.
    QVERIFY(errorOf([] {
                dacStart(kSn1, 1);
            }).startsWith(QStringLiteral("Exception: DAC_Start error: Exception: -17")));
}

void TestBindingsSim::pins() {
    Opened board(kSn1);
    QList<IoInitStruct> outputs;
    QList<IoWriteStruct> writes;
    QList<IoReadStruct> reads;
    for (int pin = 0; pin < 8; ++pin) {
        outputs.append({pin, IoMode::output, IoPull::noPull});
        // Pins 0, 3 and 6 are high and the others low, so a result that was constant or shifted by
        // one pin would not match.
        writes.append({pin, pin % 3 == 0 ? IoState::high : IoState::low});
        reads.append(IoReadStruct{pin});
    }
    // Nothing drives pins 20 and 21, so the level read from them comes from the pull alone.
    outputs.append({20, IoMode::input, IoPull::pullUp});
    outputs.append({21, IoMode::input, IoPull::pullDown});
    initMultiPin(kSn1, outputs);
    writeMultiPin(kSn1, writes);
    reads.append(IoReadStruct{20});
    reads.append(IoReadStruct{21});
    // Results are matched by position, so they must come in the order of the requests: pins 0 to 7
    // at indexes 0 to 7, then pin 20 at 8 and pin 21 at 9.
    const QList<IoReadResult> got = readMultiPin(kSn1, reads);
    QCOMPARE(got.size(), 10);
    for (int pin = 0; pin < 8; ++pin) QCOMPARE(got[pin].state, writes[pin].state);
    QCOMPARE(got[8].state, IoState::high);  // pulled up
    QCOMPARE(got[9].state, IoState::low);   // pulled down
}

// More than 32 settings go in batches of 32; pins 0..7 are set twice, so the
// second batch must come after the first.
void TestBindingsSim::poweronPins() {
    Opened board(kSn2);
    QList<SetIoStruct> settings;
    QList<GetIoStruct> reads;
    // Derives a setting from pin and round so that the two rounds differ for every pin. Pin 5 in
    // round 0 has v = 5: mode 2, pull 1, state 1. In round 1 it has v = 6: mode 0, pull 2, state
    // 0.
    auto setting = [](int pin, int round) {
        const int v = pin + round;
        return SetIoStruct{pin, IoMode(v % 3), IoPull((v / 3) % 3), IoState(v % 2)};
    };
    for (int pin = 0; pin < 32; ++pin) settings.append(setting(pin, 0));
    for (int pin = 0; pin < 8; ++pin) settings.append(setting(pin, 1));
    // Pins 0 to 7 are asked for twice as well, which makes 40 requests and sends the reads past 32
    // too.
    for (const SetIoStruct &s : settings) reads.append(GetIoStruct{s.pin});
    poweronSetIO(kSn2, settings);

    const QList<GetIoResult> got = poweronGetIO(kSn2, reads);
    QCOMPARE(got.size(), 40);
    for (int i = 0; i < 40; ++i) {
        // Both requests for a pin below 8 must show round 1, even the one that stands at its round
        // 0 place. Pin 3 is expected with v = 4: mode 1, pull 1, state 0.
        const SetIoStruct expected = setting(reads[i].pin, reads[i].pin < 8 ? 1 : 0);
        QCOMPARE(got[i], (GetIoResult{expected.pin, expected.mode, expected.pull, expected.state}));
    }

    poweronDefaultIO(kSn2);
    for (const GetIoResult &r : poweronGetIO(kSn2, reads))
        QCOMPARE(r, (GetIoResult{r.pin, IoMode::input, IoPull::noPull, IoState::low}));

    // The older form, 33 pins in two batches.
    QList<SetIoStruct> legacy;
    // Entry 32 wraps round to pin 0 and repeats its setting, so it makes a second batch without
    // naming a pin above 31.
    for (int i = 0; i < 33; ++i) legacy.append(setting(i % 32, 2));
    poweronLegacySetIO(kSn2, legacy);
    // Pin 31 is the last entry of the first batch and pin 0 is the only entry of the second. Their
    // values, v = 33 and v = 2, both differ from the defaults restored above.
    const QList<GetIoResult> back = poweronGetIO(kSn2, {{0}, {31}});
    QCOMPARE(back[0],
             (GetIoResult{0, setting(0, 2).mode, setting(0, 2).pull, setting(0, 2).state}));
    QCOMPARE(back[1],
             (GetIoResult{31, setting(31, 2).mode, setting(31, 2).pull, setting(31, 2).state}));
    poweronDefaultIO(kSn2);
}

void TestBindingsSim::poweronPwm() {
    Opened board(kSn2);
    resetPoweronPwmProbe();
    QVERIFY(hasPoweronPwmFullApi());
    // One call sets two channels: 0 enabled with values of its own and 2 disabled.
    poweronSetPwmMulti(kSn2, {buildPoweronPwmConfig(0, 1, 20000, 250, 100, 1),
                              buildPoweronPwmConfig(2, 0, 0, 0, 0, 0)});
    // Asks in the opposite order to the write, so the results must follow the request and not the
    // channel number. For the disabled channel only the number and the enable flag are compared.
    const QList<PoweronPwmGetResult> got = poweronGetPwmMulti(kSn2, {2, 0});
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].channel, 2);
    QCOMPARE(got[0].enable, 0);
    QCOMPARE(got[1], (PoweronPwmGetResult{0, 1, 20000, 250, 100, 1}));

    poweronDefaultPwm(kSn2);
    // Includes channel 1, which this test never set, so the defaults must hold for written and
    // untouched channels alike.
    for (const PoweronPwmGetResult &r : poweronGetPwmMulti(kSn2, {0, 1, 2}))
        QCOMPARE(r, (PoweronPwmGetResult{r.channel, 0, 1000, 500, 0, 0}));
}

void TestBindingsSim::linkUart() {
    Opened board(kSn2);
    LinkUartConfig original;
    // Captured by reference, so the reading outlives the lambda. Any error in this first read
    // skips the test, whereas a failure after this point counts as a failure.
    const QString error = errorOf([&] { original = miscGetLinkUart(kSn2); });
    if (error != QLatin1String("<no error>"))
        QSKIP(qPrintable(QStringLiteral("the simulated network board does not answer the link "
                                        "settings: ") +
                         error));
    QCOMPARE(original, (LinkUartConfig{115200, 0, 1, 0}));
    // Every field but the third differs from the original, so the read that follows cannot pass on
    // the old values.
    miscSetLinkUart(kSn2, LinkUartConfig{2000000, 2, 1, 1});
    QCOMPARE(miscGetLinkUart(kSn2), (LinkUartConfig{2000000, 2, 1, 1}));
    // A value outside the set is refused before anything is sent: the bare code.
    QCOMPARE(errorOf([] {
                 miscSetLinkUart(kSn2, LinkUartConfig{12345, 0, 1, 0});
             }),
             QStringLiteral("Exception: -2"));
    // Puts the first reading back and confirms it, which also shows that the refused call did not
    // stop the board from taking settings.
    miscSetLinkUart(kSn2, original);
    QCOMPARE(miscGetLinkUart(kSn2), original);
}

// Supplies main with a Qt application object. The .moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(TestBindingsSim)
#include "test_bindings_sim.moc"
