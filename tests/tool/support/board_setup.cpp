#include "board_setup.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "ffi/libvelkorin.h"
#include "utils/worker.h"

namespace vkt_test {

bool placeLibraryBesideProgram(const QString &library) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/lib");
    QDir().mkpath(dir);
    const QString link = dir + QStringLiteral("/libvelkorin.so.3");
    const QString target = QFileInfo(library).absoluteFilePath();
    if (QFileInfo(link).symLinkTarget() == target) return true;
    QFile::remove(link);
    QFile::link(target, link);
    return QFileInfo(link).symLinkTarget() == target;
}

bool loadLibrary(const QString &path) {
    ffi::resetContext();
    const QFileInfo file(path);
    return ffi::openLibvelkorinFile({file.fileName()}, {file.absolutePath()});
}

void beginContext() { worker::beginWorkerContext(QStringLiteral("zh")); }

bool waitUntil(const std::function<bool()> &done, int msecs) {
    QDeadlineTimer deadline(msecs);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QTest::qWait(10);
    }
    return true;
}

int ownSn(int base) { return base + getpid() % 100000 * 10; }

}  // namespace vkt_test
