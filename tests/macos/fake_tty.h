// Fake terminal behind the system-call table of the macOS serial half
// (libvelkorin/posix/vuart_macos.h). It behaves like a macOS serial port as
// far as that code can see: terminal settings, queues, modem lines, exclusive
// use and the driver's arbitrary-rate request, whose rate a later terminal
// update replaces by the terminal's own rate, as the serial driver does.
//
// The descriptor handed out is a real descriptor of /dev/null, so the shared
// POSIX close can close it for real.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

namespace faketty {

struct Terminal {
    bool open = false;
    int fd = -1;
    std::string path;
    int open_flags = 0;
    int status_flags = 0;
    bool exclusive = false;
    struct termios attrs {};  // settings in force
    speed_t driver_rate = 0;  // rate set through the driver, 0 while the terminal's own applies
    int modem_lines = 0;
    int flushes = 0;  // TCIOFLUSH requests
    int set_attr_calls = 0;
    int modem_set_calls = 0;
    int pauses = 0;
    std::vector<std::string> calls;  // in order: "open", "tcsetattr", "speed", "close", ...
};

struct Faults {
    int open_errno = 0;       // open fails with this error
    int exclusive_errno = 0;  // TIOCEXCL fails with this error
    bool fail_getfl = false;
    bool fail_setfl = false;
    int fail_getattr_call = 0;  // the n-th tcgetattr (1-based) fails
    int fail_setattr_call = 0;  // the n-th tcsetattr (1-based) fails, after changing the settings
    bool fail_flush = false;
    bool fail_modem_get = false;
    int modem_set_failures = 0;  // that many TIOCMSET requests fail first
    int speed_errno = 0;         // IOSSIOSPEED fails with this error ...
    speed_t refused_rate = 0;    // ... for this rate only (0: for every rate)
    int fail_alloc_call = 0;     // the n-th allocation (1-based) fails
};

// Routes the table of the macOS serial half to this fake.
void install();
// Fresh terminal with the given settings in force and no faults; also puts
// the table back to the fake.
void reset(const struct termios &initial);
Terminal &term();
Faults &faults();

// The port was closed by code outside the fake (the shared POSIX close): the
// fake stops tracking the descriptor without closing it again.
void forget();

// Rate the line runs at: the driver's when set, else the terminal's.
long effective_baud();
// Terminal rate code to bits per second (0 for a code not in the table).
long baud_of_code(speed_t code);

}  // namespace faketty
