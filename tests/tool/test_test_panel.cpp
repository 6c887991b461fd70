// The test panel and the panel openers: the cards a board's model gets from
// the shipped feature list, the screens of a model the list does not serve,
// cards without an opener, the firmware check of power-on PWM, keyboard and
// screen-reader access, and the rule every panel tab follows in the real tab
// work area (one tab per id, an open tab is shown again wherever it is,
// nothing without a work area, failures only in the tool log).
#include "support/log_capture.h"

#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "screens/panel_registrations.h"
#include "utils/app_log.h"
#include "widgets/common/feature_list.h"
#include "widgets/common/panel_openers.h"
#include "widgets/device_info/device_info_tab.h"
#include "widgets/tab_manager/tab_work_area.h"
#include "widgets/test_panel/card_grid_layout.h"
#include "widgets/test_panel/function_card_button.h"
#include "widgets/test_panel/test_panel.h"
#include "widgets/test_panel/test_panel_opener.h"

#include "../sim/sim_netns.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <stdexcept>

using vkt::features::Json;
namespace features = vkt::features;

namespace {

// Printed as the reason for skipping when the test runs in the ordinary network.
const char kNotInTestNetwork[] =
    "not inside the private test network (run it through scripts/test or run_in_netns)";

// Read from the source tree, so the tests see the list as it is shipped. The macro has to be a
// string literal for QStringLiteral to take it.
const QString kFeatureFile = QStringLiteral(VKT_SOURCE_DIR) +
                             QStringLiteral("/velkorin_tools/assets/config/device_features.json");

// The firmware number has the major version in the top byte, the minor one in the next and the
// patch in the low 16 bits, so the default 0x04060000 is 4.6.0 and passes the check for 3.6.0. The
// version text is a plain "x", so a check that read the text instead of the number would show up.
DeviceInfo board(const QString &model, std::int64_t firmware = 0x04060000, int sn = 1234567) {
    DeviceInfo d;
    d.sn = sn;
    d.deviceType = kDeviceTypeNetwork;
    d.model = model;
    d.firmwareVersion = QStringLiteral("x");
    d.firmwareVersionNumber = firmware;
    return d;
}

// The "functions" keys of the shipped entry of `model`, in file order.
QStringList shippedKeys(const QString &model) {
    // An unreadable file and an unknown model both give an empty list, so callers have to check
    // for that before comparing.
    QFile f(kFeatureFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // The test of the card order depends on Json keeping the members of an object in file order.
    const Json entries = Json::parse(f.readAll().toStdString());
    for (const Json &entry : entries)
        if (entry.value("model", std::string()) == model.toStdString()) {
            QStringList keys;
            for (const auto &[key, value] : entry["functions"].items())
                keys << QString::fromStdString(key);
            return keys;
        }
    return {};
}

// The keys in the order in which the panel holds its cards, ready to compare with a list.
QStringList keysOf(const TestPanel &panel) {
    QStringList keys;
    for (FunctionCardButton *c : panel.cards()) keys << c->key();
    return keys;
}

// Openers that only record what they were asked to open.
struct Recorder {
    // keys and devices grow together: the opener for keys[i] was called with devices[i].
    QStringList keys;
    QList<DeviceInfo> devices;
    QStringList registered;

    // Puts a recording opener on each key the program dispatches, apart from the shell's own, so
    // clicking a card leaves a note here instead of building a panel.
    void registerAll() {
        for (const QString &key : features::dispatchKeys()) {
            if (key == QLatin1String("device_info")) continue;  // the shell's own, kept
            // The opener keeps a pointer to this recorder while the registry lasts for the whole
            // process, so the recorder has to take its openers back before it goes.
            registerPanelOpener(key, [this, key](const DeviceInfo &d) {
                keys << key;
                devices << d;
            });
            registered << key;
        }
    }
    // Registering an empty function removes an opener. It does not bring back an earlier one,
    // which is the reason registerAll() leaves out "device_info".
    ~Recorder() {
        for (const QString &key : std::as_const(registered)) registerPanelOpener(key, {});
    }
};

// A panel in a window of its own, on screen.
struct Shown {
    // Tests declare the recorder before this, so the panel is destroyed first and its cards never
    // outlive the openers they call.
    std::unique_ptr<TestPanel> panel;
    explicit Shown(TestPanel *p) : panel(p) {
        panel->resize(800, 600);
        panel->show();
    }
};

// Returns the whole log so far, across tests. A check that nothing was written therefore compares
// the text before and after, and does not expect it to be empty.
QString readLog() {
    QFile f(AppLog::filePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// Old cards and closed dialogs may be deleted later rather than at once. Three rounds also catch
// deletions that the earlier rounds set off.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

}  // namespace

// The tests share three things that outlast a single one: the registry of openers, the language
// and the log file. Recorder and the scope guard restore the first, init() and cleanup() the
// second, and the third only grows.
class TestTestPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Numbers the written lists, so two lists in one test never overwrite each other.
    int files_ = 0;

    // A feature list of our own, for what the shipped one does not show.
    QString writeList(const QByteArray &bytes) {
        const QString path = dir_.filePath(QStringLiteral("list%1.json").arg(++files_));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return {};
        // The file is closed when f goes out of scope on return, so the bytes are on disk before a
        // panel reads them.
        f.write(bytes);
        return path;
    }
    QString writeList(const Json &entries) {
        return writeList(QByteArray::fromStdString(entries.dump()));
    }

    // Builds one entry of a feature list in which the name of each function is its key and the
    // description is "d". Tests can then tell where a text on a card came from.
    static Json entry(const char *model, std::initializer_list<const char *> keys) {
        // Starts with an empty object, so an entry without keys has "functions": {} and not null.
        // The test of a model without functions needs that difference.
        Json e{{"model", model}, {"functions", Json::object()}};
        for (const char *key : keys)
            e["functions"][key] =
                Json{{"function", key}, {"name", key}, {"description", "d"}, {"icon", "io"}};
        return e;
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Set before anything is logged, so the tests read a log of their own and leave the user's
        // alone.
        AppLog::setDirectoryForTesting(dir_.filePath(QStringLiteral("log")));
        registerShellPanels();  // as the start-up does
    }
    void init() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }
    // Widgets waiting to be deleted go first; otherwise they would still be alive in the next
    // test, one of which looks through all widgets.
    void cleanup() {
        settle();
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
    }

    // --- the cards a model gets --------------------------------------------

    void cardsOfShippedModels_data() {
        // "model" is the name as the board reports it, "entry" the name it should be found under.
        // The last two rows check that blanks are trimmed and an ending "App" is dropped in either
        // case of letters.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("entry");
        QTest::newRow("gpio board, every card") << "VK2410"
                                                << "VK2410";
        QTest::newRow("dio board") << "VK2704"
                                   << "VK2704";
        QTest::newRow("' App' cut off") << "VK2410 App"
                                        << "VK2410";
        QTest::newRow("blanks around, ' APP' cut off") << "  VK2760 APP \t"
                                                       << "VK2760";
    }
    // Compares the cards with the keys read straight from the shipped file, so the test need not
    // be changed when a function is added there.
    void cardsOfShippedModels() {
        QFETCH(QString, model);
        QFETCH(QString, entry);
        Recorder openers;
        openers.registerAll();
        TestPanel panel(board(model));
        QCOMPARE(panel.view(), TestPanel::View::Cards);
        // The list is read while the panel is being built, so there is nothing to wait for.
        QVERIFY(!panel.isLoading());
        QCOMPARE(panel.errorText(), QString());

        const QStringList expected = shippedKeys(entry);
        // Without this check a model missing from the file would give two empty lists, which
        // compare equal.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(keysOf(panel), expected);  // file order, not sorted or grouped
        for (FunctionCardButton *c : panel.cards()) {
            QVERIFY2(c->isEnabled(), qPrintable(c->key()));
            QCOMPARE(c->text(), c->card().name);
            // A function without a description gets a fixed text rather than an empty tooltip.
            QCOMPARE(c->tooltipText(),
                     c->card().hasDescription ? c->card().description : QStringLiteral("暂无描述"));
            QVERIFY2(!c->icon().isNull(), qPrintable(c->key()));
        }
        // The panel holds the board as it came, blanks included.
        QCOMPARE(panel.device().model, model);
    }

    void cardsOfTheGpioBoardInOrder() {
        // The 32-pin board shows all its functions, device settings between
        // the pins and the buses, as the list orders them.
        Recorder openers;
        openers.registerAll();
        TestPanel panel(board(QStringLiteral("VK2410")));
        // The keys are written out here instead of being read from the file, so a change of order
        // in the shipped list itself is noticed too.
        QCOMPARE(
            keysOf(panel),
            QStringList({"gpio_32", "port_level", "poweron_gpio_32", "poweron_pwm", "editSn",
                         "device_info", "iap", "net_config", "mqtt_config", "io_speed", "link_uart",
                         "pwm", "adc", "dac", "iic", "eeprom", "spi", "uart", "mipi_rffe"}));
        QCOMPARE(panel.card("iap")->tooltipText(), QStringLiteral("暂无描述"));
        QCOMPARE(panel.card("device_info")->tooltipText(),
                 QStringLiteral("查看硬件版本、软件版本和序列号"));
    }

    void cardsFollowTheLanguage() {
        Recorder openers;
        openers.registerAll();
        // Takes the opener away again, to see that the name of a card without one is translated as
        // well.
        registerPanelOpener(QStringLiteral("adc"), {});
        TestPanel panel(board(QStringLiteral("VK2410")));
        // The buttons are fetched before the language changes and used after it, so the panel has
        // to give them new texts and not replace them.
        FunctionCardButton *gpio = panel.card("gpio_32");
        FunctionCardButton *iap = panel.card("iap");
        FunctionCardButton *adc = panel.card("adc");
        QCOMPARE(gpio->text(), QStringLiteral("数字IO"));

        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(gpio->text(), QStringLiteral("Digital IO"));
        QCOMPARE(gpio->accessibleName(), QStringLiteral("Digital IO"));
        QCOMPARE(iap->tooltipText(), QStringLiteral("No description"));
        // The expected name comes from the translation table, so this holds whatever the English
        // wording is.
        QCOMPARE(adc->accessibleName(), l10n::tr("ADC读取"));

        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QCOMPARE(gpio->text(), QStringLiteral("数字IO"));
        QCOMPARE(iap->tooltipText(), QStringLiteral("暂无描述"));
    }

    void cardsInTheGrid() {
        // Cells at most 150 wide, 12 apart, 0.82 as wide as high, 24 margin.
        Recorder openers;
        openers.registerAll();
        Shown shown(new TestPanel(board(QStringLiteral("VK2410"))));
        QVERIFY(QTest::qWaitForWindowExposed(shown.panel.get()));
        const QList<FunctionCardButton *> cards = shown.panel->cards();
        QVERIFY(cards.size() > 3);
        const QRect a = cards[0]->geometry();
        const QRect b = cards[1]->geometry();
        QVERIFY(a.width() <= CardGridLayout::kMaxCellWidth);
        // Height is width divided by 0.82: a cell 123 wide is 150 high. One pixel is allowed for
        // rounding.
        QVERIFY(qAbs(a.height() - a.width() / CardGridLayout::kAspectRatio) <= 1.0);
        QCOMPARE(a.topLeft(), QPoint(CardGridLayout::kMargin, CardGridLayout::kMargin));
        // QRect::right() is the last pixel inside the rectangle, hence the extra 1. A card at 24
        // with a width of 100 ends at 123; with a gap of 12 the next one starts at 136, and 136 -
        // 123 - 1 = 12.
        QCOMPARE(b.left() - a.right() - 1, CardGridLayout::kSpacing);
        QCOMPARE(b.top(), a.top());
        // Cards are laid out row by row, so the card at this index is the first of the second row.
        // The width comes from the widget that holds the cards, less the margin on both sides.
        const int columns = CardGridLayout::columnCount(cards[0]->parentWidget()->width() -
                                                        2 * CardGridLayout::kMargin);
        QCOMPARE(cards[columns]->geometry().top() - a.bottom() - 1, CardGridLayout::kSpacing);
        QCOMPARE(cards[columns]->geometry().left(), a.left());

        // The column count keeps every cell within the largest width.
        for (int width : {1, 150, 151, 161, 162, 163, 500, 1000}) {
            // The widths around 150 are the delicate ones. At 151 a single cell would be too wide,
            // while two cells with a gap of 12 between them get at most 69 each.
            const QSize cell = CardGridLayout::cellSize(width);
            QVERIFY2(cell.width() <= CardGridLayout::kMaxCellWidth,
                     qPrintable(QString::number(width)));
            const int n = CardGridLayout::columnCount(width);
            // Rounding must not push the last column out of the row. The qMax() allows for the
            // smallest width, where a cell still needs one pixel.
            QVERIFY(n * cell.width() + (n - 1) * CardGridLayout::kSpacing <= qMax(width, 1));
        }
    }

    void longNamesAndMissingPictures() {
        // One card has a name too long for two lines and a picture file that does not exist; the
        // other is an ordinary card to compare with.
        const Json list = Json::array(
            {Json{{"model", "VX1"},
                  {"functions",
                   {{"gpio_16",
                     {{"function", "gpio_16"},
                      {"name",
                       "一个非常非常长的功能名称，用来看看卡片上最多两行的名字是不是会被截断并以省"
                       "略号结束"},
                      {"icon", "assets/icons/not_there.svg"}}},
                    {"uart", {{"function", "uart"}, {"name", "UART"}, {"icon", "uart"}}}}}}});
        Recorder openers;
        openers.registerAll();
        // Listens before the panel is built, so a message logged during construction is caught.
        LogCapture log;
        Shown shown(new TestPanel(board(QStringLiteral("VX1")), writeList(list)));
        QVERIFY(QTest::qWaitForWindowExposed(shown.panel.get()));
        FunctionCardButton *card = shown.panel->card("gpio_16");
        const QStringList lines = card->nameLines();
        QCOMPARE(lines.size(), 2);
        // 0x2026 is the single ellipsis character, not three dots.
        QVERIFY2(lines[1].endsWith(QChar(0x2026)), qPrintable(lines[1]));
        // The picture that cannot be loaded is logged; the keyword picture stands in.
        QVERIFY(log.contains(QStringLiteral("SVG加载失败: ")));
        QVERIFY(!card->icon().isNull());
        QCOMPARE(shown.panel->card("uart")->nameLines(), QStringList{"UART"});
    }

    // --- the screens of a model the list does not serve ---------------------

    void modelsWithoutEntry_data() {
        // "shown" is the model as it appears in the message, after trimming and joining lines.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("shown");
        QTest::newRow("unknown") << "VK9999"
                                 << "VK9999";
        // Only "App" is cut off. A board in its boot loader keeps the full name and so does not
        // get the cards of VK2410.
        QTest::newRow("boot loader") << "VK2410 Boot"
                                     << "VK2410 Boot";
        // The blanks at the ends go and the line break becomes one space, while the tags stay
        // visible as text.
        QTest::newRow("board text, plain and on one line") << " <b>VK</b>\nX "
                                                           << "<b>VK</b> X";
    }
    void modelsWithoutEntry() {
        QFETCH(QString, model);
        QFETCH(QString, shown);
        Recorder openers;
        openers.registerAll();
        TestPanel panel(board(model));
        QCOMPARE(panel.view(), TestPanel::View::Error);
        QVERIFY(panel.cards().isEmpty());
        QCOMPARE(panel.errorText(), QStringLiteral("无法找到匹配的设备功能配置: ") + shown);
        auto *label = panel.findChild<QLabel *>(QStringLiteral("testPanelError"));
        QVERIFY(label);
        // The model text comes from the board. As rich text its tags would change how the message
        // looks instead of being shown.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->accessibleName(), panel.errorText());
        QCOMPARE(panel.retryButton()->text(), QStringLiteral("重试"));

        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        // The message is put together again in the new language, with the same model after it.
        QCOMPARE(panel.errorText(),
                 QStringLiteral("No matching device feature configuration: ") + shown);
        QCOMPARE(panel.retryButton()->text(), QStringLiteral("Retry"));
    }

    // Goes through the error screen and out of it on one panel: a missing file, four malformed
    // lists, a good list and a bad one again. The path stays the same, so each change on screen
    // comes from reading the file again.
    void listsThatCannotBeReadAndRetry() {
        Recorder openers;
        openers.registerAll();
        const QString path = dir_.filePath(QStringLiteral("later.json"));
        TestPanel panel(board(QStringLiteral("VX1")), path);  // not there yet
        QCOMPARE(panel.view(), TestPanel::View::Error);
        QVERIFY(panel.errorText().startsWith(QStringLiteral("加载设备功能失败: ")));

        // The file is closed when the lambda returns, so the retry that follows reads the complete
        // new bytes.
        const auto rewrite = [&path](const QByteArray &bytes) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        // Four different faults: JSON that stops halfway, an object where the list should be,
        // functions given as an array, and an entry that is a number. The first fails while
        // parsing, the others only when the structure is looked at.
        for (const QByteArray &bad :
             {QByteArray("[{\"model\": \"VX1\""), QByteArray("{\"model\": \"VX1\"}"),
              QByteArray("[{\"model\": \"VX1\", \"functions\": [1]}]"), QByteArray("[7]")}) {
            rewrite(bad);
            panel.retryButton()->click();
            QCOMPARE(panel.view(), TestPanel::View::Error);
            QVERIFY2(panel.errorText().startsWith(QStringLiteral("加载设备功能失败: ")),
                     bad.constData());
            // There has to be something after the fixed words, so the user is told the reason.
            QVERIFY(panel.errorText().size() > QStringLiteral("加载设备功能失败: ").size());
        }

        // Retry reads the list again: mended, the cards appear.
        rewrite(QByteArray::fromStdString(Json::array({entry("VX1", {"gpio_16", "uart"})}).dump()));
        panel.retryButton()->click();
        // Checked right after the click: a retry reads the list before click() returns.
        QCOMPARE(panel.view(), TestPanel::View::Cards);
        QCOMPARE(keysOf(panel), QStringList({"gpio_16", "uart"}));
        QCOMPARE(panel.errorText(), QString());

        // And back to an error: the old cards go.
        rewrite("not json");
        panel.retryButton()->click();
        // The old cards may be deleted later, and the search among the children below would still
        // find them without this.
        settle();
        QCOMPARE(panel.view(), TestPanel::View::Error);
        QVERIFY(panel.cards().isEmpty());
        QVERIFY(panel.findChildren<FunctionCardButton *>().isEmpty());
    }

    void modelWithoutFunctions() {
        TestPanel panel(board(QStringLiteral("VX1 App")),
                        writeList(Json::array({entry("VX1", {})})));
        // A model that is listed but has no functions is not an error: it gets a screen of its
        // own, without an error text. "App" is dropped for the lookup yet stays in the message.
        QCOMPARE(panel.view(), TestPanel::View::Empty);
        QCOMPARE(panel.emptyText(), QStringLiteral("该设备 (VX1 App) 没有可用的功能"));
        QCOMPARE(panel.errorText(), QString());
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(panel.emptyText(),
                 QStringLiteral("This device (VX1 App) has no available features"));
    }

    // --- cards without an opener --------------------------------------------

    // Every card is a usable button; one without an opener opens nothing.
    void cardsWithoutOpenerOpenNothing() {
        Recorder openers;
        openers.registerAll();
        // Takes away the opener the recorder has just set, so "adc" is a known key without an
        // opener, while "laser" is a key that never had one.
        registerPanelOpener(QStringLiteral("adc"), {});
        Json list = Json::array({entry("VX1", {"gpio_16", "adc", "laser"})});
        Shown shown(new TestPanel(board(QStringLiteral("VX1")), writeList(list)));
        TestPanel &panel = *shown.panel;
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(keysOf(panel), QStringList({"gpio_16", "adc", "laser"}));  // shown, not hidden

        for (const char *key : {"adc", "laser"}) {
            FunctionCardButton *c = panel.card(key);
            QVERIFY(c->isEnabled());
            QCOMPARE(c->tooltipText(), QStringLiteral("d"));
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(c);
            QVERIFY(a);
            // The card looks usable to a screen reader as well; that it opens nothing is not
            // announced as disabled.
            QVERIFY(!a->state().disabled);
            QTest::mouseClick(c, Qt::LeftButton);
        }
        // The clicks were real and the cards enabled, so an empty record means that nothing was
        // dispatched.
        QVERIFY(openers.keys.isEmpty());

        // An opener that comes later is used by the next click.
        registerPanelOpener(QStringLiteral("adc"), [&openers](const DeviceInfo &d) {
            // Writes into the same recorder, whose destructor removes this opener too, since "adc"
            // is among its registered keys.
            openers.keys << QStringLiteral("adc");
            openers.devices << d;
        });
        // The card was built when there was no opener, so the registry must be asked at the click
        // and not when the card is made.
        QTest::mouseClick(panel.card("adc"), Qt::LeftButton);
        QCOMPARE(openers.keys, QStringList{"adc"});
    }

    // --- dispatch, keyboard and screen readers ------------------------------

    void cardsOpenTheirPanelWithTheBoard() {
        Recorder openers;
        openers.registerAll();
        // The values differ from the defaults of board(), so a field that was lost or replaced on
        // the way shows up. The leading blank and " App" have to reach the opener unchanged,
        // although the lookup ignores them.
        const DeviceInfo device = board(QStringLiteral(" VK2410 App"), 0x03010203, 42);
        Shown shown(new TestPanel(device));
        TestPanel &panel = *shown.panel;
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        QTest::mouseClick(panel.card("iic"), Qt::LeftButton);
        QTest::mouseClick(panel.card("poweron_gpio_32"), Qt::LeftButton);
        // The cards are clicked in another order than they are shown, so this is the order of the
        // clicks.
        QCOMPARE(openers.keys, QStringList({"iic", "poweron_gpio_32"}));
        // The board as the panel holds it: serial number, untrimmed model,
        // firmware number (the power-on IO panels get older firmware too).
        for (const DeviceInfo &d : std::as_const(openers.devices)) QCOMPARE(d, device);
    }

    void cardsFromTheKeyboard() {
        Recorder openers;
        openers.registerAll();
        Shown shown(new TestPanel(board(QStringLiteral("VK2704"))));
        TestPanel &panel = *shown.panel;
        panel.activateWindow();
        // Keyboard focus needs an active window; without it the hasFocus() checks would fail.
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        const QList<FunctionCardButton *> cards = panel.cards();

        // Tab walks the cards in their order.
        cards[0]->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(cards[0]->hasFocus());
        for (int i = 1; i < cards.size(); ++i) {
            // The key goes to whatever has the focus at that moment, as it would for a user, so
            // one wrong step in the tab order shows up at that card.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(cards[i]->hasFocus(), qPrintable(cards[i]->key()));
        }

        QTest::keyClick(cards[0], Qt::Key_Space);
        QTest::keyClick(cards[1], Qt::Key_Return);
        QTest::keyClick(cards[2], Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(cards[3], Qt::Key_Return, Qt::ControlModifier);  // not a tap
        // Three keys out of four open a panel. The fourth card, pressed with Ctrl held, is missing
        // from the list.
        QCOMPARE(openers.keys, QStringList({cards[0]->key(), cards[1]->key(), cards[2]->key()}));

        for (FunctionCardButton *c : cards) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(c);
            QVERIFY(a);
            QCOMPARE(a->role(), QAccessible::Button);
            // The name a screen reader reads is the visible text, so the two cannot drift apart.
            QCOMPARE(a->text(QAccessible::Name), c->text());
            QVERIFY(!a->text(QAccessible::Name).isEmpty());
            QVERIFY(a->state().focusable);
            QVERIFY(!a->state().disabled);
        }
    }

    // --- the firmware check of power-on PWM --------------------------------

    void powerOnPwmNeedsFirmware360_data() {
        QTest::addColumn<QString>("model");
        // A fixed 64-bit type, because QFETCH needs exactly the type the column was declared with;
        // the rows cast their numbers for the same reason.
        QTest::addColumn<qint64>("firmware");
        QTest::addColumn<QString>("message");  // "" opens the panel
        // Two wordings: one that also suggests getting the firmware updated, on a second line, and
        // a plain one for other models.
        const QString withSupport = QStringLiteral(
            "该设备固件版本低于v3.6.0，不支持此功能。\n请使用旧版本工具或联系技术更新固件。");
        const QString plain =
            QStringLiteral("该设备固件版本低于v3.6.0，不支持此功能。请使用旧版本工具");
        // The limit itself is allowed: 0x03060000 is 3.6.0.
        QTest::newRow("exactly 3.6.0") << "VK2410" << qint64(0x03060000) << QString();
        QTest::newRow("newer") << "VX100" << qint64(0x04000000) << QString();
        // The highest number below the limit: major 3, minor 5 and a patch of 0xFFFF.
        QTest::newRow("3.5.65535, VK2410") << "VK2410" << qint64(0x0305FFFF) << withSupport;
        // An unknown firmware is 0, which counts as too old. The ending " App" is ignored for the
        // choice of wording too.
        QTest::newRow("unknown firmware, VK2410 App") << "VK2410 App" << qint64(0) << withSupport;
        QTest::newRow("old, DIO family") << "VK2702" << qint64(0x03000000) << withSupport;
        QTest::newRow("old, other model") << "VX100" << qint64(0x0305FFFF) << plain;
        // Model names are compared with their case. "vk2410" has an entry in the test's list and
        // so gets cards, but it does not get the message meant for VK2410.
        QTest::newRow("old, lower-case name is another model")
            << "vk2410" << qint64(0x03050000) << plain;
    }
    // Clicks the power-on IO card first, to have one recorded opening, and then the PWM card.
    // Either a second opening is recorded or a message box appears, never both.
    void powerOnPwmNeedsFirmware360() {
        QFETCH(QString, model);
        QFETCH(qint64, firmware);
        QFETCH(QString, message);
        Recorder openers;
        openers.registerAll();
        // The shipped list is not used, so that all four models, the lower-case one included, are
        // sure to have both cards.
        Json list = Json::array();
        for (const char *m : {"VK2410", "VK2702", "VX100", "vk2410"})
            list.push_back(entry(m, {"poweron_gpio_16", "poweron_pwm"}));
        Shown shown(new TestPanel(board(model, firmware), writeList(list)));
        TestPanel &panel = *shown.panel;
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        // The power-on IO card is never held back: its panel knows older firmware.
        panel.card("poweron_gpio_16")->click();
        QCOMPARE(openers.keys, QStringList{"poweron_gpio_16"});

        panel.card("poweron_pwm")->click();
        if (message.isEmpty()) {
            QCOMPARE(openers.keys, QStringList({"poweron_gpio_16", "poweron_pwm"}));
            QCOMPARE(panel.notSupportedDialog(), nullptr);
            return;
        }
        QCOMPARE(openers.keys, QStringList{"poweron_gpio_16"});
        // Watched through a QPointer because closing the box should also destroy it.
        QPointer<QMessageBox> box = panel.notSupportedDialog();
        QVERIFY(box);
        // click() has already returned while the box is open, so the box does not run an event
        // loop of its own; if it did, the test would hang at the click.
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("不支持"));
        QCOMPARE(box->text(), message);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons()[0]->text(), QStringLiteral("确定"));

        // A second tap while it explains opens nothing more.
        panel.card("poweron_pwm")->click();
        // The panel keeps to one box at a time, so repeated taps do not pile up dialogs.
        QCOMPARE(panel.findChildren<QMessageBox *>().size(), 1);

        box->buttons()[0]->click();
        settle();
        QVERIFY(box.isNull());
        QCOMPARE(openers.keys, QStringList{"poweron_gpio_16"});
    }

    // --- the openers in the tab work area -----------------------------------

    void openersInTheWorkArea() {
        // Runs the openers against a real work area in one long sequence: open, open again, open
        // from another pane, a newer record of the board, and failures. Each part relies on the
        // tabs the parts before have left.
        QWidget window;
        auto *v = new QVBoxLayout(&window);
        auto *area = new vkt::TabWorkArea(&window);
        v->addWidget(area);
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(TabManager::current(), static_cast<TabManager *>(area));

        // A panel opener as the function panels register theirs, and one that fails.
        int built = 0;
        // The counter goes up only when the builder runs, which tells a tab that is shown again
        // from one that is built again.
        registerPanelOpener(QStringLiteral("gpio_32"), [&built](const DeviceInfo &d) {
            openPanelTab(
                panelTabId(QStringLiteral("gpio_32_panel_"), d.sn), QStringLiteral("数字IO-SN:{0}"),
                {d.sn},
                [&built] {
                    ++built;
                    return new QWidget;
                },
                QIcon(QStringLiteral(":/assets/icons/gpio.svg")));
        });
        // This opener throws before it gets as far as openPanelTab(), so the error has to be
        // caught where cards are dispatched.
        registerPanelOpener(QStringLiteral("uart"),
                            [](const DeviceInfo &) { throw std::runtime_error("kaput"); });
        // Also runs when a check fails and the test returns early. It is declared after the
        // counter and so is destroyed before it, which means no registered opener is left holding
        // a reference to a dead variable.
        const auto unregister = qScopeGuard([] {
            registerPanelOpener(QStringLiteral("gpio_32"), {});
            registerPanelOpener(QStringLiteral("uart"), {});
        });

        // The test panel: its own tab, titled with the serial number.
        const DeviceInfo device = board(QStringLiteral("VK2410"), 0x03050000, 77);
        openTestPanel(device);
        settle();
        // The id is made of a prefix and the serial number, so each board has a test panel of its
        // own.
        QCOMPARE(area->getAllTabIds(), QStringList{"test_panel_77"});
        QCOMPARE(area->getTabTitle("test_panel_77"),
                 std::optional<QString>(QStringLiteral("测试面板-SN:77")));
        auto *panel = qobject_cast<TestPanel *>(area->tabContent("test_panel_77"));
        QVERIFY(panel);
        QCOMPARE(panel->view(), TestPanel::View::Cards);

        // A card: one tab per key; the second tap shows it again.
        panel->card("gpio_32")->click();
        settle();
        panel->card("gpio_32")->click();
        settle();
        QCOMPARE(area->getAllTabIds(), QStringList({"test_panel_77", "gpio_32_panel_77"}));
        // The second tap must not even call the builder; building a panel and throwing it away
        // could already talk to the board.
        QCOMPARE(built, 1);
        QCOMPARE(area->getTabTitle("gpio_32_panel_77"),
                 std::optional<QString>(QStringLiteral("数字IO-SN:77")));

        // A tab open in a pane that is not the active one: shown there, its
        // pane made active, no second entry, the panel not rebuilt.
        QWidget *gpioPanel = area->tabContent("gpio_32_panel_77");
        // Splits through the model directly; the widgets are expected to follow after settle().
        QVERIFY(area->model().splitViewWithTab("gpio_32_panel_77", vkt::SplitDirection::Right));
        settle();
        const QString gpioGroup = area->model().groupOfTab("gpio_32_panel_77");
        area->switchToTab("test_panel_77");
        settle();
        // Confirms the starting point. If the panel's pane were still active, the click further
        // down would prove nothing.
        QVERIFY(area->model().activeViewGroupId() != gpioGroup);
        // Hidden behind another tab of its own pane as well.
        openPanelTab(
            "other_panel_77", QStringLiteral("其它-SN:{0}"), {77}, [] { return new QWidget; },
            QIcon());
        settle();
        // Tabs open in the active pane, which is the test panel's, so the helper tab is moved over
        // to the other pane by hand.
        area->model().moveTab("other_panel_77", gpioGroup, 0);
        // The order matters: the first call makes the helper tab cover the IO panel in its pane,
        // and the second makes the test panel's pane active again. The IO panel is then hidden in
        // a pane that is not the active one.
        area->switchToTab("other_panel_77");
        area->switchToTab("test_panel_77");
        settle();
        QCOMPARE(area->model().viewGroup(gpioGroup)->activeTabId, QStringLiteral("other_panel_77"));
        QVERIFY(area->model().activeViewGroupId() != gpioGroup);

        const QStringList before = area->getAllTabIds();
        // One tap has to do both: bring the tab to the front of its pane and make that pane
        // active.
        panel->card("gpio_32")->click();
        settle();
        QCOMPARE(area->model().activeViewGroupId(), gpioGroup);
        QCOMPARE(area->model().viewGroup(gpioGroup)->activeTabId,
                 QStringLiteral("gpio_32_panel_77"));
        QCOMPARE(area->getAllTabIds(), before);
        QCOMPARE(built, 1);
        // Same id, same widget: whatever the user had set in the panel is still there.
        QCOMPARE(area->tabContent("gpio_32_panel_77"), gpioPanel);
        QVERIFY(gpioPanel->isVisible());

        // The test panel itself again: the same tab. A newer record of the
        // board (firmware updated) reaches the open panel.
        DeviceInfo updated = device;
        // From 3.5.0 to 3.6.0, which is just the step that would let the power-on PWM card open
        // its panel.
        updated.firmwareVersionNumber = 0x03060000;
        openTestPanel(updated);
        settle();
        QCOMPARE(area->getAllTabIds(), before);
        QCOMPARE(area->tabContent("test_panel_77"), panel);
        QCOMPARE(area->model().groupOfTab("test_panel_77"), area->model().activeViewGroupId());
        // The open panel takes the new record without being rebuilt, so its cards pass the new
        // firmware number on.
        QCOMPARE(static_cast<qint64>(panel->device().firmwareVersionNumber), qint64(0x03060000));
        QCOMPARE(panel->view(), TestPanel::View::Cards);

        // Failures: only a line in the tool log, no tab, no dialog.
        const int failingBefore = area->getAllTabIds().size();
        // Three builders fail in three ways: a ToolError, a null pointer and a standard exception.
        // The third call also passes its own opening words for the log line, in place of the usual
        // ones.
        openPanelTab(
            "boom_panel_77", QStringLiteral("坏-SN:{0}"), {77},
            []() -> QWidget * { throw ToolError::exception(QStringLiteral("boom")); }, QIcon());
        openPanelTab(
            "null_panel_77", QStringLiteral("空-SN:{0}"), {77},
            []() -> QWidget * { return nullptr; }, QIcon());
        openPanelTab(
            "dac_panel_77", QStringLiteral("DAC控制-SN:{0}"), {77},
            []() -> QWidget * { throw std::runtime_error("no dac"); }, QIcon(),
            QStringLiteral("创建DAC标签页出现问题: "));
        // The fourth failure comes through a card, whose opener throws by itself.
        panel->card("uart")->click();
        settle();
        QCOMPARE(area->getAllTabIds().size(), failingBefore);
        // Neither a modal dialog nor a message box under the window: the user is not interrupted.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(window.findChildren<QMessageBox *>().isEmpty());
        const QString log = readLog();
        // The whole log is printed when this fails, since a missing line says little without the
        // others around it.
        QVERIFY2(log.contains(QStringLiteral("[tools] 创建标签页出现问题: Exception: boom")),
                 qPrintable(log));
        QVERIFY(log.contains(QStringLiteral(
            "[tools] 创建标签页出现问题: the panel of tab null_panel_77 was not built")));
        QVERIFY(log.contains(QStringLiteral("[tools] 创建DAC标签页出现问题: no dac")));
        QVERIFY(log.contains(QStringLiteral("[tools] 创建标签页出现问题: kaput")));
        // The result tells whether the key has an opener, not whether a panel appeared: "uart"
        // gives true although its opener throws, "laser" gives false.
        QVERIFY(openPanelFor(QStringLiteral("uart"), device));
        QVERIFY(!openPanelFor(QStringLiteral("laser"), device));
    }

    void deviceInformationCard() {
        // The shell's own card works from the start. Its tab reads the board
        // in a worker, which may scan: only inside the private test network.
        QVERIFY(hasPanelOpener(QStringLiteral("device_info")));
        // The registration is checked before this line, so that part is tested in the ordinary
        // network too; only opening the tab is skipped.
        if (!vksim::in_private_test_network()) QSKIP(kNotInTestNetwork);
        QWidget window;
        auto *v = new QVBoxLayout(&window);
        auto *area = new vkt::TabWorkArea(&window);
        v->addWidget(area);
        window.show();
        // The panel stands outside the work area. Its card still opens a tab, because the opener
        // looks for the current work area and not for the panel's parent.
        TestPanel panel(board(QStringLiteral("VK2704"), 0x03000000, 88));
        panel.card("device_info")->click();
        settle();
        // The second click below has to leave this list and the widget as they are, even while the
        // first read is still running.
        QCOMPARE(area->getAllTabIds(), QStringList{"device_info_panel_88"});
        auto *info = qobject_cast<DeviceInfoPanel *>(area->tabContent("device_info_panel_88"));
        QVERIFY(info);
        QCOMPARE(info->sn(), 88);
        panel.card("device_info")->click();
        settle();
        QCOMPARE(area->getAllTabIds(), QStringList{"device_info_panel_88"});
        QCOMPARE(area->tabContent("device_info_panel_88"), info);
        // Let the read answer before the work area goes.
        if (info->isLoading()) QVERIFY(QSignalSpy(info, &DeviceInfoPanel::loaded).wait(60000));
    }

    void openersWithoutAWorkArea() {
        // Earlier tests destroyed their work areas, so none may be registered here. Everything
        // after this line depends on it.
        QCOMPARE(TabManager::current(), nullptr);
        const QString logBefore = readLog();
        int built = 0;
        openPanelTab(
            "x_panel_1", QStringLiteral("X-SN:{0}"), {1},
            [&built] {
                ++built;
                return new QWidget;
            },
            QIcon());
        openTestPanel(board(QStringLiteral("VK2410")));
        // The builder must not run when there is no place for the panel, or the widget would have
        // no owner.
        QCOMPARE(built, 0);
        QCOMPARE(readLog(), logBefore);  // nothing went wrong: nothing to say
        settle();
        // openTestPanel() gives no result to check, so the test looks through all widgets for a
        // panel that was built and left behind.
        for (QWidget *w : QApplication::allWidgets()) QVERIFY(!qobject_cast<TestPanel *>(w));
    }
};

// Starts the tests with a full QApplication, which widgets need. The moc include that follows
// belongs to the Q_OBJECT class in this .cpp and has to stay at the end.
QTEST_MAIN(TestTestPanel)
#include "test_test_panel.moc"
