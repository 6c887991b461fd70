// Fake terminal for the macOS serial half (see fake_tty.h).
#include "fake_tty.h"

#include <IOKit/serial/ioss.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "posix/vuart_macos.h"

namespace faketty {
namespace {

// Plays one serial terminal behind the table of system calls that the serial code takes from
// vuart_macos_sys(). reset() clears the state, sets the starting attributes and installs the
// functions; the test then sets faults(), runs the serial code and reads term(). The calls share
// one terminal and one set of faults, so only one port can be open at a time.
Terminal g_term;
Faults g_faults;
int g_getattr_calls = 0;
int g_setattr_calls = 0;
int g_alloc_calls = 0;

// After a close the old number no longer passes, so late use of it gets EBADF.
bool ours(int fd) { return g_term.open && fd == g_term.fd; }

int fail(int err) {
    errno = err;
    return -1;
}

int f_open(const char *path, int flags) {
    g_term.calls.push_back("open");
    g_term.path = path;
    g_term.open_flags = flags;
    if (g_faults.open_errno != 0) return fail(g_faults.open_errno);
    // A real descriptor, so its number cannot clash with another file open in the process.
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    g_term.fd = fd;
    g_term.open = true;
    // Flags that matter only while opening are dropped: O_RDWR | O_NOCTTY | O_NONBLOCK is kept as
    // O_RDWR | O_NONBLOCK.
    g_term.status_flags = flags & (O_RDWR | O_NONBLOCK);
    return fd;
}

int f_close(int fd) {
    if (!ours(fd)) return fail(EBADF);
    g_term.calls.push_back("close");
    g_term.open = false;
    g_term.exclusive = false;
    return ::close(fd);
}

int f_fcntl(int fd, int cmd, int arg) {
    if (!ours(fd)) return fail(EBADF);
    if (cmd == F_GETFL) {
        if (g_faults.fail_getfl) return fail(EIO);
        return g_term.status_flags;
    }
    if (cmd == F_SETFL) {
        if (g_faults.fail_setfl) return fail(EIO);
        // Replaces all flags, so a caller that changes one must read the others first.
        g_term.status_flags = arg;
        return 0;
    }
    return fail(EINVAL);
}

int f_tcgetattr(int fd, struct termios *t) {
    if (!ours(fd)) return fail(EBADF);
    // The counter is raised before the comparison, so faults count from 1 and 0 never matches.
    if (++g_getattr_calls == g_faults.fail_getattr_call) return fail(EIO);
    *t = g_term.attrs;
    return 0;
}

int f_tcsetattr(int fd, int when, const struct termios *t) {
    if (!ours(fd)) return fail(EBADF);
    if (when != TCSANOW) return fail(EINVAL);
    g_term.calls.push_back("tcsetattr");
    ++g_term.set_attr_calls;
    // A refused update may still have changed part of the settings: the fake
    // takes the worst case, all of them changed and failure reported.
    g_term.attrs = *t;
    g_term.driver_rate = 0;  // the terminal's rate applies again
    // Checked last, so the caller sees an error although the new settings are in force.
    if (++g_setattr_calls == g_faults.fail_setattr_call) return fail(EIO);
    return 0;
}

int f_tcflush(int fd, int queue) {
    if (!ours(fd)) return fail(EBADF);
    if (g_faults.fail_flush) return fail(EIO);
    // Only a flush of both directions is counted; the call log takes any queue.
    if (queue == TCIOFLUSH) ++g_term.flushes;
    g_term.calls.push_back("flush");
    return 0;
}

int f_ioctl(int fd, unsigned long request, void *arg) {
    if (!ours(fd)) return fail(EBADF);
    if (request == static_cast<unsigned long>(TIOCEXCL)) {
        if (g_faults.exclusive_errno != 0) return fail(g_faults.exclusive_errno);
        g_term.exclusive = true;
        return 0;
    }
    if (request == static_cast<unsigned long>(TIOCNXCL)) {
        g_term.exclusive = false;
        return 0;
    }
    if (request == static_cast<unsigned long>(TIOCMGET)) {
        if (g_faults.fail_modem_get) return fail(EIO);
        *static_cast<int *>(arg) = g_term.modem_lines;
        return 0;
    }
    if (request == static_cast<unsigned long>(TIOCMSET)) {
        ++g_term.modem_set_calls;
        // Counts down: with 2, the first two attempts fail and the third sets the lines, leaving
        // modem_set_calls at 3.
        if (g_faults.modem_set_failures > 0) {
            --g_faults.modem_set_failures;
            return fail(EIO);
        }
        g_term.modem_lines = *static_cast<int *>(arg);
        return 0;
    }
    if (request == static_cast<unsigned long>(IOSSIOSPEED)) {
        g_term.calls.push_back("speed");
        const speed_t rate = *static_cast<const speed_t *>(arg);
        // A refused_rate of 0 refuses every rate; 250000 refuses that one and lets 115200 through.
        // A refusal leaves the driver's rate as it was.
        if (g_faults.speed_errno != 0 &&
            (g_faults.refused_rate == 0 || g_faults.refused_rate == rate)) {
            return fail(g_faults.speed_errno);
        }
        g_term.driver_rate = rate;
        return 0;
    }
    return fail(ENOTTY);
}

// Does not wait, so retry loops run at full speed.
void f_pause_ms(int) { ++g_term.pauses; }

void *f_calloc(size_t count, size_t size) {
    if (++g_alloc_calls == g_faults.fail_alloc_call) return nullptr;
    return std::calloc(count, size);
}

}  // namespace

void install() {
    auto &sys = vuart_macos_sys();
    sys.open = f_open;
    sys.close = f_close;
    sys.fcntl = f_fcntl;
    sys.tcgetattr = f_tcgetattr;
    sys.tcsetattr = f_tcsetattr;
    sys.tcflush = f_tcflush;
    sys.ioctl = f_ioctl;
    sys.pause_ms = f_pause_ms;
    sys.calloc = f_calloc;
}

void reset(const struct termios &initial) {
    // Must come before the assignment below, which would lose the descriptor and leave it open.
    if (g_term.open) ::close(g_term.fd);
    g_term = Terminal{};
    g_term.attrs = initial;
    g_faults = Faults{};
    g_getattr_calls = g_setattr_calls = g_alloc_calls = 0;
    install();
}

void forget() {
    // Nothing is closed here, and a later reset() will not close that descriptor either.
    g_term.open = false;
    g_term.fd = -1;
}

Terminal &term() { return g_term; }
Faults &faults() { return g_faults; }

long baud_of_code(speed_t code) {
    static const struct {
        speed_t code;
        long baud;
    } kCodes[] = {{B300, 300},       {B1200, 1200},    {B2400, 2400},   {B4800, 4800},
                  {B9600, 9600},     {B19200, 19200},  {B38400, 38400}, {B57600, 57600},
                  {B115200, 115200}, {B230400, 230400}};
    for (const auto &c : kCodes) {
        if (c.code == code) return c.baud;
    }
    // Zero marks a code outside the table.
    return 0;
}

long effective_baud() {
    // A rate set through IOSSIOSPEED wins over the attributes: B9600 with a driver rate of 250000
    // gives 250000, and 9600 again after the next tcsetattr with B9600.
    if (g_term.driver_rate != 0) return static_cast<long>(g_term.driver_rate);
    return baud_of_code(cfgetospeed(&g_term.attrs));
}

}  // namespace faketty
