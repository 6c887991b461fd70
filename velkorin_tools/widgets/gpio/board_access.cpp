/*
 * Passes board opening on to the library wrapper, which may throw, and turns a failed close into
 * text.
 */
#include "widgets/gpio/board_access.h"

#include "ffi/board_session.h"
#include "ffi/device.h"
#include "ffi/tool_error.h"

namespace digital_io {

void openBoard(int sn) { ffi::openBoard(sn); }

QString closeBoard(int sn) {
    try {
        ffi::deviceClose(sn);
        return {};
    } catch (const std::exception &e) {
        return errorText(e);
    }
}

}  // namespace digital_io
