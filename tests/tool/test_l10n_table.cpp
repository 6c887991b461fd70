// Integrity of the built-in translation table: unique keys, usable English
// texts that keep the placeholders, line breaks and trailing blanks of their
// keys, and the pairs other parts of the tool rely on.
#include "l10n/translation_table.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cstring>

namespace {

struct Entry {
    QString zh;
    QString en;
};

// Decodes one text and reports invalid UTF-8 through ok. The Stateless flag makes a sequence cut
// off at the end of the text an error too; otherwise the decoder would keep the bytes and wait for
// more. The text must not be null, since strlen reads it.
QString decodeStrict(const char *text, bool *ok) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString result = decoder.decode(QByteArrayView(text, qsizetype(std::strlen(text))));
    *ok = !decoder.hasError();
    return result;
}

// Copies the table in its own order, so an index in the list is also the index in the table. The
// decoding results are dropped here, because textsArePresentAndValidUtf8 is the test that judges
// them.
QList<Entry> entries() {
    QList<Entry> list;
    const l10n::TranslationEntry *e = l10n::translationEntries();
    for (std::size_t i = 0; i < l10n::translationEntryCount(); ++i) {
        bool zhOk = false;
        bool enOk = false;
        // A null text becomes an empty string, so that a broken entry fails the test for it and
        // does not crash the others.
        list.append({e[i].zh ? decodeStrict(e[i].zh, &zhOk) : QString(),
                     e[i].en ? decodeStrict(e[i].en, &enOk) : QString()});
    }
    return list;
}

// Returns the placeholders sorted, because a translation may use them in another order: "{1} of
// {0}" and "{0}: {1}" both give {0}, {1}. Repeats are kept, so a text with {0} twice does not
// equal one that has it once.
QStringList placeholders(const QString &text) {
    static const QRegularExpression re(QStringLiteral("\\{\\d+\\}"));
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();) found.append(it.next().captured());
    std::sort(found.begin(), found.end());
    return found;
}

// The test for an empty text comes first, as back() must not be called on one. A line break at the
// end counts as a blank as well.
bool endsWithBlank(const QString &text) { return !text.isEmpty() && text.back().isSpace(); }

// Looks for characters from CJK punctuation through kana to the common ideographs, and for
// full-width forms. So "中" (U+4E2D) and the full-width comma (U+FF0C) are found, while the dash in
// "{0}–{1}" (U+2013) is allowed in English.
bool hasCjk(const QString &text) {
    for (QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
    }
    return false;
}

}  // namespace

class TestL10nTable : public QObject {
    Q_OBJECT

  private slots:
    void textsArePresentAndValidUtf8();
    void keysAreUnique();
    void englishKeepsPlaceholders();
    void englishKeepsLineBreaks();
    void englishKeepsTrailingBlank();
    void englishIsNotChinese();
    void fixedPairs_data();
    void fixedPairs();
};

void TestL10nTable::textsArePresentAndValidUtf8() {
    // Works on the raw table and not on entries(), which would turn a null pointer into an empty
    // text and hide the difference.
    const l10n::TranslationEntry *e = l10n::translationEntries();
    QVERIFY(e != nullptr);
    QVERIFY(l10n::translationEntryCount() > 0);
    for (std::size_t i = 0; i < l10n::translationEntryCount(); ++i) {
        // The position names the entry in a failure message, since the text itself may be the
        // thing that is absent.
        const QByteArray where = "entry " + QByteArray::number(qulonglong(i));
        QVERIFY2(e[i].zh != nullptr && e[i].zh[0] != '\0', where.constData());
        QVERIFY2(e[i].en != nullptr && e[i].en[0] != '\0', where.constData());
        bool zhOk = false;
        bool enOk = false;
        // The null checks above must come first: a failed QVERIFY2 leaves the function, so both
        // pointers can be read here.
        decodeStrict(e[i].zh, &zhOk);
        decodeStrict(e[i].en, &enOk);
        QVERIFY2(zhOk && enOk, (where + " is not valid UTF-8: " + e[i].zh).constData());
    }
}

// Keys are compared as decoded text. A repeated key would make a lookup ambiguous: fixedPairs, for
// one, takes the first match and would never see the second entry.
void TestL10nTable::keysAreUnique() {
    QHash<QString, int> firstIndex;
    const QList<Entry> list = entries();
    for (int i = 0; i < list.size(); ++i) {
        const auto it = firstIndex.constFind(list[i].zh);
        // The message may be built even when the check passes, and then the iterator is at the end
        // and must not be read; the -1 stands in for that case.
        QVERIFY2(it == firstIndex.constEnd(),
                 qPrintable(QStringLiteral("key \"%1\" at %2 repeats entry %3")
                                .arg(list[i].zh)
                                .arg(i)
                                .arg(it == firstIndex.constEnd() ? -1 : it.value())));
        firstIndex.insert(list[i].zh, i);
    }
}

void TestL10nTable::englishKeepsPlaceholders() {
    int withPlaceholders = 0;
    for (const Entry &e : entries()) {
        const QStringList key = placeholders(e.zh);
        if (!key.isEmpty()) ++withPlaceholders;
        // Both lists must be equal, so a placeholder that is lost, added or given another number
        // fails. For example, the key with {0}, {1} and {2} needs the same three in English.
        QVERIFY2(placeholders(e.en) == key,
                 qPrintable(QStringLiteral("\"%1\" -> \"%2\"").arg(e.zh, e.en)));
    }
    // Guards the check itself: the table does hold texts with placeholders.
    QVERIFY(withPlaceholders > 0);
}

void TestL10nTable::englishKeepsLineBreaks() {
    int multiLine = 0;
    for (const Entry &e : entries()) {
        if (e.zh.contains(QLatin1Char('\n'))) ++multiLine;
        // Only the number of breaks is compared, since the lines of the two languages differ in
        // length and wording.
        QVERIFY2(e.en.count(QLatin1Char('\n')) == e.zh.count(QLatin1Char('\n')),
                 qPrintable(QStringLiteral("\"%1\" -> \"%2\"").arg(e.zh, e.en)));
        // Equal counts alone would also accept a break moved to the start or the end, where it
        // would show as an empty line.
        QVERIFY2(!e.en.startsWith(QLatin1Char('\n')) && !e.en.endsWith(QLatin1Char('\n')),
                 qPrintable(e.en));
    }
    // The three two-line texts of the interface are among them.
    QVERIFY(multiLine >= 3);
}

void TestL10nTable::englishKeepsTrailingBlank() {
    // Labels such as "格式: " are followed directly by a value; the English
    // must leave the same gap, and must not add one elsewhere.
    for (const Entry &e : entries()) {
        QVERIFY2(endsWithBlank(e.en) == endsWithBlank(e.zh),
                 qPrintable(QStringLiteral("\"%1\" -> \"%2\"").arg(e.zh, e.en)));
        // A leading blank is refused whatever the key looks like. The test for an empty text
        // protects front(), which must not be called on one.
        QVERIFY2(e.en.isEmpty() || !e.en.front().isSpace(), qPrintable(e.en));
    }
}

void TestL10nTable::englishIsNotChinese() {
    // The language menu shows "中文" in both languages; every other English
    // text must really be English.
    for (const Entry &e : entries()) {
        if (e.zh == QStringLiteral("中文")) continue;
        QVERIFY2(!hasCjk(e.en), qPrintable(QStringLiteral("\"%1\" -> \"%2\"").arg(e.zh, e.en)));
    }
}

// Pairs listed with their exact wording. Several keys differ only in a space, such as "配置上电PWM"
// and "配置上电 PWM"; these are separate entries and both must exist. Different keys may share one
// English text, as "停止" and "停止运行" do, because only the keys have to be unique.
void TestL10nTable::fixedPairs_data() {
    QTest::addColumn<QString>("zh");
    QTest::addColumn<QString>("en");
    const struct {
        const char *tag;
        const char *zh;
        const char *en;
    } rows[] = {
        {"welcome", "欢迎使用 {0}", "Welcome to {0}"},
        {"language menu", "中文", "中文"},
        {"mipi", "MIPI RFFE", "MIPI RFFE"},
        {"mipi card", "MIPI RFFE通信", "MIPI RFFE"},
        {"log limit", "日志上限 ({0} MB)", "Log limit ({0} MB)"},
        {"log limit hint", "单位 MB。超过后当前文件改名为备份，只留一份。范围 {0}–{1}，默认 {2}。",
         "Megabytes. When the file exceeds this, it is renamed to a single backup. "
         "Range {0}–{1}, default {2}."},
        {"integer range", "请输入 {0} 到 {1} 之间的整数", "Enter an integer from {0} to {1}"},
        {"frequency, compact", "频率必须在1~1000000Hz之间", "Frequency must be 1 to 1000000 Hz"},
        {"frequency, spaced", "频率必须在 1~1000000 Hz 之间", "Frequency must be 1 to 1000000 Hz"},
        {"duty, compact", "占空比必须在0~1000千分比之间",
         "Duty cycle must be 0 to 1000 (per-mille)"},
        {"duty, spaced", "占空比必须在 0~1000 千分比之间",
         "Duty cycle must be 0 to 1000 (per-mille)"},
        {"power-on pwm, compact", "配置上电PWM", "Power-on PWM"},
        {"power-on pwm, spaced", "配置上电 PWM", "Power-on PWM"},
        {"eeprom type", "EEPROM类型", "EEPROM type"},
        {"eeprom type config", "EEPROM类型配置", "EEPROM type"},
        {"none, unused", "不用", "None"},
        {"none", "无", "None"},
        {"stop", "停止", "Stop"},
        {"stop running", "停止运行", "Stop"},
        {"start", "开始", "Start"},
        {"start running", "开始运行", "Start"},
        {"input", "输入", "Input"},
        {"input end", "输入端", "Input"},
        {"output", "输出", "Output"},
        {"output end", "输出端", "Output"},
        {"usb group", "USB设备", "USB devices"},
        {"usb busy label", "USB 设备", "USB device"},
        {"write succeeded, two lines", "写入成功！\n请刷新设备列表~",
         "Write succeeded.\nRefresh the device list."},
        {"network updated, two lines", "网络配置已更新~\n注意重启设备后生效！",
         "Network settings updated.\nRestart the device to apply them."},
        {"old firmware, two lines",
         "该设备固件版本低于v3.6.0，不支持此功能。\n请使用旧版本工具或联系技术更新固件。",
         "This device runs firmware older than v3.6.0 and does not support this feature.\n"
         "Use an older version of the tool, or contact support to update the firmware."},
        {"label with trailing blank", "格式: ", "Format: "},
        {"digital io tab", "数字IO-SN:{0}", "Digital IO - SN:{0}"},
    };
    // The literals are UTF-8 bytes and are decoded as such. The tag becomes the row's name in the
    // test output.
    for (const auto &r : rows)
        QTest::newRow(r.tag) << QString::fromUtf8(r.zh) << QString::fromUtf8(r.en);
}

void TestL10nTable::fixedPairs() {
    QFETCH(QString, zh);
    QFETCH(QString, en);
    const QList<Entry> list = entries();
    const auto it =
        std::find_if(list.cbegin(), list.cend(), [&](const Entry &e) { return e.zh == zh; });
    // Must stay before the comparison: when the key is absent this leaves the function, and the
    // end iterator is not read.
    QVERIFY2(it != list.cend(), qPrintable(QStringLiteral("no entry for \"%1\"").arg(zh)));
    QCOMPARE(it->en, en);
}

QTEST_MAIN(TestL10nTable)
#include "test_l10n_table.moc"
