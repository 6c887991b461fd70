/*
 * Runs each EEPROM job as one blocking call that ends in a single result map. The public jobs
 * check their sizes where needed and hand a lambda to run, which opens the board, sets up the bus,
 * does the work and turns exceptions into an error map. Reading and verifying share readBlocks, so
 * both see the chip through the same transfers. Pauses sleep on the calling thread, and progress
 * goes out through post between transfers.
 */
#include "widgets/eeprom/eeprom_logic.h"

#include "ffi/device.h"
#include "ffi/iic.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"

#include <QElapsedTimer>
#include <QThread>
#include <QVariantList>

#include <functional>
#include <optional>

namespace eeprom {
namespace {

using l10n::tr;

// run recognises a failed bus setup by the error key, so initBus and the failure helpers must use
// the same constant.
const QString kSuccess = QStringLiteral("success");
const QString kError = QStringLiteral("error");

QVariantMap failure(const char *source, const QString &why) {
    return {{kError, tr(source, {why})}};
}
QVariantMap failure(const char *source, const std::exception &e) {
    return failure(source, ffi::formatDeviceError(e));
}

QString hexAddress(int at) { return QString::number(at, 16).toUpper(); }

// Progress replies, at most one per 50 ms and always the last one: a person
// sees no difference, and a fast transfer is not slowed by its own reports
// (one that ends within 50 ms sends only the last).
class Progress {
  public:
    // The clock starts here, so even the first report waits out the interval unless it is also the
    // last.
    explicit Progress(const worker::Post &post) : post_(post) { timer_.start(); }
    void report(int current, int total, const char *source, int start) {
        // An empty post turns reporting off and leaves the transfer itself unchanged.
        if (!post_) return;
        if (current != total && timer_.elapsed() < kIntervalMs) return;
        timer_.start();
        post_({{QStringLiteral("type"), QStringLiteral("progress")},
               {QStringLiteral("current"), current},
               {QStringLiteral("total"), total},
               {QStringLiteral("message"), tr(source, {current, hexAddress(start)})}});
    }

  private:
    static constexpr int kIntervalMs = 50;
    // Held by reference, so the caller's post must outlive this object. The jobs create it as a
    // local within the call.
    const worker::Post &post_;
    QElapsedTimer timer_;
};

// Open, set up, work, close. The board is closed before the final reply.
QVariantMap run(const Args &args, const char *failureText,
                const std::function<QVariantMap()> &work) {
    // The optional lets opening fail inside the try block while the session stays alive until run
    // returns, covering both setup and work.
    std::optional<ffi::ScopedBoardSession> board;
    try {
        board.emplace(args.sn);
    } catch (const std::exception &e) {
        return failure(failureText, e);
    }
    // initBus catches its own errors, so a setup failure comes back with its own text instead of
    // the job's failure text.
    const QVariantMap init = initBus(args.sn, args.channel, args.clock);
    if (init.contains(kError)) return init;
    try {
        // An exception midway drops the partial result and leaves just the error. Pages written
        // before it stay on the chip.
        return work();
    } catch (const std::exception &e) {
        return failure(failureText, e);
    }
}

// Reads `n` bytes in blocks, sending progress with `progressText`.
QByteArray readBlocks(const Args &args, int n, const char *progressText, const worker::Post &post) {
    QByteArray data;
    data.reserve(n);
    // Rounds up: 300 bytes make 3 blocks, the last with 300 - 256 = 44 bytes.
    const int blocks = (n + kBlockSize - 1) / kBlockSize;
    Progress progress(post);
    for (int i = 0; i < blocks; ++i) {
        const int start = i * kBlockSize;
        const int count = qMin(n, start + kBlockSize) - start;
        // The full size n, not the block's count, is passed to wordAddress, so all blocks of a job
        // use the same address width.
        const QList<int> got = ffi::iicWriteReadBytes(args.sn, args.channel, args.address,
                                                      wordAddress(start, n), count, kTimeoutMs);
        for (int v : got) data.append(static_cast<char>(v));
        progress.report(i + 1, blocks, progressText, start);
        // The board paces block reads: it is given 5 ms after each.
        QThread::msleep(kBlockPauseMs);
    }
    return data;
}

// An empty text means the size is accepted. Zero is allowed and leads to a job that makes no
// transfers.
QString checkSize(qint64 n) {
    if (n < 0 || n > kMaxImageSize)
        return tr("数据大小 {0} 字节超出范围 (0-{1})", {n, kMaxImageSize});
    return QString();
}

}  // namespace

// The comparison is exact and case-sensitive, so "400khz" falls through to 100000.
int clockOf(const QString &clock) {
    if (clock == QLatin1String("400KHz")) return 400000;
    if (clock == QLatin1String("1MHz")) return 1000000;
    return 100000;
}

int writePauseMs(int pageSize) {
    // A page of 128 gives 132 / 8 = 16 ms. A page of 8 gives 1, raised to 10, and a page of 1024
    // gives 128, cut to 100.
    const int t = (pageSize + 4) / 8;  // nearest, a half rounds up
    return qBound(10, t, 100);
}

QList<int> wordAddress(int at, int size) {
    // Address 1234 hex of a 65536-byte chip becomes 12, 34. With 256 bytes the highest address is
    // 255, which still fits one byte.
    if (size > 256) return {(at >> 8) & 0xFF, at & 0xFF};
    return {at & 0xFF};
}

QVariantMap initBus(int sn, int channel, int clock) {
    try {
        ffi::iicInit(sn, channel, 0, 0, 0, clock, 1);
        return {{kSuccess, tr("EEPROM初始化成功")}};
    } catch (const std::exception &e) {
        return failure("EEPROM初始化失败: {0}", e);
    }
}

QVariantMap writeImage(const Args &args, const worker::Post &post) {
    const char *failureText = "EEPROM写入失败: {0}";
    // Checks that need no board come first.
    if (args.pageSize <= 0) return failure(failureText, tr("页大小无效: {0}", {args.pageSize}));
    if (const QString why = checkSize(args.image.size()); !why.isEmpty())
        return failure(failureText, why);
    // Capturing by reference is fine because run calls the lambda before it returns.
    return run(args, failureText, [&] {
        const int n = int(args.image.size());
        const int page = args.pageSize;
        // Division is possible because the page size was checked above. 100 bytes in pages of 16
        // make 7 writes, the last with 4 bytes.
        const int pages = (n + page - 1) / page;
        const int pause = writePauseMs(page);
        Progress progress(post);
        for (int i = 0; i < pages; ++i) {
            const int start = i * page;
            const int end = qMin(start + page, n);
            // Address and data go out as one list, the address first, so the page lands at the
            // place named in the same transfer.
            QList<int> values = wordAddress(start, n);
            values.reserve(values.size() + end - start);
            for (int k = start; k < end; ++k)
                values.append(static_cast<unsigned char>(args.image.at(k)));
            ffi::iicWriteBytes(args.sn, args.channel, args.address, values, kTimeoutMs);
            progress.report(i + 1, pages, "正在写入第 {0} 页，地址: 0x{1}", start);
            // The chip does not answer while it stores the page.
            QThread::msleep(pause);
        }
        // For an empty image the loop does not run: the bus is still set up, and the reply reports
        // success with 0 bytes and no progress before it.
        return QVariantMap{{kSuccess, tr("EEPROM写入成功")}, {QStringLiteral("writtenBytes"), n}};
    });
}

QVariantMap readImage(const Args &args, const worker::Post &post) {
    const char *failureText = "EEPROM读取失败: {0}";
    if (const QString why = checkSize(args.count); !why.isEmpty()) return failure(failureText, why);
    return run(args, failureText, [&] {
        const QByteArray data =
            readBlocks(args, args.count, "正在读取第 {0} 块，地址: 0x{1}", post);
        return QVariantMap{{kSuccess, tr("EEPROM读取成功")},
                           {QStringLiteral("data"), data},
                           {QStringLiteral("readCount"), int(data.size())}};
    });
}

QVariantMap verifyImage(const Args &args, const worker::Post &post) {
    const char *failureText = "EEPROM校验失败: {0}";
    if (const QString why = checkSize(args.image.size()); !why.isEmpty())
        return failure(failureText, why);
    return run(args, failureText, [&] {
        const int n = int(args.image.size());
        const QByteArray read = readBlocks(args, n, "正在校验第 {0} 块，地址: 0x{1}", post);
        // A byte the chip did not give back counts as a difference.
        QVariantList positions;
        // Walks the expected image, so positions are chip addresses in ascending order.
        for (int k = 0; k < n; ++k)
            if (k >= read.size() || read.at(k) != args.image.at(k)) positions.append(k);
        // Differences are a result, not an error: the reply still carries the success key, and
        // callers must look at "verified".
        const bool same = positions.isEmpty();
        return QVariantMap{{kSuccess, same ? tr("EEPROM校验成功") : tr("EEPROM校验失败")},
                           {QStringLiteral("verified"), same},
                           {QStringLiteral("diffCount"), int(positions.size())},
                           {QStringLiteral("diffPositions"), positions}};
    });
}

QVariantMap scanSlaveAddresses(const Args &args) {
    // Uses the serial number, channel and clock of the arguments. The slave address plays no part,
    // as it is what the scan looks for.
    return run(args, "EEPROM扫描从机地址失败: {0}", [&] {
        QVariantList found;
        for (int a : ffi::iicGetSlaveAddress(args.sn, args.channel, 0)) found.append(a);
        return QVariantMap{{kSuccess, tr("EEPROM扫描从机地址成功")},
                           {QStringLiteral("slaveAddresses"), found}};
    });
}

}  // namespace eeprom
