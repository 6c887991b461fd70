// The power-on PWM panel and its workers.
//
// - what a write sends: every channel, disabled ones with enable 0 and no
//   checks, enabled ones checked field by field; an enabled channel whose
//   field is empty or not a number fails with that field's range message and
//   nothing is written;
// - against the real library and a network board (vksim, traced): write,
//   read back, restore defaults, the refusal with nothing sent, a board that
//   is not there, and a board another panel holds open, which the workers
//   leave open (they open first and scan only for boards the library does
//   not know);
// - read and write on a USB and a serial-link board (fresh runs);
// - a library without the read and restore exports (the scripted older
//   library): the note, and the not-supported message.
#include "ffi/device.h"
#include "ffi/poweron.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "support/other_transports.h"
#include "test_pwm_analog_boards.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "widgets/poweron_pwm/poweron_pwm_channel_form.h"
#include "widgets/poweron_pwm/poweron_pwm_logic.h"
#include "widgets/poweron_pwm/poweron_pwm_ui.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLibrary>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <array>
#include <memory>

using namespace analog_test;

namespace {

constexpr int kPowerOnClass = 2;
constexpr int kSetPwm = 1;

using Forms = std::array<PoweronPwmChannelForm, 3>;

// Every dialog the panel shows, answered at once.
class Dialogs {
  public:
    explicit Dialogs(PoweronPwmPanel *panel) {
        QObject::connect(panel, &PoweronPwmPanel::dialogShown, panel,
                         [this](bool error, const QString &text) {
                             all_.append({error, text});
                         });
        dialogs::TestHooks hooks;
        hooks.message = [](dialogs::Kind, const QString &, const QString &) {};
        dialogs::setTestHooks(hooks);
    }
    ~Dialogs() { dialogs::setTestHooks({}); }
    QList<QPair<bool, QString>> all() const { return all_; }
    QPair<bool, QString> last() const {
        return all_.isEmpty() ? QPair<bool, QString>{} : all_.last();
    }
    void clear() { all_.clear(); }

  private:
    QList<QPair<bool, QString>> all_;
};

QString buildError(const Forms &forms) {
    try {
        poweron_pwm_logic::buildConfigs(forms);
    } catch (const ToolError &e) {
        return e.message();
    }
    return QString();
}

void typeInto(QLineEdit *field, const QString &text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

bool runOperation(PoweronPwmPanel &panel, QPushButton *button) {
    QSignalSpy finished(&panel, &PoweronPwmPanel::operationFinished);
    QTest::mouseClick(button, Qt::LeftButton);
    if (!panel.isBusy()) return false;
    return waitFor([&] { return finished.count() == 1; }) && !panel.isBusy();
}

// Enables a channel through its switch and fills its fields.
void setChannel(PoweronPwmPanel &panel, int c, const QString &f, const QString &d, const QString &p,
                const QString &pol) {
    if (!panel.enableSwitch(c)->isChecked())
        QTest::mouseClick(panel.enableSwitch(c), Qt::LeftButton);
    typeInto(panel.frequencyField(c), f);
    typeInto(panel.dutyField(c), d);
    typeInto(panel.phaseField(c), p);
    typeInto(panel.polarityField(c), pol);
}

// Write two channels, read them back in a fresh panel, restore: any transport.
void writeReadRestoreFlow(int sn, Sim *sim) {
    {
        PoweronPwmPanel panel(sn);
        Dialogs dialogs(&panel);
        panel.show();
        // The fields of a disabled channel take no input.
        QVERIFY(!panel.frequencyField(0)->isEnabled());
        setChannel(panel, 0, "2500", "250", "100", "1");
        setChannel(panel, 2, "1000000", "1000", "0", "0");
        QVERIFY(panel.frequencyField(0)->isEnabled());
        if (sim) sim->clearTrace();
        QVERIFY(runOperation(panel, panel.writeButton()));
        QCOMPARE(
            dialogs.all(),
            (QList<QPair<bool, QString>>{{false, QStringLiteral("写入成功，请重新上电后生效")}}));
        if (sim) {
            QList<Request> r;
            for (const Request &q : sim->requests(sn, kPowerOnClass))
                if (q.sub == kSetPwm) r.append(q);
            QCOMPARE(r.size(), 3);  // every channel, in order
            for (int c = 0; c < 3; ++c) QCOMPARE(r[c].u8(0), c);
            QCOMPARE(r[0].u8(1), 1);
            QCOMPARE(r[0].u32(2), 2500u);
            QCOMPARE(r[0].u16(6), 250);
            QCOMPARE(r[0].u16(8), 100);
            QCOMPARE(r[0].u8(10), 1);
            QCOMPARE(r[1].u8(1), 0);  // disabled: cleared
            QCOMPARE(r[2].u8(1), 1);
            QCOMPARE(r[2].u32(2), 1000000u);
            QCOMPARE(r[2].u16(6), 1000);
        }
    }
    PoweronPwmPanel panel(sn);
    Dialogs dialogs(&panel);
    panel.show();
    QVERIFY(runOperation(panel, panel.readButton()));
    QCOMPARE(dialogs.all(), (QList<QPair<bool, QString>>{{false, QStringLiteral("读取成功")}}));
    QVERIFY(panel.form(0).enabled);
    QCOMPARE(panel.form(0).frequency, 2500);
    QCOMPARE(panel.frequencyField(0)->text(), QStringLiteral("2500"));
    QCOMPARE(panel.dutyField(0)->text(), QStringLiteral("250"));
    QCOMPARE(panel.phaseField(0)->text(), QStringLiteral("100"));
    QCOMPARE(panel.polarityField(0)->text(), QStringLiteral("1"));
    QVERIFY(panel.enableSwitch(0)->isChecked());
    QVERIFY(!panel.form(1).enabled);
    QVERIFY(!panel.enableSwitch(1)->isChecked());
    QVERIFY(panel.form(2).enabled);
    QCOMPARE(panel.form(2).duty, 1000);

    dialogs.clear();
    QVERIFY(runOperation(panel, panel.defaultButton()));
    QCOMPARE(
        dialogs.all(),
        (QList<QPair<bool, QString>>{{false, QStringLiteral("恢复默认成功（全部通道使能为否）")}}));
    for (int c = 0; c < 3; ++c) {
        QVERIFY(!panel.form(c).enabled);
        QCOMPARE(panel.frequencyField(c)->text(), QStringLiteral("1000"));
        QCOMPARE(panel.dutyField(c)->text(), QStringLiteral("500"));
        QCOMPARE(panel.phaseField(c)->text(), QStringLiteral("0"));
    }
    dialogs.clear();
    QVERIFY(runOperation(panel, panel.readButton()));
    for (int c = 0; c < 3; ++c) QVERIFY(!panel.form(c).enabled);
    QCOMPARE(ffi::deviceUsers(sn), 0);
}

}  // namespace

class TestPoweronPwmPanel : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    bool inTestNetwork_ = false;
    int sn_ = 0;
    std::unique_ptr<Sim> sim_;

  private slots:
    void initTestCase() { setUpPanelTests(dir_, 44000000, 93, &inTestNetwork_, &sn_, &sim_); }

    void cleanup() {
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QVERIFY(noWorkerThreads());
    }

    // --- What a write sends -------------------------------------------------------

    void buildConfigsChecks_data() {
        QTest::addColumn<int>("channel");        // the channel enabled (-1: none)
        QTest::addColumn<QStringList>("texts");  // frequency, duty, phase, polarity
        QTest::addColumn<QString>("error");
        const QString f = QStringLiteral("频率必须在 1~1000000 Hz 之间");
        const QString d = QStringLiteral("占空比必须在 0~1000 千分比之间");
        const QString p = QStringLiteral("相位必须在 0~1000 千分比之间");
        const QString pol = QStringLiteral("极性必须为 0 或 1");
        QTest::newRow("valid") << 0 << QStringList{"1000", "500", "0", "1"} << QString();
        QTest::newRow("frequency 0") << 0 << QStringList{"0", "500", "0", "0"} << f;
        QTest::newRow("frequency emptied") << 1 << QStringList{"", "500", "0", "0"} << f;
        QTest::newRow("frequency not a number") << 2 << QStringList{"1k", "500", "0", "0"} << f;
        QTest::newRow("duty emptied") << 0 << QStringList{"1000", " ", "0", "0"} << d;
        QTest::newRow("phase abc") << 0 << QStringList{"1000", "500", "abc", "0"} << p;
        QTest::newRow("phase 1001") << 0 << QStringList{"1000", "500", "1001", "0"} << p;
        QTest::newRow("polarity emptied") << 0 << QStringList{"1000", "500", "0", ""} << pol;
        QTest::newRow("polarity 2") << 0 << QStringList{"1000", "500", "0", "2"} << pol;
        QTest::newRow("frequency before duty") << 0 << QStringList{"0", "x", "x", "x"} << f;
        QTest::newRow("blanks around numbers")
            << 0 << QStringList{" 20 ", "1 ", " 3", "0"} << QString();
        QTest::newRow("disabled: nothing checked")
            << -1 << QStringList{"x", "", "abc", "9"} << QString();
    }
    void buildConfigsChecks() {
        QFETCH(int, channel);
        QFETCH(QStringList, texts);
        QFETCH(QString, error);
        Forms forms;
        for (int c = 0; c < 3; ++c) {
            PoweronPwmChannelForm &f = forms[static_cast<std::size_t>(c)];
            f.enabled = c == channel;
            f.editFrequency(texts[0]);
            f.editDuty(texts[1]);
            f.phaseText = texts[2];
            f.polarityText = texts[3];
        }
        QCOMPARE(buildError(forms), error);
        if (!error.isEmpty()) return;
        const QList<ffi::PoweronPwmStruct> configs = poweron_pwm_logic::buildConfigs(forms);
        QCOMPARE(configs.size(), 3);
        for (int c = 0; c < 3; ++c) {
            QCOMPARE(configs[c].channel, c);
            QCOMPARE(configs[c].enable, c == channel ? 1 : 0);
        }
        if (channel < 0) {
            // Disabled channels keep the last numbers and read words as 0.
            QCOMPARE(configs[0].frequency, 1000);
            QCOMPARE(configs[0].duty, 500);
            QCOMPARE(configs[0].phase, 0);
            QCOMPARE(configs[0].polarity, 9);
        }
    }

    // Channel 0's fault is reported before channel 1's.
    void channelOrder() {
        Forms forms;
        forms[0].enabled = forms[1].enabled = true;
        forms[0].polarityText = QStringLiteral("5");
        forms[1].editFrequency(QStringLiteral("0"));
        QCOMPARE(buildError(forms), QStringLiteral("极性必须为 0 或 1"));
    }

    void formResultAndReset() {
        PoweronPwmChannelForm f;
        f.applyResult({1, 1, 20000, 10, 999, 1});
        QVERIFY(f.enabled);
        QCOMPARE(f.frequencyText, QStringLiteral("20000"));
        QCOMPARE(f.phaseText, QStringLiteral("999"));
        f.editFrequency(QStringLiteral(""));
        QCOMPARE(f.frequency, 20000);  // the last number stays
        f.resetToDefault();
        QVERIFY(!f.enabled);
        QCOMPARE(f.frequency, 1000);
        QCOMPARE(f.polarityText, QStringLiteral("0"));
    }

    // --- A network board -----------------------------------------------------------

    void networkWriteReadRestore() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        writeReadRestoreFlow(sn_, sim_.get());
    }

    // An enabled channel with an emptied field: the field's message, nothing
    // written, and the panel usable again.
    void emptyFieldRefused() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        PoweronPwmPanel panel(sn_);
        Dialogs dialogs(&panel);
        panel.show();
        setChannel(panel, 1, "3000", "", "0", "0");
        sim_->clearTrace();
        QTest::mouseClick(panel.writeButton(), Qt::LeftButton);
        QVERIFY(!panel.isBusy());
        QCOMPARE(dialogs.all(), (QList<QPair<bool, QString>>{
                                    {true, QStringLiteral("占空比必须在 0~1000 千分比之间")}}));
        typeInto(panel.dutyField(1), QStringLiteral("500"));
        typeInto(panel.frequencyField(1), QString());
        dialogs.clear();
        QTest::mouseClick(panel.writeButton(), Qt::LeftButton);
        QCOMPARE(
            dialogs.all(),
            (QList<QPair<bool, QString>>{{true, QStringLiteral("频率必须在 1~1000000 Hz 之间")}}));
        QTest::qWait(100);
        QVERIFY(sim_->requests(sn_, kPowerOnClass).isEmpty());
        QVERIFY(panel.writeButton()->isEnabled());
        QCOMPARE(ffi::deviceUsers(sn_), 0);
    }

    // Another panel holds the board open: the workers open it as one more
    // user and never scan (a scan would rebuild its connection); it stays open
    // for the other panel, which goes on using it.
    void otherPanelsBoardStaysOpen() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        ffi::deviceOpen(sn_);
        QCOMPARE(ffi::deviceUsers(sn_), 1);
        {
            PoweronPwmPanel panel(sn_);
            Dialogs dialogs(&panel);
            panel.show();
            setChannel(panel, 0, "1234", "100", "0", "0");
            QVERIFY(runOperation(panel, panel.writeButton()));
            QVERIFY(runOperation(panel, panel.readButton()));
            QCOMPARE(dialogs.last(), (QPair<bool, QString>{false, QStringLiteral("读取成功")}));
        }
        QCOMPARE(ffi::deviceUsers(sn_), 1);
        // The other panel's open still serves, without a new open.
        QList<ffi::PoweronPwmGetResult> r;
        QString failure;
        try {
            r = ffi::poweronGetPwmMulti(sn_, {0});
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        ffi::deviceClose(sn_);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0].frequency, 1234);
        QCOMPARE(ffi::deviceUsers(sn_), 0);
    }

    void boardNotThere() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        PoweronPwmPanel panel(sn_ + 7);
        Dialogs dialogs(&panel);
        panel.show();
        QVERIFY(runOperation(panel, panel.readButton()));
        QCOMPARE(
            dialogs.all(),
            (QList<QPair<bool, QString>>{
                {true, QStringLiteral(
                           "设备 SN %1 未找到，请先重新扫描设备，并用扫描列表中的序列号打开本面板")
                           .arg(sn_ + 7)}}));
        QVERIFY(panel.readButton()->isEnabled());
    }

    void englishAndAccessible() {
        PoweronPwmPanel panel(sn_);
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.writeButton()->text(), QStringLiteral("Write"));
        QCOMPARE(panel.defaultButton()->text(), QStringLiteral("Restore defaults"));
        QAccessibleInterface *sw = QAccessible::queryAccessibleInterface(panel.enableSwitch(2));
        QVERIFY(sw);
        QCOMPARE(sw->role(), QAccessible::CheckBox);
        QCOMPARE(sw->text(QAccessible::Name), QStringLiteral("Channel 2, Enable"));
        QVERIFY(panel.enableSwitch(2)->focusPolicy() & Qt::TabFocus);
        QCOMPARE(panel.frequencyField(1)->accessibleName(),
                 QStringLiteral("Channel 1, Frequency (Hz)"));
        // The real library has the read and restore exports: no note.
        QVERIFY(waitFor([&] { return panel.fullApi().has_value(); }));
        QVERIFY(*panel.fullApi());
        QVERIFY(!panel.isLibraryNoteShown());
    }

    // --- The other transports, and an older library ---------------------------

    void otherTransports_data() {
        vkt_test::addTransportRows({sn_ + 1}, {sn_ + 2}, QStringLiteral("--board-child"));
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }

    void olderLibrary() {
        QByteArray out;
        QVERIFY2(analog_test::runWithLibrary(QStringLiteral(VKT_FAKE_OLD_LIBRARY),
                                             QStringLiteral("--old-library-child"), &out),
                 out.constData());
    }
};

// Workers of this copy load the scripted library of an older build beside it.
class OldLibraryChild : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void initTestCase() { AppLog::setDirectoryForTesting(dir_.path()); }

    void noteAndNotSupported() {
        PoweronPwmPanel panel(7400);
        Dialogs dialogs(&panel);
        panel.show();
        QVERIFY(waitFor([&] { return panel.fullApi().has_value(); }));
        QVERIFY(!*panel.fullApi());
        QVERIFY(panel.isLibraryNoteShown());
        // The buttons stay offered; the workers say why they cannot.
        QVERIFY(panel.readButton()->isEnabled());
        QVERIFY(runOperation(panel, panel.readButton()));
        QCOMPARE(
            dialogs.last(),
            (QPair<bool, QString>{
                true, QStringLiteral(
                          "当前 libvelkorin 版本不支持读取上电 PWM，请更新 libvelkorin.dll")}));
        QVERIFY(runOperation(panel, panel.defaultButton()));
        QCOMPARE(dialogs.last(),
                 (QPair<bool, QString>{
                     true,
                     QStringLiteral(
                         "当前 libvelkorin 版本不支持恢复上电 PWM 默认，请更新 libvelkorin.dll")}));
        // Writing does not need them.
        QVERIFY(runOperation(panel, panel.writeButton()));
        QCOMPARE(dialogs.last(),
                 (QPair<bool, QString>{false, QStringLiteral("写入成功，请重新上电后生效")}));
    }
    void cleanup() { QVERIFY(noWorkerThreads()); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestPoweronPwmPanel>(
        argc, argv,
        {vkt_test::boardChild(QStringLiteral("--board-child"),
                              [](int sn, const QString &) { writeReadRestoreFlow(sn, nullptr); },
                              {.after = noWorkerThreads}),
         vkt_test::plainChild<OldLibraryChild>(QStringLiteral("--old-library-child"))});
}

#include "test_poweron_pwm_panel.moc"
