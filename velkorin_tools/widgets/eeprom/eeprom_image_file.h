// EEPROM image files: a binary image (".bin", and any ending other than
// ".hex") holds the chip's bytes one for one; a text image (".hex") holds them
// as hexadecimal tokens.
//
// A text image is written as one line per 16 bytes, two upper-case digits per
// byte joined by a blank, every line ending in "\n". It is read more
// leniently: a UTF-8 byte-order mark is skipped; lines are trimmed and empty
// ones skipped; "//" and then "#" start a comment; tokens are separated by
// runs of commas and white space; a token is one to two significant hex
// digits after an optional "0x"/"0X" (leading zeros allowed). Any other token
// (a sign, a letter that is no hex digit, a value above FF, a bare "0x")
// refuses the whole file with its line number and text: skipping it would
// shift every later byte to the wrong address.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>

namespace eeprom_file {

enum class Kind { Binary, Hex };

// By the path's ending: ".hex" (any case) is a text image, anything else binary.
Kind kindOf(const QString &path);
QString suffixOf(Kind kind);  // "bin" or "hex"

struct Loaded {
    bool ok = false;
    QByteArray bytes;     // the values in file order (ok)
    QString errorSource;  // untranslated message (not ok)
    QVariantList errorArgs;
    QString errorText() const;
};

// Parses a text image.
Loaded parseHex(const QByteArray &text);
// The text image of `bytes`.
QByteArray formatHex(const QByteArray &bytes);

// The largest text file read for an image of `capacity` bytes: room for
// generous comments, never unbounded.
qint64 maxHexFileSize(int capacity);

// Reads the file at `path` for a chip of `capacity` bytes. The file's size is
// checked before it is read: a binary image larger than the capacity, or a
// text file beyond maxHexFileSize, is refused unread. A text image with more
// values than the capacity is refused as well.
Loaded load(const QString &path, int capacity);

// Writes `bytes` in the format of `kind` to `path`, replacing the file
// atomically. Returns an empty text on success, else the reason.
QString save(const QString &path, Kind kind, const QByteArray &bytes);

}  // namespace eeprom_file
