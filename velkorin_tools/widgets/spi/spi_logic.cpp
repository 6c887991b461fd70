/*
 * Carries out the SPI jobs and turns their outcome into reply maps. Each job hands its transfer to
 * `withChannel`, which opens the board, sets up the channel and only then runs it. Device calls
 * report failure by throwing; the exceptions are caught here and become an "error" entry, so the
 * caller tells success from failure by the key.
 */
#include "widgets/spi/spi_logic.h"

#include "ffi/device.h"
#include "ffi/scoped_board_session.h"
#include "ffi/spi.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"

#include <functional>

namespace spi {

namespace {

QList<int> listOf(const QByteArray &bytes) {
    QList<int> out;
    out.reserve(bytes.size());
    // The cast goes through unsigned char because plain char may be signed: byte 0xFF has to
    // become 255, not -1.
    for (char b : bytes) out.append(static_cast<unsigned char>(b));
    return out;
}

QVariantList variantsOf(const QList<int> &values) {
    QVariantList out;
    out.reserve(values.size());
    for (int v : values) out.append(v);
    return out;
}

// Opens the board, initialises the channel and runs `body`. A failed set-up
// answers the set-up's own error; any other failure `failureSource` around
// its cause. The board is closed whatever happened.
QVariantMap withChannel(const Args &a, const char *failureSource,
                        const std::function<QVariantMap()> &body) {
    try {
        ffi::ScopedBoardSession board(a.sn);
        const QVariantMap init = initFunction(a.sn, a.channel, a.config);
        // `initFunction` catches its own exceptions, so a failed set-up shows only in the map.
        // Without this check the transfer would run on a channel that was not set up.
        if (init.contains(QStringLiteral("error")))
            return {{QStringLiteral("error"), init.value(QStringLiteral("error"))}};
        return body();
    } catch (const std::exception &e) {
        // The session object has already been destroyed by stack unwinding when this text is
        // built.
        return {{QStringLiteral("error"), l10n::tr(failureSource, {ffi::formatDeviceError(e)})}};
    }
}

}  // namespace

// These compare with the untranslated source texts; a translated text would match nothing and give
// 0.
int modeOf(const QString &mode) { return mode == QStringLiteral("从机") ? 1 : 0; }
int cphaOf(const QString &phase) { return phase == QStringLiteral("第二边沿采样") ? 1 : 0; }
int cpolOf(const QString &polarity) { return polarity == QStringLiteral("高电平") ? 1 : 0; }
int selPolarityOf(const QString &chipSelect) {
    return chipSelect == QStringLiteral("高电平使能") ? 1 : 0;
}

int clockFrequencyOf(const QString &clock) {
    static const QList<QPair<QString, int>> table = {
        {QStringLiteral("375KHz"), 375000},  {QStringLiteral("750KHz"), 750000},
        {QStringLiteral("1.5MHz"), 1500000}, {QStringLiteral("3MHz"), 3000000},
        {QStringLiteral("6MHz"), 6000000},   {QStringLiteral("12MHz"), 12000000},
        {QStringLiteral("24MHz"), 24000000},
    };
    for (const auto &[text, hz] : table)
        if (text == clock) return hz;
    return 375000;
}

QVariantMap initFunction(int sn, int channel, const BusConfig &c) {
    try {
        ffi::spiInit(sn, channel, c.mode, c.baudRate, c.cpha, c.cpol, c.selPolarity);
        return {{QStringLiteral("success"), l10n::tr("SPI初始化成功")}};
    } catch (const std::exception &e) {
        return {
            {QStringLiteral("error"), l10n::tr("SPI初始化失败: {0}", {ffi::formatDeviceError(e)})}};
    }
}

QVariantMap writeBytes(const Args &a) {
    return withChannel(a, "SPI写入失败: {0}", [&] {
        const QList<int> data = listOf(a.data);
        ffi::spiWriteBytes(a.sn, a.channel, data, static_cast<int>(data.size()));
        // Reached only if the write did not throw; the count is the number of bytes handed over.
        return QVariantMap{{QStringLiteral("success"), l10n::tr("SPI写入成功")},
                           {QStringLiteral("writtenBytes"), static_cast<int>(data.size())}};
    });
}

QVariantMap readBytes(const Args &a) {
    return withChannel(a, "SPI读取失败: {0}", [&] {
        const QList<int> data = ffi::spiReadBytes(a.sn, a.channel, a.count);
        return QVariantMap{{QStringLiteral("success"), l10n::tr("SPI读取成功")},
                           {QStringLiteral("data"), variantsOf(data)},
                           {QStringLiteral("readCount"), static_cast<int>(data.size())}};
    });
}

QVariantMap writeReadBytes(const Args &a) {
    return withChannel(a, "SPI写读失败: {0}", [&] {
        // `a.data` goes out and `a.count` is the number of bytes asked for in return; the two
        // lengths are independent.
        const QList<int> data = ffi::spiWriteReadBytes(a.sn, a.channel, listOf(a.data), a.count);
        return QVariantMap{{QStringLiteral("success"), l10n::tr("SPI写读成功")},
                           {QStringLiteral("data"), variantsOf(data)},
                           {QStringLiteral("readCount"), static_cast<int>(data.size())}};
    });
}

}  // namespace spi
