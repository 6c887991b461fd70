/*
 * Carries out the panel's start and stop requests on the board and answers with maps whose keys
 * the panel branches on. The start does its checks before opening the board and reads the shared
 * cancel flag before each DAC call. The stop has no flag and runs straight through.
 */
#include "widgets/dac/dac_logic.h"

#include "ffi/dac.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "widgets/dac/dac_waveform_generator.h"

#include <cmath>
#include <limits>
#include <optional>

namespace dac_logic {

namespace {
QVariantMap cancelled() { return {{QStringLiteral("cancelled"), true}}; }
}  // namespace

// The finite check comes first because llround has no defined result for NaN or infinity. The
// limits apply to the rounded count: 0.0006 us is 0.6 ns and passes as 1, while 0.0004 us rounds
// to 0 and is refused.
int intervalNanoseconds(double microseconds) {
    const double ns = microseconds * 1000.0;
    if (!std::isfinite(ns) || std::llround(ns) < 1 ||
        std::llround(ns) > std::numeric_limits<int32_t>::max())
        throw ToolError::range(
            l10n::tr("间隔时间必须在 0.001~2147483.647 us 之间（当前 {0} us）", {microseconds}));
    return static_cast<int>(std::llround(ns));
}

QVariantMap dacStartLogic(const StartArgs &a, const worker::Post &post) {
    // Values that cannot make a waveform are refused before the board is
    // touched (a raise here is the error reply).
    const QList<int> codes = dac_waveform::generateWaveform(a.type, a.points, a.offset, a.amplitude,
                                                            a.supply, a.customCodes);
    const int ns = intervalNanoseconds(a.interval);
    ffi::ScopedBoardSession board(a.sn);
    QVariantList shown;
    shown.reserve(codes.size());
    for (int c : codes) shown.append(c);
    post({{QStringLiteral("waveform"), shown}, {QStringLiteral("powerVoltage"), a.supply}});
    try {
        if (a.cancel->load()) return cancelled();
        ffi::dacInit(a.sn, a.channel, ns, codes, static_cast<int>(codes.size()));
        // Last point at which the start can give up. A flag set after this check changes nothing
        // here, and the panel's follow-up stop has to end the output.
        if (a.cancel->load()) return cancelled();
        ffi::dacStart(a.sn, a.channel);
    } catch (const std::exception &e) {
        return {{QStringLiteral("error"), errorText(e)}};
    }
    QVariantMap reply{{QStringLiteral("success"), l10n::tr("DAC输出已开始")}};
    const QString closeError = board.closeReportingFailure();
    if (!closeError.isEmpty()) reply.insert(QStringLiteral("closeError"), closeError);
    return reply;
}

QVariantMap dacStopLogic(const StopArgs &a, const worker::Post &) {
    // The optional lets opening fail inside its own try while the session still outlives that
    // block for the stop and the close.
    std::optional<ffi::ScopedBoardSession> board;
    try {
        board.emplace(a.sn);
    } catch (const std::exception &e) {
        return {{QStringLiteral("error"), l10n::tr("停止DAC时发生错误: {0}", {errorText(e)})}};
    }
    try {
        ffi::dacStop(a.sn, a.channel);
    } catch (const std::exception &e) {
        return {{QStringLiteral("error"), l10n::tr("停止DAC时发生错误: {0}", {errorText(e)})}};
    }
    const QString closeError = board->closeReportingFailure();
    // Unlike in the start, a failed close turns the whole reply into an error.
    if (!closeError.isEmpty())
        return {{QStringLiteral("error"), l10n::tr("停止DAC时发生错误: {0}", {closeError})}};
    return {{QStringLiteral("success"), l10n::tr("DAC已停止，设备已关闭")}};
}

}  // namespace dac_logic
