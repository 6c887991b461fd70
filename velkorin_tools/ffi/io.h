// Pin bindings and the pin value types shared with the power-on bindings.
//
// Each enumeration's value is the byte that crosses the library boundary,
// both ways. Pins cross it as one byte: numbers outside 0..255 are refused.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace ffi {

enum class IoMode : std::uint8_t { input = 0, output = 1, openDrain = 2 };
enum class IoPull : std::uint8_t { noPull = 0, pullUp = 1, pullDown = 2 };
enum class IoState : std::uint8_t { low = 0, high = 1 };

// "IoMode.input", "IoPull.pullUp", "IoState.high", ...
QString toText(IoMode mode);
QString toText(IoPull pull);
QString toText(IoState state);

// The value of a wire byte; nothing for a byte outside the enumeration.
std::optional<IoMode> ioModeFromByte(std::uint8_t byte);
std::optional<IoPull> ioPullFromByte(std::uint8_t byte);
std::optional<IoState> ioStateFromByte(std::uint8_t byte);

struct IoInitStruct {
    int pin = 0;
    IoMode mode = IoMode::input;
    IoPull pull = IoPull::noPull;

    friend bool operator==(const IoInitStruct &, const IoInitStruct &) = default;
};

struct IoReadStruct {
    int pin = 0;

    friend bool operator==(const IoReadStruct &, const IoReadStruct &) = default;
};

struct IoReadResult {
    IoState state = IoState::low;

    friend bool operator==(const IoReadResult &, const IoReadResult &) = default;
};

struct IoWriteStruct {
    int pin = 0;
    IoState state = IoState::low;

    friend bool operator==(const IoWriteStruct &, const IoWriteStruct &) = default;
};

// All pins in one call (the run-time pin commands are not batched).
void initMultiPin(int sn, const QList<IoInitStruct> &pins);
// One result per pin, in order: high for any non-zero level byte.
QList<IoReadResult> readMultiPin(int sn, const QList<IoReadStruct> &pins);
void writeMultiPin(int sn, const QList<IoWriteStruct> &pins);
// The export's result as it is: elapsed microseconds, or a negative code.
// Only a failed look-up raises.
int ioReadPerformanceTest(int sn, int times);
int ioWritePerformanceTest(int sn, int times);

}  // namespace ffi
