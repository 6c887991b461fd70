#include "ffi/board_session.h"

#include "ffi/device.h"
#include "ffi/tool_error.h"

namespace ffi {

bool isUnknownBoardError(const ToolError &e) {
    // Device_Open's answer for a serial number the library has not scanned.
    return e.textForm() == QStringLiteral("Exception: Device_Open error: Exception: -3");
}

void openBoard(int sn) {
    try {
        deviceOpen(sn);
        return;
    } catch (const ToolError &e) {
        if (!isUnknownBoardError(e)) throw;
    }
    ensureDeviceScanned(sn);
    deviceOpen(sn);
}

}  // namespace ffi
