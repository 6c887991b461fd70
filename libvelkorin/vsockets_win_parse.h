// Decisions of the Windows socket backend that need no system call; built on
// every platform so that the native tests check them.
#pragma once

#include <cstddef>
#include <cstdint>

// Netmask (host order) of an IPv4 prefix length 0..32; any other length gives
// 255.255.255.0, the mask the interface listing falls back to.
uint32_t vs_win_prefix_to_mask(int prefix_len);

// Broadcast address of an address and its netmask (both host order).
inline uint32_t vs_win_broadcast(uint32_t addr, uint32_t mask) { return addr | ~mask; }

// Cuts a UTF-8 text in place to at most max_bytes bytes without splitting a
// character (a cut would otherwise leave half a character at the end).
// Returns the new length.
size_t vs_win_cut_utf8(char *text, size_t max_bytes);
