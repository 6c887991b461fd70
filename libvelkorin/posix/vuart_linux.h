// Linux half of the POSIX serial backend: discovery through device-node
// patterns and sysfs, settings through termios2.
#pragma once

#if defined(__linux__)

#include <cstdint>
#include <string>
#include <vector>

// Reads the USB vendor and product ids of a tty node from sysfs (0 when not
// found). True when either id was found.
bool get_usb_vid_pid_linux(const char *node_path, uint16_t *vid, uint16_t *pid);

// Internal seam for tests: the node patterns searched (in order) and the root
// that stands for "/sys". Never set from outside input.
void vuart_linux_set_search(const std::vector<std::string> &patterns,
                            const std::string &sysfs_root);
void vuart_linux_reset_search();

#endif
