// Bindings of the PWM outputs, with the argument records the PWM panel hands
// to its worker (plain values, copied).
#pragma once

#include <cstdint>

namespace ffi {

struct PwmInitStruct {
    int channel = 0;
    int frequency = 0;  // Hz
    int duty = 0;       // per mille
    int phase = 0;      // the panel always passes 0
    int polarity = 0;   // the panel always passes 0
};

struct PwmStartStruct {
    int channel = 0;
    // Pulses to send, 0..4294967295 (the board reads 32 unsigned bits; 0 runs
    // until stopped). Values outside are refused, never cut to 32 bits.
    std::int64_t pulseCount = 0;
};

struct PwmStopStruct {
    int channel = 0;
};

struct PwmSetDutyStruct {
    int channel = 0;
    int duty = 0;  // per mille
};

struct PwmSetFrequencyStruct {
    int channel = 0;
    int frequency = 0;  // Hz
};

void pwmInit(int sn, const PwmInitStruct &init);
void pwmStart(int sn, const PwmStartStruct &start);
void pwmStop(int sn, const PwmStopStruct &stop);
void pwmSetDuty(int sn, const PwmSetDutyStruct &duty);
void pwmSetFrequency(int sn, const PwmSetFrequencyStruct &frequency);

}  // namespace ffi
