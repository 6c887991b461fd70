// Portable front of the serial-port layer: argument, open-flag and range checks,
// defaults and error texts; everything else is the platform backend's, reached
// through vuart_backend().
#include "vuart.h"

#include <atomic>
#include <cstdlib>

namespace {
// Gates only vuart_enumerate_ports and vuart_open. Calls on a port test the port's own is_open
// instead, so a port opened before vuart_cleanup can still be read, written and closed after it.
std::atomic<bool> g_vuart_initialized{false};

// The null test must come first, because the second half reads the object. For the same reason the
// pointer must not be one that a successful vuart_close has already freed.
bool port_usable(const vuart_port_t *port) { return port != nullptr && port->is_open != 0; }
}  // namespace

// A time-out of 0 is accepted. Stop bits are a code from 1 to 3, not a count: the Windows mapping
// reads 2 as one and a half and 3 as two.
bool vuart_config_in_range(const vuart_config_t *cfg) {
    if (cfg == nullptr) return false;
    // A negative time-out means nothing on any platform (a negative VTIME on
    // one, an unsigned wait of weeks on another): refused here, alike on all.
    return cfg->baud_rate >= VUART_BAUD_MIN && cfg->baud_rate <= VUART_BAUD_MAX &&
           cfg->data_bits >= 5 && cfg->data_bits <= 8 && cfg->stop_bits >= 1 &&
           cfg->stop_bits <= 3 && cfg->parity >= 0 && cfg->parity <= 4 &&
           (cfg->flow_control == 0 || cfg->flow_control == 1) && cfg->read_timeout_ms >= 0 &&
           cfg->write_timeout_ms >= 0;
}

bool vuart_is_initialized() { return g_vuart_initialized.load(); }

// The port is passed by value, so the caller's pointer still holds the old address afterwards and
// must be dropped.
void vuart_release_dead_port(vuart_port_t *port) {
    if (port == nullptr || port->is_open != 0) return;
    std::free(port);
}

extern "C" {

int vuart_init(void) {
    g_vuart_initialized.store(true);
    return 0;
}

// Only lowers the flag. Open ports are neither closed nor freed, so their holders still have to
// call vuart_close.
int vuart_cleanup(void) {
    g_vuart_initialized.store(false);
    return 0;
}

int vuart_enumerate_ports(vuart_port_info_t **list, uint32_t *count) {
    if (list == nullptr || count == nullptr || !vuart_is_initialized()) return VK_ERR_PARAM;
    try {
        // No exception may leave through the C interface, so whatever the backend throws becomes
        // an out-of-memory code.
        return vuart_backend().enumerate_ports(list, count);
    } catch (...) {
        return VK_ERR_NO_MEMORY;
    }
}

// One free releases the whole list, so a backend has to hand it out as a single malloc or calloc
// block. A null list is fine.
void vuart_free_port_list(vuart_port_info_t *list) { std::free(list); }

int vuart_open(const char *path, const vuart_config_t *cfg, vuart_port_t **out) {
    if (path == nullptr || out == nullptr || !vuart_is_initialized()) return VK_ERR_PARAM;
    // Null settings mean the defaults here, whereas vuart_configure refuses null through
    // vuart_config_in_range. The range check below runs on the copy, so defaults and caller
    // settings take the same path.
    const vuart_config_t use = cfg != nullptr ? *cfg : VUART_DEFAULT_CONFIG;
    if (!vuart_config_in_range(&use)) return VK_ERR_PARAM;
    try {
        return vuart_backend().open(path, &use, out);
    } catch (...) {
        return VK_ERR_NO_MEMORY;
    }
}

int vuart_close(vuart_port_t *port) {
    if (!port_usable(port)) return VK_ERR_PARAM;
    // On success the backend has freed the port, so the pointer must not be used again, not even
    // for a second close.
    return vuart_backend().close(port);
}

int vuart_configure(vuart_port_t *port, const vuart_config_t *cfg) {
    if (!port_usable(port) || !vuart_config_in_range(cfg)) return VK_ERR_PARAM;
    return vuart_backend().configure(port, cfg);
}

int vuart_get_config(vuart_port_t *port, vuart_config_t *cfg) {
    if (!port_usable(port) || cfg == nullptr) return VK_ERR_PARAM;
    return vuart_backend().get_config(port, cfg);
}

int vuart_write(vuart_port_t *port, const uint8_t *buf, uint32_t len, uint32_t *written) {
    // Cleared before the checks, so a refused call also reports 0 bytes.
    if (written != nullptr) *written = 0;
    if (!port_usable(port) || buf == nullptr || len == 0) return VK_ERR_PARAM;
    // The caller may pass null for the count, yet the backend gets a real address. Its count is
    // handed on even when rc is an error, so a partial write stays visible.
    uint32_t n = 0;
    const int rc = vuart_backend().write(port, buf, len, &n);
    if (written != nullptr) *written = n;
    return rc;
}

int vuart_read(vuart_port_t *port, uint8_t *buf, uint32_t cap, uint32_t *got) {
    if (got != nullptr) *got = 0;
    if (!port_usable(port) || buf == nullptr || cap == 0) return VK_ERR_PARAM;
    uint32_t n = 0;
    // A time-out is a success with 0 bytes, so a caller that passes null for got cannot tell it
    // from received data.
    const int rc = vuart_backend().read(port, buf, cap, &n);
    if (got != nullptr) *got = n;
    return rc;
}

int vuart_flush_input(vuart_port_t *port) {
    if (!port_usable(port)) return VK_ERR_PARAM;
    return vuart_backend().flush_input(port);
}

int vuart_flush_output(vuart_port_t *port) {
    if (!port_usable(port)) return VK_ERR_PARAM;
    return vuart_backend().flush_output(port);
}

int vuart_flush_all(vuart_port_t *port) {
    if (!port_usable(port)) return VK_ERR_PARAM;
    // Both queues are purged even when the first purge fails.
    const int in = vuart_backend().flush_input(port);
    const int out = vuart_backend().flush_output(port);
    // The input error wins when both fail; with input 0 and output -11000 the result is -11000.
    return in != 0 ? in : out;
}

int vuart_bytes_available(vuart_port_t *port, int32_t *count) {
    if (!port_usable(port) || count == nullptr) return VK_ERR_PARAM;
    return vuart_backend().bytes_available(port, count);
}

int vuart_set_dtr(vuart_port_t *port, int on) {
    if (!port_usable(port)) return VK_ERR_PARAM;
    return vuart_backend().set_dtr(port, on != 0);
}

int vuart_set_rts(vuart_port_t *port, int on) {
    if (!port_usable(port)) return VK_ERR_PARAM;
    return vuart_backend().set_rts(port, on != 0);
}

int vuart_get_cts(vuart_port_t *port, uint8_t *state) {
    if (!port_usable(port) || state == nullptr) return VK_ERR_PARAM;
    return vuart_backend().get_cts(port, state);
}

int vuart_get_dsr(vuart_port_t *port, uint8_t *state) {
    if (!port_usable(port) || state == nullptr) return VK_ERR_PARAM;
    return vuart_backend().get_dsr(port, state);
}

int vuart_get_cd(vuart_port_t *port, uint8_t *state) {
    if (!port_usable(port) || state == nullptr) return VK_ERR_PARAM;
    return vuart_backend().get_cd(port, state);
}

int vuart_get_ri(vuart_port_t *port, uint8_t *state) {
    if (!port_usable(port) || state == nullptr) return VK_ERR_PARAM;
    return vuart_backend().get_ri(port, state);
}

int vuart_send_break(vuart_port_t *port, int32_t duration_ms) {
    // A negative duration has no meaning; 0 asks for the shortest break.
    if (!port_usable(port) || duration_ms < 0) return VK_ERR_PARAM;
    return vuart_backend().send_break(port, duration_ms);
}

const char *vuart_error_string(int code) {
    // The texts are string literals: callers must not free or change them.
    switch (code) {
        case 0:
            return "Success";
        case VK_ERR_NO_MEMORY:
            return "Out of memory";
        case VK_ERR_PARAM:
            return "Invalid parameter";
        case VK_ERR_NOT_FOUND:
            return "Device not found";
        case VK_ERR_NOT_SUPPORTED:
            return "Function not supported";
        case VK_ERR_SEND:
            return "Send failed";
        case VK_ERR_RECEIVE:
            return "Receive failed";
        case VK_ERR_UART:
            return "UART error";
        default:
            return "Unknown error";
    }
}

}  // extern "C"
