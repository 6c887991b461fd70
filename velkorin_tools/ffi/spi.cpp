/*
 * Moves SPI data as lists of ints, converted to and from the 32-bit entries the exports use.
 * Channel and counts are checked before any buffer is built, and received entries are converted
 * back only once the call's result has passed.
 */
#include "ffi/spi.h"

#include "ffi/binding.h"

namespace ffi {

void spiInit(int sn, int channel, int mode, int baudRate, int cpha, int cpol, int selPolarity) {
    withPrefix("SPI_Init error: ", [&] {
        const uint8_t ch = byteArg(channel);
        checkResult(lookup(VKT_EXPORT(SPI_Init))(sn, ch, mode, baudRate, cpha, cpol, selPolarity));
    });
}

void spiWriteBytes(int sn, int channel, const QList<int> &data, int count) {
    withPrefix("SPI_WriteBytes error: ", [&] {
        const uint8_t ch = byteArg(channel);
        // Bounded by the list's length, because first(n) must not be asked for more elements than
        // the list holds.
        const int n = countArg(count, data.size());
        const std::vector<int32_t> entries = entriesIn(data.first(n));
        checkResult(lookup(VKT_EXPORT(SPI_WriteBytes))(sn, ch, entries.data(), n));
    });
}

QList<int> spiReadBytes(int sn, int channel, int count) {
    return withPrefix("SPI_ReadBytes error: ", [&] {
        const uint8_t ch = byteArg(channel);
        // The cap applies before the allocation below, so an oversized count cannot request a huge
        // buffer.
        const int n = countArg(count, kMaxBusCount);
        std::vector<int32_t> entries(static_cast<std::size_t>(n), 0);
        checkResult(lookup(VKT_EXPORT(SPI_ReadBytes))(sn, ch, entries.data(), n));
        return entriesOut(entries, entries.size());
    });
}

QList<int> spiWriteReadBytes(int sn, int channel, const QList<int> &data, int readCount) {
    return withPrefix("SPI_WriteReadBytes error: ", [&] {
        const uint8_t ch = byteArg(channel);
        // Only the read length is given as a count; the write length is taken from the list
        // itself, and the two may differ.
        const int n = countArg(readCount, kMaxBusCount);
        const std::vector<int32_t> out = entriesIn(data);
        std::vector<int32_t> in(static_cast<std::size_t>(n), 0);
        checkResult(lookup(VKT_EXPORT(SPI_WriteReadBytes))(sn, ch, out.data(), in.data(),
                                                           static_cast<int>(out.size()), n));
        return entriesOut(in, in.size());
    });
}

}  // namespace ffi
