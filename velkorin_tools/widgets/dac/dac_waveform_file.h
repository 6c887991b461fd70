// The DAC panel's waveform text: codes joined by ", ", typed into the data
// field or kept in a ".txt" file.
//
// Typed text is read leniently while the user types: each comma-separated
// part is trimmed, a part that is not a decimal integer counts as 0, and
// codes outside 0..4095 are dropped.
//
// A file is read strictly: empty parts (a trailing comma or line break) are
// skipped, but any other part that is not a decimal integer refuses the whole
// file, and so does a file without a single code in 0..4095 (codes outside
// are dropped) or one above kMaxFileBytes. Files are written atomically: the
// old file stays whole until the new one is complete.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace dac_file {

constexpr qint64 kMaxFileBytes = 1024 * 1024;

QString joinCodes(const QList<int> &codes);
QList<int> parseTypedCodes(const QString &text);
// The codes of a file's text, or nothing when the text is refused.
std::optional<QList<int>> parseFileCodes(const QString &text);

struct LoadResult {
    enum class Status { Loaded, Invalid, Failed };
    Status status = Status::Failed;
    QList<int> codes;  // Loaded
    QString error;     // Failed: why the file could not be read
};
LoadResult loadWaveformFile(const QString &path);

// Writes the codes to `path`; the failure's text, or empty when written.
QString saveWaveformFile(const QString &path, const QList<int> &codes);

}  // namespace dac_file
