#include "board_setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "ffi/libvelkorin.h"
#include "l10n/l10n.h"
#include "utils/worker.h"

namespace vkt_test {

bool placeLibraryBesideProgram(const QString &library) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/lib");
    QDir().mkpath(dir);
    const QString link = dir + QStringLiteral("/libvelkorin.so.3");
    const QString target = QFileInfo(library).absoluteFilePath();
    if (QFileInfo(link).symLinkTarget() == target) return true;
    // QFile::link does not replace an existing name, so a link to another target has to go first.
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
        // One last check, so a condition that came true during the final wait still counts.
        if (deadline.hasExpired()) return done();
        QTest::qWait(10);
    }
    return true;
}

// With base 1000000 and process id 12345 this gives 1123450, leaving ten numbers up to the next
// process id's.
int ownSn(int base) { return base + getpid() % 100000 * 10; }

namespace {

// Claims a number in 1..254 by binding a socket on 127.76.N.1 and keeping it
// open until the process ends; starts from the process id so programs side by
// side mostly take different numbers at the first try.
int claimSubnetNumber() {
    const int first = getpid() % 254;
    for (int i = 0; i < 254; ++i) {
        // Wraps within 1..254: for process id 507 first is 253, so the tries run 254, 1, 2 and on.
        const int n = (first + i) % 254 + 1;
        // Close-on-exec keeps a started program from inheriting the socket and holding the number
        // after this process ends.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5587);
        a.sin_addr.s_addr =
            htonl((127u << 24) | (76u << 16) | (static_cast<unsigned>(n) << 8) | 1u);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0) return n;  // kept open
        close(fd);
    }
    return first + 1;  // no socket at all: the process id's number, as before
}

}  // namespace

QString ownSubnet(int second) {
    // Claimed once, at the first call; every value of second then shares the same N.
    static const int n = claimSubnetNumber();
    return QStringLiteral("127.%1.%2").arg(second).arg(n);
}

bool SimProcess::start(const QStringList &args) {
    proc_.setProcessChannelMode(merge_ ? QProcess::MergedChannels : QProcess::SeparateChannels);
    proc_.start(QStringLiteral(VKT_VKSIM), args);
    if (!proc_.waitForStarted()) return false;
    // The search covers all output so far, so a word split between two reads is still found. The
    // 20 seconds bound each wait for output, not the whole start.
    while (!said_.contains("serving") && proc_.state() == QProcess::Running) {
        if (!proc_.waitForReadyRead(20000)) break;
        said_ += readMore();
    }
    return said_.contains("serving");
}

void SimProcess::stop() {
    if (proc_.state() == QProcess::NotRunning) return;
    proc_.terminate();
    if (!proc_.waitForFinished(5000)) {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
}

const QByteArray &SimProcess::said() {
    said_ += readMore();
    return said_;
}

QByteArray SimProcess::readMore() {
    return merge_ ? proc_.readAll() : proc_.readAllStandardOutput();
}

RecordingTabs::~RecordingTabs() {
    // Unregistered first, so that nothing run by the deletions below finds this object as the
    // current manager.
    TabManager::setCurrent(nullptr);
    for (auto &t : tabs) delete t.second.content;
}

void RecordingTabs::createTab(const QString &id, const QString &title, const QVariantList &args,
                              QWidget *content, const QIcon &icon) {
    ++creates;
    iconless += icon.isNull();
    tabs[id] = Tab{title, args, content, icon};
}

void RecordingTabs::closeTab(const QString &id, int) {
    auto it = tabs.find(id);
    if (it == tabs.end()) return;
    if (deleteOnClose) delete it->second.content;
    tabs.erase(it);
}

std::optional<QString> RecordingTabs::getTabTitle(const QString &id) const {
    auto it = tabs.find(id);
    if (it == tabs.end()) return std::nullopt;
    return l10n::tr(it->second.title, it->second.args);
}

QStringList RecordingTabs::getAllTabIds() const {
    QStringList ids;
    for (const auto &t : tabs) ids << t.first;
    return ids;
}

QWidget *RecordingTabs::tabContent(const QString &id) const {
    auto it = tabs.find(id);
    // Null both for an unknown id and for a content widget already deleted elsewhere, which the
    // QPointer notices.
    return it == tabs.end() ? nullptr : it->second.content.data();
}

}  // namespace vkt_test
