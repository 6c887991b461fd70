// Start-up of the tool against a bare Qt program, side by side in one run:
// process start to the first painted window of the same size. The tool part
// does what the launcher does (library loaded, settings read, log started);
// the bare part shows an empty window. Each is started as a fresh process,
// alternately, and the medians are compared.
//
//   bench_tool_startup [rounds]      (default 15)
#include "main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::Paint && !done_) {
            done_ = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(o, e);
    }

private:
    bool done_ = false;
};

int child(int argc, char **argv, bool tool) {
    QCoreApplication::setApplicationName(QStringLiteral("velkorin_tools"));
    QCoreApplication::setOrganizationName(QStringLiteral("velkorin"));
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1024, 600);
    if (tool) app::velkorin_tools_main(&window, {});
    FirstPaint filter;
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
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(self, {QStringLiteral("--child"), mode});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return -1;
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::string(argv[1]) == "--child") return child(argc, argv, std::string(argv[2]) == "tool");

    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    QTemporaryDir home;  // the tool's settings and log go here, not to the user's
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    if (!env.contains(QStringLiteral("DISPLAY"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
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
    std::printf("start-up to the first painted window (median of %d, %s)\n", rounds,
                qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"))));
    std::printf("  velkorin_tools   %8.1f ms\n", mt);
    std::printf("  bare Qt window   %8.1f ms\n", mb);
    std::printf("  ratio            %8.2f   (goal: at most 1.50)\n", mt / mb);
    return 0;
}
