// The EEPROM panel's device side: one-shot jobs that open the board, set the
// I2C channel up (7-bit addressing, pull-up on, the chosen clock), move the
// chip's contents and close the board again.
//
// The chip is a memory behind a slave address: every transfer starts with the
// word address of its first byte, two bytes (high first) for chips above
// 256 bytes, else one. Writes go page by page, aligned to the page size from
// address 0, each followed by the chip's write-cycle pause; reads and
// verifies go in 128-byte blocks with a 5 ms pause after each. Progress replies ({"type":
// "progress", "current", "total", "message"}; at most one per 50 ms, and always the last) go
// through `post`; the returned map is the one final reply:
//   write   {"success", "writtenBytes": int}
//   read    {"success", "data": QByteArray, "readCount": int}
//   verify  {"success", "verified": bool, "diffCount": int, "diffPositions": list of int}
//   scan    {"success", "slaveAddresses": list of int}
//   any     {"error": text}  (the job's failure text around the cause)
#pragma once

#include "utils/worker.h"

#include <QByteArray>
#include <QVariantMap>

namespace eeprom {

constexpr int kBlockSize = 128;       // bytes per read transfer
constexpr int kBlockPauseMs = 5;      // after each read block: the board's pacing
constexpr int kMaxImageSize = 65536;  // a two-byte word address reaches this far
constexpr int kTimeoutMs = 1000;

struct Args : worker::WorkerArgs {
    int sn = 0;
    int channel = 0;
    int address = 0x50;  // 7-bit slave address
    int clock = 100000;  // Hz
    int pageSize = 8;    // write
    int count = 0;       // read: bytes to read (the capacity)
    QByteArray image;    // write, verify
};

// The clock texts as the bus takes them ("100KHz", "400KHz", "1MHz"; anything
// else 100 kHz).
int clockOf(const QString &clock);
// The pause after a page write: page size / 8 ms, within 10 .. 100 ms.
int writePauseMs(int pageSize);
// The word address of a transfer at `at` for a chip of `size` bytes.
QList<int> wordAddress(int at, int size);

QVariantMap initBus(int sn, int channel, int clock);

QVariantMap writeImage(const Args &args, const worker::Post &post);
QVariantMap readImage(const Args &args, const worker::Post &post);
QVariantMap verifyImage(const Args &args, const worker::Post &post);
QVariantMap scanSlaveAddresses(const Args &args);

}  // namespace eeprom
