/*
 * Opens, closes and queries boards through the library's exports and turns failures into user
 * messages. Opening and closing share a per-board lock and a user count kept in g_users; the other
 * library calls take neither. A caller opens first and, when the serial number is unknown, runs
 * ensureDeviceScanned and opens again. A successful deviceOpen needs one deviceClose, and the
 * library's own close waits until the count shows no other user.
 */
#include "ffi/device.h"

#include "ffi/binding.h"
#include "l10n/l10n.h"

#include <libvelkorin.h>

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <memory>
#include <mutex>

namespace ffi {

namespace {

// Per board: how many users the tool has opened it for, and a lock that
// keeps one board's open and close (and the count) in step. Boards never
// wait for each other.
struct BoardUse {
    int users = 0;
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};
// Held just for table lookups and count changes, not across a library call. It may be taken while
// a board lock is held, but not the other way round, or the two could deadlock.
QMutex g_usersMutex;
QHash<int, BoardUse> g_users;  // guarded by g_usersMutex

// Creates the entry on first use. Entries are not removed, so callers for one serial number get
// the same mutex, and the shared_ptr keeps it valid when the hash moves its entries.
std::shared_ptr<std::mutex> boardLock(int sn) {
    QMutexLocker lock(&g_usersMutex);
    return g_users[sn].lock;
}

void addUsers(int sn, int delta) {
    QMutexLocker lock(&g_usersMutex);
    BoardUse &use = g_users[sn];
    // The floor keeps a close without a matching open from leaving -1, which would make the next
    // open count as 0 users.
    use.users = std::max(0, use.users + delta);
}

// The busy texts come from functions so that deviceOpen throws and later recognises the same
// wording.
QString busyUsbText() { return l10n::tr("这台 USB 设备正被其它程序使用，暂时不能使用功能。"); }
QString busyTcpText() { return l10n::tr("TCP 端口已被占用"); }

}  // namespace

int deviceUsers(int sn) {
    QMutexLocker lock(&g_usersMutex);
    return g_users.value(sn).users;
}

void deviceOpen(int sn) {
    try {
        const auto board = boardLock(sn);
        std::lock_guard<std::mutex> hold(*board);
        auto fn = lookup(VKT_EXPORT(Device_Open));
        const int rc = fn(sn);
        if (rc == VK_ERR_USB_BUSY) throw ToolError(ToolError::Kind::Exception, busyUsbText(), rc);
        if (rc == VK_ERR_NET_BUSY) {
            // The owner's name is optional: if the query fails, it stays empty and the plain busy
            // text is used.
            QString owner;
            try {
                owner = netDeviceGetBroadcastInfo(sn).busyOwner;
            } catch (const std::exception &) {
            }
            throw ToolError(
                ToolError::Kind::Exception,
                owner.isEmpty() ? busyTcpText() : l10n::tr("TCP 端口已被占用，占用者 {0}", {owner}),
                rc);
        }
        checkResult(rc);
        // Counted only after the library accepted the open, so a failed open owes no deviceClose.
        addUsers(sn, 1);
    } catch (const ToolError &e) {
        const QString form = e.textForm();
        // The busy messages reach the user without any prefix.
        if (form.contains(busyTcpText()) || form.contains(busyUsbText())) throw;
        // isUnknownBoardError compares the whole text, this prefix included; changing it would
        // stop openBoard from scanning for an unknown board.
        throw e.wrapped(QStringLiteral("Device_Open error: "));
    } catch (const std::exception &e) {
        throw ToolError::exception(QStringLiteral("Device_Open error: ") + errorText(e));
    }
}

void deviceClose(int sn) {
    withPrefix("Device_Close error: ", [&] {
        const auto board = boardLock(sn);
        std::lock_guard<std::mutex> hold(*board);
        // With two users, the first close lowers the count to 1 and returns; the second lowers it
        // to 0 and calls the library. The board lock keeps an open from slipping in between this
        // check and the library's close.
        if (deviceUsers(sn) > 1) {
            addUsers(sn, -1);  // another panel still uses the board
            return;
        }
        // Lowered before the library call, so the count is 0 even when the close raises.
        addUsers(sn, -1);
        checkResult(lookup(VKT_EXPORT(Device_Close))(sn));
    });
}

int deviceGetType(int sn) {
    return withPrefix("Device_GetType error: ", [&] {
        int32_t type = 0;
        checkResult(lookup(VKT_EXPORT(Device_GetType))(sn, &type));
        return static_cast<int>(type);
    });
}

QString deviceGetModel(int sn) {
    return withPrefix("Device_GetModel error: ", [&] {
        std::vector<char> buf(256, 0);
        checkResult(lookup(VKT_EXPORT(MISC_GetModel))(sn, buf.data()));
        return textOut(buf);
    });
}

QString deviceGetIp(int sn) {
    return withPrefix("Device_GetIp error: ", [&] {
        // Fits the longest dotted IPv4 text, 15 characters, plus its terminating zero.
        std::vector<char> buf(16, 0);
        checkResult(lookup(VKT_EXPORT(Device_GetIP))(sn, buf.data()));
        return textOut(buf);
    });
}

QList<int> deviceScan() {
    return withPrefix("Device_Scan error: ", [&] {
        // Room for the most the library ever writes.
        std::vector<int32_t> sns(VK_MAX_DEVICES, 0);
        const int n = checkResult(lookup(VKT_EXPORT(Device_Scan))(sns.data()));
        // Checked before the copy, because a larger n would take the end iterator past the vector.
        if (n > VK_MAX_DEVICES)
            throw ToolError::range(QStringLiteral("the library reported %1 devices, more than %2")
                                       .arg(n)
                                       .arg(VK_MAX_DEVICES));
        return QList<int>(sns.begin(), sns.begin() + n);
    });
}

void netDeviceSetScanSubnet(const QString &subnets) {
    const std::vector<char> text = textIn(subnets);
    lookup(VKT_EXPORT(NetDevice_SetScanSubnet))(text.data());
}

// deviceOpen calls this while holding the board lock, so it must not take that lock: std::mutex is
// not recursive.
NetBroadcastInfo netDeviceGetBroadcastInfo(int sn) {
    std::vector<char> model(64, 0), version(64, 0), owner(64, 0);
    int32_t busy = 0;
    checkResult(lookup(VKT_EXPORT(NetDevice_GetBroadcastInfo))(sn, model.data(), version.data(),
                                                               &busy, owner.data()));
    return NetBroadcastInfo{textOut(model), textOut(version), busy != 0, textOut(owner)};
}

QString usbDeviceModel(int sn) {
    try {
        std::vector<char> buf(32, 0);
        if (lookup(VKT_EXPORT(UsbDevice_GetModel))(sn, buf.data()) < 0) return {};
        return textOut(buf);
    } catch (const std::exception &) {
        return {};
    }
}

bool usbDeviceIsBusy(int sn) {
    // Only 1 means busy; a negative result is a failure, not a busy board.
    const int rc = checkResult(lookup(VKT_EXPORT(UsbDevice_IsBusy))(sn));
    return rc == 1;
}

QString formatDeviceError(const std::exception &e) { return formatDeviceError(errorText(e)); }

// Searches for codes as plain substrings; the first match wins, and text without a listed code
// comes back unchanged.
QString formatDeviceError(const QString &t) {
    using l10n::tr;
    auto has = [&t](const char *code) { return t.contains(QLatin1String(code)); };
    if (has("-1004"))
        return tr("USB 设备未连接或通信中断（-1004）。") + QLatin1Char('\n') +
               tr("请先重新扫描设备后再试；若刚执行过 IAP 跳转，请关闭本面板并用扫描列表中的 SN "
                  "重新打开。");
    if (has("-1007")) return tr("USB 通信超时（-1007），请检查设备连接后重新扫描再试。");
    // The exclusions leave a text that also carries one of the longer codes to the later checks.
    // "Device_Open error: Exception: -3" has none of them and gets the not-found message.
    if (has("-3") && !has("-100") && !has("-12000") && !has("-13000"))
        return tr("设备未找到（-3）。请先点击「扫描设备」，并用列表中的序列号打开面板。");
    if (has("-11000")) return tr("UART 通信失败（-11000），请确认已初始化串口且固件支持 UART。");
    if (has("-12000"))
        return tr("上电 PWM 协议失败（-12000），请确认已烧录支持读取/恢复默认的新 App 固件。");
    if (has("-14004") || has("-14008"))
        return tr("USB 串口未打开或被占用（{0}）。请关闭其它占用 COM 口的程序后重新扫描。", {t});
    for (const char *c : {"-14000", "-14001", "-14002", "-14003", "-14006", "-14007"})
        if (has(c))
            return tr(
                "USB 串口（CH343）通信失败（{0}）。请确认已安装 CH343 驱动，设备已连接，且 COM "
                "口未被占用。",
                {t});
    return t;
}

// The scan matters as much as the check: it refreshes the library's records, which lets the
// caller's second deviceOpen find the board.
void ensureDeviceScanned(int sn) {
    if (deviceScan().contains(sn)) return;
    throw ToolError::exception(
        l10n::tr("设备 SN {0} 未找到，请先重新扫描设备，并用扫描列表中的序列号打开本面板", {sn}));
}

}  // namespace ffi
