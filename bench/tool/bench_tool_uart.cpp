// The UART terminal's sustained receive rate against the port's rate, side by
// side in one run with the library's own read loop on the same stream.
//
// A simulated network board (vksim, on a loopback subnet of this process)
// loops its UART channel back; a far end writes into it at the port's rate
// (8 data bits, 1 start and 1 stop bit: baud / 10 bytes per second) for the
// given seconds. Received by:
// - the library's loop: UART_Read calls back to back on a thread of its own;
// - the terminal: the UART panel with its port open, as a person uses it
//   (its worker polls every 300 ms and reads again at once while the board
//   hands over full buffers).
// Each rate is the bytes received over the time from the far end's first
// write to the last byte's arrival. Every byte must arrive, in order.
//
//   bench_tool_uart [seconds]      (default 10)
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
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace {

using bench_tool::openPortAt;
using bench_tool::waitFor;

constexpr int kSn = 30719001;

char streamByte(qint64 i) { return static_cast<char>((i * 7 + i / 251) % 251); }

QByteArray expectedStream(qint64 total) {
    QByteArray b;
    b.reserve(total);
    for (qint64 i = 0; i < total; ++i) b.append(streamByte(i));
    return b;
}

// Writes `total` bytes at `rate` bytes per second into channel 0, paced from
// `clock`'s start.
class FarEnd {
  public:
    FarEnd(int rate, qint64 total) : rate_(rate), total_(total) {}
    ~FarEnd() { join(); }
    void start(const QElapsedTimer &clock) {
        thread_ = std::thread([this, clock] {
            try {
                worker::beginWorkerContext(QStringLiteral("zh"));
                ffi::deviceOpen(kSn);
                qint64 sent = 0;
                while (sent < total_) {
                    const qint64 due =
                        std::min<qint64>(total_, clock.nsecsElapsed() * rate_ / 1000000000);
                    if (due > sent) {
                        QList<int> chunk;
                        for (qint64 i = sent; i < due; ++i)
                            chunk.append(static_cast<unsigned char>(streamByte(i)));
                        ffi::uartWrite(kSn, 0, chunk);
                        sent = due;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                ffi::deviceClose(kSn);
            } catch (const std::exception &e) {
                error_ = errorText(e).toStdString();
            }
            done_ = true;
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    const std::string &error() const { return error_; }

  private:
    int rate_;
    qint64 total_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::string error_;
};

struct Run {
    bool ok = false;
    qint64 received = 0;
    bool inOrder = false;
    double seconds = 0;  // first write to last byte
    double rate() const { return seconds > 0 ? double(received) / seconds : 0; }
};

// The library's loop: init, clear, then UART_Read back to back.
Run libraryLoop(int baud, qint64 total) {
    Run r;
    QByteArray got;
    std::string error;
    QElapsedTimer clock;
    qint64 lastNs = 0;
    std::thread reader([&] {
        try {
            worker::beginWorkerContext(QStringLiteral("zh"));
            ffi::deviceOpen(kSn);
            ffi::uartInit(kSn, 0, baud, 8, 0, 0, 0);
            ffi::uartClear(kSn, 0);
            clock.start();
            FarEnd far(baud / 10, total);
            far.start(clock);
            QDeadlineTimer deadline(qint64(total) * 1000 / (baud / 10) + 30000);
            while (got.size() < total && !deadline.hasExpired()) {
                const QList<int> bytes = ffi::uartRead(kSn, 0);
                if (!bytes.isEmpty()) lastNs = clock.nsecsElapsed();
                for (int b : bytes) got.append(static_cast<char>(b));
            }
            far.join();
            if (!far.error().empty()) error = far.error();
            ffi::deviceClose(kSn);
        } catch (const std::exception &e) {
            error = errorText(e).toStdString();
        }
    });
    reader.join();
    if (!error.empty()) {
        std::fprintf(stderr, "library loop: %s\n", error.c_str());
        return r;
    }
    r.received = got.size();
    r.inOrder = got == expectedStream(total);
    r.seconds = double(lastNs) / 1e9;
    r.ok = true;
    return r;
}

// The terminal: the panel with its port open at `baud`.
Run terminal(int baud, qint64 total) {
    Run r;
    UartPanel panel(kSn, QStringLiteral("VK2410"));
    panel.show();
    if (!openPortAt(panel, baud)) return r;
    panel.clearDeviceBuffer();
    waitFor([&] { return !panel.operationInProgress(); }, 10000);
    panel.clearView();

    QByteArray got;
    QElapsedTimer clock;
    qint64 lastNs = 0;
    QObject::connect(&panel, &UartPanel::bytesReceived, [&](const QByteArray &b) {
        got += b;
        lastNs = clock.nsecsElapsed();
    });
    clock.start();
    FarEnd far(baud / 10, total);
    far.start(clock);
    waitFor([&] { return got.size() >= total; }, int(qint64(total) * 1000 / (baud / 10)) + 30000);
    far.join();
    if (!far.error().empty()) std::fprintf(stderr, "far end: %s\n", far.error().c_str());
    panel.togglePort();
    waitFor([&] { return !panel.operationInProgress(); }, 10000);
    r.received = got.size();
    r.inOrder = got == expectedStream(total);
    r.seconds = double(lastNs) / 1e9;
    r.ok = far.error().empty();
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The panel's worker scans for a board it does not know, and a scan
    // broadcasts on every interface: only inside the private test network.
    if (!bench_tool::inPrivateTestNetwork()) return 1;
    const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 10;
    QTemporaryDir home;
    AppLog::setDirectoryForTesting(home.path());

    const QString subnet = bench_tool::ownSubnet(81);
    std::optional<bench_tool::SimBoards> sim;
    if (!bench_tool::serveOneKnownBoard(sim, kSn, QStringLiteral("VK2410"), subnet)) return 1;

    std::printf("UART receive, %d s of continuous data per rate, network board (vksim)\n", seconds);
    std::printf("  %8s %10s | %12s %6s | %12s %6s %5s | %s\n", "baud", "port B/s", "library B/s",
                "ratio", "terminal B/s", "ratio", "lost",
                "goal: terminal >= 0.95 of the port, nothing lost");
    int failures = 0;
    for (const int baud : {115200, 460800, 921600}) {
        const int portRate = baud / 10;
        const qint64 total = qint64(portRate) * seconds;
        const Run lib = libraryLoop(baud, total);
        const Run term = terminal(baud, total);
        const qint64 lost = total - term.received;
        const double ratio = term.rate() / portRate;
        const bool good = lib.ok && term.ok && term.inOrder && lost == 0 && ratio >= 0.95;
        failures += good ? 0 : 1;
        std::printf("  %8d %10d | %12.0f %6.3f | %12.0f %6.3f %5lld | %s%s\n", baud, portRate,
                    lib.rate(), lib.rate() / portRate, term.rate(), ratio,
                    static_cast<long long>(lost), good ? "ok" : "MISSED",
                    term.inOrder || !term.ok ? "" : " (out of order)");
        std::fflush(stdout);
    }
    sim.reset();
    worker::WorkerRegistry::instance().shutdown(5000);
    return failures == 0 ? 0 : 1;
}
