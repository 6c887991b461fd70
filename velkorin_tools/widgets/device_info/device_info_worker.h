// The board work of the device information tab, run in one-shot workers so
// the window never waits for a board: one read of the versions when the tab
// opens, one write of the hardware version per confirmed edit.
#pragma once

#include "utils/worker.h"

#include <QString>
#include <QVariantMap>

namespace device_info_worker {

struct ReadArgs : worker::WorkerArgs {
    int sn = 0;
};

struct WriteArgs : worker::WorkerArgs {
    int sn = 0;
    int major = 0;
    int minor = 0;
};

// What the read learned. Each value is missing when its read failed (all of
// them when the board did not open).
struct ReadResult {
    bool opened = false;
    bool firmwareRead = false;
    QString firmware;
    bool hardwareRead = false;
    bool hardwareWritten = false;
    int hardwareMajor = 0;
    int hardwareMinor = 0;

    QVariantMap toMap() const;
    static ReadResult fromMap(const QVariantMap &map);
};

// Worker bodies (they run in the worker's context, the library loaded).
ReadResult readVersions(int sn);
// Raises the failure of the open or of the write; the board is closed again
// whenever it was opened.
void writeHardwareVersion(int sn, int major, int minor);

}  // namespace device_info_worker
