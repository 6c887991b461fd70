#include "utils/whole_file.h"
#include "utils/whole_file_seams.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace whole_file {

namespace {

QString notRegular() { return QStringLiteral("the file is not a regular file"); }
QString tooLarge(qint64 maxBytes) {
    return QStringLiteral("the file is larger than %1 bytes").arg(maxBytes);
}
ReadResult failed(const QString &why, std::optional<Identity> identity = std::nullopt) {
    return {ReadResult::Status::Failed, {}, why, identity};
}

#ifndef Q_OS_WIN
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

Identity identityFrom(const struct stat &st) {
    Identity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.type = st.st_mode & S_IFMT;
    id.size = st.st_size;
    id.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

// The rename is only lasting once the folder's entry is on the disk too:
// the folder that holds the renamed entry, `path` being that entry's name.
void syncFolderOf(const QString &path) {
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    seams::fsyncCall(fd);
    ::close(fd);
}
#endif

}  // namespace

#ifndef Q_OS_WIN
namespace seams {
ssize_t (*writeCall)(int, const void *, size_t) = ::write;
int (*fsyncCall)(int) = ::fsync;
}  // namespace seams
#endif

ReadResult read(const QString &path, qint64 maxBytes) {
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists()) return {};
    const std::optional<Identity> id = identityOfTarget(path);
    if (!info.isFile()) return failed(notRegular(), id);
    if (info.size() > maxBytes) return failed(tooLarge(maxBytes), id);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return failed(f.errorString(), id);
    QByteArray bytes = f.read(maxBytes + 1);
    if (f.error() != QFileDevice::NoError) return failed(f.errorString(), id);
    if (bytes.size() > maxBytes) return failed(tooLarge(maxBytes), id);
    return {ReadResult::Status::Read, bytes, {}, id};
#else
    const QByteArray name = QFile::encodeName(path);
    // The type is known before the open: opening a device can act on it (a
    // serial port raises its modem lines), opening a FIFO wakes its writer.
    // What the name leads to now also tells which file it was should the
    // open fail: then no descriptor tells it.
    struct stat named {};
    if (::stat(name.constData(), &named) != 0) {
        if (errno == ENOENT) return {};
        return failed(errnoText());
    }
    const Identity before = identityFrom(named);
    if (!S_ISREG(named.st_mode)) return failed(notRegular(), before);
    // Still non-blocking, and checked again below: what is at the name may
    // have changed since.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        const QString why = errnoText();
        // The file that refused the open only when the same one is there
        // before and after it.
        return failed(why, identityOfTarget(path) == before ? std::optional(before) : std::nullopt);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(errnoText());
    const Identity opened = identityFrom(st);
    if (!S_ISREG(st.st_mode)) return failed(notRegular(), opened);
    if (st.st_size > maxBytes) return failed(tooLarge(maxBytes), opened);
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errnoText(), opened);
        if (n == 0) break;
        bytes.append(buf, n);
        // It may have grown since it was measured.
        if (bytes.size() > maxBytes) return failed(tooLarge(maxBytes), opened);
    }
    return {ReadResult::Status::Read, bytes, {}, opened};
#endif
}

QString write(const QString &path, const QByteArray &bytes, const WriteOptions &options) {
    // Followed as the save file follows it: whatever is at the end of the
    // links is what would be replaced.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile()) return notRegular();
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | options.extraMode)) return f.errorString();
    const auto cancel = [&f](QString why) {
        if (why.isEmpty()) why = QStringLiteral("unknown error");
        f.cancelWriting();
        return why;
    };
    if (options.permissions && !f.setPermissions(options.permissions))
        return cancel(f.errorString());
    // write() may only have filled Qt's buffer: the flush is where a full
    // disk shows, and the error is read back in case the flush hid it.
    if (f.write(bytes) != bytes.size() || !f.flush() || f.error() != QFileDevice::NoError)
        return cancel(f.errorString());
#ifdef Q_OS_WIN
    if (::_commit(f.handle()) != 0) return cancel(QString::fromLocal8Bit(std::strerror(errno)));
#else
    if (seams::fsyncCall(f.handle()) != 0) return cancel(errnoText());
#endif
    if (!f.commit())
        return f.errorString().isEmpty() ? QStringLiteral("cannot replace the file")
                                         : f.errorString();
#ifndef Q_OS_WIN
    // The save file renames in the folder of the file a link leads to, not
    // in the link's: that folder is the one to sync. The new file is there
    // now, so its canonical name is that folder's entry.
    const QString renamed = QFileInfo(path).canonicalFilePath();
    syncFolderOf(renamed.isEmpty() ? path : renamed);
#endif
    return {};
}

QString writePrivate(const QString &path, const QByteArray &bytes) {
#ifdef Q_OS_WIN
    return write(path, bytes);
#else
    const QByteArray name = QFile::encodeName(path);
    QByteArray temp = name + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0) return errnoText();
    QString why;
    for (qsizetype done = 0; why.isEmpty() && done < bytes.size();) {
        const ssize_t n =
            seams::writeCall(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n == 0)  // nothing taken and no reason: trying again would never end
            why = QStringLiteral("the file took no more bytes");
        else if (errno != EINTR)
            why = errnoText();
    }
    if (why.isEmpty() && seams::fsyncCall(fd) != 0) why = errnoText();
    if (::close(fd) != 0 && why.isEmpty()) why = errnoText();
    // rename() replaces the entry at the name, a link as the link.
    if (why.isEmpty() && ::rename(temp.constData(), name.constData()) != 0) why = errnoText();
    if (!why.isEmpty()) {
        ::unlink(temp.constData());
        return why;
    }
    syncFolderOf(path);
    return {};
#endif
}

std::optional<Identity> identityOf(const QString &path) {
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return std::nullopt;
    Identity id;
    id.type = info.isSymLink() ? 2 : info.isFile() ? 1 : 3;
    id.size = info.size();
    id.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
    return id;
#else
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return identityFrom(st);
#endif
}

std::optional<Identity> identityOfTarget(const QString &path) {
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    Identity id;
    id.type = info.isFile() ? 1 : 3;
    id.size = info.size();
    id.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
    return id;
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return identityFrom(st);
#endif
}

Kept keepCopy(const QString &path, const QString &copy) {
    Kept k;
#ifdef Q_OS_WIN
    if (QFileInfo::exists(copy) || QFileInfo(copy).isSymLink()) {
        k.result = KeepResult::NameTaken;
        return k;
    }
    QFile f(path);
    if (!f.rename(copy)) {
        k.error = f.errorString();
        return k;
    }
    k.result = KeepResult::Kept;
    k.moved = true;
    return k;
#else
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(copy);
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0) {
        k.error = errnoText();
        return k;
    }
    // A second link leaves the file where it is until the new one replaces
    // it (flags 0: the entry itself, never what a link points to).
    if (S_ISREG(st.st_mode)) {
        if (::linkat(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), 0) == 0) {
            k.result = KeepResult::Kept;
            return k;
        }
        if (errno == EEXIST) {
            k.result = KeepResult::NameTaken;
            return k;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) {
            k.error = errnoText();
            return k;
        }
    }
    // Moved (not a regular file, or a filesystem without links), still never
    // over another entry.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        k.result = KeepResult::Kept;
        k.moved = true;
        return k;
    }
    if (errno == EEXIST) {
        k.result = KeepResult::NameTaken;
        return k;
    }
    k.error = errnoText();
    return k;
#endif
}

void takeBackCopy(const QString &path, const QString &copy, const Kept &kept) {
    if (kept.result != KeepResult::Kept) return;
#ifdef Q_OS_WIN
    QFile::rename(copy, path);
#else
    if (kept.moved)
        ::renameat2(AT_FDCWD, QFile::encodeName(copy).constData(), AT_FDCWD,
                    QFile::encodeName(path).constData(), RENAME_NOREPLACE);
    else
        ::unlink(QFile::encodeName(copy).constData());
#endif
}

}  // namespace whole_file
