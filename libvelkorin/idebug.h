// Internal side of the library log. Every module logs through VK_LOG with a
// level (1 error, 2 warning, 3 info, 4 debug); the tag is the calling function.
#pragma once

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

#define VK_LOG(level, ...) idebug_log((level), __func__, __VA_ARGS__)

// The sink: file (with rotation), callback, or standard error.
void idebug_write_line(int level, const char *line);
// Sets libusb's log level to the library's (the log routes libusb's lines into
// the sink). Call again after creating a libusb context.
void idebug_apply_usb_level();
