#include "support/full_disk.h"

#include <QFile>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstring>

namespace {

// The program's own mount namespace, made before main() while the program
// has one thread: a namespace made later would hold for the calling thread
// only, and the tool writes some files from its workers.
const int g_namespaceErrno = [] {
    if (::unshare(CLONE_NEWNS) != 0) return errno;
    // Nothing mounted here propagates back to the machine.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
    return 0;
}();

const char kFiller[] = "/filler";

}  // namespace

FullDisk::FullDisk() {
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    if (g_namespaceErrno != 0) {
        error_ =
            QStringLiteral("cannot make a mount namespace (run as root, as the suite does): ") +
            QString::fromLocal8Bit(std::strerror(g_namespaceErrno));
        return;
    }
    const QByteArray where = QFile::encodeName(dir_.path());
    if (::mount("vkfull", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") !=
        0) {
        error_ =
            QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    mounted_ = true;
}

FullDisk::~FullDisk() {
    if (mounted_) ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
}

bool FullDisk::fill() {
    const QByteArray name = QFile::encodeName(dir_.path() + QLatin1String(kFiller));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    char block[4096];
    std::memset(block, 0x5A, sizeof block);
    bool full = false;
    // Whole pages first, then single bytes for what a page no longer fits.
    for (std::size_t size : {sizeof block, std::size_t(1)}) {
        for (;;) {
            const ssize_t n = ::write(fd, block, size);
            if (n > 0) continue;
            full = n < 0 && errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return full;
}

void FullDisk::release() { QFile::remove(dir_.path() + QLatin1String(kFiller)); }
