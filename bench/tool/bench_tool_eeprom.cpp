// An 8 KiB EEPROM read, write and verify through the tool's workers against
// the same page transfers made by a loop of library calls, side by side in
// one run, with a simulated network board (vksim) whose I2C bus holds the
// 8 KiB chip at 0x50 (two-byte word addresses, 32-byte pages):
//
//   tool     the EEPROM panel's job on the thread pool (its own library
//            context, open, I2C set-up, the transfers with a progress reply
//            after each, close), its final reply on the interface thread;
//   library  Device_Open, IIC_Init, the same transfers (IIC_WriteBytes per
//            32-byte page with the same write-cycle pause after each,
//            IIC_WriteReadBytes per 128-byte block with the same 5 ms pause
//            after each), the comparison for a verify, Device_Close, called
//            on the interface thread.
//
// The two alternate round by round and their medians are compared.
//
//   bench_tool_eeprom [rounds]      (default 7; reads and verifies run 5 times as many)
#include "bench_tool_common.h"
#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "utils/app_log.h"
#include "utils/worker.h"
#include "widgets/eeprom/eeprom_logic.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLibrary>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int kSn = 49000001;
constexpr int kCapacity = 8192;
constexpr int kPage = 32;
constexpr int kAddress = 0x50;

// The exports the library loop calls.
struct Lib {
    int (*open)(int32_t) = nullptr;
    int (*close)(int32_t) = nullptr;
    int (*init)(int32_t, int, int, int, int, int32_t, int) = nullptr;
    int (*write)(int32_t, int, int, const int32_t *, int, int) = nullptr;
    int (*writeRead)(int32_t, int, int, const int32_t *, int, int32_t *, int, int) = nullptr;
    bool resolve(QLibrary *l) {
        open = reinterpret_cast<decltype(open)>(l->resolve("Device_Open"));
        close = reinterpret_cast<decltype(close)>(l->resolve("Device_Close"));
        init = reinterpret_cast<decltype(init)>(l->resolve("IIC_Init"));
        write = reinterpret_cast<decltype(write)>(l->resolve("IIC_WriteBytes"));
        writeRead = reinterpret_cast<decltype(writeRead)>(l->resolve("IIC_WriteReadBytes"));
        return open && close && init && write && writeRead;
    }
};

// The library loop: ms, or -1 on a failed call. `out` receives what a read got.
double libraryRun(const Lib &lib, const char *op, const QByteArray &image, QByteArray *out) {
    QElapsedTimer t;
    t.start();
    if (lib.open(kSn) != 0) return -1;
    bool ok = lib.init(kSn, 0, 0, 0, 0, 100000, 1) == 0;
    const int n = int(image.size());
    if (ok && std::strcmp(op, "write") == 0) {
        const int pause = eeprom::writePauseMs(kPage);
        for (int start = 0; ok && start < n; start += kPage) {
            const int end = std::min(start + kPage, n);
            std::vector<int32_t> values{(start >> 8) & 0xFF, start & 0xFF};
            for (int k = start; k < end; ++k)
                values.push_back(static_cast<unsigned char>(image.at(k)));
            ok = lib.write(kSn, 0, kAddress, values.data(), int(values.size()), 1000) == 0;
            QThread::msleep(pause);
        }
    } else if (ok) {
        QByteArray data;
        std::vector<int32_t> block(eeprom::kBlockSize);
        for (int start = 0; ok && start < n; start += eeprom::kBlockSize) {
            const int count = std::min(n, start + eeprom::kBlockSize) - start;
            const int32_t prefix[2] = {(start >> 8) & 0xFF, start & 0xFF};
            ok = lib.writeRead(kSn, 0, kAddress, prefix, 2, block.data(), count, 1000) == 0;
            for (int k = 0; ok && k < count; ++k) data.append(static_cast<char>(block[size_t(k)]));
            QThread::msleep(eeprom::kBlockPauseMs);
        }
        if (ok && std::strcmp(op, "verify") == 0) {
            int diff = 0;
            for (int k = 0; k < n; ++k) diff += k >= data.size() || data.at(k) != image.at(k);
            ok = diff == 0;
        }
        if (out) *out = data;
    }
    lib.close(kSn);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return ok ? ms : -1;
}

// The tool's job through the worker pool; ms, or -1 on an error reply.
double toolRun(const char *op, const QByteArray &image, QByteArray *out) {
    eeprom::Args args;
    args.sn = kSn;
    args.address = kAddress;
    args.pageSize = kPage;
    args.image = image;
    args.count = kCapacity;
    std::function<QVariantMap(const eeprom::Args &, const worker::Post &)> job =
        std::strcmp(op, "write") == 0  ? &eeprom::writeImage
        : std::strcmp(op, "read") == 0 ? &eeprom::readImage
                                       : &eeprom::verifyImage;
    QObject receiver;
    QEventLoop loop;
    QVariantMap final;
    int progress = 0;
    QElapsedTimer t;
    t.start();
    worker::runOneShot<eeprom::Args>(&receiver, args, job, [&](const QVariantMap &reply) {
        if (reply.value(QStringLiteral("type")) == QStringLiteral("progress")) {
            ++progress;
            return;
        }
        final = reply;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (!final.contains(QStringLiteral("success"))) {
        std::fprintf(stderr, "%s: %s\n", op,
                     qPrintable(final.value(QStringLiteral("error")).toString()));
        return -1;
    }
    if (std::strcmp(op, "verify") == 0 && !final.value(QStringLiteral("verified")).toBool())
        return -1;
    if (out && std::strcmp(op, "read") == 0)
        *out = final.value(QStringLiteral("data")).toByteArray();
    return ms;
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The board is found by a scan, which broadcasts on every interface.
    if (!bench_tool::inPrivateTestNetwork()) return 1;
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
    const QString subnet = bench_tool::ownSubnet(81);
    QTemporaryDir home;
    AppLog::setDirectoryForTesting(home.path() + QStringLiteral("/logs"));
    qInstallMessageHandler(bench_tool::dropMessage);

    if (!bench_tool::loadLibraryBesideProgram()) return 1;
    Lib lib;
    if (!lib.resolve(ffi::loadedLibrary())) {
        std::fprintf(stderr, "the library lacks an I2C or device export\n");
        return 1;
    }
    const bench_tool::SimBoards board(bench_tool::oneBoard(kSn, QStringLiteral("VK2410"), subnet));
    if (!board.servingOrSay()) return 1;
    if (!bench_tool::scanFinds(subnet, kSn)) return 1;

    QByteArray image(kCapacity, '\0');
    for (char &b : image) b = static_cast<char>(QRandomGenerator::global()->bounded(256));

    // Warm-up, and a check that each side moves the right bytes.
    QByteArray readBack;
    if (toolRun("write", image, nullptr) < 0 || libraryRun(lib, "read", image, &readBack) < 0 ||
        readBack != image || libraryRun(lib, "write", image, nullptr) < 0 ||
        toolRun("read", image, &readBack) < 0 || readBack != image) {
        std::fprintf(stderr, "a warm-up transfer failed or moved the wrong bytes\n");
        return 1;
    }

    std::printf(
        "8 KiB EEPROM (vksim board on %s.x, chip at 0x50, 32-byte pages, 128-byte read blocks\n"
        "with a %d ms pause after each), median of %d interleaved rounds (writes) and %d (reads,\n"
        "verifies)\n",
        qPrintable(subnet), eeprom::kBlockPauseMs, rounds, rounds * 5);
    bool allWithin = true;
    for (const char *op : {"read", "write", "verify"}) {
        // Reads and verifies are paced by the same block pauses on both sides.
        const double goal = std::strcmp(op, "write") == 0 ? 1.10 : 1.05;
        // A write takes seconds (the chip's write cycles); reads take
        // milliseconds and get more rounds against the noise.
        const int n = std::strcmp(op, "write") == 0 ? rounds : rounds * 5;
        std::vector<double> tool, library;
        for (int i = 0; i < n; ++i) {
            const double a = toolRun(op, image, nullptr);
            const double b = libraryRun(lib, op, image, nullptr);
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "%s round %d failed\n", op, i + 1);
                return 1;
            }
            tool.push_back(a);
            library.push_back(b);
        }
        const double mt = bench_tool::median(tool), ml = bench_tool::median(library);
        const bool met = mt / ml <= goal;
        allWithin = allWithin && met;
        std::printf(
            "  %-6s  tool %8.2f ms   library loop %8.2f ms   ratio %5.3f   goal at most %4.2f  "
            "%s\n",
            op, mt, ml, mt / ml, goal, met ? "met" : "OVER");
    }
    worker::WorkerRegistry::instance().shutdown(10000);
    std::printf("  %s\n", allWithin ? "within the goal" : "ABOVE the goal");
    return 0;
}
