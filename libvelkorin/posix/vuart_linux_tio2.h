// Linux termios2 access (any baud rate). The kernel's termios2 header clashes
// with the C library's <termios.h>, so the ioctl calls live in their own file
// and the rest of the backend sees only this plain record.
#pragma once

#include <cstdint>

struct vk_tio2 {
    uint32_t iflag;
    uint32_t oflag;
    uint32_t cflag;
    uint32_t lflag;
    uint8_t line;
    uint8_t cc[32];
    uint32_t ispeed;
    uint32_t ospeed;
};

// Kernel values the callers need beside those of <termios.h>.
extern const uint32_t VK_TIO2_CBAUD;
extern const uint32_t VK_TIO2_BOTHER;
extern const int VK_TIO2_NCCS;

// 0 on success, else -1 with errno set.
int vk_tio2_get(int fd, vk_tio2 *out);
int vk_tio2_set(int fd, const vk_tio2 *in);  // applies at once (TCSETS2)
