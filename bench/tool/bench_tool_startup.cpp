// Start-up of the tool against a bare Qt program, side by side in one run:
// process start to the first painted window of the same size. The tool part
// does what the launcher does (library loaded, settings read, log started);
// the bare part shows a window with one line of text (so that it, too, loads
// and draws a font). Each is started as a fresh process, alternately, and the
// medians are compared.
//
//   bench_tool_startup [rounds]      (default 15)
#include "main.h"
#include "sim_netns.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// At the first paint of the window: prints the time since the driver started
// this process (what a user waits for), then quits. Quitting waits for the
// tool's workers (its first scan), which is not part of the start-up.
class FirstPaint : public QObject {
  public:
    explicit FirstPaint(qint64 spawnedNs) : spawnedNs_(spawnedNs) {}
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::Paint && !done_) {
            done_ = true;
            std::printf("%.3f\n", double(monotonicNs() - spawnedNs_) / 1e6);
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(o, e);
    }

  private:
    qint64 spawnedNs_;
    bool done_ = false;
};

int child(int argc, char **argv, bool tool) {
    const qint64 spawned = std::atoll(argv[3]);
    QCoreApplication::setApplicationName(QStringLiteral("velkorin_tools"));
    QCoreApplication::setOrganizationName(QStringLiteral("velkorin"));
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1024, 600);
    if (tool)
        app::velkorin_tools_main(&window, {});
    else
        window.setCentralWidget(new QLabel(QStringLiteral("维岚科技工具套件"), &window));
    FirstPaint filter(spawned);
    window.installEventFilter(&filter);
    window.show();
    return app.exec();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double runOnce(const QString &self, const QString &mode, const QProcessEnvironment &env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(self, {QStringLiteral("--child"), mode, QString::number(monotonicNs())});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return -1;
    bool ok = false;
    const double ms = QString::fromLatin1(p.readAllStandardOutput())
                          .trimmed()
                          .split(QLatin1Char('\n'))
                          .last()
                          .toDouble(&ok);
    return ok ? ms : -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && std::string(argv[1]) == "--child")
        return child(argc, argv, std::string(argv[2]) == "tool");

    QCoreApplication app(argc, argv);
    // The tool's first screen scans for boards, which broadcasts on every
    // interface: only inside the private test network.
    if (!vksim::in_private_test_network()) {
        std::fprintf(stderr,
                     "run this inside the private test network (scripts/lib.sh run_in_netns)\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    QTemporaryDir home;  // the tool's settings and log go here, not to the user's
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    if (!env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString self = QCoreApplication::applicationFilePath();

    // One of each first, so both read their files from a warm cache.
    runOnce(self, QStringLiteral("tool"), env);
    runOnce(self, QStringLiteral("bare"), env);
    std::vector<double> tool, bare;
    for (int i = 0; i < rounds; ++i) {
        const double a = runOnce(self, QStringLiteral("tool"), env);
        const double b = runOnce(self, QStringLiteral("bare"), env);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a start-up failed\n");
            return 1;
        }
        tool.push_back(a);
        bare.push_back(b);
    }
    const double mt = median(tool), mb = median(bare);
    constexpr double kGoal = 1.30;
    std::printf("start-up to the first painted window (median of %d, %s)\n", rounds,
                qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"))));
    std::printf("  velkorin_tools                  %8.1f ms\n", mt);
    std::printf("  bare Qt window, one text line   %8.1f ms\n", mb);
    std::printf("  ratio                           %8.2f   goal at most %.2f  %s\n", mt / mb, kGoal,
                mt / mb <= kGoal ? "met" : "OVER");
    return 0;
}
