/*
 * Writes the number inside a board session and rewords a refusal by the board as a translated
 * error; other exceptions pass on unchanged.
 */
#include "widgets/sn_edit/sn_edit_logic.h"

#include "ffi/misc.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "widgets/common/board_refusal.h"

namespace sn_edit {

QVariantMap writeSn(const Args &a, const worker::Post &) {
    // The session and the write both address the board by its current number.
    ffi::ScopedBoardSession board(a.currentSn);
    try {
        ffi::miscSetSn(a.currentSn, a.newSn);
    } catch (const std::exception &e) {
        if (const auto status = board_refusal::refusedStatus(e))
            throw ToolError::exception(
                l10n::tr("设备拒绝了新序列号 {0}（状态 {1}）", {a.newSn, *status}));
        throw;
    }
    board.close();
    return {{QStringLiteral("success"), true}};
}

}  // namespace sn_edit
