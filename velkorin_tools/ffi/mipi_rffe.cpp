/*
 * Drives the RFFE buses by narrowing plain int arguments to the bytes the exports take, calling
 * the export and turning its result code into an error. Argument checks sit inside the same
 * withPrefix block as the call, so a refused argument and a failed call both carry the operation's
 * name. The extended forms move a run of registers as 32-bit entries; the other register forms
 * carry one value.
 */
#include "ffi/mipi_rffe.h"

#include "ffi/binding.h"

#include <limits>

namespace ffi {

void mipiRffeInit(int sn, int channel, int clockFrequency) {
    withPrefix("RFFE_Init error: ", [&] {
        // Narrowed before the look-up, so a channel such as 256 is refused and not sent as 0.
        const uint8_t ch = byteArg(channel);
        checkResult(lookup(VKT_EXPORT(RFFE_Init))(sn, ch, clockFrequency));
    });
}

void mipiRffeReg0Write(int sn, int channel, int slaveAddress, int value) {
    withPrefix("RFFE_Reg0_Write error: ", [&] {
        const uint8_t ch = byteArg(channel);
        const uint8_t usid = byteArg(slaveAddress);
        checkResult(lookup(VKT_EXPORT(RFFE_Reg0_Write))(sn, ch, usid, value));
    });
}

void mipiRffeRegWrite(int sn, int channel, int slaveAddress, int reg, int value) {
    withPrefix("RFFE_Reg_Write error: ", [&] {
        const uint8_t ch = byteArg(channel);
        const uint8_t usid = byteArg(slaveAddress);
        const uint8_t address = byteArg(reg);
        checkResult(lookup(VKT_EXPORT(RFFE_Reg_Write))(sn, ch, usid, address, value));
    });
}

int mipiRffeRegRead(int sn, int channel, int slaveAddress, int reg) {
    return withPrefix("RFFE_Reg_Read error: ", [&] {
        const uint8_t ch = byteArg(channel);
        const uint8_t usid = byteArg(slaveAddress);
        const uint8_t address = byteArg(reg);
        int32_t value = 0;
        // `value` is only returned after the check passed; on a failure its initial 0 never
        // reaches the caller.
        checkResult(lookup(VKT_EXPORT(RFFE_Reg_Read))(sn, ch, usid, address, &value));
        return static_cast<int>(value);
    });
}

void mipiRffeExtRegWrite(int sn, int channel, int slaveAddress, int reg, const QList<int> &data) {
    withPrefix("RFFE_Ext_Reg_Write error: ", [&] {
        const uint8_t ch = byteArg(channel);
        const uint8_t usid = byteArg(slaveAddress);
        const uint8_t address = byteArg(reg);
        // The export reads 32-bit entries, so the list is converted into a vector that must stay
        // alive until the call returns.
        const std::vector<int32_t> entries = entriesIn(data);
        checkResult(lookup(VKT_EXPORT(RFFE_Ext_Reg_Write))(sn, ch, usid, address, entries.data(),
                                                           static_cast<int>(entries.size())));
    });
}

QList<int> mipiRffeExtRegRead(int sn, int channel, int slaveAddress, int reg, int count) {
    return withPrefix("RFFE_Ext_Reg_Read error: ", [&] {
        const uint8_t ch = byteArg(channel);
        const uint8_t usid = byteArg(slaveAddress);
        const uint8_t address = byteArg(reg);
        // The limit given here is int's own maximum, as the export takes the count as an int; the
        // SPI reads use kMaxBusCount instead.
        const int n = countArg(count, std::numeric_limits<int>::max());
        // The library writes one 32-bit entry per register.
        std::vector<int32_t> entries(static_cast<std::size_t>(n), 0);
        checkResult(
            lookup(VKT_EXPORT(RFFE_Ext_Reg_Read))(sn, ch, usid, address, entries.data(), n));
        return entriesOut(entries, entries.size());
    });
}

}  // namespace ffi
