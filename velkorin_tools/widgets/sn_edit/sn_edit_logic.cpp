#include "widgets/sn_edit/sn_edit_logic.h"

#include "ffi/device.h"
#include "ffi/misc.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "widgets/common/board_refusal.h"
#include "widgets/device_info/device_info_worker.h"

namespace sn_edit {

QVariantMap writeSn(const Args &a, const worker::Post &) {
    device_info_worker::openBoard(a.currentSn);
    try {
        ffi::miscSetSn(a.currentSn, a.newSn);
    } catch (const std::exception &e) {
        try {
            ffi::deviceClose(a.currentSn);
        } catch (const std::exception &) {
        }
        if (const auto status = board_refusal::refusedStatus(e))
            throw ToolError::exception(
                l10n::tr("设备拒绝了新序列号 {0}（状态 {1}）", {a.newSn, *status}));
        throw;
    }
    ffi::deviceClose(a.currentSn);
    return {{QStringLiteral("success"), true}};
}

}  // namespace sn_edit
