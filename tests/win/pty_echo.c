/* Serial peer for the Windows serial test under Wine: a pseudo-terminal whose
 * far side echoes every byte back. Prints the terminal's path on standard
 * output, then echoes until killed or until the time limit (seconds, first
 * argument, 60 when absent) passes. */
#define _DEFAULT_SOURCE
#define _XOPEN_SOURCE 600
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    const int limit_s = argc > 1 ? atoi(argv[1]) : 60;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    const char *name = ptsname(master);
    if (name == NULL) return 1;
    /* Keep the terminal side open and raw, so that the master never sees a
     * hang-up between the test's opens and no line discipline alters bytes. */
    const int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) return 1;
    struct termios t;
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    struct termios m;
    if (tcgetattr(master, &m) == 0) {
        cfmakeraw(&m);
        tcsetattr(master, TCSANOW, &m);
    }
    printf("%s\n", name);
    fflush(stdout);
    const time_t end = time(NULL) + limit_s;
    unsigned char buf[4096];
    while (time(NULL) < end) {
        struct pollfd p = {master, POLLIN, 0};
        const int rc = poll(&p, 1, 200);
        if (rc < 0 && errno != EINTR) return 1;
        if (rc <= 0) continue;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EIO) {
                usleep(10000);
                continue;
            }
            return 1;
        }
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = write(master, buf + off, (size_t)(n - off));
            if (w < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return 1;
            }
            off += w;
        }
    }
    close(slave);
    return 0;
}
