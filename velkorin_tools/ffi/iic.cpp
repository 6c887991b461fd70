/*
 * Runs I2C setup, transfers and address probing through the library. Each call narrows the channel
 * to a byte, converts its lists to 32-bit entries, makes one library call and checks the result
 * before any data is returned. No state is kept here, so bus settings are not remembered between
 * calls.
 */
#include "ffi/iic.h"

#include "ffi/binding.h"

#include <libvelkorin.h>

namespace ffi {

void iicInit(int sn, int channel, int mode, int addressLength, int ownAddress, int frequency,
             int pullUp) {
    withPrefix("IIC_Init error: ", [&] {
        const uint8_t ch = byteArg(channel);
        checkResult(lookup(VKT_EXPORT(IIC_Init))(sn, ch, mode, addressLength, ownAddress, frequency,
                                                 pullUp));
    });
}

void iicWriteBytes(int sn, int channel, int address, const QList<int> &data, int timeout) {
    withPrefix("IIC_WriteBytes error: ", [&] {
        const uint8_t ch = byteArg(channel);
        // The count sent is the number of entries, not their size in memory: two values to write
        // give a count of 2, although they occupy 8 bytes.
        const std::vector<int32_t> entries = entriesIn(data);
        checkResult(lookup(VKT_EXPORT(IIC_WriteBytes))(sn, ch, address, entries.data(),
                                                       static_cast<int>(entries.size()), timeout));
    });
}

QList<int> iicReadBytes(int sn, int channel, int address, int count, int timeout) {
    return withPrefix("IIC_ReadBytes error: ", [&] {
        const uint8_t ch = byteArg(channel);
        // The limit is applied before the count sizes the buffer, so an oversized request fails
        // without allocating or reaching the bus.
        const int n = countArg(count, kMaxBusCount);
        std::vector<int32_t> entries(static_cast<std::size_t>(n), 0);
        checkResult(lookup(VKT_EXPORT(IIC_ReadBytes))(sn, ch, address, entries.data(), n, timeout));
        return entriesOut(entries, entries.size());
    });
}

// Write and read go out as one library call with separate buffers. On success the list has exactly
// readCount entries.
QList<int> iicWriteReadBytes(int sn, int channel, int address, const QList<int> &data,
                             int readCount, int timeout) {
    return withPrefix("IIC_WriteReadBytes error: ", [&] {
        const uint8_t ch = byteArg(channel);
        const int n = countArg(readCount, kMaxBusCount);
        const std::vector<int32_t> out = entriesIn(data);
        std::vector<int32_t> in(static_cast<std::size_t>(n), 0);
        checkResult(lookup(VKT_EXPORT(IIC_WriteReadBytes))(
            sn, ch, address, out.data(), static_cast<int>(out.size()), in.data(), n, timeout));
        return entriesOut(in, in.size());
    });
}

QList<int> iicGetSlaveAddress(int sn, int channel, int addressBits) {
    return withPrefix("IIC_GetSlaveAddress error: ", [&] {
        const uint8_t ch = byteArg(channel);
        // Room for the 10-bit probe, the most the library writes.
        std::vector<int32_t> found(VK_IIC_PROBE_10BIT, 0);
        // Here a positive result is the number of addresses found. If 3 devices answer, the first
        // 3 entries are returned and the zero filling behind them is dropped.
        const int n =
            checkResult(lookup(VKT_EXPORT(IIC_GetSlaveAddress))(sn, ch, addressBits, found.data()));
        return entriesOut(found, static_cast<std::size_t>(n));
    });
}

}  // namespace ffi
