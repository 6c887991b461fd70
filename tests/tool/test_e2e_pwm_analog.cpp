// End to end, the PWM and analog panels under the simulator's faults: the ADC
// sampler (a long-lived worker reading sample buffers) and a PWM start (a
// one-shot worker: init, then start), against boards on the network, on the
// USB bus and on a serial link, with a fault switched on mid-operation. Each
// case ends in the outcome its row names, the interface keeps turning, and
// no worker and no open board is left.
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "e2e_cases.h"
#include "ffi/device.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "widgets/adc/adc_sample_ring.h"
#include "widgets/adc/adc_ui.h"
#include "widgets/pwm/pwm_ui.h"

using namespace e2e;

namespace {

// Each pair names one kind of request to the simulated board. board.inject() takes a pair inside
// its Target to say what the fault hits, and board.taken() takes the same pair to count those
// requests, so the count watched is for the very request the fault is aimed at.
constexpr int kAdcClass = 3, kAdcBuffer = 2;
constexpr int kPwmClass = 4, kPwmStart = 1;

// Chooses the test body in faults(): AdcSampling runs adcSampling() and anything else falls to
// pwmStart(), so a third value would need its own branch there.
enum class Op { AdcSampling, PwmStart };

using Row = CaseRow<Op>;

// Every notice a panel gave, in order.
struct Notices {
    // The order matters: adcSampling() checks that the first notice of a failed run is the read
    // failure.
    QList<QPair<bool, QString>> all;
    // A template because the two panels have separate notified signals; it fits a class whose
    // signal carries a bool and a QString. The lambda holds this, so the object must stay where it
    // was built and not be copied. The panel is the context object, which ends the connection when
    // the panel goes.
    template <class Panel>
    explicit Notices(Panel *panel) {
        QObject::connect(panel, &Panel::notified, panel, [this](bool failure, const QString &text) {
            all.append({failure, text});
        });
    }
    // Adds the flag itself, true counting as 1: red, green, red gives 2.
    int failures() const {
        int n = 0;
        for (const auto &[failure, text] : all) n += failure;
        return n;
    }
    // Matches the flag and the whole text. A notice with the same words in the other colour, or
    // with words added, does not count.
    bool has(bool failure, const QString &text) const { return all.contains({failure, text}); }
    // Searches green notices alone, so a red text that happens to contain the part does not make
    // this true.
    bool anySuccessContaining(const QString &part) const {
        for (const auto &[failure, text] : all)
            if (!failure && text.contains(part)) return true;
        return false;
    }
    // Passed as the message of QVERIFY2, so a failed check prints the panel's history in one line,
    // such as "red: a | green: b". An empty history gives an empty string.
    QString describe() const {
        QStringList out;
        for (const auto &[failure, text] : all)
            out << (failure ? QStringLiteral("red: ") : QStringLiteral("green: ")) + text;
        return out.join(QStringLiteral(" | "));
    }
};

// Reads the simulator's own state rather than the panel's view of it, under the board's mutex. The
// flag is copied out before the lock goes. The channel is used as an index without a check, so it
// must be a valid one.
bool pwmRunning(ServedBoard &b, int channel) {
    std::lock_guard<std::mutex> g(b.board().mutex());
    return b.board().state().pwm[static_cast<size_t>(channel)].running;
}

// The sampler reads channel 1; the fault hits its buffer reads.
void adcSampling(ServedBoard &board, const Case &c) {
    AdcPanel panel(board.sn());
    Notices notices(&panel);
    panel.show();
    // The click on chip 1 comes before Start because the samples waited for and the fault's target
    // both belong to channel 1.
    QTest::mouseClick(panel.chip(1), Qt::LeftButton);
    QTest::mouseClick(panel.startButton(), Qt::LeftButton);
    QCOMPARE(panel.state(), AdcPanel::State::Sampling);
    // The fault must land in a running sampler. Without a first sample in hand it could hit the
    // opening of the board instead, which is another path.
    QVERIFY2(waitFor([&] { return panel.samples(1).size() > 0; }), qPrintable(notices.describe()));

    LoopWatch loop;
    // Taken before the fault goes in, so the later wait counts from a point where sampling was
    // still healthy.
    const int reads = board.taken(kAdcClass, kAdcBuffer);
    // The last field of the target follows the outcome: 1 where the sampler must ride out the
    // fault, -1 where it must give up.
    board.inject(c.fault,
                 Target{kAdcClass, kAdcBuffer, 1, c.outcome == Outcome::Recovers ? 1 : -1});
    if (c.outcome == Outcome::Recovers) {
        // With 10 reads counted before the fault, this waits for 16. A sampler that stalls on the
        // fault does not get there, and the wait runs out.
        QVERIFY2(waitFor([&] { return board.taken(kAdcClass, kAdcBuffer) >= reads + 6; }),
                 qPrintable(notices.describe()));
        QCOMPARE(panel.state(), AdcPanel::State::Sampling);
        // Recovery has to be silent: one red notice fails the row even though sampling goes on.
        QVERIFY2(notices.failures() == 0, qPrintable(notices.describe()));
        QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
        // Waits for the worker's run to end and not just for the button's state, because the
        // closing notice is checked straight after.
        QVERIFY(waitFor([&] { return panel.liveRuns() == 0; }));
        QVERIFY2(notices.has(false, QStringLiteral("ADC已停止，设备已关闭")),
                 qPrintable(notices.describe()));
    } else {
        // The run ends by itself: first the read failure in red, then the
        // sampler's own end (board closed); Start is offered again.
        QVERIFY2(waitFor([&] { return panel.liveRuns() == 0; }, 60000),
                 qPrintable(notices.describe()));
        // The empty check comes first because first() must not be called on an empty list. Just
        // the start of the text is compared, as what follows the colon is the reason for the
        // failure.
        QVERIFY2(!notices.all.isEmpty() && notices.all.first().first &&
                     notices.all.first().second.startsWith(QStringLiteral("ADC读取失败: ")),
                 qPrintable(notices.describe()));
        QCOMPARE(panel.state(), AdcPanel::State::Idle);
        QVERIFY(panel.startButton()->isEnabled());
    }
    // Reached from both branches once no run is live. The loop watch was started just before the
    // fault, so it spans the fault and the end of the run.
    E2E_VERIFY_SETTLED(loop, board);

    // A recovered row has already shown the board working after its fault; a failed one still has
    // to show that the same panel can start again.
    if (c.outcome == Outcome::Error) {
        E2E_BRING_BACK(board, c.fault);
        // Fresh baselines for the second run. The first run's red notice is still in the list, so
        // the check below compares with this count and not with zero.
        const int readsBefore = board.taken(kAdcClass, kAdcBuffer);
        const int failures = notices.failures();
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QVERIFY2(waitFor([&] { return board.taken(kAdcClass, kAdcBuffer) >= readsBefore + 3; }),
                 qPrintable(notices.describe()));
        QCOMPARE(panel.state(), AdcPanel::State::Sampling);
        QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.liveRuns() == 0; }));
        QCOMPARE(notices.failures(), failures);
        E2E_VERIFY_NOTHING_LEFT(board);
    }
}

// Start on channel 0: its init goes through, the fault hits the start.
void pwmStart(ServedBoard &board, const Case &c) {
    PwmPanel panel(board.sn());
    Notices notices(&panel);
    panel.show();
    // Unlike the sampler, the fault is set before the click: the start worker is short and offers
    // no moment to wait for. The target names the start request, which lets the init before it
    // pass.
    LoopWatch loop;
    board.inject(c.fault, Target{kPwmClass, kPwmStart, 0, c.outcome == Outcome::Recovers ? 1 : -1});
    QTest::mouseClick(panel.startButton(), Qt::LeftButton);
    // Checked before the event loop runs again, so the click itself must put the panel into
    // Starting.
    QCOMPARE(panel.state(), PwmPanel::State::Starting);
    // Waits for Starting to end, not for the state hoped for. A wrong result then fails at once in
    // the comparison that follows, which prints the state reached, instead of using up the whole
    // time.
    QVERIFY(waitFor([&] { return panel.state() != PwmPanel::State::Starting; }, 60000));
    if (c.outcome == Outcome::Recovers) {
        QCOMPARE(panel.state(), PwmPanel::State::Running);
        QVERIFY2(notices.has(false, QStringLiteral("PWM启动成功")), qPrintable(notices.describe()));
        // The simulator is asked as well, so a panel that merely claims to run does not pass.
        QVERIFY(pwmRunning(board, 0));
        QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.state() == PwmPanel::State::Stopped; }));
        QVERIFY(!pwmRunning(board, 0));
    } else {
        QCOMPARE(panel.state(), PwmPanel::State::Stopped);
        QVERIFY2(notices.failures() > 0, qPrintable(notices.describe()));
        // A failed start must not also report success: no green notice may contain the Chinese
        // word for it.
        QVERIFY2(!notices.anySuccessContaining(QStringLiteral("成功")),
                 qPrintable(notices.describe()));
        QVERIFY(panel.startButton()->isVisible());
        QVERIFY(panel.startButton()->isEnabled());
    }
    E2E_VERIFY_SETTLED(loop, board);

    // The second start uses the same panel and the same board, so it also shows that the failed
    // worker left nothing behind that blocks a new one.
    if (c.outcome == Outcome::Error) {
        E2E_BRING_BACK(board, c.fault);
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.state() != PwmPanel::State::Starting; }, 60000));
        QCOMPARE(panel.state(), PwmPanel::State::Running);
        QVERIFY(pwmRunning(board, 0));
        QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.state() == PwmPanel::State::Stopped; }));
        E2E_VERIFY_NOTHING_LEFT(board);
    }
}

}  // namespace

// Lets QTest keep a Row in a data column and QFETCH take it out again. It specialises a Qt
// template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Row)

class TestE2ePwmAnalog : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void initTestCase() {
        // Comes before any other preparation. A skip in initTestCase skips the whole program, so
        // no simulated board is served outside the private network.
        if (!vksim::in_private_test_network()) QSKIP(kNotInTestNetwork);
        prepareProgram(dir_, dir_.path());
        answerMessagesAtOnce();
    }
    // An empty set of hooks takes away the dialog answers in force during the run.
    void cleanupTestCase() { dialogs::setTestHooks({}); }

    void faults_data() {
        QTest::addColumn<Row>("row");
        // A pointer to the instance for Op, which saves naming the template argument in each row.
        constexpr auto add = &addRow<Op>;
        // The outcome is written out per row because it does not follow from the fault alone:
        // NoReply ends in an error for ADC sampling on the network, yet a PWM start on the serial
        // link recovers from it, and BadCrc goes the other way round.
        add("adc sampling", Op::AdcSampling, Transport::Network, Fault::NoReply, Outcome::Error);
        add("adc sampling", Op::AdcSampling, Transport::Network, Fault::LateReply,
            Outcome::Recovers);
        add("adc sampling", Op::AdcSampling, Transport::Usb, Fault::Unplugged, Outcome::Error);
        add("adc sampling", Op::AdcSampling, Transport::Serial, Fault::BadCrc, Outcome::Recovers);
        add("pwm start", Op::PwmStart, Transport::Network, Fault::BadCrc, Outcome::Error);
        add("pwm start", Op::PwmStart, Transport::Usb, Fault::Dropped, Outcome::Error);
        add("pwm start", Op::PwmStart, Transport::Serial, Fault::NoReply, Outcome::Recovers);
    }
    void faults() {
        QFETCH(Row, row);
        // A failed QVERIFY or QCOMPARE in a test body returns from that body alone. Control then
        // comes back through this lambda, and the locals of the body, the panel among them, are
        // destroyed on the way.
        runOnServedBoard(row.c.transport, 54000001, "VK2410", [&](ServedBoard &board) {
            if (row.op == Op::AdcSampling)
                adcSampling(board, row.c);
            else
                pwmStart(board, row.c);
        });
    }
};

E2E_MAIN(TestE2ePwmAnalog)

#include "test_e2e_pwm_analog.moc"
