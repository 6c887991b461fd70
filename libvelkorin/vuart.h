// Portable serial-port layer. One front (argument and range checks, defaults,
// error texts) over one backend per platform. The front never touches the
// operating system; the backend never sees frames or devices.
//
// Backend contract: every backend defines one constant vuart_backend_ops table
// and the accessor vuart_backend() that returns it. CMake compiles exactly one
// backend into a build (posix/vuart_posix.cpp with its Linux or macOS half,
// or windows/vuart_windows.cpp), so the front reaches the platform through
// that one accessor, the same way the socket layer reaches its backend.
//
// Operations and their codes:
//
//   enumerate_ports(list out, count out)      0 / -1 / -2 / -11000
//   open(path, settings, port out)            0 / -1 / -2 / -11000
//   close(port)                               0 / -2 (restores the settings
//                                             found at open, frees the port)
//   configure(port, settings)                 0 / -2 / -11000
//   get_config(port, settings out)            0 / -2 / -11000
//   write(port, bytes, count, written out)    0 / -2 / -5
//   read(port, buf, cap, got out)             0 / -2 / -6 (0 bytes on time-out)
//   flush_input(port), flush_output(port)     0 / -2 / -11000
//   bytes_available(port, count out)          0 / -2 / -11000
//   set_dtr(port, on), set_rts(port, on)      0 / -2 / -11000
//   get_cts/get_dsr/get_cd/get_ri(port, out)  0 / -2 / -11000
//   send_break(port, duration in ms)          0 / -2 / -11000
//
// The front has already checked null arguments, the open flag and the ranges
// before calling a backend; backends still check their own arguments.
//
// A vuart_port_t is owned by the caller from open until close; the layer has
// no lock, one thread uses a port at a time.
#pragma once

#include <cstdint>

#include "libvelkorin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <termios.h>
#endif

// Accepted by the front.
constexpr int32_t VUART_BAUD_MIN = 300;
constexpr int32_t VUART_BAUD_MAX = 4000000;

// Defaults for an open without settings: 115200 8N1, no flow control, 1 s time-outs.
constexpr vuart_config_t VUART_DEFAULT_CONFIG = {115200, 8, 1, 0, 0, 1000, 1000};

// Longest port path kept in an open port (without the terminator).
constexpr int VUART_PATH_MAX = 31;

struct vuart_port {
    char path[VUART_PATH_MAX + 1];  // as opened, terminated
    vuart_config_t config;          // settings last applied successfully
    uint8_t is_open;                // 1 while open
#if defined(_WIN32)
    HANDLE handle;
    DCB saved_dcb;                // restored at close
    COMMTIMEOUTS saved_timeouts;  // restored at close
#else
    int fd;
    struct termios saved;  // terminal settings found at open, restored at close
    // Optional richer restore set up by a settings backend (the Linux one keeps
    // the arbitrary-rate settings this way). Null: `saved` is written back.
    int (*restore)(vuart_port *port);
    alignas(8) unsigned char saved_ext[64];  // private to the backend that set `restore`
#endif
};

// True when every field of `cfg` is inside the ranges the front accepts (the
// time-outs: 0 or more).
bool vuart_config_in_range(const vuart_config_t *cfg);

// The operations of a backend (see the contract above).
struct vuart_backend_ops {
    int (*enumerate_ports)(vuart_port_info_t **list, uint32_t *count);
    int (*open)(const char *path, const vuart_config_t *cfg, vuart_port_t **out);
    int (*close)(vuart_port_t *port);
    int (*configure)(vuart_port_t *port, const vuart_config_t *cfg);
    int (*get_config)(vuart_port_t *port, vuart_config_t *cfg);
    int (*write)(vuart_port_t *port, const uint8_t *buf, uint32_t len, uint32_t *written);
    int (*read)(vuart_port_t *port, uint8_t *buf, uint32_t cap, uint32_t *got);
    int (*flush_input)(vuart_port_t *port);
    int (*flush_output)(vuart_port_t *port);
    int (*bytes_available)(vuart_port_t *port, int32_t *count);
    int (*set_dtr)(vuart_port_t *port, bool on);
    int (*set_rts)(vuart_port_t *port, bool on);
    int (*get_cts)(vuart_port_t *port, uint8_t *state);
    int (*get_dsr)(vuart_port_t *port, uint8_t *state);
    int (*get_cd)(vuart_port_t *port, uint8_t *state);
    int (*get_ri)(vuart_port_t *port, uint8_t *state);
    int (*send_break)(vuart_port_t *port, int32_t duration_ms);
};

// The backend compiled into this build.
const vuart_backend_ops &vuart_backend();

// Front operations that are not exports in every build (they are exported in
// the Linux build through the public header). Declared here so that the rest
// of the library can call them on every platform.
extern "C" {
int vuart_init(void);
int vuart_cleanup(void);
int vuart_enumerate_ports(vuart_port_info_t **list, uint32_t *count);
void vuart_free_port_list(vuart_port_info_t *list);
int vuart_open(const char *path, const vuart_config_t *cfg, vuart_port_t **out);
int vuart_close(vuart_port_t *port);
int vuart_configure(vuart_port_t *port, const vuart_config_t *cfg);
int vuart_get_config(vuart_port_t *port, vuart_config_t *cfg);
int vuart_write(vuart_port_t *port, const uint8_t *buf, uint32_t len, uint32_t *written);
int vuart_read(vuart_port_t *port, uint8_t *buf, uint32_t cap, uint32_t *got);
int vuart_flush_input(vuart_port_t *port);
int vuart_flush_output(vuart_port_t *port);
int vuart_flush_all(vuart_port_t *port);
int vuart_bytes_available(vuart_port_t *port, int32_t *count);
int vuart_set_dtr(vuart_port_t *port, int on);
int vuart_set_rts(vuart_port_t *port, int on);
int vuart_get_cts(vuart_port_t *port, uint8_t *state);
int vuart_get_dsr(vuart_port_t *port, uint8_t *state);
int vuart_get_cd(vuart_port_t *port, uint8_t *state);
int vuart_get_ri(vuart_port_t *port, uint8_t *state);
int vuart_send_break(vuart_port_t *port, int32_t duration_ms);
const char *vuart_error_string(int code);
}

// True once vuart_init ran (and vuart_cleanup did not clear it since).
bool vuart_is_initialized();

// Backends allocate a port with calloc (and release it with free on close).
// This releases a port object whose open flag is already clear, so a holder
// never keeps a dead object; it does nothing for a null or open port.
void vuart_release_dead_port(vuart_port_t *port);
