// Device information and settings: class 0 (versions, model, serial number,
// data block, IO voltage, IPv4 address, reset, hardware version) and class 10
// (DHCP, netmask, gateway). Band code -5000. Exports whose result is the
// board's status byte return a refusal as the positive byte the board sent.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cmd_util.h"
#include "dev_list.h"
#include "vk_build_config.h"
#include "vsockets.h"

using namespace vkcmd;

namespace {

// Class 0 sub-commands.
constexpr uint8_t kSubFwVersion = 0;
constexpr uint8_t kSubModel = 1;
constexpr uint8_t kSubSetSn = 2;
constexpr uint8_t kSubGetData = 3;
constexpr uint8_t kSubSetPortLevel = 4;
constexpr uint8_t kSubReset = 6;
constexpr uint8_t kSubGetPortLevel = 8;
constexpr uint8_t kSubGetIp = 9;
constexpr uint8_t kSubSetIp = 10;
constexpr uint8_t kSubGetHwVersion = 13;
constexpr uint8_t kSubSetHwVersion = 14;
// Class 10 sub-commands.
constexpr uint8_t kSubSetDhcp = 3;
// These numbers overlap class 0, where 4 is kSubSetPortLevel, so a class 10 constant is only
// meaningful together with VK_CMD_NET.
constexpr uint8_t kSubGetDhcp = 4;
constexpr uint8_t kSubSetNetmask = 5;
constexpr uint8_t kSubGetNetmask = 6;
constexpr uint8_t kSubSetGateway = 7;
constexpr uint8_t kSubGetGateway = 8;

// Version and model texts: the reply is the text itself.
int get_text(int32_t sn, uint8_t sub, char *out) {
    if (!out) return VK_ERR_PARAM;
    // Emptied before the transfer, so a failed call leaves an empty string instead of whatever the
    // caller had there.
    out[0] = '\0';
    Payload p;
    Reply r(VK_TEXT_SIZE);
    int rc = transfer(sn, VK_CMD_MISC, sub, p, r);
    if (rc < 0) return rc;
    // There is no status byte in this reply, the first byte is already text, so an empty reply is
    // the one sign that nothing usable came back.
    if (r.len() == 0) return VK_ERR_MISC;
    // One byte is kept for the terminator: a text of VK_TEXT_SIZE bytes loses its last character.
    // The caller's buffer must hold VK_TEXT_SIZE bytes.
    const size_t n = std::min<size_t>(r.len(), VK_TEXT_SIZE - 1);
    std::memcpy(out, r.data(), n);
    out[n] = '\0';
    return 0;
}

// Writes a dotted address with the status-zero rule (class 10).
int set_address(int32_t sn, uint8_t sub, const char *text) {
    uint8_t a[4];
    // Parsed before the transfer, so a text that does not parse never reaches the board.
    if (!parse_ipv4_strict(text, a)) return VK_ERR_PARAM;
    Payload p(4);
    p.bytes(a, 4);
    Reply r(kAnyReplyCap);
    return rule_status_zero(transfer(sn, VK_CMD_NET, sub, p, r), r, 1, VK_ERR_MISC);
}

// True for exactly four runs of decimal digits separated by single dots.
bool dotted_four_numbers(const char *text) {
    const char *p = text;
    for (int part = 0; part < 4; ++part) {
        // Each part needs at least one digit, which rejects "1..2.3" and an empty text.
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') ++p;
        // The test also steps over the dot. After the fourth part nothing is consumed, so the
        // final check sees what follows it and "1.2.3.4.5" fails there.
        if (part < 3 && *p++ != '.') return false;
    }
    return *p == '\0';
}

// Reads a dotted address (class 10): status 0 and four bytes needed.
int get_address(int32_t sn, uint8_t sub, char *out) {
    if (!out) return VK_ERR_PARAM;
    out[0] = '\0';
    Payload p;
    Reply r(5);
    // The 5 is the status byte plus four address bytes. The address therefore starts at offset 1,
    // and out stays empty unless the result is 0.
    int rc = rule_status_zero(transfer(sn, VK_CMD_NET, sub, p, r), r, 5, VK_ERR_MISC);
    if (rc == 0) format_ipv4(r.data() + 1, out);
    return rc;
}

}  // namespace

namespace vkcmd {

bool parse_ipv4_strict(const char *text, uint8_t out[4]) {
    uint32_t addr = 0;
    if (!vs_parse_ipv4(text, &addr)) return false;
    // The first number of the address sits in the top byte, so the shifts run 24, 16, 8, 0:
    // 0xC0A8010A becomes 192, 168, 1, 10. On a parse failure out is left untouched.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(addr >> (24 - 8 * i));
    return true;
}

// The leading :: is needed because this two-argument function hides the global one of the same
// name. The global one is told it has VK_TEXT_SIZE bytes, so every out passed here must be that
// large.
void format_ipv4(const uint8_t in[4], char *out) { ::format_ipv4(in, out, VK_TEXT_SIZE); }

}  // namespace vkcmd

extern "C" {

VK_API int MISC_GetFwVersion(int32_t sn, char *version) {
    return guarded([&] { return get_text(sn, kSubFwVersion, version); });
}

VK_API int MISC_GetModel(int32_t sn, char *model) {
    return guarded([&] { return get_text(sn, kSubModel, model); });
}

VK_API int MISC_SetSn(int32_t sn, uint32_t new_sn) {
    return guarded([&] {
        Payload p(4);
        p.u32_be(new_sn);
        Reply r(kAnyReplyCap);
        return rule_returned(transfer(sn, VK_CMD_MISC, kSubSetSn, p, r), r, VK_ERR_MISC);
    });
}

// length works both ways: it brings in the number of bytes wanted and takes back the number
// received. After a failed transfer or a refusal it is 0; after a bad argument it is unchanged.
VK_API int MISC_GetData(int32_t sn, uint8_t *buffer, uint32_t *length) {
    return guarded([&] {
        if (!length) return VK_ERR_PARAM;
        // Saved first, because *length is cleared before the request is built.
        const uint32_t want = *length;
        // Room for the status byte as well as the data asked for.
        if (want > kMaxPayload - 1 || (want > 0 && !buffer)) return VK_ERR_PARAM;
        *length = 0;
        Payload p(4);
        p.u32_be(want);
        // Asking for 16 bytes needs room for 17, since the status byte comes ahead of the data.
        Reply r(static_cast<size_t>(want) + 1);
        int rc = rule_status_zero(transfer(sn, VK_CMD_MISC, kSubGetData, p, r), r, 1, VK_ERR_MISC);
        if (rc != 0) return rc;
        // The rule above asks for at least the status byte, so this does not wrap below zero.
        // Fewer bytes than wanted is still success, and *length tells the caller.
        const size_t n = r.len() - 1;
        // A request for 0 bytes may come with a null buffer, which must not be handed to memcpy
        // even for a zero size.
        if (n) std::memcpy(buffer, r.data() + 1, n);
        *length = static_cast<uint32_t>(n);
        return 0;
    });
}

VK_API int MISC_SetPortLevel(int32_t sn, int32_t level) {
    return guarded([&] {
        Payload p(4);
        p.u32(static_cast<uint32_t>(level));
        Reply r(kAnyReplyCap);
        return rule_len_only(transfer(sn, VK_CMD_MISC, kSubSetPortLevel, p, r), r, 0, VK_ERR_MISC);
    });
}

VK_API int MISC_Reset(int32_t sn) {
    return guarded([&] {
        Payload p;
        Reply r(kAnyReplyCap);
        return rule_len_only(transfer(sn, VK_CMD_MISC, kSubReset, p, r), r, 0, VK_ERR_MISC);
    });
}

// A positive result is the board's refusal, so callers must test for 0 and not merely for a
// negative value.
VK_API int MISC_GetPortLevel(int32_t sn, int32_t *level) {
    return guarded([&] {
        if (!level) return VK_ERR_PARAM;
        *level = 0;
        Payload p;
        Reply r(3);
        int rc = rule_returned(transfer(sn, VK_CMD_MISC, kSubGetPortLevel, p, r), r, VK_ERR_MISC);
        if (rc != 0) return rc;  // a failure, or the board's refusal as it sent it
        // The status was judged without regard to the value, so the length is checked here: one
        // status byte and the two bytes that u16(1) reads.
        if (r.len() < 3) return VK_ERR_MISC;
        *level = r.u16(1);
        return 0;
    });
}

VK_API int MISC_GetIP(int32_t sn, char *ip) {
    return guarded([&] {
        if (!ip) return VK_ERR_PARAM;
        ip[0] = '\0';
        Payload p;
        Reply r(5);
        int rc = rule_returned(transfer(sn, VK_CMD_MISC, kSubGetIp, p, r), r, VK_ERR_MISC);
        if (rc != 0) return rc;
        // As in MISC_GetPortLevel, the length is checked only after a refusal has been passed on;
        // otherwise a one-byte refusal would turn into VK_ERR_MISC.
        if (r.len() < 5) return VK_ERR_MISC;
        format_ipv4(r.data() + 1, ip);
        return 0;
    });
}

VK_API int MISC_SetIP(int32_t sn, const char *ip) {
    return guarded([&] {
        if (!ip) return VK_ERR_PARAM;
        // Text that is not four dot-separated numbers is the module's own
        // failure; four numbers of which one is above 255 (or written with
        // more than three digits) are refused as a bad argument.
        if (!dotted_four_numbers(ip)) return VK_ERR_MISC;
        uint8_t a[4];
        if (!parse_ipv4_strict(ip, a)) return VK_ERR_PARAM;
        Payload p(4);
        p.bytes(a, 4);
        Reply r(kAnyReplyCap);
        return rule_len_only(transfer(sn, VK_CMD_MISC, kSubSetIp, p, r), r, 0, VK_ERR_MISC);
    });
}

// major and minor are required, written may be null.
VK_API int MISC_GetHwVersion(int32_t sn, int32_t *major, int32_t *minor, int32_t *written) {
    return guarded([&] {
        if (!major || !minor) return VK_ERR_PARAM;
        *major = 0;
        *minor = 0;
        if (written) *written = 0;
        Payload p;
        // Room for four bytes, but only three are required below: status, major and minor. The
        // fourth is optional.
        Reply r(4);
        int rc =
            rule_status_zero(transfer(sn, VK_CMD_MISC, kSubGetHwVersion, p, r), r, 3, VK_ERR_MISC);
        if (rc != 0) return rc;
        *major = r[1];
        *minor = r[2];
        // The length test comes first so that r[3] is read only when it arrived. A three-byte
        // reply reports 0, and any nonzero flag is reported as 1.
        if (written) *written = (r.len() >= 4 && r[3] != 0) ? 1 : 0;
        return 0;
    });
}

VK_API int MISC_SetHwVersion(int32_t sn, unsigned int major, unsigned int minor) {
    return guarded([&] {
        // Each number travels as a single byte, so 256 could not be represented.
        if (major > 255 || minor > 255) return VK_ERR_PARAM;
        Payload p(2);
        p.u8(static_cast<int>(major)).u8(static_cast<int>(minor));
        Reply r(kAnyReplyCap);
        return rule_status_zero(transfer(sn, VK_CMD_MISC, kSubSetHwVersion, p, r), r, 1,
                                VK_ERR_MISC);
    });
}

VK_API int MISC_SetDhcpEnable(int32_t sn, int enable) {
    return guarded([&] {
        Payload p(1);
        // The value is handed on as given, not reduced to 0 or 1.
        p.u8(enable);
        Reply r(kAnyReplyCap);
        return rule_status_zero(transfer(sn, VK_CMD_NET, kSubSetDhcp, p, r), r, 1, VK_ERR_MISC);
    });
}

VK_API int MISC_GetDhcpEnable(int32_t sn, int32_t *enable) {
    return guarded([&] {
        if (!enable) return VK_ERR_PARAM;
        Payload p;
        Reply r(2);
        int rc = rule_status_zero(transfer(sn, VK_CMD_NET, kSubGetDhcp, p, r), r, 2, VK_ERR_MISC);
        // Written on success only: after a failure *enable keeps the caller's old value, unlike
        // *level in MISC_GetPortLevel.
        if (rc == 0) *enable = r[1];
        return rc;
    });
}

VK_API int MISC_SetNetmask(int32_t sn, const char *netmask) {
    return guarded([&] { return set_address(sn, kSubSetNetmask, netmask); });
}

VK_API int MISC_GetNetmask(int32_t sn, char *netmask) {
    return guarded([&] { return get_address(sn, kSubGetNetmask, netmask); });
}

VK_API int MISC_SetGateway(int32_t sn, const char *gateway) {
    return guarded([&] { return set_address(sn, kSubSetGateway, gateway); });
}

VK_API int MISC_GetGateway(int32_t sn, char *gateway) {
    return guarded([&] { return get_address(sn, kSubGetGateway, gateway); });
}

VK_API int MISC_GetLibraryVersion(char *version) {
    if (!version) return VK_ERR_PARAM;
    std::snprintf(version, VK_LIBRARY_VERSION_SIZE, "v%u.%u.%u.%u%s", VK_VERSION_MAJOR,
                  VK_VERSION_MINOR, VK_VERSION_PATCH, VK_VERSION_BUILD, "");
    return 0;
}

// Answers from the device record without a transfer. Success returns the text length, not a plain
// 0.
VK_API int MISC_GetUsbSerialNumber(int32_t sn, char *text) {
    return guarded([&] {
        if (!text) return VK_ERR_PARAM;
        text[0] = '\0';
        vk_locked_record rec(sn);
        vk_device_t *dev = rec.get();
        if (dev == nullptr) return VK_ERR_NOT_FOUND;
        rec.release_registry();
        // A board that is not on USB is no error: the text stays empty and its length is 0.
        if (dev->type != VK_DEV_USB) return 0;
        // Bounded by both the record's field and the caller's buffer less its terminator, so a
        // field filled to the end without a terminator is not read past its size.
        const size_t n = strnlen(
            dev->usb.sn_text, std::min<size_t>(sizeof dev->usb.sn_text, VK_USB_SN_TEXT_SIZE - 1));
        std::memcpy(text, dev->usb.sn_text, n);
        text[n] = '\0';
        return static_cast<int>(n);
    });
}

}  // extern "C"
