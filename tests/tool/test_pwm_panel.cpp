// The PWM panel against the real library and simulated boards.
//
// - the pulse train's end: its duration from pulses and frequency, and the
//   64-bit deadline with a clock of the test's own (a train of 4294967295
//   pulses at 1 Hz neither ends at once nor never);
// - a network board (vksim on a loopback subnet of this process, tracing
//   every request): start, update and stop with what reaches the board, the
//   range checks of Start and Update with nothing sent, the values captured
//   at the press, Update disabled in flight, Stop waiting for Start's reply,
//   a short pulse train that ends by itself;
// - the same start, update, stop and short train on a USB board (the stand-in
//   libusb) and a serial-link board, each in a fresh run of this program;
// - a board whose close fails after a good start (the scripted library, in a
//   fresh run of a copy of this program beside it): Stop stays offered.
#include "ffi/device.h"
#include "l10n/l10n.h"
#include "screens/panel_registrations.h"
#include "support/other_transports.h"
#include "test_pwm_analog_boards.h"
#include "utils/app_log.h"
#include "widgets/adc/adc_ui.h"
#include "widgets/common/message_bar.h"
#include "widgets/common/panel_openers.h"
#include "widgets/common/tab_manager.h"
#include "widgets/dac/dac_ui.h"
#include "widgets/poweron_pwm/poweron_pwm_ui.h"
#include "widgets/pwm/pwm_logic.h"
#include "widgets/pwm/pwm_pulse_timer.h"
#include "widgets/pwm/pwm_ui.h"

#include <QAccessible>
#include <QApplication>
#include <QLibrary>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <map>
#include <optional>

#include <memory>

using namespace analog_test;

namespace {

constexpr int kPwmClass = 4;

// Every notice a panel gave, in order.
class Notices {
  public:
    explicit Notices(PwmPanel *panel) {
        QObject::connect(panel, &PwmPanel::notified, panel,
                         [this](bool failure, const QString &text) {
                             all_.append({failure, text});
                         });
    }
    bool has(bool failure, const QString &text) const { return all_.contains({failure, text}); }
    int count() const { return static_cast<int>(all_.size()); }
    QString describe() const {
        QStringList out;
        for (const auto &[failure, text] : all_)
            out << (failure ? QStringLiteral("red: ") : QStringLiteral("green: ")) + text;
        return out.join(QStringLiteral(" | "));
    }

  private:
    QList<QPair<bool, QString>> all_;
};

// Types into a field as a person does (each key an edit).
void typeInto(QLineEdit *field, const QString &text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

using vkt_test::RecordingTabs;

bool waitState(const PwmPanel &panel, PwmPanel::State state) {
    return waitFor([&] { return panel.state() == state; });
}

// What a start, update, stop and short train send, on any transport. With a
// traced board, what reached it is checked too.
void startUpdateStopFlow(int sn, Sim *sim) {
    PwmPanel panel(sn);
    Notices notices(&panel);
    panel.show();
    if (sim) sim->clearTrace();

    // Stop is offered only once Start has answered.
    QTest::mouseClick(panel.startButton(), Qt::LeftButton);
    QCOMPARE(panel.state(), PwmPanel::State::Starting);
    QVERIFY(panel.stopButton()->isVisible());
    QVERIFY(!panel.stopButton()->isEnabled());
    QVERIFY(!panel.updateButton()->isEnabled());
    QVERIFY(!panel.channelButton(1)->isEnabled());
    QVERIFY(!panel.pulseField()->isEnabled());
    QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
    QCOMPARE(panel.state(), PwmPanel::State::Starting);
    QVERIFY2(waitState(panel, PwmPanel::State::Running), qPrintable(notices.describe()));
    QVERIFY2(notices.has(false, QStringLiteral("PWM启动成功")), qPrintable(notices.describe()));
    QVERIFY(panel.stopButton()->isEnabled());
    QVERIFY(!panel.updateButton()->isEnabled());
    QVERIFY(!panel.pulseTimer()->isArmed());  // 0 pulses: unlimited
    if (sim) {
        const QList<Request> r = sim->requests(sn, kPwmClass);
        QCOMPARE(r.size(), 2);
        QCOMPARE(r[0].sub, 0);  // init: channel, frequency, duty, phase, polarity
        QCOMPARE(r[0].u8(0), 0);
        QCOMPARE(r[0].u32(1), 1000u);
        QCOMPARE(r[0].u16(5), 500);
        QCOMPARE(r[0].u16(7), 0);
        QCOMPARE(r[0].u8(9), 0);
        QCOMPARE(r[1].sub, 1);  // start: channel, pulse count
        QCOMPARE(r[1].u8(0), 0);
        QCOMPARE(r[1].u32(1), 0u);
        sim->clearTrace();
    }

    // Editing enables Update; editing back disables it.
    typeInto(panel.frequencyField(), QStringLiteral("2000"));
    QVERIFY(panel.parametersChanged());
    QVERIFY(panel.updateButton()->isEnabled());
    typeInto(panel.frequencyField(), QStringLiteral("1000"));
    QVERIFY(!panel.parametersChanged());
    QVERIFY(!panel.updateButton()->isEnabled());
    typeInto(panel.frequencyField(), QStringLiteral("2000"));
    typeInto(panel.dutyField(), QStringLiteral("250"));
    QVERIFY(panel.updateButton()->isEnabled());
    QTest::mouseClick(panel.updateButton(), Qt::LeftButton);
    // One update at a time.
    QVERIFY(panel.isUpdating());
    QVERIFY(!panel.updateButton()->isEnabled());
    QVERIFY(waitFor([&] { return !panel.isUpdating(); }));
    QVERIFY2(notices.has(false, QStringLiteral("参数更新成功")), qPrintable(notices.describe()));
    QCOMPARE(panel.appliedFrequency(), 2000);
    QCOMPARE(panel.appliedDuty(), 250);
    QVERIFY(!panel.parametersChanged());
    QVERIFY(!panel.updateButton()->isEnabled());
    if (sim) {
        const QList<Request> r = sim->requests(sn, kPwmClass);
        QCOMPARE(r.size(), 2);
        QCOMPARE(r[0].sub, 5);  // frequency first
        QCOMPARE(r[0].u8(0), 0);
        QCOMPARE(r[0].u32(1), 2000u);
        QCOMPARE(r[1].sub, 3);  // then duty
        QCOMPARE(r[1].u16(1), 250);
        sim->clearTrace();
    }

    QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
    QCOMPARE(panel.state(), PwmPanel::State::Stopping);
    QVERIFY(waitState(panel, PwmPanel::State::Stopped));
    QVERIFY2(notices.has(false, QStringLiteral("PWM停止成功")), qPrintable(notices.describe()));
    QVERIFY(panel.startButton()->isVisible());
    QVERIFY(!panel.stopButton()->isVisible());
    if (sim) {
        const QList<Request> r = sim->requests(sn, kPwmClass);
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0].sub, 2);
        QCOMPARE(r[0].u8(0), 0);
        sim->clearTrace();
    }

    // A short train on channel 1: 20 pulses at 100 Hz end by themselves
    // after 200 ms; the panel shows it without asking the board.
    QTest::mouseClick(panel.channelButton(1), Qt::LeftButton);
    QCOMPARE(panel.channel(), 1);
    typeInto(panel.frequencyField(), QStringLiteral("100"));
    typeInto(panel.pulseField(), QStringLiteral("20"));
    QTest::mouseClick(panel.startButton(), Qt::LeftButton);
    QVERIFY(waitState(panel, PwmPanel::State::Running));
    QVERIFY(panel.pulseTimer()->isArmed());
    QVERIFY(panel.pulseTimer()->remainingMsecs() <= 200);
    QVERIFY2(waitState(panel, PwmPanel::State::Stopped), qPrintable(notices.describe()));
    QVERIFY2(notices.has(false, QStringLiteral("PWM脉冲输出完成")), qPrintable(notices.describe()));
    QVERIFY(!panel.parametersChanged());
    if (sim) {
        const QList<Request> r = sim->requests(sn, kPwmClass);
        QCOMPARE(r.size(), 2);
        QCOMPARE(r[0].u8(0), 1);
        QCOMPARE(r[0].u32(1), 100u);
        QCOMPARE(r[1].sub, 1);
        QCOMPARE(r[1].u8(0), 1);
        QCOMPARE(r[1].u32(1), 20u);
    }
    // Every worker closed what it opened.
    QCOMPARE(ffi::deviceUsers(sn), 0);
}

}  // namespace

class TestPwmPanel : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    bool inTestNetwork_ = false;
    int sn_ = 0;
    std::unique_ptr<Sim> sim_;

    bool boardReady() const { return sim_ != nullptr; }

  private slots:
    void initTestCase() { setUpPanelTests(dir_, 41000000, 90, &inTestNetwork_, &sn_, &sim_); }

    void cleanup() {
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QVERIFY(noWorkerThreads());
    }

    // --- The end of a pulse train ---------------------------------------------

    void trainDuration_data() {
        QTest::addColumn<qint64>("pulses");
        QTest::addColumn<qint64>("frequency");
        QTest::addColumn<qint64>("msecs");
        QTest::newRow("1000 at 300 Hz") << qint64(1000) << qint64(300) << qint64(3333);
        QTest::newRow("2 at 3 Hz rounds up") << qint64(2) << qint64(3) << qint64(667);
        QTest::newRow("1 at 2000 Hz: half away from zero")
            << qint64(1) << qint64(2000) << qint64(1);
        QTest::newRow("1 at 1 MHz") << qint64(1) << qint64(1000000) << qint64(0);
        QTest::newRow("largest count at 1 Hz")
            << qint64(4294967295LL) << qint64(1) << qint64(4294967295000LL);
        QTest::newRow("largest count at 1 MHz")
            << qint64(4294967295LL) << qint64(1000000) << qint64(4294967);
    }
    void trainDuration() {
        QFETCH(qint64, pulses);
        QFETCH(qint64, frequency);
        QFETCH(qint64, msecs);
        QCOMPARE(qint64(PwmPulseTimer::durationMsecs(pulses, frequency)), msecs);
    }

    // A train of 136 years: armed in steps a timer can hold, due exactly at
    // its deadline, and moved when the frequency changes.
    void longTrainDeadline() {
        std::int64_t now = 5000;
        PwmPulseTimer timer;
        timer.setClockForTesting([&now] { return now; });
        QSignalSpy elapsed(&timer, &PwmPulseTimer::elapsed);
        const std::int64_t duration = PwmPulseTimer::durationMsecs(4294967295LL, 1);
        timer.start(duration);
        QVERIFY(timer.isArmed());
        QCOMPARE(timer.stepMsecs(), PwmPulseTimer::kMaxStepMsecs);
        QCOMPARE(timer.remainingMsecs(), duration);
        now += PwmPulseTimer::kMaxStepMsecs;
        timer.checkNow();  // a step passed: re-armed, not due
        QVERIFY(timer.isArmed());
        QCOMPARE(elapsed.count(), 0);
        now = 5000 + duration - 1;
        timer.checkNow();
        QCOMPARE(elapsed.count(), 0);
        QCOMPARE(timer.stepMsecs(), 1);
        now += 1;
        timer.checkNow();
        QCOMPARE(elapsed.count(), 1);
        QVERIFY(!timer.isArmed());
        timer.checkNow();
        QCOMPARE(elapsed.count(), 1);

        // 1000 ms left at 100 Hz are 100 pulses: at 400 Hz they take 250 ms.
        timer.start(1000);
        timer.rescale(100, 400);
        QCOMPARE(timer.remainingMsecs(), 250);
        timer.cancel();
        QVERIFY(!timer.isArmed());
        QCOMPARE(timer.remainingMsecs(), 0);
    }

    // --- A network board ------------------------------------------------------

    void networkStartUpdateStop() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        QVERIFY(boardReady());
        startUpdateStopFlow(sn_, sim_.get());
    }

    // Out-of-range values are refused at Start with their message; nothing
    // is sent.
    void startRangeChecks_data() {
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("duty");
        QTest::addColumn<QString>("pulses");
        QTest::addColumn<QString>("message");
        const QString f = QStringLiteral("频率必须在1~1000000Hz之间");
        const QString d = QStringLiteral("占空比必须在0~1000千分比之间");
        const QString p = QStringLiteral("脉冲个数必须在0~2^32之间");
        QTest::newRow("frequency 0") << "0"
                                     << "500"
                                     << "0" << f;
        QTest::newRow("frequency above 1 MHz") << "1000001"
                                               << "500"
                                               << "0" << f;
        QTest::newRow("frequency beyond 32 bits") << "99999999999"
                                                  << "500"
                                                  << "0" << f;
        QTest::newRow("duty above 1000") << "1000"
                                         << "1001"
                                         << "0" << d;
        QTest::newRow("negative duty") << "1000"
                                       << "-1"
                                       << "0" << d;
        QTest::newRow("pulses -1") << "1000"
                                   << "500"
                                   << "-1" << p;
        QTest::newRow("pulses 2^32") << "1000"
                                     << "500"
                                     << "4294967296" << p;
    }
    void startRangeChecks() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        QFETCH(QString, frequency);
        QFETCH(QString, duty);
        QFETCH(QString, pulses);
        QFETCH(QString, message);
        PwmPanel panel(sn_);
        Notices notices(&panel);
        panel.show();
        sim_->clearTrace();
        typeInto(panel.frequencyField(), frequency);
        typeInto(panel.dutyField(), duty);
        typeInto(panel.pulseField(), pulses);
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QCOMPARE(panel.state(), PwmPanel::State::Stopped);
        QCOMPARE(notices.count(), 1);
        QVERIFY2(notices.has(true, message), qPrintable(notices.describe()));
        QCOMPARE(message_bar::currentText(&panel), message);
        QTest::qWait(100);
        QVERIFY(sim_->requests(sn_, kPwmClass).isEmpty());
        QCOMPARE(ffi::deviceUsers(sn_), 0);
    }

    // Letters keep the last number read; the largest count is sent as it is.
    void lastNumberAndLargestCount() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        PwmPanel panel(sn_);
        Notices notices(&panel);
        panel.show();
        sim_->clearTrace();
        typeInto(panel.frequencyField(), QStringLiteral("300"));
        typeInto(panel.frequencyField(), QStringLiteral("3k0x"));
        QCOMPARE(panel.frequency(), 3);  // "3" was the last text that read as a number
        typeInto(panel.frequencyField(), QStringLiteral("300"));
        QTest::keyClicks(panel.frequencyField(), QStringLiteral("Hz"));
        QCOMPARE(panel.frequency(), 300);
        typeInto(panel.pulseField(), QStringLiteral("4294967295"));
        QTest::mouseClick(panel.channelButton(2), Qt::LeftButton);
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QVERIFY(waitState(panel, PwmPanel::State::Running));
        QList<Request> r = sim_->requests(sn_, kPwmClass);
        QCOMPARE(r.size(), 2);
        QCOMPARE(r[0].u32(1), 300u);
        QCOMPARE(r[1].u8(0), 2);
        QCOMPARE(r[1].u32(1), 4294967295u);
        // 4294967295 pulses at 300 Hz: about 166 days, far beyond a timer's
        // interval, and not due now.
        QVERIFY(panel.pulseTimer()->isArmed());
        QVERIFY(panel.pulseTimer()->remainingMsecs() > std::int64_t(1) << 33);
        QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
        QVERIFY(waitState(panel, PwmPanel::State::Stopped));
        QVERIFY(!panel.pulseTimer()->isArmed());
        QVERIFY(!notices.has(false, QStringLiteral("PWM脉冲输出完成")));
    }

    // The train's end comes from the frequency applied at the press, not
    // from what was typed while the start was on its way; an update that
    // changes the frequency moves it.
    void trainEndFromAppliedFrequency() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        PwmPanel panel(sn_);
        Notices notices(&panel);
        panel.show();
        std::int64_t now = 0;
        panel.pulseTimer()->setClockForTesting([&now] { return now; });
        sim_->clearTrace();
        typeInto(panel.frequencyField(), QStringLiteral("1"));
        typeInto(panel.pulseField(), QStringLiteral("4294967295"));
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        // Typed while the start is on its way: not what the board got.
        typeInto(panel.frequencyField(), QStringLiteral("1000"));
        typeInto(panel.dutyField(), QStringLiteral("100"));
        QVERIFY(waitState(panel, PwmPanel::State::Running));
        QCOMPARE(panel.appliedFrequency(), 1);
        QCOMPARE(panel.appliedDuty(), 500);
        QCOMPARE(panel.pulseTimer()->remainingMsecs(), 4294967295000LL);
        // The edits count as changes once the start has answered.
        QVERIFY(panel.parametersChanged());
        QVERIFY(panel.updateButton()->isEnabled());
        const QList<Request> r = sim_->requests(sn_, kPwmClass);
        QCOMPARE(r.size(), 2);
        QCOMPARE(r[0].u32(1), 1u);
        QCOMPARE(r[0].u16(5), 500);

        // Half of the train has gone; at 1000 Hz the other half takes 1/1000.
        now = 4294967295000LL / 2;
        panel.pulseTimer()->checkNow();
        QCOMPARE(panel.state(), PwmPanel::State::Running);
        QTest::mouseClick(panel.updateButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return !panel.isUpdating(); }));
        QVERIFY2(notices.has(false, QStringLiteral("参数更新成功")),
                 qPrintable(notices.describe()));
        QCOMPARE(panel.pulseTimer()->remainingMsecs(),
                 (4294967295000LL - 4294967295000LL / 2 + 500) / 1000);
        now += panel.pulseTimer()->remainingMsecs();
        panel.pulseTimer()->checkNow();
        QCOMPARE(panel.state(), PwmPanel::State::Stopped);
        QVERIFY(notices.has(false, QStringLiteral("PWM脉冲输出完成")));
    }

    // Update checks the ranges Start checks; nothing is sent.
    void updateRangeChecks() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        PwmPanel panel(sn_);
        Notices notices(&panel);
        panel.show();
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QVERIFY(waitState(panel, PwmPanel::State::Running));
        sim_->clearTrace();
        const struct {
            const char *frequency, *duty, *message;
        } cases[] = {{"0", "500", "频率必须在1~1000000Hz之间"},
                     {"1000001", "500", "频率必须在1~1000000Hz之间"},
                     {"1000", "1001", "占空比必须在0~1000千分比之间"}};
        for (const auto &c : cases) {
            typeInto(panel.frequencyField(), QString::fromUtf8(c.frequency));
            typeInto(panel.dutyField(), QString::fromUtf8(c.duty));
            QVERIFY(panel.updateButton()->isEnabled());
            QTest::mouseClick(panel.updateButton(), Qt::LeftButton);
            QVERIFY(!panel.isUpdating());
            QVERIFY2(notices.has(true, QString::fromUtf8(c.message)),
                     qPrintable(notices.describe()));
            QCOMPARE(panel.appliedFrequency(), 1000);
            QCOMPARE(panel.appliedDuty(), 500);
        }
        QTest::qWait(100);
        QVERIFY(sim_->requests(sn_, kPwmClass).isEmpty());
        QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
        QVERIFY(waitState(panel, PwmPanel::State::Stopped));
    }

    // A board that is not there: the worker scans once, then fails with the
    // failure's own text, and the panel shows stopped.
    void startWithoutTheBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        PwmPanel panel(sn_ + 7);
        Notices notices(&panel);
        panel.show();
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QVERIFY(waitState(panel, PwmPanel::State::Stopped));
        QCOMPARE(notices.count(), 1);
        QVERIFY2(
            notices.has(
                true, QStringLiteral("PWM启动失败: Exception: 设备 SN %1 未找到，请先重新扫描设备，"
                                     "并用扫描列表中的序列号打开本面板")
                          .arg(sn_ + 7)),
            qPrintable(notices.describe()));
        QCOMPARE(ffi::deviceUsers(sn_ + 7), 0);
    }

    // The panel in English; its opener and tab.
    void englishAndAccessible() {
        PwmPanel panel(sn_);
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.startButton()->text(), QStringLiteral("Start"));
        QCOMPARE(panel.stopButton()->text(), QStringLiteral("Stop"));
        QCOMPARE(panel.updateButton()->text(), QStringLiteral("Update"));
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(panel.frequencyField());
        QVERIFY(field);
        QCOMPARE(field->text(QAccessible::Name), QStringLiteral("Frequency (Hz):"));
        QAccessibleInterface *radio = QAccessible::queryAccessibleInterface(panel.channelButton(1));
        QVERIFY(radio);
        QCOMPARE(radio->role(), QAccessible::RadioButton);
        QCOMPARE(radio->text(QAccessible::Name), QStringLiteral("Channel 1"));
        for (QWidget *w : std::initializer_list<QWidget *>{
                 panel.startButton(), panel.frequencyField(), panel.channelButton(0)})
            QVERIFY(w->focusPolicy() & Qt::TabFocus);
        registerPwmAnalogPanels();
        for (const char *key : {"pwm", "adc", "dac", "poweron_pwm"})
            QVERIFY(hasPanelOpener(QString::fromLatin1(key)));
    }

    // Each feature key opens one tab per board; opening it again shows it.
    void openers_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        QTest::newRow("pwm") << "pwm"
                             << "pwm_panel_31"
                             << "PWM控制-SN:31"
                             << "PWM - SN:31";
        QTest::newRow("adc") << "adc"
                             << "adc_panel_31"
                             << "ADC控制-SN:31"
                             << "ADC - SN:31";
        QTest::newRow("dac") << "dac"
                             << "dac_panel_31"
                             << "DAC控制-SN:31"
                             << "DAC - SN:31";
        QTest::newRow("poweron_pwm") << "poweron_pwm"
                                     << "poweron_pwm_panel_31"
                                     << "上电PWM-SN:31"
                                     << "Power-on PWM - SN:31";
    }
    void openers() {
        QFETCH(QString, key);
        QFETCH(QString, id);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        registerPwmAnalogPanels();
        DeviceInfo board;
        board.sn = 31;
        board.model = QStringLiteral("VK2410");
        board.firmwareVersionNumber = kFirmware_4_6_0;
        // No work area: nothing happens.
        QVERIFY(openPanelFor(key, board));
        RecordingTabs tabs;
        QVERIFY(openPanelFor(key, board));
        QVERIFY(openPanelFor(key, board));
        QCOMPARE(tabs.creates, 1);
        QCOMPARE(tabs.iconless, 0);
        QCOMPARE(tabs.switched, QStringList{id});
        QCOMPARE(tabs.getTabTitle(id).value_or(QString()), zh);
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(tabs.getTabTitle(id).value_or(QString()), en);
        QWidget *content = tabs.tabContent(id);
        QVERIFY(content);
        if (key == QLatin1String("pwm")) QCOMPARE(qobject_cast<PwmPanel *>(content)->sn(), 31);
        if (key == QLatin1String("adc")) QCOMPARE(qobject_cast<AdcPanel *>(content)->sn(), 31);
        if (key == QLatin1String("poweron_pwm"))
            QCOMPARE(qobject_cast<PoweronPwmPanel *>(content)->sn(), 31);
        if (key == QLatin1String("dac")) {
            auto *dac = qobject_cast<DacPanel *>(content);
            QVERIFY(dac);
            QCOMPARE(dac->model(), QStringLiteral("VK2410"));
            QCOMPARE(dac->settings().channels, (QStringList{"0", "1"}));
        }
    }

    // --- The other transports, each in a fresh run ----------------------------

    void otherTransports_data() {
        vkt_test::addTransportRows({sn_ + 1}, {sn_ + 2}, QStringLiteral("--board-child"));
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }

    // A close that fails after a good start: the board outputs, so Stop stays.
    void closeFailureKeepsStop() {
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

    void closeFailsAfterStart() {
        fake<void (*)(const char *, int)>("fake_set_result")("Device_Close", -13107);
        PwmPanel panel(7100);
        Notices notices(&panel);
        panel.show();
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.state() != PwmPanel::State::Starting; }));
        QCOMPARE(panel.state(), PwmPanel::State::Running);
        QVERIFY(panel.stopButton()->isVisible());
        QVERIFY(panel.stopButton()->isEnabled());
        QVERIFY2(notices.has(false, QStringLiteral("PWM启动成功")), qPrintable(notices.describe()));
        QVERIFY2(
            notices.has(
                true, QStringLiteral(
                          "关闭设备时发生错误: Exception: Device_Close error: Exception: -13107")),
            qPrintable(notices.describe()));
        QCOMPARE(fake<int (*)(const char *)>("fake_calls")("PWM_Start"), 1);

        // A start that fails shows stopped, whatever the close does.
        fake<void (*)(const char *, int)>("fake_set_result")("PWM_Init", -7000);
        PwmPanel other(7101);
        Notices otherNotices(&other);
        other.show();
        QTest::mouseClick(other.startButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return other.state() != PwmPanel::State::Starting; }));
        QCOMPARE(other.state(), PwmPanel::State::Stopped);
        QVERIFY2(
            otherNotices.has(
                true, QStringLiteral("PWM启动失败: Exception: pwmInit error: Exception: -7000")),
            qPrintable(otherNotices.describe()));
    }
    void cleanup() { QVERIFY(noWorkerThreads()); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestPwmPanel>(
        argc, argv,
        {vkt_test::boardChild(QStringLiteral("--board-child"),
                              [](int sn, const QString &) { startUpdateStopFlow(sn, nullptr); },
                              {.after = noWorkerThreads}),
         vkt_test::plainChild<FakeChild>(QStringLiteral("--fake-child"))});
}

#include "test_pwm_panel.moc"
