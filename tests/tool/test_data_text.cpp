// The one data-text parser and formatter of the bus panels.
#include "l10n/l10n.h"
#include "widgets/common/data_text.h"

#include <QTest>

using namespace bus::data_text;

namespace {
// The values are ints so that tests can write 0 to 255 as they stand: 0xE4 in a list of char would
// be a narrowing error where char is signed. Each one is cut to a byte on its own, so a 0 in the
// middle is kept and does not end the array.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}
}  // namespace

// Table-driven tests of the text a user types for bus data and of the text shown for received
// bytes. Qt Test runs each slot once per row of the matching _data slot. Columns are fetched by
// name, but the values of a row must follow the order of the addColumn calls.
class TestDataText : public QObject {
    Q_OBJECT

  private slots:
    // Runs after every row, also after one that failed half way. parse() leaves the language at
    // English on refused rows, and the next row has to start from Chinese again.
    void cleanup() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }

    // Expected: the bytes, or the untranslated error and the token it names.
    void parse_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("token");

        // The parser takes the format as text here; format() below uses the overload that takes
        // the enum.
        const QString hex = hexSource(), dec = decimalSource(), ascii = asciiSource();
        // These are source texts with the {0} still in place. They are compared with errorSource,
        // so the match does not depend on the language in use.
        const QString badHex = QStringLiteral("无效的十六进制数值: {0}");
        const QString badDec = QStringLiteral("无效的十进制数值: {0}");
        const QString range = QStringLiteral("数值超出范围 0-255: {0}");
        const QString odd = QStringLiteral("十六进制数据的位数必须为偶数: {0}");
        const QString empty = QStringLiteral("数据中有空的数值");

        QTest::newRow("hex empty") << hex << "" << true << QByteArray() << ""
                                   << "";
        // Blanks alone count as no data and succeed with zero bytes, while a blank piece between
        // commas is refused further down.
        QTest::newRow("hex blanks only") << hex << " \t\n"
                                         << true << QByteArray() << ""
                                         << "";
        QTest::newRow("hex spaced") << hex << "01 02 03" << true << bytes({1, 2, 3}) << ""
                                    << "";
        // A lone token is read as pairs of digits: 01, 02, 03.
        QTest::newRow("hex packed") << hex << "010203" << true << bytes({1, 2, 3}) << ""
                                    << "";
        QTest::newRow("hex packed with prefix")
            << hex << "0x010203" << true << bytes({1, 2, 3}) << ""
            << "";
        QTest::newRow("hex prefix on first token")
            << hex << "0x01 02 03" << true << bytes({1, 2, 3}) << ""
            << "";
        QTest::newRow("hex commas") << hex << "1,2,3" << true << bytes({1, 2, 3}) << ""
                                    << "";
        // Each separated token is one value (formerly 0x12, the 3 dropped).
        QTest::newRow("hex single digits spaced")
            << hex << "1 2 3" << true << bytes({1, 2, 3}) << ""
            << "";
        // A comma with a blank after it is one separator, not two with an empty piece between
        // them. In this format 0b is the value 11, not a prefix.
        QTest::newRow("hex mixed separators")
            << hex << " 0X0a, 0b\n0C\tff " << true << bytes({10, 11, 12, 255}) << ""
            << "";
        // With a second token present, eight digits are one value and not four bytes. The limit is
        // on the value, not on the number of digits.
        QTest::newRow("hex leading zeros") << hex << "00000001 2" << true << bytes({1, 2}) << ""
                                           << "";
        QTest::newRow("hex packed lower case") << hex << "aBcD" << true << bytes({0xAB, 0xCD}) << ""
                                               << "";
        // An odd packed length is refused (formerly 0x12, the 3 dropped).
        QTest::newRow("hex odd packed") << hex << "123" << false << QByteArray() << odd << "123";
        // The prefix does not count as digits: 1FF has three, so the length is odd. The error
        // still names the token as typed, prefix included.
        QTest::newRow("hex odd packed with prefix")
            << hex << "0x1FF" << false << QByteArray() << odd << "0x1FF";
        // Out of range is refused (formerly 511 and 2).
        QTest::newRow("hex out of range")
            << hex << "0x1FF,2" << false << QByteArray() << range << "0x1FF";
        // The second token makes 100 a single value, 0x100 = 256, one above the limit. Alone it
        // would be refused for its odd length instead.
        QTest::newRow("hex 100") << hex << "100 1" << false << QByteArray() << range << "100";
        // An empty piece has no text to name, so the token column stays empty and parse() skips
        // its checks on the arguments.
        QTest::newRow("hex empty piece") << hex << "01,,02" << false << QByteArray() << empty << "";
        QTest::newRow("hex blank piece")
            << hex << "01, ,02" << false << QByteArray() << empty << "";
        QTest::newRow("hex trailing comma")
            << hex << "01,02," << false << QByteArray() << empty << "";
        QTest::newRow("hex leading comma") << hex << ",01" << false << QByteArray() << empty << "";
        QTest::newRow("hex not hex") << hex << "zz" << false << QByteArray() << badHex << "zz";
        // One bad token refuses the whole text, and the error names that token only.
        QTest::newRow("hex bad token among good")
            << hex << "01 0g 03" << false << QByteArray() << badHex << "0g";
        QTest::newRow("hex signed") << hex << "-1 02" << false << QByteArray() << badHex << "-1";
        QTest::newRow("hex bare prefix") << hex << "0x" << false << QByteArray() << badHex << "0x";
        QTest::newRow("hex bare prefix token")
            << hex << "01 0x" << false << QByteArray() << badHex << "0x";

        QTest::newRow("dec empty") << dec << "" << true << QByteArray() << ""
                                   << "";
        QTest::newRow("dec with hex token") << dec << "12, 0x10" << true << bytes({12, 16}) << ""
                                            << "";
        // Unlike packed hexadecimal, a lone run of decimal digits is one value and is not split.
        QTest::newRow("dec one value") << dec << "123" << true << bytes({123}) << ""
                                       << "";
        // Blanks separate values (formerly the one number 123).
        QTest::newRow("dec spaced") << dec << "1 2 3" << true << bytes({1, 2, 3}) << ""
                                    << "";
        QTest::newRow("dec bounds") << dec << "0,255" << true << bytes({0, 255}) << ""
                                    << "";
        QTest::newRow("dec 256") << dec << "256" << false << QByteArray() << range << "256";
        // Twenty nines do not fit in 64 bits, yet they are digits, so the error must be the range
        // one and not the one for an invalid number.
        QTest::newRow("dec huge") << dec << "99999999999999999999" << false << QByteArray() << range
                                  << "99999999999999999999";
        QTest::newRow("dec hex out of range")
            << dec << "0x1FF" << false << QByteArray() << range << "0x1FF";
        // A sign makes the token invalid; it is not read as a number below the range.
        QTest::newRow("dec negative") << dec << "-1" << false << QByteArray() << badDec << "-1";
        QTest::newRow("dec plus") << dec << "+1" << false << QByteArray() << badDec << "+1";
        QTest::newRow("dec letters") << dec << "12a" << false << QByteArray() << badDec << "12a";
        QTest::newRow("dec hex digits without prefix")
            << dec << "ff" << false << QByteArray() << badDec << "ff";
        QTest::newRow("dec empty piece") << dec << "1,,2" << false << QByteArray() << empty << "";

        // Text is turned into UTF-8: A gives 0x41 and the Chinese character gives the three bytes
        // E4 B8 AD.
        QTest::newRow("ascii as typed")
            << ascii << QString::fromUtf8("A中") << true << bytes({0x41, 0xE4, 0xB8, 0xAD}) << ""
            << "";
        QTest::newRow("ascii keeps blanks")
            << ascii << " a " << true << bytes({0x20, 0x61, 0x20}) << ""
            << "";
        // Any other format text reads as hexadecimal.
        QTest::newRow("unknown format is hex") << "other"
                                               << "0A" << true << bytes({10}) << ""
                                               << "";
    }
    // The slot has the same name as the function under test and hides it inside the class, hence
    // the full qualification of the call.
    void parse() {
        QFETCH(QString, format);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QByteArray, expected);
        QFETCH(QString, error);
        QFETCH(QString, token);
        const ParseResult r = bus::data_text::parse(text, format);
        QCOMPARE(r.ok, ok);
        if (ok) {
            QCOMPARE(r.bytes, expected);
            QCOMPARE(r.errorText(), QString());
            return;
        }
        QCOMPARE(r.errorSource, error);
        // Only errors that name a token are checked for arguments and for their wording in both
        // languages.
        if (!token.isEmpty()) {
            QCOMPARE(r.errorArgs, QVariantList{token});
            QVERIFY2(r.errorText().contains(token), qPrintable(r.errorText()));
            // The message reads in English too, naming the same token.
            l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
            QVERIFY2(r.errorText().contains(token), qPrintable(r.errorText()));
            // All the Chinese messages that name a token contain this character, so its absence
            // shows that the same result was translated anew after the switch.
            QVERIFY2(!r.errorText().contains(QStringLiteral("数")), qPrintable(r.errorText()));
        }
    }

    void format_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("dec");
        QTest::addColumn<QString>("ascii");
        QTest::newRow("empty") << QByteArray() << ""
                               << ""
                               << "";
        // Line feed stays as it is in the ASCII text, while 255 and 16 have no printable form and
        // become dots.
        QTest::newRow("mixed") << bytes({10, 255, 16}) << "0A FF 10"
                               << "10, 255, 16"
                               << "\n..";
        QTest::newRow("control bytes") << bytes({0x41, 0x00, 0x0A, 0x7F}) << "41 00 0A 7F"
                                       << "65, 0, 10, 127"
                                       << "A.\n.";
        // Carriage return is kept too, and 0x7E is the last printable character; 0x7F in the row
        // above is already a dot.
        QTest::newRow("carriage return") << bytes({0x0D, 0x20, 0x7E}) << "0D 20 7E"
                                         << "13, 32, 126"
                                         << "\r ~";
    }
    // Hexadecimal and decimal are also parsed back. ASCII is not, since a dot may stand for many
    // different bytes.
    void format() {
        QFETCH(QByteArray, data);
        QFETCH(QString, hex);
        QFETCH(QString, dec);
        QFETCH(QString, ascii);
        QCOMPARE(bus::data_text::format(data, Format::Hex), hex);
        QCOMPARE(bus::data_text::format(data, Format::Decimal), dec);
        QCOMPARE(bus::data_text::format(data, Format::Ascii), ascii);
        // What is shown reads back as the same bytes.
        QCOMPARE(bus::data_text::parse(hex, Format::Hex).bytes, data);
        QCOMPARE(bus::data_text::parse(dec, Format::Decimal).bytes, data);
    }

    void number_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<qint64>("value");  // -1: refused
        // Without a prefix the chosen format decides: 50 is 0x50 = 80 here and plain 50 in the
        // decimal row.
        QTest::newRow("hex bare") << int(Format::Hex) << "50" << qint64(127) << qint64(0x50);
        // 0x7f equals the maximum of 127 and is accepted, so the bound is inclusive; 0x80 in the
        // next row is one too many.
        QTest::newRow("hex prefixed, blanks")
            << int(Format::Hex) << " 0X7f " << qint64(127) << qint64(127);
        QTest::newRow("hex above maximum")
            << int(Format::Hex) << "0x80" << qint64(127) << qint64(-1);
        QTest::newRow("dec") << int(Format::Decimal) << "50" << qint64(127) << qint64(50);
        QTest::newRow("dec with hex prefix")
            << int(Format::Decimal) << "0x50" << qint64(127) << qint64(80);
        QTest::newRow("dec hex digits")
            << int(Format::Decimal) << "7f" << qint64(127) << qint64(-1);
        // A single number must be present, whereas parse() accepts empty text as zero bytes.
        QTest::newRow("empty") << int(Format::Hex) << "" << qint64(127) << qint64(-1);
        QTest::newRow("bare prefix") << int(Format::Hex) << "0x" << qint64(127) << qint64(-1);
        QTest::newRow("negative") << int(Format::Decimal) << "-1" << qint64(127) << qint64(-1);
        QTest::newRow("inner blank") << int(Format::Decimal) << "1 2" << qint64(127) << qint64(-1);
        QTest::newRow("overflowing")
            << int(Format::Decimal) << "99999999999999999999999" << qint64(1) << qint64(-1);
    }
    void number() {
        QFETCH(int, format);
        QFETCH(QString, text);
        QFETCH(qint64, maximum);
        QFETCH(qint64, value);
        const auto got = parseNumber(text, Format(format), maximum);
        // -1 can mark a refusal because no accepted row expects a negative number.
        QCOMPARE(got.has_value(), value >= 0);
        if (got) QCOMPARE(*got, value);
    }
};

// The tests need no window, so this main creates a QCoreApplication and runs without a display.
QTEST_GUILESS_MAIN(TestDataText)
#include "test_data_text.moc"
