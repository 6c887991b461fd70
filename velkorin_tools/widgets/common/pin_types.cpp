/*
 * Translates pin modes, pulls and levels between the panels' enums, the ffi enums, plain words and
 * Chinese source texts. The functions hold no state and report no errors: a mode, pull or level
 * they do not recognise becomes input, up or low. Opposite directions have to stay in step so that
 * a value survives the round trip, for example PullMode::none to "none" and back.
 */
#include "widgets/common/pin_types.h"

#include <algorithm>

namespace digital_io {

QString modeWord(PinMode mode) {
    // Without a default label the compiler can warn when a new mode is left out, and the return
    // after the switch still covers a number outside the enum. The other switches here follow the
    // same pattern.
    switch (mode) {
        case PinMode::output:
            return QStringLiteral("output");
        case PinMode::open_drain:
            return QStringLiteral("open_drain");
        case PinMode::input:
            break;
    }
    return QStringLiteral("input");
}

QString pullWord(PullMode pull) {
    switch (pull) {
        case PullMode::down:
            return QStringLiteral("down");
        case PullMode::none:
            return QStringLiteral("none");
        case PullMode::up:
            break;
    }
    return QStringLiteral("up");
}

// The match is exact and case-sensitive, so "Output" or an empty word gives input.
PinMode modeFromWord(const QString &word) {
    if (word == QLatin1String("output")) return PinMode::output;
    if (word == QLatin1String("open_drain")) return PinMode::open_drain;
    return PinMode::input;
}

PullMode pullFromWord(const QString &word) {
    if (word == QLatin1String("down")) return PullMode::down;
    if (word == QLatin1String("none")) return PullMode::none;
    return PullMode::up;
}

// Returns the untranslated source text, a literal that outlives the call; callers decode it as
// UTF-8.
const char *modeSource(PinMode mode) {
    switch (mode) {
        case PinMode::output:
            return "输出";
        case PinMode::open_drain:
            return "开漏";
        case PinMode::input:
            break;
    }
    return "输入";
}

const char *pullSource(PullMode pull) {
    switch (pull) {
        case PullMode::down:
            return "下拉";
        case PullMode::none:
            return "不用";
        case PullMode::up:
            break;
    }
    return "上拉";
}

ffi::IoMode toIoMode(PinMode mode) {
    switch (mode) {
        case PinMode::output:
            return ffi::IoMode::output;
        case PinMode::open_drain:
            return ffi::IoMode::openDrain;
        case PinMode::input:
            break;
    }
    return ffi::IoMode::input;
}

ffi::IoPull toIoPull(PullMode pull) {
    switch (pull) {
        case PullMode::down:
            return ffi::IoPull::pullDown;
        case PullMode::none:
            return ffi::IoPull::noPull;
        case PullMode::up:
            break;
    }
    return ffi::IoPull::pullUp;
}

ffi::IoState toIoState(PinState level) {
    return level == PinState::high ? ffi::IoState::high : ffi::IoState::low;
}

PinMode fromIoMode(ffi::IoMode mode) {
    switch (mode) {
        case ffi::IoMode::output:
            return PinMode::output;
        case ffi::IoMode::openDrain:
            return PinMode::open_drain;
        case ffi::IoMode::input:
            break;
    }
    return PinMode::input;
}

PullMode fromIoPull(ffi::IoPull pull) {
    switch (pull) {
        case ffi::IoPull::pullDown:
            return PullMode::down;
        case ffi::IoPull::noPull:
            return PullMode::none;
        case ffi::IoPull::pullUp:
            break;
    }
    return PullMode::up;
}

PinState fromIoState(ffi::IoState state) {
    return state == ffi::IoState::high ? PinState::high : PinState::low;
}

QString pageLabel(int page, int pinCount) {
    const int first = page * kPinsPerPage;
    // The last page may be short: at 16 pins a page, page 2 of 40 pins starts at 32 and ends at
    // min(47, 39), giving "P32-39".
    const int last = std::min(first + kPinsPerPage - 1, pinCount - 1);
    return QStringLiteral("P%1-%2").arg(first).arg(last);
}

}  // namespace digital_io
