// Linux half of the POSIX serial backend: discovery through device-node
// patterns and sysfs, settings through termios2.
#pragma once

#include <string>
#include <vector>

// Internal seam for tests: the node patterns searched (in order) and the root
// that stands for "/sys". Never set from outside input.
void vuart_linux_set_search(const std::vector<std::string> &patterns,
                            const std::string &sysfs_root);
void vuart_linux_reset_search();
