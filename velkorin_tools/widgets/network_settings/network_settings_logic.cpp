/*
 * Reads and writes a board's network settings within a board session, with the firmware version
 * deciding how many of them exist. The panel's requests enter through readJob() and writeJob(),
 * and a NetConfig travels back as a map. A write checks all values first, then sends the address,
 * confirms it by reading it back, and only then sends netmask, gateway and DHCP.
 */
#include "widgets/network_settings/network_settings_logic.h"

#include "ffi/device.h"
#include "ffi/misc.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "widgets/common/ipv4_text.h"

namespace network_settings {

namespace {
constexpr int kModbusTcpPort = 502;
// The board's DHCP values are 1 and 2, not a boolean, so a bool has to be mapped before it is
// sent.
constexpr int kDhcpOn = 1;
constexpr int kDhcpOff = 2;
}  // namespace

QVariantMap NetConfig::toMap() const {
    return {{QStringLiteral("lanIp"), lanIp},     {QStringLiteral("deviceIp"), deviceIp},
            {QStringLiteral("netmask"), netmask}, {QStringLiteral("gateway"), gateway},
            {QStringLiteral("dhcp"), dhcp},       {QStringLiteral("port"), port}};
}

// Absent keys give empty texts and port 0, but DHCP on, matching the defaults of NetConfig.
NetConfig NetConfig::fromMap(const QVariantMap &m) {
    NetConfig c;
    c.lanIp = m.value(QStringLiteral("lanIp")).toString();
    c.deviceIp = m.value(QStringLiteral("deviceIp")).toString();
    c.netmask = m.value(QStringLiteral("netmask")).toString();
    c.gateway = m.value(QStringLiteral("gateway")).toString();
    c.dhcp = m.value(QStringLiteral("dhcp"), true).toBool();
    c.port = m.value(QStringLiteral("port")).toInt();
    return c;
}

// The bound itself counts as new: 0x0405FFFF is legacy, 0x04060000 is not.
bool isLegacyNetConfigFirmware(std::int64_t v) { return v < 0x04060000; }

NetConfig netConfigGet(int sn, std::int64_t version) {
    NetConfig c;
    try {
        ffi::ScopedBoardSession board(sn);
        c.lanIp = ffi::deviceGetIp(sn);
        c.deviceIp = ffi::miscGetIp(sn);
        // Legacy boards are not asked for these three, so the result keeps an empty netmask and
        // gateway and DHCP on as mere defaults.
        if (!isLegacyNetConfigFirmware(version)) {
            c.netmask = ffi::miscGetNetmask(sn);
            c.gateway = ffi::miscGetGateway(sn);
            // Everything except 2 is read as on.
            c.dhcp = ffi::miscGetDhcpEnable(sn) != kDhcpOff;
        }
        // A fixed value, not one read from the board.
        c.port = kModbusTcpPort;
        board.close();
        return c;
    } catch (const std::exception &e) {
        throw ToolError::exception(QStringLiteral("netConfigGet error: ") + errorText(e));
    }
}

// Empty texts are skipped and leave the board's value alone. A failure at any step ends the write,
// so later settings are not sent.
void netConfigSet(int sn, const NetConfig &c, std::int64_t version, bool sendDhcp) {
    ffi::ScopedBoardSession board(sn);
    if (!c.deviceIp.isEmpty()) {
        ffi::miscSetIp(sn, c.deviceIp);
        // The write's reply is taken by its length alone: a board that
        // refuses the address says so only in the address it keeps.
        QString stored;
        try {
            stored = ffi::miscGetIp(sn);
        } catch (const std::exception &e) {
            // The board took the write and may hold the new address already:
            // not a write that failed, but one that cannot be confirmed.
            throw AddressUnconfirmed(
                l10n::tr("IP 地址 {0} 已写入设备，但读回失败，无法确认: {1}\n其余网络设置未写入。",
                         {c.deviceIp, errorText(e)}));
        }
        // Compares the parsed addresses rather than the strings, so only a different address
        // counts as a mismatch.
        if (ipv4_text::parse(stored) != ipv4_text::parse(c.deviceIp))
            throw ToolError::exception(
                l10n::tr("设备的 IP 地址是 {0}，不是写入的 {1}", {stored, c.deviceIp}));
    }
    if (!isLegacyNetConfigFirmware(version)) {
        if (!c.netmask.isEmpty()) ffi::miscSetNetmask(sn, c.netmask);
        if (!c.gateway.isEmpty()) ffi::miscSetGateway(sn, c.gateway);
        if (sendDhcp) ffi::miscSetDhcpEnable(sn, c.dhcp ? kDhcpOn : kDhcpOff);
    }
    board.close();
}

QString checkBeforeWrite(const NetConfig &c, bool legacy) {
    using l10n::tr;
    if (c.deviceIp.isEmpty()) return tr("IP地址不能为空");
    if (!ipv4_text::isDotted(c.deviceIp)) return tr("设备IP地址格式不正确：{0}", {c.deviceIp});
    // Netmask and gateway are not sent to legacy firmware, so their contents cannot block a write
    // of the address.
    if (legacy) return QString();
    if (!c.netmask.isEmpty() && !ipv4_text::isNetmask(c.netmask))
        return tr("子网掩码格式不正确：{0}", {c.netmask});
    if (!c.gateway.isEmpty() && !ipv4_text::isDotted(c.gateway))
        return tr("网关地址格式不正确：{0}", {c.gateway});
    return QString();
}

QVariantMap readJob(const ReadArgs &a, const worker::Post &) {
    return netConfigGet(a.sn, a.version).toMap();
}

QVariantMap writeJob(const WriteArgs &a, const worker::Post &) {
    // Checked again where the values are sent: nothing half written.
    const QString problem = checkBeforeWrite(a.config, isLegacyNetConfigFirmware(a.version));
    if (!problem.isEmpty()) throw ToolError::exception(problem);
    try {
        netConfigSet(a.sn, a.config, a.version, a.sendDhcp);
    } catch (const AddressUnconfirmed &e) {
        // Returned as a reply instead of thrown, because the panel needs the extra "unconfirmed"
        // flag to choose its wording.
        return {{QStringLiteral("error"), e.text()}, {QStringLiteral("unconfirmed"), true}};
    }
    return {{QStringLiteral("written"), true}};
}

}  // namespace network_settings
