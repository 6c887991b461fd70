#include "ffi/board_session.h"

#include "ffi/device.h"
#include "ffi/tool_error.h"

namespace ffi {

namespace {
// Device_Open's answer for a serial number the library has not scanned.
const QString kUnknownBoard = QStringLiteral("Exception: Device_Open error: Exception: -3");
}  // namespace

void openBoard(int sn) {
    try {
        deviceOpen(sn);
        return;
    } catch (const ToolError &e) {
        if (e.textForm() != kUnknownBoard) throw;
    }
    ensureDeviceScanned(sn);
    deviceOpen(sn);
}

BoardSession::BoardSession(int sn) : sn_(sn) {
    openBoard(sn);
    open_ = true;
}

BoardSession::~BoardSession() {
    if (!open_) return;
    try {
        deviceClose(sn_);
    } catch (...) {
    }
}

void BoardSession::close() {
    if (!open_) return;
    open_ = false;
    deviceClose(sn_);
}

}  // namespace ffi
