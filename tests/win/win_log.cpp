// The Windows test programs link the backends with this log instead of the
// library's (which also routes libusb's messages, and libusb is not linked
// here). Lines are kept in memory for the tests to inspect.
#include "win_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "idebug.h"

namespace {
std::mutex g_mutex;
std::vector<WinLogLine> g_lines;
}  // namespace

std::vector<WinLogLine> win_log_take() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<WinLogLine> out;
    out.swap(g_lines);
    return out;
}

bool win_log_contains(const std::vector<WinLogLine> &lines, int level, const char *tag,
                      const char *text_part) {
    for (const WinLogLine &l : lines)
        if (l.level == level && l.tag == tag && l.text.find(text_part) != std::string::npos)
            return true;
    return false;
}

extern "C" void idebug_log(int level, const char *tag, const char *format, ...) {
    if (format == nullptr) return;
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back({level, tag != nullptr ? tag : "?", buf});
}

void idebug_write_line(int, const char *) {}
void idebug_apply_usb_level() {}
