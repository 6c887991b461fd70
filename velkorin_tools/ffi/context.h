// Per-context state of the bindings. Each context (the interface thread, each
// worker run) has its own copy; nothing here is shared between threads.
#pragma once

#include <QFunctionPointer>

namespace ffi {

struct FfiContext {
    // Whether the loaded library offers the full power-on PWM interface:
    // -1 not asked yet, 0 no, 1 yes.
    int poweronPwmProbe = -1;
    // PwrOn_PWM, resolved once per context and reused.
    QFunctionPointer pwrOnPwm = nullptr;
};

FfiContext &context();

}  // namespace ffi
