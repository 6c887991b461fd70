// The MIPI RFFE panel's device side: five one-shot jobs, one per register
// operation. Each opens the board (scanning only when the library does not
// know it), configures the RFFE master with the panel's channel and clock,
// makes its one transfer and closes the board again, and answers exactly one
// map:
//   register-0 write   {"success": "寄存器0写入成功"}
//   register write     {"success": "寄存器写入成功"}
//   register read      {"success": "寄存器读取成功", "data": int, "registerAddress": int}
//   extended write     {"success": "扩展寄存器写入成功"}
//   extended read      {"success": "扩展寄存器读取成功", "data": list of int, "registerAddress":
//   int} any failure        {"error": the operation's failure text around the cause}
// Texts are rendered in the language the arguments carry. The jobs take the
// values as the panel checked them.
#pragma once

#include "utils/worker.h"

#include <QList>
#include <QString>
#include <QVariantMap>

namespace rffe {

enum class Operation { Reg0Write, RegWrite, RegRead, ExtRegWrite, ExtRegRead };

struct Args : worker::WorkerArgs {
    int sn = 0;
    int channel = 0;
    int usid = 0;
    int clock = 100000;  // Hz
    int address = 0;     // register (0..31) or extended address (0..255)
    int value = 0;       // register-0 and register writes
    QList<int> data;     // extended write
    int length = 1;      // extended read
};

// The operation's failure text ("写寄存器0失败: {0}", ...), untranslated.
QString failureSource(Operation op);

QVariantMap reg0Write(const Args &a);
QVariantMap regWrite(const Args &a);
QVariantMap regRead(const Args &a);
QVariantMap extRegWrite(const Args &a);
QVariantMap extRegRead(const Args &a);
QVariantMap run(Operation op, const Args &a);

}  // namespace rffe
