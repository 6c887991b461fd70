// termios2 ioctl wrappers; see vuart_linux_tio2.h for why this file stands alone.
#include "posix/vuart_linux_tio2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cstring>

// Moves terminal settings between the kernel's termios2 structure and the plain vk_tio2 record,
// one ioctl per call, and reports failure as -1.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

const uint32_t VK_TIO2_CBAUD = CBAUD;
const uint32_t VK_TIO2_BOTHER = BOTHER;
const int VK_TIO2_NCCS = NCCS;

static_assert(NCCS <= 32, "control characters must fit the plain record");

int vk_tio2_get(int fd, vk_tio2 *out) {
    struct termios2 t;
    std::memset(&t, 0, sizeof t);
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    // Reached only after the ioctl succeeded, so a failed call leaves the caller's record
    // untouched.
    std::memset(out, 0, sizeof *out);
    out->iflag = t.c_iflag;
    out->oflag = t.c_oflag;
    out->cflag = t.c_cflag;
    out->lflag = t.c_lflag;
    out->line = t.c_line;
    // Copies just the kernel's NCCS entries; the rest of the 32 stay zero.
    std::memcpy(out->cc, t.c_cc, NCCS);
    out->ispeed = t.c_ispeed;
    out->ospeed = t.c_ospeed;
    return 0;
}

int vk_tio2_set(int fd, const vk_tio2 *in) {
    struct termios2 t;
    // Clears whatever the record does not fill before the kernel reads it.
    std::memset(&t, 0, sizeof t);
    t.c_iflag = in->iflag;
    t.c_oflag = in->oflag;
    t.c_cflag = in->cflag;
    t.c_lflag = in->lflag;
    t.c_line = in->line;
    std::memcpy(t.c_cc, in->cc, NCCS);
    t.c_ispeed = in->ispeed;
    t.c_ospeed = in->ospeed;
    return ioctl(fd, TCSETS2, &t) == 0 ? 0 : -1;
}
