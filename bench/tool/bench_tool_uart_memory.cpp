// The UART panel's heap while it receives a steady stream for minutes,
// side by side with the same panel idle with its port open.
//
// A simulated network board (vksim, on a loopback subnet of this process)
// loops its UART channel back. The panel opens the port (921600 baud, so the
// far end's rate is never the port's limit) as a person does and stays shown
// (offscreen). Then two phases, one after the other on the same panel:
// - idle: the port open and nothing arriving, after the warm-up (in the first
//   minute after opening the heap still falls by about 100 KB as the
//   toolkit's caches settle, which would read as a steep fall per hour);
// - streaming: a far end writes into the channel at a steady byte rate, so
//   the panel receives a chunk and redraws its view about three times a
//   second; measured once the view holds its 8 KiB (10 s at least).
// Each phase samples the heap four times a second; its growth per hour is
// the least-squares slope of those samples. The heap is what malloc holds in
// use: mallinfo2's uordblks (in-use bytes of every arena) plus hblkhd (bytes
// in blocks mapped on their own), so memory malloc keeps free for reuse
// does not count.
//
//   bench_tool_uart_memory [seconds per phase] [warm-up seconds] [bytes per second]
//                          (default 60, 60, 4800: about 3.5 minutes)
#include "bench_tool_common.h"
#include "bench_uart_panel.h"
#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "ffi/tool_error.h"
#include "ffi/uart.h"
#include "utils/app_log.h"
#include "utils/worker.h"
#include "widgets/common/option_dropdown.h"
#include "widgets/uart/uart_ui.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench_tool::openPortAt;
using bench_tool::waitFor;

constexpr int kSn = 30719101;
constexpr int kBaud = 921600;

// Bytes malloc holds in use, as said above.
double heapBytes() {
    const struct mallinfo2 mi = mallinfo2();
    return double(mi.uordblks) + double(mi.hblkhd);
}

// Writes into channel 0 at `rate` bytes per second until stopped.
class FarEnd {
  public:
    explicit FarEnd(int rate) : rate_(rate) {}
    ~FarEnd() { stop(); }
    void start() {
        thread_ = std::thread([this] {
            try {
                worker::beginWorkerContext(QStringLiteral("zh"));
                ffi::deviceOpen(kSn);
                QElapsedTimer clock;
                clock.start();
                qint64 sent = 0;
                while (!stop_) {
                    const qint64 due = clock.nsecsElapsed() * rate_ / 1000000000;
                    if (due > sent) {
                        QList<int> chunk;
                        for (qint64 i = sent; i < due; ++i) chunk.append(int((i * 7 + 32) % 251));
                        ffi::uartWrite(kSn, 0, chunk);
                        sent = due;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                ffi::deviceClose(kSn);
            } catch (const std::exception &e) {
                error_ = errorText(e).toStdString();
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::string &error() const { return error_; }

  private:
    int rate_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::string error_;
};

// Runs the event loop for `msecs`.
void runFor(int msecs) {
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Phase {
    double mbPerHour = 0;  // least-squares slope of the samples
    double startMb = 0;
    double endMb = 0;
    double chunksPerSecond = 0;
    double bytesPerSecond = 0;
};

// `warmupSeconds` of the event loop, then four heap samples a second for `seconds`; `chunks` and
// `bytes` count what the panel received.
Phase measure(int seconds, int warmupSeconds, const qint64 &chunks, const qint64 &bytes) {
    runFor(warmupSeconds * 1000);
    // Room for every sample up front: a vector that grew while measured
    // would add its own steps to the heap it measures.
    std::vector<double> xs, ys;
    xs.reserve(std::size_t(seconds) * 4 + 64);
    ys.reserve(std::size_t(seconds) * 4 + 64);
    QElapsedTimer clock;
    clock.start();
    const qint64 chunks0 = chunks, bytes0 = bytes;
    QEventLoop loop;
    QTimer sampler;
    sampler.setInterval(250);
    auto sample = [&] {
        xs.push_back(double(clock.nsecsElapsed()) / 1e9);
        ys.push_back(heapBytes());
        if (xs.back() >= seconds) loop.quit();
    };
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sample();
    sampler.start();
    loop.exec();
    const double elapsed = xs.back();

    Phase p;
    const double n = double(xs.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        sx += xs[i];
        sy += ys[i];
        sxx += xs[i] * xs[i];
        sxy += xs[i] * ys[i];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // bytes per second
    p.mbPerHour = slope * 3600 / 1e6;
    p.startMb = ys.front() / 1e6;
    p.endMb = ys.back() / 1e6;
    p.chunksPerSecond = double(chunks - chunks0) / elapsed;
    p.bytesPerSecond = double(bytes - bytes0) / elapsed;
    return p;
}

}  // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The panel's worker scans for a board it does not know, and a scan
    // broadcasts on every interface: only inside the private test network.
    if (!bench_tool::inPrivateTestNetwork()) return 1;
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    const int warmup = argc > 2 ? std::max(0, std::atoi(argv[2])) : 60;
    const int rate = argc > 3 ? std::clamp(std::atoi(argv[3]), 100, kBaud / 10) : 4800;
    // The view holds its 8 KiB before the streaming phase is measured.
    const int fillSeconds = std::max(10, UartPanel::kMaxHeldBytes / rate + 5);
    QTemporaryDir home;
    AppLog::setDirectoryForTesting(home.path());

    const QString subnet = bench_tool::ownSubnet(82);
    std::optional<bench_tool::SimBoards> sim;
    if (!bench_tool::serveOneKnownBoard(sim, kSn, QStringLiteral("VK2410"), subnet)) return 1;

    int failures = 0;
    {
        UartPanel panel(kSn, QStringLiteral("VK2410"));
        panel.resize(1000, 700);
        panel.show();
        if (!openPortAt(panel, kBaud)) return 1;
        qint64 chunks = 0, bytes = 0;
        QObject::connect(&panel, &UartPanel::bytesReceived, [&](const QByteArray &b) {
            ++chunks;
            bytes += b.size();
        });

        std::printf(
            "UART panel heap, network board (vksim), %d baud, %d s warm-up, then %d s idle "
            "and %d s streaming (after %d s of filling the view)\n",
            kBaud, warmup, seconds, seconds, fillSeconds);
        std::printf(
            "heap = malloc's bytes in use (mallinfo2 uordblks + hblkhd), four samples a "
            "second, growth = least-squares slope\n");
        std::fflush(stdout);
        const Phase idle = measure(seconds, warmup, chunks, bytes);

        FarEnd far(rate);
        far.start();
        const Phase streaming = measure(seconds, fillSeconds, chunks, bytes);
        far.stop();
        if (!far.error().empty()) {
            std::fprintf(stderr, "far end: %s\n", far.error().c_str());
            ++failures;
        }
        const bool received = streaming.bytesPerSecond > rate * 0.9 && panel.isPortOpen();
        if (!received) ++failures;
        panel.togglePort();
        waitFor([&] { return !panel.operationInProgress(); }, 10000);

        const double over = streaming.mbPerHour - idle.mbPerHour;
        const bool met = over <= 1.0;
        if (!met) ++failures;
        std::printf("  %-10s %9s %9s %11s %10s %11s\n", "phase", "B/s in", "chunks/s", "heap start",
                    "heap end", "growth");
        for (const auto &[name, p] :
             {std::pair<const char *, const Phase &>{"idle", idle},
              std::pair<const char *, const Phase &>{"streaming", streaming}})
            std::printf("  %-10s %9.0f %9.2f %8.2f MB %7.2f MB %6.2f MB/h\n", name,
                        p.bytesPerSecond, p.chunksPerSecond, p.startMb, p.endMb, p.mbPerHour);
        const double perChunk =
            streaming.chunksPerSecond > 0 ? over * 1e6 / 3600 / streaming.chunksPerSecond : 0;
        std::printf(
            "  streaming over idle: %+.2f MB/h (%+.0f bytes kept per received chunk) | "
            "goal: within 1 MB/h of idle | %s\n",
            over, perChunk,
            !received ? "NOT RECEIVED"
            : met     ? "met"
                      : "OVER");
        std::fflush(stdout);
    }
    sim.reset();
    worker::WorkerRegistry::instance().shutdown(5000);
    return failures == 0 ? 0 : 1;
}
