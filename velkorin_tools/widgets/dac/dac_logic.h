// The DAC panel's workers.
//
// Start: generates the codes (refusing values that cannot make a waveform
// before the board is touched), opens the board and sends the codes first as
// {"waveform": codes, "powerVoltage": supply}; then DAC_Init with the
// interval in nanoseconds and the codes, DAC_Start, close; the final reply is
// {"success": "DAC输出已开始"} (plus "closeError" when only the close failed:
// the output runs all the same), {"error": text}, or {"cancelled": true}
// when the panel asked it to stop before the output was started (it then
// closes the board and starts nothing).
//
// Stop: opens the board, DAC_Stop, close; {"success": "DAC已停止，设备已关闭"}
// or {"error": "停止DAC时发生错误: {0}"}.
#pragma once

#include "utils/worker.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>

namespace dac_logic {

struct StartArgs : worker::WorkerArgs {
    int sn = 0;
    int channel = 0;
    int supply = 5000;  // mV
    QString type;       // one of dac_waveform::types()
    int points = 128;
    int offset = 0;         // mV
    int amplitude = 5000;   // mV
    double interval = 1.0;  // µs between codes
    QList<int> customCodes;
    // Set by the panel when Stop is pressed while the start runs.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

struct StopArgs : worker::WorkerArgs {
    int sn = 0;
    int channel = 0;
};

// The interval in nanoseconds as DAC_Init takes it (a 32-bit signed count):
// µs × 1000 to the nearest integer, halves away from zero. Anything that is
// not 1 .. 2147483647 ns is refused.
int intervalNanoseconds(double microseconds);

QVariantMap dacStartLogic(const StartArgs &args, const worker::Post &post);
QVariantMap dacStopLogic(const StopArgs &args, const worker::Post &post);

}  // namespace dac_logic
