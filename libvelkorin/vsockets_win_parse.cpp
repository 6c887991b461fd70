// Pure decisions of the Windows socket backend (see vsockets_win_parse.h).
#include "vsockets_win_parse.h"

#include <cstring>

uint32_t vs_win_prefix_to_mask(int prefix_len) {
    if (prefix_len < 0 || prefix_len > 32) return 0xFFFFFF00u;
    if (prefix_len == 0) return 0;
    return 0xFFFFFFFFu << (32 - prefix_len);
}

size_t vs_win_cut_utf8(char *text, size_t max_bytes) {
    if (text == nullptr) return 0;
    size_t len = std::strlen(text);
    if (len <= max_bytes) return len;
    len = max_bytes;
    // Step back over continuation bytes to the start of the cut character,
    // then drop that character unless it fits whole.
    size_t start = len;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    text[start] = '\0';
    return start;
}
