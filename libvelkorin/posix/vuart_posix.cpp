// POSIX serial backend, the part every POSIX build shares: close, read, write,
// flushes, bytes waiting, modem lines, break and the backend's table of
// operations. Discovery and settings live in the per-system half
// (vuart_linux.cpp or vuart_macos.cpp).
#include "posix/vuart_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

bool port_ok(const vuart_port_t *port) {
    return port != nullptr && port->is_open != 0 && port->fd >= 0;
}

int get_modem_bit(vuart_port_t *port, int bit, uint8_t *state) {
    if (!port_ok(port) || state == nullptr) return VK_ERR_PARAM;
    int lines = 0;
    if (ioctl(port->fd, TIOCMGET, &lines) != 0) return VK_ERR_UART;
    *state = (lines & bit) != 0 ? 1 : 0;
    return 0;
}

int set_modem_bit(vuart_port_t *port, int bit, bool on) {
    if (!port_ok(port)) return VK_ERR_PARAM;
    int lines = 0;
    if (ioctl(port->fd, TIOCMGET, &lines) != 0) return VK_ERR_UART;
    if (on) {
        lines |= bit;
    } else {
        lines &= ~bit;
    }
    if (ioctl(port->fd, TIOCMSET, &lines) != 0) return VK_ERR_UART;
    return 0;
}

}  // namespace

int vuart_posix_open_exclusive(const char *path) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    bool excl_set = false;
    auto fail = [fd, &excl_set]() {
        const int saved = errno;
        // The exclusive flag belongs to the terminal, not to this descriptor:
        // clear it only when this open set it.
        if (excl_set) ioctl(fd, TIOCNXCL);
        ::close(fd);
        errno = saved;
        return -1;
    };
    // Two users interleaving frames on one port corrupt both exchanges: take the
    // port for this process alone. The advisory lock refuses every other user
    // of this layer, privileged or not; TIOCEXCL refuses later opens by other
    // programs (privileged ones bypass it).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) errno = EBUSY;
        return fail();
    }
#if defined(TIOCGEXCL)
    // A terminal already in exclusive mode is held by another program; only
    // a privileged caller gets this far, and taking the port would both
    // interleave with that program and, at close, clear its exclusive mode.
    int already = 0;
    if (ioctl(fd, TIOCGEXCL, &already) == 0 && already != 0) {
        errno = EBUSY;
        return fail();
    }
#endif
    if (ioctl(fd, TIOCEXCL) == 0) {
        excl_set = true;
    } else if (errno != ENOTTY && errno != EINVAL) {
        return fail();
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail();
    return fd;
}

vuart_port_t *vuart_posix_alloc_port() {
    auto *port = static_cast<vuart_port_t *>(std::calloc(1, sizeof(vuart_port_t)));
    if (port != nullptr) port->fd = -1;
    return port;
}

void vuart_posix_finish_open(vuart_port_t *port, const char *path, const vuart_config_t *cfg,
                             int fd) {
    std::strncpy(port->path, path, VUART_PATH_MAX);
    port->path[VUART_PATH_MAX] = '\0';
    port->config = *cfg;
    port->fd = fd;
    port->is_open = 1;
}

void vuart_posix_discard_port(vuart_port_t *port) {
    if (port == nullptr) return;
    if (port->fd >= 0) {
        ioctl(port->fd, TIOCNXCL);
        ::close(port->fd);
    }
    std::free(port);
}

void vuart_posix_raise_modem_lines(int fd) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int lines = 0;
        if (ioctl(fd, TIOCMGET, &lines) != 0) return;
        lines |= TIOCM_DTR | TIOCM_RTS;
        if (ioctl(fd, TIOCMSET, &lines) == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

uint8_t vuart_posix_vtime_for_timeout(int32_t timeout_ms) {
    if (timeout_ms <= 0) return 0;
    const int32_t tenths = timeout_ms / 100 + (timeout_ms % 100 != 0 ? 1 : 0);
    return static_cast<uint8_t>(tenths > 255 ? 255 : tenths);
}

int vuart_platform_close_posix(vuart_port_t *port) {
    if (port == nullptr || port->is_open == 0) return VK_ERR_PARAM;
    if (port->fd >= 0) {
        // Discard what is still queued first: with RTS/CTS and CTS held low,
        // restoring the settings or closing would otherwise wait for the
        // output to drain, for seconds, while the caller holds its locks.
        tcflush(port->fd, TCIOFLUSH);
        if (port->restore != nullptr) {
            port->restore(port);
        } else {
            tcsetattr(port->fd, TCSANOW, &port->saved);
        }
        tcflush(port->fd, TCIOFLUSH);
        ioctl(port->fd, TIOCNXCL);
        ::close(port->fd);
        port->fd = -1;
    }
    port->is_open = 0;
    std::free(port);
    return 0;
}

int vuart_platform_write_posix(vuart_port_t *port, const uint8_t *buf, uint32_t len,
                               uint32_t *written) {
    if (written != nullptr) *written = 0;
    if (!port_ok(port) || buf == nullptr || len == 0) return VK_ERR_PARAM;
    ssize_t n;
    do {
        n = ::write(port->fd, buf, len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return VK_ERR_SEND;
    if (written != nullptr) *written = static_cast<uint32_t>(n);
    return static_cast<uint32_t>(n) == len ? 0 : VK_ERR_SEND;
}

int vuart_platform_read_posix(vuart_port_t *port, uint8_t *buf, uint32_t cap, uint32_t *got) {
    if (got != nullptr) *got = 0;
    if (!port_ok(port) || buf == nullptr || cap == 0) return VK_ERR_PARAM;
    const ssize_t n = ::read(port->fd, buf, cap);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return VK_ERR_RECEIVE;
    }
    if (got != nullptr) *got = static_cast<uint32_t>(n);
    return 0;
}

int vuart_platform_flush_input_posix(vuart_port_t *port) {
    if (!port_ok(port)) return VK_ERR_PARAM;
    return tcflush(port->fd, TCIFLUSH) == 0 ? 0 : VK_ERR_UART;
}

int vuart_platform_flush_output_posix(vuart_port_t *port) {
    if (!port_ok(port)) return VK_ERR_PARAM;
    return tcflush(port->fd, TCOFLUSH) == 0 ? 0 : VK_ERR_UART;
}

int vuart_platform_bytes_available_posix(vuart_port_t *port, int32_t *count) {
    if (!port_ok(port) || count == nullptr) return VK_ERR_PARAM;
    int n = 0;
    if (ioctl(port->fd, FIONREAD, &n) != 0) return VK_ERR_UART;
    *count = n;
    return 0;
}

int vuart_platform_set_dtr_posix(vuart_port_t *port, bool on) {
    return set_modem_bit(port, TIOCM_DTR, on);
}
int vuart_platform_set_rts_posix(vuart_port_t *port, bool on) {
    return set_modem_bit(port, TIOCM_RTS, on);
}
int vuart_platform_get_cts_posix(vuart_port_t *port, uint8_t *state) {
    return get_modem_bit(port, TIOCM_CTS, state);
}
int vuart_platform_get_dsr_posix(vuart_port_t *port, uint8_t *state) {
    return get_modem_bit(port, TIOCM_DSR, state);
}
int vuart_platform_get_cd_posix(vuart_port_t *port, uint8_t *state) {
    return get_modem_bit(port, TIOCM_CAR, state);
}
int vuart_platform_get_ri_posix(vuart_port_t *port, uint8_t *state) {
    return get_modem_bit(port, TIOCM_RNG, state);
}

int vuart_platform_send_break_posix(vuart_port_t *port, int32_t duration_ms) {
    if (!port_ok(port) || duration_ms < 0) return VK_ERR_PARAM;
    // The break is held for the asked milliseconds by raising and clearing it
    // ourselves: tcsendbreak's argument means different units on different
    // systems (and none at all on some).
    if (duration_ms == 0) return tcsendbreak(port->fd, 0) == 0 ? 0 : VK_ERR_UART;
    if (ioctl(port->fd, TIOCSBRK) != 0) return VK_ERR_UART;
    std::this_thread::sleep_for(std::chrono::milliseconds(duration_ms));
    if (ioctl(port->fd, TIOCCBRK) != 0) return VK_ERR_UART;
    return 0;
}

namespace {
constexpr vuart_backend_ops kPosixBackend = {
    .enumerate_ports = vuart_platform_enumerate_ports_posix,
    .open = vuart_platform_open_posix,
    .close = vuart_platform_close_posix,
    .configure = vuart_platform_configure_posix,
    .get_config = vuart_platform_get_config_posix,
    .write = vuart_platform_write_posix,
    .read = vuart_platform_read_posix,
    .flush_input = vuart_platform_flush_input_posix,
    .flush_output = vuart_platform_flush_output_posix,
    .bytes_available = vuart_platform_bytes_available_posix,
    .set_dtr = vuart_platform_set_dtr_posix,
    .set_rts = vuart_platform_set_rts_posix,
    .get_cts = vuart_platform_get_cts_posix,
    .get_dsr = vuart_platform_get_dsr_posix,
    .get_cd = vuart_platform_get_cd_posix,
    .get_ri = vuart_platform_get_ri_posix,
    .send_break = vuart_platform_send_break_posix,
};
}  // namespace

const vuart_backend_ops &vuart_backend() { return kPosixBackend; }
