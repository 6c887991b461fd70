#include "widgets/pwm/analog_board.h"

#include "ffi/device.h"
#include "ffi/tool_error.h"

namespace analog_board {

namespace {
// The text form of an open refused because the library knows no such board.
const QString kUnknownBoard = QStringLiteral("Exception: Device_Open error: Exception: -3");
}  // namespace

void open(int sn) {
    try {
        ffi::deviceOpen(sn);
        return;
    } catch (const ToolError &e) {
        if (e.textForm() != kUnknownBoard) throw;
    }
    ffi::ensureDeviceScanned(sn);
    ffi::deviceOpen(sn);
}

void closeQuietly(int sn) {
    try {
        ffi::deviceClose(sn);
    } catch (const std::exception &) {
    }
}

QString closeReportingFailure(int sn) {
    try {
        ffi::deviceClose(sn);
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return {};
}

}  // namespace analog_board
