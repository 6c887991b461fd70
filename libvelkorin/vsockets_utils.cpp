// Helpers of the socket layer that need no system call: the code texts,
// address text parsing and formatting, interface look-ups and the broadcast
// send built on the portable calls.
#include <cstring>

#include "convert.h"
#include "idebug.h"
#include "utils.h"
#include "vsockets.h"

namespace {

// Indexed by the negated layer code: -5 reads entry 5, "Socket connect failed". The order must
// follow the VS_ERR_ numbers, and a new code needs both a text here and a wider range test in
// vs_get_error_string.
const char *const error_strings[] = {
    "Success",
    "Initialization failed",
    "Invalid parameter",
    "Socket creation failed",
    "Socket bind failed",
    "Socket connect failed",
    "Socket listen failed",
    "Socket accept failed",
    "Send operation failed",
    "Receive operation failed",
    "Network interface not found",
    "Memory allocation failed",
    "Platform specific error",
};

// Forces an end on name and ip, whatever the backend put there. The broadcast text is not treated
// here; vs_udp_broadcast ends its own copy.
bool copy_interface(const vs_interface_t &from, vs_interface_t *out) {
    std::memcpy(out, &from, sizeof(*out));
    out->name[sizeof(out->name) - 1] = '\0';
    out->ip[sizeof(out->ip) - 1] = '\0';
    return true;
}

// Shared by the two look-ups: first interface for which `match` is true.
template <typename Match>
int find_interface(vs_interface_t *out, Match match) {
    vs_interface_t *list = nullptr;
    int count = 0;
    int rc = vs_get_interfaces(&list, &count);
    // vs_get_interfaces has already recorded this error.
    if (rc != VS_OK) return rc;
    int result = VS_ERR_NO_INTERFACE;
    for (int i = 0; i < count; ++i) {
        if (match(list[i])) {
            copy_interface(list[i], out);
            result = VS_OK;
            // Leaves the loop instead of returning, so the list is freed in one place. The match
            // is copied out first, as its entry goes with the list.
            break;
        }
    }
    vs_free_interfaces(list);
    if (result != VS_OK) vs_set_last_error(result);
    return result;
}

}  // namespace

bool vs_parse_ipv4(const char *text, uint32_t *addr_out) {
    if (text == nullptr) return false;
    uint32_t addr = 0;
    const char *p = text;
    for (int part = 0; part < 4; ++part) {
        if (*p < '0' || *p > '9') return false;
        unsigned value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10u + static_cast<unsigned>(*p - '0');
            // Tested at each digit, so value never exceeds 2559 (255 * 10 + 9) and cannot
            // overflow. Leading zeros stay decimal: "010" is 10, but "0001" has too many digits.
            if (++digits > 3 || value > 255u) return false;
            ++p;
        }
        addr = (addr << 8) | value;
        if (part < 3) {
            if (*p != '.') return false;
            ++p;
        }
    }
    if (*p != '\0') return false;
    // Written only once the whole text has passed; a null addr_out makes the call a plain syntax
    // test.
    if (addr_out != nullptr) *addr_out = addr;
    return true;
}

void vs_format_ipv4(uint32_t addr, char out[16]) {
    uint8_t ip[4];
    kx_Convert_U32ToMSBBytes(addr, ip);
    format_ipv4(ip, out, 16);
}

extern "C" {

VK_API const char *vs_get_error_string(int code) {
    // Positive values, such as byte counts, and codes below -12 fall through to the general text.
    // The strings are static and must not be freed.
    if (code <= VS_OK && code >= VS_ERR_PLATFORM) return error_strings[-code];
    return "Unknown error";
}

VK_API int vs_find_interface_by_name(const char *name, vs_interface_t *out) {
    if (!vs_is_initialized()) {
        vs_set_last_error(VS_ERR_INIT);
        return VS_ERR_INIT;
    }
    if (name == nullptr || out == nullptr) {
        vs_set_last_error(VS_ERR_PARAM);
        return VS_ERR_PARAM;
    }
    return find_interface(out, [name](const vs_interface_t &itf) {
        // The bound keeps the comparison inside the field even if its text fills it without a
        // terminator.
        return std::strncmp(itf.name, name, sizeof(itf.name)) == 0;
    });
}

VK_API int vs_find_interface_by_ip(const char *ip, vs_interface_t *out) {
    if (!vs_is_initialized()) {
        vs_set_last_error(VS_ERR_INIT);
        return VS_ERR_INIT;
    }
    if (ip == nullptr || out == nullptr) {
        vs_set_last_error(VS_ERR_PARAM);
        return VS_ERR_PARAM;
    }
    return find_interface(out, [ip](const vs_interface_t &itf) {
        return std::strncmp(itf.ip, ip, sizeof(itf.ip)) == 0;
    });
}

VK_API int vs_udp_broadcast(vs_socket_t sock, const void *data, size_t len, int port,
                            const char *if_ip) {
    if (!vs_is_initialized()) {
        vs_set_last_error(VS_ERR_INIT);
        return VS_ERR_INIT;
    }
    if (data == nullptr || len == 0 || port <= 0 || port > 65535) {
        vs_set_last_error(VS_ERR_PARAM);
        return VS_ERR_PARAM;
    }
    // The system refuses broadcast datagrams without this option, and it stays on after the call.
    // A negative socket is also caught here, with -2.
    int rc = vs_socket_set_broadcast(sock, 1);
    if (rc != VS_OK) return rc;
    char target[16] = "255.255.255.255";
    if (if_ip != nullptr) {
        vs_interface_t itf{};
        rc = vs_find_interface_by_ip(if_ip, &itf);
        if (rc != VS_OK) return rc;
        std::memcpy(target, itf.broadcast, sizeof(target));
        target[sizeof(target) - 1] = '\0';
    }
    return vs_udp_sendto(sock, data, len, target, port);
}

}  // extern "C"
