// A 1 MiB firmware write through the tool's update worker against the same
// chunks sent by a loop of iap_write_app calls, side by side in one run, with
// a simulated network board (vksim) that sits in its boot loader:
//
//   tool     the update worker's write on the thread pool (its own library
//            context, open, 8,192 chunks of 128 bytes with a progress and a
//            log reply after each, close), every reply shown on the interface
//            thread as the firmware panel shows it;
//   library  Device_Open, the same 8,192 iap_write_app calls, Device_Close,
//            on the interface thread.
//
// The two alternate round by round and their medians are compared.
//
//   bench_tool_firmware [rounds]      (default 5)
#include "bench_tool_common.h"
#include "ffi/libvelkorin.h"
#include "ffi/scoped_board_session.h"
#include "utils/app_log.h"
#include "utils/worker.h"
#include "widgets/firmware/firmware_update_logic.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLibrary>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSn = 49000101;
constexpr int kPackageBytes = 1024 * 1024;
constexpr int kChunk = firmware_update::kChunkBytes;

struct Lib {
    int (*open)(int32_t) = nullptr;
    int (*close)(int32_t) = nullptr;
    int (*jumpBoot)(int32_t) = nullptr;
    int (*write)(int32_t, uint32_t, const uint8_t *, uint32_t) = nullptr;
    bool resolve(QLibrary *l) {
        open = reinterpret_cast<decltype(open)>(l->resolve("Device_Open"));
        close = reinterpret_cast<decltype(close)>(l->resolve("Device_Close"));
        jumpBoot = reinterpret_cast<decltype(jumpBoot)>(l->resolve("iap_jump_boot"));
        write = reinterpret_cast<decltype(write)>(l->resolve("iap_write_app"));
        return open && close && jumpBoot && write;
    }
};

double libraryRun(const Lib &lib, const QByteArray &package) {
    QElapsedTimer t;
    t.start();
    if (lib.open(kSn) != 0) return -1;
    bool ok = true;
    const auto *p = reinterpret_cast<const uint8_t *>(package.constData());
    for (int at = 0; ok && at < package.size(); at += kChunk) {
        const int n = std::min<int>(kChunk, int(package.size()) - at);
        ok = lib.write(kSn, uint32_t(at), p + at, uint32_t(n)) == 0;
    }
    lib.close(kSn);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return ok ? ms : -1;
}

struct WriteArgs : worker::WorkerArgs {
    QByteArray package;
};

// The update worker's write, its replies shown as the panel shows them.
double toolRun(const QByteArray &package, QProgressBar *bar, QLabel *line, int *replies) {
    WriteArgs args;
    args.package = package;
    QObject receiver;
    QEventLoop loop;
    QVariantMap final;
    *replies = 0;
    QElapsedTimer t;
    t.start();
    worker::runOneShot<WriteArgs>(
        &receiver, args,
        [](const WriteArgs &a, const worker::Post &post) {
            ffi::ScopedBoardSession board(kSn);
            firmware_update::writePackage(kSn, a.package, post);
            board.close();
            return QVariantMap{{QStringLiteral("done"), true}};
        },
        [&](const QVariantMap &reply) {
            if (reply.contains(QStringLiteral("progress")))
                bar->setValue(reply.value(QStringLiteral("progress")).toInt());
            if (reply.contains(QStringLiteral("message")))
                line->setText(reply.value(QStringLiteral("message")).toString());
            if (reply.contains(QStringLiteral("done")) || reply.contains(QStringLiteral("error"))) {
                final = reply;
                loop.quit();
                return;
            }
            ++*replies;
        });
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    loop.exec();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (!final.contains(QStringLiteral("done"))) {
        std::fprintf(stderr, "tool: %s\n",
                     qPrintable(final.value(QStringLiteral("error")).toString()));
        return -1;
    }
    return ms;
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!bench_tool::inPrivateTestNetwork()) return 1;
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
    const QString subnet = bench_tool::ownSubnet(84);
    QTemporaryDir home;
    AppLog::setDirectoryForTesting(home.path() + QStringLiteral("/logs"));
    qInstallMessageHandler(bench_tool::dropMessage);

    if (!bench_tool::loadLibraryBesideProgram()) return 1;
    Lib lib;
    if (!lib.resolve(ffi::loadedLibrary())) {
        std::fprintf(stderr, "the library lacks a device or boot-loader export\n");
        return 1;
    }
    const bench_tool::SimBoards board(bench_tool::oneBoard(kSn, QStringLiteral("VK2410"), subnet));
    if (!board.servingOrSay()) return 1;
    if (!bench_tool::scanFinds(subnet, kSn)) return 1;
    // Into the boot loader once; it takes blocks until it is told to start.
    if (lib.open(kSn) != 0 || lib.jumpBoot(kSn) != 0) {
        std::fprintf(stderr, "the board did not enter its boot loader\n");
        return 1;
    }
    lib.close(kSn);

    QByteArray package(kPackageBytes, '\0');
    for (char &b : package) b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    QWidget shown;
    auto *bar = new QProgressBar(&shown);
    auto *line = new QLabel(&shown);
    line->move(0, 30);
    shown.resize(400, 60);
    shown.show();

    int replies = 0;
    if (toolRun(package, bar, line, &replies) < 0 || libraryRun(lib, package) < 0) {
        std::fprintf(stderr, "a warm-up write failed\n");
        return 1;
    }

    std::printf(
        "1 MiB firmware write (vksim board on %s.x in its boot loader, 8192 chunks of 128 bytes),\n"
        "median of %d interleaved rounds; goal: tool at most 1.10 x library\n",
        qPrintable(subnet), rounds);
    std::vector<double> tool, library;
    for (int i = 0; i < rounds; ++i) {
        const double a = toolRun(package, bar, line, &replies);
        const double b = libraryRun(lib, package);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "round %d failed\n", i + 1);
            return 1;
        }
        tool.push_back(a);
        library.push_back(b);
    }
    const double mt = bench_tool::median(tool), ml = bench_tool::median(library);
    std::printf(
        "  write   tool %8.1f ms   library loop %8.1f ms   ratio %5.3f   (%d replies shown per "
        "write)\n",
        mt, ml, mt / ml, replies);
    worker::WorkerRegistry::instance().shutdown(10000);
    std::printf("  %s\n", mt / ml <= 1.10 ? "within the goal" : "ABOVE the goal");
    return 0;
}
