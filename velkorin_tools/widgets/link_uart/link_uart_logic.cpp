/*
 * Performs one read or write of the link settings and returns the outcome as a map. runLink opens
 * a board session, makes the library call and closes the session, in that order. A standard
 * exception at one of these steps becomes an "error" entry instead of leaving the function.
 */
#include "widgets/link_uart/link_uart_logic.h"

#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"

#include <optional>

namespace link_uart {

namespace {

QVariantMap toMap(const ffi::LinkUartConfig &c) {
    return {{QStringLiteral("baud"), static_cast<qlonglong>(c.baud)},
            {QStringLiteral("parity"), c.parity},
            {QStringLiteral("stopBits"), c.stopBits},
            {QStringLiteral("flow"), c.flow}};
}

// The library's code when the failure is the bare code of a link export.
std::optional<long long> bareCode(const ToolError &e) {
    // Only a message that is a number throughout counts: "-5000" yields -5000, while ordinary text
    // yields nothing and is reported as it stands.
    if (e.kind() != ToolError::Kind::Exception) return std::nullopt;
    bool ok = false;
    const long long code = e.message().toLongLong(&ok);
    return ok ? std::optional<long long>(code) : std::nullopt;
}

}  // namespace

bool isOldFirmwareCode(long long code) { return code == -5000 || code == 255; }

QVariantMap runLink(const Args &a, const worker::Post &) {
    const auto error = [](const QString &text) {
        return QVariantMap{{QStringLiteral("error"), text}};
    };
    // Held in an optional so that it can be built inside the try block and still outlive it.
    std::optional<ffi::ScopedBoardSession> board;
    try {
        board.emplace(a.sn);
    } catch (const std::exception &e) {
        return error(errorText(e));
    }
    QVariantMap reply;
    try {
        if (a.action == Action::Get) {
            reply = toMap(ffi::miscGetLinkUart(a.sn));
        } else {
            ffi::miscSetLinkUart(a.sn, a.settings);
            reply = toMap(a.settings);
            reply.insert(QStringLiteral("applied"), true);
        }
    } catch (const std::exception &e) {
        const auto *tool = dynamic_cast<const ToolError *>(&e);
        const std::optional<long long> code = tool ? bareCode(*tool) : std::nullopt;
        if (code && isOldFirmwareCode(*code))
            return error(l10n::tr("设备没有接受这个参数。请确认固件是 v4.7.0 或更新。"));
        return error(errorText(e));
    }
    // Closing explicitly lets a failure here replace the reply, even after a successful call.
    try {
        board->close();
    } catch (const std::exception &e) {
        return error(errorText(e));
    }
    return reply;
}

}  // namespace link_uart
