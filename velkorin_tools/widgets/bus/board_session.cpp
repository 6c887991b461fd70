/*
 * Ties one open of a board to an object's lifetime through the ffi open and close calls.
 */
#include "widgets/bus/board_session.h"

#include "ffi/board_session.h"
#include "ffi/device.h"
#include "ffi/tool_error.h"

void BoardSession::openBoard(int sn) { ffi::openBoard(sn); }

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
    // Cleared first, so a close that raises is not repeated by the destructor.
    open_ = false;
    ffi::deviceClose(sn_);
}
