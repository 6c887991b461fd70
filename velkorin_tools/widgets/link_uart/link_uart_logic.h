// Reads or writes a board's serial-link settings in a one-shot worker. On a
// write the library sends the settings to the board, reopens its own side of
// the link with them and reads them back.
//
// Final reply: {"baud", "parity", "stopBits", "flow"} as read (get) or as
// sent with "applied": true (set), or {"error": text}. A board that refuses
// the settings, or firmware that does not know the command, gets the hint to
// update the firmware, chosen by the library's result code.
#pragma once

#include "ffi/link_uart.h"
#include "utils/worker.h"

#include <QVariantMap>

namespace link_uart {

enum class Action { Get, Set };

struct Args : worker::WorkerArgs {
    int sn = 0;
    Action action = Action::Get;
    ffi::LinkUartConfig settings;  // what a "set" writes
};

QVariantMap runLink(const Args &args, const worker::Post &post);

// Whether a result code of the link exports means the board refused the
// settings or does not know the command (-5000: the board's refusal; 255: an
// unknown command on older firmware).
bool isOldFirmwareCode(long long code);

}  // namespace link_uart
