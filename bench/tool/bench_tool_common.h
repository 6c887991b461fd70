// What the tool's benchmarks share: the private test network they must run
// in, a loopback subnet of their own, simulated boards (vksim) as a child
// process that ends with the benchmark, the library loaded from lib/ beside
// the program as the tool loads it, and the median of a run's rounds.
#pragma once

#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "sim_netns.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

namespace bench_tool {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A message handler that drops the tool's lines: they are not figures.
inline void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

// Whether this runs inside the private test network (scans broadcast on every
// interface); says how to run it when not.
inline bool inPrivateTestNetwork() {
    if (vksim::in_private_test_network()) return true;
    std::fprintf(stderr,
                 "run this inside the private test network (scripts/lib.sh run_in_netns)\n");
    return false;
}

// A loopback subnet of this process: "127.<base>.<N>".
inline QString ownSubnet(int base) {
    return QStringLiteral("127.%1.%2").arg(base).arg(getpid() % 254 + 1);
}

// vksim with `args`, as a child that ends with this process; waited for until
// it serves.
class SimBoards {
  public:
    explicit SimBoards(const QStringList &args) {
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        proc_.start(QStringLiteral(VKT_VKSIM), args);
        if (!proc_.waitForStarted()) return;
        while (!said_.contains("serving") && proc_.state() == QProcess::Running) {
            if (!proc_.waitForReadyRead(20000)) break;
            said_ += proc_.readAll();
        }
    }
    ~SimBoards() {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    SimBoards(const SimBoards &) = delete;
    SimBoards &operator=(const SimBoards &) = delete;

    bool serving() const { return said_.contains("serving"); }
    // True when serving; else says so with what vksim said.
    bool servingOrSay() const {
        if (serving()) return true;
        std::fprintf(stderr, "vksim did not serve the boards:\n%s\n", said_.constData());
        return false;
    }
    const QByteArray &said() const { return said_; }

  private:
    QProcess proc_;
    QByteArray said_;
};

// vksim's arguments for one network board `sn` of `model` on `subnet`.
inline QStringList oneBoard(int sn, const QString &model, const QString &subnet) {
    return {QStringLiteral("--sn"),  QString::number(sn),          QStringLiteral("--model"), model,
            QStringLiteral("--net"), subnet + QStringLiteral(".1")};
}

// Points the library's scan at `subnet` and scans; whether it found board
// `sn` (says so when not). The library then knows the board, and both sides
// of a benchmark open it by number.
inline bool scanFinds(const QString &subnet, int sn) {
    ffi::netDeviceSetScanSubnet(subnet);
    if (ffi::deviceScan().contains(sn)) return true;
    std::fprintf(stderr, "the scan did not find the board\n");
    return false;
}

// Serves one network board `sn` of `model` on `subnet` in `sim` and makes
// the library know it, as a panel's worker finds it; says why not on
// failure.
inline bool serveOneKnownBoard(std::optional<SimBoards> &sim, int sn, const QString &model,
                               const QString &subnet) {
    sim.emplace(oneBoard(sn, model, subnet));
    if (!sim->servingOrSay()) return false;
    ffi::libvelkorinInit();
    try {
        ffi::netDeviceSetScanSubnet(subnet);
        ffi::ensureDeviceScanned(sn);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "the board was not found: %s\n", e.what());
        return false;
    }
    return true;
}

// Loads lib/libvelkorin.so.3 beside this program into this thread's context,
// as the tool's workers load it; says why not on failure.
inline bool loadLibraryBesideProgram() {
    const QFileInfo lib(QCoreApplication::applicationDirPath() +
                        QStringLiteral("/lib/libvelkorin.so.3"));
    if (ffi::openLibvelkorinFile({lib.fileName()}, {lib.absolutePath()})) return true;
    std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(lib.filePath()),
                 qPrintable(ffi::lastLoadError()));
    return false;
}

}  // namespace bench_tool
