// The IO-voltage operations: one worker run reads the board's IO voltage, or
// writes one and reads it back. The board answers a refused read with a
// positive status, which is a failure here, never a level of 0 mV; a write
// whose read-back differs (a refused write) is a failure too.
#pragma once

#include "utils/worker.h"

#include <QString>
#include <QVariantMap>

#include <functional>

namespace digital_io {

struct PortLevelArgs : worker::WorkerArgs {
    int sn = 0;
    QString operation;  // "get" or "set"
    int level = 0;      // millivolts, for "set"
};

// The job (any thread with the library loaded): {"level": read} for "get",
// {"success": true, "level": written} for "set". Raises on failure, after
// closing the board.
QVariantMap portLevelJob(const PortLevelArgs &args);

// Runs the job on a worker; `done` gets its one reply ({"error": text} on
// failure). Dropped when `receiver` is gone.
void runPortLevel(QObject *receiver, const PortLevelArgs &args,
                  std::function<void(const QVariantMap &)> done);

}  // namespace digital_io
