// The power-on I/O operations, one worker run each: write the settings a
// board gives its pins at power-up, read them back, or restore the board's
// factory settings. Each run opens the board, makes its calls and closes it.
//
// A write goes to the board in batches of at most 32 pins, in list order;
// when a batch fails after others were taken, the error says which pins were
// written and which not. Boards with firmware older than 3.6.0 take the
// older form of the write (the legacy flag) and offer no read or restore.
#pragma once

#include "ffi/poweron.h"
#include "utils/worker.h"

#include <QList>
#include <QVariantMap>

#include <cstdint>
#include <functional>

namespace digital_io {

// Firmware before this version takes the older power-on write only.
constexpr std::int64_t kPoweronFirmware = 0x03060000;
inline bool isLegacyPoweron(std::int64_t firmwareVersion) {
    return firmwareVersion < kPoweronFirmware;
}

struct PoweronSetArgs : worker::WorkerArgs {
    int sn = 0;
    QList<ffi::SetIoStruct> settings;
    bool legacy = false;
};

struct PoweronGetArgs : worker::WorkerArgs {
    int sn = 0;
    QList<ffi::GetIoStruct> pins;
};

struct PoweronDefaultArgs : worker::WorkerArgs {
    int sn = 0;
};

// The jobs (any thread with the library loaded). Replies: {"success": true};
// {"results": [{"pin", "mode", "pull", "state"} as the library's bytes, ...]};
// {"error": text}. They raise only what runOneShot turns into an error reply.
QVariantMap poweronSetJob(const PoweronSetArgs &args);
QVariantMap poweronGetJob(const PoweronGetArgs &args);
QVariantMap poweronDefaultJob(const PoweronDefaultArgs &args);

using PoweronReply = std::function<void(const QVariantMap &)>;
void runPoweronSet(QObject *receiver, const PoweronSetArgs &args, PoweronReply done);
void runPoweronGet(QObject *receiver, const PoweronGetArgs &args, PoweronReply done);
void runPoweronDefault(QObject *receiver, const PoweronDefaultArgs &args, PoweronReply done);

// The results of a read reply, in request order.
QList<ffi::GetIoResult> resultsOf(const QVariantMap &reply);

}  // namespace digital_io
