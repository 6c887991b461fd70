// The ADC chart under the sampler's load, against an empty widget, side by
// side in one run.
//
// The chart shows eight channels with full rings (1000 codes each) while a
// feeder thread plays the sampler: every 1 ms one cycle of 512 codes per
// channel (the most one buffer read gives) into the run's mailbox, telling
// the interface thread only when nothing was waiting, as the sampler does;
// the panel's feed takes the codes into the rings at the chart's frames and
// asks the chart to repaint. The empty widget of the same size is repainted by a timer at the
// chart's frame rate. Each is measured for a few seconds, alternately; the
// medians are compared: repaints per second (goal: at least 30) and the
// process's processor time per second of wall time (goal: under 0.25 of a
// core for the chart).
//
//   bench_tool_adc [rounds] [seconds]      (default 3 rounds of 3 s)
#include "widgets/adc/adc_chart_feed.h"
#include "widgets/adc/adc_mailbox.h"
#include "widgets/adc/adc_sample_ring.h"
#include "widgets/adc/adc_waveform_chart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kChannels = AdcWaveformChart::kChannels;
constexpr int kCodesPerRead = 512;
const QSize kSize(1100, 520);  // the chart area of a maximised tab

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

struct Figures {
    double paintsPerSecond = 0;
    double cores = 0;  // processor seconds per wall second
    double codesPerSecond = 0;
};

// Runs the event loop for `seconds` and measures.
template <class Paints>
Figures measure(double seconds, Paints paints, const std::function<quint64()> &codes = {}) {
    // Settle first: the first paints build caches.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const quint64 p0 = paints();
    const quint64 c0 = codes ? codes() : 0;
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double w = wall.nsecsElapsed() / 1e9;
    Figures f;
    f.paintsPerSecond = (paints() - p0) / w;
    f.cores = (cpuSeconds() - cpu0) / w;
    f.codesPerSecond = codes ? (codes() - c0) / w : 0;
    return f;
}

// The sampler's side: one cycle a millisecond into the mailbox.
class Feeder {
  public:
    Feeder(std::shared_ptr<AdcMailbox> box, QObject *panel, std::function<void()> onData)
        : box_(std::move(box)) {
        thread_ = std::thread([this, panel, onData] {
            std::vector<QList<int>> chunks(kChannels);
            std::uint32_t index = 0;
            auto next = std::chrono::steady_clock::now();
            while (!box_->stopRequested()) {
                bool tell = false;
                for (int c = 0; c < kChannels; ++c) {
                    QList<int> &codes = chunks[static_cast<std::size_t>(c)];
                    codes.resize(kCodesPerRead);
                    for (int i = 0; i < kCodesPerRead; ++i)
                        codes[i] = static_cast<int>((c * 512u + (index + i) * 64u) & 0x0FFFu);
                    if (box_->put(c, codes)) tell = true;
                }
                index += kCodesPerRead;
                if (tell) QMetaObject::invokeMethod(panel, onData, Qt::QueuedConnection);
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Feeder() {
        box_->requestStop();
        thread_.join();
    }

  private:
    std::shared_ptr<AdcMailbox> box_;
    std::thread thread_;
};

class EmptyWidget : public QWidget {
  public:
    quint64 paints = 0;

  protected:
    void paintEvent(QPaintEvent *) override {
        ++paints;
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 3.0;

    std::vector<double> chartRate, chartCores, emptyRate, emptyCores, codeRate;
    int frame = 16;
    for (int round = 0; round < rounds; ++round) {
        {
            AdcWaveformChart::Rings rings;
            AdcWaveformChart chart(&rings);
            chart.resize(kSize);
            QList<int> all;
            for (int c = 0; c < kChannels; ++c) all.append(c);
            chart.setSelection(all);
            chart.show();
            frame = chart.frameIntervalMsecs();
            auto box = std::make_shared<AdcMailbox>();
            // The panel's side, as the panel has it: notices to the feed,
            // which takes the codes at the chart's frames.
            AdcChartFeed feed(&chart, &rings);
            feed.setMailbox(box);
            auto onData = [&feed] { feed.notify(); };
            Feeder feeder(box, &chart, onData);
            const Figures f = measure(
                seconds, [&] { return chart.paintCount(); }, [&] { return feed.codesTaken(); });
            chartRate.push_back(f.paintsPerSecond);
            chartCores.push_back(f.cores);
            codeRate.push_back(f.codesPerSecond);
            for (const AdcSampleRing &r : rings)
                if (r.size() != AdcSampleRing::kCapacity)
                    std::fprintf(stderr, "a ring was not full\n");
        }
        {
            EmptyWidget empty;
            empty.resize(kSize);
            empty.show();
            QTimer repaint;
            repaint.setTimerType(Qt::PreciseTimer);
            QObject::connect(&repaint, &QTimer::timeout, &empty, [&empty] { empty.update(); });
            repaint.start(frame);
            const Figures f = measure(seconds, [&] { return empty.paints; });
            emptyRate.push_back(f.paintsPerSecond);
            emptyCores.push_back(f.cores);
        }
    }

    std::printf(
        "ADC chart, 8 channels of 1000 codes, fed 8 x 512 codes every 1 ms (median of %d x %.0f s, "
        "%s)\n",
        rounds, seconds, qPrintable(QGuiApplication::platformName()));
    std::printf(
        "  codes taken per second        %12.0f   (fed: %d; beyond 2000 waiting per channel the\n",
        median(codeRate), kChannels * kCodesPerRead * 1000);
    std::printf(
        "                                           oldest are dropped: the chart keeps 1000)\n");
    std::printf("                          repaints/s    cores\n");
    std::printf(
        "  ADC chart                 %8.1f   %6.3f   (goal: at least 30 repaints/s, under 0.250 "
        "cores)\n",
        median(chartRate), median(chartCores));
    std::printf("  empty widget, same rate   %8.1f   %6.3f\n", median(emptyRate),
                median(emptyCores));
    std::printf("  frame interval            %8d ms\n", frame);
    return 0;
}
