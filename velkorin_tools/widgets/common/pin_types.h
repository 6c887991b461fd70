// The values a digital I/O panel keeps per pin, their words in the messages
// to the polling worker, their Chinese source texts in the drop-downs, and
// their library counterparts.
//
// A pin a panel knows nothing else about is an input with pull-up at low:
// the board's own state after power-up, and the worker's starting record.
#pragma once

#include "ffi/io.h"

#include <QList>
#include <QString>

namespace digital_io {

enum class PinMode { input, output, open_drain };
enum class PullMode { up, down, none };
enum class PinState { low, high };

struct PinConfig {
    PinMode mode = PinMode::input;
    PullMode pull = PullMode::up;
    PinState level = PinState::low;

    friend bool operator==(const PinConfig &, const PinConfig &) = default;
};

// Output and open-drain pins are driven; only inputs are read.
inline bool isDriven(PinMode mode) { return mode != PinMode::input; }

// "input", "output", "open_drain" / "up", "down", "none".
QString modeWord(PinMode mode);
QString pullWord(PullMode pull);
// An unknown word gives the default (input / up).
PinMode modeFromWord(const QString &word);
PullMode pullFromWord(const QString &word);

// The drop-down texts (Chinese sources, shown through tr).
const char *modeSource(PinMode mode);
const char *pullSource(PullMode pull);

ffi::IoMode toIoMode(PinMode mode);
ffi::IoPull toIoPull(PullMode pull);
ffi::IoState toIoState(PinState level);
PinMode fromIoMode(ffi::IoMode mode);
PullMode fromIoPull(ffi::IoPull pull);
PinState fromIoState(ffi::IoState state);

// The label of a page of 16 pins: "P0-15", ..., the last one ending at the
// last pin ("P64-79").
QString pageLabel(int page, int pinCount);
constexpr int kPinsPerPage = 16;
constexpr int kPinsPerBlock = 8;
inline int pageCount(int pinCount) { return (pinCount + kPinsPerPage - 1) / kPinsPerPage; }

// A DIO board's channels in its feature keys and tab ids: "4di4do".
inline QString channelsWord(int channels) { return QStringLiteral("%1di%1do").arg(channels); }

}  // namespace digital_io
