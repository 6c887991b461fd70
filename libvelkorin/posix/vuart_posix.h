// The POSIX serial backend, in two halves:
//  - vuart_posix.cpp (every POSIX build): close, read, write, flushes, bytes
//    waiting, modem lines, break, the helpers below, and the backend's table
//    of operations (vuart_backend);
//  - a discovery + settings half that CMake picks per system: vuart_linux.cpp
//    (device-node patterns, sysfs ids, termios2 for any rate) or
//    vuart_macos.cpp (I/O Kit discovery, standard rates). That half defines
//    the first four operations below.
// The operations are reachable by name as well, for the backend's own tests.
#pragma once

#include <cstdint>

#include "vuart.h"

// Discovery and settings: the per-system half.
int vuart_platform_enumerate_ports_posix(vuart_port_info_t **list, uint32_t *count);
int vuart_platform_open_posix(const char *path, const vuart_config_t *cfg, vuart_port_t **out);
int vuart_platform_configure_posix(vuart_port_t *port, const vuart_config_t *cfg);
int vuart_platform_get_config_posix(vuart_port_t *port, vuart_config_t *cfg);

// The rest: vuart_posix.cpp.
int vuart_platform_close_posix(vuart_port_t *port);
int vuart_platform_write_posix(vuart_port_t *port, const uint8_t *buf, uint32_t len,
                               uint32_t *written);
int vuart_platform_read_posix(vuart_port_t *port, uint8_t *buf, uint32_t cap, uint32_t *got);
int vuart_platform_flush_input_posix(vuart_port_t *port);
int vuart_platform_flush_output_posix(vuart_port_t *port);
int vuart_platform_bytes_available_posix(vuart_port_t *port, int32_t *count);
int vuart_platform_set_dtr_posix(vuart_port_t *port, bool on);
int vuart_platform_set_rts_posix(vuart_port_t *port, bool on);
int vuart_platform_get_cts_posix(vuart_port_t *port, uint8_t *state);
int vuart_platform_get_dsr_posix(vuart_port_t *port, uint8_t *state);
int vuart_platform_get_cd_posix(vuart_port_t *port, uint8_t *state);
int vuart_platform_get_ri_posix(vuart_port_t *port, uint8_t *state);
int vuart_platform_send_break_posix(vuart_port_t *port, int32_t duration_ms);

// Opens `path` read-write, without controlling terminal, then takes it for this
// process alone: TIOCEXCL (other openers get EBUSY) and an advisory exclusive
// flock (so a second process using the same layer is refused even when it has
// the privilege to bypass TIOCEXCL), and switches back to blocking mode. A
// terminal that another program already holds in exclusive mode is refused
// (EBUSY) also for a privileged caller.
// Returns the descriptor, or -1 with errno set. A descriptor that fails a step
// is closed before returning.
int vuart_posix_open_exclusive(const char *path);

// Allocates a zeroed port record with fd -1 (nullptr when out of memory).
vuart_port_t *vuart_posix_alloc_port();
// Fills the record after a successful open and marks it open.
void vuart_posix_finish_open(vuart_port_t *port, const char *path, const vuart_config_t *cfg,
                             int fd);
// Closes the descriptor (if any) and frees a record that never became open.
void vuart_posix_discard_port(vuart_port_t *port);

// Raises DTR and RTS: up to three tries 10 ms apart (a failed read of the lines
// ends the tries). Failures are not reported: not every node has modem lines.
void vuart_posix_raise_modem_lines(int fd);

// VTIME (tenths of a second) for a read time-out in ms: 0 for 0 or less,
// otherwise rounded up, at most 255.
uint8_t vuart_posix_vtime_for_timeout(int32_t timeout_ms);
