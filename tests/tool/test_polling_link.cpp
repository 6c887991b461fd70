// The start, stop and failure cases of the pin-polling panels (GPIO and DIO,
// each on a small and a large board) and the polling link they share, one
// table over the panels, against the real library and simulated network
// boards: a read failure, a worker that goes without its end, closing the tab
// mid-run, a stop right after the start.
#include "test_gpio_sim.h"

#include "widgets/common/polling_link.h"
#include "widgets/common/run_button.h"
#include "widgets/dio/dio_ui.h"
#include "widgets/gpio/gpio_ui.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

using namespace dio_test;
using namespace digital_io;

namespace {

// One pin-polling panel, as the cases press and watch it.
class PolledPanel {
  public:
    PolledPanel(const QString &kind, int sn, int size) {
        if (kind == QLatin1String("gpio")) {
            auto *p = new GpioPanel(sn, size);
            init(p, p->runButton(), p->link(), SIGNAL(levelsArrived()));
            alive_ = [p] { return p->isWorkerAlive(); };
            running_ = [p] { return p->buttonShowsRunning(); };
            error_ = [p] { return p->errorText(); };
        } else {
            auto *p = new DioPanel(sn, size);
            init(p, p->runButton(), p->link(), SIGNAL(inputsArrived()));
            alive_ = [p] { return p->isWorkerAlive(); };
            running_ = [p] { return p->buttonShowsRunning(); };
            error_ = [p] { return p->errorText(); };
        }
    }

    QWidget *widget() const { return widget_.get(); }
    RunButton *runButton() const { return runButton_; }
    PollingLink *link() const { return link_; }
    bool isWorkerAlive() const { return alive_(); }
    bool buttonShowsRunning() const { return running_(); }
    QString errorText() const { return error_(); }
    // The panel goes as its tab closes, never waiting on the worker.
    void close() { widget_.reset(); }

    // Presses "开始" and waits for the first reply of the worker.
    bool startAndWait() {
        QSignalSpy replies(widget_.get(), firstReply_);
        QTest::mouseClick(runButton_, Qt::LeftButton);
        return waitFor([&] { return replies.count() > 0; });
    }

    // Presses "停止" and waits until the panel is idle.
    bool stopAndWait() {
        QTest::mouseClick(runButton_, Qt::LeftButton);
        return waitFor([&] { return !isWorkerAlive(); });
    }

  private:
    void init(QWidget *panel, RunButton *button, PollingLink *link, const char *firstReply) {
        widget_.reset(panel);
        runButton_ = button;
        link_ = link;
        firstReply_ = firstReply;
    }

    std::unique_ptr<QWidget> widget_;
    RunButton *runButton_ = nullptr;
    PollingLink *link_ = nullptr;
    const char *firstReply_ = nullptr;
    std::function<bool()> alive_;
    std::function<bool()> running_;
    std::function<QString()> error_;
};

// The current row's panel on a simulated network board of its own, which
// the library has found; `caseNumber` keeps the cases' boards apart.
struct Row {
    int sn = 0;
    std::unique_ptr<Sim> sim = std::make_unique<Sim>();
    Dialogs dialogs;  // the dialogs the panel opens, until after it went
    std::unique_ptr<PolledPanel> panel;
    std::unique_ptr<QSignalSpy> ended;  // its runEnded

    explicit Row(int caseNumber) {
        QFETCH_GLOBAL(int, snBase);
        sn = ownSn(snBase + caseNumber);
    }

    // Serves the board and scans for it; false (and `said` holds why) when
    // either failed. The panel is built only once the board is there.
    bool start() {
        QFETCH_GLOBAL(QString, kind);
        QFETCH_GLOBAL(QString, model);
        QFETCH_GLOBAL(int, size);
        if (!sim->startNetwork(sn, model)) return false;
        if (!useRealLibraryAndScan()) return false;
        panel = std::make_unique<PolledPanel>(kind, sn, size);
        ended = std::make_unique<QSignalSpy>(panel->widget(), SIGNAL(runEnded()));
        return true;
    }
    const char *said() const { return sim->said().constData(); }
};

}  // namespace

class TestPollingLink : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;

  private slots:
    void initTestCase() { beginPanelTests(dir_, &inTestNetwork_); }

    // The panels every case runs on.
    void initTestCase_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("size");  // pins or channels
        QTest::addColumn<int>("snBase");
        QTest::addColumn<QString>("failurePrefix");  // of the read failure's dialog
        const QString gpioFailure =
            QStringLiteral("Exception: IO_ReadMultiPin error: Exception: -");
        const QString dioFailure = QStringLiteral("运行时错误: Exception: IO_ReadMultiPin error: ");
        QTest::newRow("gpio_16") << "gpio"
                                 << "VK2410" << 16 << 41000000 << gpioFailure;
        QTest::newRow("gpio_32") << "gpio"
                                 << "VK2410" << 32 << 41000100 << gpioFailure;
        QTest::newRow("dio_2") << "dio"
                               << "VK2702" << 2 << 51000000 << dioFailure;
        QTest::newRow("dio_16") << "dio"
                                << "VK2716" << 16 << 51000100 << dioFailure;
    }

    // Every case reads and writes a board through workers that may scan.
    void init() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
    }

    void cleanup() {
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QVERIFY(workersGone());
    }

    void readFailureShowsOneDialogAndStops() {
        QFETCH_GLOBAL(QString, failurePrefix);
        Row row(6);
        QVERIFY2(row.start(), row.said());
        PolledPanel *panel = row.panel.get();
        QVERIFY(panel->startAndWait());
        row.sim.reset();  // the board goes away mid-run
        QVERIFY(waitFor([&] { return row.ended->count() == 1; }, 60000));
        QTest::qWait(300);
        QCOMPARE(row.dialogs.count(dialogs::Kind::Error), 1);
        QVERIFY2(row.dialogs.last().startsWith(failurePrefix), qPrintable(row.dialogs.last()));
        QCOMPARE(panel->errorText(), row.dialogs.last());
        QVERIFY(!panel->buttonShowsRunning());
        QVERIFY(!panel->isWorkerAlive());
        QVERIFY(panel->runButton()->isEnabled());
        QCOMPARE(panel->runButton()->text(), QStringLiteral("开始"));
        QVERIFY(workersGone());
        QCOMPARE(ffi::deviceUsers(row.sn), 0);
    }

    void workerGoneWithoutItsEndThenNewStart() {
        Row row(7);
        QVERIFY2(row.start(), row.said());
        PolledPanel *panel = row.panel.get();
        QVERIFY(panel->startAndWait());
        QCOMPARE(ffi::deviceUsers(row.sn), 1);
        // The worker's thread stops under it: no end, no reply.
        QThread *thread = panel->link()->workerThread();
        QVERIFY(thread != nullptr);
        thread->quit();
        QVERIFY(waitFor([&] { return row.ended->count() == 1; }));
        QCOMPARE(row.dialogs.count(dialogs::Kind::Error), 1);
        QCOMPARE(row.dialogs.last(), QStringLiteral("设备轮询意外结束，请重新开始"));
        QVERIFY(!panel->buttonShowsRunning());
        QVERIFY(panel->runButton()->isEnabled());
        QVERIFY(workersGone());
        QCOMPARE(ffi::deviceUsers(row.sn), 0);  // the board was closed all the same
        // The next start runs a new worker.
        QVERIFY(panel->startAndWait());
        QVERIFY(panel->isWorkerAlive());
        QVERIFY(panel->stopAndWait());
        QCOMPARE(row.dialogs.count(dialogs::Kind::Error), 1);
    }

    void closingTheTabMidRun() {
        Row row(8);
        QVERIFY2(row.start(), row.said());
        PolledPanel *panel = row.panel.get();
        QVERIFY(panel->startAndWait());
        QCOMPARE(worker::WorkerRegistry::instance().liveThreads(), 1);
        panel->close();  // never waits on the worker
        QVERIFY(workersGone());
        QCOMPARE(ffi::deviceUsers(row.sn), 0);
        QCOMPARE(row.dialogs.shown.size(), size_t(0));
    }

    void stopRightAfterStart() {
        Row row(9);
        QVERIFY2(row.start(), row.said());
        PolledPanel *panel = row.panel.get();
        // Start and stop before the worker has opened its board.
        QTest::mouseClick(panel->runButton(), Qt::LeftButton);
        QTest::mouseClick(panel->runButton(), Qt::LeftButton);
        QVERIFY(!panel->buttonShowsRunning());
        QVERIFY(!panel->runButton()->isEnabled());  // stopping
        QVERIFY(waitFor([&] { return row.ended->count() == 1; }));
        QVERIFY(panel->runButton()->isEnabled());
        QVERIFY(workersGone());
        QCOMPARE(ffi::deviceUsers(row.sn), 0);
        QCOMPARE(row.dialogs.shown.size(), size_t(0));
    }
};

QTEST_MAIN(TestPollingLink)
#include "test_polling_link.moc"
