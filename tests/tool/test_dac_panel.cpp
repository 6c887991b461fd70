// The DAC panel, its waveforms, files, options and workers.
//
// - every generator's codes (the table of the panel's own examples), the
//   refusal of a supply below 1 mV and of intervals the library's argument
//   cannot hold, the typed and the file form of the codes (a file whose parts
//   are not integers, or that is too large, is refused), atomic saving, and
//   the options of the feature list;
// - the panel: its defaults, typed codes, the number fields' rules, opening
//   a good and a garbage file, saving, English;
// - against the real library and a network board (vksim, traced): the codes
//   and interval that reach the board, Start and Stop, Stop pressed while the
//   start is on its way (the stop reaches the board last), a supply of 0 and
//   an interval beyond 32 bits sent to nothing;
// - the same start and stop on a USB and a serial-link board (fresh runs);
// - a close that fails after a good start (the scripted library): Stop stays.
#include "ffi/device.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "support/other_transports.h"
#include "support/save_dialog.h"
#include "test_pwm_analog_boards.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "widgets/dac/dac_config_options.h"
#include "widgets/dac/dac_logic.h"
#include "widgets/dac/dac_number_field.h"
#include "widgets/dac/dac_ui.h"
#include "widgets/dac/dac_waveform_file.h"
#include "widgets/dac/dac_waveform_generator.h"
#include "widgets/dac/dac_waveform_preview.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLibrary>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <cmath>
#include <limits>
#include <memory>

using namespace analog_test;

namespace {

// Picks the DAC requests out of the traced ones. Within this class the tests expect sub 0 for
// init, 1 for start and 2 for stop.
constexpr int kDacClass = 13;

// Records the panel's notices in the order they are emitted, each with its failure flag, so a test
// can look for one message or compare the whole sequence.
class Notices {
  public:
    explicit Notices(DacPanel *panel) {
        // The panel is also the context object, so Qt runs the lambda in the panel's thread and
        // drops the connection along with the panel.
        QObject::connect(panel, &DacPanel::notified, panel,
                         [this](bool failure, const QString &text) {
                             all_.append({failure, text});
                         });
    }
    // Matches flag and whole text together: the right words shown as a success do not pass for a
    // failure.
    bool has(bool failure, const QString &text) const { return all_.contains({failure, text}); }
    QList<QPair<bool, QString>> all() const { return all_; }
    // Joins the notices into one line, failures as "red: " and successes as "green: ". It serves
    // as the message of failed checks, and to search for a notice whose ending varies with the
    // system.
    QString describe() const {
        QStringList out;
        for (const auto &[failure, text] : all_)
            out << (failure ? QStringLiteral("red: ") : QStringLiteral("green: ")) + text;
        return out.join(QStringLiteral(" | "));
    }

  private:
    QList<QPair<bool, QString>> all_;
};

// Runs f and turns a std::exception into the text that errorText makes of it. If nothing is thrown
// it returns a marker that begins like no expected error, so a startsWith check on the result
// fails instead of passing by accident.
template <class F>
QString errorOf(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return QStringLiteral("<no error>");
}

QList<int> at(const QList<int> &codes, const QList<int> &indexes) {
    QList<int> out;
    // An index past the end yields -1, which no code in 0..4095 can equal. A list that is too
    // short therefore fails the comparison rather than reading out of range.
    for (int i : indexes) out.append(codes.value(i, -1));
    return out;
}

// Types with real key events, so the field handles each stage of the text as it would for a user:
// "1000" arrives as 1, 10, 100, 1000, after an empty field. The last stage decides what the tests
// see.
void typeInto(QLineEdit *field, const QString &text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// The same for the multi-line data field. Each key changes the text, so typing "5000,7" makes the
// panel read "5", "50", "500" and "5000" on the way to the final codes.
void typeData(DacPanel &panel, const QString &text) {
    panel.dataText()->setFocus();
    panel.dataText()->selectAll();
    QTest::keyClick(panel.dataText(), Qt::Key_Backspace);
    QTest::keyClicks(panel.dataText(), text);
}

// Returns an empty path if the file cannot be opened. On success the QFile closes as it leaves
// scope, so the bytes are flushed before the caller uses the path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    return path;
}

// Start and stop with the defaults, on any transport.
void startStopFlow(int sn, Sim *sim) {
    DacPanel panel(sn, QStringLiteral("VK2410"));
    Notices notices(&panel);
    panel.show();
    QVERIFY(panel.isLoaded());
    // Drops earlier requests, so the counts below cover this start alone. Without a Sim there is
    // no trace to read, and only the panel's behaviour is checked.
    if (sim) sim->clearTrace();
    QTest::mouseClick(panel.startButton(), Qt::LeftButton);
    // Checked before the event loop runs again: the click itself must switch the state and disable
    // Start, without waiting for the worker.
    QCOMPARE(panel.state(), DacPanel::State::Starting);
    QVERIFY(!panel.startButton()->isEnabled());
    QVERIFY(waitFor([&] { return panel.state() != DacPanel::State::Starting; }));
    QCOMPARE(panel.state(), DacPanel::State::Running);
    QVERIFY2(notices.has(false, QStringLiteral("DAC输出已开始")), qPrintable(notices.describe()));
    QVERIFY(panel.stopButton()->isEnabled());
    if (sim) {
        const QList<Request> r = sim->requests(sn, kDacClass);
        // One start is exactly two requests, the init with all its data and then the start itself.
        QCOMPARE(r.size(), 2);
        QCOMPARE(r[0].sub, 0);  // init: channel, interval, count, codes
        QCOMPARE(r[0].u8(0), 0);
        // The offsets follow from the field sizes: the channel takes byte 0, the interval bytes 1
        // to 4, the count bytes 5 and 6, and the codes two bytes each from byte 7. The last of 128
        // codes thus sits at 7 + 254 = 261.
        QCOMPARE(r[0].u32(1), 1000u);  // 1 µs
        QCOMPARE(r[0].u16(5), 128);
        QList<int> sent;
        for (int i = 0; i < 128; ++i) sent.append(r[0].u16(7 + 2 * i));
        // The panel was left at its defaults, so the board must get the same list the generator
        // gives for 128 points, offset 0, amplitude 5000 and supply 5000.
        QCOMPARE(sent, dac_waveform::generateSineWave(128, 0, 5000, 5000));
        QCOMPARE(r[1].sub, 1);
        // Cleared again so that the stop is counted by itself: one request, sub 2, with no new
        // init or start before it.
        sim->clearTrace();
    }
    QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return panel.state() == DacPanel::State::Stopped; }));
    QVERIFY2(notices.has(false, QStringLiteral("DAC已停止，设备已关闭")),
             qPrintable(notices.describe()));
    if (sim) {
        const QList<Request> r = sim->requests(sn, kDacClass);
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0].sub, 2);
    }
    // Both the start and the stop must have released the device, or a user would still be counted
    // here.
    QCOMPARE(ffi::deviceUsers(sn), 0);
}

}  // namespace

// Tests the DAC code from the bottom up: generators and parsers as plain functions, then the panel
// without a board, then the panel with one. The network board is shared by the tests through sn_
// and sim_, so each test that reads the trace clears it first, and each builds its own panel.
class TestDacPanel : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Set by setUpPanelTests. While it is false the tests that need the network board skip
    // themselves and the rest still run.
    bool inTestNetwork_ = false;
    int sn_ = 0;
    std::unique_ptr<Sim> sim_;

  private slots:
    void initTestCase() { setUpPanelTests(dir_, 43000000, 92, &inTestNetwork_, &sn_, &sim_); }

    // Qt Test calls this after each test function and data row, including failed ones. Hooks left
    // by a test would refer to its dead locals, and the checks on Chinese texts rely on the locale
    // being zh again. It also fails a test that leaves a worker thread running.
    void cleanup() {
        dialogs::setTestHooks({});
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QVERIFY(noWorkerThreads());
    }

    // --- Waveforms --------------------------------------------------------------

    void generators_data() {
        // A row gives the generator's arguments, then the positions to look at and the codes
        // expected there. The count is checked separately, so a row need not list all 128 codes.
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("amplitude");
        QTest::addColumn<int>("supply");
        QTest::addColumn<QList<int>>("custom");
        QTest::addColumn<QList<int>>("indexes");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<int>("count");
        // The quarter points of a 128-point period, where a sine is at its middle, top, middle and
        // bottom.
        const QList<int> quarters{0, 32, 64, 96};
        // A code is millivolts * 4095 / supply, rounded. The offset is the lowest voltage and the
        // amplitude the full swing, so this sine runs from 0 to 5000 mV, and its middle, 2500 mV,
        // gives 2047.5, which rounds to 2048.
        QTest::newRow("sine") << "正弦波" << 128 << 0 << 5000 << 5000 << QList<int>() << quarters
                              << QList<int>{2048, 4095, 2048, 0} << 128;
        // Rises over 64 points and falls over the next 64. Index 127 is one step above the bottom:
        // 4095 / 64 = 63.98, so 64.
        QTest::newRow("triangle") << "三角波" << 128 << 0 << 5000 << 5000 << QList<int>()
                                  << QList<int>{0, 32, 64, 96, 127}
                                  << QList<int>{0, 2048, 4095, 2048, 64} << 128;
        // The level changes exactly at half the points: 63 is the last high index and 64 the first
        // low one.
        QTest::newRow("square") << "方波" << 128 << 0 << 5000 << 5000 << QList<int>()
                                << QList<int>{0, 63, 64, 127} << QList<int>{4095, 4095, 0, 0}
                                << 128;
        // The ramp divides by the number of points, not by one less, so the last code stays below
        // the top: 127 / 128 * 4095 = 4063.
        QTest::newRow("sawtooth") << "锯齿波" << 128 << 0 << 5000 << 5000 << QList<int>()
                                  << QList<int>{0, 64, 127} << QList<int>{0, 2048, 4063} << 128;
        // Half of the odd amplitude 3001 counts as 1500, so the middle is 2500 mV: 2500 * 4095 /
        // 3300 = 3102.3, giving 3102, where 2500.5 mV would give 3103. The top, about 4000 mV,
        // lies above the supply and is held at 4095. The bottom is the offset, 1000 mV, giving
        // 1241.
        QTest::newRow("sine, odd amplitude, clamped")
            << "正弦波" << 4 << 1000 << 3001 << 3300 << QList<int>() << QList<int>{0, 1, 2, 3}
            << QList<int>{3102, 4095, 3102, 1241} << 4;
        // A fixed voltage is taken from the offset, with the amplitude left at 0: 3300 * 4095 /
        // 5000 = 2702.7, so 2703.
        QTest::newRow("fixed voltage") << "固定电压" << 5 << 3300 << 0 << 5000 << QList<int>()
                                       << QList<int>{0, 4} << QList<int>{2703, 2703} << 5;
        QTest::newRow("fixed above supply") << "固定电压" << 2 << 9000 << 0 << 5000 << QList<int>()
                                            << QList<int>{0, 1} << QList<int>{4095, 4095} << 2;
        // Without codes of its own the custom type ignores the row's 3 points and its amplitude.
        // It gives 128 points of a sine up to 3300 mV: the top is 2703 and the middle 1650 mV,
        // giving 1351.
        QTest::newRow("custom, none: fallback sine")
            << "自定义" << 3 << 0 << 5000 << 5000 << QList<int>() << quarters
            << QList<int>{1351, 2703, 1351, 0} << 128;
        // The codes given decide the length, 3 here and not the 9 points asked for. Values outside
        // 0..4095 are moved to the nearest limit, not dropped.
        QTest::newRow("custom clamped")
            << "自定义" << 9 << 0 << 5000 << 5000 << QList<int>{-5, 100, 5000}
            << QList<int>{0, 1, 2} << QList<int>{0, 100, 4095} << 3;
        QTest::newRow("unknown type is a sine")
            << "noise" << 128 << 0 << 5000 << 5000 << QList<int>() << quarters
            << QList<int>{2048, 4095, 2048, 0} << 128;
        // A negative number of points yields an empty list, not an error.
        QTest::newRow("no points") << "方波" << -3 << 0 << 5000 << 5000 << QList<int>()
                                   << QList<int>() << QList<int>() << 0;
    }
    void generators() {
        QFETCH(QString, type);
        QFETCH(int, points);
        QFETCH(int, offset);
        QFETCH(int, amplitude);
        QFETCH(int, supply);
        QFETCH(QList<int>, custom);
        QFETCH(QList<int>, indexes);
        QFETCH(QList<int>, codes);
        QFETCH(int, count);
        const QList<int> out =
            dac_waveform::generateWaveform(type, points, offset, amplitude, supply, custom);
        QCOMPARE(out.size(), count);
        QCOMPARE(at(out, indexes), codes);
    }

    // A supply below 1 mV is refused before anything divides by it.
    void supplyBelowOneIsRefused() {
        // Each type gets the codes {1, 2} as well, so the refusal must come from the supply alone,
        // even where a type could do without it. Both 0 and a negative supply are tried.
        for (const QString &type : dac_waveform::types())
            for (int supply : {0, -5}) {
                const QString e = errorOf([&] {
                    dac_waveform::generateWaveform(type, 8, 0, 100, supply, {1, 2});
                });
                QVERIFY2(e.startsWith(QStringLiteral("RangeError: 电源电压必须至少为 1 mV")),
                         qPrintable(type + e));
            }
        // The conversion is also called directly, since it checks the supply itself and does not
        // depend on its callers for that.
        QVERIFY(errorOf([] {
                    dac_waveform::voltageToCode(10, 0);
                }).startsWith(QStringLiteral("RangeError")));
        // One point over the limit is refused with an error of its own, not cut down to the limit.
        QVERIFY(errorOf([] {
                    dac_waveform::generateSineWave(dac_waveform::kMaxPoints + 1, 0, 1, 5000);
                }).startsWith(QStringLiteral("RangeError: 波形点数不能超过")));
    }

    void intervalFitsItsArgument_data() {
        QTest::addColumn<double>("us");
        QTest::addColumn<int>("ns");  // -1: refused
        QTest::newRow("0.1 us") << 0.1 << 100;
        QTest::newRow("1 us") << 1.0 << 1000;
        QTest::newRow("1 s") << 1000000.0 << 1000000000;
        // 0.0015 us is 1.5 ns, which becomes 2.
        QTest::newRow("half a ns rounds up") << 0.0015 << 2;
        // The largest value of a signed 32-bit integer, in nanoseconds. The next row is one higher
        // and is refused rather than wrapped or clamped.
        QTest::newRow("largest") << 2147483.647 << 2147483647;
        QTest::newRow("one ns beyond") << 2147483.648 << -1;
        QTest::newRow("10 s") << 10000000.0 << -1;
        // 0.4 ns is positive but rounds to 0, so the lower limit has to hold for the rounded
        // value.
        QTest::newRow("rounds to 0") << 0.0004 << -1;
        QTest::newRow("negative") << -1.0 << -1;
        // NaN compares false with any bound, so a check that only asks whether the value is too
        // small or too large would let it through to the integer conversion.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << -1;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << -1;
    }
    void intervalFitsItsArgument() {
        QFETCH(double, us);
        QFETCH(int, ns);
        if (ns >= 0) {
            QCOMPARE(dac_logic::intervalNanoseconds(us), ns);
        } else {
            QVERIFY(errorOf([&] {
                        dac_logic::intervalNanoseconds(us);
                    }).startsWith(QStringLiteral("RangeError: 间隔时间")));
        }
    }

    // --- Codes as text and files ---------------------------------------------

    void typedCodes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("codes");
        QTest::newRow("list") << "1, 2, 3" << QList<int>{1, 2, 3};
        // The typed form is lenient because the text is read while it is being written: an empty
        // or unreadable part counts as 0, so "1,2," already stands for three codes.
        QTest::newRow("empty last part is 0") << "1,2," << QList<int>{1, 2, 0};
        // Out of range codes are left out here, whereas generateWaveform clamps the custom codes
        // it is given: 5000 vanishes instead of becoming 4095.
        QTest::newRow("out of range dropped") << "5000,7" << QList<int>{7};
        QTest::newRow("letters count as 0") << "a, 9" << QList<int>{0, 9};
    }
    void typedCodes() {
        QFETCH(QString, text);
        QFETCH(QList<int>, codes);
        QCOMPARE(dac_file::parseTypedCodes(text), codes);
    }

    void fileCodes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QList<int>>("codes");
        QTest::newRow("saved form") << "1, 2, 3" << true << QList<int>{1, 2, 3};
        // Unlike in the typed form, blank parts add nothing: the line break after the last comma
        // makes no third code.
        QTest::newRow("trailing comma and line break") << "10,20,\n" << true << QList<int>{10, 20};
        // 5000 and -1 are integers, so the file stays acceptable and merely loses them. A part
        // that is not an integer refuses the whole file.
        QTest::newRow("out of range dropped") << "5000, 7, -1" << true << QList<int>{7};
        QTest::newRow("one word") << "garbage" << false << QList<int>();
        QTest::newRow("a word among codes") << "1, x, 3" << false << QList<int>();
        QTest::newRow("decimals") << "1.5, 2" << false << QList<int>();
        // Only commas separate codes. The three lines form a single part, which is no integer.
        QTest::newRow("lines without commas") << "1\n2\n3" << false << QList<int>();
        QTest::newRow("empty") << "" << false << QList<int>();
        QTest::newRow("only commas") << ", ,," << false << QList<int>();
        // Each part is a valid integer, but none is left after the range check, and a file without
        // codes is refused.
        QTest::newRow("nothing in range") << "5000, 9999" << false << QList<int>();
    }
    void fileCodes() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QList<int>, codes);
        const auto parsed = dac_file::parseFileCodes(text);
        QCOMPARE(parsed.has_value(), accepted);
        // The value may be read only if there is one, so the refused rows stop at the check above.
        if (accepted) QCOMPARE(*parsed, codes);
    }

    void fileLoadAndSave() {
        QTemporaryDir dir;
        const QString good = writeFile(dir, "good.txt", "100, 200, 300\n");
        dac_file::LoadResult r = dac_file::loadWaveformFile(good);
        QCOMPARE(r.status, dac_file::LoadResult::Status::Loaded);
        QCOMPARE(r.codes, (QList<int>{100, 200, 300}));
        // Invalid means the file was read but its content is no waveform. Failed, further down,
        // means it was not taken in at all, and then the error text says why.
        QCOMPARE(dac_file::loadWaveformFile(writeFile(dir, "bad.txt", "not a waveform")).status,
                 dac_file::LoadResult::Status::Invalid);
        // Exactly at the cap: read; one byte more: refused without a parse.
        QByteArray atCap(dac_file::kMaxFileBytes, ' ');
        // A 7 followed by spaces is one valid code. The file therefore passes on its content, and
        // only its size is under test.
        atCap[0] = '7';
        QCOMPARE(dac_file::loadWaveformFile(writeFile(dir, "cap.txt", atCap)).status,
                 dac_file::LoadResult::Status::Loaded);
        r = dac_file::loadWaveformFile(writeFile(dir, "big.txt", atCap + ' '));
        QCOMPARE(r.status, dac_file::LoadResult::Status::Failed);
        QCOMPARE(r.error, QStringLiteral("文件超过 1048576 字节上限"));
        r = dac_file::loadWaveformFile(dir.filePath("missing.txt"));
        QCOMPARE(r.status, dac_file::LoadResult::Status::Failed);
        QVERIFY(!r.error.isEmpty());

        // Saving replaces a file whole; a path that cannot take a file fails
        // and leaves nothing behind.
        const QString target =
            writeFile(dir, "out.txt", "old content that is longer than the new one");
        // An empty string means the save succeeded, any other text is the error. The old content
        // is longer than the new on purpose: a save that wrote over it in place would leave its
        // tail behind, which the readAll below would show.
        QCOMPARE(dac_file::saveWaveformFile(target, {4095, 0, 17}), QString());
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("4095, 0, 17"));
        QVERIFY(!dac_file::saveWaveformFile(dir.filePath("no/such/folder/x.txt"), {1}).isEmpty());
        // The target is an existing folder, so it cannot be replaced by a file. The next line
        // checks that it is still there.
        QVERIFY(!dac_file::saveWaveformFile(dir.path(), {1}).isEmpty());
        QVERIFY(QFileInfo(dir.path()).isDir());
        // The five are good.txt, bad.txt, cap.txt, big.txt and out.txt. missing.txt was never
        // created, and the two failed saves must have added nothing.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 5);  // no temporary file left
    }

    // --- Options ----------------------------------------------------------------

    void options() {
        const QVariantMap exact = dac_options::getDacConfigOptions(QStringLiteral("VK2410"));
        QCOMPARE(exact.value(QStringLiteral("通道索引")).toString(), QStringLiteral("0,1"));
        // The model as the test panel matches it.
        QCOMPARE(dac_options::getDacConfigOptions(QStringLiteral("VK2410 App")), exact);
        // A model the feature list does not know gets the built-in options, not an error. The
        // panel tests use VK9999 for that reason.
        const QVariantMap builtIn = dac_options::getDacConfigOptions(QStringLiteral("VK9999"));
        QCOMPARE(builtIn, dac_options::builtInOptions());
        const dac_options::DacSettings s = dac_options::readSettings(exact);
        QCOMPARE(s.channels, (QStringList{"0", "1"}));
        QCOMPARE(s.channel, QStringLiteral("0"));
        QCOMPARE(s.interval, 1.0);
        QCOMPARE(s.intervalMinimum, 0.1);

        const QString failure = QStringLiteral("Exception: 加载DAC配置失败: ");
        QVERIFY(errorOf([] {
                    dac_options::getDacConfigOptionsFrom("{", "VK2410");
                }).startsWith(failure));
        // Valid JSON of the wrong shape, with args as a list instead of an object, ends in the
        // same kind of error as JSON that cannot be parsed.
        QVERIFY(errorOf([] {
                    dac_options::getDacConfigOptionsFrom(
                        R"([{"model":"VK2410","functions":{"dac":{"args":[1,2]}}}])", "VK2410");
                }).startsWith(failure));
        QVERIFY(errorOf([] {
                    dac_options::readSettings(
                        {{QStringLiteral("电源电压默认值"), QStringLiteral("5V")}});
                }).startsWith(failure));
        // A count of points has to be whole: 12.5 is refused, not rounded or cut.
        QVERIFY(errorOf([] {
                    dac_options::readSettings({{QStringLiteral("波形点数最大值"), 12.5}});
                }).startsWith(failure));
        // A supply limit below 1 mV is raised to it.
        const QVariantMap zero = dac_options::getDacConfigOptionsFrom(
            R"([{"model":"VKZ","functions":{"dac":{"args":{"电源电压默认值":0,"电源电压最小值":0,"电源电压最大值":0}}}}])",
            "VKZ");
        const dac_options::DacSettings z = dac_options::readSettings(zero);
        // Both limits and the default are 0 in the list and all end at 1, so the panel cannot
        // start out with a supply the generators refuse.
        QCOMPARE(z.supply.minimum, 1);
        QCOMPARE(z.supply.maximum, 1);
        QCOMPARE(z.supply.value, 1);
    }

    // --- The panel --------------------------------------------------------------

    void defaults() {
        DacPanel panel(sn_, QStringLiteral("VK9999"));
        panel.show();
        QVERIFY(panel.isLoaded());
        QCOMPARE(panel.channel(), QStringLiteral("0"));
        QCOMPARE(panel.supply(), 5000);
        QCOMPARE(panel.waveformType(), QStringLiteral("正弦波"));
        QCOMPARE(panel.points(), 128);
        QCOMPARE(panel.offset(), 0);
        QCOMPARE(panel.amplitude(), 5000);
        QCOMPARE(panel.intervalField()->edit()->text(), QStringLiteral("1.00"));
        // 128 points at 1.00 us make a period of 128 us, and 1 / 128 us is 7812.5 Hz.
        QCOMPARE(panel.periodBox()->text(), QStringLiteral("128.00 us"));
        QCOMPARE(panel.frequencyBox()->text(), QStringLiteral("7812.50 Hz"));
        // Spot checks of the default sine: its middle, its top a quarter in and its bottom at
        // three quarters.
        QCOMPARE(at(panel.shownCodes(), {0, 32, 96}), (QList<int>{2048, 4095, 0}));
        QVERIFY(panel.isPreviewShown());
        QVERIFY(panel.startButton()->isEnabled());
        QVERIFY(!panel.stopButton()->isEnabled());
        // 128 codes over 512 positions: four periods.
        const QVector<QPointF> curve = panel.preview()->curvePoints(QSizeF(512, 4095));
        QCOMPARE(curve.size(), 512);
        // The height passed is 4095, so one code is one unit, and y grows downwards: the top code
        // lies at y = 0. Position 160 is index 32 of the second period and must lie there too.
        QCOMPARE(curve[32].y(), 0.0);
        QCOMPARE(curve[32 + 128].y(), 0.0);
        QCOMPARE(panel.preview()->voltageLabels().first(), QStringLiteral("5000mV"));

        // The model's own options: two channels, the first one selected.
        DacPanel two(sn_, QStringLiteral("VK2410"));
        QCOMPARE(two.channelBox()->count(), 2);
        QCOMPARE(two.channel(), QStringLiteral("0"));
    }

    void typedCodesAndFields() {
        DacPanel panel(sn_, QStringLiteral("VK2410"));
        panel.show();
        typeData(panel, QStringLiteral("1,2,"));
        QCOMPARE(panel.shownCodes(), (QList<int>{1, 2, 0}));
        // Typing takes over the panel: the codes become the custom ones, the type changes to
        // custom and the number of points follows the text. Three points at 1 us then give the
        // 3.00 us period below.
        QCOMPARE(panel.customCodes(), (QList<int>{1, 2, 0}));
        QCOMPARE(panel.waveformType(), QStringLiteral("自定义"));
        QCOMPARE(panel.points(), 3);
        QCOMPARE(panel.pointsField()->edit()->text(), QStringLiteral("3"));
        QCOMPARE(panel.periodBox()->text(), QStringLiteral("3.00 us"));
        QCOMPARE(panel.typeBox()->currentData().toString(), QStringLiteral("自定义"));
        typeData(panel, QStringLiteral("5000,7"));
        QCOMPARE(panel.shownCodes(), QList<int>{7});

        // The supply: a typed value is clamped and applied, the text stays.
        typeInto(panel.supplyField()->edit(), QStringLiteral("1000"));
        // 1000 is below this model's minimum of 1800. The value in force is clamped while the text
        // is left alone, so the user can go on typing.
        QCOMPARE(panel.supply(), 1800);
        QCOMPARE(panel.supplyField()->edit()->text(), QStringLiteral("1000"));
        // The supply is already at its minimum, so the arrow cannot lower it, but it does replace
        // the text with the value in force.
        QTest::mouseClick(panel.supplyField()->downButton(), Qt::LeftButton);
        QCOMPARE(panel.supply(), 1800);
        QCOMPARE(panel.supplyField()->edit()->text(), QStringLiteral("1800"));
        // The offset may not exceed the supply.
        QCOMPARE(panel.offsetField()->maximum(), 1800.0);
        typeInto(panel.offsetField()->edit(), QStringLiteral("4000"));
        // The offset's limit has followed the supply down from 5000, so 4000 is clamped to 1800.
        QCOMPARE(panel.offset(), 1800);
        // The interval: changes of 0.001 or less are ignored; arrows step by 0.1.
        typeInto(panel.intervalField()->edit(), QStringLiteral("1.0005"));
        QCOMPARE(panel.interval(), 1.0);
        panel.intervalField()->edit()->setFocus();
        QTest::keyClick(panel.intervalField()->edit(), Qt::Key_Up);
        // The ignored text still reads 1.0005 when Up is pressed, yet the result is 1.1 and not
        // 1.1005.
        QCOMPARE(panel.interval(), 1.1);
        QCOMPARE(panel.intervalField()->edit()->text(), QStringLiteral("1.10"));
        // A generated type again.
        panel.typeBox()->setCurrentIndex(panel.typeBox()->findData(QStringLiteral("方波")));
        // setCurrentIndex does not emit activated(), which Qt reserves for a choice made by the
        // user, so the test emits it in place of a click in the list.
        emit panel.typeBox()->activated(panel.typeBox()->currentIndex());
        QCOMPARE(panel.waveformType(), QStringLiteral("方波"));
        // The number of points is still 1 from the typed "5000,7", so the square wave consists of
        // its first, high code alone.
        QCOMPARE(panel.shownCodes().size(), 1);
        QCOMPARE(panel.dataText()->toPlainText(), QStringLiteral("4095"));
    }

    void openAndSaveFiles() {
        QTemporaryDir dir;
        const QString good = writeFile(dir, "good.txt", "10, 20, 30");
        const QString bad = writeFile(dir, "bad.txt", "hello");
        const QString big =
            writeFile(dir, "big.txt", QByteArray(dac_file::kMaxFileBytes + 10, '1'));
        QString toOpen;
        QString toSave;
        QString suggested;
        dialogs::TestHooks hooks;
        hooks.openFile = [&](const QString &, const QString &filter) {
            // An empty path is what a cancelled dialog gives. If the panel asked for another kind
            // of file, the first open below would fail to load.
            if (!filter.contains(QStringLiteral("*.txt"))) return QString();
            return toOpen;
        };
        hooks.saveFile = [&](const QString &, const QString &name, const QString &) {
            suggested = name;
            return toSave;
        };
        dialogs::setTestHooks(hooks);

        DacPanel panel(sn_, QStringLiteral("VK2410"));
        Notices notices(&panel);
        panel.show();
        // The hook holds toOpen by reference, so each assignment sets what the next click on Open
        // will get.
        toOpen = good;
        QTest::mouseClick(panel.openButton(), Qt::LeftButton);
        QVERIFY2(notices.has(false, QStringLiteral("成功加载波形文件，共3个数据点")),
                 qPrintable(notices.describe()));
        QCOMPARE(panel.shownCodes(), (QList<int>{10, 20, 30}));
        QCOMPARE(panel.points(), 3);
        QCOMPARE(panel.waveformType(), QStringLiteral("自定义"));
        QCOMPARE(panel.dataText()->toPlainText(), QStringLiteral("10, 20, 30"));

        // A garbage file is refused, never loaded as one point.
        toOpen = bad;
        QTest::mouseClick(panel.openButton(), Qt::LeftButton);
        QVERIFY(notices.has(true, QStringLiteral("文件格式错误或数据无效")));
        // A refused file leaves the codes of the last good one in force.
        QCOMPARE(panel.shownCodes(), (QList<int>{10, 20, 30}));
        toOpen = big;
        QTest::mouseClick(panel.openButton(), Qt::LeftButton);
        QVERIFY2(notices.has(true, QStringLiteral("打开文件失败: 文件超过 1048576 字节上限")),
                 qPrintable(notices.describe()));
        QCOMPARE(panel.points(), 3);
        // Cancelled: nothing.
        const int before = static_cast<int>(notices.all().size());
        toOpen.clear();
        QTest::mouseClick(panel.openButton(), Qt::LeftButton);
        QCOMPARE(notices.all().size(), before);

        toSave = dir.filePath("saved.txt");
        QTest::mouseClick(panel.saveButton(), Qt::LeftButton);
        // The middle of the suggested name is left open, only its beginning and its ending are
        // fixed.
        QVERIFY(suggested.startsWith(QStringLiteral("waveform_")) &&
                suggested.endsWith(QStringLiteral(".txt")));
        QVERIFY(notices.has(false, QStringLiteral("波形数据已保存到: %1").arg(toSave)));
        // Reading the file back through the stricter file parser shows that what the panel saves
        // can be opened again.
        QCOMPARE(dac_file::loadWaveformFile(toSave).codes, (QList<int>{10, 20, 30}));
        toSave = dir.path();  // a folder: the save fails
        QTest::mouseClick(panel.saveButton(), Qt::LeftButton);
        // The rest of this text comes from the system, so only its beginning is looked for, with
        // "red: " marking it as a failure.
        QVERIFY2(notices.describe().contains(QStringLiteral("red: 保存文件失败: ")),
                 qPrintable(notices.describe()));
    }

    // The real save dialog, given a name without an ending, asks about the
    // ".txt" file beside it before replacing it, and the panel writes that
    // file; declined, nothing is written.
    void saveDialogAsksAboutTheFileWritten() {
        QTemporaryDir dir;
        const QString existing = writeFile(dir, "wave.txt", "1, 2");
        DacPanel panel(sn_, QStringLiteral("VK2410"));
        Notices notices(&panel);
        panel.show();
        QVERIFY(!panel.shownCodes().isEmpty());
        // Declining comes first, while the file still holds "1, 2", so that the check inside the
        // loop can tell it was not touched. The second pass replaces it.
        for (bool replace : {false, true}) {
            QTest::mouseClick(panel.saveButton(), Qt::LeftButton);
            const vkt_test::SaveDialogAnswer answer =
                vkt_test::answerSaveDialog(&panel, dir.path(), "wave", replace);
            QVERIFY(answer.shown);
            // The name typed was "wave", but the question must name the file that would really be
            // replaced.
            QVERIFY2(answer.question.contains("wave.txt"),
                     qPrintable("asked: \"" + answer.question + "\""));
            QCOMPARE(answer.accepted, replace);
            // In both passes wave.txt stays the only file: no "wave" without an ending appears
            // beside it.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"wave.txt"});
            if (!replace) QCOMPARE(dac_file::loadWaveformFile(existing).codes, (QList<int>{1, 2}));
        }
        QVERIFY2(notices.has(false, QStringLiteral("波形数据已保存到: %1").arg(existing)),
                 qPrintable(notices.describe()));
        QCOMPARE(dac_file::loadWaveformFile(existing).codes, panel.shownCodes());
    }

    // No more codes than the board takes (the feature list's limit, 128 for
    // this model): a longer file is refused at load, naming the limit, and
    // a long text in the data field is refused without being read at every
    // keystroke. Such a waveform used to load and then fail at the start.
    void pointsBeyondTheBoard() {
        QTemporaryDir dir;
        QByteArray zeros;
        // Two bytes for each of 524288 codes make 1048576, exactly the size that is still read.
        // The refusal below is therefore due to the number of codes, not to the size of the file.
        for (int i = 0; i < 524288; ++i) zeros += "0,";  // 1 MiB: within the file size limit
        const QString huge = writeFile(dir, "huge.txt", zeros);
        QByteArray ones;
        for (int i = 0; i < 129; ++i) ones += "1,";
        const QString oneTooMany = writeFile(dir, "129.txt", ones);
        // Each "1," takes two bytes, so 256 bytes hold exactly 128 codes. The comma at the end
        // adds none in a file.
        const QString exactly = writeFile(dir, "128.txt", ones.left(128 * 2));
        QString toOpen;
        dialogs::TestHooks hooks;
        hooks.openFile = [&](const QString &, const QString &) { return toOpen; };
        dialogs::setTestHooks(hooks);

        DacPanel panel(sn_, QStringLiteral("VK2410"));
        Notices notices(&panel);
        panel.show();
        const QList<int> before = panel.shownCodes();
        toOpen = huge;
        QTest::mouseClick(panel.openButton(), Qt::LeftButton);
        QVERIFY2(
            notices.has(true, QStringLiteral("波形文件有 524288 个数据点，超过设备上限 128 个")),
            qPrintable(notices.describe()));
        toOpen = oneTooMany;
        QTest::mouseClick(panel.openButton(), Qt::LeftButton);
        QVERIFY2(notices.has(true, QStringLiteral("波形文件有 129 个数据点，超过设备上限 128 个")),
                 qPrintable(notices.describe()));
        // After two refusals the codes, the number of points and the type are all as they were.
        // None of them may change before the limit has been checked.
        QCOMPARE(panel.shownCodes(), before);
        QCOMPARE(panel.points(), 128);
        QCOMPARE(panel.waveformType(), QStringLiteral("正弦波"));
        toOpen = exactly;
        QTest::mouseClick(panel.openButton(), Qt::LeftButton);
        QVERIFY(notices.has(false, QStringLiteral("成功加载波形文件，共128个数据点")));
        // 128 codes are still accepted, so the limit itself is included.
        QCOMPARE(panel.customCodes(), QList<int>(128, 1));

        // Typed (or pasted): a text too long for 128 codes is not read; 129
        // codes are read and refused; the codes in force stay.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        // setPlainText changes the whole text at once, as pasting does, where typeData would send
        // over a million keys.
        panel.dataText()->setPlainText(QString::fromLatin1(zeros));
        QVERIFY2(
            notices.has(true, QStringLiteral("The waveform data is longer than the board's 128 "
                                             "points")),
            qPrintable(notices.describe()));
        // The field holds the long text now, but the codes in force are still the 128 ones from
        // the file.
        QCOMPARE(panel.customCodes(), QList<int>(128, 1));
        panel.dataText()->setPlainText(QString::fromLatin1(ones));
        QCOMPARE(panel.customCodes(), QList<int>(128, 1));
        QCOMPARE(panel.points(), 128);
        toOpen = oneTooMany;
        QTest::mouseClick(panel.openButton(), Qt::LeftButton);
        QVERIFY2(notices.has(true, QStringLiteral("The waveform file has 129 points; the board "
                                                  "takes at most 128")),
                 qPrintable(notices.describe()));
        // A refusal does not block the field: the next text that fits is read and applied as
        // usual.
        typeData(panel, QStringLiteral("7,8"));
        QCOMPARE(panel.customCodes(), (QList<int>{7, 8}));
        dialogs::setTestHooks({});
    }

    void englishAndAccessible() {
        // The panel is built before the language changes, so its texts must be updated in place
        // and not just chosen at construction.
        DacPanel panel(sn_, QStringLiteral("VK2410"));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.startButton()->text(), QStringLiteral("Start output"));
        QCOMPARE(panel.saveButton()->text(), QStringLiteral("Save as .txt"));
        // The type names have no English and stay as written.
        QCOMPARE(panel.typeBox()->itemText(0), QStringLiteral("正弦波"));
        QAccessibleInterface *preview = QAccessible::queryAccessibleInterface(panel.preview());
        QVERIFY(preview);
        QCOMPARE(preview->role(), QAccessible::Chart);
        QCOMPARE(preview->text(QAccessible::Name), QStringLiteral("Preview"));
        // The preview is a drawing, so its description has to say in words how many points there
        // are and the range of the codes.
        QCOMPARE(preview->text(QAccessible::Description),
                 QStringLiteral("Point count: 128, 0..4095"));
        QAccessibleInterface *up =
            QAccessible::queryAccessibleInterface(panel.supplyField()->upButton());
        QVERIFY(up);
        // The arrow's name includes the label of its field, which tells it apart from the arrows
        // of the other number fields.
        QCOMPARE(up->text(QAccessible::Name), QStringLiteral("Increase Supply voltage"));
        QCOMPARE(panel.supplyField()->edit()->accessibleName(), QStringLiteral("Supply voltage"));
    }

    // --- A network board --------------------------------------------------------

    void networkStartStop() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        startStopFlow(sn_, sim_.get());
    }

    // Stop pressed while the start is on its way waits for it: the stop is
    // the last thing the board hears, so it does not output while the panel
    // shows it stopped.
    void stopDuringStart() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        // How far the start gets before Stop is pressed differs from run to run, so several rounds
        // are made, each with a new panel and an empty trace.
        for (int round = 0; round < 5; ++round) {
            DacPanel panel(sn_, QStringLiteral("VK2410"));
            Notices notices(&panel);
            panel.show();
            sim_->clearTrace();
            QTest::mouseClick(panel.startButton(), Qt::LeftButton);
            QVERIFY(panel.stopButton()->isEnabled());
            QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
            // The click moves the panel to Stopping at once and disables both buttons, so no
            // second start or stop can be queued while the first two finish.
            QCOMPARE(panel.state(), DacPanel::State::Stopping);
            QVERIFY(!panel.startButton()->isEnabled());
            QVERIFY(!panel.stopButton()->isEnabled());
            QVERIFY(waitFor([&] { return panel.state() == DacPanel::State::Stopped; }));
            QVERIFY2(notices.has(false, QStringLiteral("DAC已停止，设备已关闭")),
                     qPrintable(notices.describe()));
            // Leaves time for a late request to reach the trace. Without the wait, a start that
            // arrived after the stop could be missed.
            QTest::qWait(50);
            const QList<Request> r = sim_->requests(sn_, kDacClass);
            QVERIFY(!r.isEmpty());
            // Only the last request is fixed. How many came before it depends on how far the start
            // had got.
            QCOMPARE(r.last().sub, 2);
            QCOMPARE(ffi::deviceUsers(sn_), 0);
        }
    }

    // Values that cannot make a waveform reach no board: the worker refuses
    // them before it opens one.
    void refusedBeforeTheBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        sim_->clearTrace();
        dac_logic::StartArgs args;
        args.sn = sn_;
        args.type = QStringLiteral("正弦波");
        args.supply = 0;
        QVariantList posted;
        // Collects what the start would post to the panel. The logic is called here directly,
        // without a panel or a worker thread, so its exceptions reach errorOf.
        const worker::Post post = [&posted](const QVariantMap &m) { posted.append(m); };
        QVERIFY(errorOf([&] {
                    dac_logic::dacStartLogic(args, post);
                }).startsWith(QStringLiteral("RangeError: 电源电压必须至少为 1 mV")));
        args.supply = 5000;
        // 3000000 us are 3000000000 ns, more than the 2147483647 that fit. The supply was put
        // right just before, so this error can only come from the interval.
        args.interval = 3000000.0;
        QVERIFY(errorOf([&] {
                    dac_logic::dacStartLogic(args, post);
                }).startsWith(QStringLiteral("RangeError: 间隔时间")));
        // Nothing was posted, no device user is counted, and after a short wait the board has seen
        // no DAC request either.
        QVERIFY(posted.isEmpty());
        QCOMPARE(ffi::deviceUsers(sn_), 0);
        QTest::qWait(50);
        QVERIFY(sim_->requests(sn_, kDacClass).isEmpty());

        // The panel's custom type without codes sends the fallback sine and shows it.
        DacPanel panel(sn_, QStringLiteral("VK2410"));
        Notices notices(&panel);
        panel.show();
        panel.typeBox()->setCurrentIndex(panel.typeBox()->findData(QStringLiteral("自定义")));
        emit panel.typeBox()->activated(panel.typeBox()->currentIndex());
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.state() == DacPanel::State::Running; }));
        // The panel has to show what was sent, not an empty list: the fallback sine with 128
        // points up to 3300 mV on the 5000 mV supply.
        QCOMPARE(panel.shownCodes(), dac_waveform::generateSineWave(128, 0, 3300, 5000));
        QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.state() == DacPanel::State::Stopped; }));
    }

    // --- The other transports -------------------------------------------------

    void otherTransports_data() {
        // These boards have numbers next to the network board's own. The flag has to match the one
        // in main, which leads the fresh process to startStopFlow.
        vkt_test::addTransportRows({sn_ + 1}, {sn_ + 2}, QStringLiteral("--board-child"));
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }

    void closeFailureKeepsStop() {
        QByteArray out;
        // The scripted library is used in a process of its own, so this one keeps the real
        // library. The child's output becomes the message if it fails.
        QVERIFY2(analog_test::runWithLibrary(QStringLiteral(VKT_FAKE_LIBRARY),
                                             QStringLiteral("--fake-child"), &out),
                 out.constData());
    }
};

// Runs in the child process on the scripted library, where any call can be told which result to
// give and calls can be counted. This reaches failures that a working board would not produce.
class FakeChild : public analog_test::ScriptedChild {
    Q_OBJECT

  private slots:
    void initTestCase() { QVERIFY(begin()); }

    void closeFailsAfterStart() {
        // fake() finds a function of the library by name, so the type given must match that
        // function's real signature; the compiler cannot check it.
        fake<void (*)(const char *, int)>("fake_set_result")("Device_Close", -13107);
        DacPanel panel(7300, QStringLiteral("VK2410"));
        Notices notices(&panel);
        panel.show();
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.state() != DacPanel::State::Starting; }));
        // The output was started before the close failed, so the panel must show Running and keep
        // Stop enabled. Otherwise the user could not end an output that is really there.
        QCOMPARE(panel.state(), DacPanel::State::Running);
        QVERIFY(panel.stopButton()->isEnabled());
        // The whole list is compared, which fixes the order as well: the green notice of the start
        // first, then the red one of the close, and nothing else.
        QCOMPARE(
            notices.all(),
            (QList<QPair<bool, QString>>{
                {false, QStringLiteral("DAC输出已开始")},
                {true,
                 QStringLiteral(
                     "关闭设备时发生错误: Exception: Device_Close error: Exception: -13107")}}));
        QCOMPARE(fake<int (*)(const char *)>("fake_calls")("DAC_Start"), 1);
    }

    void startFailureShowsStopped() {
        // The previous test left a failing Device_Close and one counted DAC_Start. Both have to be
        // gone for the counts at the end to hold.
        fake<void (*)()>("fake_reset")();
        fake<void (*)(const char *, int)>("fake_set_result")("DAC_Init", -17000);
        DacPanel panel(7301, QStringLiteral("VK2410"));
        Notices notices(&panel);
        panel.show();
        QTest::mouseClick(panel.startButton(), Qt::LeftButton);
        QVERIFY(waitFor([&] { return panel.state() != DacPanel::State::Starting; }));
        QCOMPARE(panel.state(), DacPanel::State::Stopped);
        QVERIFY2(
            notices.has(
                true, QStringLiteral("DAC输出失败: Exception: DAC_Init error: Exception: -17000")),
            qPrintable(notices.describe()));
        // After a failed init the output is never started, but the device that was opened is still
        // closed, exactly once.
        QCOMPARE(fake<int (*)(const char *)>("fake_calls")("DAC_Start"), 0);
        QCOMPARE(fake<int (*)(const char *)>("fake_calls")("Device_Close"), 1);
    }
    void cleanup() { QVERIFY(noWorkerThreads()); }
};

int main(int argc, char **argv) {
    // Without a flag the program runs TestDacPanel, which starts it again with one of the two
    // flags below for a child run. The board child passes nullptr for the Sim, so startStopFlow
    // skips its trace checks there, and noWorkerThreads is checked afterwards.
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestDacPanel>(
        argc, argv,
        {vkt_test::boardChild(QStringLiteral("--board-child"),
                              [](int sn, const QString &) { startStopFlow(sn, nullptr); },
                              {.after = noWorkerThreads}),
         vkt_test::plainChild<FakeChild>(QStringLiteral("--fake-child"))});
}

#include "test_dac_panel.moc"
