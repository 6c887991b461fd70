// termios2 read of a terminal, for the serial front (kept apart: the kernel's
// termios2 header clashes with the C library's <termios.h>).
#pragma once

#include <cstdint>

namespace vksim {

struct TermLine {
    uint32_t cflag = 0;
    uint32_t ospeed = 0;
};

// 0 on success, -1 otherwise.
int read_term_line(int fd, TermLine *out);

// Control-flag bits of the kernel's terminal settings.
extern const uint32_t kTermCSTOPB;
extern const uint32_t kTermCRTSCTS;
extern const uint32_t kTermPARODD;

}  // namespace vksim
