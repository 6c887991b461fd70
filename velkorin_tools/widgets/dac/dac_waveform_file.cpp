/*
 * Turns a list of DAC codes into comma-separated text and back, and moves that text to and from
 * disk. Loading reads a bounded number of bytes, decodes them as UTF-8 and hands them to the
 * strict parser, with the outcome in a status. Saving joins the codes and leaves the writing to
 * whole_file. Nothing here keeps state between calls.
 */
#include "widgets/dac/dac_waveform_file.h"

#include "l10n/l10n.h"
#include "utils/whole_file.h"
#include "widgets/dac/dac_waveform_generator.h"

#include <QFile>
#include <QStringList>

namespace dac_file {

namespace {
bool inRange(long long v) { return v >= 0 && v <= dac_waveform::kMaxCode; }
}  // namespace

QString joinCodes(const QList<int> &codes) {
    QStringList parts;
    parts.reserve(codes.size());
    for (int c : codes) parts.append(QString::number(c));
    return parts.join(QStringLiteral(", "));
}

QList<int> parseTypedCodes(const QString &text) {
    QList<int> codes;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts) {
        bool ok = false;
        const long long v = part.trimmed().toLongLong(&ok, 10);
        // A number too large for 64 bits also fails the conversion and becomes 0. "12, x, 5000, 7"
        // gives 12, 0, 7: x turns into 0 and 5000 is dropped below. Empty text still splits into
        // one empty part, so it gives the single code 0.
        const long long code = ok ? v : 0;
        if (inRange(code)) codes.append(static_cast<int>(code));
    }
    return codes;
}

std::optional<QList<int>> parseFileCodes(const QString &text) {
    QList<int> codes;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts) {
        const QString t = part.trimmed();
        if (t.isEmpty()) continue;
        bool ok = false;
        const long long v = t.toLongLong(&ok, 10);
        if (!ok) return std::nullopt;
        if (inRange(v)) codes.append(static_cast<int>(v));
    }
    if (codes.isEmpty()) return std::nullopt;
    return codes;
}

LoadResult loadWaveformFile(const QString &path) {
    LoadResult r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The status keeps its default, Failed, so the early returns only fill in the error text.
        r.error = file.errorString();
        return r;
    }
    // Read one byte past the cap: a larger file is refused without reading it all.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) {
        r.error = l10n::tr("文件超过 {0} 字节上限", {kMaxFileBytes});
        return r;
    }
    if (file.error() != QFileDevice::NoError) {
        r.error = file.errorString();
        return r;
    }
    const std::optional<QList<int>> codes = parseFileCodes(QString::fromUtf8(bytes));
    if (!codes) {
        r.status = LoadResult::Status::Invalid;
        return r;
    }
    r.status = LoadResult::Status::Loaded;
    r.codes = *codes;
    return r;
}

QString saveWaveformFile(const QString &path, const QList<int> &codes) {
    whole_file::WriteOptions options;
    options.extraMode = QIODevice::Text;
    return whole_file::write(path, joinCodes(codes).toUtf8(), options);
}

}  // namespace dac_file
