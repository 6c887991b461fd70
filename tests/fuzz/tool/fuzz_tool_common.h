// Shared parts of the tool's fuzz targets: their entry points, a check that
// reports as a crash, a quiet Qt message handler, a private folder for the targets that read
// through files, and the splitting of one input into the parts a target needs.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz {

// A property the parser must never break; a failure is reported as a crash.
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// The parsers' debug lines are still formatted (with the fuzzed values) but
// go nowhere.
inline void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}
inline void quietQt() { qInstallMessageHandler(dropMessage); }

// A private folder, made once per process and removed at its end; in memory
// where the system has a memory file system, since the tool's atomic writes
// wait for the disk on every save.
inline const QString &workDir() {
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
        auto d = std::make_unique<QTemporaryDir>(base + QStringLiteral("/vkt-fuzz-XXXXXX"));
        if (!d->isValid()) {
            std::fprintf(stderr, "cannot create a temporary folder\n");
            std::abort();
        }
        return d;
    }();
    static const QString path = dir->path();
    return path;
}

// Writes `bytes` to `name` inside the private folder (sub-folders made as
// needed) and returns the file's path.
inline QString writeFile(const QString &name, const QByteArray &bytes) {
    const QString path = workDir() + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

// The input, consumed front to back: whole lines for the short texts a target
// needs, then the rest as the body.
class Input {
  public:
    Input(const uint8_t *data, size_t size)
        : bytes_(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size))) {}

    bool empty() const { return pos_ >= bytes_.size(); }
    // One byte, 0 when nothing is left.
    uint8_t byte() { return empty() ? 0 : uint8_t(bytes_.at(pos_++)); }
    // The bytes up to the next '\n' (not included; the '\n' is consumed).
    QByteArray line() { return upTo('\n'); }
    // The bytes up to the next NUL (not included; the NUL is consumed).
    QByteArray untilNul() { return upTo('\0'); }
    // Everything left, as an owned copy (no terminator is relied on).
    QByteArray rest() {
        QByteArray out(bytes_.constData() + pos_, bytes_.size() - pos_);
        pos_ = bytes_.size();
        return out;
    }

  private:
    // The bytes up to the next `separator` (not included; it is consumed), or
    // all that is left.
    QByteArray upTo(char separator) {
        const qsizetype end = bytes_.indexOf(separator, pos_);
        const qsizetype stop = end < 0 ? bytes_.size() : end;
        QByteArray out(bytes_.constData() + pos_, stop - pos_);
        pos_ = end < 0 ? bytes_.size() : end + 1;
        return out;
    }

    QByteArray bytes_;
    qsizetype pos_ = 0;
};

// A text from raw bytes in one of two ways: as UTF-8 (what a file or a text
// field gives), or as raw UTF-16 units, so lone surrogates and every other
// unit a QString can hold reach the parser too.
inline QString textOf(const QByteArray &bytes, bool utf16) {
    if (!utf16) return QString::fromUtf8(bytes);
    QString text(bytes.size() / 2, Qt::Uninitialized);
    std::memcpy(text.data(), bytes.constData(), size_t(text.size()) * 2);
    return text;
}

// Runs once, before the first input: Qt kept quiet, then the target's own
// set-up, if it has one.
inline void initialize(void (*setUp)() = nullptr) {
    quietQt();
    if (setUp) setUp();
}

}  // namespace fuzz

// A target's entry points: `testOne` (int testOne(fuzz::Input &)) takes each
// input, split front to back; an optional second argument names the target's
// own set-up (void setUp()), run once after Qt is quieted.
#define FUZZ_TOOL_TARGET(testOne, ...)                                        \
    extern "C" int LLVMFuzzerInitialize(int *, char ***) {                    \
        fuzz::initialize(__VA_ARGS__);                                        \
        return 0;                                                             \
    }                                                                         \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { \
        fuzz::Input in(data, size);                                           \
        return testOne(in);                                                   \
    }
