// termios2 read of a terminal; see sim_serial_tio.h.
#include "sim_serial_tio.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cstring>

// Reads a terminal's control flags and output speed through the kernel's TCGETS2 request,
// re-exporting the flag masks callers test them with.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace vksim {

const uint32_t kTermCSTOPB = CSTOPB;
const uint32_t kTermCRTSCTS = CRTSCTS;
const uint32_t kTermPARODD = PARODD;

int read_term_line(int fd, TermLine *out) {
    struct termios2 t;
    std::memset(&t, 0, sizeof t);
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    out->cflag = t.c_cflag;
    // The rate itself in baud, such as 2000000, not a B-constant code.
    out->ospeed = t.c_ospeed;
    return 0;
}

}  // namespace vksim
