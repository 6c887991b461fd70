// The UART panel, its long-lived worker and the worker's command channel.
//
// - the init map built from the selections, and which failures say the board
//   is lost (by result code, never by text);
// - the option lists (repeats removed, selections corrected, the channel
//   without flow control) and both languages;
// - against the real library and simulated boards on all three transports
//   (network boards from vksim on a loopback subnet of this process; a USB
//   board through the stand-in libusb and a serial-link board on its own
//   /dev, each in a fresh run of this program): open, send and receive in
//   every data format, clear, close; a far end sending at the port's full
//   rate for several seconds with every byte received in order; a board that
//   stops answering, one that goes away, one unplugged; the port surviving
//   an I2C scan of the same board in another tab and a scan for boards.
//
// The workers scan for boards they do not know, and scans broadcast on every
// interface: the board tests run only inside the private test network.
#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "ffi/tool_error.h"
#include "ffi/uart.h"
#include "l10n/l10n.h"
#include "screens/panel_registrations.h"
#include "support/other_transports.h"
#include "utils/app_log.h"
#include "utils/worker.h"
#include "widgets/common/option_dropdown.h"
#include "widgets/common/option_field.h"
#include "widgets/common/panel_openers.h"
#include "widgets/common/status_line.h"
#include "widgets/iic/iic_ui.h"
#include "widgets/mipi_rffe/mipi_rffe_ui.h"
#include "widgets/spi/spi_ui.h"
#include "widgets/tab_manager/tab_work_area.h"
#include "widgets/uart/uart_logic.h"
#include "widgets/uart/uart_port_client.h"
#include "widgets/uart/uart_ui.h"

#include "test_iic_boards.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using iic_test::kNotInTestNetwork;

namespace {

constexpr int kNetSn = 30716001;
constexpr int kUsbSn = 30716101;
constexpr int kSerialSn = 30716201;

const QString kChannel = QStringLiteral("通道索引");
const QString kBaud = QStringLiteral("波特率");
const QString kFlow = QStringLiteral("硬件流控");
const QString kFormat = QStringLiteral("数据格式");
const QString kParity = QStringLiteral("校验");

// --- A far end on the board's UART ------------------------------------------------

// The byte at position i of a far end's stream: a sequence with period 251,
// so a lost, repeated or reordered run of bytes shows.
char streamByte(qint64 i) { return static_cast<char>((i * 7 + i / 251) % 251); }

// Sends `total` bytes into the board's UART channel at `bytesPerSecond`, from
// a thread of its own with its own use of the board (the board's loopback
// makes them arrive at the channel's receiver as a far end's would).
class FarEnd {
  public:
    FarEnd(int sn, int channel, int bytesPerSecond, qint64 total)
        : sn_(sn), channel_(channel), rate_(bytesPerSecond), total_(total) {}
    ~FarEnd() { join(); }

    void start() {
        thread_ = std::thread([this] {
            try {
                worker::beginWorkerContext(QStringLiteral("zh"));
                ffi::deviceOpen(sn_);
                QElapsedTimer clock;
                clock.start();
                qint64 sent = 0;
                while (sent < total_ && !abort_) {
                    const qint64 due =
                        std::min<qint64>(total_, clock.nsecsElapsed() * rate_ / 1000000000);
                    if (due > sent) {
                        QList<int> chunk;
                        for (qint64 i = sent; i < due; ++i)
                            chunk.append(static_cast<unsigned char>(streamByte(i)));
                        ffi::uartWrite(sn_, channel_, chunk);
                        sent = due;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                sent_ = sent;
                ffi::deviceClose(sn_);
            } catch (const std::exception &e) {
                error_ = errorText(e).toStdString();
            }
            done_ = true;
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    void abort() { abort_ = true; }
    bool done() const { return done_; }
    qint64 sent() const { return sent_; }
    QString error() const { return QString::fromStdString(error_); }
    QByteArray expected() const {
        QByteArray b;
        for (qint64 i = 0; i < total_; ++i) b.append(streamByte(i));
        return b;
    }

  private:
    int sn_, channel_, rate_;
    qint64 total_;
    std::thread thread_;
    std::atomic<bool> done_{false}, abort_{false};
    std::atomic<qint64> sent_{0};
    std::string error_;
};

// --- Driving the panel --------------------------------------------------------

bool waitFor(const std::function<bool()> &cond, int msecs = 20000) {
    QDeadlineTimer deadline(msecs);
    while (!cond() && !deadline.hasExpired()) QTest::qWait(10);
    return cond();
}

QString statusText(const UartPanel &p) { return p.statusLine()->message(); }

// Every thread of the process is in the stopped state ('T' in its stat line,
// after the parenthesised command name).
bool allThreadsStopped(pid_t pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty()) return false;
    for (const QString &id : ids) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray line = stat.readAll();
        const qsizetype after = line.lastIndexOf(')');
        if (after < 0 || line.size() < after + 3 || line.at(after + 2) != 'T') return false;
    }
    return true;
}

// Opens the port through its button; true once open.
bool openPort(UartPanel &p) {
    if (p.isPortOpen()) return true;
    QTest::mouseClick(p.portButton(), Qt::LeftButton);
    waitFor([&] { return !p.operationInProgress(); }, 70000);
    return p.isPortOpen();
}

bool closePort(UartPanel &p) {
    QTest::mouseClick(p.portButton(), Qt::LeftButton);
    waitFor([&] { return !p.operationInProgress(); });
    return !p.isPortOpen();
}

// Types `text` and sends it; the status text afterwards.
QString send(UartPanel &p, const QString &text) {
    p.dataField()->setPlainText(text);
    p.writeData();
    waitFor([&] { return !p.operationInProgress(); });
    return statusText(p);
}

void choose(UartPanel &p, const QString &label, const QString &source) {
    OptionDropdown *dd = p.dropdown(label);
    const int at = dd->options().indexOf(source);
    QVERIFY2(at >= 0, qPrintable(source));
    dd->setCurrentIndex(at);
    emit dd->activated(at);
}

// The panel's whole receive run from the moment the port opened.
struct Collector {
    QByteArray bytes;
    QMetaObject::Connection c;
    explicit Collector(UartPanel &p) {
        c = QObject::connect(&p, &UartPanel::bytesReceived,
                             [this](const QByteArray &b) { bytes += b; });
    }
    ~Collector() { QObject::disconnect(c); }
};

// --- Shared checks, run on every transport ----------------------------------------

// Opens, sends in all three formats (the board loops the channel back), clears
// and closes; the board is released at the end.
void checkLoopback(int sn) {
    UartPanel panel(sn, QStringLiteral("VK2410"));
    panel.resize(1000, 700);
    panel.show();
    QVERIFY(iic_test::waitLoaded(panel));
    QCOMPARE(panel.view(), BusPanelFrame::View::Working);
    QVERIFY(!panel.sendButton()->isEnabled());
    QVERIFY2(openPort(panel), qPrintable(statusText(panel)));
    QCOMPARE(statusText(panel), QStringLiteral("串口已打开（通道0）"));
    QCOMPARE(ffi::deviceUsers(sn), 1);
    // Settings are locked, the data format is not.
    QVERIFY(!panel.dropdown(kBaud)->isEnabled());
    QVERIFY(panel.dropdown(kFormat)->isEnabled());
    QVERIFY(panel.sendButton()->isEnabled());
    QCOMPARE(panel.portButton()->text(), QStringLiteral("关闭"));

    // Clear what an earlier run may have left on the board.
    panel.clearDeviceBuffer();
    QVERIFY(waitFor([&] { return !panel.operationInProgress(); }));
    QCOMPARE(statusText(panel), QStringLiteral("已清空设备接收缓冲"));
    panel.clearView();

    QCOMPARE(send(panel, QStringLiteral("01 02 0x03 ff")), QStringLiteral("发送成功，写入 4 字节"));
    QVERIFY(waitFor([&] { return panel.heldBytes().size() >= 4; }));
    QCOMPARE(panel.heldBytes(), QByteArray("\x01\x02\x03\xff", 4));
    QCOMPARE(panel.receiveViewText(), QStringLiteral("01 02 03 FF"));
    QCOMPARE(panel.countLabel()->text(), QStringLiteral("已接收 4 字节"));
    QVERIFY(panel.clearViewButton()->isVisible());

    // The format re-renders what is held.
    choose(panel, kFormat, QStringLiteral("十进制"));
    QCOMPARE(panel.receiveViewText(), QStringLiteral("1, 2, 3, 255"));
    QCOMPARE(panel.suffixLabel()->text(), QStringLiteral("DEC"));
    // Out of range is refused, never cut to its low byte; nothing is sent.
    QCOMPARE(send(panel, QStringLiteral("1, 2, 300")),
             QStringLiteral("发送数据格式错误: 数值超出范围 0-255: 300"));
    QCOMPARE(send(panel, QStringLiteral("10, 20")), QStringLiteral("发送成功，写入 2 字节"));
    QVERIFY(waitFor([&] { return panel.heldBytes().size() >= 6; }));
    QCOMPARE(panel.receiveViewText(), QStringLiteral("1, 2, 3, 255, 10, 20"));

    choose(panel, kFormat, QStringLiteral("ASCII"));
    panel.clearView();
    QCOMPARE(panel.countLabel()->text(), QStringLiteral("已接收 0 字节"));
    QVERIFY(!panel.clearViewButton()->isVisible());
    QCOMPARE(send(panel, QStringLiteral("A中\n")), QStringLiteral("发送成功，写入 5 字节"));
    QVERIFY(waitFor([&] { return panel.heldBytes().size() >= 5; }));
    QCOMPARE(panel.heldBytes(), QByteArray("A\xE4\xB8\xAD\n"));
    QCOMPARE(panel.receiveViewText(), QStringLiteral("A...\n"));

    QCOMPARE(send(panel, QString()), QStringLiteral("请输入要发送的数据"));
    QVERIFY2(closePort(panel), qPrintable(statusText(panel)));
    QCOMPARE(statusText(panel), QStringLiteral("串口已关闭"));
    QVERIFY(panel.dropdown(kBaud)->isEnabled());
    QCOMPARE(panel.portButton()->text(), QStringLiteral("打开"));
    // The worker closes the board once its current call is done.
    QVERIFY(waitFor([&] { return ffi::deviceUsers(sn) == 0; }));
    QCOMPARE(send(panel, QStringLiteral("41")), QStringLiteral("请先打开串口"));
}

// A far end sends at the port's full rate for several seconds: every byte
// arrives, in order, though one read hands over at most 256 bytes.
void checkStream(int sn, int baud, int seconds) {
    UartPanel panel(sn, QStringLiteral("VK2410"));
    panel.show();
    QVERIFY(iic_test::waitLoaded(panel));
    choose(panel, kBaud, QString::number(baud));
    QCOMPARE(panel.selections().baudRate, QString::number(baud));
    QVERIFY2(openPort(panel), qPrintable(statusText(panel)));
    panel.clearDeviceBuffer();
    QVERIFY(waitFor([&] { return !panel.operationInProgress(); }));
    panel.clearView();

    Collector got(panel);
    const int rate = baud / 10;  // start, 8 data bits, stop
    FarEnd far(sn, 0, rate, qint64(rate) * seconds);
    far.start();
    QVERIFY(waitFor([&] { return far.done(); }, seconds * 1000 + 30000));
    QVERIFY2(far.error().isEmpty(), qPrintable(far.error()));
    const QByteArray expected = far.expected();
    QVERIFY(waitFor([&] { return got.bytes.size() >= expected.size(); }, 10000));
    QCOMPARE(got.bytes.size(), expected.size());
    QVERIFY2(got.bytes == expected, "the stream arrived altered");
    QCOMPARE(panel.receivedTotal(), qint64(expected.size()));
    // The view holds the newest 8192 bytes.
    QCOMPARE(panel.heldBytes(), expected.right(UartPanel::kMaxHeldBytes));
    QCOMPARE(panel.countLabel()->text(), QStringLiteral("已接收 8192 字节"));
    QVERIFY(panel.isPortOpen());
    QVERIFY(closePort(panel));
    QVERIFY(waitFor([&] { return ffi::deviceUsers(sn) == 0; }));
}

// A scan for boards (the sidebar's) while the port is open: the port stays
// open and keeps working.
void checkSurvivesScan(int sn) {
    UartPanel panel(sn, QStringLiteral("VK2410"));
    panel.show();
    QVERIFY(iic_test::waitLoaded(panel));
    QVERIFY2(openPort(panel), qPrintable(statusText(panel)));
    QVERIFY(ffi::deviceScan().contains(sn));
    QVERIFY(panel.isPortOpen());
    QCOMPARE(send(panel, QStringLiteral("C3 3C")), QStringLiteral("发送成功，写入 2 字节"));
    QVERIFY(waitFor([&] { return panel.heldBytes().endsWith(QByteArray("\xc3\x3c")); }));
    QVERIFY(closePort(panel));
    QVERIFY(waitFor([&] { return ffi::deviceUsers(sn) == 0; }));
}

// --- The stand-in's controls (USB child runs) ----------------------------------------

struct StandIn {
    bool (*addListed)(const std::string &, std::vector<int> *, std::string *) = nullptr;
    void (*remove)(int) = nullptr;
    bool resolve() {
        // Loaded (privately) with the library, which links it.
        void *lib = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (lib == nullptr) return false;
        addListed = reinterpret_cast<decltype(addListed)>(
            dlsym(lib,
                  "_ZN5vkusb17add_listed_boardsERKNSt7__cxx1112basic_stringIcSt11char_"
                  "traitsIcESaIcEEEPSt6vectorIiSaIiEEPS5_"));
        remove = reinterpret_cast<decltype(remove)>(dlsym(lib, "_ZN5vkusb13remove_deviceEi"));
        return addListed && remove;
    }
};

// Serves one VK2410 network board `sn` at host `host` of this process's
// subnet, loads the real library and has it scan the board; what failed, or
// an empty text.
QByteArray serveNetworkBoard(iic_test::Sim &sim, int sn, int host) {
    if (!sim.start({"--boards", "1", "--sn", QString::number(sn), "--model", "VK2410", "--net",
                    iic_test::ownSubnet() + QStringLiteral(".%1").arg(host)}))
        return sim.said().isEmpty() ? QByteArray("vksim did not start") : sim.said();
    if (!iic_test::loadRealLibrary()) return "the real library did not load";
    ffi::netDeviceSetScanSubnet(iic_test::ownSubnet());
    ffi::ensureDeviceScanned(sn);
    return {};
}

}  // namespace

// ============================================================================

class TestUartPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;

    QString writeFeatureList(const QByteArray &json) {
        const QString path = dir_.path() + QStringLiteral("/features_%1.json").arg(qHash(json));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(json);
        return path;
    }

  private slots:
    void initTestCase() { QVERIFY(iic_test::setUpPanelTest(dir_, &inTestNetwork_)); }

    void cleanup() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }

    // --- The init map --------------------------------------------------------

    void initMap_data() {
        QTest::addColumn<QStringList>("selections");  // channel, baud, bits, stop, parity, flow
        QTest::addColumn<QList<int>>("codes");        // channel, baud, word, stop, parity, flow
        QTest::newRow("defaults") << QStringList{"0", "115200", "8", "1", "无", "禁止"}
                                  << QList<int>{0, 115200, 8, 0, 0, 0};
        QTest::newRow("odd, 1.5, flow") << QStringList{"1", "9600", "8", "1.5", "奇校验", "使能"}
                                        << QList<int>{1, 9600, 8, 3, 2, 1};
        QTest::newRow("even, 2") << QStringList{"3", "921600", "7", "2", "偶校验", "禁止"}
                                 << QList<int>{3, 921600, 7, 2, 1, 0};
        QTest::newRow("unknown texts fall back")
            << QStringList{" 2 ", "1200", "8", "3", "Mark", "Enable"}
            << QList<int>{2, 1200, 8, 0, 0, 0};
    }
    void initMap() {
        QFETCH(QStringList, selections);
        QFETCH(QList<int>, codes);
        const uart::UartSelections s{selections[0], selections[1], selections[2],
                                     selections[3], selections[4], selections[5]};
        const auto p = uart::buildInitParams(s);
        QVERIFY(p.has_value());
        QCOMPARE((QList<int>{p->channel, p->baudRate, p->wordLength, p->stopBits, p->parity,
                             p->hardwareFlowCtrl}),
                 codes);
        // The worker reads the map back to the same values.
        QVERIFY(uart::initParamsFromMap(p->toMap()) == *p);
    }

    void initMapRefusals_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("bits");
        QTest::newRow("channel") << "A"
                                 << "115200"
                                 << "8";
        QTest::newRow("baud") << "0"
                              << "115k"
                              << "8";
        QTest::newRow("bits") << "0"
                              << "9600"
                              << "";
        QTest::newRow("hex is no decimal") << "0x1"
                                           << "9600"
                                           << "8";
    }
    void initMapRefusals() {
        QFETCH(QString, channel);
        QFETCH(QString, baud);
        QFETCH(QString, bits);
        uart::UartSelections s;
        s.channel = channel;
        s.baudRate = baud;
        s.dataBits = bits;
        QString why;
        QVERIFY(!uart::buildInitParams(s, &why).has_value());
        QVERIFY(why.startsWith(QStringLiteral("无效的十进制数值: ")));
        // A map with a key missing or of the wrong kind is refused by the worker's reader.
        QVariantMap m = uart::UartInitParams{}.toMap();
        m.insert(QStringLiteral("baudRate"), QStringLiteral("9600"));
        QVERIFY_THROWS_EXCEPTION(ToolError, uart::initParamsFromMap(m));
        m.remove(QStringLiteral("baudRate"));
        QVERIFY_THROWS_EXCEPTION(ToolError, uart::initParamsFromMap(m));
    }

    // --- A lost board is told by its code -----------------------------------

    void lostBoardCodes_data() {
        QTest::addColumn<QString>("message");  // a failure as the bindings raise it
        QTest::addColumn<int>("code");         // 0: none
        QTest::addColumn<bool>("lost");
        QTest::newRow("USB unplugged") << "UART_Read error: Exception: -1004" << -1004 << true;
        QTest::newRow("unknown board") << "Device_Open error: Exception: -3" << -3 << true;
        QTest::newRow("serial port cannot open")
            << "UART_Write error: Exception: -14004" << -14004 << true;
        QTest::newRow("serial port not open")
            << "UART_Read error: Exception: -14008" << -14008 << true;
        QTest::newRow("network connection gone")
            << "UART_Read error: Exception: -13108" << -13108 << true;
        QTest::newRow("network not connected")
            << "UART_Clear error: Exception: -13107" << -13107 << true;
        QTest::newRow("frame time-out") << "UART_Read error: Exception: -2005" << -2005 << false;
        QTest::newRow("board refuses") << "UART_Init error: Exception: -11000" << -11000 << false;
        QTest::newRow("USB time-out") << "UART_Read error: Exception: -1007" << -1007 << false;
        QTest::newRow("no code") << "写入数据不能为空" << 0 << false;
        QTest::newRow("a code inside a text is no result")
            << "-14004 seen in a message, then text" << 0 << false;
    }
    void lostBoardCodes() {
        QFETCH(QString, message);
        QFETCH(int, code);
        QFETCH(bool, lost);
        const ToolError e = ToolError::exception(message);
        const auto got = uart::resultCodeOf(e);
        QCOMPARE(got.value_or(0), code);
        const QVariantMap reply = uart::errorReply(e);
        QCOMPARE(reply.value(uart::kLost()).toBool(), lost);
        QCOMPARE(reply.value(uart::kError()).toString(), ffi::formatDeviceError(e));
        // In English the text changes, the decision does not.
        l10n::AppLocalization::bindWorkerLocale(QStringLiteral("en"));
        QCOMPARE(uart::errorReply(e).value(uart::kLost()).toBool(), lost);
        l10n::AppLocalization::bindWorkerLocale(QStringLiteral("zh"));
    }

    // --- The openers ----------------------------------------------------------

    // The three cards open their tabs: one tab per board and panel, titled
    // with the serial number; a second tap shows the open tab.
    void openers() {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *area = new vkt::TabWorkArea(&window);
        layout->addWidget(area);
        window.resize(1000, 700);
        window.show();
        registerSpiUartRffePanels();
        DeviceInfo device;
        device.sn = 42;
        device.model = QStringLiteral("VK2410");
        for (const char *key : {"uart", "spi", "mipi_rffe"})
            QVERIFY(openPanelFor(QString::fromLatin1(key), device));
        QCOMPARE(area->getAllTabIds(),
                 (QStringList{"uart_panel_42", "spi_panel_42", "mipi_rffe_panel_42"}));
        QCOMPARE(area->getTabTitle(QStringLiteral("uart_panel_42")).value_or(QString()),
                 QStringLiteral("UART通信-SN:42"));
        QCOMPARE(area->getTabTitle(QStringLiteral("spi_panel_42")).value_or(QString()),
                 QStringLiteral("SPI通信-SN:42"));
        QCOMPARE(area->getTabTitle(QStringLiteral("mipi_rffe_panel_42")).value_or(QString()),
                 QStringLiteral("MIPI RFFE-SN:42"));
        auto *uart = qobject_cast<UartPanel *>(area->tabContent(QStringLiteral("uart_panel_42")));
        QVERIFY(uart);
        QCOMPARE(uart->sn(), 42);
        QCOMPARE(uart->model(), QStringLiteral("VK2410"));
        QVERIFY(qobject_cast<SpiPanel *>(area->tabContent(QStringLiteral("spi_panel_42"))));
        QCOMPARE(
            qobject_cast<MipiRffePanel *>(area->tabContent(QStringLiteral("mipi_rffe_panel_42")))
                ->sn(),
            42);
        QVERIFY(openPanelFor(QStringLiteral("uart"), device));
        QCOMPARE(area->getAllTabIds().size(), 3);
        QCOMPARE(area->tabContent(QStringLiteral("uart_panel_42")), uart);
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(area->getTabTitle(QStringLiteral("uart_panel_42")).value_or(QString()),
                 QStringLiteral("UART - SN:42"));
        QCOMPARE(area->getTabTitle(QStringLiteral("spi_panel_42")).value_or(QString()),
                 QStringLiteral("SPI - SN:42"));
        QCOMPARE(area->getTabTitle(QStringLiteral("mipi_rffe_panel_42")).value_or(QString()),
                 QStringLiteral("MIPI RFFE-SN:42"));
        for (const QString &id : area->getAllTabIds()) area->closeTab(id);
    }

    // --- Options, selections, languages (no board) -----------------------------

    void optionsAreCorrected() {
        const QString list = writeFeatureList(R"([{"model": "X100", "functions": {"uart": {"args": {
            "通道索引": "1, 2,1,,2 ", "波特率": "9600,115200,9600", "数据位": "8",
            "停止位": "1,1.5,2", "校验": "偶校验,无", "硬件流控": "使能,禁止", "数据格式": "ASCII,十六进制"}}}}])");
        UartPanel panel(5, QStringLiteral(" x100 "), list);
        QVERIFY(iic_test::waitLoaded(panel));
        QCOMPARE(panel.view(), BusPanelFrame::View::Working);
        QCOMPARE(panel.dropdown(kChannel)->options(), (QStringList{"1", "2"}));
        QCOMPARE(panel.dropdown(kBaud)->options(), (QStringList{"9600", "115200"}));
        // Defaults the model offers stay; others become the first option.
        QCOMPARE(panel.selections().channel, QStringLiteral("1"));
        QCOMPARE(panel.selections().baudRate, QStringLiteral("115200"));
        QCOMPARE(panel.selections().parity, QStringLiteral("无"));
        QCOMPARE(panel.selections().flowControl, QStringLiteral("禁止"));
        QCOMPARE(panel.dataFormat(), QStringLiteral("十六进制"));

        // Flow control may be enabled on channel 1, never on channel 2.
        choose(panel, kFlow, QStringLiteral("使能"));
        QCOMPARE(panel.selections().flowControl, QStringLiteral("使能"));
        choose(panel, kChannel, QStringLiteral("2"));
        QCOMPARE(panel.selections().flowControl, QStringLiteral("禁止"));
        QCOMPARE(panel.dropdown(kFlow)->currentSource(), QStringLiteral("禁止"));
        QCOMPARE(panel.dropdown(kFlow)->accessibleDescription(),
                 QStringLiteral("通道2不支持硬件流控"));
        choose(panel, kFlow, QStringLiteral("使能"));
        QCOMPARE(panel.selections().flowControl, QStringLiteral("禁止"));

        // Send without an open port.
        panel.dataField()->setPlainText(QStringLiteral("01"));
        panel.writeData();
        QCOMPARE(statusText(panel), QStringLiteral("请先打开串口"));
        QVERIFY(panel.statusLine()->isError());
        panel.clearDeviceBuffer();
        QCOMPARE(statusText(panel), QStringLiteral("请先打开串口"));

        // English: labels and options translated, numbers and formats as they are.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.field(kParity)->label()->text(), QStringLiteral("Parity:"));
        QCOMPARE(panel.dropdown(kParity)->currentText(), QStringLiteral("None"));
        QCOMPARE(panel.dropdown(kParity)->itemText(0), QStringLiteral("Even parity"));
        QCOMPARE(panel.dropdown(kFormat)->itemText(1), QStringLiteral("十六进制"));
        QCOMPARE(panel.portButton()->text(), QStringLiteral("Open"));
        QCOMPARE(panel.sendButton()->accessibleName(), QStringLiteral("Send"));
        QCOMPARE(panel.countLabel()->text(), QStringLiteral("Received 0 bytes"));
        // Choosing "Even parity" stores the source text.
        choose(panel, kParity, QStringLiteral("偶校验"));
        QCOMPARE(panel.selections().parity, QStringLiteral("偶校验"));
        QCOMPARE(panel.dropdown(kParity)->currentText(), QStringLiteral("Even parity"));
    }

    void unknownModelShowsFailureView() {
        UartPanel panel(5, QStringLiteral("VK9999"));
        QVERIFY(iic_test::waitLoaded(panel));
        QCOMPARE(panel.view(), BusPanelFrame::View::Failure);
        QCOMPARE(panel.failureLineText(), QStringLiteral("无法加载设备 VK9999 的UART配置"));
        QCOMPARE(statusText(panel), QStringLiteral("加载配置失败: 未找到设备 VK9999 的配置信息"));
    }

    // A channel that is no number fails the open before any worker starts.
    void openWithBadChannel() {
        const QString list = writeFeatureList(R"([{"model": "X1", "functions": {"uart": {"args": {
            "通道索引": "A", "波特率": "9600"}}}}])");
        UartPanel panel(5, QStringLiteral("X1"), list);
        QVERIFY(iic_test::waitLoaded(panel));
        const int threads = worker::WorkerRegistry::instance().liveThreads();
        panel.togglePort();
        QCOMPARE(statusText(panel), QStringLiteral("打开失败: 无效的十进制数值: A"));
        QVERIFY(!panel.isPortOpen());
        QVERIFY(!panel.operationInProgress());
        QCOMPARE(worker::WorkerRegistry::instance().liveThreads(), threads);
    }

    // A board that is not there: the worker's open fails, the port stays closed.
    void openUnknownBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        UartPanel panel(30716999, QStringLiteral("VK2410"));
        QVERIFY(iic_test::waitLoaded(panel));
        QVERIFY(!openPort(panel));
        QVERIFY2(statusText(panel).startsWith(QStringLiteral("打开失败: 打开设备失败: ")),
                 qPrintable(statusText(panel)));
        QCOMPARE(ffi::deviceUsers(30716999), 0);
    }

    // --- Network boards -----------------------------------------------------

    void networkLoopback() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        iic_test::Sim sim;
        QVERIFY2(sim.start({"--boards", "1", "--sn", QString::number(kNetSn), "--model", "VK2410",
                            "--net", iic_test::ownSubnet() + ".1"}),
                 sim.said().constData());
        QVERIFY(iic_test::loadRealLibrary());
        // The worker finds the board by scanning this subnet itself.
        ffi::netDeviceSetScanSubnet(iic_test::ownSubnet());
        checkLoopback(kNetSn);
    }

    void networkStream() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        iic_test::Sim sim;
        const QByteArray served = serveNetworkBoard(sim, kNetSn + 1, 2);
        QVERIFY2(served.isEmpty(), served.constData());
        checkStream(kNetSn + 1, 921600, 4);
    }

    // Another tab of the same board runs an I2C scan (its worker opens and
    // closes the board) and the sidebar scans for boards: the port stays
    // open and keeps working.
    void survivesOtherUsersOfTheBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = kNetSn + 2;
        iic_test::Sim sim;
        const QByteArray served = serveNetworkBoard(sim, sn, 3);
        QVERIFY2(served.isEmpty(), served.constData());

        UartPanel uartPanel(sn, QStringLiteral("VK2410"));
        uartPanel.show();
        QVERIFY(iic_test::waitLoaded(uartPanel));
        QVERIFY2(openPort(uartPanel), qPrintable(statusText(uartPanel)));

        IicPanel iicPanel(sn, QStringLiteral("VK2410"));
        QVERIFY(iic_test::waitLoaded(iicPanel));
        iicPanel.scanSlaveAddresses();
        QVERIFY(waitFor([&] { return !iicPanel.isBusy(); }, 60000));
        QVERIFY2(iicPanel.foundAddresses().contains(0x50),
                 qPrintable(iicPanel.statusLine()->message()));
        QCOMPARE(ffi::deviceUsers(sn), 1);

        // The sidebar's scan for boards.
        const QList<int> found = ffi::deviceScan();
        QVERIFY(found.contains(sn));

        QVERIFY(uartPanel.isPortOpen());
        QCOMPARE(send(uartPanel, QStringLiteral("5A A5")), QStringLiteral("发送成功，写入 2 字节"));
        QVERIFY(waitFor([&] { return uartPanel.heldBytes().endsWith(QByteArray("\x5a\xa5")); }));
        QVERIFY(closePort(uartPanel));
        QVERIFY(waitFor([&] { return ffi::deviceUsers(sn) == 0; }));
    }

    // A board that stops answering: the command waits its limit, the port
    // closes, the worker is not killed but ends after its call, and its late
    // answers reach nobody. The board answers again: the port opens again.
    void boardStopsAnswering() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        // Stopping the simulator process is timed against the worker's poll:
        // run in a fresh process, where no earlier case's board or worker
        // shares the library.
        if (!qEnvironmentVariableIsSet("VKT_UART_FRESH_PROCESS")) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VKT_UART_FRESH_PROCESS"), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("boardStopsAnswering")});
            QVERIFY(child.waitForFinished(120000));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     child.readAll().constData());
            return;
        }
        const int sn = kNetSn + 3;
        QProcess sim;
        sim.setProcessChannelMode(QProcess::MergedChannels);
        sim.start(QStringLiteral(VKT_VKSIM),
                  {"--boards", "1", "--sn", QString::number(sn), "--model", "VK2410", "--net",
                   iic_test::ownSubnet() + ".4"});
        QVERIFY(sim.waitForStarted());
        QByteArray said;
        while (!said.contains("serving") && sim.waitForReadyRead(20000)) said += sim.readAll();
        QVERIFY2(said.contains("serving"), said.constData());
        QVERIFY(iic_test::loadRealLibrary());
        ffi::netDeviceSetScanSubnet(iic_test::ownSubnet());
        ffi::ensureDeviceScanned(sn);

        const int threadsBefore = worker::WorkerRegistry::instance().liveThreads();
        UartPanel panel(sn, QStringLiteral("VK2410"));
        panel.show();
        QVERIFY(iic_test::waitLoaded(panel));
        QVERIFY2(openPort(panel), qPrintable(statusText(panel)));
        QCOMPARE(worker::WorkerRegistry::instance().liveThreads(), threadsBefore + 1);
        panel.portClient()->setWaitsForTesting(500, 8000, 1500, 800);
        QSignalSpy portState(&panel, &UartPanel::portStateChanged);

        const pid_t simPid = static_cast<pid_t>(sim.processId());
        ::kill(simPid, SIGSTOP);
        // The signal only asks: a thread of a busy simulator may still answer
        // one request before it stops. Go on once every thread has stopped.
        QVERIFY(waitFor([&] { return allThreadsStopped(simPid); }, 10000));
        // The worker's poll now waits on the board; the send queues behind it.
        QCOMPARE(send(panel, QStringLiteral("01")), QStringLiteral("串口操作超时，请重试"));
        QVERIFY(!panel.isPortOpen());
        QCOMPARE(portState.count(), 1);
        QCOMPARE(panel.portButton()->text(), QStringLiteral("打开"));
        // Still inside its library call: the worker lives and holds the board.
        QCOMPARE(worker::WorkerRegistry::instance().liveThreads(), threadsBefore + 1);
        ::kill(static_cast<pid_t>(sim.processId()), SIGCONT);
        // It finishes its call, closes the board and ends by itself.
        QVERIFY(waitFor(
            [&] { return worker::WorkerRegistry::instance().liveThreads() == threadsBefore; },
            30000));
        QVERIFY(waitFor([&] { return ffi::deviceUsers(sn) == 0; }));
        // Nothing it answered late reached the panel.
        QCOMPARE(statusText(panel), QStringLiteral("串口操作超时，请重试"));
        QVERIFY(panel.heldBytes().isEmpty());

        QVERIFY2(openPort(panel), qPrintable(statusText(panel)));
        QCOMPARE(send(panel, QStringLiteral("7E")), QStringLiteral("发送成功，写入 1 字节"));
        QVERIFY(waitFor([&] { return panel.heldBytes().endsWith('\x7e'); }));

        // The board goes away for good: a poll finds it lost and closes the port.
        sim.terminate();
        QVERIFY(sim.waitForFinished(5000));
        QVERIFY(waitFor([&] { return !panel.isPortOpen(); }, 30000));
        QVERIFY(panel.statusLine()->isError());
        QVERIFY(!statusText(panel).isEmpty());
        QVERIFY(waitFor([&] { return ffi::deviceUsers(sn) == 0; }));
    }

    // Closing the tab while the port is open: the worker closes the board and ends.
    void closingTheTabReleasesTheBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = kNetSn + 4;
        iic_test::Sim sim;
        const QByteArray served = serveNetworkBoard(sim, sn, 5);
        QVERIFY2(served.isEmpty(), served.constData());
        const int threadsBefore = worker::WorkerRegistry::instance().liveThreads();
        auto *panel = new UartPanel(sn, QStringLiteral("VK2410"));
        panel->show();
        QVERIFY(iic_test::waitLoaded(*panel));
        QVERIFY(openPort(*panel));
        QCOMPARE(ffi::deviceUsers(sn), 1);
        delete panel;
        QVERIFY(waitFor([&] { return ffi::deviceUsers(sn) == 0; }));
        QVERIFY(waitFor(
            [&] { return worker::WorkerRegistry::instance().liveThreads() == threadsBefore; }));
    }

    // Each received chunk redraws the view and the panel's controls. The port
    // button keeps the one icon of its state through every redraw and every
    // open and close: an icon built anew leaves its pictures in the shared
    // pixmap cache under a key of its own, so a port receiving for hours
    // would grow the heap with each redraw.
    void redrawsKeepOneButtonIcon() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = kNetSn + 5;
        iic_test::Sim sim;
        const QByteArray served = serveNetworkBoard(sim, sn, 6);
        QVERIFY2(served.isEmpty(), served.constData());

        UartPanel panel(sn, QStringLiteral("VK2410"));
        panel.show();
        QVERIFY(iic_test::waitLoaded(panel));
        auto *view = panel.findChild<QPlainTextEdit *>(QStringLiteral("uartReceiveView"));
        QVERIFY(view != nullptr);
        const qint64 closedIcon = panel.portButton()->icon().cacheKey();
        QVERIFY2(openPort(panel), qPrintable(statusText(panel)));
        const qint64 openIcon = panel.portButton()->icon().cacheKey();
        QVERIFY(openIcon != closedIcon);
        for (int i = 0; i < 4; ++i) {
            const qint64 before = panel.receivedTotal();
            QCOMPARE(send(panel, QStringLiteral("5A A5")), QStringLiteral("发送成功，写入 2 字节"));
            // The chunk arrived and the view shows it.
            QVERIFY(waitFor([&] {
                return panel.receivedTotal() >= before + 2 &&
                       view->toPlainText() == panel.receiveViewText();
            }));
            QCOMPARE(panel.portButton()->icon().cacheKey(), openIcon);
        }
        choose(panel, kFormat, QStringLiteral("十进制"));
        QCOMPARE(view->toPlainText(), panel.receiveViewText());
        QCOMPARE(panel.portButton()->icon().cacheKey(), openIcon);

        QVERIFY(closePort(panel));
        QCOMPARE(panel.portButton()->icon().cacheKey(), closedIcon);
        QVERIFY(openPort(panel));
        QCOMPARE(panel.portButton()->icon().cacheKey(), openIcon);
        QVERIFY(closePort(panel));
        QVERIFY(waitFor([&] { return ffi::deviceUsers(sn) == 0; }));
    }

    // --- USB and serial-link boards, each in a fresh run of this program --------

    void otherTransports_data() {
        vkt_test::addTransportRows({}, {kSerialSn}, QStringLiteral("--usb-child"),
                                   QStringLiteral("--serial-child"));
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

// The USB board: added to the stand-in's bus here, so this run knows its id
// and can unplug it.
class UsbChild : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    StandIn standIn_;
    int deviceId_ = 0;

  private slots:
    void initTestCase() {
        QVERIFY2(vksim::in_private_test_network(), kNotInTestNetwork);
        AppLog::setDirectoryForTesting(dir_.path());
        QVERIFY(iic_test::placeLibraryBesideProgram());
        QVERIFY(iic_test::loadRealLibrary());
        QVERIFY2(standIn_.resolve(), "not started under with_usb_boards.sh");
        std::vector<int> ids;
        std::string why;
        QVERIFY2(standIn_.addListed(std::to_string(kUsbSn) + ":VK2410:4.7.1", &ids, &why),
                 why.c_str());
        QCOMPARE(int(ids.size()), 1);
        deviceId_ = ids[0];
    }
    void loopback() { checkLoopback(kUsbSn); }
    void stream() { checkStream(kUsbSn, 921600, 3); }
    void survivesScan() { checkSurvivesScan(kUsbSn); }
    // Unplugged while the port is open: the next poll reports the board
    // lost by its code, and the port closes with that message.
    void unplugged() {
        UartPanel panel(kUsbSn, QStringLiteral("VK2410"));
        panel.show();
        QVERIFY(iic_test::waitLoaded(panel));
        QVERIFY2(openPort(panel), qPrintable(statusText(panel)));
        standIn_.remove(deviceId_);
        QVERIFY(waitFor([&] { return !panel.isPortOpen(); }));
        QVERIFY2(statusText(panel).contains(QStringLiteral("-1004")),
                 qPrintable(statusText(panel)));
        QVERIFY(panel.statusLine()->isError());
        QVERIFY(waitFor([&] { return ffi::deviceUsers(kUsbSn) == 0; }));
    }
};

class SerialChild : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void initTestCase() {
        QVERIFY2(vksim::in_private_test_network(), kNotInTestNetwork);
        AppLog::setDirectoryForTesting(dir_.path());
        QVERIFY(iic_test::placeLibraryBesideProgram());
        QVERIFY(iic_test::loadRealLibrary());
        QVERIFY(ffi::deviceScan().contains(kSerialSn));
    }
    void loopback() { checkLoopback(kSerialSn); }
    void stream() { checkStream(kSerialSn, 115200, 3); }
    // A scan for boards keeps the open serial-link board's record, so the
    // port stays open under the panel and goes on working.
    void survivesScan() { checkSurvivesScan(kSerialSn); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestUartPanel>(
        argc, argv,
        {vkt_test::plainChild<UsbChild>(QStringLiteral("--usb-child")),
         vkt_test::plainChild<SerialChild>(QStringLiteral("--serial-child"))});
}

#include "test_uart_panel.moc"
