// Clock, sleep and sort helpers. Every deadline in the library runs on the
// monotonic clock, so wall-clock changes never stretch or cut a time-out.
#include "utils.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

std::chrono::steady_clock::time_point clock_origin() {
    // A fixed origin keeps the 32-bit millisecond count small at start; the
    // deadline helpers in utils.h cope with its wrap after ~49 days anyway.
    static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    return origin;
}

}  // namespace

void copy_text(char *dst, size_t dst_size, const char *src, size_t max_chars) {
    if (dst == nullptr || dst_size == 0) return;
    const size_t n = src != nullptr ? strnlen(src, std::min(max_chars, dst_size - 1)) : 0;
    if (n > 0) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void format_ipv4(const uint8_t ip[4], char *out, size_t cap) {
    std::snprintf(out, cap, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
}

VK_HOT uint32_t utils_get_systime_ms() {
    auto d = std::chrono::steady_clock::now() - clock_origin();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

uint64_t utils_get_systime_us() {
    auto d = std::chrono::steady_clock::now() - clock_origin();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

void utils_sleep_ms(int ms) {
    if (ms <= 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int compare_serial_numbers(const void *a, const void *b) {
    int32_t x = *static_cast<const int32_t *>(a);
    int32_t y = *static_cast<const int32_t *>(b);
    return (x > y) - (x < y);
}

void utils_sort_serial_numbers(int32_t *sns, int count) {
    if (sns == nullptr || count <= 1) return;
    std::sort(sns, sns + count,
              [](int32_t x, int32_t y) { return compare_serial_numbers(&x, &y) < 0; });
}
