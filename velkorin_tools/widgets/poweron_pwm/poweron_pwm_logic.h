// The power-on PWM panel's workers, and the check of what it writes.
//
// Each worker loads the library, forgets the probe of the power-on PWM
// exports, opens the board (scanning only when the library does not know
// it, so boards other panels use stay open), does its operation, closes the
// board and answers with one map:
//   write    {"success": true}
//   read     {"results": [{"channel", "enable", "frequency", "duty", "phase",
//            "polarity"}, ...]}
//   restore  {"success": true}
//   probe    {"fullApi": bool}
// or {"error": text}: the device message ffi::formatDeviceError gives, or the
// failure's own message.
#pragma once

#include "ffi/poweron.h"
#include "utils/worker.h"
#include "widgets/poweron_pwm/poweron_pwm_channel_form.h"

#include <QList>
#include <QVariantMap>

#include <array>

namespace poweron_pwm_logic {

constexpr int kChannels = 3;

struct SetArgs : worker::WorkerArgs {
    int sn = 0;
    QList<ffi::PoweronPwmStruct> configs;
};

struct GetArgs : worker::WorkerArgs {
    int sn = 0;
    QList<int> channels{0, 1, 2};
};

struct DefaultArgs : worker::WorkerArgs {
    int sn = 0;
};

struct ProbeArgs : worker::WorkerArgs {};

// One setting per channel 0, 1, 2, checked: an enabled channel needs every
// field to hold a decimal integer within its range, and the first field that
// does not (channels in order; frequency, duty, phase, polarity) raises its
// range message. A disabled channel is written with enable 0 and the values
// the form holds (phase and polarity 0 when their text is not a number).
QList<ffi::PoweronPwmStruct> buildConfigs(
    const std::array<PoweronPwmChannelForm, kChannels> &forms);

QVariantMap poweronSetPwmLogic(const SetArgs &args, const worker::Post &post);
QVariantMap poweronGetPwmLogic(const GetArgs &args, const worker::Post &post);
QVariantMap poweronDefaultPwmLogic(const DefaultArgs &args, const worker::Post &post);
QVariantMap poweronPwmProbeLogic(const ProbeArgs &args, const worker::Post &post);

// The "results" of a read reply back as records.
QList<ffi::PoweronPwmGetResult> resultsOf(const QVariantMap &reply);

}  // namespace poweron_pwm_logic
