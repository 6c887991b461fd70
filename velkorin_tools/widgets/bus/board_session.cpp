#include "widgets/bus/board_session.h"

#include "ffi/device.h"
#include "ffi/tool_error.h"

namespace {
// The library's answer for a serial number it has not scanned yet.
const QString kUnknownBoard = QStringLiteral("Exception: Device_Open error: Exception: -3");
}  // namespace

void BoardSession::openBoard(int sn) {
    try {
        ffi::deviceOpen(sn);
        return;
    } catch (const ToolError &e) {
        if (e.textForm() != kUnknownBoard) throw;
    }
    ffi::ensureDeviceScanned(sn);
    ffi::deviceOpen(sn);
}

BoardSession::BoardSession(int sn) : sn_(sn) {
    openBoard(sn);
    open_ = true;
}

BoardSession::~BoardSession() {
    if (!open_) return;
    try {
        ffi::deviceClose(sn_);
    } catch (...) {
    }
}

void BoardSession::close() {
    if (!open_) return;
    open_ = false;
    ffi::deviceClose(sn_);
}
