// The library log. Lines are formatted per call on the caller's stack, so any
// thread may log at any time; the file, its path and its size limit live
// under one lock, and each line is written with one call so lines stay whole.
#include "idebug.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "utils.h"
#include "vk_build_config.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// The line writer is an export of the Linux build only.
#if defined(__linux__)
#define VK_LOG_LINE_API VK_API
#else
#define VK_LOG_LINE_API
#endif

namespace {

constexpr size_t kLineMax = 1024;  // buffer of one line, terminator included

std::atomic<int> &g_level = g_idebug_level;
std::atomic<idebug_log_cb_t> g_cb{nullptr};
std::once_flag g_init_once;
std::atomic<bool> g_banner_written{false};
std::atomic<bool> g_header_written{false};

// Guards the file, its path and its size limit. Created on first use and never
// destroyed (see immortal() in utils.h), like the plain arrays below, so a
// thread logging while the process exits finds nothing destroyed.
struct LogMutexTag;
std::mutex &log_mutex() { return immortal<std::mutex, LogMutexTag>(); }
FILE *g_file = nullptr;
char g_path[VK_LOG_PATH_MAX + 1] = {};
int64_t g_max_bytes = 0;
// Set when the log file was closed because the library is being unloaded (or
// the process is ending); lines that still arrive from other threads are then
// dropped instead of spilling onto standard error in the file's place.
bool g_file_released = false;

// Closes the log file when the library is unloaded, so that neither the
// stream nor its descriptor outlives the code that owns it. At process exit it
// runs too; the lock (never destroyed) keeps concurrent lines safe.
struct LogFileRelease {
    ~LogFileRelease() {
        std::lock_guard<std::mutex> lk(log_mutex());
        if (g_file != nullptr) {
            std::fclose(g_file);
            g_file = nullptr;
            g_file_released = true;
        }
        g_path[0] = '\0';
    }
};
LogFileRelease g_log_file_release;

const char *level_word(int level) {
    switch (level) {
        case 1:
            return "error";
        case 2:
            return "warning";
        case 3:
            return "info";
        case 4:
            return "debug";
        default:
            return "?";
    }
}

int clamp_level(long v) { return v < 0 ? 0 : (v > 4 ? 4 : static_cast<int>(v)); }

unsigned thread_id() {
#if defined(_WIN32)
    return static_cast<unsigned>(GetCurrentThreadId());
#elif defined(__APPLE__)
    uint64_t tid = 0;
    pthread_threadid_np(nullptr, &tid);
    return static_cast<unsigned>(tid);
#elif defined(SYS_gettid)
    return static_cast<unsigned>(syscall(SYS_gettid));
#else
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pthread_self()));
#endif
}

// Seconds and microseconds since the first timestamped line.
void elapsed(long *sec, long *usec) {
    static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - origin)
                  .count();
    *sec = static_cast<long>(us / 1000000);
    *usec = static_cast<long>(us % 1000000);
}

// Opens the log for appending, unbuffered. An existing file (or a link to
// one) is used as it is; a missing one is created private to the user, and
// never through a symbolic link: O_EXCL refuses any link, a dangling one
// included, so a link planted at the log's path cannot make the library
// create (or truncate) a file elsewhere.
FILE *open_append(const char *path) {
#if defined(_WIN32)
    const int flags = _O_WRONLY | _O_APPEND | _O_NOINHERIT;
    int fd = _open(path, flags);
    if (fd < 0 && errno == ENOENT)
        fd = _open(path, flags | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno == EEXIST) fd = _open(path, flags);  // created meanwhile
    FILE *f = fd >= 0 ? _fdopen(fd, "a") : nullptr;
    if (f == nullptr && fd >= 0) _close(fd);
#else
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path, flags);
    if (fd < 0 && errno == ENOENT) fd = ::open(path, flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno == EEXIST) fd = ::open(path, flags);  // created meanwhile
    FILE *f = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (f == nullptr && fd >= 0) ::close(fd);
#endif
    if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

bool has_control(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p)
        if (*p < 0x20 || *p == 0x7F) return true;
    return false;
}

// Length of the well-formed UTF-8 sequence at in[0] (of n bytes) and its code
// point, or 0 when the bytes there are not one (a stray continuation byte, an
// overlong form, a surrogate, a value above U+10FFFF or a cut sequence).
size_t utf8_sequence(const unsigned char *in, size_t n, uint32_t *cp) {
    const unsigned char c = in[0];
    size_t len = 0;
    uint32_t v = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, v = c & 0x1Fu, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, v = c & 0x0Fu, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, v = c & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((in[i] & 0xC0u) != 0x80u) return 0;
        v = (v << 6) | (in[i] & 0x3Fu);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

// Code points that reorder, hide or break the text around them when shown:
// the C1 controls, the bidirectional marks, embeddings, overrides and
// isolates, and the line and paragraph separators.
bool is_hidden_control(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Copies n bytes of text to out (room bytes, no terminator written) with every
// control character spelt out (\n, \r, \t, \xNN), every invisible control
// code point as \uNNNN and every byte that is not part of well-formed UTF-8 as
// \xNN, so that text from a board, a peer or a caller can neither start a log
// line of its own, nor drive a terminal, nor turn the text shown around it.
// Stops before an escape that would not fit; returns the bytes written.
size_t escape_controls(const char *in, size_t n, char *out, size_t room) {
    static const char hex[] = "0123456789abcdef";
    const auto *u = reinterpret_cast<const unsigned char *>(in);
    size_t w = 0;
    for (size_t i = 0; i < n;) {
        const unsigned char c = u[i];
        char esc[8];
        size_t k = 0;
        size_t used = 1;
        uint32_t cp = 0;
        if (c == '\n') {
            esc[k++] = '\\';
            esc[k++] = 'n';
        } else if (c == '\r') {
            esc[k++] = '\\';
            esc[k++] = 'r';
        } else if (c == '\t') {
            esc[k++] = '\\';
            esc[k++] = 't';
        } else if (c < 0x20 || c == 0x7F) {
            esc[k++] = '\\';
            esc[k++] = 'x';
            esc[k++] = hex[c >> 4];
            esc[k++] = hex[c & 0xF];
        } else if (c < 0x80) {
            esc[k++] = static_cast<char>(c);
        } else if ((used = utf8_sequence(u + i, n - i, &cp)) == 0) {
            used = 1;
            esc[k++] = '\\';
            esc[k++] = 'x';
            esc[k++] = hex[c >> 4];
            esc[k++] = hex[c & 0xF];
        } else if (is_hidden_control(cp)) {
            esc[k++] = '\\';
            esc[k++] = 'u';
            for (int shift = 12; shift >= 0; shift -= 4) esc[k++] = hex[(cp >> shift) & 0xF];
        } else {
            std::memcpy(esc, u + i, used);
            k = used;
        }
        if (w + k > room) break;
        std::memcpy(out + w, esc, k);
        w += k;
        i += used;
    }
    return w;
}

int64_t file_length(FILE *f) {
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0) return -1;
    return st.st_size;
#else
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
#endif
}

// Ends the text in buf (length len, room kLineMax) with exactly one newline.
// A text too long for the buffer is cut so that its newline still fits.
void finish_line(char *buf, size_t len) {
    if (len > kLineMax - 2) len = kLineMax - 2;
    while (len > 0 && buf[len - 1] == '\n') --len;
    buf[len] = '\n';
    buf[len + 1] = '\0';
}

void write_header_lines() {
    idebug_write_line(4, "[timestamp] [threadID] facility level [function call] <message>\n");
    char dashes[82];
    std::memset(dashes, '-', 80);
    dashes[80] = '\n';
    dashes[81] = '\0';
    idebug_write_line(4, dashes);
}

// Header and banner are written under their own lock so that, when several
// threads log first at once, their lines follow the header. The lock is
// recursive and each part is marked before it is written, so a callback that
// logs from inside does not write them twice.
constinit std::atomic<bool> g_header_done{false};
constinit std::atomic<bool> g_banner_done{false};
struct PreambleMutexTag;
std::recursive_mutex &preamble_mutex() {
    return immortal<std::recursive_mutex, PreambleMutexTag>();
}

void write_banner_line() {
    char line[kLineMax];
    if (g_level.load() >= 4) {
        long s = 0, us = 0;
        elapsed(&s, &us);
        std::snprintf(
            line, sizeof line,
            "[%2ld.%06ld] [%08x] libvelkorin: debug [idebug] libvelkorin v%u.%u.%u.%u%s\n", s, us,
            thread_id(), VK_VERSION_MAJOR, VK_VERSION_MINOR, VK_VERSION_PATCH, VK_VERSION_BUILD,
            "");
        idebug_write_line(4, line);
    } else {
        std::snprintf(line, sizeof line, "libvelkorin: info [idebug] libvelkorin v%u.%u.%u.%u%s\n",
                      VK_VERSION_MAJOR, VK_VERSION_MINOR, VK_VERSION_PATCH, VK_VERSION_BUILD, "");
        idebug_write_line(3, line);
    }
}

// The column header (debug mode only) and the version banner, each once per
// process, in the format of the level in force.
void log_library_version() {
    const bool debug = g_level.load() >= 4;
    if (g_banner_done.load() && (!debug || g_header_done.load())) return;
    std::lock_guard<std::recursive_mutex> lk(preamble_mutex());
    if (debug && !g_header_written.exchange(true)) {
        write_header_lines();
        g_header_done.store(true);
    }
    if (!g_banner_written.exchange(true)) {
        write_banner_line();
        g_banner_done.store(true);
    }
}

#if defined(LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x01000107
#define VK_HAVE_USB_LOG_CB 1
std::atomic<bool> g_usb_cb_installed{false};

// libusb stays loaded after this library is unloaded when the host (or
// another library) uses it too; its process-wide log callback must then no
// longer point into code that is gone. Runs when the library is unloaded and
// at process exit.
struct UsbLogUnhook {
    ~UsbLogUnhook() {
        if (g_usb_cb_installed.exchange(false)) {
            libusb_set_log_cb(nullptr, nullptr, LIBUSB_LOG_CB_GLOBAL);
        }
    }
};
UsbLogUnhook g_usb_log_unhook;

void LIBUSB_CALL usb_log_cb(libusb_context *, enum libusb_log_level level, const char *text) {
    if (text == nullptr) return;
    char line[kLineMax];
    size_t n = std::strlen(text);
    if (n >= kLineMax) n = kLineMax - 1;
    std::memcpy(line, text, n);
    finish_line(line, n);
    idebug_write_line(static_cast<int>(level), line);
}
#endif

void init_once() {
    std::call_once(g_init_once, [] {
        int unset = -1;
        g_level.compare_exchange_strong(unset, 0);
        const char *v = std::getenv("LIBVELKORIN_DEBUG");
        if (v == nullptr || *v == '\0') v = std::getenv("LIBUSB_DEBUG");
        if (v != nullptr && *v != '\0') {
            char *end = nullptr;
            long n = std::strtol(v, &end, 10);
            if (end != v) g_level.store(clamp_level(n));
        }
#if defined(VK_HAVE_USB_LOG_CB)
        libusb_set_log_cb(nullptr, usb_log_cb, LIBUSB_LOG_CB_GLOBAL);
        g_usb_cb_installed.store(true);
#endif
        idebug_apply_usb_level();
        if (g_level.load() > 0) log_library_version();
    });
}

void set_level(int level) {
    g_level.store(clamp_level(level));
    idebug_apply_usb_level();
    if (g_level.load() > 0) log_library_version();
}

}  // namespace

void idebug_apply_usb_level() {
    libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, std::max(0, g_level.load()));
}

void idebug_write_line(int level, const char *line) {
    if (line == nullptr) return;
    bool taken = false;
    {
        std::lock_guard<std::mutex> lk(log_mutex());
        if (g_file != nullptr && g_max_bytes > 0 && g_path[0] != '\0') {
            std::fflush(g_file);
            int64_t len = file_length(g_file);
            if (len >= 0 && len >= g_max_bytes) {
                std::fclose(g_file);
                g_file = nullptr;
                // The path is never cut (longer ones are refused) and the
                // buffer has room for the suffix, so the backup name always
                // differs from the log's own name.
                char backup[sizeof g_path + 2];
                std::snprintf(backup, sizeof backup, "%s.1", g_path);
                std::remove(backup);
                if (len > 2 * g_max_bytes) {
                    std::remove(g_path);
                } else {
                    std::rename(g_path, backup);
                }
                g_file = open_append(g_path);
            }
        }
        if (g_file != nullptr) {
            std::fputs(line, g_file);
            std::fflush(g_file);
            taken = true;
        } else if (g_file_released) {
            taken = true;  // meant for the file, which is gone with the library
        }
    }
    idebug_log_cb_t cb = g_cb.load();
    if (cb != nullptr) {
        cb(level, line);
    } else if (!taken) {
        std::fputs(line, stderr);
    }
}

extern "C" {

VK_LOG_LINE_API void idebug_log(int level, const char *tag, const char *format, ...) {
    init_once();
    int current = g_level.load();
    if (current == 0 || level > current || format == nullptr || level < 1 || level > 4) return;
    if (tag == nullptr) tag = "?";

    char line[kLineMax];
    int prefix = 0;
    log_library_version();
    if (current >= 4) {
        long s = 0, us = 0;
        elapsed(&s, &us);
        prefix = std::snprintf(line, sizeof line, "[%2ld.%06ld] [%08x] libvelkorin: %s [%s] ", s,
                               us, thread_id(), level_word(level), tag);
    } else {
        prefix = std::snprintf(line, sizeof line, "libvelkorin: %s [%s] ", level_word(level), tag);
    }
    if (prefix < 0) return;
    size_t len = static_cast<size_t>(prefix);
    if (len < sizeof line - 1) {
        // What the arguments bring in (board and network texts, names given
        // by callers) is escaped. A format with line breaks of its own is the
        // library's deliberate layout and is written as it is.
        const bool escape = !has_control(format);
        char msg[kLineMax];
        char *dst = escape ? msg : line + len;
        const size_t dst_room = escape ? sizeof msg : sizeof line - len;
        va_list ap;
        va_start(ap, format);
        int m = std::vsnprintf(dst, dst_room, format, ap);
        va_end(ap);
        if (m > 0 && escape) {
            // A message too long for the line is cut between two escapes,
            // leaving room for the newline finish_line adds.
            const size_t have = std::min(static_cast<size_t>(m), sizeof msg - 1);
            const size_t room = len < sizeof line - 2 ? sizeof line - 2 - len : 0;
            len += escape_controls(msg, have, line + len, room);
        } else if (m > 0) {
            len += static_cast<size_t>(m);
        }
    }
    if (len > sizeof line - 1) len = sizeof line - 1;
    finish_line(line, len);
    idebug_write_line(level, line);
}

VK_API void idebug_set_log_level(int level) {
    init_once();
    set_level(level);
}

VK_API int idebug_get_log_level(void) {
    init_once();
    return g_level.load();
}

VK_API void idebug_enable(int enable) {
    init_once();
    set_level(enable != 0 ? 4 : 0);
}

VK_API void idebug_set_log_cb(idebug_log_cb_t cb) {
    init_once();
    g_cb.store(cb);
}

VK_API void idebug_set_log_file(const char *path) {
    init_once();
    bool refused = false;
    {
        std::lock_guard<std::mutex> lk(log_mutex());
        if (g_file != nullptr) {
            std::fclose(g_file);
            g_file = nullptr;
        }
        g_path[0] = '\0';
        g_file_released = false;
        if (path != nullptr && *path != '\0') {
            if (std::strlen(path) > VK_LOG_PATH_MAX) {
                // Cutting the path would name another file; take none instead.
                refused = true;
            } else {
                g_file = open_append(path);
                if (g_file != nullptr) std::memcpy(g_path, path, std::strlen(path) + 1);
            }
        }
    }
    if (refused) {
        idebug_log(VK_LOG_ERROR, "idebug_set_log_file",
                   "log file path longer than %d characters refused; no log file", VK_LOG_PATH_MAX);
    }
}

VK_API void idebug_set_log_max_bytes(int64_t max_bytes) {
    init_once();
    std::lock_guard<std::mutex> lk(log_mutex());
    g_max_bytes = max_bytes > 0 ? max_bytes : 0;
}

}  // extern "C"
