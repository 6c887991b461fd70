// The frame every bus panel is built on: option lists from the feature list,
// the loading and failure views, the status line, the option dropdowns.
#include "l10n/l10n.h"
#include "utils/app_log.h"
#include "widgets/common/bus_options.h"
#include "widgets/common/bus_panel_frame.h"
#include "widgets/common/option_dropdown.h"
#include "widgets/common/option_field.h"
#include "widgets/common/status_line.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// Exercises the shared bus panel code at three levels: the loader called directly on JSON bytes, a
// minimal Panel subclass that loads from a file through the event loop, and the status line and
// dropdown widgets. Loader tests are table driven: a `_data` slot fills rows and the slot of the
// same name runs once per row. Panel tests construct a Panel, which starts loading at once, and
// must call waitLoaded before they look at the outcome. The interface language is shared by all
// tests, so those that switch it to English rely on cleanup to put Chinese back.
const QStringList kIicLabels = {"通道索引", "主从模式", "内部上拉",
                                "地址长度", "时钟频率", "数据格式"};

// The smallest panel: a label showing how often its lists arrived.
class Panel : public BusPanelFrame {
  public:
    // The setup function has to be static because it runs in the base initialiser, before any
    // Panel member exists. Loading starts last, in the body, when the counters are initialised and
    // virtual calls already reach the overrides below; from a base constructor they would not.
    Panel(const QString &model, const QString &path) : BusPanelFrame(7, model, setup(path)) {
        content = new QLabel(QStringLiteral("working"));
        setWorkingView(content);
        startLoading();
    }
    static Setup setup(const QString &path) {
        Setup s;
        s.featureKey = QStringLiteral("iic");
        s.busName = QStringLiteral("IIC");
        s.labels = kIicLabels;
        // An empty path leaves the default list path of Setup in place; tests that pass QString()
        // therefore read the shipped feature list.
        if (!path.isEmpty()) s.featureListPath = path;
        return s;
    }
    QLabel *content = nullptr;
    int loads = 0;
    int retranslations = 0;

  protected:
    void optionsLoaded() override { ++loads; }
    // Counted so that failureViewInEnglish can require exactly one call for one language switch.
    void retranslate() override { ++retranslations; }
};

// Runs the event loop in 5 ms slices until loading ends or 10 seconds pass. True only means that
// loading ended: a failed load also returns true, so callers check view() afterwards.
bool waitLoaded(const BusPanelFrame &p) {
    QElapsedTimer t;
    t.start();
    while (p.isLoading() && t.elapsed() < 10000) QTest::qWait(5);
    return !p.isLoading();
}

}  // namespace

class TestBusFrame : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // The static counter gives each call its own file, features_1.json, features_2.json and so on,
    // so no test reads another's list. QFile flushes and closes when it goes out of scope, which
    // puts the bytes on disk before the caller uses the path.
    QString writeList(const QByteArray &json) {
        static int n = 0;
        const QString path = dir_.filePath(QStringLiteral("features_%1.json").arg(++n));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        f.write(json);
        return path;
    }

  private slots:
    // Runs once before all tests. Without a valid directory neither the lists nor the log would
    // have a place to go.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        AppLog::setDirectoryForTesting(dir_.path());
    }
    // Runs after every test and every data row, even a failed one, so the Chinese texts compared
    // elsewhere do not depend on test order.
    void cleanup() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }

    // The loader alone, on texts of its own.
    void loader_data() {
        // Values streamed into each row must follow this column order and these exact types.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("error");  // "" for success
        const QByteArray good =
            R"([{"model":"VK2410","functions":{"iic":{"args":{"通道索引":"0, 1,,2 ","数据格式":"十六进制"}}}}])";
        // Trimming and ignoring case turn " vk2410 " into a match for VK2410.
        QTest::newRow("case and blanks") << good << " vk2410 "
                                         << "";
        QTest::newRow("no entry") << good << "VK9999"
                                  << "未找到设备 VK9999 的配置信息";
        QTest::newRow("no functions") << QByteArray(R"([{"model":"VK2410"}])") << "VK2410"
                                      << "设备 VK2410 的功能配置不完整";
        // An explicit null is reported just like a missing "functions" key.
        QTest::newRow("null functions")
            << QByteArray(R"([{"model":"VK2410","functions":null}])") << "VK2410"
            << "设备 VK2410 的功能配置不完整";
        QTest::newRow("no iic") << QByteArray(R"([{"model":"VK2410","functions":{"spi":{}}}])")
                                << "VK2410"
                                << "设备 VK2410 不支持IIC功能";
        QTest::newRow("no args") << QByteArray(R"([{"model":"VK2410","functions":{"iic":{}}}])")
                                 << "VK2410"
                                 << "设备 VK2410 的IIC功能配置不完整";
        // The rows that end in this error give only its beginning; the test compares with
        // startsWith, so the detail after the colon is left open.
        QTest::newRow("not an array") << QByteArray(R"({"model":"VK2410"})") << "VK2410"
                                      << "读取设备配置文件失败: ";
        QTest::newRow("syntax error") << QByteArray("[{") << "VK2410"
                                      << "读取设备配置文件失败: ";
        // One array among the values fails the whole load, although the model, bus and args were
        // all found.
        QTest::newRow("value not text")
            << QByteArray(R"([{"model":"VK2410","functions":{"iic":{"args":{"通道索引":[0,1]}}}}])")
            << "VK2410"
            << "读取设备配置文件失败: ";
        // A board whose model carries " App" finds its entry as its cards do.
        QTest::newRow("app ending") << good << "VK2410 App"
                                    << "";
    }
    void loader() {
        QFETCH(QByteArray, json);
        QFETCH(QString, model);
        QFETCH(QString, error);
        const bus::OptionLoad r =
            bus::loadOptions(json, model, QStringLiteral("iic"), QStringLiteral("IIC"), kIicLabels);
        if (error.isEmpty()) {
            QVERIFY2(r.ok, qPrintable(r.errorText()));
            // All six labels get an entry although the JSON names only two. The size check matters
            // because value() would also return an empty list for a label that is absent from the
            // map.
            QCOMPARE(r.options.size(), kIicLabels.size());
            // "0, 1,,2 " splits at the commas into "0", " 1", "" and "2 "; trimming and dropping
            // the blank leaves three items.
            QCOMPARE(r.options.value("通道索引"), QStringList({"0", "1", "2"}));
            QCOMPARE(r.options.value("数据格式"), QStringList({"十六进制"}));
            QCOMPARE(r.options.value("时钟频率"), QStringList());  // missing label
            QVERIFY(r.args.contains("通道索引"));
            return;
        }
        QVERIFY(!r.ok);
        QVERIFY2(r.errorText().startsWith(error), qPrintable(r.errorText()));
    }

    // The UART loader looks further by containment (case kept) when the
    // shared pass finds no entry with "functions"; the others do not.
    void uartLoaderLooksFurther_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("featureKey");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("outcome");  // the first baud rate, or the error
        // Adjacent raw strings join into one JSON text. The entry offers both uart and iic, so the
        // rows below differ only in how the model is looked up.
        const QByteArray x100 =
            R"([{"model":"X100","functions":{"uart":{"args":{"波特率":"9600"}},)"
            R"("iic":{"args":{}}}}])";
        QTest::newRow("model contains the entry's") << x100 << "uart"
                                                    << "X100-PRO"
                                                    << "9600";
        // Containment works in both directions: here the requested X1 is part of the entry's X100.
        QTest::newRow("entry's contains the model") << x100 << "uart"
                                                    << "X1"
                                                    << "9600";
        // Fails both passes: ignoring case, x100-pro is still not equal to X100, and the
        // containment pass respects case.
        QTest::newRow("case kept") << x100 << "uart"
                                   << "x100-pro"
                                   << "未找到设备 x100-pro 的配置信息";
        QTest::newRow("shared pass ignores case") << x100 << "uart"
                                                  << " x100 "
                                                  << "9600";
        QTest::newRow("I2C does not look further") << x100 << "iic"
                                                   << "X100-PRO"
                                                   << "未找到设备 X100-PRO 的配置信息";
        // The same gap gives "configuration incomplete" for iic in loader_data; for uart the
        // device counts as not found.
        QTest::newRow("exact entry without functions")
            << QByteArray(R"([{"model":"X100"}])") << "uart"
            << "X100"
            << "未找到设备 X100 的配置信息";
        // The longer X100-PRO entry contains X100 and has a baud rate, yet the result is still
        // "not found" and not 115200.
        QTest::newRow("exact entry without functions, a longer one has them")
            << QByteArray(R"([{"model":"X100"},{"model":"X100-PRO","functions":)"
                          R"({"uart":{"args":{"波特率":"115200"}}}}])")
            << "uart"
            << "X100"
            << "未找到设备 X100 的配置信息";
        // An unquoted JSON number is accepted and becomes the text "115200", unlike the array in
        // loader_data, which fails the load.
        QTest::newRow("a number as its text")
            << QByteArray(R"([{"model":"X100","functions":{"uart":{"args":{"波特率":115200}}}}])")
            << "uart"
            << "X100"
            << "115200";
    }
    void uartLoaderLooksFurther() {
        QFETCH(QByteArray, json);
        QFETCH(QString, featureKey);
        QFETCH(QString, model);
        QFETCH(QString, outcome);
        const QString label = QStringLiteral("波特率");
        const bus::OptionLoad r =
            bus::loadOptions(json, model, featureKey, featureKey.toUpper(), {label});
        // One column serves both results. A row that expects an error but loads is still caught,
        // because its first baud rate is then compared with the error text.
        if (!r.ok) {
            QCOMPARE(r.errorText(), outcome);
            return;
        }
        // value(0) yields an empty string for an empty list, so a missing item fails the
        // comparison instead of stopping the program.
        QCOMPARE(r.options.value(label).value(0), outcome);
    }

    // The EEPROM loader keeps its channel and clock items as they stand.
    void eepromItemsStandAsWritten() {
        // Uses the same channel text as loader_data, where iic gives three clean items; here the
        // blank item and the spaces survive, giving four.
        const bus::OptionLoad r = bus::loadOptions(
            R"([{"model":"VK1","functions":{"eeprom":{"args":{"通道索引":"0, 1,,2 ","时钟频率":"100KHz"}}}}])",
            "VK1", "eeprom", "EEPROM", {"通道索引", "时钟频率", "没有"});
        QVERIFY(r.ok);
        QCOMPARE(r.options.value("通道索引"), QStringList({"0", " 1", "", "2 "}));
        QCOMPARE(r.options.value("时钟频率"), QStringList({"100KHz"}));
        QCOMPARE(r.options.value("没有"), QStringList());
    }

    void loaderFailuresInEnglish() {
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        const bus::OptionLoad r =
            bus::loadOptions(R"([{"model":"VK2410","functions":{"spi":{}}}])", "VK2410",
                             QStringLiteral("iic"), QStringLiteral("IIC"), kIicLabels);
        // The bus name passed in is "IIC", but the English message calls it I2C.
        QCOMPARE(r.errorText(), QStringLiteral("Device VK2410 does not support I2C"));
    }

    void helpers() {
        // The first occurrence of each item stays in place and later ones are dropped.
        QCOMPARE(bus::withoutRepeats({"1", "2", "1", "3", "2"}), QStringList({"1", "2", "3"}));
        QCOMPARE(bus::offeredSelection({"a", "b"}, "b"), QStringLiteral("b"));
        QCOMPARE(bus::offeredSelection({"a", "b"}, "c"), QStringLiteral("a"));
        // With nothing on offer the wanted selection is returned unchanged, not cleared.
        QCOMPARE(bus::offeredSelection({}, "c"), QStringLiteral("c"));
    }

    // The shipped list: a known model loads, its lists in file order.
    void shippedListLoads() {
        Panel p(QStringLiteral("vk2410"), QString());
        // Checked before any events are processed: the constructor must leave the panel on the
        // loading view.
        QCOMPARE(p.view(), BusPanelFrame::View::Loading);
        QVERIFY(waitLoaded(p));
        QCOMPARE(p.view(), BusPanelFrame::View::Working);
        QCOMPARE(p.loads, 1);
        QCOMPARE(p.optionList("地址长度"), QStringList({"7bit", "10bit"}));
        QCOMPARE(p.optionList("没有"), QStringList());
        QVERIFY(!p.statusLine()->isShown());
    }

    // A model without the bus: the failure view, and "重新加载" loads again
    // (the spinner first, then the same outcome).
    void failureViewAndReload() {
        const QString path = writeList(R"([{"model":"VK2410","functions":{"spi":{"args":{}}}}])");
        Panel p(QStringLiteral("VK2410"), path);
        p.resize(600, 400);
        p.show();
        // The spy has to be attached before waitLoaded processes events, or the first loadFinished
        // would be missed.
        QSignalSpy finished(&p, &BusPanelFrame::loadFinished);
        QVERIFY(waitLoaded(p));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].toBool(), false);
        QCOMPARE(p.view(), BusPanelFrame::View::Failure);
        QCOMPARE(p.failureLineText(), QStringLiteral("无法加载设备 VK2410 的IIC配置"));
        QVERIFY(p.reloadButton()->isVisible());
        QCOMPARE(p.reloadButton()->text(), QStringLiteral("重新加载"));
        // The failure view names device and bus, while the status line holds the loader's own
        // reason behind a prefix.
        QCOMPARE(p.statusLine()->message(),
                 QStringLiteral("加载配置失败: 设备 VK2410 不支持IIC功能"));
        QVERIFY(p.statusLine()->isError());
        QVERIFY(!p.statusLine()->isVisible());  // belongs to the working view

        // The file now serves the model: the reload shows the working view.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(R"([{"model":"VK2410","functions":{"iic":{"args":{"通道索引":"0"}}}}])");
        // Closing flushes the new list to disk; the reload would otherwise risk reading a
        // truncated file.
        f.close();
        p.reloadButton()->setFocus();
        // Space presses a focused button, so this also covers reloading by keyboard. The next
        // check expects the loading view at once, before the event loop runs.
        QTest::keyClick(p.reloadButton(), Qt::Key_Space);
        QCOMPARE(p.view(), BusPanelFrame::View::Loading);
        QVERIFY(waitLoaded(p));
        // The count is cumulative: one finish from the first load and one from the reload.
        QCOMPARE(finished.count(), 2);
        QCOMPARE(p.view(), BusPanelFrame::View::Working);
        QVERIFY(p.content->isVisible());
        QCOMPARE(p.optionList("通道索引"), QStringList({"0"}));
    }

    void failureViewInEnglish() {
        Panel p(QStringLiteral("VK9999"), QString());
        QVERIFY(waitLoaded(p));
        QCOMPARE(p.view(), BusPanelFrame::View::Failure);
        // Switched after the failure is already on screen, so the existing line and button must
        // change their text without a new load.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(p.failureLineText(), QStringLiteral("Cannot load I2C settings for device VK9999"));
        QCOMPARE(p.reloadButton()->text(), QStringLiteral("Reload"));
        QCOMPARE(p.retranslations, 1);
    }

    // The status line: plain text over the panel's foot, the close button,
    // and timers that are never cancelled: a success shown 4 seconds after an
    // error goes when the error's 5 seconds are up.
    void statusLine() {
        Panel p(QStringLiteral("VK2410"), QString());
        p.resize(700, 500);
        p.show();
        QVERIFY(waitLoaded(p));
        StatusLine *line = p.statusLine();
        p.showErrorStatus(QStringLiteral("<b>board</b> text"));
        QVERIFY(line->isVisible());
        QVERIFY(line->isError());
        QCOMPARE(line->message(), QStringLiteral("<b>board</b> text"));
        const QList<QLabel *> labels = line->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *l) {
            // Both conditions are needed: a QLabel left on its default automatic format would
            // render this text as bold markup while text() stayed the same.
            return l->text() == QStringLiteral("<b>board</b> text") &&
                   l->textFormat() == Qt::PlainText;
        }));
        // Laid over the panel's foot.
        QVERIFY(line->geometry().bottom() > p.height() / 2);
        QTest::mouseClick(line->closeButton(), Qt::LeftButton);
        QVERIFY(!line->isShown());
        QVERIFY(!line->isVisible());

        QElapsedTimer t;
        t.start();
        p.showErrorStatus(QStringLiteral("at second 0"));
        QTest::qWait(4000);
        QVERIFY(line->isShown());
        p.showSuccessStatus(QStringLiteral("at second 4"));
        QVERIFY(!line->isError());
        // The newer success would last until second 7 on its own timer (4 + 3), but the error's
        // timer hides it at about second 5. The wait reaches to second 8, so a late hide ends the
        // wait normally and is then caught by the 6500 ms limit.
        QTRY_VERIFY_WITH_TIMEOUT(!line->isShown(), 4000);
        // (Timers of seconds may fire a few percent early, and late under load.)
        QVERIFY2(t.elapsed() >= 4700, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(t.elapsed() < 6500, "the error's timer did not hide the newer success");
        // A success alone goes after its 3 seconds (once the success's own
        // timer above has run out too).
        QTest::qWait(int(qMax<qint64>(0, 7300 - t.elapsed())));
        t.restart();
        p.showSuccessStatus(QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(!line->isShown(), 5000);
        // The nominal time is 3 seconds; the lower bound leaves room for a timer that fires early.
        QVERIFY(t.elapsed() >= 2500);
    }

    void reportReply() {
        Panel p(QStringLiteral("VK2410"), QString());
        QVERIFY(waitLoaded(p));
        // An "error" entry returns false, and its text replaces {0} in the failure template.
        QVERIFY(
            !p.reportReply({{"error", "IIC写入失败: -16001"}}, "写入成功", "写入数据失败: {0}"));
        QCOMPARE(p.statusLine()->message(), QStringLiteral("写入数据失败: IIC写入失败: -16001"));
        QVERIFY(p.statusLine()->isError());
        // The caller's success text is shown; the value stored under "success", here "x", is not.
        QVERIFY(p.reportReply({{"success", "x"}}, "清空", "写入数据失败: {0}"));
        QCOMPARE(p.statusLine()->message(), QStringLiteral("清空"));
        QVERIFY(!p.statusLine()->isError());
        // Any other map shows nothing.
        p.statusLine()->dismiss();
        // False therefore does not always mean that an error was shown.
        QVERIFY(!p.reportReply({{"type", "progress"}}, "清空", "写入数据失败: {0}"));
        QVERIFY(!p.statusLine()->isShown());
    }

    // Items hold source texts and show their translation; a choice stores
    // the source text in either language.
    void dropdownItems() {
        // Created on the heap because it is handed to the field, and the field is the only object
        // this test deletes.
        auto *ddp = new OptionDropdown;
        OptionDropdown &dd = *ddp;
        auto *field = new OptionField(QStringLiteral("内部上拉:"), ddp);
        dd.setOptions({"使能", "禁止", "十六进制"}, QStringLiteral("禁止"));
        QCOMPARE(dd.currentSource(), QStringLiteral("禁止"));
        QCOMPARE(dd.accessibleName(), QStringLiteral("内部上拉:"));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        dd.retranslate();
        field->retranslate();
        QCOMPARE(dd.itemText(0), QStringLiteral("Enable"));
        // A text without a translation is shown as its source text.
        QCOMPARE(dd.itemText(2), QStringLiteral("十六进制"));
        QCOMPARE(dd.accessibleName(), QStringLiteral("Internal pull-up:"));
        QSignalSpy chosen(&dd, &OptionDropdown::sourceChosen);
        dd.setFocus();
        // Emits the combo box signal that a user's choice would emit. Setting the index from code
        // does not emit it.
        dd.activated(0);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen[0][0].toString(), QStringLiteral("使能"));
        // A selection that is not offered shows the first option; none for an empty list.
        dd.setOptions({"a", "b"}, QStringLiteral("c"));
        // The same fallback as bus::offeredSelection, except that an empty list below leaves no
        // selection instead of keeping "c".
        QCOMPARE(dd.currentSource(), QStringLiteral("a"));
        dd.setOptions({}, QStringLiteral("c"));
        QCOMPARE(dd.currentIndex(), -1);
        QCOMPARE(dd.currentSource(), QString());
        QVERIFY(!dd.setCurrentSource(QStringLiteral("c")));
        delete field;
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the definition.
QTEST_MAIN(TestBusFrame)
#include "test_bus_frame.moc"
