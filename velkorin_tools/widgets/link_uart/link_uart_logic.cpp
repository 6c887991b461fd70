#include "widgets/link_uart/link_uart_logic.h"

#include "ffi/device.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "widgets/device_info/device_info_worker.h"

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
    try {
        device_info_worker::openBoard(a.sn);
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
        try {
            ffi::deviceClose(a.sn);
        } catch (const std::exception &) {
        }
        const auto *tool = dynamic_cast<const ToolError *>(&e);
        const std::optional<long long> code = tool ? bareCode(*tool) : std::nullopt;
        if (code && isOldFirmwareCode(*code))
            return error(l10n::tr("设备没有接受这个参数。请确认固件是 v4.7.0 或更新。"));
        return error(errorText(e));
    }
    try {
        ffi::deviceClose(a.sn);
    } catch (const std::exception &e) {
        return error(errorText(e));
    }
    return reply;
}

}  // namespace link_uart
