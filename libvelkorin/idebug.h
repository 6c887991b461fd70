// Internal side of the library log. Every module logs through VK_LOG with a
// level (1 error, 2 warning, 3 info, 4 debug); the tag is the calling function.
#pragma once

#include <atomic>

#include "libvelkorin.h"

#define VK_LOG_ERROR 1
#define VK_LOG_WARNING 2
#define VK_LOG_INFO 3
#define VK_LOG_DEBUG 4

#if !defined(__linux__)
// Only the Linux build exports the line writer; elsewhere it is internal.
extern "C" void idebug_log(int level, const char *tag, const char *format, ...)
#if defined(__MINGW32__)
    // The library's own formatter follows the C standard, not the system's.
    __attribute__((format(gnu_printf, 3, 4)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
#endif

// The log level as last set, or -1 before the log has read its settings: a
// line whose level is off then costs one load, no call and no formatting.
inline std::atomic<int> g_idebug_level{-1};
inline bool idebug_on(int level) {
    const int current = g_idebug_level.load(std::memory_order_relaxed);
    return current < 0 || level <= current;
}

#define VK_LOG_AT(level, tag, ...)                                     \
    do {                                                               \
        if (idebug_on(level)) idebug_log((level), (tag), __VA_ARGS__); \
    } while (0)
#define VK_LOG(level, ...) VK_LOG_AT((level), __func__, __VA_ARGS__)

// The sink: file (with rotation), callback, or standard error.
void idebug_write_line(int level, const char *line);
// Sets libusb's log level to the library's (the log routes libusb's lines into
// the sink). Call again after creating a libusb context.
void idebug_apply_usb_level();
