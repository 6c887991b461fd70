/*
 * Reads and writes a board's identity and network settings, one export per operation. Text comes
 * back through zero-filled char buffers that textOut turns into a QString, and goes out through
 * textIn. Most operations accept a result that passes checkResult; setting the serial number and
 * reading the IP address use the stricter checkZero. Netmask and gateway differ only in export and
 * prefix, so they share two templates.
 */
#include "ffi/misc.h"

#include "ffi/binding.h"

#include <libvelkorin.h>

namespace ffi {

namespace {
// Room for any dotted IPv4 text the library writes.
constexpr std::size_t kIpv4TextSize = 16;
// Ties the buffer to the library header: should the header's text size grow beyond 16, the build
// stops instead of the library writing past the end.
static_assert(kIpv4TextSize >= VK_TEXT_SIZE);
}  // namespace

QString miscGetLibraryVersion() {
    return withPrefix("MISC_GetLibraryVersion error: ", [&] {
        std::vector<char> buf(256, 0);
        // The literal must match the buffer size one line up; change both together, or the
        // assertion no longer guards the real buffer.
        static_assert(256 >= VK_LIBRARY_VERSION_SIZE);
        checkResult(lookup(VKT_EXPORT(MISC_GetLibraryVersion))(buf.data()));
        return textOut(buf);
    });
}

QString miscGetFwVersion(int sn) {
    return withPrefix("MISC_GetFwVersion error: ", [&] {
        std::vector<char> buf(32, 0);
        static_assert(32 >= VK_TEXT_SIZE);
        checkResult(lookup(VKT_EXPORT(MISC_GetFwVersion))(sn, buf.data()));
        return textOut(buf);
    });
}

HwVersion miscGetHwVersion(int sn) {
    return withPrefix("MISC_GetHwVersion error: ", [&] {
        int32_t major = 0, minor = 0, written = 0;
        checkResult(lookup(VKT_EXPORT(MISC_GetHwVersion))(sn, &major, &minor, &written));
        // Any non-zero flag counts as written, so a board answering 0, 0, 0 can be told from one
        // whose version really is 0.0.
        return HwVersion{major, minor, written != 0};
    });
}

void miscSetHwVersion(int sn, int major, int minor) {
    withPrefix("MISC_SetHwVersion error: ", [&] {
        checkResult(lookup(VKT_EXPORT(MISC_SetHwVersion))(sn, static_cast<unsigned int>(major),
                                                          static_cast<unsigned int>(minor)));
    });
}

void miscSetSn(int sn, int newSn) {
    withPrefix("MISC_SetSn error: ", [&] {
        // The cast keeps the 32 bits: a serial number above 2147483647 is held as a negative int,
        // so -2 goes out as 4294967294.
        checkZero(lookup(VKT_EXPORT(MISC_SetSn))(sn, static_cast<uint32_t>(newSn)));
    });
}

QString miscGetIp(int sn) {
    return withPrefix("MISC_GetIp error: ", [&] {
        std::vector<char> buf(kIpv4TextSize, 0);
        // Only 0 is accepted here, while _miscGetIpv4 uses checkResult; that difference keeps this
        // getter from sharing the template.
        checkZero(lookup(VKT_EXPORT(MISC_GetIP))(sn, buf.data()));
        return textOut(buf);
    });
}

void miscSetIp(int sn, const QString &ip) {
    withPrefix("MISC_SetIp error: ", [&] {
        // Kept in a named vector because the export gets a raw pointer into it, which has to stay
        // valid for the whole call.
        const std::vector<char> text = textIn(ip);
        checkResult(lookup(VKT_EXPORT(MISC_SetIP))(sn, text.data()));
    });
}

// Shared bodies of the netmask and gateway bindings: the export is named by
// the caller, which adds its own prefix.
template <class Fn>
QString _miscGetIpv4(int sn, Export<Fn> getter) {
    // Adds no prefix of its own, since the caller already runs it inside withPrefix.
    std::vector<char> buf(kIpv4TextSize, 0);
    checkResult(lookup(getter)(sn, buf.data()));
    return textOut(buf);
}

template <class Fn>
void _miscSetIpv4(int sn, Export<Fn> setter, const QString &text) {
    const std::vector<char> utf8 = textIn(text);
    checkResult(lookup(setter)(sn, utf8.data()));
}

QString miscGetNetmask(int sn) {
    return withPrefix("MISC_GetNetmask error: ",
                      [&] { return _miscGetIpv4(sn, VKT_EXPORT(MISC_GetNetmask)); });
}

void miscSetNetmask(int sn, const QString &netmask) {
    withPrefix("MISC_SetNetmask error: ",
               [&] { _miscSetIpv4(sn, VKT_EXPORT(MISC_SetNetmask), netmask); });
}

QString miscGetGateway(int sn) {
    return withPrefix("MISC_GetGateway error: ",
                      [&] { return _miscGetIpv4(sn, VKT_EXPORT(MISC_GetGateway)); });
}

void miscSetGateway(int sn, const QString &gateway) {
    withPrefix("MISC_SetGateway error: ",
               [&] { _miscSetIpv4(sn, VKT_EXPORT(MISC_SetGateway), gateway); });
}

int miscGetDhcpEnable(int sn) {
    return withPrefix("MISC_GetDhcpEnable error: ", [&] {
        int32_t value = 0;
        checkResult(lookup(VKT_EXPORT(MISC_GetDhcpEnable))(sn, &value));
        return static_cast<int>(value);
    });
}

void miscSetDhcpEnable(int sn, int value) {
    withPrefix("MISC_SetDhcpEnable error: ",
               [&] { checkResult(lookup(VKT_EXPORT(MISC_SetDhcpEnable))(sn, value)); });
}

}  // namespace ffi
