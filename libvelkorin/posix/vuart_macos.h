// macOS half of the POSIX serial backend: discovery through the I/O Kit
// registry and settings within what the macOS terminal interface offers.
//
// Every terminal, descriptor and allocation call of that half goes through the
// table below. The library never changes it; only test programs, which build
// this half on other systems against a stand-in of I/O Kit, swap entries for
// a fake terminal. It is not reachable from outside input.
#pragma once

#include <termios.h>

#include <cstddef>

struct vuart_macos_sys_t {
    int (*open)(const char *path, int flags);
    int (*close)(int fd);
    int (*fcntl)(int fd, int cmd, int arg);
    int (*tcgetattr)(int fd, struct termios *t);
    int (*tcsetattr)(int fd, int when, const struct termios *t);
    int (*tcflush)(int fd, int queue);
    int (*ioctl)(int fd, unsigned long request, void *arg);
    void (*pause_ms)(int ms);
    void *(*calloc)(size_t count, size_t size);  // memory freed later with std::free
};

// The table in use; starts as the system's own calls.
vuart_macos_sys_t &vuart_macos_sys();
// Puts the system's own calls back.
void vuart_macos_sys_reset();
