#include "utils/app_log.h"

#include "l10n/l10n.h"
#include "utils/constants.h"
#include "utils/whole_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <QProcess>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// Opens the log for appending as the library opens it, and never through a
// symbolic link: a link planted at the log's path (dangling or not) is
// refused, so it cannot make the tool create or write a file elsewhere. A
// missing file is created readable by its owner only.
bool openForAppend(QFile &file, const QString &path) {
#ifdef Q_OS_WIN
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
#else
    const QByteArray name = QFile::encodeName(path);
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    int fd = ::open(name.constData(), flags);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno == EEXIST) fd = ::open(name.constData(), flags);  // created meanwhile
    if (fd < 0) return false;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#endif
}

#ifndef Q_OS_WIN
// Makes the folder at `dir` readable by its owner only, refusing a link in
// its place: the mode of whatever a link points at is never changed. False
// when `dir` is not a folder of its own (a link, a file, nothing).
bool makeOwnerOnly(const QString &dir) {
    const int fd =
        ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    ::fchmod(fd, S_IRWXU);  // not the owner: the folder stays as it is
    ::close(fd);
    return true;
}

bool isOwnDirectory(const QString &dir) {
    struct stat st {};
    return ::lstat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
#endif

// Reads up to `max` bytes of one of the folder's small files, never through
// a link: a link there reads as no file.
QByteArray readSmallFile(const QString &path, qint64 max) {
    QFile f;
#ifdef Q_OS_WIN
    f.setFileName(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
#else
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return {};
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
#endif
    return f.read(max);
}

thread_local bool t_hooked = false;
thread_local std::optional<std::int64_t> t_maxBytes;
std::atomic<bool> g_libraryRotates{false};

QMutex g_afterRotationMutex;
std::function<void()> g_afterRotation;  // guarded by g_afterRotationMutex

QMutex g_dirMutex;
QString g_testDir;  // guarded by g_dirMutex

QtMessageHandler g_previous = nullptr;
std::atomic<bool> g_handlerInstalled{false};

void hookHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
    if (t_hooked && !msg.isEmpty()) AppLog::append(QStringLiteral("tools"), msg);
    if (g_previous != nullptr) g_previous(type, ctx, msg);
}

void installHandlerOnce() {
    bool expected = false;
    if (g_handlerInstalled.compare_exchange_strong(expected, true))
        g_previous = qInstallMessageHandler(hookHandler);
}

}  // namespace

QString AppLog::directoryPath() {
    {
        QMutexLocker lock(&g_dirMutex);
        if (!g_testDir.isEmpty()) return g_testDir;
    }
    // The platform's private application-data folder, never the working
    // directory or a shared temporary folder.
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share/velkorin_tools");
    return base + QStringLiteral("/logs");
}

void AppLog::setDirectoryForTesting(const QString &dir) {
    QMutexLocker lock(&g_dirMutex);
    g_testDir = dir;
}

QString AppLog::filePath() { return directoryPath() + QStringLiteral("/velkorin_tools.log"); }
QString AppLog::markerPath() { return directoryPath() + QStringLiteral("/logging.enabled"); }
QString AppLog::limitPath() { return directoryPath() + QStringLiteral("/log_max_mb"); }

bool AppLog::ensureDir() {
    const QString dir = directoryPath();
    if (!QDir().mkpath(dir)) return false;
#ifndef Q_OS_WIN
    // The log may hold device details: readable by its owner only. A link in
    // the folder's place is not used: nothing is written through it, and
    // the mode of its target is left alone.
    if (!makeOwnerOnly(dir)) return false;
    if (g_testDir.isEmpty()) makeOwnerOnly(QFileInfo(dir).absolutePath());
#endif
    return true;
}

bool AppLog::isEnabled() {
#ifdef Q_OS_WIN
    return QFileInfo::exists(markerPath());
#else
    // Only the marker the tool wrote counts: a regular file in the folder
    // itself, not a link (nor a folder reached through one).
    struct stat st {};
    return isOwnDirectory(directoryPath()) &&
           ::lstat(QFile::encodeName(markerPath()).constData(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

void AppLog::removeMarker() {
#ifndef Q_OS_WIN
    // Never a file in a folder a link points at.
    if (!isOwnDirectory(directoryPath())) return;
#endif
    QFile::remove(markerPath());  // a link there goes, its target stays
}

std::int64_t AppLog::parseLimitFile(const QByteArray &content) {
    bool ok = false;
    const long long mb = QString::fromUtf8(content).trimmed().toLongLong(&ok);
    const long long v = ok ? std::clamp<long long>(mb, kMinMb, kMaxMb) : kDefaultMb;
    return static_cast<std::int64_t>(v) * 1048576;
}

std::int64_t AppLog::maxBytes() {
    if (!t_maxBytes) t_maxBytes = parseLimitFile(readSmallFile(limitPath(), 64));
    return *t_maxBytes;
}

void AppLog::setMaxMegabytes(long long mb) {
    const long long v = std::clamp<long long>(mb, kMinMb, kMaxMb);
    t_maxBytes = static_cast<std::int64_t>(v) * 1048576;
    if (!ensureDir()) return;
    // A link planted at the name is replaced itself, its target left alone.
    whole_file::writePrivate(limitPath(), QByteArray::number(v));
}

void AppLog::setLibraryRotates(bool on) { g_libraryRotates = on; }
bool AppLog::libraryRotates() { return g_libraryRotates; }

void AppLog::setAfterRotation(std::function<void()> handOver) {
    QMutexLocker lock(&g_afterRotationMutex);
    g_afterRotation = std::move(handOver);
}

void AppLog::rotateIfNeeded(const QString &file) {
    // The library rotates the file it holds open at the same limit: a second
    // rotation here would move the file from under it and lose its lines.
    if (g_libraryRotates) return;
    const QFileInfo info(file);
    if (!info.exists()) return;
    const std::int64_t limit = maxBytes();
    const std::int64_t size = info.size();
    if (size < limit) return;
    const QString backup = file + QStringLiteral(".1");
    bool ok = !QFileInfo::exists(backup) || QFile::remove(backup);
    if (ok) ok = size > 2 * limit ? QFile::remove(file) : QFile::rename(file, backup);
    if (!ok) QFile::remove(file);
    QMutexLocker lock(&g_afterRotationMutex);
    if (g_afterRotation) g_afterRotation();
}

QString AppLog::formatLine(const QString &tag, const QString &message, std::int64_t usec) {
    const std::time_t secs = static_cast<std::time_t>(usec / 1000000);
    const int micros = static_cast<int>(usec % 1000000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros / 1000);
    QString line = QStringLiteral("[") + QString::fromLatin1(stamp);
    if (micros % 1000 != 0)
        line += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    line += QStringLiteral("][") + tag + QStringLiteral("] ") + message;
    if (!line.endsWith(QLatin1Char('\n'))) line += QLatin1Char('\n');
    return line;
}

void AppLog::append(const QString &tag, const QString &message) {
    if (message.isEmpty()) return;
    try {
        if (!ensureDir()) return;
        const QString file = filePath();
        rotateIfNeeded(file);
        const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now());
        const QByteArray line = formatLine(tag, message, now.time_since_epoch().count()).toUtf8();
        QFile f;
        if (!openForAppend(f, file)) return;
        f.write(line);
        f.flush();
    } catch (...) {
        // Logging never disturbs its caller.
    }
}

void AppLog::attachIfEnabled() {
    if (!isEnabled()) return;
    installHandlerOnce();
    t_hooked = true;
}

bool AppLog::isHooked() { return t_hooked; }

void AppLog::resetContext() {
    t_hooked = false;
    t_maxBytes.reset();
}

void AppLog::start(const QString &libraryVersion) {
    if (!ensureDir()) {
        const QString dir = directoryPath();
#ifndef Q_OS_WIN
        // The folder is there, only it is a link and refused: saying it
        // cannot be created would send the user looking for a missing one.
        if (QFileInfo(dir).isSymLink())
            throw std::runtime_error(
                l10n::tr("日志文件夹 {0} 是一个链接，不会被使用", {QDir::toNativeSeparators(dir)})
                    .toStdString());
#endif
        throw std::runtime_error("cannot create the log folder " + dir.toStdString());
    }
    if (!whole_file::writePrivate(markerPath(), "1").isEmpty())
        throw std::runtime_error("cannot write " + markerPath().toStdString());
    attachIfEnabled();
    const QString version = AppConstants::appVersion();
    // The banner names the application in Chinese whatever the language.
    qDebug().noquote() << QStringLiteral("===== 维岚科技工具套件 v") +
                              (version.isEmpty() ? QStringLiteral("?") : version) +
                              QStringLiteral(" 日志开始 =====");
    if (!libraryVersion.isEmpty())
        qDebug().noquote() << QStringLiteral("动态库版本号: ") + libraryVersion;
}

void AppLog::stop() {
    append(QStringLiteral("tools"), QStringLiteral("===== 日志结束 ====="));
    removeMarker();
    t_hooked = false;
}

QString AppLog::openInExplorer() {
    const bool usable = ensureDir();
    const QString file = filePath();
    if (usable && !QFileInfo::exists(file)) {
        QFile f;
        if (openForAppend(f, file))
            f.write((l10n::tr("（尚无日志。请先在「设置」中勾选「使能日志」，再复现问题。）") +
                     QLatin1Char('\n'))
                        .toUtf8());
    }
#ifdef Q_OS_WIN
    // The Windows file manager opens the folder with the file selected; it is
    // started by its full path, never looked up through PATH.
    const QString explorer = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows")) +
                             QStringLiteral("\\explorer.exe");
    if (!QProcess::startDetached(explorer,
                                 {QStringLiteral("/select,"), QDir::toNativeSeparators(file)}))
        qDebug().noquote() << QStringLiteral("打开日志目录失败: ") + explorer;
#endif
    // Elsewhere no program is started (a file manager would be found through
    // PATH): the caller shows the path instead.
    return file;
}
