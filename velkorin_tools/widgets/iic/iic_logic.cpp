/*
 * Carries out the panel's I2C jobs and turns every outcome into a reply map. The four jobs share
 * run(), which opens the board, initialises the bus through initBus() and then calls the job's own
 * transfer lambda. Library exceptions are caught on the way and become an "error" entry, so the
 * caller tells success from failure by the key it finds. No state is kept between jobs: everything
 * comes from Args.
 */
#include "widgets/iic/iic_logic.h"

#include "ffi/device.h"
#include "ffi/iic.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"

#include <QVariantList>

#include <functional>
#include <optional>

namespace iic {
namespace {

using l10n::tr;

const QString kSuccess = QStringLiteral("success");
const QString kError = QStringLiteral("error");

// The source text is a translatable template; its {0} takes the formatted device error.
QVariantMap failure(const char *source, const std::exception &e) {
    return {{kError, tr(source, {ffi::formatDeviceError(e)})}};
}

QVariantList toList(const QList<int> &values) {
    QVariantList out;
    out.reserve(values.size());
    for (int v : values) out.append(v);
    return out;
}

QList<int> toInts(const QByteArray &bytes) {
    QList<int> out;
    out.reserve(bytes.size());
    // The cast keeps bytes in 0 to 255: where char is signed, 0xFF would otherwise become -1.
    for (char b : bytes) out.append(static_cast<unsigned char>(b));
    return out;
}

// One job: open, set up, transfer, close. The board is closed before the
// reply leaves, so the next job of the panel finds it free.
QVariantMap run(const Args &args, const char *failureText,
                const std::function<QVariantMap()> &transfer) {
    // The optional lets opening have its own try block while the session lives until run()
    // returns. Every return below therefore closes the board, also after a failed init or
    // transfer.
    std::optional<ffi::ScopedBoardSession> board;
    try {
        board.emplace(args.sn);
    } catch (const std::exception &e) {
        return failure(failureText, e);
    }
    const QVariantMap init = initBus(args.sn, args.channel, args.config);
    // initBus() has already worded its error, so the reply passes on unchanged and names the
    // initialisation, not the transfer, as what failed.
    if (init.contains(kError)) return init;
    try {
        return transfer();
    } catch (const std::exception &e) {
        return failure(failureText, e);
    }
}

}  // namespace

int frequencyOf(const QString &clock) {
    if (clock == QLatin1String("400KHz")) return 400000;
    if (clock == QLatin1String("1MHz")) return 1000000;
    return 100000;
}

// Any text other than "禁止", an empty one included, leaves the pull-up on.
int pullUpOf(const QString &pullUp) { return pullUp == QStringLiteral("禁止") ? 0 : 1; }

int modeOf(const QString &mode) { return mode == QStringLiteral("从机") ? 1 : 0; }

int addressLengthOf(const QString &addressLength) {
    return addressLength == QLatin1String("10bit") ? 1 : 0;
}

QVariantMap initBus(int sn, int channel, const BusConfig &c) {
    try {
        ffi::iicInit(sn, channel, c.mode, c.addressLength, c.ownAddress, c.frequency, c.pullUp);
        return {{kSuccess, tr("IIC初始化成功")}};
    } catch (const std::exception &e) {
        return failure("IIC初始化失败: {0}", e);
    }
}

QVariantMap scanSlaveAddresses(const Args &args) {
    return run(args, "IIC扫描从机地址失败: {0}", [&] {
        // The scan codes the width differently from iicInit: ten-bit addressing is 1 in the
        // configuration but is passed as 10 here, and seven-bit is passed as 0.
        const int width = args.config.addressLength == 1 ? 10 : 0;
        const QList<int> found = ffi::iicGetSlaveAddress(args.sn, args.channel, width);
        return QVariantMap{{kSuccess, tr("IIC扫描从机地址成功")},
                           {QStringLiteral("slaveAddresses"), toList(found)}};
    });
}

QVariantMap writeBytes(const Args &args) {
    return run(args, "IIC写入失败: {0}", [&] {
        ffi::iicWriteBytes(args.sn, args.channel, args.address, toInts(args.data), args.timeout);
        // The count is the size of the request; the library call reports no number of its own
        // here.
        return QVariantMap{{kSuccess, tr("IIC写入成功")},
                           {QStringLiteral("writtenBytes"), int(args.data.size())}};
    });
}

QVariantMap readBytes(const Args &args) {
    return run(args, "IIC读取失败: {0}", [&] {
        const QList<int> data =
            ffi::iicReadBytes(args.sn, args.channel, args.address, args.count, args.timeout);
        // readCount is the number of bytes that came back, which need not equal the requested
        // args.count.
        return QVariantMap{{kSuccess, tr("IIC读取成功")},
                           {QStringLiteral("data"), toList(data)},
                           {QStringLiteral("readCount"), int(data.size())}};
    });
}

QVariantMap writeReadBytes(const Args &args) {
    return run(args, "IIC写读失败: {0}", [&] {
        const QList<int> data = ffi::iicWriteReadBytes(args.sn, args.channel, args.address,
                                                       toInts(args.data), args.count, args.timeout);
        return QVariantMap{{kSuccess, tr("IIC写读成功")},
                           {QStringLiteral("data"), toList(data)},
                           {QStringLiteral("readCount"), int(data.size())}};
    });
}

}  // namespace iic
