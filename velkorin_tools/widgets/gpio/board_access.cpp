#include "widgets/gpio/board_access.h"

#include "ffi/device.h"
#include "ffi/tool_error.h"

namespace digital_io {

namespace {
// The text form of an open refused because the library knows no such board.
const QString kUnknownBoard = QStringLiteral("Exception: Device_Open error: Exception: -3");
}  // namespace

void openBoard(int sn) {
    try {
        ffi::deviceOpen(sn);
        return;
    } catch (const ToolError &e) {
        if (e.textForm() != kUnknownBoard) throw;
    }
    ffi::ensureDeviceScanned(sn);
    ffi::deviceOpen(sn);
}

QString closeBoard(int sn) {
    try {
        ffi::deviceClose(sn);
        return {};
    } catch (const std::exception &e) {
        return errorText(e);
    }
}

}  // namespace digital_io
