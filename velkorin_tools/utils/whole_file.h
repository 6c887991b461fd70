// Files the tool reads and writes whole: the user's settings, the firmware
// key store, DAC waveforms and EEPROM images.
//
// A save either replaces the file with every byte of the new content or
// leaves the old file as it was: the content goes to a temporary file beside
// it, is flushed and synced, and only then renamed over the old one. Every
// step is checked by hand, since QSaveFile::commit() alone reports success
// after a buffered write that failed (the disk was full) and would put an
// empty file in the old one's place.
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <functional>
#include <optional>

namespace whole_file {

// What tells a file apart from another that later takes its name: the same
// file, unchanged, keeps its identity. The entry itself counts (a link as the
// link). Nothing when there is no entry.
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    quint32 type = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const Identity &) const = default;
};
std::optional<Identity> identityOf(const QString &path);
// The same for what the entry leads to: a link is followed to its file.
std::optional<Identity> identityOfTarget(const QString &path);

struct ReadResult {
    enum class Status { Read, Missing, Failed };
    Status status = Status::Missing;
    QByteArray bytes;  // when Read
    QString error;     // when Failed: why, in English (it goes into the tool's log lines)
    // The file that was read or failed, as identityOfTarget() tells it,
    // taken from the open descriptor itself: a file put in its place since
    // has another. Nothing when Missing, or when an entry that could not be
    // opened was changed meanwhile.
    std::optional<Identity> identity;
};

// Reads the file at `path` whole. Only a regular file of at most `maxBytes`
// is read: a FIFO in its place would block, a link to a device would never
// end. No file there is Missing, not a failure.
ReadResult read(const QString &path, qint64 maxBytes);

struct WriteOptions {
    QIODevice::OpenMode extraMode = {};         // e.g. QIODevice::Text
    QFileDevice::Permissions permissions = {};  // set on the new file before it holds anything
};

// Writes `bytes` as the whole new content of `path`. "" when the file now
// holds exactly these bytes; otherwise the reason, and the old file (or no
// file) stays as it was. A link is followed to its file; what is not a
// regular file (a device, a FIFO, a folder) is never replaced.
QString write(const QString &path, const QByteArray &bytes, const WriteOptions &options = {});

// Writes `bytes` whole as a new file readable by its owner only, renamed
// over `path`: a link at `path` is replaced itself, never followed, so what
// it points at keeps its bytes and its mode. "" or the reason, as write().
QString writePrivate(const QString &path, const QByteArray &bytes);

// Gives the entry at `path` the further name `copy`, only when no entry has
// that name: nothing is ever renamed over. A regular file stays at `path` as
// well (a second link) where the filesystem allows it; anything else (a
// link, a FIFO) is moved, so that a write to `path` no longer reaches it.
enum class KeepResult { Kept, NameTaken, Failed };
struct Kept {
    KeepResult result = KeepResult::Failed;
    bool moved = false;  // the file left `path`
    QString error;       // when Failed
};
Kept keepCopy(const QString &path, const QString &copy);
// Takes back a keepCopy that succeeded: the further name goes, the file is
// at `path` again.
void takeBackCopy(const QString &path, const QString &copy, const Kept &kept);

}  // namespace whole_file
