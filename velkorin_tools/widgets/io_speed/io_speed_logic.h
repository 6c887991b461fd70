// The IO speed test in a one-shot worker: pin 0 toggled (write test) or read
// (read test) `count` times by the library, which returns the elapsed
// wall-clock time in microseconds.
//
// Replies: {"type": "write"|"read", "elapsed": us, "times": count} after each
// test (write first); the final reply is {"done": true}, with "error" (the
// user message of the failure) when a test or the board failed. The board is
// closed on every path once it was opened.
#pragma once

#include "utils/worker.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace io_speed {

enum class Mode { Write, Read, Both };

struct Args : worker::WorkerArgs {
    int sn = 0;
    int count = 0;
    Mode mode = Mode::Both;
};

QVariantMap runTest(const Args &args, const worker::Post &post);

// The count field's text as a count for the library: a whole number from 1
// to 2,147,483,647 (the library takes a signed 32-bit count). Nothing for
// any other text; `tooLarge` tells a number beyond that range.
std::optional<int> parseCount(const QString &text, bool *tooLarge = nullptr);

}  // namespace io_speed
