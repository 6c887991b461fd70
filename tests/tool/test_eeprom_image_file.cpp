// EEPROM image files: the text reader and writer, the size checks, the
// endings that decide the format.
#include "l10n/l10n.h"
#include "widgets/eeprom/eeprom_image_file.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace eeprom_file;

namespace {
// Takes ints so that values above 0x7F need no cast at the call. bytes({10, 255}) gives the two
// bytes 0A FF; a value above 255 would lose its upper bits.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}
}  // namespace

// Runs the file functions against real files in one temporary folder that goes with the object.
// The tests share that folder, so file names must differ between cases unless overwriting is
// meant. Expected messages are Chinese except where a test switches the language, which is why the
// language is put back after each one.
class TestEepromImageFile : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // The file is closed by QFile's destructor on return, so the load() that gets the path sees
    // the whole content. qFatal stands in for QVERIFY, which cannot leave a function that returns
    // a QString.
    QString write(const QString &name, const QByteArray &content) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        f.write(content);
        return path;
    }

  private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }
    // Runs after each data row too. parseText() leaves English in force on its refusing rows, and
    // the next row expects Chinese again.
    void cleanup() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }

    // The line and token columns count only where ok is false; accepted rows fill them with 0 and
    // an empty text.
    void parseText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("token");
        QTest::newRow("as written")
            << QByteArray("0A FF 10\n00\n") << true << bytes({10, 255, 16, 0}) << 0 << "";
        // A # ends its line's values, a // line gives none, and the empty place in "3,,4" adds no
        // byte: the five values left are 255, 1, 2, 3 and 4.
        QTest::newRow("comments and separators")
            << QByteArray("0xFF, 0x1 2 # note\n// all of this\n\r\n  3,,4\r\n") << true
            << bytes({255, 1, 2, 3, 4}) << 0 << "";
        // The value is limited, not the number of digits: 000A is 10, while three digits that make
        // 256 are refused further down.
        QTest::newRow("leading zeros")
            << QByteArray("000A 0x00FF") << true << bytes({10, 255}) << 0 << "";
        // The literal is split in two on purpose. A hex escape takes as many hex digits as follow
        // it, so "\xBF01" in one piece would not be BF and then the text 01.
        QTest::newRow("byte-order mark") << QByteArray(
                                                "\xEF\xBB\xBF"
                                                "01 02")
                                         << true << bytes({1, 2}) << 0 << "";
        // Nothing to read is a valid, empty image and not an error.
        QTest::newRow("empty") << QByteArray() << true << QByteArray() << 0 << "";
        // A bad token refuses the file; it is never skipped.
        QTest::newRow("bad token")
            << QByteArray("01 02\n03 GG 04\n") << false << QByteArray() << 2 << "GG";
        // Signs are refused even though common number parsers accept them.
        QTest::newRow("signed") << QByteArray("01 -1") << false << QByteArray() << 1 << "-1";
        QTest::newRow("plus") << QByteArray("01\n\n+2") << false << QByteArray() << 3 << "+2";
        QTest::newRow("above FF") << QByteArray("100") << false << QByteArray() << 1 << "100";
        QTest::newRow("bare prefix") << QByteArray("0x") << false << QByteArray() << 1 << "0x";
        // A byte-order mark is dropped at the very start alone. Elsewhere it is a bad token,
        // reported byte for byte as three Latin-1 characters.
        QTest::newRow("mark inside") << QByteArray("01 \xEF\xBB\xBF") << false << QByteArray() << 1
                                     << QString::fromLatin1("\xEF\xBB\xBF");
    }
    void parseText() {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QByteArray, expected);
        QFETCH(int, line);
        QFETCH(QString, token);
        const Loaded r = parseHex(text);
        QCOMPARE(r.ok, ok);
        // What follows this block concerns refused text.
        if (ok) {
            QCOMPARE(r.bytes, expected);
            return;
        }
        // The line and the token are kept as values beside the message, which lets errorText()
        // build the sentence in whatever language is in force when it is called.
        QCOMPARE(r.errorArgs, (QVariantList{line, token}));
        QCOMPARE(r.errorText(),
                 QStringLiteral("第 %1 行有无效的十六进制值: %2").arg(line).arg(token));
        // The same result is asked again after the switch: the text must not have been fixed while
        // parsing.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(r.errorText(),
                 QStringLiteral("Invalid hexadecimal value on line %1: %2").arg(line).arg(token));
    }

    void writtenText() {
        QByteArray image;
        for (int i = 0; i < 256; ++i) image.append(static_cast<char>(i));
        const QByteArray text = formatHex(image);
        // Three characters per byte, two digits and a space or line break: 256 × 3 = 768. Sixteen
        // bytes to a line make the 16 line breaks counted next.
        QCOMPARE(text.size(), 768);
        QCOMPARE(text.count('\n'), 16);
        // Fixes capital digits, and a line break in place of the space after the sixteenth byte.
        QVERIFY(text.startsWith("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10 11"));
        // A short last line is ended too, while an empty image gives no text at all, not even a
        // line break.
        QCOMPARE(formatHex(bytes({0xAB})), QByteArray("AB\n"));
        QCOMPARE(formatHex(QByteArray()), QByteArray());
        // The image holds all 256 byte values, so reading the text back covers the writer and the
        // reader for each of them.
        QCOMPARE(parseHex(text).bytes, image);
    }

    // The paths need not exist: the name decides. Case is ignored, a .hex on a folder does not
    // count, and an unknown or absent ending means binary.
    void kinds() {
        QCOMPARE(kindOf("a/b.hex"), Kind::Hex);
        QCOMPARE(kindOf("a/b.HEX"), Kind::Hex);
        QCOMPARE(kindOf("a/b.BIN"), Kind::Binary);
        QCOMPARE(kindOf("a/b.txt"), Kind::Binary);
        QCOMPARE(kindOf("a.hex/b"), Kind::Binary);
        QCOMPARE(kindOf("noending"), Kind::Binary);
    }

    // Saved, then loaded again: the same bytes, in both formats and at both
    // simulated chip sizes.
    void roundTrip_data() {
        // Kind travels through the table as an int, which needs no metatype declaration.
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("kind");
        for (int capacity : {256, 8192})
            for (Kind kind : {Kind::Binary, Kind::Hex})
                QTest::addRow("%d %s", capacity, qPrintable(suffixOf(kind)))
                    << capacity << int(kind);
    }
    void roundTrip() {
        QFETCH(int, capacity);
        QFETCH(int, kind);
        // Random content, new on each run, so zeros and bytes above 0x7F take part as well.
        QByteArray image(capacity, '\0');
        for (char &b : image) b = static_cast<char>(QRandomGenerator::global()->bounded(256));
        // Capacity and ending are both in the name, so no row reads back another row's file.
        const QString path =
            dir_.filePath(QStringLiteral("image_%1.%2").arg(capacity).arg(suffixOf(Kind(kind))));
        // save() answers with an empty string on success and otherwise with the reason.
        QCOMPARE(save(path, Kind(kind), image), QString());
        // Binary files are as long as the image and text files three times that: 256 bytes become
        // 768 and 8192 become 24576.
        QCOMPARE(QFileInfo(path).size(),
                 kind == int(Kind::Hex) ? qint64(capacity) * 3 : qint64(capacity));
        const Loaded back = load(path, capacity);
        QVERIFY2(back.ok, qPrintable(back.errorText()));
        QCOMPARE(back.bytes, image);
    }

    void sizeChecks() {
        // A binary file one byte over the capacity is refused; one under loads.
        Loaded r = load(write("over.bin", QByteArray(257, 'x')), 256);
        QVERIFY(!r.ok);
        QCOMPARE(r.errorText(), QStringLiteral("文件大小 (257 字节) 超过EEPROM容量 (256 字节)"));
        r = load(write("under.bin", QByteArray(255, 'x')), 256);
        QVERIFY(r.ok);
        // load() hands over what the file holds and does not fill it up to the capacity.
        QCOMPARE(r.bytes.size(), 255);
        r = load(write("empty.bin", QByteArray()), 256);
        QVERIFY(r.ok);
        QVERIFY(r.bytes.isEmpty());
        // A text file with more values than the capacity.
        r = load(write("over.hex", formatHex(QByteArray(257, 'x'))), 256);
        QVERIFY(!r.ok);
        QCOMPARE(r.errorText(),
                 QStringLiteral("解析后的数据大小 (257 字节) 超过EEPROM容量 (256 字节)"));
        // A text file too large to be an image of that size is refused unread.
        r = load(write("huge.hex", QByteArray(int(maxHexFileSize(256)) + 1, ' ')), 256);
        QVERIFY(!r.ok);
        // The file is nothing but spaces and would parse to no values, so the refusal can come
        // from its size alone. The wording shows it: this is the file size message, not the one
        // about parsed data.
        QVERIFY(r.errorText().startsWith(QStringLiteral("文件大小 (")));
        // A bad token: the file is refused with the line and the token.
        r = load(write("bad.hex", "01 02\nzz\n"), 256);
        QVERIFY(!r.ok);
        // load() puts its own opening in front of the sentence that parseHex() gives for the same
        // fault.
        QCOMPARE(r.errorText(), QStringLiteral("解析文件数据失败: 第 2 行有无效的十六进制值: zz"));
        // A file that cannot be opened.
        r = load(dir_.filePath(QStringLiteral("missing.bin")), 256);
        QVERIFY(!r.ok);
        QVERIFY(r.errorText().startsWith(QStringLiteral("打开文件失败: ")));
        // A text ending other than .hex reads as raw bytes.
        r = load(write("notes.txt", "01 02"), 256);
        QVERIFY(r.ok);
        QCOMPARE(r.bytes, QByteArray("01 02"));
    }

    void saveFailure() {
        // save() does not create missing folders; it returns a reason.
        const QString why =
            save(dir_.filePath(QStringLiteral("no/such/dir/x.bin")), Kind::Binary, "x");
        QVERIFY(!why.isEmpty());
        // What is not a regular file (here a FIFO, as well a device) is never
        // replaced by the saved image, even where the user may write there.
        const QString fifo = dir_.filePath(QStringLiteral("pipe.bin"));
        // Mode 0600 gives the user write access, so the refusal below cannot come from
        // permissions. A plain open for writing would also wait here for a reader that does not
        // come.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(save(fifo, Kind::Binary, "x"), QStringLiteral("the file is not a regular file"));
        struct stat st {};
        // lstat looks at the entry itself. Had save() put a regular file in its place, the check
        // for a FIFO would fail.
        QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
};

// Needs no display: the main it makes creates a QCoreApplication.
QTEST_GUILESS_MAIN(TestEepromImageFile)
#include "test_eeprom_image_file.moc"
