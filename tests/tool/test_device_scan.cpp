// The device scan and the device sidebar.
//
// - parseFirmwareVersion and the texts a record gives the sidebar;
// - the scan's rules on the failures only a scripted library gives (the fake
//   of fakelib/: a library without an export, a board that refuses a read, a
//   busy board), run on this thread through the real bindings;
// - the scan worker against the real library and simulated boards: network
//   boards (vksim on loopback addresses of their own), a serial-link board
//   (vksim on a pseudo-terminal, found by the real serial scan under a
//   CH343-like name in a private mount namespace) and USB boards (the
//   stand-in libusb), the last two in a fresh run of this program;
// - the sidebar's states, against the real library and, where the board mix
//   matters (groups, notes beside boards, a scan that waits), against
//   scripted bindings.
//
// Everything that scans broadcasts on every interface, so it runs only
// inside the private test network (loopback and the veth pair vkhost/vklan).
#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "services/device_info.h"
#include "services/device_scan.h"
#include "services/notice.h"
#include "services/usb_service.h"
#include "support/board_setup.h"
#include "support/log_capture.h"
#include "utils/app_log.h"
#include "widgets/busy_device/busy_device_tab.h"
#include "widgets/sidebar/device_group_header.h"
#include "widgets/sidebar/device_list_item.h"
#include "widgets/sidebar/device_sidebar.h"
#include "widgets/sidebar/sidebar_resize_handle.h"

#include "../sim/sim_netns.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLibrary>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using vkt_test::loadLibrary;
using vkt_test::placeLibraryBesideProgram;

constexpr int kDeviceOkFirmware = 0x04070001;  // "4.7.1"

// USB boards of the stand-in for the USB run: one free, two held by another
// program.
constexpr char kUsbBoards[] =
    "20240511:VK2410:4.7.1,20240512:VK2420:5.0.3:busy,20240513:VK2480:3.5.9:busy";
constexpr int kUsbFreeSn = 20240511;

const char kNotInTestNetwork[] =
    "scans broadcast on every interface: run inside the private test network "
    "(scripts/lib.sh run_in_netns), which shows exactly lo, vkhost and vklan";

// The scripting exports of the fake loaded in this context.
class Fake {
  public:
    void reset() { fn<void (*)()>("fake_reset")(); }
    void result(const char *name, int r) {
        fn<void (*)(const char *, int)>("fake_set_result")(name, r);
    }
    void results(const char *name, const std::vector<int> &rs) {
        fn<void (*)(const char *, const int *, int)>("fake_set_results")(name, rs.data(),
                                                                         int(rs.size()));
    }
    void output(const char *name, int index, const QByteArray &bytes) {
        fn<void (*)(const char *, int, const void *, int)>("fake_set_output")(
            name, index, bytes.constData(), int(bytes.size()));
    }
    void text(const char *name, int index, const QByteArray &text) {
        output(name, index, text + '\0');
    }
    void ints(const char *name, int index, const QList<int32_t> &values) {
        output(name, index,
               QByteArray(reinterpret_cast<const char *>(values.constData()),
                          values.size() * qsizetype(sizeof(int32_t))));
    }
    int calls(const char *name) { return fn<int (*)(const char *)>("fake_calls")(name); }
    QByteArray bytes(const char *name, int call) {
        auto get = fn<int (*)(const char *, int, void *, int)>("fake_call_bytes");
        const int n = get(name, call, nullptr, 0);
        if (n <= 0) return {};
        QByteArray out(n, '\0');
        get(name, call, out.data(), n);
        return out;
    }

    // A scan that finds `sns`, all of the given type.
    void boards(const QList<int32_t> &sns, int type) {
        result("Device_Scan", int(sns.size()));
        ints("Device_Scan", 0, sns);
        ints("Device_GetType", 0, {type});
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

// A simulated board process (vksim); stopped when this goes.
class Sim : public vkt_test::SimProcess {
  public:
    // The pseudo-terminal a board serves its serial link on ("" when none).
    QString serialPath(int sn) const {
        const QRegularExpression re(QStringLiteral("board %1: serial link on (\\S+)").arg(sn));
        return re.match(QString::fromUtf8(said_)).captured(1);
    }
};

// A subnet of this process's own ("127.77.N"), so test programs running side
// by side do not meet.
using vkt_test::ownSubnet;

// One scan through the scanner, waiting on the interface thread.
std::optional<ScanResult> scanNow(const QString &subnets) {
    if (!vksim::in_private_test_network()) qFatal("a real scan outside the private test network");
    QObject receiver;
    std::optional<ScanResult> got;
    DeviceScanner::scanDevices(&receiver, subnets, [&got](const ScanResult &r) { got = r; });
    QDeadlineTimer deadline(120000);
    while (!got && !deadline.hasExpired()) QTest::qWait(20);
    return got;
}

QString describe(const DeviceInfo &d) {
    return QStringLiteral("{sn %1, type %2, model '%3', fw '%4' %5, busy %6, owner '%7', ip '%8'}")
        .arg(d.sn)
        .arg(d.deviceType)
        .arg(d.model, d.firmwareVersion)
        .arg(d.firmwareVersionNumber)
        .arg(d.isBusy)
        .arg(d.busyOwner, d.ipAddress);
}

QString describe(const QList<DeviceInfo> &list) {
    QStringList out;
    for (const DeviceInfo &d : list) out << describe(d);
    return out.join(QStringLiteral(", "));
}

}  // namespace

// Failure output of QCOMPARE on records.
char *toString(const DeviceInfo &d) { return qstrdup(qPrintable(describe(d))); }

namespace {

// --- Scripted bindings: a board mix per serial number ------------------------------

struct ScriptedBoard {
    int type = kDeviceTypeNetwork;
    std::optional<bool> usbBusy = false;  // nullopt: the busy query fails
    QString usbModel;
    std::optional<ffi::NetBroadcastInfo> broadcast = ffi::NetBroadcastInfo{};  // nullopt: fails
    QString ip;
    std::optional<QString> model = QStringLiteral("VK2410");  // nullopt: the read fails
    QString firmware = QStringLiteral("4.7.1");
};

struct Script {
    bool loaded = true;
    bool refuse = false;              // the scan fails: not in the private test network
    QMap<int, ScriptedBoard> boards;  // scanned in ascending order, as the library does
    // When set, the scan waits here until the test releases it.
    std::shared_ptr<QSemaphore> gate;
    std::atomic<int> scans{0};
    QMutex mutex;
    QStringList calls;  // guarded by mutex

    void record(const QString &c) {
        QMutexLocker lock(&mutex);
        calls << c;
    }
};

class ScriptedBindings : public ScanBindings {
  public:
    explicit ScriptedBindings(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    bool libraryLoaded() override { return s_->loaded; }
    void setScanSubnet(const QString &subnets) override {
        s_->record(QStringLiteral("subnet ") + subnets);
    }
    QList<int> scan() override {
        if (s_->refuse) throw ToolError::state(QStringLiteral("not in the private test network"));
        ++s_->scans;
        if (s_->gate && !s_->gate->tryAcquire(1, 60000))
            throw ToolError::exception(QStringLiteral("gate"));
        return s_->boards.keys();
    }
    int type(int sn) override { return board(sn).type; }
    bool usbIsBusy(int sn) override {
        const auto busy = board(sn).usbBusy;
        if (!busy) throw ToolError::exception(QStringLiteral("-1000"));
        return *busy;
    }
    QString usbModel(int sn) override { return board(sn).usbModel; }
    QString ip(int sn) override { return board(sn).ip; }
    ffi::NetBroadcastInfo broadcastInfo(int sn) override {
        const auto info = board(sn).broadcast;
        if (!info) throw ToolError::exception(QStringLiteral("-13105"));
        return *info;
    }
    void open(int sn) override { s_->record(QStringLiteral("open %1").arg(sn)); }
    QString model(int sn) override {
        const auto m = board(sn).model;
        if (!m)
            throw ToolError::exception(QStringLiteral("Device_GetModel error: Exception: -2005"));
        return *m;
    }
    QString firmwareVersion(int sn) override { return board(sn).firmware; }
    void close(int sn) override { s_->record(QStringLiteral("close %1").arg(sn)); }

  private:
    ScriptedBoard board(int sn) const { return s_->boards.value(sn); }
    std::shared_ptr<Script> s_;
};

// While it lives, scan workers use the script instead of the library.
class UseScript {
  public:
    explicit UseScript(std::shared_ptr<Script> s) {
        DeviceScanner::setBindingsFactoryForTesting(
            [s] { return std::unique_ptr<ScanBindings>(new ScriptedBindings(s)); });
    }
    ~UseScript() { useLibraryWhereSafe(); }

    // The library's bindings inside the private test network; outside it, a
    // scan that refuses to run, so no test broadcasts on a real network.
    static void useLibraryWhereSafe() {
        if (vksim::in_private_test_network()) {
            DeviceScanner::setBindingsFactoryForTesting(nullptr);
            return;
        }
        auto refusing = std::make_shared<Script>();
        refusing->refuse = true;
        DeviceScanner::setBindingsFactoryForTesting(
            [refusing] { return std::unique_ptr<ScanBindings>(new ScriptedBindings(refusing)); });
    }
};

// --- The sidebar as a person sees it -------------------------------------------------------

QList<DeviceGroupHeader *> groupHeaders(const DeviceSidebar &s) {
    return s.findChildren<DeviceGroupHeader *>();
}
QList<DeviceListItem *> listItems(const DeviceSidebar &s) {
    return s.findChildren<DeviceListItem *>();
}
QLabel *noteText(const DeviceSidebar &s) {
    return s.findChild<QLabel *>(QStringLiteral("deviceSidebarNoteText"));
}
QWidget *scanningView(const DeviceSidebar &s) {
    return s.findChild<QWidget *>(QStringLiteral("deviceSidebarScanning"));
}
QLabel *emptyView(const DeviceSidebar &s) {
    return s.findChild<QLabel *>(QStringLiteral("deviceSidebarEmpty"));
}
QToolButton *refreshButton(const DeviceSidebar &s) {
    return s.findChild<QToolButton *>(QStringLiteral("deviceSidebarRefresh"));
}

bool waitScan(DeviceSidebar &s, int finishedBefore, QSignalSpy &spy) {
    QDeadlineTimer deadline(120000);
    while (spy.count() <= finishedBefore && !deadline.hasExpired()) QTest::qWait(20);
    return spy.count() > finishedBefore && !s.isScanning();
}

// --- Child runs: a serial-link board in a private mount namespace ----------------------------

// Runs before anything else in the child, while the process has one thread:
// a private mount namespace whose /dev is a small tmpfs holding the usual
// nodes and one node named like a CH343 port that leads to the board's
// pseudo-terminal. The real /dev is never written.
std::string prepareSerialNode(const std::string &pty) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private /: ") + std::strerror(errno);
    char stageTemplate[] = "/tmp/vkt_dev_XXXXXX";
    const char *stage = mkdtemp(stageTemplate);
    if (stage == nullptr) return "mkdtemp";
    const std::string st = stage;
    auto fail = [&](const std::string &what) {
        const std::string e = what + ": " + std::strerror(errno);
        umount2(st.c_str(), MNT_DETACH);
        rmdir(st.c_str());
        return e;
    };
    if (mount("/dev", st.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return fail("bind /dev");
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755,size=64k") != 0) return fail("tmpfs /dev");
    auto bindFile = [&](const std::string &from, const std::string &to) {
        const int fd = ::open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::close(fd);
        return mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    for (const char *name : {"null", "zero", "full", "random", "urandom", "tty"}) {
        struct stat sb {};
        if (stat((st + "/" + name).c_str(), &sb) == 0 &&
            !bindFile(st + "/" + name, std::string("/dev/") + name))
            return fail(std::string("bind ") + name);
    }
    for (const char *dir : {"pts", "shm"}) {
        struct stat sb {};
        if (stat((st + "/" + dir).c_str(), &sb) != 0) continue;
        const std::string to = std::string("/dev/") + dir;
        if (mkdir(to.c_str(), 0755) != 0 ||
            mount((st + "/" + dir).c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return fail("bind " + to);
    }
    if (pty.rfind("/dev/", 0) != 0) return fail("pseudo-terminal outside /dev: " + pty);
    if (!bindFile(st + pty.substr(4), "/dev/ttyCH343USB0")) return fail("bind the board's node");
    umount2(st.c_str(), MNT_DETACH);
    rmdir(st.c_str());
    return {};
}

}  // namespace

// ============================================================================
// The main run
// ============================================================================

class TestDeviceScan : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    bool inTestNetwork_ = false;

    // The result of the scan worker's body on this thread, through the real
    // bindings of the library loaded here (the fake).
    ScanResult scanHere(const QString &subnets) {
        LibraryScanBindings lib;
        return DeviceScanner::runScan(lib, subnets);
    }

    // Runs this program again with `args` (under `wrapper` when given) and
    // fails with its output unless it passes.
    void runChild(const QStringList &wrapper, const QStringList &args) {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QStringList all = wrapper;
        all << QCoreApplication::applicationFilePath() << args;
        child.start(all.takeFirst(), all);
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        const bool done = child.waitForFinished(240000);
        if (!done) child.kill();
        child.waitForFinished(5000);
        const QByteArray out = child.readAll();
        QVERIFY2(done, out.constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 out.constData());
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        AppLog::setDirectoryForTesting(dir_.path() + QStringLiteral("/logs"));
        Settings::instance().setDocumentsDirForTesting(dir_.path() + QStringLiteral("/docs"));
        Settings::instance().resetForTesting();
        QVERIFY(placeLibraryBesideProgram());
        inTestNetwork_ = vksim::in_private_test_network();
        UseScript::useLibraryWhereSafe();
    }

    void cleanup() {
        UseScript::useLibraryWhereSafe();
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        ffi::resetContext();
    }

    // --- The firmware number and the texts of a record ------------------------

    void parseFirmwareVersion_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("number");
        QTest::newRow("v3.6.0") << "v3.6.0" << qint64(0x03060000);
        QTest::newRow("V3.6") << "V3.6" << qint64(0x03060000);
        QTest::newRow("3.6.0") << "3.6.0" << qint64(0x03060000);
        QTest::newRow("blanks around") << "  4.7.1 \n" << qint64(0x04070001);
        QTest::newRow("major only") << "5" << qint64(0x05000000);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("blanks only") << "   " << qint64(0);
        QTest::newRow("no digit") << "beta" << qint64(0);
        QTest::newRow("words around, fourth ignored") << "App 3.6.2 build 7" << qint64(0x03060002);
        QTest::newRow("suffix number ignored") << "v3.6.0-rc1" << qint64(0x03060000);
        QTest::newRow("separator runs") << "3..6__1" << qint64(0x03060001);
        QTest::newRow("minor 300 carries")
            << "1.300.0" << qint64(0x01000000) + 300 * qint64(0x10000);
        QTest::newRow("patch 70000 carries") << "0.0.70000" << qint64(70000);
        QTest::newRow("leading zeros") << "03.06.00" << qint64(0x03060000);
        QTest::newRow("25 digits") << "1234567890123456789012345" << qint64(0);
        QTest::newRow("25 digits as minor") << "1.1234567890123456789012345" << qint64(0);
        QTest::newRow("long fourth piece ignored")
            << "1.2.3.1234567890123456789012345" << qint64(0x01020003);
        QTest::newRow("largest major") << "549755813887" << qint64(549755813887LL * 0x1000000);
        QTest::newRow("major beyond 64 bits") << "549755813888" << qint64(0);
        QTest::newRow("int64 max as major") << "9223372036854775807" << qint64(0);
        QTest::newRow("int64 max as patch") << "0.0.9223372036854775807" << qint64(LLONG_MAX);
        QTest::newRow("sum beyond 64 bits") << "0.1.9223372036854775807" << qint64(0);
        QTest::newRow("other digits are separators")
            << QString::fromUtf8("٣.٦ 2") << qint64(0x02000000);
    }
    void parseFirmwareVersion() {
        QFETCH(QString, text);
        QFETCH(qint64, number);
        QCOMPARE(qint64(::parseFirmwareVersion(text)), number);
    }

    void recordTexts_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        QTest::newRow("usb") << 1 << "USB设备"
                             << "USB devices";
        QTest::newRow("network") << 2 << "网口设备"
                                 << "Ethernet devices";
        QTest::newRow("serial link") << 4 << "USB串口设备"
                                     << "USB serial devices";
        QTest::newRow("other") << 3 << "未知设备"
                               << "Unknown devices";
    }
    void recordTexts() {
        QFETCH(int, type);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        DeviceInfo d;
        d.deviceType = type;
        QCOMPARE(d.deviceTypeString(), zh);
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(d.deviceTypeString(), en);
        d.model = QStringLiteral("VK2410 App");
        QCOMPARE(d.shortModel(), QStringLiteral("VK2410"));
        d.model = QStringLiteral("VK2410");
        QCOMPARE(d.shortModel(), QStringLiteral("VK2410"));
        d.model = QStringLiteral(" VK2410");
        QCOMPARE(d.shortModel(), QString());
    }

    void boardDisplayText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "VK2410" << 64 << "VK2410";
        QTest::newRow("markup stays text") << "<b>VK</b>" << 64 << "<b>VK</b>";
        QTest::newRow("line breaks and tabs") << "a\nb\tc\rd" << 64 << "a b c d";
        QTest::newRow("direction override") << QString::fromUtf8("ab\u202Ecd") << 64 << "ab cd";
        QTest::newRow("cut") << "abcdefghij" << 5 << QString::fromUtf8("abcd\u2026");
        QTest::newRow("exactly the limit") << "abcde" << 5 << "abcde";
        QTest::newRow("no half surrogate")
            << QString::fromUtf8("abc\U0001F600z") << 5 << QString::fromUtf8("abc\u2026");
    }
    void boardDisplayText() {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, shown);
        QCOMPARE(::boardDisplayText(text, max), shown);
    }

    // --- The scan's rules, on a scripted library ------------------------------

    // A library without the subnet setter: a note only when subnets are
    // configured. The same library lacks the busy query, and its USB board is
    // listed as a free one.
    void olderLibrary_data() {
        QTest::addColumn<QString>("subnets");
        QTest::addColumn<bool>("note");
        QTest::newRow("no subnets") << "" << false;
        QTest::newRow("blank subnets") << "  " << false;
        QTest::newRow("subnets") << "10.9.8,172.16.0" << true;
    }
    void olderLibrary() {
        QFETCH(QString, subnets);
        QFETCH(bool, note);
        QVERIFY(loadLibrary(VKT_FAKE_OLD_LIBRARY));
        Fake fake;
        fake.reset();
        fake.boards({7001}, kDeviceTypeUsb);
        fake.text("MISC_GetModel", 0, "VK2410");
        fake.text("MISC_GetFwVersion", 0, "4.7.1");
        LogCapture log;
        const ScanResult r = scanHere(subnets);
        QCOMPARE(r.message,
                 note ? QStringLiteral("当前库不支持跨网段搜索，请更新 libvelkorin") : QString());
        QCOMPARE(r.devices.size(), 1);
        QCOMPARE(r.devices[0],
                 (DeviceInfo{7001, 1, "VK2410", "4.7.1", kDeviceOkFirmware, false, "", ""}));
        QVERIFY(log.contains(QStringLiteral(
            "NetDevice_SetScanSubnet: Invalid argument(s): Failed to lookup symbol")));
        QCOMPARE(fake.calls("Device_Open"), 1);
        QCOMPARE(fake.calls("Device_Close"), 1);
    }

    // The subnet text goes to the library trimmed, also when empty (which
    // clears what an earlier scan set).
    void subnetTextReachesTheLibrary_data() {
        QTest::addColumn<QString>("subnets");
        QTest::addColumn<QByteArray>("passed");
        QTest::newRow("empty") << "" << QByteArray("", 1);
        QTest::newRow("trimmed") << "  10.9.8, 172.16.0 " << QByteArray("10.9.8, 172.16.0", 17);
    }
    void subnetTextReachesTheLibrary() {
        QFETCH(QString, subnets);
        QFETCH(QByteArray, passed);
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        fake.result("Device_Scan", 0);
        const ScanResult r = scanHere(subnets);
        QCOMPARE(r.message, QString());
        QVERIFY(r.devices.isEmpty());
        QCOMPARE(fake.calls("NetDevice_SetScanSubnet"), 1);
        QCOMPARE(fake.bytes("NetDevice_SetScanSubnet", 0), passed);
    }

    // Boards that fail are notes, in scan order, one line each; the others are
    // listed. Only a board the scan opened is closed again.
    void failingBoardsBecomeNotes() {
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        fake.boards({101, 102, 103, 104}, kDeviceTypeNetwork);
        fake.text("MISC_GetModel", 0, "VK2480 App");
        fake.text("MISC_GetFwVersion", 0, "v3.6.0");
        fake.results("Device_Open", {0, 0, -6, 0});
        fake.results("MISC_GetModel", {0, -2005, 0});
        fake.results("Device_GetType", {0, 0, 0, -5});
        const ScanResult r = scanHere(QString());
        QCOMPARE(r.devices.size(), 1);
        QCOMPARE(r.devices[0],
                 (DeviceInfo{101, 2, "VK2480 App", "v3.6.0", 0x03060000, false, "", ""}));
        QCOMPARE(r.message,
                 QStringLiteral(
                     "设备(SN:102)操作失败: Exception: Device_GetModel error: Exception: -2005\n"
                     "设备(SN:103)操作失败: Exception: Device_Open error: Exception: -6\n"
                     "设备(SN:104)操作失败: Exception: Device_GetType error: Exception: -5"));
        // 101 and 102 were opened and closed; 103's open failed, 104 never opened.
        QCOMPARE(fake.calls("Device_Open"), 3);
        QCOMPARE(fake.calls("Device_Close"), 2);
        QCOMPARE(ffi::deviceUsers(103), 0);
    }

    // The same notes in the worker's language.
    void notesInEnglish() {
        QVERIFY(loadLibrary(VKT_FAKE_OLD_LIBRARY));
        Fake fake;
        fake.reset();
        fake.boards({201}, kDeviceTypeNetwork);
        fake.result("MISC_GetModel", -2005);
        l10n::AppLocalization::bindWorkerLocale(QStringLiteral("en"));
        const ScanResult r = scanHere(QStringLiteral("10.9.8"));
        l10n::AppLocalization::bindWorkerLocale(QStringLiteral("zh"));
        QCOMPARE(
            r.message,
            QStringLiteral("This libvelkorin build cannot scan other subnets. Update the library.\n"
                           "Operation on device (SN: 201) failed: Exception: Device_GetModel "
                           "error: Exception: -2005"));
        QVERIFY(r.devices.isEmpty());
    }

    // Busy boards are described from what the scan learned and never opened.
    void busyBoards() {
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        // Network: an empty model becomes the type's name; owner and address kept.
        fake.boards({301}, kDeviceTypeNetwork);
        fake.text("Device_GetIP", 0, "10.213.7.50");
        fake.text("NetDevice_GetBroadcastInfo", 0, "");
        fake.text("NetDevice_GetBroadcastInfo", 1, "4.6.2");
        fake.ints("NetDevice_GetBroadcastInfo", 2, {1});
        fake.text("NetDevice_GetBroadcastInfo", 3, "10.213.7.9");
        ScanResult r = scanHere(QString());
        QCOMPARE(r.message, QString());
        QCOMPARE(r.devices.size(), 1);
        QCOMPARE(r.devices[0], (DeviceInfo{301, 2, "网口设备", "4.6.2", 0x04060002, true,
                                           "10.213.7.9", "10.213.7.50"}));

        // The address read fails: logged, the record has none.
        fake.result("Device_GetIP", -13105);
        LogCapture log;
        r = scanHere(QString());
        QCOMPARE(r.devices.size(), 1);
        QCOMPARE(r.devices[0].ipAddress, QString());
        QVERIFY(r.devices[0].isBusy);
        QVERIFY(log.contains(
            QStringLiteral("Device_GetIP: Exception: Device_GetIp error: Exception: -13105")));

        // Two busy USB boards without readable serial numbers or models.
        fake.reset();
        fake.boards({-2000000001, -2000000000}, kDeviceTypeUsb);
        fake.result("UsbDevice_IsBusy", 1);
        r = scanHere(QString());
        QCOMPARE(r.message, QString());
        QCOMPARE(r.devices.size(), 2);
        QCOMPARE(r.devices[0], (DeviceInfo{-2000000001, 1, "USB 设备", "", 0, true, "", ""}));
        QCOMPARE(r.devices[1], (DeviceInfo{-2000000000, 1, "USB 设备", "", 0, true, "", ""}));
        QCOMPARE(fake.calls("Device_Open"), 0);
        QCOMPARE(fake.calls("Device_Close"), 0);
    }

    // A busy query or a discovery read that fails sends the board down the
    // ordinary path.
    void failedBusyReadsTakeTheOrdinaryPath_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("failing");
        QTest::newRow("usb busy query") << 1 << QByteArray("UsbDevice_IsBusy");
        QTest::newRow("network discovery info") << 2 << QByteArray("NetDevice_GetBroadcastInfo");
    }
    void failedBusyReadsTakeTheOrdinaryPath() {
        QFETCH(int, type);
        QFETCH(QByteArray, failing);
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        fake.boards({401}, type);
        fake.result(failing.constData(), -1000);
        fake.text("MISC_GetModel", 0, "VK2410");
        fake.text("MISC_GetFwVersion", 0, "4.7.1");
        const ScanResult r = scanHere(QString());
        QCOMPARE(r.message, QString());
        QCOMPARE(r.devices.size(), 1);
        QCOMPARE(r.devices[0],
                 (DeviceInfo{401, type, "VK2410", "4.7.1", kDeviceOkFirmware, false, "", ""}));
        QCOMPARE(fake.calls("Device_Open"), 1);
    }

    // Failures of the whole scan: nothing listed, one message.
    void scanFailures() {
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        fake.result("Device_Scan", -1);
        ScanResult r = scanHere(QString());
        QVERIFY(r.devices.isEmpty());
        QCOMPARE(r.message,
                 QStringLiteral("扫描设备失败: Exception: Device_Scan error: Exception: -1"));

        ffi::resetContext();  // no library in this context
        r = scanHere(QString());
        QVERIFY(r.devices.isEmpty());
        QCOMPARE(r.message,
                 QStringLiteral("扫描设备失败: libvelkorin 库加载失败，请确认应用已完整安装"));
    }

    // A close that fails after a good read leaves the board listed, with a note.
    void failedCloseIsANote() {
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        Fake fake;
        fake.reset();
        fake.boards({501}, kDeviceTypeNetwork);
        fake.text("MISC_GetModel", 0, "VK2410");
        fake.text("MISC_GetFwVersion", 0, "4.7.1");
        fake.result("Device_Close", -3);
        const ScanResult r = scanHere(QString());
        QCOMPARE(r.devices.size(), 1);
        QCOMPARE(
            r.message,
            QStringLiteral("设备(SN:501)操作失败: Exception: Device_Close error: Exception: -3"));
        QCOMPARE(fake.calls("Device_Close"), 1);
    }

    // --- The scan worker against the real library -----------------------------

    void realEmptyBus() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        // Nobody serves this subnet.
        const std::optional<ScanResult> r = scanNow(ownSubnet());
        QVERIFY(r.has_value());
        QCOMPARE(r->message, QString());
        QVERIFY2(r->devices.isEmpty(), qPrintable(describe(r->devices)));
    }

    void realNetworkBoards() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = 31000000 + getpid() % 100000 * 10;
        Sim sim;
        QVERIFY2(sim.start({"--boards", "2", "--sn", QString::number(sn), "--model", "VK2480 App",
                            "--fw", "v3.6.2", "--net", ownSubnet() + ".1"}),
                 sim.said().constData());
        const std::optional<ScanResult> r = scanNow(ownSubnet());
        QVERIFY(r.has_value());
        QCOMPARE(r->message, QString());
        QCOMPARE(r->devices.size(), 2);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(r->devices[i],
                     (DeviceInfo{sn + i, 2, "VK2480 App", "v3.6.2", 0x03060002, false, "", ""}));
        // Every board the scan opened is closed again.
        QCOMPARE(ffi::deviceUsers(sn), 0);
        QCOMPARE(ffi::deviceUsers(sn + 1), 0);

        // Without the subnet, the boards on loopback are out of reach, and the
        // library forgets the subnet of the earlier scan.
        const std::optional<ScanResult> again = scanNow(QString());
        QVERIFY(again.has_value());
        QVERIFY2(again->devices.isEmpty(), qPrintable(describe(again->devices)));
    }

    // A serial-link board: the real serial scan looks for CH343 ports under
    // /dev, so a fresh run of this program gets a private mount namespace in
    // which a node with such a name leads to the board's pseudo-terminal.
    void realSerialLinkBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        if (geteuid() != 0) QSKIP("a private mount namespace for the board's node needs root");
        const int sn = 32000000 + getpid() % 100000;
        Sim sim;
        QVERIFY2(sim.start({"--serial", "--sn", QString::number(sn), "--model", "VK2410", "--fw",
                            "4.7.1"}),
                 sim.said().constData());
        const QString pty = sim.serialPath(sn);
        QVERIFY2(!pty.isEmpty(), sim.said().constData());
        runChild({}, {QStringLiteral("--serial-child"), pty, QString::number(sn)});
    }

    // USB boards from the stand-in libusb, found ahead of the system's in a
    // fresh run of this program.
    void realUsbBoards() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const QString script = QStringLiteral(VKT_SOURCE_DIR "/tests/sim/usb/with_usb_boards.sh");
        const QString standin = QStringLiteral(VKT_BINARY_DIR "/tests/sim/usb/standin");
        QVERIFY2(QFileInfo::exists(script), qPrintable(script));
        if (!QFileInfo::exists(standin + QStringLiteral("/libusb-1.0.so.0")))
            QSKIP("the stand-in libusb is not built (target vkusb_standin)");
        runChild({QStringLiteral("bash"), script, QStringLiteral("--standin"), standin,
                  QString::fromLatin1(kUsbBoards)},
                 {QStringLiteral("--usb-child")});
    }

    // --- The sidebar against the real library --------------------------------------

    void sidebarListsRealBoards() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = 33000000 + getpid() % 100000 * 10;
        Sim sim;
        QVERIFY2(
            sim.start({"--boards", "2", "--sn", QString::number(sn), "--net", ownSubnet() + ".1"}),
            sim.said().constData());
        Settings::instance().setScanSubnets({ownSubnet()});

        DeviceSidebar sidebar;
        QSignalSpy finished(&sidebar, &DeviceSidebar::scanFinished);
        QSignalSpy opened(&sidebar, &DeviceSidebar::openDevice);
        QVERIFY(!sidebar.isScanning());
        sidebar.show();
        // The first scan starts by itself once the sidebar is shown.
        QTRY_VERIFY(sidebar.isScanning() || finished.count() == 1);
        QVERIFY(waitScan(sidebar, 0, finished));
        QCOMPARE(sidebar.message(), QString());
        QCOMPARE(sidebar.devices().size(), 2);
        QVERIFY(!emptyView(sidebar));
        QVERIFY(!noteText(sidebar));

        const auto headers = groupHeaders(sidebar);
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers[0]->typeName(), QStringLiteral("网口设备"));
        QCOMPARE(headers[0]->count(), 2);
        QCOMPARE(headers[0]->accessibleName(), QStringLiteral("网口设备 (2)"));
        QVERIFY(headers[0]->isChecked());
        auto items = listItems(sidebar);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->modelLine(), QStringLiteral("VK2410"));
        QCOMPARE(items[0]->snLine(), QStringLiteral("SN: %1").arg(sn));
        QCOMPARE(items[0]->busyMark(), QString());
        QCOMPARE(items[0]->accessibleName(), QStringLiteral("VK2410, SN: %1").arg(sn));

        // From the keyboard: the first board opens with Enter.
        items[0]->setFocus();
        QTest::keyClick(items[0], Qt::Key_Return);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened[0][0].value<DeviceInfo>().sn, sn);

        // The user closes the group; the refresh (from the keyboard) keeps it closed.
        QTest::mouseClick(headers[0], Qt::LeftButton);
        QVERIFY(!sidebar.isGroupExpanded(kDeviceTypeNetwork));
        QToolButton *refresh = refreshButton(sidebar);
        QVERIFY(refresh->isEnabled());
        QCOMPARE(refresh->accessibleName(), QStringLiteral("刷新设备列表"));
        refresh->setFocus();
        QTest::keyClick(refresh, Qt::Key_Space);
        QVERIFY(sidebar.isScanning());
        QVERIFY(!refresh->isEnabled());
        QCOMPARE(refresh->toolTip(), QStringLiteral("正在扫描"));
        QVERIFY(scanningView(sidebar));
        QVERIFY(listItems(sidebar).isEmpty());  // blank while it scans
        QVERIFY(waitScan(sidebar, 1, finished));
        QCOMPARE(sidebar.devices().size(), 2);
        const auto again = groupHeaders(sidebar);
        QCOMPARE(again.size(), 1);
        QVERIFY(!again[0]->isChecked());
        QVERIFY(sidebar.findChild<QWidget *>(QStringLiteral("deviceGroupItems"))->isHidden());
        QCOMPARE(refresh->toolTip(), QStringLiteral("刷新设备列表"));

        // The boards go away: the next scan shows the empty state.
        sim.stop();
        sidebar.scanDevices();
        QVERIFY(waitScan(sidebar, 2, finished));
        QVERIFY(sidebar.devices().isEmpty());
        QCOMPARE(sidebar.message(), QString());
        QVERIFY(emptyView(sidebar));
        QCOMPARE(emptyView(sidebar)->text(), QStringLiteral("暂无设备"));
        Settings::instance().setScanSubnets({});
    }

    // --- The sidebar's states with a scripted board mix ---------------------------

    // A note stands above the boards found, with its copy button; a notice
    // shows its first line. The next scan without notes shows the list alone.
    void sidebarNoteAboveTheBoards() {
        auto script = std::make_shared<Script>();
        script->boards[11] = ScriptedBoard{};
        ScriptedBoard failing;
        failing.model.reset();
        script->boards[12] = failing;
        script->boards[13] = failing;
        UseScript use(script);

        DeviceSidebar sidebar;
        sidebar.resize(240, 600);
        QSignalSpy finished(&sidebar, &DeviceSidebar::scanFinished);
        sidebar.show();
        QVERIFY(waitScan(sidebar, 0, finished));
        const QString expected = QStringLiteral(
            "设备(SN:12)操作失败: Exception: Device_GetModel error: Exception: -2005\n"
            "设备(SN:13)操作失败: Exception: Device_GetModel error: Exception: -2005");
        QCOMPARE(sidebar.message(), expected);
        QVERIFY(noteText(sidebar));
        QCOMPARE(noteText(sidebar)->text(), expected);
        QCOMPARE(noteText(sidebar)->textFormat(), Qt::PlainText);
        // The board that answered is listed below the note.
        const auto items = listItems(sidebar);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0]->device().sn, 11);
        QVERIFY(noteText(sidebar)->mapTo(&sidebar, QPoint()).y() <
                items[0]->mapTo(&sidebar, QPoint()).y());
        // The notice shows the first line after the next frame.
        QTRY_VERIFY(Notice::current(&sidebar) != nullptr);
        QCOMPARE(Notice::current(&sidebar)->text(), expected.section(QLatin1Char('\n'), 0, 0));

        auto *copy = sidebar.findChild<QPushButton *>(QStringLiteral("deviceSidebarCopy"));
        QVERIFY(copy);
        QCOMPARE(copy->accessibleName(), QStringLiteral("复制错误信息"));
        QApplication::clipboard()->clear();
        copy->setFocus();
        QTest::keyClick(copy, Qt::Key_Space);
        QCOMPARE(QApplication::clipboard()->text(), expected);
        QCOMPARE(Notice::current(&sidebar)->text(), QStringLiteral("错误信息已复制到剪贴板"));

        script->boards.remove(12);
        script->boards.remove(13);
        sidebar.scanDevices();
        QVERIFY(waitScan(sidebar, 1, finished));
        QCOMPARE(sidebar.message(), QString());
        QVERIFY(!noteText(sidebar));
        QCOMPARE(listItems(sidebar).size(), 1);
    }

    // Groups in the order each type first occurs; a busy USB board with the
    // library's placeholder serial number shows no serial line, is marked and
    // is reported as busy.
    void sidebarGroupsAndBusyBoards() {
        auto script = std::make_shared<Script>();
        ScriptedBoard usbBusy;
        usbBusy.type = kDeviceTypeUsb;
        usbBusy.usbBusy = true;
        usbBusy.usbModel = QStringLiteral("VK2420 Pro");
        ScriptedBoard network;  // free
        ScriptedBoard serial;
        serial.type = kDeviceTypeSerialLink;
        ScriptedBoard usbFree;
        usbFree.type = kDeviceTypeUsb;
        usbFree.usbBusy.reset();  // a library without the busy query
        ScriptedBoard netBusy;
        netBusy.broadcast = ffi::NetBroadcastInfo{QStringLiteral("VK2490"), QStringLiteral("4.6.0"),
                                                  true, QStringLiteral("<b>10.213.7.9</b>\nx")};
        netBusy.ip = QStringLiteral("10.213.7.60");
        script->boards[-2000000000] = usbBusy;
        script->boards[5] = network;
        script->boards[6] = usbFree;
        script->boards[7] = serial;
        script->boards[8] = netBusy;
        UseScript use(script);

        DeviceSidebar sidebar;
        sidebar.resize(240, 600);
        QSignalSpy finished(&sidebar, &DeviceSidebar::scanFinished);
        QSignalSpy opened(&sidebar, &DeviceSidebar::openDevice);
        sidebar.show();
        QVERIFY(waitScan(sidebar, 0, finished));
        QCOMPARE(sidebar.message(), QString());
        {
            QMutexLocker lock(&script->mutex);
            // Busy boards are never opened.
            QCOMPARE(script->calls, (QStringList{"subnet ", "open 5", "close 5", "open 6",
                                                 "close 6", "open 7", "close 7"}));
        }

        const auto headers = groupHeaders(sidebar);
        QCOMPARE(headers.size(), 3);
        QCOMPARE(headers[0]->deviceType(), kDeviceTypeUsb);
        QCOMPARE(headers[0]->count(), 2);
        QCOMPARE(headers[1]->deviceType(), kDeviceTypeNetwork);
        QCOMPARE(headers[1]->count(), 2);
        QCOMPARE(headers[2]->deviceType(), kDeviceTypeSerialLink);
        QCOMPARE(headers[2]->typeName(), QStringLiteral("USB串口设备"));

        const auto items = listItems(sidebar);
        QCOMPARE(items.size(), 5);
        // Group order: USB (-2000000000, 6), network (5, 8), serial link (7).
        QCOMPARE(items[0]->device().sn, -2000000000);
        QCOMPARE(items[0]->modelLine(), QStringLiteral("VK2420"));
        QCOMPARE(items[0]->snLine(), QString());
        QCOMPARE(items[0]->busyMark(), QStringLiteral("占用"));
        QCOMPARE(items[0]->accessibleName(), QStringLiteral("VK2420, 占用"));
        // What a screen reader or a UI driver sees: buttons with names, the
        // group header's open state as its checked state.
        QAccessibleInterface *item = QAccessible::queryAccessibleInterface(items[0]);
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::Button);
        QCOMPARE(item->text(QAccessible::Name), QStringLiteral("VK2420, 占用"));
        QAccessibleInterface *header = QAccessible::queryAccessibleInterface(headers[0]);
        QVERIFY(header);
        QCOMPARE(header->text(QAccessible::Name), QStringLiteral("USB设备 (2)"));
        QVERIFY(header->state().checkable);
        QVERIFY(header->state().checked);
        for (QWidget *w : {static_cast<QWidget *>(items[0]), static_cast<QWidget *>(headers[0])})
            QCOMPARE(w->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(items[1]->device().sn, 6);
        QCOMPARE(items[1]->busyMark(), QString());
        QCOMPARE(items[2]->device().sn, 5);
        QCOMPARE(items[3]->device().sn, 8);
        QCOMPARE(items[3]->snLine(), QStringLiteral("SN: 8"));
        QCOMPARE(items[3]->busyMark(), QStringLiteral("占用"));
        QCOMPARE(items[3]->device().busyOwner, QStringLiteral("<b>10.213.7.9</b>\nx"));
        QCOMPARE(items[3]->device().ipAddress, QStringLiteral("10.213.7.60"));
        QCOMPARE(items[4]->device().sn, 7);

        QTest::mouseClick(items[0], Qt::LeftButton);
        QCOMPARE(opened.count(), 1);
        const DeviceInfo busy = opened[0][0].value<DeviceInfo>();
        QCOMPARE(busy, (DeviceInfo{-2000000000, 1, "VK2420 Pro", "", 0, true, "", ""}));

        // The busy tab of the network board shows the owner as plain text on one line.
        BusyDevicePanel panel(items[3]->device());
        QCOMPARE(panel.noticeSecondLine(), QStringLiteral("占用者  <b>10.213.7.9</b> x"));

        // A group the user closes stays closed; a type seen for the first time opens.
        QTest::mouseClick(headers[0], Qt::LeftButton);
        QVERIFY(!sidebar.isGroupExpanded(kDeviceTypeUsb));
        ScriptedBoard unknown;
        unknown.type = 3;
        script->boards[9] = unknown;
        sidebar.scanDevices();
        QVERIFY(waitScan(sidebar, 1, finished));
        const auto after = groupHeaders(sidebar);
        QCOMPARE(after.size(), 4);
        QCOMPARE(after[0]->deviceType(), kDeviceTypeUsb);
        QVERIFY(!after[0]->isChecked());
        QVERIFY(after[1]->isChecked());
        QCOMPARE(after[3]->deviceType(), 3);
        QCOMPARE(after[3]->typeName(), QStringLiteral("未知设备"));
        QVERIFY(after[3]->isChecked());
        QVERIFY(sidebar.isGroupExpanded(3));
    }

    // While a scan runs, the refresh button is disabled and a direct call does
    // nothing; the list stays blank until the result.
    void sidebarOneScanAtATime() {
        auto script = std::make_shared<Script>();
        script->boards[21] = ScriptedBoard{};
        script->gate = std::make_shared<QSemaphore>(0);
        UseScript use(script);

        DeviceSidebar sidebar;
        QSignalSpy finished(&sidebar, &DeviceSidebar::scanFinished);
        sidebar.show();
        QTRY_COMPARE(script->scans.load(), 1);
        QVERIFY(sidebar.isScanning());
        QToolButton *refresh = refreshButton(sidebar);
        QVERIFY(!refresh->isEnabled());
        QCOMPARE(refresh->accessibleName(), QStringLiteral("正在扫描"));
        QVERIFY(scanningView(sidebar));
        QVERIFY(!emptyView(sidebar));
        sidebar.scanDevices();
        QTest::mouseClick(refresh, Qt::LeftButton);
        script->gate->release();
        QVERIFY(waitScan(sidebar, 0, finished));
        QCOMPARE(script->scans.load(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(listItems(sidebar).size(), 1);
        QVERIFY(!scanningView(sidebar));
    }

    // A failed scan: its message, the copy button, no list and no "no devices".
    void sidebarScanFailure() {
        auto script = std::make_shared<Script>();
        script->loaded = false;
        UseScript use(script);
        DeviceSidebar sidebar;
        QSignalSpy finished(&sidebar, &DeviceSidebar::scanFinished);
        sidebar.show();
        QVERIFY(waitScan(sidebar, 0, finished));
        const QString expected =
            QStringLiteral("扫描设备失败: libvelkorin 库加载失败，请确认应用已完整安装");
        QCOMPARE(sidebar.message(), expected);
        QVERIFY(noteText(sidebar));
        QVERIFY(sidebar.findChild<QPushButton *>(QStringLiteral("deviceSidebarCopy")));
        QVERIFY(!emptyView(sidebar));
        QVERIFY(listItems(sidebar).isEmpty());
        QTRY_VERIFY(Notice::current(&sidebar) != nullptr);
        QCOMPARE(Notice::current(&sidebar)->text(), expected);
    }

    // The frame: collapse tab, resize edge, and the language.
    void sidebarFrameAndLanguage() {
        auto script = std::make_shared<Script>();
        UseScript use(script);
        DeviceSidebar sidebar;
        QSignalSpy finished(&sidebar, &DeviceSidebar::scanFinished);
        QSignalSpy toggled(&sidebar, &DeviceSidebar::toggleRequested);
        QSignalSpy dragged(&sidebar, &DeviceSidebar::resizeDragged);
        sidebar.setSidebarWidth(260);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QVERIFY(waitScan(sidebar, 0, finished));
        QCOMPARE(sidebar.maximumWidth(),
                 260 + SidebarResizeHandle::kWidth + DeviceSidebar::kCollapseTabWidth);

        auto *collapse = sidebar.findChild<QToolButton *>(QStringLiteral("deviceSidebarCollapse"));
        QVERIFY(collapse);
        QCOMPARE(collapse->size(),
                 QSize(DeviceSidebar::kCollapseTabWidth, DeviceSidebar::kCollapseTabHeight));
        QCOMPARE(collapse->accessibleName(), QStringLiteral("收起设备列表"));
        collapse->setFocus();
        QTest::keyClick(collapse, Qt::Key_Space);
        QCOMPARE(toggled.count(), 1);
        sidebar.setExpanded(false);
        QCOMPARE(sidebar.maximumWidth(), DeviceSidebar::kCollapseTabWidth);
        QVERIFY(sidebar.findChild<QWidget *>(QStringLiteral("deviceSidebarColumn"))->isHidden());
        QCOMPARE(collapse->accessibleName(), QStringLiteral("展开设备列表"));
        sidebar.setExpanded(true);
        QCOMPARE(sidebar.maximumWidth(),
                 260 + SidebarResizeHandle::kWidth + DeviceSidebar::kCollapseTabWidth);

        auto *handle = sidebar.findChild<SidebarResizeHandle *>();
        QVERIFY(handle);
        QCOMPARE(handle->cursor().shape(), Qt::SizeHorCursor);
        QAccessibleInterface *grip = QAccessible::queryAccessibleInterface(handle);
        QVERIFY(grip);
        QCOMPARE(grip->role(), QAccessible::Grip);
        QCOMPARE(grip->text(QAccessible::Name), QStringLiteral("调整设备列表宽度"));
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 10));
        QTest::mouseMove(handle, QPoint(32, 10));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(32, 10));
        handle->setFocus();
        QTest::keyClick(handle, Qt::Key_Left);
        QCOMPARE(dragged.count(), 2);
        QCOMPARE(dragged[0][0].toDouble(), 30.0);
        QCOMPARE(dragged[1][0].toDouble(), -double(SidebarResizeHandle::kKeyStep));

        QVERIFY(emptyView(sidebar));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(emptyView(sidebar)->text(), QStringLiteral("No devices"));
        QCOMPARE(refreshButton(sidebar)->toolTip(), QStringLiteral("Refresh device list"));
    }

    // Taking the sidebar down asks the native side to close its connections;
    // on Linux nothing answers, which is only logged.
    void disposalClosesDeviceConnections() {
        auto script = std::make_shared<Script>();
        UseScript use(script);
        auto *sidebar = new DeviceSidebar;
        LogCapture log;
        delete sidebar;
        const QStringList lines = log.lines().filter(QStringLiteral("关闭设备连接时出错: "));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].contains(QStringLiteral("closeDevice")));
        QVERIFY(UsbService::channelName().endsWith(QStringLiteral("/usb")));

        // A native side that answers gets {"deviceId": null}.
        QVariantMap seen;
        UsbService::instance().setNativeHandler(
            [&seen](const QString &method, const QVariantMap &args, QString *) {
                seen = args;
                return method == QStringLiteral("closeDevice");
            });
        UsbService::instance().closeDevice();
        UsbService::instance().setNativeHandler(nullptr);
        QVERIFY(log.contains(QStringLiteral("所有设备连接已关闭")));
        QCOMPARE(seen.keys(), QStringList{QStringLiteral("deviceId")});
        QVERIFY(seen.value(QStringLiteral("deviceId")).isNull());
    }
};

// ============================================================================
// Child runs
// ============================================================================

// The serial-link board of the parent, alone on its /dev.
class SerialChild : public QObject {
    Q_OBJECT
  public:
    explicit SerialChild(int sn) : sn_(sn) {}

  private:
    int sn_;
    QTemporaryDir dir_;

  private slots:
    void initTestCase() {
        QVERIFY2(vksim::in_private_test_network(), kNotInTestNetwork);
        QVERIFY(dir_.isValid());
        AppLog::setDirectoryForTesting(dir_.path());
        QVERIFY(placeLibraryBesideProgram());
    }

    void serialBoardIsListed() {
        const std::optional<ScanResult> r = scanNow(QString());
        QVERIFY(r.has_value());
        QCOMPARE(r->message, QString());
        QCOMPARE(r->devices.size(), 1);
        QCOMPARE(r->devices[0],
                 (DeviceInfo{sn_, 4, "VK2410", "4.7.1", kDeviceOkFirmware, false, "", ""}));

        DeviceSidebar sidebar;
        QSignalSpy finished(&sidebar, &DeviceSidebar::scanFinished);
        sidebar.show();
        QVERIFY(waitScan(sidebar, 0, finished));
        const auto headers = groupHeaders(sidebar);
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers[0]->typeName(), QStringLiteral("USB串口设备"));
        QCOMPARE(listItems(sidebar).size(), 1);
        QCOMPARE(listItems(sidebar)[0]->snLine(), QStringLiteral("SN: %1").arg(sn_));
    }
};

// The USB boards of kUsbBoards on the stand-in's bus.
class UsbChild : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void initTestCase() {
        QVERIFY2(vksim::in_private_test_network(), kNotInTestNetwork);
        QVERIFY(dir_.isValid());
        AppLog::setDirectoryForTesting(dir_.path());
        QVERIFY(placeLibraryBesideProgram());
        QVERIFY2(qEnvironmentVariableIsSet("VKUSB_SIM_BOARDS"),
                 "not started under with_usb_boards.sh");
    }

    void usbBoardsAreListed() {
        const std::optional<ScanResult> r = scanNow(QString());
        QVERIFY(r.has_value());
        QCOMPARE(r->message, QString());
        QCOMPARE(r->devices.size(), 3);
        // Two busy boards with different placeholders, never opened, then the free one.
        const DeviceInfo &a = r->devices[0];
        const DeviceInfo &b = r->devices[1];
        QCOMPARE(QList<int>({a.sn, b.sn}), QList<int>({-2000000001, -2000000000}));
        for (const DeviceInfo &d : {a, b}) {
            QVERIFY2(d.isBusy && d.deviceType == 1, qPrintable(describe(d)));
            QCOMPARE(d.firmwareVersion, QString());
            QCOMPARE(d.firmwareVersionNumber, qint64(0));
            // Linux keeps a busy board's USB texts out of reach: the type's name.
            QCOMPARE(d.model, QStringLiteral("USB 设备"));
        }
        QCOMPARE(r->devices[2],
                 (DeviceInfo{kUsbFreeSn, 1, "VK2410", "4.7.1", kDeviceOkFirmware, false, "", ""}));
        QCOMPARE(ffi::deviceUsers(kUsbFreeSn), 0);

        DeviceSidebar sidebar;
        QSignalSpy finished(&sidebar, &DeviceSidebar::scanFinished);
        QSignalSpy opened(&sidebar, &DeviceSidebar::openDevice);
        sidebar.show();
        QVERIFY(waitScan(sidebar, 0, finished));
        const auto headers = groupHeaders(sidebar);
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers[0]->accessibleName(), QStringLiteral("USB设备 (3)"));
        const auto items = listItems(sidebar);
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0]->snLine(), QString());
        QCOMPARE(items[0]->busyMark(), QStringLiteral("占用"));
        QCOMPARE(items[2]->snLine(), QStringLiteral("SN: %1").arg(kUsbFreeSn));
        QCOMPARE(items[2]->busyMark(), QString());
        QTest::mouseClick(items[0], Qt::LeftButton);
        QCOMPARE(opened.count(), 1);
        const DeviceInfo busy = opened[0][0].value<DeviceInfo>();
        QVERIFY(busy.isBusy);
        // Its tab shows the model only, and why the functions are unavailable.
        BusyDevicePanel panel(busy);
        QCOMPARE(panel.rows().size(), 1);
        QCOMPARE(panel.rows()[0].first, QStringLiteral("型号"));
        QCOMPARE(panel.rows()[0].second, busy.model);
        QCOMPARE(panel.noticeFirstLine(),
                 QStringLiteral("这台 USB 设备正被其它程序使用，暂时不能使用功能。"));
    }
};

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--serial-child") == 0) {
        // Before Qt starts any thread: the mount namespace is per process.
        const std::string error = prepareSerialNode(argv[2]);
        if (!error.empty()) {
            std::fprintf(stderr, "serial child: %s\n", error.c_str());
            return 3;
        }
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        SerialChild test(std::atoi(argv[3]));
        return QTest::qExec(&test, 1, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--usb-child") == 0) {
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        UsbChild test;
        return QTest::qExec(&test, 1, argv);
    }
    QApplication app(argc, argv);
    TestDeviceScan test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_device_scan.moc"
