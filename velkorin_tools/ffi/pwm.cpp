/*
 * Starts, stops and adjusts PWM outputs, each function unpacking one argument record into a single
 * library call under its own error prefix. The channel is narrowed to a byte first; frequency,
 * duty, phase and polarity go to the library as given, so their limits are not enforced here. Only
 * the pulse count gets a range check of its own.
 */
#include "ffi/pwm.h"

#include "ffi/binding.h"

namespace ffi {

void pwmInit(int sn, const PwmInitStruct &init) {
    withPrefix("pwmInit error: ", [&] {
        const uint8_t ch = byteArg(init.channel);
        checkResult(lookup(VKT_EXPORT(PWM_Init))(sn, ch, init.frequency, init.duty, init.phase,
                                                 init.polarity));
    });
}

void pwmStart(int sn, const PwmStartStruct &start) {
    withPrefix("pwmStart error: ", [&] {
        const uint8_t ch = byteArg(start.channel);
        // The comparison is done in 64 bits: 4294967295 passes, while 4294967296, which would be
        // cut to 0 and run until stopped, is refused.
        if (start.pulseCount < 0 || start.pulseCount > UINT32_MAX)
            throw ToolError::range(QStringLiteral("pulse count %1 is not in the range 0..%2")
                                       .arg(start.pulseCount)
                                       .arg(UINT32_MAX));
        // The export takes the count's 32 bits in a signed int.
        const auto pulses = static_cast<int32_t>(static_cast<uint32_t>(start.pulseCount));
        // A count of 3000000000 is passed as -1294967296, which has the same 32 bits.
        checkResult(lookup(VKT_EXPORT(PWM_Start))(sn, ch, pulses));
    });
}

void pwmStop(int sn, const PwmStopStruct &stop) {
    withPrefix("pwmStop error: ", [&] {
        const uint8_t ch = byteArg(stop.channel);
        checkResult(lookup(VKT_EXPORT(PWM_Stop))(sn, ch));
    });
}

void pwmSetDuty(int sn, const PwmSetDutyStruct &duty) {
    withPrefix("pwmSetDuty error: ", [&] {
        const uint8_t ch = byteArg(duty.channel);
        checkResult(lookup(VKT_EXPORT(PWM_SetDuty))(sn, ch, duty.duty));
    });
}

void pwmSetFrequency(int sn, const PwmSetFrequencyStruct &frequency) {
    withPrefix("pwmSetFrequency error: ", [&] {
        const uint8_t ch = byteArg(frequency.channel);
        checkResult(lookup(VKT_EXPORT(PWM_SetFrequency))(sn, ch, frequency.frequency));
    });
}

}  // namespace ffi
