/*
 * Ties one open of a board to an object's lifetime, with open_ deciding whether a close is still
 * owed.
 */
#include "ffi/scoped_board_session.h"

#include "ffi/board_open.h"
#include "ffi/device.h"
#include "ffi/tool_error.h"

namespace ffi {

ScopedBoardSession::ScopedBoardSession(int sn, const std::function<void()> &beforeScan) : sn_(sn) {
    openOrScan(sn, beforeScan);
    // Set only after the open succeeded; if it raises, no object exists and no destructor runs.
    open_ = true;
}

ScopedBoardSession::~ScopedBoardSession() {
    if (!open_) return;
    try {
        deviceClose(sn_);
    } catch (...) {
    }
}

void ScopedBoardSession::close() {
    if (!open_) return;
    // Cleared before the call, so a failing close is not repeated by the destructor.
    open_ = false;
    deviceClose(sn_);
}

QString ScopedBoardSession::closeReportingFailure() {
    try {
        close();
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return {};
}

}  // namespace ffi
