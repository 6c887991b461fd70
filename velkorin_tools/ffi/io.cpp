/*
 * Moves pin settings and levels between the tool's typed lists and the packed byte records the
 * library takes. The multi-pin calls each build the whole request, size an answer buffer to match,
 * make one library call and check its result. The text and byte helpers only convert enumeration
 * values and touch no board.
 */
#include "ffi/io.h"

#include "ffi/binding.h"

#include <libvelkorin.h>

namespace ffi {

// Arrays of these records are handed over as raw memory, so padding would shift every pin after
// the first. Two pin configurations must take exactly 6 bytes.
static_assert(sizeof(vk_pin_config_t) == 3);
static_assert(sizeof(vk_pin_write_t) == 2);
static_assert(sizeof(vk_pin_result_t) == 2);

QString toText(IoMode mode) {
    switch (mode) {
        case IoMode::input:
            return QStringLiteral("IoMode.input");
        case IoMode::output:
            return QStringLiteral("IoMode.output");
        case IoMode::openDrain:
            return QStringLiteral("IoMode.openDrain");
    }
    // Reached when a cast produced a value with no enumerator: 7 becomes "IoMode.7". The switch
    // has no default, which lets compilers warn about an enumerator added without a case.
    return QStringLiteral("IoMode.%1").arg(static_cast<int>(mode));
}

QString toText(IoPull pull) {
    switch (pull) {
        case IoPull::noPull:
            return QStringLiteral("IoPull.noPull");
        case IoPull::pullUp:
            return QStringLiteral("IoPull.pullUp");
        case IoPull::pullDown:
            return QStringLiteral("IoPull.pullDown");
    }
    return QStringLiteral("IoPull.%1").arg(static_cast<int>(pull));
}

QString toText(IoState state) {
    switch (state) {
        case IoState::low:
            return QStringLiteral("IoState.low");
        case IoState::high:
            return QStringLiteral("IoState.high");
    }
    return QStringLiteral("IoState.%1").arg(static_cast<int>(state));
}

std::optional<IoMode> ioModeFromByte(std::uint8_t byte) {
    // The limit is the highest enumerator, so it must grow with the enumeration; 2 gives openDrain
    // and 3 gives nothing.
    if (byte > 2) return std::nullopt;
    return static_cast<IoMode>(byte);
}

std::optional<IoPull> ioPullFromByte(std::uint8_t byte) {
    if (byte > 2) return std::nullopt;
    return static_cast<IoPull>(byte);
}

std::optional<IoState> ioStateFromByte(std::uint8_t byte) {
    // Stricter than readMultiPin: a byte of 2 gives nothing here, while a level of 2 read from a
    // pin counts as high.
    if (byte > 1) return std::nullopt;
    return static_cast<IoState>(byte);
}

void initMultiPin(int sn, const QList<IoInitStruct> &pins) {
    withPrefix("IO_InitMultiPin error: ", [&] {
        std::vector<vk_pin_config_t> request;
        request.reserve(static_cast<std::size_t>(pins.size()));
        // The whole list is converted before the library is called, so one pin number outside
        // 0..255 fails the request with no pin configured.
        for (const IoInitStruct &p : pins)
            request.push_back(
                {byteArg(p.pin), static_cast<uint8_t>(p.mode), static_cast<uint8_t>(p.pull)});
        // The library needs room for one status byte per pin; success is judged by the call's
        // result alone.
        std::vector<uint8_t> status(request.size(), 0);
        checkResult(lookup(VKT_EXPORT(IO_InitMultiPin))(sn, request.data(), status.data(),
                                                        static_cast<int>(request.size())));
    });
}

QList<IoReadResult> readMultiPin(int sn, const QList<IoReadStruct> &pins) {
    return withPrefix("IO_ReadMultiPin error: ", [&] {
        std::vector<uint8_t> request;
        request.reserve(static_cast<std::size_t>(pins.size()));
        for (const IoReadStruct &p : pins) request.push_back(byteArg(p.pin));
        // Request and reply have the same length and order, which lets callers match results to
        // pins by index, since a result carries no pin number.
        std::vector<vk_pin_result_t> reply(request.size(), vk_pin_result_t{0, 0});
        checkResult(lookup(VKT_EXPORT(IO_ReadMultiPin))(sn, request.data(), reply.data(),
                                                        static_cast<int>(request.size())));
        QList<IoReadResult> out;
        out.reserve(static_cast<qsizetype>(reply.size()));
        for (const vk_pin_result_t &r : reply)
            out.append({r.level != 0 ? IoState::high : IoState::low});
        return out;
    });
}

void writeMultiPin(int sn, const QList<IoWriteStruct> &pins) {
    withPrefix("IO_WriteMultiPin error: ", [&] {
        std::vector<vk_pin_write_t> request;
        request.reserve(static_cast<std::size_t>(pins.size()));
        for (const IoWriteStruct &p : pins)
            request.push_back({byteArg(p.pin), static_cast<uint8_t>(p.state)});
        std::vector<uint8_t> status(request.size(), 0);
        checkResult(lookup(VKT_EXPORT(IO_WriteMultiPin))(sn, request.data(), status.data(),
                                                         static_cast<int>(request.size())));
    });
}

// checkResult is left out on purpose of the contract: a negative code is returned to the caller
// like a measured time, so callers must test the sign.
int ioReadPerformanceTest(int sn, int times) {
    return withPrefix("IO_ReadPerformanceTest error: ",
                      [&] { return lookup(VKT_EXPORT(IO_ReadPerformanceTest))(sn, times); });
}

int ioWritePerformanceTest(int sn, int times) {
    return withPrefix("IO_WritePerformanceTest error: ",
                      [&] { return lookup(VKT_EXPORT(IO_WritePerformanceTest))(sn, times); });
}

}  // namespace ffi
