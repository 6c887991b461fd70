// Power-on bindings (the pin states, PWM waveforms and IO voltage a board
// takes at power-up) and the IO-voltage bindings.
//
// Power-on pin lists go to the library in batches of at most 32 pins, one
// batch at a time; a failing batch ends the operation (a read then returns
// nothing, a write leaves the earlier batches written). The pin numbers of a
// whole list are checked before the first batch is sent.
#pragma once

#include "ffi/io.h"

#include <QList>

#include <cstdint>
#include <functional>

namespace ffi {

struct GetIoStruct {
    int pin = 0;

    friend bool operator==(const GetIoStruct &, const GetIoStruct &) = default;
};

struct GetIoResult {
    int pin = 0;  // as the board reports it
    IoMode mode = IoMode::input;
    IoPull pull = IoPull::noPull;
    IoState state = IoState::low;

    friend bool operator==(const GetIoResult &, const GetIoResult &) = default;
};

struct SetIoStruct {
    int pin = 0;
    IoMode mode = IoMode::input;
    IoPull pull = IoPull::noPull;
    IoState state = IoState::low;

    friend bool operator==(const SetIoStruct &, const SetIoStruct &) = default;
};

// One channel's power-on PWM setting. Build it with buildPoweronPwmConfig
// (utils/poweron_pwm_params), which checks the values.
struct PoweronPwmStruct {
    int channel = 0;
    int enable = 0;     // 0 or 1
    int frequency = 0;  // Hz
    int duty = 0;       // per mille
    int phase = 0;      // per mille
    int polarity = 0;   // 0 or 1

    friend bool operator==(const PoweronPwmStruct &, const PoweronPwmStruct &) = default;
};

// One channel as read back from the board.
struct PoweronPwmGetResult {
    int channel = 0;
    int enable = 0;
    int frequency = 0;
    int duty = 0;
    int phase = 0;
    int polarity = 0;

    friend bool operator==(const PoweronPwmGetResult &, const PoweronPwmGetResult &) = default;
};

// The largest number of pins one power-on library call carries.
constexpr int kPoweronBatch = 32;

// Calls action(start, end) for start = 0, 32, 64, ... below count, with end
// the smaller of start + 32 and count; none for a count of 0.
void _forEachPoweronBatch(int count, const std::function<void(int start, int end)> &action);

QList<GetIoResult> poweronGetIO(int sn, const QList<GetIoStruct> &pins);
QList<GetIoResult> _poweronGetIO(int sn, const QList<GetIoStruct> &batch);
void poweronSetIO(int sn, const QList<SetIoStruct> &pins);
void _poweronSetIO(int sn, const QList<SetIoStruct> &batch);
// The form older firmware takes.
void poweronLegacySetIO(int sn, const QList<SetIoStruct> &pins);
void _poweronLegacySetIO(int sn, const QList<SetIoStruct> &batch);
void poweronDefaultIO(int sn);

// Whether the loaded library can read the power-on PWM settings back and
// restore their defaults. The answer is kept for the context once a library
// is loaded; without one the answer is false and asked again next time.
bool hasPoweronPwmFullApi();
// Forgets the kept answer (after a library was loaded into this context).
void resetPoweronPwmProbe();

// One result per channel, in request order. An empty list, or a library that
// cannot read them, fails before any call (without prefix).
QList<PoweronPwmGetResult> poweronGetPwmMulti(int sn, const QList<int> &channels);
void poweronDefaultPwm(int sn);
// One library call per setting, in order; the first refused one stops the
// loop (earlier ones stay written) and fails with its code alone.
void poweronSetPwmMulti(int sn, const QList<PoweronPwmStruct> &settings);

// The IO voltage in millivolts.
void setPortLevel(int sn, int level);
int getPortLevel(int sn);

}  // namespace ffi
