// The device scan as the tool runs it against the library's scan alone, side
// by side in one run, with 32 simulated network boards (vksim) on a loopback
// subnet that the settings name as a scan subnet:
//
//   tool     the sidebar's refresh: the scan worker on the thread pool (its
//            own library context, the subnet, Device_Scan, then for every
//            board its type, address, discovery record, open, model,
//            firmware and close), its reply on the interface thread, and the
//            sidebar listing the 32 boards (its scanFinished signal);
//   library  Device_Scan alone, called on the interface thread through the
//            same loaded library.
//
// The two alternate round by round and their medians are compared. Logging
// is on, as in the tool by default: the tool's lines and the library's go to
// the tool log (in a private folder); standard error, which a desktop launch
// sends nowhere anyone reads, is left out.
//
//   bench_tool_scan [rounds]      (default 15)
#include "bench_tool_common.h"
#include "ffi/libvelkorin.h"
#include "main.h"
#include "providers/settings_provider.h"
#include "utils/app_log.h"
#include "utils/native_log.h"
#include "utils/worker.h"
#include "widgets/sidebar/device_sidebar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kBoards = 32;
constexpr int kFirstSn = 43000000;
// Room for every serial number a scan can write (the tool passes the same).
constexpr int kScanRoom = 100;

// One refresh of the sidebar until it lists the boards; milliseconds, or -1
// when the scan did not list them all.
double toolScan(DeviceSidebar &sidebar) {
    QEventLoop loop;
    const QMetaObject::Connection c =
        QObject::connect(&sidebar, &DeviceSidebar::scanFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    sidebar.scanDevices();
    if (sidebar.isScanning()) loop.exec();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    QObject::disconnect(c);
    if (sidebar.isScanning() || sidebar.devices().size() != kBoards) return -1;
    return ms;
}

// Device_Scan alone; milliseconds, or -1 when it did not find the boards.
double libraryScan(int (*deviceScan)(int32_t *), void (*setSubnet)(const char *),
                   const QByteArray &subnet) {
    std::vector<int32_t> sns(kScanRoom, 0);
    setSubnet(subnet.constData());
    QElapsedTimer t;
    t.start();
    const int n = deviceScan(sns.data());
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return n == kBoards ? ms : -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Scans broadcast on every interface: only inside the private test network.
    if (!bench_tool::inPrivateTestNetwork()) return 1;
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;

    // A loopback subnet of this process; the tool's settings and log in a
    // private folder.
    const QString subnet = bench_tool::ownSubnet(80);
    QTemporaryDir home;
    Settings::instance().setDocumentsDirForTesting(home.path() + QStringLiteral("/docs"));
    Settings::instance().resetForTesting();
    Settings::instance().setScanSubnets({subnet});
    AppLog::setDirectoryForTesting(home.path() + QStringLiteral("/logs"));
    qInstallMessageHandler(bench_tool::dropMessage);

    // The library as the tool loads it (workers load it from lib/ beside
    // this program, the same file).
    if (!bench_tool::loadLibraryBesideProgram()) return 1;
    auto deviceScan =
        reinterpret_cast<int (*)(int32_t *)>(ffi::loadedLibrary()->resolve("Device_Scan"));
    auto setSubnet = reinterpret_cast<void (*)(const char *)>(
        ffi::loadedLibrary()->resolve("NetDevice_SetScanSubnet"));
    if (deviceScan == nullptr || setSubnet == nullptr) {
        std::fprintf(stderr, "the library lacks Device_Scan or NetDevice_SetScanSubnet\n");
        return 1;
    }
    try {
        // As the tool starts its log: the library writes its lines there too.
        AppLog::start(app::libraryVersion());
        NativeLog::attachNativeLogging();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "the tool log cannot start: %s\n", e.what());
        return 1;
    }

    const bench_tool::SimBoards boards({QStringLiteral("--boards"), QString::number(kBoards),
                                        QStringLiteral("--sn"), QString::number(kFirstSn),
                                        QStringLiteral("--net"), subnet + QStringLiteral(".1")});
    if (!boards.servingOrSay()) return 1;

    DeviceSidebar sidebar;
    sidebar.resize(240, 800);
    sidebar.show();
    // Its first scan starts when it is shown; then one of each more, so both
    // start from the same warm state.
    QEventLoop first;
    QObject::connect(&sidebar, &DeviceSidebar::scanFinished, &first, &QEventLoop::quit);
    QTimer::singleShot(60000, &first, &QEventLoop::quit);
    first.exec();
    const QByteArray subnetText = subnet.toUtf8();
    if (toolScan(sidebar) < 0 || libraryScan(deviceScan, setSubnet, subnetText) < 0) {
        std::fprintf(stderr, "a warm-up scan did not find the %d boards (sidebar: %d, note: %s)\n",
                     kBoards, int(sidebar.devices().size()), qPrintable(sidebar.message()));
        return 1;
    }

    std::vector<double> tool, library;
    for (int i = 0; i < rounds; ++i) {
        const double a = toolScan(sidebar);
        const double b = libraryScan(deviceScan, setSubnet, subnetText);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "round %d: a scan did not find the %d boards (sidebar: %d)\n",
                         i + 1, kBoards, int(sidebar.devices().size()));
            return 1;
        }
        tool.push_back(a);
        library.push_back(b);
    }
    worker::WorkerRegistry::instance().shutdown(10000);

    const double mt = bench_tool::median(tool), ml = bench_tool::median(library);
    std::printf(
        "device scan with %d network boards (vksim on %s.x), median of %d interleaved rounds\n",
        kBoards, qPrintable(subnet), rounds);
    std::printf("  tool: worker to the sidebar listing them  %8.1f ms   (min %.1f, max %.1f)\n", mt,
                *std::min_element(tool.begin(), tool.end()),
                *std::max_element(tool.begin(), tool.end()));
    std::printf("  library: Device_Scan alone                %8.1f ms   (min %.1f, max %.1f)\n", ml,
                *std::min_element(library.begin(), library.end()),
                *std::max_element(library.begin(), library.end()));
    std::printf("  the tool's own part (difference)          %8.1f ms\n", mt - ml);
    std::printf("  ratio                                     %8.2f      (goal: at most 1.20)\n",
                mt / ml);
    return 0;
}
