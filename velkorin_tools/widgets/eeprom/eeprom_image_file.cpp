/*
 * Converts between chip bytes and image files, choosing the format by the path's ending on load
 * and by the caller's kind on save. Loading checks the size, reads a bounded amount and, for text,
 * parses it and checks the number of values again. Failures travel as an untranslated message with
 * its arguments and are translated when errorText is called. A short image is returned at its own
 * length, without padding.
 */
#include "widgets/eeprom/eeprom_image_file.h"

#include "l10n/l10n.h"
#include "utils/whole_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace eeprom_file {
namespace {

// ok keeps its default of false, which is what marks the result as a failure.
Loaded fail(const char *source, const QVariantList &args) {
    Loaded r;
    r.errorSource = QString::fromUtf8(source);
    r.errorArgs = args;
    return r;
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// One token as a byte, or -1.
int tokenValue(const QString &token) {
    QString digits = token;
    if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X")))
        digits.remove(0, 2);
    // Catches a bare "0x" as well as an empty token, which would otherwise pass as the value 0.
    if (digits.isEmpty()) return -1;
    int value = 0;
    for (QChar c : digits) {
        const int d = hexValue(c);
        if (d < 0) return -1;
        value = value * 16 + d;
        // Checked after each digit, so a long run of digits stops before the int can overflow.
        // "100" goes 1, 16, 256 and is refused, while "00A" goes 0, 0, 10 and is accepted.
        if (value > 255) return -1;
    }
    return value;
}

}  // namespace

Kind kindOf(const QString &path) {
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // A dot before the last slash belongs to a directory, so "dumps.hex/chip" counts as binary.
    if (dot < 0 || dot < slash) return Kind::Binary;
    return path.mid(dot + 1).toLower() == QLatin1String("hex") ? Kind::Hex : Kind::Binary;
}

QString suffixOf(Kind kind) {
    return kind == Kind::Hex ? QStringLiteral("hex") : QStringLiteral("bin");
}

QString Loaded::errorText() const { return ok ? QString() : l10n::tr(errorSource, errorArgs); }

Loaded parseHex(const QByteArray &raw) {
    QByteArray bytes = raw;
    // Left in place, the mark would become part of the first token and have the file refused.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    // Latin-1 gives one character per byte, so comments in another encoding cannot make the
    // decoding fail.
    const QString text = QString::fromLatin1(bytes);
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    Loaded r;
    // Empty lines are kept in the list so that i + 1 matches the line number in the file. The "\r"
    // of Windows line ends is removed by trimmed.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i].trimmed();
        if (const int c = line.indexOf(QLatin1String("//")); c >= 0) line.truncate(c);
        if (const int c = line.indexOf(QLatin1Char('#')); c >= 0) line.truncate(c);
        for (const QString &piece : line.split(separators, Qt::SkipEmptyParts)) {
            const QString token = piece.trimmed();
            if (token.isEmpty()) continue;
            const int v = tokenValue(token);
            if (v < 0) return fail("第 {0} 行有无效的十六进制值: {1}", {i + 1, token});
            r.bytes.append(static_cast<char>(v));
        }
    }
    // A text of nothing but comments or blanks is a success with zero bytes.
    r.ok = true;
    return r;
}

QByteArray formatHex(const QByteArray &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    // Each byte takes two digits and one separator.
    out.reserve(bytes.size() * 3 + 1);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        out.append(digits[b >> 4]);
        out.append(digits[b & 0xF]);
        // The last byte also ends its line: 17 bytes give a full line and a line of one byte. No
        // bytes give an empty text.
        const bool lineEnd = i % 16 == 15 || i + 1 == bytes.size();
        out.append(lineEnd ? '\n' : ' ');
    }
    return out;
}

// Widened to 64 bits before multiplying, so a large capacity cannot overflow. The floor of 1048576
// bytes decides up to a capacity of 65536, where both terms are equal.
qint64 maxHexFileSize(int capacity) { return qMax<qint64>(qint64(capacity) * 16, 1 << 20); }

Loaded load(const QString &path, int capacity) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fail("打开文件失败: {0}", {file.errorString()});
    const qint64 size = file.size();
    const Kind kind = kindOf(path);
    if (kind == Kind::Binary && size > capacity)
        return fail("文件大小 ({0} 字节) 超过EEPROM容量 ({1} 字节)", {size, capacity});
    if (kind == Kind::Hex && size > maxHexFileSize(capacity))
        return fail("文件大小 ({0} 字节) 超过EEPROM容量 ({1} 字节)", {size, capacity});
    // Read at most one byte past the limit: a file that grew meanwhile is
    // still refused.
    const qint64 limit = kind == Kind::Binary ? capacity : maxHexFileSize(capacity);
    const QByteArray data = file.read(limit + 1);
    if (data.size() > limit)
        return fail("文件大小 ({0} 字节) 超过EEPROM容量 ({1} 字节)", {data.size(), capacity});
    // Checked after the read, so a partial read caused by an error is not taken for a short image.
    if (file.error() != QFileDevice::NoError)
        return fail("打开文件失败: {0}", {file.errorString()});
    if (kind == Kind::Binary) {
        Loaded r;
        r.ok = true;
        r.bytes = data;
        return r;
    }
    Loaded r = parseHex(data);
    if (!r.ok) {
        // The parser's message, inside the load's failure text.
        return fail("解析文件数据失败: {0}", {r.errorText()});
    }
    // The size check on the text cannot tell how many values it holds, so they are counted after
    // parsing.
    if (r.bytes.size() > capacity)
        return fail("解析后的数据大小 ({0} 字节) 超过EEPROM容量 ({1} 字节)",
                    {r.bytes.size(), capacity});
    return r;
}

QString save(const QString &path, Kind kind, const QByteArray &bytes) {
    return whole_file::write(path, kind == Kind::Hex ? formatHex(bytes) : bytes);
}

}  // namespace eeprom_file
