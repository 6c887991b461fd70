/*
 * Classifies a failure by the number that ends its text: resultCode() extracts it, and the other
 * two functions decide from its sign or a list of codes.
 */
#include "widgets/common/board_refusal.h"

#include "ffi/tool_error.h"

#include <QRegularExpression>

namespace board_refusal {

std::optional<long long> resultCode(const std::exception &e) {
    // The number must stand apart from letters, digits and underscores: "failed: -5000" gives
    // -5000, while "x12" gives nothing. Twelve digits at most always fit a long long.
    static const QRegularExpression re(QStringLiteral("(?:^|[^0-9A-Za-z_])(-?[0-9]{1,12})\\s*$"));
    const auto m = re.match(errorText(e));
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const long long v = m.captured(1).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}

std::optional<long long> refusedStatus(const std::exception &e) {
    const auto code = resultCode(e);
    if (code && *code > 0) return code;
    return std::nullopt;
}

bool isRefusal(const std::exception &e, std::initializer_list<long long> bandCodes) {
    const auto code = resultCode(e);
    if (!code) return false;
    // Zero and negative codes fall through and count only when listed in bandCodes.
    if (*code > 0) return true;
    for (long long band : bandCodes)
        if (*code == band) return true;
    return false;
}

}  // namespace board_refusal
