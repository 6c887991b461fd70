// Loading the settings file against a plain parse of the same bytes, side by
// side in one run: a file of 10,000 and one of 100,000 keys, each read by the
// tool's load (which keeps the keys in the file's order) and by the JSON
// library's unordered parse into a search tree. The tool's time grows with
// the file as the plain parse's does.
//
//   bench_tool_settings [rounds]      (default 7)
#include "providers/settings_provider.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QByteArray settingsText(int keys) {
    QByteArray text = R"({"locale": "en", "scan_subnets": ["10.0.0"])";
    for (int i = 0; i < keys; ++i) text += ", \"k" + QByteArray::number(i) + "\": 0";
    return text + "}";
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // The tool's lines (none while all goes well) are not figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    QTemporaryDir docs;
    QDir().mkpath(docs.path() + QStringLiteral("/config"));
    Settings &settings = Settings::instance();
    settings.setDocumentsDirForTesting(docs.path());

    const double goal = 3.0;
    bool met = true;
    for (int keys : {7000, 70000}) {
        const QByteArray text = settingsText(keys);
        {
            QFile f(settings.configPath());
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
                return 1;
        }
        std::vector<double> tool, plain;
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            settings.resetForTesting();
            t.start();
            settings.loadSettings();
            tool.push_back(double(t.nsecsElapsed()) / 1e6);
            if (settings.map().size() != std::size_t(keys) + 2) return 1;
            t.start();
            const nlohmann::json parsed = nlohmann::json::parse(text.constBegin(), text.constEnd());
            plain.push_back(double(t.nsecsElapsed()) / 1e6);
            if (parsed.size() != std::size_t(keys) + 2) return 1;
        }
        const double ratio = median(tool) / std::max(median(plain), 1e-6);
        met = met && ratio <= goal;
        std::printf(
            "%6d keys: load %.1f ms, plain parse of the same bytes %.1f ms, "
            "ratio %.2f (goal <= %.1f)\n",
            keys, median(tool), median(plain), ratio, goal);
    }
    return met ? 0 : 2;
}
