// The SPI panel's device side: three one-shot jobs (write, read, write-read),
// each opening the board (scanning only when the library does not know it),
// initialising the channel with the panel's settings of the moment, making
// one transfer and closing the board again. Every job answers one map:
//   write       {"success": "SPI写入成功", "writtenBytes": int}
//   read        {"success": "SPI读取成功", "data": list of int, "readCount": int}
//   write-read  {"success": "SPI写读成功", "data": list of int, "readCount": int}
//   any         {"error": text}: "SPI初始化失败: {0}" when the channel set-up
//               failed, otherwise the job's own failure text around the cause
// Texts are rendered in the language the arguments carry.
#pragma once

#include "utils/worker.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace spi {

// The settings every job applies before its transfer (SPI_Init's values).
struct BusConfig {
    int mode = 0;  // "主机" 0, "从机" 1
    int baudRate = 375000;
    int cpha = 0;         // "第一边沿采样" 0, "第二边沿采样" 1
    int cpol = 0;         // "低电平" 0, "高电平" 1
    int selPolarity = 0;  // "低电平使能" 0, "高电平使能" 1
};

// The settings' source texts as the bus takes them; any other text gives 0
// (the clock: 375000 Hz).
int modeOf(const QString &mode);
int cphaOf(const QString &phase);
int cpolOf(const QString &polarity);
int selPolarityOf(const QString &chipSelect);
int clockFrequencyOf(const QString &clock);

// What one frame carries: a write request holds channel and length before its
// bytes, a write-read request also the read length, a read reply a status
// byte before the bytes read (payloads up to 65535 bytes).
constexpr int kMaxWriteBytes = 65530;
constexpr int kMaxWriteReadBytes = 65526;
constexpr int kMaxReadBytes = 65534;

struct Args : worker::WorkerArgs {
    int sn = 0;
    int channel = 0;
    QByteArray data;  // write, write-read
    int count = 0;    // read, write-read: bytes to read
    BusConfig config;
};

// {"success": "SPI初始化成功"} or {"error": "SPI初始化失败: {0}"}; never raises.
QVariantMap initFunction(int sn, int channel, const BusConfig &config);

QVariantMap writeBytes(const Args &a);
QVariantMap readBytes(const Args &a);
QVariantMap writeReadBytes(const Args &a);

}  // namespace spi
