// The power-on levels of a DIO board's first outputs, with which the
// 4-in/4-out panel presets its switches. A board that cannot be read gives
// nothing (a debug line says why); the panel then starts with its outputs low.
#pragma once

#include "utils/worker.h"

#include <QList>

#include <functional>
#include <optional>

namespace digital_io {

struct PresetArgs : worker::WorkerArgs {
    int sn = 0;
    int count = 0;  // pins 0 .. count - 1
};

// The job itself (any thread with the library loaded): {"states": [0|1, ...]}
// in pin order, or an empty map.
QVariantMap readPresetJob(const PresetArgs &args);

// Runs the job on a worker; `done` gets the levels, or nothing when the read
// failed. Dropped when `receiver` is gone.
void readPowerOnPreset(QObject *receiver, int sn, int count,
                       std::function<void(std::optional<QList<bool>>)> done);

}  // namespace digital_io
