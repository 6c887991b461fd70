// The I2C panel's device side: four one-shot jobs (scan, write, read,
// write-read), each opening the board, setting the channel up with the
// panel's settings, making one transfer and closing the board again. Every
// job returns exactly one reply map:
//   scan        {"success", "slaveAddresses": list of int, ascending}
//   write       {"success", "writtenBytes": int}
//   read        {"success", "data": list of int, "readCount": int}
//   write-read  {"success", "data": list of int, "readCount": int}
//   any         {"error": text}  (the job's failure text around the cause)
// Texts are rendered in the language the arguments carry.
#pragma once

#include "utils/worker.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace iic {

// The bus settings every job applies before its transfer.
struct BusConfig {
    int mode = 0;           // 0 master, 1 slave
    int addressLength = 0;  // 0 seven-bit, 1 ten-bit
    int ownAddress = 0;
    int frequency = 100000;
    int pullUp = 1;
};

// What one frame carries: a reply holds a status byte and the bytes read, a
// write request its header and the bytes written (payloads up to 65535).
constexpr int kMaxReadBytes = 65534;
constexpr int kMaxWriteBytes = 65526;
constexpr int kMaxWriteReadBytes = 65524;  // the write part of a write-read
constexpr int kTimeoutMs = 1000;

struct Args : worker::WorkerArgs {
    int sn = 0;
    int channel = 0;
    int address = 0;
    QByteArray data;  // write, write-read
    int count = 0;    // read, write-read
    int timeout = kTimeoutMs;
    BusConfig config;
};

// The settings' source texts as the bus takes them: "100KHz", "400KHz",
// "1MHz" (anything else 100 kHz); "禁止" turns the pull-up off; "从机" is
// slave mode; "10bit" is ten-bit addressing.
int frequencyOf(const QString &clock);
int pullUpOf(const QString &pullUp);
int modeOf(const QString &mode);
int addressLengthOf(const QString &addressLength);

// {"success": ...} or {"error": "IIC初始化失败: {0}"}; never raises.
QVariantMap initBus(int sn, int channel, const BusConfig &config);

QVariantMap scanSlaveAddresses(const Args &args);
QVariantMap writeBytes(const Args &args);
QVariantMap readBytes(const Args &args);
QVariantMap writeReadBytes(const Args &args);

}  // namespace iic
