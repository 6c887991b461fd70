/*
 * Takes one board through a whole firmware update in a single blocking call. run() claims the
 * serial number, drives an Update through its steps and turns an exception into an error reply,
 * after giving recover() a chance to send the board back to its application. Progress and log
 * lines leave through the post callback; the result is the returned map. inBoot_ and wroteAny_
 * decide whether that way back is open, and writePackage() sets the second through a pointer, so
 * it is right even when the write throws half way. The set of running boards is shared between
 * threads and touched only under its mutex.
 */
#include "widgets/firmware/firmware_update_logic.h"

#include "ffi/device.h"
#include "ffi/iap.h"
#include "ffi/misc.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "services/device_info.h"
#include "utils/busy_operations.h"
#include "widgets/common/board_refusal.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QThread>

#include <array>
#include <cstring>
#include <optional>

namespace firmware_update {

namespace {

using l10n::tr;

constexpr unsigned long kStepPauseMs = 100;
constexpr unsigned long kRetryPauseMs = 50;
constexpr unsigned long kBeforeAppPauseMs = 500;
constexpr unsigned long kScanPassPauseMs = 1000;
// Each pass sleeps a second before it scans, so a board that never returns costs at least 35
// seconds here and at least 3 with the other count.
constexpr int kNetworkWaitPasses = 35;
constexpr int kOtherWaitPasses = 3;
// The boot loader acknowledges every block before it takes the next one, so
// the next chunk follows at once.
constexpr unsigned long kChunkPauseMs = 0;
// How often the write's log line follows the chunks written.
constexpr qint64 kLineIntervalMs = 50;
// The boot loader's band code: it answered a block or a verification with a
// status other than 0.
constexpr long long kIapRefused = -13000;

// One update per board in this process, whichever panel starts it.
QMutex g_registerMutex;
QSet<int> g_running;  // guarded by g_registerMutex

// Holds a board's place in the register for the life of the object, so an early return or an
// exception frees it too.
class BoardClaim {
  public:
    explicit BoardClaim(int sn) : sn_(sn) {
        QMutexLocker lock(&g_registerMutex);
        // Test and insert happen under one lock; otherwise two threads could both find the board
        // free.
        held_ = !g_running.contains(sn);
        if (held_) g_running.insert(sn);
    }
    ~BoardClaim() {
        // A refused claim must leave the entry alone, because it belongs to the update that is
        // still running.
        if (!held_) return;
        QMutexLocker lock(&g_registerMutex);
        g_running.remove(sn_);
    }
    // A copy would remove the entry twice, the first time while the update still runs.
    BoardClaim(const BoardClaim &) = delete;
    BoardClaim &operator=(const BoardClaim &) = delete;
    bool held() const { return held_; }

  private:
    int sn_;
    bool held_ = false;
};

void pause(unsigned long ms) {
    if (ms > 0) QThread::msleep(ms);
}

// Between the items of a list in a sentence.
QString listSeparator() {
    return l10n::AppLocalization::active() == l10n::AppLocale::en ? QStringLiteral("; ")
                                                                  : QStringLiteral("；");
}

// Pads with zeros to eight lower-case digits: 0x1A2B becomes "00001a2b".
QString hex8(std::uint32_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')); }

// One update: the steps and what the failure path needs to know.
class Update {
  public:
    Update(const Args &a, const worker::Post &post) : a_(a), post_(post) {}

    void run();
    // After a failure: sends a board that is in its boot loader with nothing
    // written back to its application, and says so; then closes the board.
    QString recover();

  private:
    void progress(int p) { post_({{QStringLiteral("progress"), p}}); }
    void log(const QString &line) { post_({{QStringLiteral("message"), line}}); }

    // emplace() destroys an earlier session before it makes the new one, so this also serves to
    // reopen.
    void open() { board_.emplace(a_.sn); }
    // Needs an earlier open(): board_ is dereferenced without a test.
    void close() { board_->close(); }
    bool opened() const { return board_ && board_->isOpen(); }
    // Works in any state, also when no session was ever made, which is why the failure path uses
    // it.
    void closeQuietly() { board_.reset(); }
    QByteArray readPackage() const;
    void requireKeys(const QString &model) const;
    void jumpToBoot();
    void jumpToApp();
    void waitForDevice(const QString &failure);

    // References, not copies: both must outlive the Update, which run() keeps on its own stack.
    const Args &a_;
    const worker::Post &post_;
    int deviceType_ = 0;
    int passes_ = kOtherWaitPasses;
    // Closed and opened again around each jump (the board restarts).
    std::optional<ffi::ScopedBoardSession> board_;
    // True from the accepted jump to the boot loader until the accepted jump back, so also while
    // the board restarts and is being scanned for.
    bool inBoot_ = false;
    bool wroteAny_ = false;
};

QByteArray Update::readPackage() const {
    QFile f(a_.path);
    if (!f.open(QIODevice::ReadOnly))
        throw ToolError::exception(tr("无法读取固件文件: {0}", {f.errorString()}));
    // One byte more than a boot loader takes tells a file that is too large.
    const QByteArray bytes = f.read(firmware::kMaxPackageBytes + 1);
    // Tested before the size, so that a failed read is not reported as an empty file or taken for
    // a short package.
    if (f.error() != QFileDevice::NoError)
        throw ToolError::exception(tr("无法读取固件文件: {0}", {f.errorString()}));
    if (bytes.isEmpty()) throw ToolError::exception(tr("固件文件为空，请选择正确的固件文件"));
    if (bytes.size() > firmware::kMaxPackageBytes)
        throw ToolError::exception(tr("固件文件太大，请选择正确的固件文件"));
    return bytes;
}

void Update::requireKeys(const QString &model) const {
    // Missing keys matter only for the AES-target models; for other models the update goes on
    // without them.
    if (a_.keys || !firmware::isAesTarget(model)) return;
    throw ToolError::exception(tr("{0} 的固件包检查需要固件包密钥，请先在「固件包密钥」中设置：{1}",
                                  {boardDisplayText(model), a_.keyProblems.join(listSeparator())}));
}

void Update::jumpToBoot() {
    try {
        ffi::iap_jump_boot(a_.sn);
    } catch (const std::exception &e) {
        // Only a refusal by the board gets its own message with the status; any other failure is
        // rethrown unchanged.
        if (const auto status = board_refusal::refusedStatus(e))
            throw ToolError::exception(tr("设备拒绝进入 bootloader（状态 {0}）", {*status}));
        throw;
    }
    // Reached only when the call returned, so a refused jump leaves the flag false and recover()
    // sends nothing.
    inBoot_ = true;
}

void Update::jumpToApp() {
    try {
        ffi::iap_jump_app(a_.sn);
    } catch (const std::exception &e) {
        if (const auto status = board_refusal::refusedStatus(e))
            throw ToolError::exception(tr("bootloader 拒绝启动应用程序（状态 {0}）", {*status}));
        throw;
    }
    inBoot_ = false;
}

// Returns as soon as a scan lists the board and throws `failure` when the passes run out. With 3
// passes and a board that shows up in the second, the log reads "scan 1/3s", "scan 2/3s" and then
// the list of serial numbers found.
void Update::waitForDevice(const QString &failure) {
    for (int i = 1; i <= passes_; ++i) {
        pause(kScanPassPauseMs);
        const QString pass = QStringLiteral("scan %1/%2s").arg(i).arg(passes_);
        log(pass);
        try {
            const QList<int> found = ffi::deviceScan();
            if (found.contains(a_.sn)) {
                QStringList sns;
                for (int sn : found) sns << QString::number(sn);
                log(QStringLiteral("scan result: [") + sns.join(QStringLiteral(", ")) +
                    QLatin1Char(']'));
                return;
            }
        } catch (const std::exception &e) {
            // A scan that throws uses up its pass but does not end the wait.
            log(pass + QStringLiteral(": ") + errorText(e));
        }
    }
    throw ToolError::exception(failure);
}

void Update::run() {
    post_({{QStringLiteral("version"), QString()}});
    firmware::rejectIfHex(a_.path);
    // The file is read whole before the board is opened, so an unreadable, empty or oversized file
    // ends the update with the board untouched.
    const QByteArray package = readPackage();
    progress(1);
    log(QStringLiteral("read file"));
    pause(kStepPauseMs);

    // The worker's context loaded the library before the job began.
    progress(2);
    log(QStringLiteral("init libvelkorin"));
    pause(kStepPauseMs);

    open();
    progress(3);
    log(QStringLiteral("open device"));
    pause(kStepPauseMs);

    deviceType_ = ffi::deviceGetType(a_.sn);
    // Fixed here for both waits, the one after the jump to the boot loader and the one after the
    // jump back.
    passes_ = waitPasses(deviceType_);
    log(QStringLiteral("device type: ") + QString::number(deviceType_));
    log(QStringLiteral("current app version: ") + ffi::miscGetFwVersion(a_.sn));
    const QString appModel = ffi::deviceGetModel(a_.sn);
    log(QStringLiteral("device model: ") + appModel);
    firmware::rejectIfModelMismatch(a_.path, appModel);
    // Nothing is sent to the board before the keys its packages need are known.
    requireKeys(appModel);
    // The file name goes through the same test as a model, so a package named for an AES target
    // needs the keys even when the reported model does not.
    requireKeys(QFileInfo(a_.path).fileName());

    jumpToBoot();
    progress(4);
    log(QStringLiteral("jump to bootloader"));
    pause(kStepPauseMs);

    close();
    progress(5);
    log(QStringLiteral("close device"));
    pause(kStepPauseMs);

    progress(6);
    waitForDevice(tr("跳转bootloader失败，设备未找到"));
    progress(7);
    open();
    progress(8);
    log(QStringLiteral("open device"));
    pause(kStepPauseMs);

    // The same two reads as before the jump, but now the boot loader answers, and its answers
    // decide how the package is checked.
    const QString bootVersion = ffi::miscGetFwVersion(a_.sn);
    log(QStringLiteral("bootloader version: ") + bootVersion);
    const QString bootModel = ffi::deviceGetModel(a_.sn);
    log(QStringLiteral("device model: ") + bootModel);
    firmware::rejectIfModelMismatch(a_.path, bootModel);

    const std::optional<int> major = firmware::firmwareMajor(bootVersion);
    const bool tested = firmware::isAesTarget(bootModel) && major.has_value();
    if (tested) requireKeys(bootModel);
    // When `tested` is true, requireKeys() has already thrown if the keys are missing, so the
    // default value is reached only in the untested case.
    const firmware::PackageKeys keys = a_.keys.value_or(firmware::PackageKeys{});
    firmware::rejectIfWrongCipher(major, package, bootModel, keys);
    // `tested` implies that major has a value, which makes the dereference valid. Major 3 is
    // written without a verification, 4 and above with one.
    const bool verify = tested && *major >= 4;
    std::uint32_t crc = 0;
    if (verify) {
        // The checksum covers the decrypted image. Counter mode keeps the length, so
        // package.size() is the right size for the verification too.
        crc = firmware::crc32Ieee(firmware::aes128Ctr(package, keys));
        log(QStringLiteral("plain crc32=0x") + hex8(crc) + QStringLiteral(" size=") +
            QString::number(package.size()));
    }

    pause(kStepPauseMs);
    progress(9);
    log(QStringLiteral("write app"));
    writePackage(a_.sn, package, post_, &wroteAny_);

    if (verify) {
        log(QStringLiteral("verify app crc"));
        try {
            ffi::iap_verify_app(a_.sn, static_cast<std::uint32_t>(package.size()), crc);
        } catch (const std::exception &e) {
            // Only the boot loader's own refusal means that the image differs; other errors pass
            // through with their own text.
            if (board_refusal::isRefusal(e, {kIapRefused}))
                throw ToolError::exception(
                    tr("bootloader 校验失败：写入的镜像与固件包不符（CRC 0x{0}），设备不会启动它",
                       {hex8(crc)}));
            throw;
        }
        log(QStringLiteral("verify app crc ok"));
    }

    pause(kBeforeAppPauseMs);
    // Clears inBoot_, so a failure in the steps below only closes the board and sends no further
    // jump.
    jumpToApp();
    progress(94);
    log(QStringLiteral("jump to app"));
    pause(kStepPauseMs);

    close();
    progress(95);
    log(QStringLiteral("close device"));
    pause(kStepPauseMs);

    progress(96);
    waitForDevice(tr("跳转app失败，设备未找到"));
    progress(97);
    open();
    progress(98);
    log(QStringLiteral("open device"));
    pause(kStepPauseMs);

    // Success means that the board was found, opened and answered this read; the version itself is
    // only logged.
    const QString newVersion = ffi::miscGetFwVersion(a_.sn);
    progress(99);
    log(QStringLiteral("new app version: ") + newVersion);
    pause(kStepPauseMs);

    close();
    progress(100);
    log(QStringLiteral("close device"));
    pause(kStepPauseMs);
    log(QStringLiteral("update success"));
}

QString Update::recover() {
    QString note;
    // Once a chunk has been taken the old application may no longer be whole, so the board then
    // stays in its boot loader.
    if (inBoot_ && !wroteAny_) {
        try {
            // The session is closed if the failure came between the two opens, for example when
            // the wait for the boot loader ran out.
            if (!opened()) open();
            jumpToApp();
            log(QStringLiteral("back to app"));
            note = QLatin1Char('\n') + tr("尚未写入任何数据，设备已切回原来的应用程序。");
        } catch (const std::exception &e) {
            note = QLatin1Char('\n') +
                   tr("设备仍在 bootloader 中，未能切回应用程序：{0}", {errorText(e)});
        }
    }
    closeQuietly();
    return note;
}

}  // namespace

int waitPasses(int deviceType) {
    return deviceType == kDeviceTypeNetwork ? kNetworkWaitPasses : kOtherWaitPasses;
}

// Maps the bytes written linearly onto 9..93 and cuts off the fraction: 128 of 1024 bytes give 9 +
// 10.5, shown as 19. A length of 0 or less gives 93 and avoids the division.
int writeProgress(qint64 end, qint64 length) {
    if (length <= 0) return 93;
    return static_cast<int>(9.0 + 84.0 * static_cast<double>(end) / static_cast<double>(length));
}

void writePackage(int sn, const QByteArray &package, const worker::Post &post, bool *wroteAny) {
    // One buffer carries every chunk to the library.
    std::array<std::uint8_t, kChunkBytes> buffer{};
    const qint64 length = package.size();
    qint64 offset = 0;
    qint64 lastFailure = -1;
    int attempts = 0;
    int shown = -1;
    QElapsedTimer lineClock;
    while (offset < length) {
        // The last chunk may be shorter: 300 bytes go out as 128, 128 and 44. Old bytes stay
        // behind it in the buffer, but only n are passed on.
        const int n = static_cast<int>(std::min<qint64>(kChunkBytes, length - offset));
        std::memcpy(buffer.data(), package.constData() + offset, static_cast<std::size_t>(n));
        try {
            ffi::iap_write_app(sn, static_cast<std::uint32_t>(offset), buffer.data(),
                               static_cast<std::uint32_t>(n));
        } catch (const std::exception &e) {
            // Counts failures in a row at one offset. The first sets attempts to 1, the second
            // makes it 2, and the third reaches kAttemptsPerChunk and throws, so a chunk is
            // retried twice.
            if (offset == lastFailure) {
                ++attempts;
            } else {
                attempts = 1;
                lastFailure = offset;
            }
            const QString why = board_refusal::isRefusal(e, {kIapRefused})
                                    ? tr("bootloader 拒绝了这个数据块（{0}）", {errorText(e)})
                                    : errorText(e);
            if (attempts >= kAttemptsPerChunk)
                throw ToolError::exception(
                    QStringLiteral("write app failed at %1: %2").arg(offset).arg(why));
            post({{QStringLiteral("message"), QStringLiteral("write retry %1/%2 @ %3: %4")
                                                  .arg(attempts)
                                                  .arg(kAttemptsPerChunk)
                                                  .arg(offset)
                                                  .arg(why)}});
            pause(kRetryPauseMs);
            // offset has not moved, so the next round sends the same bytes again.
            continue;
        }
        // Set before anything is posted for this chunk, so a later failure finds it true.
        if (wroteAny) *wroteAny = true;
        const qint64 end = offset + n;
        const int p = writeProgress(end, length);
        // Many chunks share one value: the range has only 85, however many chunks there are.
        if (p != shown) {
            post({{QStringLiteral("progress"), p}});
            shown = p;
        }
        // A line per chunk would be 8,192 replies for a full package, more than
        // anyone can read and a tenth of the write's time: the line follows the
        // write a few times a second, and the last chunk always has its line.
        if (end == length || !lineClock.isValid() || lineClock.elapsed() >= kLineIntervalMs) {
            post({{QStringLiteral("message"),
                   QStringLiteral("write app: %1 / %2bytes").arg(end).arg(length)}});
            // The clock is invalid until this first start, which gives the first chunk its line;
            // later calls restart the interval.
            lineClock.start();
        }
        pause(kChunkPauseMs);
        attempts = 0;
        offset = end;
    }
}

bool updateRunning(int sn) {
    // The answer holds only for the moment of the lock; an update may begin or end right after.
    QMutexLocker lock(&g_registerMutex);
    return g_running.contains(sn);
}

QVariantMap run(const Args &args, const worker::Post &post) {
    // Declared first and so destroyed last: the board becomes free for another update only after
    // `update` has let go of its session.
    BoardClaim claim(args.sn);
    if (!claim.held())
        return {{QStringLiteral("error"),
                 ToolError::exception(tr("设备 SN {0} 的固件更新正在进行，请等它结束", {args.sn}))
                     .textForm()}};
    busy::FirmwareUpdateScope busy;
    Update update(args, post);
    try {
        update.run();
        return {{QStringLiteral("success"), true}};
    } catch (const std::exception &e) {
        const QString text = errorText(e);
        // recover() returns an empty text or a note that begins with a line break, so the note
        // stands below the original error.
        return {{QStringLiteral("error"), text + update.recover()}};
    }
}

}  // namespace firmware_update
