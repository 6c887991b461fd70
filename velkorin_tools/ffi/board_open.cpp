#include "ffi/board_open.h"

#include "ffi/device.h"
#include "ffi/tool_error.h"

#include <libvelkorin.h>

namespace ffi {

namespace {

// Device_Open's answer for a serial number the library has not registered.
bool isUnknownBoard(const ToolError &e) { return e.libraryCode() == VK_ERR_NOT_FOUND; }

}  // namespace

void openOrScan(int sn, const std::function<void()> &beforeScan) {
    try {
        deviceOpen(sn);
        return;
    } catch (const ToolError &e) {
        if (!isUnknownBoard(e)) throw;
    }
    if (beforeScan) beforeScan();
    ensureDeviceScanned(sn);
    deviceOpen(sn);
}

}  // namespace ffi
