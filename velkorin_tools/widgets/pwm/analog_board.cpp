/*
 * Passes open and close on to the ffi layer; the two closes differ in whether the text of a
 * std::exception is dropped or returned.
 */
#include "widgets/pwm/analog_board.h"

#include "ffi/board_session.h"
#include "ffi/device.h"
#include "ffi/tool_error.h"

namespace analog_board {

void open(int sn) { ffi::openBoard(sn); }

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
