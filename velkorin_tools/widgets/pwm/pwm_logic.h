// The PWM panel's workers: one-shot jobs that open the board, make their
// library calls and close it again, each answering with one map:
//   {"success": true}            the calls went through;
//   {"error": text}              a step failed (the failure's own text);
// and, after calls that went through, "closeError": text when only the
// close failed. The board then runs as asked, so the panel keeps showing it
// as running.
#pragma once

#include "ffi/pwm.h"
#include "utils/worker.h"

#include <QVariantMap>

#include <cstdint>

namespace pwm_logic {

struct StartArgs : worker::WorkerArgs {
    int sn = 0;
    ffi::PwmInitStruct init;
    std::int64_t pulseCount = 0;
};

struct StopArgs : worker::WorkerArgs {
    int sn = 0;
    ffi::PwmStopStruct stop;
};

struct FrequencyArgs : worker::WorkerArgs {
    int sn = 0;
    ffi::PwmSetFrequencyStruct frequency;
};

struct DutyArgs : worker::WorkerArgs {
    int sn = 0;
    ffi::PwmSetDutyStruct duty;
};

// PWM_Init, then PWM_Start.
QVariantMap pwmStartLogic(const StartArgs &args, const worker::Post &post);
QVariantMap pwmStopLogic(const StopArgs &args, const worker::Post &post);
QVariantMap pwmSetFrequencyLogic(const FrequencyArgs &args, const worker::Post &post);
QVariantMap pwmSetDutyLogic(const DutyArgs &args, const worker::Post &post);

}  // namespace pwm_logic
