// Gives a board a new serial number, in a one-shot worker. The board answers
// to the new number from then on; the library knows it under the old one
// until the next scan.
//
// Final reply: {"success": true}, or {"error": text}; a board that refuses the
// number is an error naming the number refused.
#pragma once

#include "utils/worker.h"

#include <QVariantMap>

namespace sn_edit {

struct Args : worker::WorkerArgs {
    int currentSn = 0;
    int newSn = 0;
};

QVariantMap writeSn(const Args &args, const worker::Post &post);

}  // namespace sn_edit
