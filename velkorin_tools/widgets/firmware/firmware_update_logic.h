// The firmware update of one board, run in a one-shot worker.
//
// It checks the package against the board, sends the board into its boot
// loader, waits until a scan finds it again, checks the package against the
// boot loader, writes it in chunks of 128 bytes, lets the boot loader verify
// it where the package type allows, starts the new application, waits for the
// board once more and reads the new version. Every step is reported to the
// panel as a progress value (0..100) and an English log line; the first
// failure ends the update with one error reply.
//
// Replies: intermediate {"version": ""} (once, first), {"progress": p},
// {"message": line}; the final reply is {"success": true} or {"error": text}.
//
// While it runs it holds a busy::FirmwareUpdateScope (quitting asks first)
// and the board's place in a process-wide register: a second update of the
// same board is refused until the first ends, whichever panel starts it.
#pragma once

#include "utils/worker.h"
#include "widgets/firmware/firmware_package.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace firmware_update {

struct Args : worker::WorkerArgs {
    int sn = 0;
    QString path;
    // The package keys, when all three are set and well formed; otherwise
    // what is wrong with them (needed only for the AES-target models).
    std::optional<firmware::PackageKeys> keys;
    QStringList keyProblems;
};

constexpr int kChunkBytes = 128;
constexpr int kAttemptsPerChunk = 3;

// The whole update; the returned map is the final reply (failures included).
QVariantMap run(const Args &args, const worker::Post &post);

// How many one-second scan passes the wait after a jump takes: network boards
// restart their network too and need far longer.
int waitPasses(int deviceType);

// Writes `package` at offset 0 in chunks of 128 bytes, each tried up to three
// times, reporting progress 9..93 as it changes and a log line as the chunks
// go (at most every 50 ms, and for the last chunk; every retry has its line). `wroteAny` is set
// once the first chunk is taken. Raises "write app failed at OFFSET: ..." when
// a chunk fails three times.
void writePackage(int sn, const QByteArray &package, const worker::Post &post,
                  bool *wroteAny = nullptr);

// The progress after writing up to `end` of `length` bytes (9..93).
int writeProgress(qint64 end, qint64 length);

// Whether an update of `sn` runs in this process now.
bool updateRunning(int sn);

}  // namespace firmware_update
