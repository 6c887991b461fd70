// The device feature list: how a board's model finds its entry, what the test
// panel and the bus panels read from it, and the file the tool ships (read from
// the source tree), checked against what the panels understand and against the
// simulated boards.
#include "l10n/l10n.h"
#include "widgets/common/feature_list.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>

using vkt::features::Json;
namespace features = vkt::features;

namespace {

// VKT_SOURCE_DIR must expand to a string literal, because QStringLiteral glues its prefix onto it
// while compiling. The constants are initialised from top to bottom, so one that is built from
// another has to stand below it.
const QString kSourceDir = QStringLiteral(VKT_SOURCE_DIR);
const QString kToolDir = kSourceDir + QStringLiteral("/velkorin_tools/");
const QString kFeatureFile = kToolDir + QStringLiteral("assets/config/device_features.json");

// The model text the simulated boards report unless told otherwise (vksim --model).
const QString kSimulatorModel = QStringLiteral("VK2410");

// A file that cannot be opened gives the same empty array as a file without content. A caller that
// needs the content has to test for emptiness itself, as shipped() and the icon test do.
QByteArray readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Serialises a list built in memory so that it enters through the same byte interface as a file
// would, parser included.
QByteArray bytesOf(const Json &j) { return QByteArray::fromStdString(j.dump()); }

// get<std::string>() throws when the value is not text. The shape test checks is_string() before
// it calls this; the later tests lean on the shape which that test demands of the file.
QString str(const Json &j) { return QString::fromStdString(j.get<std::string>()); }

// A list whose entries each carry one marker feature named after the entry.
Json taggedEntries(const QList<std::pair<const char *, const char *>> &rows) {
    // Starting from an explicit array matters for an empty row list: a default Json would be null
    // and not a list.
    Json entries = Json::array();
    for (const auto &[model, tag] : rows) {
        Json e;
        // The first access with a text key turns the null value into an object; the line below
        // creates "functions" and the feature in it the same way. The tag serves as key, function
        // and name at once, so a result can be recognised by its first key.
        e["model"] = model;
        e["functions"][tag] = Json{{"function", tag}, {"name", tag}, {"icon", "io"}};
        entries.push_back(e);
    }
    return entries;
}

// Reduces a match to text that a data row can state. "-" covers both a null pointer (no entry
// matched) and a match that has no usable functions, so a row expecting "-" does not tell these
// apart.
QString tagOf(const Json *functions) {
    if (!functions || !functions->is_object() || functions->empty()) return QStringLiteral("-");
    return QString::fromStdString(functions->begin().key());
}

// Accepts digits alone: "115200" passes, while "1.5", "-1" and empty text do not. The bus, EEPROM
// and DAC checks use it for channel numbers, and the bus check for the other labels without a
// fixed list.
bool isDecimal(const QString &s) {
    static const QRegularExpression re(QStringLiteral("^[0-9]+$"));
    return re.match(s).hasMatch();
}

// One selection box of a bus panel. The shipped options for the label must all be understood and
// must include the default; shippedBusOptionsAreUnderstood() walks these rules for each bus that a
// model offers.
struct LabelRule {
    // Used as the exact key inside the feature's "args" object, so a change of wording in the file
    // or here breaks the look-up.
    const char *label;
    QStringList understood;  // empty: any decimal number
    const char *panelDefault;
};

// What the I2C, SPI and UART panels compare their selections with, and the
// selection each starts with.
const QList<LabelRule> &iicRules() {
    // The list is built on the first call and lives until the program ends. The bus test keeps its
    // address in a table, which a list returned by value would not allow.
    static const QList<LabelRule> rules = {
        {"通道索引", {}, "0"},
        {"主从模式", {"主机", "从机"}, "主机"},
        {"内部上拉", {"使能", "禁止"}, "使能"},
        {"地址长度", {"7bit", "10bit"}, "7bit"},
        {"时钟频率", {"100KHz", "400KHz", "1MHz"}, "100KHz"},
        {"数据格式", {"十六进制", "十进制"}, "十六进制"},
    };
    return rules;
}
const QList<LabelRule> &spiRules() {
    // Options are compared as whole texts, without any conversion of units: "1500KHz" would be
    // refused although "1.5MHz" is listed.
    static const QList<LabelRule> rules = {
        {"通道索引", {}, "0"},
        {"主从模式", {"主机", "从机"}, "主机"},
        {"时钟极性", {"低电平", "高电平"}, "低电平"},
        {"时钟相位", {"第一边沿采样", "第二边沿采样"}, "第一边沿采样"},
        {"片选极性", {"低电平使能", "高电平使能"}, "低电平使能"},
        {"时钟频率", {"375KHz", "750KHz", "1.5MHz", "3MHz", "6MHz", "12MHz", "24MHz"}, "375KHz"},
        {"数据格式", {"十六进制", "十进制"}, "十六进制"},
    };
    return rules;
}
const QList<LabelRule> &uartRules() {
    // Baud rate and data bits accept any decimal number, but the stop bits need a fixed list,
    // because "1.5" would fail the digits-only test.
    static const QList<LabelRule> rules = {
        {"通道索引", {}, "0"},
        {"波特率", {}, "115200"},
        {"数据位", {}, "8"},
        {"停止位", {"1", "1.5", "2"}, "1"},
        {"校验", {"无", "奇校验", "偶校验"}, "无"},
        {"硬件流控", {"禁止", "使能"}, "禁止"},
        {"数据格式", {"十六进制", "十进制", "ASCII"}, "十六进制"},
    };
    return rules;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills the table for the slot of the same name, which then runs once for each row.
class TestFeatureList : public QObject {
    Q_OBJECT

  private slots:
    void matching_data();
    void matching();
    void loadFailures_data();
    void loadFailures();
    void cardsKeepFileOrder();
    void iconKinds_data();
    void iconKinds();
    void panelArgs_data();
    void panelArgs();
    void optionText_data();
    void optionText();

    void shippedFileShape();
    void shippedCardsAreKnownAndTranslated();
    void shippedIconsArePresentAndClean();
    void everyFeatureHasACard();
    void simulatedBoardsFindTheirCards();
    void shippedBusOptionsAreUnderstood();
    void shippedEepromOptionsPointAtTheSimulatedChips();
    void shippedDacOptions();
    void shippedAsResources();

  private:
    // Kept out of the slots section so that Qt Test does not run it as a test. It reads and parses
    // the file anew on each call, so the tests share no list that one of them could alter.
    Json shipped();
};

// --- the matching of a board's model ----------------------------------------------

void TestFeatureList::matching_data() {
    // The column names and types must agree with the QFETCH lines in matching(), and the values of
    // a row must follow the order in which the columns were added.
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("tag");
    // The list the rows below are matched against, in this order.
    QTest::newRow("exact") << "VK2410"
                           << "e2410";
    // No entry is called "VK2410 App"; the ending is taken off and the rest, "VK2410", is looked
    // up again.
    QTest::newRow("App ending cut") << "VK2410 App"
                                    << "e2410";
    QTest::newRow("APP ending cut") << "VK2410 APP"
                                    << "e2410";
    // "VK2410" is in the list, so cutting " Boot" the way " App" is cut would wrongly find e2410.
    // A board in its boot loader must not be offered the features of the application.
    QTest::newRow("Boot never matches a plain entry") << "VK2410 Boot"
                                                      << "-";
    QTest::newRow("Boot listed as such matches exactly") << "VK9000 Boot"
                                                         << "e9000boot";
    // The list holds "VK5000 Boot App". Adding " App" to this model would find it, so "-" shows
    // that the step is left out for Boot models.
    QTest::newRow("Boot gets no ending added") << "VK5000 Boot"
                                               << "-";
    // The list has this model only as "VK2470 App", so neither the exact look-up nor a cut can
    // find it; the ending has to be added.
    QTest::newRow("App added") << "VK2470"
                               << "e2470app";
    // Two additions are tried in turn: "VK2480 App" is not listed, "VK2480 APP" is.
    QTest::newRow("APP added after App found nothing") << "VK2480"
                                                       << "e2480APP";
    QTest::newRow("exact match of an entry with its ending") << "VK2480 APP"
                                                             << "e2480APP";
    // Cutting gives "X", which is not listed. The list does hold "X App App", which adding an
    // ending to the uncut model would reach, so the row proves that cutting and adding are not
    // both tried.
    QTest::newRow("the cut result is final") << "X App"
                                             << "-";
    QTest::newRow("first of two equal entries wins") << "DUP"
                                                     << "dup1";
    // Here the test panel's matching differs from that of the bus panels, which accept " vk2410 "
    // for the same entry (see panelArgs_data).
    QTest::newRow("case counts") << "vk2410"
                                 << "-";
    QTest::newRow("blanks count (the caller trims)") << " VK2410"
                                                     << "-";
    QTest::newRow("unknown model") << "VK1234"
                                   << "-";
    // NOFUNC is listed twice, first without functions and at the end with the marker "later". The
    // expected "-" means that the search stops at the first name that fits and does not go on to a
    // fuller entry.
    QTest::newRow("entry without functions wins and gives nothing") << "NOFUNC"
                                                                    << "-";
    QTest::newRow("a model that is not text matches nothing") << "2410"
                                                              << "-";
}

void TestFeatureList::matching() {
    QFETCH(QString, model);
    QFETCH(QString, tag);
    Json entries = taggedEntries({{"VK2410", "e2410"},
                                  {"VK9000 Boot", "e9000boot"},
                                  {"VK5000 Boot App", "e5000bootapp"},
                                  {"VK2470 App", "e2470app"},
                                  {"VK2480 APP", "e2480APP"},
                                  {"X App App", "xappapp"},
                                  {"DUP", "dup1"},
                                  {"DUP", "dup2"}});
    // It has to go in front, ahead of the complete NOFUNC entry appended below; in the other order
    // the row would find "later" and prove nothing about the first match.
    entries.insert(entries.begin(), Json{{"model", "NOFUNC"}});
    entries.push_back(taggedEntries({{"NOFUNC", "later"}})[0]);
    // This model is the number 2410, not text. Reading it with get<std::string>() would throw, so
    // the look-up has to check the kind of value before comparing.
    entries.push_back(Json{{"model", 2410}, {"functions", Json::object()}});
    // The result points into entries and is no copy, so the list must stay alive and unchanged
    // while tagOf() reads it.
    QCOMPARE(tagOf(features::matchDeviceFeatures(entries, model)), tag);
}

// The arg column is read in two ways: for NoMatch it is the whole argument, for Failed it is a
// fragment that the argument must contain. That keeps the rows independent of the full wording of
// a parser error.
void TestFeatureList::loadFailures_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("arg");
    using S = features::DeviceFunctions::Status;
    // The messages keep their {0}, because the loader hands over template and argument separately.
    // The template stays usable as a look-up key for translation whatever the argument says.
    const QString failed = QStringLiteral("加载设备功能失败: {0}");
    const QString noMatch = QStringLiteral("无法找到匹配的设备功能配置: {0}");
    const QByteArray good = bytesOf(taggedEntries({{"VK2410", "t"}}));
    // The surrounding blanks and the tab go first, which leaves "VK2410 App"; the ending is then
    // cut and the entry "VK2410" with its feature "t" is found.
    QTest::newRow("loaded, model trimmed") << good << "  VK2410 App \t" << int(S::Loaded) << ""
                                           << "";
    // Only the outer blanks are removed. The text shown to the user still says "Boot", since that
    // is the part that explains why nothing matched.
    QTest::newRow("no match names the trimmed model")
        << good << "  VK2410 Boot " << int(S::NoMatch) << noMatch << "VK2410 Boot";
    // A board without a model text is an ordinary miss and not an error in the list, and the
    // argument is then an empty text.
    QTest::newRow("empty model") << good << "" << int(S::NoMatch) << noMatch << "";
    // The text breaks off after the colon. The fragment "parse_error" comes from the exception
    // text of the JSON library.
    QTest::newRow("not JSON") << QByteArray("[{\"model\": ") << "VK2410" << int(S::Failed) << failed
                              << "parse_error";
    QTest::newRow("empty file") << QByteArray() << "VK2410" << int(S::Failed) << failed
                                << "parse_error";
    QTest::newRow("top level not a list")
        << QByteArray(R"({"model":"VK2410"})") << "VK2410" << int(S::Failed) << failed << "array";
    // Entries are counted from 0, so the 5 in second place is "entry 1". The load fails although
    // the entry before it fits the model: the list is accepted whole or not at all.
    QTest::newRow("an entry that is not an object")
        << QByteArray(R"([{"model":"VK2410","functions":{}}, 5])") << "VK2410" << int(S::Failed)
        << failed << "entry 1";
    QTest::newRow("functions not an object")
        << QByteArray(R"([{"model":"VK2410","functions":[1,2]}])") << "VK2410" << int(S::Failed)
        << failed << "functions";
    // Copying such a value took the stack down; a real list is a few levels deep.
    QTest::newRow("nested too deep")
        << QByteArray(R"([{"model":"VK2410","functions":{"t":)") + QByteArray(100000, '[') +
               QByteArray(100000, ']') + "}}]"
        << "VK2410" << int(S::Failed) << failed << "deeper than 64 levels";
    // The outer list, the entry and its functions object take up three levels, so kMaxNesting - 3
    // brackets land exactly on the limit. With the 64 levels named in the row above that is 61
    // brackets; one more would be refused.
    QTest::newRow("nested up to the limit")
        << QByteArray(R"([{"model":"VK2410","functions":{"t":)") +
               QByteArray(features::kMaxNesting - 3, '[') +
               QByteArray(features::kMaxNesting - 3, ']') + "}}]"
        << "VK2410" << int(S::Loaded) << ""
        << "";
}

void TestFeatureList::loadFailures() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, model);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, arg);
    // Bytes and raw model go in together; parsing, checking, trimming and matching all happen
    // behind this one call, and the outcome is told by status and never by an exception.
    const features::DeviceFunctions r = features::loadDeviceFunctions(bytes, model);
    QCOMPARE(int(r.status), status);
    QCOMPARE(r.message, message);
    // A successful load carries no argument. The feature "t" is the marker that the rows expecting
    // Loaded put in their entry, so finding it shows that the right functions object was handed
    // over.
    if (r.status == features::DeviceFunctions::Status::Loaded) {
        QVERIFY(r.messageArgs.isEmpty());
        QVERIFY(r.functions.contains("t"));
        return;
    }
    // The size is checked before index 0 is read below; QCOMPARE leaves the function on a
    // mismatch, so the access cannot run past the end.
    QCOMPARE(r.messageArgs.size(), 1);
    if (r.status == features::DeviceFunctions::Status::NoMatch)
        QCOMPARE(r.messageArgs[0].toString(), arg);
    else
        QVERIFY2(r.messageArgs[0].toString().contains(arg),
                 qPrintable(r.messageArgs[0].toString()));
}

void TestFeatureList::cardsKeepFileOrder() {
    // The keys are deliberately not in alphabetical order: a sorting map would bring "alpha" to
    // the front. "broken" is a number and "mid" has a description that is no text, to show how
    // single bad values are treated.
    const QByteArray bytes = R"([{"model":"M","functions":{
        "zeta": {"function":"zeta","name":"Z","description":"说明","icon":"assets/icons/z.svg"},
        "alpha": {"function":"alpha","name":"A","icon":"iap"},
        "broken": 7,
        "mid": {"function":"other","name":"M","description":3,"icon":"x"}}}])";
    const auto r = features::loadDeviceFunctions(bytes, "M");
    QCOMPARE(int(r.status), int(features::DeviceFunctions::Status::Loaded));
    const QList<features::FunctionCard> cards = features::functionCards(r.functions);
    // Four features give three cards. "broken" is left out without failing the load, unlike a list
    // entry that is no object, which fails the whole list.
    QCOMPARE(cards.size(), 3);
    QCOMPARE(cards[0].key, QStringLiteral("zeta"));
    QCOMPARE(cards[0].description, QStringLiteral("说明"));
    QVERIFY(cards[0].hasDescription);
    QCOMPARE(cards[1].key, QStringLiteral("alpha"));
    QVERIFY(!cards[1].hasDescription);  // the panel shows "暂无描述"
    QCOMPARE(cards[2].key, QStringLiteral("mid"));
    QCOMPARE(cards[2].function, QStringLiteral("other"));  // dispatch goes by "function"
    // A description that is the number 3 counts as none at all, and the card is still made.
    QVERIFY(!cards[2].hasDescription);
    // Functions that are not an object yield an empty card list instead of an exception.
    QVERIFY(features::functionCards(Json::array()).isEmpty());
}

void TestFeatureList::iconKinds_data() {
    QTest::addColumn<QString>("icon");
    QTest::addColumn<int>("kind");
    using K = features::FunctionIcon;
    // The name also contains "uart", so the .svg ending has to be looked at before the words;
    // otherwise this would come out as Cable.
    QTest::newRow("svg asset") << "assets/icons/uart.svg" << int(K::Svg);
    QTest::newRow("device_info") << "device_info" << int(K::Information);
    QTest::newRow("gpio") << "gpio_16" << int(K::Board);
    // Both "uart" and "io" occur in the text. Expecting Board fixes the order of the tests: moving
    // "uart" ahead of "io" would break this row.
    QTest::newRow("io before uart") << "uart_io" << int(K::Board);
    // The words are searched as plain fragments: "radio" ends in "io" and gets the board icon
    // without having anything to do with pins.
    QTest::newRow("io inside a word") << "radio" << int(K::Board);
    QTest::newRow("iap") << "iap" << int(K::SystemUpdate);
    QTest::newRow("uart") << "uart" << int(K::Cable);
    QTest::newRow("i2c") << "i2c" << int(K::InputComponent);
    QTest::newRow("spi") << "spi" << int(K::Socket);
    QTest::newRow("flash") << "flash" << int(K::Storage);
    QTest::newRow("none") << "pwm" << int(K::OtherDevices);
    // It must be the ending: ".svg" in the middle does not make a picture file of it, and no other
    // known word occurs.
    QTest::newRow("svg not at the end") << "x.svg.png" << int(K::OtherDevices);
}

void TestFeatureList::iconKinds() {
    QFETCH(QString, icon);
    QFETCH(int, kind);
    QCOMPARE(int(features::functionIconFor(icon)), kind);
    // Independent of the row. The prefix ":/" is added once, and a path that already has it comes
    // back unchanged, so converting a path twice does no harm.
    QCOMPARE(features::iconResourcePath("assets/icons/a.svg"),
             QStringLiteral(":/assets/icons/a.svg"));
    QCOMPARE(features::iconResourcePath(":/assets/icons/a.svg"),
             QStringLiteral(":/assets/icons/a.svg"));
}

// --- the bus panels' look-up ---------------------------------------------------------

void TestFeatureList::panelArgs_data() {
    // These panels look up their entry by rules of their own: case and outer blanks are ignored,
    // and the status tells at which level the search ended, from the entry down to its "args".
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("feature");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("marker");  // "args" of the found entry carry it
    using S = features::PanelArgs::Status;
    QTest::newRow("case and blanks do not count") << " vk2410 "
                                                  << "iic" << int(S::Found) << "a";
    // The second entry, "vk2410", is equal once case is ignored and carries "b". Getting "a" shows
    // that file order decides.
    QTest::newRow("first of equal models") << "VK2410"
                                           << "iic" << int(S::Found) << "a";
    QTest::newRow("board with an App ending finds its entry") << "VK2410 App"
                                                              << "iic" << int(S::Found) << "a";
    // The list has only "VK3000 APP", so the ending is disregarded on the side of the entry too,
    // not just on that of the board.
    QTest::newRow("entry with an APP ending found without it") << "VK3000"
                                                               << "iic" << int(S::Found) << "c";
    QTest::newRow("Boot finds nothing") << "VK2410 Boot"
                                        << "iic" << int(S::NoEntry) << "";
    QTest::newRow("unknown model") << "VK9999"
                                   << "iic" << int(S::NoEntry) << "";
    QTest::newRow("no functions") << "X100"
                                  << "iic" << int(S::NoFunctions) << "";
    // An explicit null is treated like a missing key, here and for the feature and its args
    // further down. A value of another wrong kind is reported as Failed instead.
    QTest::newRow("null functions") << "X200"
                                    << "iic" << int(S::NoFunctions) << "";
    QTest::newRow("feature missing") << "VK2410"
                                     << "eeprom" << int(S::NoFeature) << "";
    QTest::newRow("feature null") << "VK2410"
                                  << "dac" << int(S::NoFeature) << "";
    // The entry does list "spi", but with nothing except its "function". This is told apart from
    // NoFeature, where the board does not offer the bus at all.
    QTest::newRow("args missing") << "VK2410"
                                  << "spi" << int(S::NoArgs) << "";
    QTest::newRow("args null") << "VK2410"
                               << "uart" << int(S::NoArgs) << "";
    QTest::newRow("functions of the wrong kind") << "X300"
                                                 << "iic" << int(S::Failed) << "";
    QTest::newRow("args of the wrong kind") << "X400"
                                            << "iic" << int(S::Failed) << "";
}

void TestFeatureList::panelArgs() {
    QFETCH(QString, model);
    QFETCH(QString, feature);
    QFETCH(int, status);
    QFETCH(QString, marker);
    const Json entries = Json::parse(R"([
        {"model": "VK2410", "functions": {
            "iic": {"args": {"m": "a"}}, "spi": {"function": "spi"},
            "uart": {"args": null}, "dac": null}},
        {"model": "vk2410", "functions": {"iic": {"args": {"m": "b"}}}},
        {"model": "VK3000 APP", "functions": {"iic": {"args": {"m": "c"}}}},
        {"model": "X100"},
        {"model": "X200", "functions": null},
        {"model": "X300", "functions": "iic"},
        {"model": "X400", "functions": {"iic": {"args": "0,1"}}}
    ])");
    // The result carries args of its own or none; m is read only under the status Found, since
    // at() would throw on a missing key.
    const features::PanelArgs r = features::findPanelArgs(entries, model, feature);
    QCOMPARE(int(r.status), status);
    // The reported model has lost its outer blanks but keeps its case: " vk2410 " comes back as
    // "vk2410", not as the spelling of the entry that matched.
    QCOMPARE(r.model, model.trimmed());
    if (r.status == features::PanelArgs::Status::Found) QCOMPARE(str(r.args.at("m")), marker);
    if (r.status == features::PanelArgs::Status::Failed) QVERIFY(!r.error.isEmpty());

    // A list that is no array, or has an entry that is no object, fails as a whole.
    QCOMPARE(int(features::findPanelArgs(Json::object(), model, feature).status),
             int(features::PanelArgs::Status::Failed));
    // A real copy, so entries stays as it was. The stray 3 is put last, behind the entries that
    // the rows find, which shows that the whole list is checked even when an earlier entry would
    // do.
    Json bad = entries;
    bad.push_back(3);
    QCOMPARE(int(features::findPanelArgs(bad, model, feature).status),
             int(features::PanelArgs::Status::Failed));
}

// An empty optional means that the value had the wrong kind; an empty list means that it was
// acceptable but offered nothing. The panels need this difference, so valid and options are
// separate columns.
void TestFeatureList::optionText_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("options");
    // Splitting gives "0", " 1", "" and "2 "; trimming and dropping the empty piece leaves 0, 1
    // and 2.
    QTest::newRow("trimmed, empties dropped")
        << QByteArray(R"("0, 1,,2 ")") << true << QStringList{"0", "1", "2"};
    // Repeats are passed on, which is why the test of the shipped bus options looks for duplicates
    // itself.
    QTest::newRow("order and repeats kept")
        << QByteArray(R"("b,a,b")") << true << QStringList{"b", "a", "b"};
    QTest::newRow("empty text") << QByteArray(R"("")") << true << QStringList{};
    QTest::newRow("only commas") << QByteArray(R"(" , ,")") << true << QStringList{};
    QTest::newRow("null") << QByteArray("null") << true << QStringList{};
    QTest::newRow("chinese options")
        << QByteArray(R"("使能,禁止")") << true << QStringList{"使能", "禁止"};
    QTest::newRow("a number is the wrong kind") << QByteArray("5") << false << QStringList{};
    QTest::newRow("a list is the wrong kind")
        << QByteArray(R"(["0","1"])") << false << QStringList{};
}

void TestFeatureList::optionText() {
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QFETCH(QStringList, options);
    const auto r = features::splitOptionText(Json::parse(json.toStdString()));
    QCOMPARE(r.has_value(), valid);
    // The optional may be read only when it holds a value, so the rows with a wrong kind end at
    // the comparison above.
    if (valid) QCOMPARE(*r, options);
}

// --- the shipped file ------------------------------------------------------------------

Json TestFeatureList::shipped() {
    const QByteArray bytes = readFile(kFeatureFile);
    // QVERIFY2 leaves its function with a plain return, which does not compile in one that returns
    // Json. Inside the lambda it returns from there alone: the failure is recorded and shipped()
    // carries on.
    [&] { QVERIFY2(!bytes.isEmpty(), qPrintable("cannot read " + kFeatureFile)); }();
    const features::ParsedList parsed = features::parseFeatureList(bytes);
    [&] { QVERIFY2(parsed.entries.has_value(), qPrintable(parsed.error)); }();
    // After a failed parse the caller gets an empty list and its loops do nothing; the test still
    // counts as failed because of the check above.
    return parsed.entries.value_or(Json::array());
}

void TestFeatureList::shippedFileShape() {
    const Json entries = shipped();
    QVERIFY(!entries.empty());
    QSet<QString> models;
    for (const Json &entry : entries) {
        QVERIFY(entry.is_object());
        // contains() has to come before the index. The list is const, and the const operator[] of
        // the JSON library requires that the key exists.
        QVERIFY(entry.contains("model") && entry["model"].is_string());
        const QString model = str(entry["model"]);
        QVERIFY2(!model.isEmpty() && model == model.trimmed(), qPrintable(model));
        // The bus panels compare models without regard to case: no two may differ only by it.
        QVERIFY2(!models.contains(model.toLower()), qPrintable("model listed twice: " + model));
        models.insert(model.toLower());
        QVERIFY2(entry.contains("functions") && entry["functions"].is_object() &&
                     !entry["functions"].empty(),
                 qPrintable(model));
        // items() gives key and value together; where names both model and feature, so that a
        // failure points at the place in the file.
        for (const auto &[key, f] : entry["functions"].items()) {
            const QString where = model + "/" + QString::fromStdString(key);
            QVERIFY2(f.is_object(), qPrintable(where));
            // The loader permits a "function" that differs from its key, and the card then follows
            // "function". The shipped file keeps the two equal, so tests that collect keys speak
            // about the same features as those that read cards.
            QVERIFY2(f.contains("function") && f["function"].is_string() &&
                         f["function"].get<std::string>() == key,
                     qPrintable(where + ": \"function\" must equal its key"));
            for (const char *required : {"name", "icon"})
                QVERIFY2(f.contains(required) && f[required].is_string() &&
                             !f[required].get<std::string>().empty(),
                         qPrintable(where + ": missing " + required));
            // The description may be left out, but an empty or non-text one is an error in the
            // file: the cards would silently show the feature as having none.
            if (f.contains("description"))
                QVERIFY2(
                    f["description"].is_string() && !f["description"].get<std::string>().empty(),
                    qPrintable(where));
            // Args are optional for a feature in general; the tests of the bus, EEPROM and DAC
            // options demand them where a panel needs them.
            if (f.contains("args")) QVERIFY2(f["args"].is_object(), qPrintable(where));
        }
    }
}

void TestFeatureList::shippedCardsAreKnownAndTranslated() {
    const Json entries = shipped();
    for (const Json &entry : entries) {
        const QString model = str(entry["model"]);
        // Starts again at -1 for each model, so a first card with index 0 passes. The comparison
        // below is strict: indexes 0, 3, 2 fail at the third card, and the same function twice
        // fails as well.
        qsizetype lastIndex = -1;
        for (const features::FunctionCard &card : features::functionCards(entry["functions"])) {
            const QString where = model + "/" + card.key;
            // dispatchKeys() serves two purposes here: being in it means that the panel can open
            // the feature, and the position in it gives the order of the cards.
            const qsizetype index = features::dispatchKeys().indexOf(card.function);
            QVERIFY2(index >= 0, qPrintable(where + ": the test panel does not know this key"));
            QVERIFY2(index > lastIndex, qPrintable(where + ": cards out of the panel's order"));
            lastIndex = index;
            // Card texts reach the screen through the translation table.
            QVERIFY2(!l10n::englishFor(card.name).isEmpty(), qPrintable(where + ": " + card.name));
            if (card.hasDescription)
                QVERIFY2(!l10n::englishFor(card.description).isEmpty(),
                         qPrintable(where + ": " + card.description));
        }
    }
}

void TestFeatureList::shippedIconsArePresentAndClean() {
    const Json entries = shipped();
    // Icons are collected first, so one shared by several models is read and checked a single
    // time.
    QSet<QString> icons;
    for (const Json &entry : entries)
        for (const features::FunctionCard &card : features::functionCards(entry["functions"])) {
            // The named fallback icons remain possible for other lists, but the shipped one must
            // use picture files throughout.
            QCOMPARE(int(features::functionIconFor(card.icon)), int(features::FunctionIcon::Svg));
            QVERIFY2(card.icon.startsWith("assets/icons/"), qPrintable(card.icon));
            icons.insert(card.icon);
        }
    QVERIFY(!icons.isEmpty());
    for (const QString &icon : icons) {
        const QByteArray svg = readFile(kToolDir + icon);
        QVERIFY2(!svg.isEmpty(), qPrintable("missing icon " + icon));
        QXmlStreamReader xml(svg);
        QSet<QString> colours;
        bool sawRoot = false;
        // atEnd() also becomes true after a parse error, so the loop ends on a broken file as
        // well. The check of hasError() behind it tells the two endings apart.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            const QXmlStreamAttributes a = xml.attributes();
            // The first start element is the root. Only that one has to be svg with the 24 by 24
            // view box; the elements inside are examined for their paint alone.
            if (!sawRoot) {
                sawRoot = true;
                QCOMPARE(xml.name().toString(), QStringLiteral("svg"));
                QCOMPARE(a.value("viewBox").toString(), QStringLiteral("0 0 24 24"));
            }
            // Colours set through CSS would escape the look at fill and stroke below, and the
            // count of colours would come out too low.
            QVERIFY2(!a.hasAttribute("style"), qPrintable(icon + ": use attributes, not CSS"));
            for (const char *paint : {"fill", "stroke"}) {
                const QString v = a.value(QLatin1String(paint)).toString();
                // A missing attribute reads as empty text, and "none" means that nothing is
                // painted; neither is a colour. Lower case makes "#ABC" and "#abc" count as one.
                if (!v.isEmpty() && v != "none") colours.insert(v.toLower());
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(icon + ": " + xml.errorString()));
        QVERIFY2(sawRoot, qPrintable(icon));
        QVERIFY2(colours.size() == 1, qPrintable(icon + ": one colour expected, found " +
                                                 QStringList(colours.values()).join(',')));
    }
}

void TestFeatureList::everyFeatureHasACard() {
    const Json entries = shipped();
    // The opposite direction of shippedCardsAreKnownAndTranslated(): there no card may be unknown
    // to the panel, here no feature of the panel may be missing from all models.
    QSet<QString> offered;
    for (const Json &entry : entries)
        for (const auto &[key, f] : entry["functions"].items())
            offered.insert(QString::fromStdString(key));
    for (const QString &key : features::dispatchKeys())
        QVERIFY2(offered.contains(key), qPrintable("no model offers " + key));
}

void TestFeatureList::simulatedBoardsFindTheirCards() {
    const QByteArray bytes = readFile(kFeatureFile);
    // The three spellings exercise the exact name, the cut ending and the trimming. The bytes go
    // through the loader, just as they do for a connected board.
    for (const QString &model :
         {kSimulatorModel, kSimulatorModel + " App", " " + kSimulatorModel + " "}) {
        const auto r = features::loadDeviceFunctions(bytes, model);
        QVERIFY2(r.status == features::DeviceFunctions::Status::Loaded, qPrintable(model));
        QVERIFY(!features::functionCards(r.functions).isEmpty());
    }
    // Every model of the list finds its own entry, in the test panel and in the bus panels.
    const Json entries = shipped();
    for (const Json &entry : entries) {
        const QString model = str(entry["model"]);
        const Json *functions = features::matchDeviceFeatures(entries, model);
        // Compares addresses and not contents. Two models may well have equal functions, and a
        // match on the wrong one would then go unnoticed; entry has to stay a reference into
        // entries for this to work.
        QVERIFY2(functions == &entry["functions"], qPrintable(model));
        for (const char *bus : {"iic", "spi", "uart", "eeprom", "dac"}) {
            if (!entry["functions"].contains(bus)) continue;
            // The ending is added on purpose: the bus panels have to find the entry when the board
            // reports its application name as well.
            const auto args = features::findPanelArgs(entries, model + " App", bus);
            QVERIFY2(args.status == features::PanelArgs::Status::Found,
                     qPrintable(model + " " + bus));
        }
    }
}

void TestFeatureList::shippedBusOptionsAreUnderstood() {
    const Json entries = shipped();
    const std::pair<const char *, const QList<LabelRule> *> buses[] = {
        {"iic", &iicRules()}, {"spi", &spiRules()}, {"uart", &uartRules()}};
    // Counts the rules that were really applied. Without it the test would pass if no model
    // offered a bus, or if the names in the table no longer fitted the file.
    int checked = 0;
    for (const Json &entry : entries) {
        const QString model = str(entry["model"]);
        for (const auto &[bus, rules] : buses) {
            if (!entry["functions"].contains(bus)) continue;
            const auto found = features::findPanelArgs(entries, model, bus);
            QVERIFY2(found.status == features::PanelArgs::Status::Found,
                     qPrintable(model + " " + bus));
            for (const LabelRule &rule : *rules) {
                const QString where = model + "/" + bus + "/" + rule.label;
                QVERIFY2(found.args.contains(rule.label), qPrintable(where + " missing"));
                // Gives no value for a wrong kind and an empty list for blank text; the next line
                // refuses both before the options are read.
                const auto options = features::splitOptionText(found.args[rule.label]);
                QVERIFY2(options && !options->isEmpty(), qPrintable(where));
                // A set drops repeats, so it is smaller than the list as soon as an option occurs
                // twice: "0,1,1" has three items but a set of two.
                QCOMPARE(QSet<QString>(options->begin(), options->end()).size(), options->size());
                for (const QString &o : *options)
                    QVERIFY2(rule.understood.isEmpty() ? isDecimal(o) : rule.understood.contains(o),
                             qPrintable(where + ": " + o));
                // The I2C panel shows its start selection without correcting it.
                QVERIFY2(options->contains(rule.panelDefault),
                         qPrintable(where + ": no " + rule.panelDefault));
                ++checked;
            }
        }
    }
    QVERIFY(checked > 0);
}

void TestFeatureList::shippedEepromOptionsPointAtTheSimulatedChips() {
    const Json entries = shipped();
    for (const Json &entry : entries) {
        const QString model = str(entry["model"]);
        if (!entry["functions"].contains("eeprom")) continue;
        const auto found = features::findPanelArgs(entries, model, "eeprom");
        QVERIFY2(found.status == features::PanelArgs::Status::Found, qPrintable(model));
        const Json &args = found.args;
        // The EEPROM panel splits these at "," without trimming: no blanks, no empty items.
        for (const char *label : {"通道索引", "时钟频率"}) {
            QVERIFY2(args.contains(label) && args[label].is_string(),
                     qPrintable(model + " " + label));
            // An empty text fails too, because split() then returns one empty item and not an
            // empty list. "0, 1" fails at " 1".
            for (const QString &item : str(args[label]).split(','))
                QVERIFY2(!item.isEmpty() && item == item.trimmed(),
                         qPrintable(model + " " + label));
        }
        for (const QString &clock : str(args["时钟频率"]).split(','))
            QVERIFY2(QStringList({"100KHz", "400KHz", "1MHz"}).contains(clock), qPrintable(clock));
        for (const QString &channel : str(args["通道索引"]).split(',')) QVERIFY(isDecimal(channel));

        // The value is nested two deep: chip types contain chip models, and these hold capacity
        // and page size. The loops below follow that structure.
        QVERIFY(args.contains("EEPROM类型") && args["EEPROM类型"].is_object() &&
                !args["EEPROM类型"].empty());
        // A reference into found.args, used again after the loop for the first chip model, so
        // found must outlive it. The emptiness check above makes begin() valid.
        const Json &firstType = args["EEPROM类型"].begin().value();
        QVERIFY(firstType.is_object() && !firstType.empty());
        // Gathers capacity and page size across all types, so the second simulated chip may be
        // listed under any of them.
        QSet<std::pair<int, int>> chips;
        for (const auto &[type, chipModels] : args["EEPROM类型"].items()) {
            QVERIFY2(chipModels.is_object() && !chipModels.empty(), type.c_str());
            for (const auto &[name, chip] : chipModels.items()) {
                QVERIFY2(chip.contains("容量") && chip["容量"].is_number_integer() &&
                             chip.contains("页大小") && chip["页大小"].is_number_integer(),
                         name.c_str());
                // Both are read only after the integer check. The limits that follow also rule out
                // a page of 0 before the division: 8192 bytes in pages of 32 leave no remainder,
                // and neither do 256 in pages of 8.
                const int capacity = chip["容量"].get<int>(), page = chip["页大小"].get<int>();
                // Two address bytes reach 64 KiB; pages divide the chip.
                QVERIFY2(capacity > 0 && capacity <= 65536 && page > 0 && capacity % page == 0,
                         name.c_str());
                chips.insert({capacity, page});
            }
        }
        // The simulated bus: 8 KiB with 32-byte pages at 0x50 (the panel's start
        // address, so the model chosen first), 256 bytes with 8-byte pages at 0x51.
        const Json &firstModel = firstType.begin().value();
        QCOMPARE(firstModel["容量"].get<int>(), 8192);
        QCOMPARE(firstModel["页大小"].get<int>(), 32);
        QVERIFY(chips.contains({256, 8}));
    }
}

void TestFeatureList::shippedDacOptions() {
    const Json entries = shipped();
    // Keeps the test from passing with nothing examined if no model offers a DAC any more.
    int checked = 0;
    for (const Json &entry : entries) {
        const QString model = str(entry["model"]);
        if (!entry["functions"].contains("dac")) continue;
        const auto found = features::findPanelArgs(entries, model, "dac");
        QVERIFY2(found.status == features::PanelArgs::Status::Found, qPrintable(model));
        const Json &a = found.args;
        QVERIFY(a.contains("通道索引") && a["通道索引"].is_string());
        for (const QString &channel : str(a["通道索引"]).split(',')) QVERIFY(isDecimal(channel));
        for (const char *group : {"电源电压", "波形点数", "波形幅值", "间隔时间"}) {
            // The interval may be a fraction; the other three groups must be whole numbers in the
            // file, so 3300.0 would be refused for them.
            const bool integral = QString(group) != "间隔时间";
            // Filled in the order of the suffixes: default, minimum, maximum, step. The check
            // after the loop depends on that order.
            double v[4];
            int i = 0;
            for (const char *suffix : {"默认值", "最小值", "最大值", "步进值"}) {
                // The file has no nested object per group but flat keys, each made of the group
                // name with the suffix right behind it.
                const std::string key = std::string(group) + suffix;
                QVERIFY2(a.contains(key), key.c_str());
                QVERIFY2(integral ? a[key].is_number_integer() : a[key].is_number(), key.c_str());
                v[i++] = a[key].get<double>();
            }
            // The default must lie within the limits, both ends included, and a step of 0 is
            // refused because the value could then never move.
            QVERIFY2(v[1] <= v[0] && v[0] <= v[2] && v[3] > 0, group);
        }
        ++checked;
    }
    QVERIFY(checked > 0);
}

void TestFeatureList::shippedAsResources() {
    // The tool reads the list and the card pictures from its resources.
    QCOMPARE(readFile(QStringLiteral(":/assets/config/device_features.json")),
             readFile(kFeatureFile));
    // Equal bytes of the list do not show that the pictures came along. Each icon is therefore
    // looked up under the resource path that a card would use.
    const Json entries = shipped();
    for (const Json &entry : entries)
        for (const features::FunctionCard &card : features::functionCards(entry["functions"]))
            QVERIFY2(QFile::exists(features::iconResourcePath(card.icon)), qPrintable(card.icon));
}

// Creates an application object without windows. Nothing here builds a widget, so the tests also
// run where there is no display.
QTEST_GUILESS_MAIN(TestFeatureList)
#include "test_feature_list.moc"
