// The GPIO panel polling the 80 pins of a simulated network board, side by
// side in one run with the library's own exchange of the same read:
// - the exchange: IO_ReadMultiPin of all 80 pins, called back to back from
//   this program while the panel is stopped (the median is its cost);
// - the panel: a GPIO test panel, every pin an input, running for the given
//   seconds; the time between two level maps reaching the panel, against the
//   limit of the 50 ms pause plus the exchange plus 5 ms;
// - the tool process's processor time over the panel's run (user and
//   system, the simulator being another process), against 10 % of one core.
//
//   bench_tool_gpio [seconds]      (default 10)
#include "bench_tool_common.h"
#include "ffi/device.h"
#include "ffi/io.h"
#include "ffi/libvelkorin.h"
#include "utils/app_log.h"
#include "utils/worker.h"
#include "widgets/common/polling_worker.h"
#include "widgets/gpio/gpio_ui.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int kSn = 30780001;
constexpr int kPins = 80;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

double mean(const std::vector<double> &v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}

}  // namespace

int main(int argc, char **argv) {
    // The panel is drawn off screen where there is no display (as on CI and
    // in bench/report.sh's namespace): without one the application aborts.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The worker's debug lines (one per configured pin) are not figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    // The board is found by a scan, which broadcasts on every interface.
    if (!bench_tool::inPrivateTestNetwork()) return 1;
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    QTemporaryDir logs;
    AppLog::setDirectoryForTesting(logs.path());

    const QString subnet = bench_tool::ownSubnet(78);
    std::optional<bench_tool::SimBoards> sim;
    sim.emplace(bench_tool::oneBoard(kSn, QStringLiteral("VK2480"), subnet));
    if (!sim->servingOrSay()) return 1;
    if (!bench_tool::loadLibraryBesideProgram() || !bench_tool::scanFinds(subnet, kSn)) return 1;

    // The library's exchange of the read the worker makes every cycle.
    QList<ffi::IoReadStruct> pins;
    for (int pin = 0; pin < kPins; ++pin) pins << ffi::IoReadStruct{pin};
    std::vector<double> exchange;
    try {
        ffi::deviceOpen(kSn);
        for (int i = 0; i < 20; ++i) ffi::readMultiPin(kSn, pins);  // warm
        for (int i = 0; i < 400; ++i) {
            QElapsedTimer t;
            t.start();
            ffi::readMultiPin(kSn, pins);
            exchange.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        ffi::deviceClose(kSn);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "exchange: %s\n", e.what());
        return 1;
    }

    // The panel, as a person runs it.
    std::vector<double> intervals;
    double cpu = 0, wall = 0;
    {
        GpioPanel panel(kSn, kPins);
        panel.resize(1000, 640);
        panel.show();
        QElapsedTimer since;
        qint64 last = -1;
        bool measuring = false;
        QObject::connect(&panel, &GpioPanel::levelsArrived, &panel, [&] {
            const qint64 now = since.nsecsElapsed();
            if (measuring && last >= 0) intervals.push_back(double(now - last) / 1e6);
            last = now;
        });
        since.start();
        panel.pressRunButton();
        // Settle: the worker opens the board and configures the pins.
        QDeadlineTimer settle(1000);
        while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        measuring = true;
        last = -1;
        const double cpuStart = cpuSeconds();
        QElapsedTimer run;
        run.start();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        cpu = cpuSeconds() - cpuStart;
        wall = double(run.nsecsElapsed()) / 1e9;
        measuring = false;
        panel.pressRunButton();
        QDeadlineTimer stop(5000);
        while (panel.isWorkerAlive() && !stop.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    worker::WorkerRegistry::instance().shutdown(5000);
    sim.reset();

    if (intervals.size() < 10) {
        std::fprintf(stderr, "too few level maps: %zu\n", intervals.size());
        return 1;
    }
    const double ex = percentile(exchange, 0.5);
    const double limit = digital_io::PollingWorker::kPauseMs + ex + 5.0;
    const double cpuPercent = 100.0 * cpu / wall;
    std::printf("GPIO panel polling 80 pins of a simulated network board for %d s (%zu cycles)\n",
                seconds, intervals.size() + 1);
    std::printf("  library exchange (IO_ReadMultiPin, 80 pins)   median %7.3f ms   p95 %7.3f ms\n",
                ex, percentile(exchange, 0.95));
    std::printf(
        "  time between two reads                        mean   %7.3f ms   median %7.3f ms   p95 "
        "%7.3f ms   max %7.3f ms\n",
        mean(intervals), percentile(intervals, 0.5), percentile(intervals, 0.95),
        *std::max_element(intervals.begin(), intervals.end()));
    std::printf("  limit: 50 ms pause + exchange + 5 ms            %7.3f ms   (mean %s)\n", limit,
                mean(intervals) <= limit ? "holds" : "EXCEEDS");
    std::printf(
        "  tool process, processor time                  %7.2f %% of one core   (limit 10 %%: "
        "%s)\n",
        cpuPercent, cpuPercent <= 10.0 ? "holds" : "EXCEEDS");
    return 0;
}
