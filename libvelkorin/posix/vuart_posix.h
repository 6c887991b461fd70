// Internals shared by the POSIX serial backend's two halves:
//  - vuart_posix.cpp (every POSIX build): close, read, write, flushes, bytes
//    waiting, modem lines, break, and the helpers below;
//  - a discovery + settings half chosen per system: vuart_linux.cpp (device
//    node patterns, sysfs ids, termios2 for any rate) or vuart_macos.cpp
//    (I/O Kit discovery, standard rates). That half defines
//    vuart_platform_enumerate_ports_posix, vuart_platform_open_posix,
//    vuart_platform_configure_posix and vuart_platform_get_config_posix.
#pragma once

#include <cstdint>

#include "vuart.h"

#if !defined(_WIN32)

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

#endif
