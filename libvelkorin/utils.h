#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

// Copies at most `max_chars` characters of `src` (a null source is empty text)
// into `dst` of `dst_size` bytes, always terminated, never past `dst_size`.
void copy_text(char *dst, size_t dst_size, const char *src, size_t max_chars = SIZE_MAX);

// Dotted text "a.b.c.d" of four address bytes, first byte first, into `out`
// of `cap` bytes (16 hold any address).
void format_ipv4(const uint8_t ip[4], char *out, size_t cap);

// The path of every exchange (export, look-up, framing, transport, socket
// layer): its functions are placed side by side, so an exchange runs from
// few code pages; each system call of an exchange leaves the address
// translations of the caller's pages to be looked up again.
#if defined(__GNUC__)
#define VK_HOT __attribute__((hot))
#else
#define VK_HOT
#endif

VK_HOT uint32_t utils_get_systime_ms();
uint64_t utils_get_systime_us();
void utils_sleep_ms(int ms);
int compare_serial_numbers(const void *a, const void *b);
void utils_sort_serial_numbers(int32_t *sns, int count);

// Wrap-safe deadline test on the 32-bit millisecond clock: true once `now` has
// reached or passed `deadline`.
inline bool utils_deadline_passed(uint32_t now, uint32_t deadline) {
    return static_cast<int32_t>(now - deadline) >= 0;
}
// Milliseconds left until `deadline` (0 when passed).
inline int utils_ms_left(uint32_t now, uint32_t deadline) {
    int32_t d = static_cast<int32_t>(deadline - now);
    return d > 0 ? d : 0;
}

// A process-wide object created on first use (thread-safe) and never
// destroyed, so threads still running at process exit never meet a destroyed
// lock or anchor. Its memory is static either way and goes with the library
// when it is unloaded: where the type is trivially destructible (the standard
// locks on POSIX) a plain static already has that property; elsewhere (the
// registry anchor) the object is built in place in static storage, since a
// heap copy would be left behind, unreachable, by every unload.
// Tag is a type local to the calling source file (an unnamed namespace), one
// per object.
template <class T, class Tag>
T &immortal() {
    if constexpr (std::is_trivially_destructible_v<T>) {
        static T object;
        return object;
    } else {
        alignas(T) static unsigned char storage[sizeof(T)];
        static T *const object = ::new (static_cast<void *>(storage)) T();
        return *object;
    }
}

// Runs the body of an export; any exception (allocation failure) becomes -1, so
// that none ever crosses the C boundary.
template <class F>
int vk_guarded(F &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return -1;
    }
}
