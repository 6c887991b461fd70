// The ADC panel, its sampler and its chart.
//
// - the sample ring (fixed storage, the last 1000 codes in order), the
//   mailbox between sampler and panel, the feed that takes the codes at the
//   chart's frames, and what the chart draws: lines,
//   time points, no line and no division by zero below two positions, and
//   repaints at most once per display frame however fast codes arrive;
// - the panel against the real library and a network board (vksim, traced):
//   the simulated sawtooth reaching the rings in order, Stop, a stop in a
//   later run that leaves the earlier run alone, and a tab closed while
//   sampling, after which the sampler closes the board and no thread is left;
// - the same start and stop on a USB board and a serial-link board, each in
//   a fresh run of this program;
// - a read that fails on the second channel (the scripted library, in a run
//   of a copy of this program beside it).
#include "ffi/device.h"
#include "l10n/l10n.h"
#include "support/other_transports.h"
#include "test_pwm_analog_boards.h"
#include "utils/app_log.h"
#include "widgets/adc/adc_chart_feed.h"
#include "widgets/adc/adc_mailbox.h"
#include "widgets/adc/adc_sample_ring.h"
#include "widgets/adc/adc_ui.h"
#include "widgets/adc/adc_waveform_chart.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLibrary>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>
#include <numeric>

using namespace analog_test;

namespace {

constexpr int kAdcClass = 3;

class Notices {
  public:
    explicit Notices(AdcPanel *panel) {
        QObject::connect(panel, &AdcPanel::notified, panel,
                         [this](bool failure, const QString &text) {
                             all_.append({failure, text});
                         });
    }
    bool has(bool failure, const QString &text) const { return all_.contains({failure, text}); }
    int count(bool failure, const QString &text) const {
        return static_cast<int>(all_.count({failure, text}));
    }
    QList<QPair<bool, QString>> all() const { return all_; }
    QString describe() const {
        QStringList out;
        for (const auto &[failure, text] : all_)
            out << (failure ? QStringLiteral("red: ") : QStringLiteral("green: ")) + text;
        return out.join(QStringLiteral(" | "));
    }

  private:
    QList<QPair<bool, QString>> all_;
};

QList<int> range(int from, int count, int step = 1) {
    QList<int> out;
    for (int i = 0; i < count; ++i) out.append(from + i * step);
    return out;
}

QList<double> ringValues(const AdcSampleRing &ring) {
    QList<double> out;
    for (int i = 0; i < ring.size(); ++i) out.append(ring.at(i));
    return out;
}

// The simulated board's channel c gives (c * 512 + k * 64) mod 4096 for its
// k-th sample: every kept code belongs to that sawtooth and follows the one
// before it.
void checkSawtooth(const AdcSampleRing &ring, int channel) {
    QVERIFY(ring.size() >= 2);
    for (int i = 0; i < ring.size(); ++i) {
        const int code = static_cast<int>(ring.at(i));
        QVERIFY2((code - channel * 512) % 64 == 0,
                 qPrintable(QStringLiteral("code %1 at %2").arg(code).arg(i)));
        if (i > 0) {
            const int before = static_cast<int>(ring.at(i - 1));
            QVERIFY2((before + 64) % 4096 == code,
                     qPrintable(QStringLiteral("%1 follows %2 at %3 of channel %4")
                                    .arg(code)
                                    .arg(before)
                                    .arg(i)
                                    .arg(channel)));
        }
    }
}

void select(AdcPanel &panel, const QList<int> &channels) {
    for (int c : channels) QTest::mouseClick(panel.chip(c), Qt::LeftButton);
}

// Start, samples in order, Stop: on any transport.
void startStopFlow(int sn) {
    AdcPanel panel(sn);
    Notices notices(&panel);
    panel.show();
    select(panel, {3, 0});
    QCOMPARE(panel.selectedChannels(), (QList<int>{3, 0}));
    QVERIFY(!panel.isChartShown());
    QTest::mouseClick(panel.startButton(), Qt::LeftButton);
    QCOMPARE(panel.state(), AdcPanel::State::Sampling);
    QVERIFY(!panel.startButton()->isEnabled());
    QVERIFY(panel.stopButton()->isEnabled());
    QVERIFY2(waitFor([&] {
                 return panel.samples(0).size() == AdcSampleRing::kCapacity &&
                        panel.samples(3).size() == AdcSampleRing::kCapacity;
             }),
             qPrintable(notices.describe()));
    QVERIFY(panel.isChartShown());
    checkSawtooth(panel.samples(0), 0);
    checkSawtooth(panel.samples(3), 3);
    QCOMPARE(panel.samples(1).size(), 0);  // not sampled
    QCOMPARE(panel.timePoints().size(), AdcSampleRing::kCapacity);
    QCOMPARE(panel.timePoints().last(), 0.999);

    QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
    QVERIFY(!panel.stopButton()->isEnabled());
    QVERIFY(waitFor([&] { return panel.liveRuns() == 0; }));
    QCOMPARE(panel.state(), AdcPanel::State::Idle);
    QVERIFY(panel.startButton()->isEnabled());
    QVERIFY2(notices.has(false, QStringLiteral("ADC已停止，设备已关闭")),
             qPrintable(notices.describe()));
    QVERIFY2(!notices.describe().contains(QStringLiteral("red")), qPrintable(notices.describe()));
    // Samples stay on the chart after the run.
    QCOMPARE(panel.samples(0).size(), AdcSampleRing::kCapacity);
    QCOMPARE(ffi::deviceUsers(sn), 0);
}

}  // namespace

class TestAdcPanel : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    bool inTestNetwork_ = false;
    int sn_ = 0;
    std::unique_ptr<Sim> sim_;

  private slots:
    void initTestCase() { setUpPanelTests(dir_, 42000000, 91, &inTestNetwork_, &sn_, &sim_); }

    void cleanup() {
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QVERIFY(noWorkerThreads());
    }

    // --- Ring, mailbox, chart ---------------------------------------------------

    void ringKeepsTheLastCodesInPlace() {
        AdcSampleRing ring;
        const double *storage = ring.storage();
        const QList<int> first = range(0, 700);
        ring.append(first.constData(), first.size());
        QCOMPARE(ring.size(), 700);
        QCOMPARE(ring.at(0), 0.0);
        const QList<int> second = range(700, 500);
        ring.append(second.constData(), second.size());
        QCOMPARE(ring.size(), AdcSampleRing::kCapacity);
        const QList<int> kept = range(200, 1000);
        QCOMPARE(ringValues(ring), QList<double>(kept.begin(), kept.end()));
        // A chunk larger than the ring: its newest codes.
        const QList<int> big = range(5000, 2500);
        ring.append(big.constData(), big.size());
        QCOMPARE(ring.at(0), 6500.0);
        QCOMPARE(ring.last(), 7499.0);
        for (int i = 0; i < 300; ++i) {
            const int code = 10000 + i;
            ring.append(&code, 1);
        }
        QCOMPARE(ring.at(0), 6800.0);
        QCOMPARE(ring.last(), 10299.0);
        QCOMPARE(ring.storage(), storage);
        ring.clear();
        QVERIFY(ring.isEmpty());
    }

    void mailboxTellsOnceAndStaysBounded() {
        AdcMailbox box;
        QVERIFY(box.put(2, range(0, 10)));
        QVERIFY(!box.put(2, range(10, 10)));  // a notice is already on its way
        QVERIFY(!box.put(5, range(0, 3)));
        QVERIFY(!box.put(9, range(0, 3)));  // no such channel
        AdcMailbox::Batch batch;
        QCOMPARE(box.take(batch), std::size_t(23));
        QCOMPARE(QList<int>(batch[2].begin(), batch[2].end()), range(0, 20));
        QCOMPARE(batch[5].size(), std::size_t(3));
        QVERIFY(box.put(2, range(0, 1)));  // told again after a take
        // An interface that takes nothing for long costs old codes, not memory.
        for (int i = 0; i < 100; ++i) box.put(1, range(i * 512, 512));
        QVERIFY(box.take(batch) <= AdcMailbox::kMaxWaiting + 1);
        QVERIFY(batch[1].size() <= AdcMailbox::kMaxWaiting);
        QCOMPARE(batch[1].back(), 99 * 512 + 511);
        QVERIFY(!box.stopRequested());
        box.requestStop();
        QVERIFY(box.stopRequested());
    }

    void chartLines() {
        AdcWaveformChart::Rings rings;
        AdcWaveformChart chart(&rings);
        const QSizeF size(1000, 4095);
        const QList<int> low = range(0, 1), full(1000, 4095), zeros(300, 0);
        rings[0].append(full.constData(), full.size());
        rings[1].append(zeros.constData(), zeros.size());
        rings[2].append(low.constData(), low.size());
        chart.setSelection({0, 1, 2});

        // No positions, or a single one: no line, no division by zero.
        for (int n : {0, 1}) {
            chart.setTimePointCount(n);
            QVERIFY(chart.linePoints(0, size).isEmpty());
            QVERIFY(chart.grab().toImage().width() > 0);  // paints without dividing by zero
        }
        chart.setTimePointCount(1000);
        const QVector<QPointF> top = chart.linePoints(0, size);
        QCOMPARE(top.size(), 1000);
        QCOMPARE(top.first(), QPointF(0, 0));    // 4095 on the top edge
        QCOMPARE(top.last(), QPointF(1000, 0));  // the longest channel spans the width
        const QVector<QPointF> bottom = chart.linePoints(1, size);
        QCOMPARE(bottom.size(), 300);  // the shorter channel covers the first positions
        QCOMPARE(bottom.first(), QPointF(0, 4095));
        QCOMPARE(bottom.last().x(), 299 * 1000.0 / 999);
        QVERIFY(chart.linePoints(2, size).isEmpty());  // one sample: nothing to join
        QVERIFY(chart.linePoints(5, size).isEmpty());  // no samples
        QCOMPARE(chart.timePoints().size(), 1000);
        QCOMPARE(chart.timePoints().last(), 0.999);
        QCOMPARE(chart.summary(), QStringLiteral("ADC0: 1000 (4095); ADC1: 300 (0); ADC2: 1 (0)"));

        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&chart);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Chart);
        QCOMPARE(a->text(QAccessible::Description), chart.summary());
        QCOMPARE(chart.focusPolicy(), Qt::StrongFocus);
    }

    // The feed takes what waits at the chart's next frame, not at every
    // notice; a take now (a run's end) brings everything at once.
    void feedTakesAtTheFrame() {
        AdcWaveformChart::Rings rings;
        AdcWaveformChart chart(&rings);
        chart.setSelection({3, 1});
        AdcChartFeed feed(&chart, &rings);
        auto box = std::make_shared<AdcMailbox>();
        feed.setMailbox(box);
        int arrivals = 0;
        connect(&feed, &AdcChartFeed::arrived, this, [&arrivals] { ++arrivals; });
        for (int cycle = 0; cycle < 5; ++cycle) {
            const bool tell = box->put(3, range(cycle * 10, 10));
            QCOMPARE(tell, cycle == 0);
            if (tell) feed.notify();
            feed.notify();  // repeated notices change nothing
        }
        QCOMPARE(rings[3].size(), 0);
        QVERIFY(waitFor([&] { return arrivals == 1; }));
        QCOMPARE(ringValues(rings[3]).size(), 50);
        QCOMPARE(rings[3].last(), 49.0);
        QCOMPARE(chart.timePointCount(), 50);
        QCOMPARE(feed.codesTaken(), quint64(50));
        box->put(1, range(0, 70));
        QCOMPARE(feed.takeNow(), std::size_t(70));
        QCOMPARE(chart.timePointCount(), 70);
        QCOMPARE(feed.takeNow(), std::size_t(0));
        QCOMPARE(arrivals, 2);
        // Without a mailbox nothing is taken.
        box->put(1, range(0, 5));
        feed.setMailbox(nullptr);
        QCOMPARE(feed.takeNow(), std::size_t(0));
    }

    // However many batches arrive, the chart paints at most once per frame.
    void chartRepaintsAtMostPerFrame() {
        AdcWaveformChart::Rings rings;
        AdcWaveformChart chart(&rings);
        chart.resize(800, 400);
        chart.setSelection({0});
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        const quint64 before = chart.paintCount();
        const QList<int> chunk = range(0, 512, 8);
        QElapsedTimer clock;
        clock.start();
        int batches = 0;
        while (clock.elapsed() < 300) {
            rings[0].append(chunk.constData(), chunk.size());
            chart.setTimePointCount(rings[0].size());
            chart.scheduleRepaint();
            ++batches;
            QCoreApplication::processEvents();
        }
        const qint64 elapsed = clock.elapsed();
        QTest::qWait(3 * chart.frameIntervalMsecs());
        const quint64 paints = chart.paintCount() - before;
        QVERIFY(paints >= 1);
        QVERIFY2(paints <= quint64(elapsed / chart.frameIntervalMsecs() + 3),
                 qPrintable(QStringLiteral("%1 paints for %2 batches in %3 ms")
                                .arg(paints)
                                .arg(batches)
                                .arg(elapsed)));
        QVERIFY(batches > int(paints));
    }

    // Toggling a chip recomputes the time axis at once; samples of a
    // deselected channel are kept.
    void toggleRecomputesTimePoints() {
        AdcPanel panel(sn_);
        Notices notices(&panel);
        panel.show();
        QVERIFY(!panel.isChartShown());
        QCOMPARE(panel.placeholder()->text(), QStringLiteral("请选择ADC通道并开始采集数据"));
        panel.feedForTesting(0, range(0, 1200));
        panel.feedForTesting(1, range(0, 300));
        QVERIFY(!panel.isChartShown());  // nothing selected
        select(panel, {1});
        QCOMPARE(panel.timePoints().size(), 300);
        QVERIFY(panel.isChartShown());
        select(panel, {0});
        QCOMPARE(panel.timePoints().size(), 1000);
        QCOMPARE(panel.samples(0).at(0), 200.0);
        QCOMPARE(panel.chart()->selection(), (QList<int>{1, 0}));
        select(panel, {0});
        QCOMPARE(panel.timePoints().size(), 300);
        QCOMPARE(panel.chart()->selection(), QList<int>{1});
        select(panel, {1});
        QVERIFY(panel.selectedChannels().isEmpty());
        QVERIFY(!panel.isChartShown());
        QVERIFY(!panel.chip(1)->isChecked());

        // Start without a channel.
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QCOMPARE(panel.state(), AdcPanel::State::Idle);
        QVERIFY(panel.startButton()->isEnabled());
        QVERIFY(notices.has(true, QStringLiteral("请至少选择一个ADC通道")));
        QCOMPARE(panel.runsStarted(), 0);
    }

    void englishAndAccessible() {
        AdcPanel panel(sn_);
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.startButton()->text(), QStringLiteral("Start"));
        QCOMPARE(panel.placeholder()->text(),
                 QStringLiteral("Select ADC channels and start acquisition"));
        QCOMPARE(panel.chart()->accessibleName(), QStringLiteral("ADC waveform"));
        QTest::mouseClick(panel.chip(4), Qt::LeftButton);
        QAccessibleInterface *chip = QAccessible::queryAccessibleInterface(panel.chip(4));
        QVERIFY(chip);
        QCOMPARE(chip->text(QAccessible::Name), QStringLiteral("ADC4"));
        QVERIFY(chip->state().checkable);
        QVERIFY(chip->state().checked);
        QVERIFY(panel.chip(4)->focusPolicy() & Qt::TabFocus);
    }

    // --- A network board ------------------------------------------------------

    void networkStartStop() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        sim_->clearTrace();
        startStopFlow(sn_);
        const QList<Request> r = sim_->requests(sn_, kAdcClass);
        QVERIFY(r.size() >= 4);
        // Each channel initialised once, in selection order, then buffer reads.
        QCOMPARE(r[0].sub, 0);
        QCOMPARE(r[0].u8(0), 3);
        QCOMPARE(r[0].u32(1), 1000u);
        QCOMPARE(r[1].sub, 0);
        QCOMPARE(r[1].u8(0), 0);
        for (int i = 2; i < r.size(); ++i) {
            QCOMPARE(r[i].sub, 2);
            QCOMPARE(r[i].u8(0), i % 2 == 0 ? 3 : 0);
            QCOMPARE(r[i].u16(1), 512);
        }
    }

    // Each run has its own sampler and state: the first run's end (its stop,
    // its board close, its messages) never stops or clears the second.
    void laterRunIsItsOwn() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        AdcPanel panel(sn_);
        Notices notices(&panel);
        panel.show();
        select(panel, {2});
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.samples(2).size() > 0; }));
        QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
        // Start again as soon as it is offered: the first sampler may still
        // be closing its board.
        QVERIFY(waitFor([&] { return panel.startButton()->isEnabled(); }));
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QCOMPARE(panel.runsStarted(), 2);
        QCOMPARE(panel.state(), AdcPanel::State::Sampling);
        QVERIFY(waitFor(
            [&] { return notices.count(false, QStringLiteral("ADC已停止，设备已关闭")) == 1; }));
        QVERIFY(waitFor([&] { return panel.liveRuns() == 1; }));
        // The second run goes on sampling from a fresh start.
        QCOMPARE(panel.state(), AdcPanel::State::Sampling);
        QVERIFY(panel.stopButton()->isEnabled());
        QVERIFY(waitFor([&] { return panel.samples(2).size() == AdcSampleRing::kCapacity; }));
        checkSawtooth(panel.samples(2), 2);
        // Its own stop ends it.
        QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.liveRuns() == 0; }));
        QCOMPARE(notices.count(false, QStringLiteral("ADC已停止，设备已关闭")), 2);
        QCOMPARE(panel.state(), AdcPanel::State::Idle);
        QCOMPARE(ffi::deviceUsers(sn_), 0);
    }

    // Closing the tab while sampling: the sampler is asked to stop, closes
    // the board and ends; no thread is left and the board is read no more.
    void closeWhileSampling() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        auto *panel = new AdcPanel(sn_);
        panel->show();
        select(*panel, {1, 6});
        QTest::mouseClick(panel->startButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel->samples(6).size() > 0; }));
        QCOMPARE(worker::WorkerRegistry::instance().liveThreads(), 1);
        delete panel;
        QVERIFY(noWorkerThreads());
        QCOMPARE(ffi::deviceUsers(sn_), 0);
        sim_->clearTrace();
        QTest::qWait(200);
        QVERIFY(sim_->requests(sn_, kAdcClass).isEmpty());
    }

    // --- The other transports -------------------------------------------------

    void otherTransports_data() {
        vkt_test::addTransportRows({sn_ + 1}, {sn_ + 2}, QStringLiteral("--board-child"));
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }

    void readFailure() {
        QByteArray out;
        QVERIFY2(analog_test::runWithLibrary(QStringLiteral(VKT_FAKE_LIBRARY),
                                             QStringLiteral("--fake-child"), &out),
                 out.constData());
    }
};

// Workers of this copy load the scripted library beside it.
class FakeChild : public analog_test::ScriptedChild {
    Q_OBJECT

  private slots:
    void initTestCase() { QVERIFY(begin()); }

    // The second of two channels fails: the first one's codes of that cycle
    // still arrive, then the failure, then the closed board.
    void secondChannelFails() {
        const QList<int32_t> codes{100, 200, 300};
        fake<void (*)(const char *, int, const void *, int)>("fake_set_output")(
            "ADC_ReadBuffer", 0, codes.constData(), int(codes.size() * 4));
        const int32_t delivered = 3;
        fake<void (*)(const char *, int, const void *, int)>("fake_set_output")("ADC_ReadBuffer", 1,
                                                                                &delivered, 4);
        const int results[] = {0, -6000};
        fake<void (*)(const char *, const int *, int)>("fake_set_results")("ADC_ReadBuffer",
                                                                           results, 2);
        AdcPanel panel(7200);
        Notices notices(&panel);
        panel.show();
        select(panel, {4, 5});
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.liveRuns() == 0; }));
        QCOMPARE(ringValues(panel.samples(4)), (QList<double>{100, 200, 300}));
        QCOMPARE(panel.samples(5).size(), 0);
        QCOMPARE(notices.all(),
                 (QList<QPair<bool, QString>>{
                     {true, QStringLiteral("ADC读取失败: 通道 5 读取失败: Exception: "
                                           "ADC_ReadBuffer error: Exception: -6000")},
                     {false, QStringLiteral("ADC已停止，设备已关闭")}}));
        QCOMPARE(panel.state(), AdcPanel::State::Idle);
        QVERIFY(panel.startButton()->isEnabled());
        QCOMPARE(fake<int (*)(const char *)>("fake_calls")("Device_Close"), 1);
    }

    // A board that cannot be opened: one message, no close.
    void openFails() {
        fake<void (*)()>("fake_reset")();
        fake<void (*)(const char *, int)>("fake_set_result")("Device_Open", -13106);
        AdcPanel panel(7201);
        Notices notices(&panel);
        panel.show();
        select(panel, {0});
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.liveRuns() == 0; }));
        QCOMPARE(notices.all().size(), 1);
        QVERIFY2(notices.describe().startsWith(
                     QStringLiteral("red: ADC读取失败: Exception: Device_Open error")),
                 qPrintable(notices.describe()));
        QCOMPARE(fake<int (*)(const char *)>("fake_calls")("Device_Close"), 0);
        QCOMPARE(fake<int (*)(const char *)>("fake_calls")("ADC_Init"), 0);
    }
    void cleanup() { QVERIFY(noWorkerThreads()); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestAdcPanel>(
        argc, argv,
        {vkt_test::boardChild(QStringLiteral("--board-child"),
                              [](int sn, const QString &) { startStopFlow(sn); },
                              {.after = noWorkerThreads}),
         vkt_test::plainChild<FakeChild>(QStringLiteral("--fake-child"))});
}

#include "test_adc_panel.moc"
