// Linux half of the POSIX serial backend: discovery through device-node
// patterns and sysfs, terminal settings through termios2 (any rate).
#include "posix/vuart_linux.h"

#include <glob.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "idebug.h"
#include "posix/vuart_linux_tio2.h"
#include "posix/vuart_posix.h"

namespace {

// Finds serial ports on Linux, and opens, sets up and reads back a chosen one. Enumeration copies
// the search configuration under its mutex, expands the node patterns with glob and takes USB ids
// from sysfs. Open saves the terminal's settings in the port record and then applies the requested
// ones through the same helpers that configure uses later. That saved copy must be taken before
// the first write, because restore_tio2 puts it back when setup fails and stays in the record as
// the restore hook.
const char *const kDefaultPatterns[] = {
    "/dev/ttyS*",   "/dev/ttyUSB*", "/dev/ttyACM*",      "/dev/ttyAMA*",
    "/dev/ttymxc*", "/dev/ttyO*",   "/dev/ttyCH343USB*",
};

struct SearchConfig {
    std::vector<std::string> patterns;
    std::string sysfs_root = "/sys";
    SearchConfig() : patterns(std::begin(kDefaultPatterns), std::end(kDefaultPatterns)) {}
};

std::mutex g_search_mutex;
// Returns a reference without locking, so callers must hold g_search_mutex for as long as they use
// it.
SearchConfig &search_config() {
    static SearchConfig cfg;
    return cfg;
}

// Returns a copy, so the slow glob and sysfs work runs without the lock and a concurrent change
// cannot alter a search already under way.
SearchConfig current_search() {
    std::lock_guard<std::mutex> lk(g_search_mutex);
    return search_config();
}

struct FileCloser {
    void operator()(FILE *f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Frees the glob result on every way out of the pattern loop, including the early return when
// memory runs out.
struct GlobHolder {
    glob_t g{};
    bool used = false;
    ~GlobHolder() {
        if (used) globfree(&g);
    }
};

// Points into the argument instead of copying: "/dev/ttyUSB0" gives "ttyUSB0", valid only while
// the path is.
const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Reads one hexadecimal id. Returns 1 parsed, 0 opened but unparsable, -1 not opened.
int read_hex_file(const std::string &path, uint16_t *value) {
    FilePtr f(std::fopen(path.c_str(), "r"));
    // Kept apart from a parse failure because vid_pid_from climbs to the next level only when the
    // file could not be opened.
    if (!f) return -1;
    unsigned int v = 0;
    if (std::fscanf(f.get(), "%x", &v) != 1) return 0;
    *value = static_cast<uint16_t>(v);
    return 1;
}

// A legacy UART the kernel registered without hardware behind it reports port
// type 0 in sysfs; such ports are not worth listing.
bool is_phantom_uart(const std::string &sysfs_root, const char *name) {
    FilePtr f(std::fopen((sysfs_root + "/class/tty/" + name + "/type").c_str(), "r"));
    // Ports without a type file or with an unreadable one stay in the list; only an explicit 0
    // hides a port.
    if (!f) return false;
    int type = -1;
    if (std::fscanf(f.get(), "%d", &type) != 1) return false;
    return type == 0;
}

// Builds the terminal settings for `cfg` from zero, carrying the rate already.
int build_settings(const vuart_config_t *cfg, vk_tio2 *t) {
    // Starting from zero gives raw mode: no line editing, echo, signals or output translation, so
    // bytes pass unchanged. CREAD then enables the receiver and CLOCAL ignores the carrier line.
    std::memset(t, 0, sizeof *t);
    t->cflag = CREAD | CLOCAL;
    switch (cfg->data_bits) {
        case 5:
            t->cflag |= CS5;
            break;
        case 6:
            t->cflag |= CS6;
            break;
        case 7:
            t->cflag |= CS7;
            break;
        case 8:
            t->cflag |= CS8;
            break;
        default:
            return VK_ERR_UART;
    }
    // Codes: 0 none, 1 odd, 2 even, 3 mark, 4 space. CMSPAR turns odd into mark and even into
    // space. INPCK turns on input checking; with neither IGNPAR nor PARMRK set, a byte with bad
    // parity is read as 0.
    switch (cfg->parity) {
        case 0:
            break;
        case 1:
            t->cflag |= PARENB | PARODD;
            t->iflag |= INPCK;
            break;
        case 2:
            t->cflag |= PARENB;
            t->iflag |= INPCK;
            break;
        case 3:
            t->cflag |= CMSPAR | PARENB | PARODD;
            t->iflag |= INPCK;
            break;
        case 4:
            t->cflag |= CMSPAR | PARENB;
            t->iflag |= INPCK;
            break;
        default:
            return VK_ERR_UART;
    }
    switch (cfg->stop_bits) {
        case 1:
            break;
        case 3:
            t->cflag |= CSTOPB;
            break;
        default:
            return VK_ERR_UART;  // one and a half stop bits: not offered here
    }
    if (cfg->flow_control != 0 && cfg->flow_control != 1) return VK_ERR_UART;
    if (cfg->baud_rate <= 0) return VK_ERR_UART;
    // With VMIN 0 a read returns as soon as a byte is there, or with nothing once VTIME tenths of
    // a second have passed.
    t->cc[VMIN] = 0;
    t->cc[VTIME] = vuart_posix_vtime_for_timeout(cfg->read_timeout_ms);
    // The rate goes with the first write: a write without it would mean B0,
    // a hang-up that drops DTR and RTS on every open.
    t->cflag |= VK_TIO2_BOTHER;
    // With BOTHER set the kernel takes these numbers as the rate itself, so 250000 needs no
    // matching B constant.
    t->ispeed = static_cast<uint32_t>(cfg->baud_rate);
    t->ospeed = static_cast<uint32_t>(cfg->baud_rate);
    return 0;
}

// Applies `cfg` to an open descriptor. 0 or -11000 (a refused value included).
int apply_settings(int fd, const vuart_config_t *cfg) {
    vk_tio2 t;
    // Every value is checked before the descriptor is touched, so a refused configuration leaves
    // the port and its buffers as they were.
    if (build_settings(cfg, &t) != 0) return VK_ERR_UART;
    // Drops unread input and unsent output, so bytes from the old settings do not mix with the new
    // ones. A reconfigure therefore loses pending data too.
    tcflush(fd, TCIOFLUSH);
    if (vk_tio2_set(fd, &t) != 0) return VK_ERR_UART;
    vuart_posix_raise_modem_lines(fd);
    if (cfg->flow_control == 1) {
        // Hardware handshake only once the lines are up, so the far end sees
        // RTS raised by us before the driver takes it over.
        if (vk_tio2_get(fd, &t) != 0) return VK_ERR_UART;
        // Added to the settings just read back, so whatever the driver accepted from the first
        // write is kept.
        t.cflag |= CRTSCTS;
        if (vk_tio2_set(fd, &t) != 0) return VK_ERR_UART;
        vuart_posix_raise_modem_lines(fd);
    }
    return 0;
}

// Guards the memcpy calls in open and restore_tio2, which move a whole vk_tio2 through this
// buffer.
static_assert(sizeof(vk_tio2) <= sizeof(vuart_port::saved_ext), "saved settings must fit");

int restore_tio2(vuart_port_t *port) {
    vk_tio2 t;
    std::memcpy(&t, port->saved_ext, sizeof t);
    return vk_tio2_set(port->fd, &t);
}

}  // namespace

void vuart_linux_set_search(const std::vector<std::string> &patterns,
                            const std::string &sysfs_root) {
    std::lock_guard<std::mutex> lk(g_search_mutex);
    // Replaces the whole list instead of adding to it; an empty list makes enumeration find
    // nothing.
    search_config().patterns = patterns;
    search_config().sysfs_root = sysfs_root;
}

void vuart_linux_reset_search() {
    std::lock_guard<std::mutex> lk(g_search_mutex);
    search_config() = SearchConfig();
}

// USB vendor and product ids of a tty node, from its uevent or else from the
// id files of the device a few levels up; 0 when not found.
static void vid_pid_from(const std::string &sysfs_root, const char *node_path, uint16_t *vid,
                         uint16_t *pid) {
    *vid = 0;
    *pid = 0;
    const std::string dev = sysfs_root + "/class/tty/" + base_name(node_path) + "/device";
    {
        FilePtr f(std::fopen((dev + "/uevent").c_str(), "r"));
        if (f) {
            char line[256];
            while (std::fgets(line, sizeof line, f.get()) != nullptr) {
                unsigned int v = 0, p = 0;
                // The numbers are hexadecimal without a prefix: "PRODUCT=1234/abcd/100" gives vid
                // 0x1234 and pid 0xabcd. Other lines fail to match and are passed over.
                if (std::sscanf(line, "PRODUCT=%x/%x/", &v, &p) == 2) {
                    *vid = static_cast<uint16_t>(v);
                    *pid = static_cast<uint16_t>(p);
                    return;
                }
            }
        }
    }
    // "device" is a symbolic link, so the kernel resolves ".." from the real device directory, not
    // from the class directory.
    static const char *const ups[] = {"/..", "/../..", "/../../.."};
    for (const char *up : ups) {
        const int r = read_hex_file(dev + up + "/idVendor", vid);
        // The nearest file that opens ends the search even if it does not parse; the id then stays
        // 0.
        if (r >= 0) break;
    }
    for (const char *up : ups) {
        const int r = read_hex_file(dev + up + "/idProduct", pid);
        if (r >= 0) break;
    }
}

int vuart_platform_enumerate_ports_posix(vuart_port_info_t **list, uint32_t *count) {
    if (list == nullptr || count == nullptr) return VK_ERR_PARAM;
    *list = nullptr;
    *count = 0;
    const SearchConfig search = current_search();
    uint32_t cap = 16;
    uint32_t n = 0;
    auto *arr = static_cast<vuart_port_info_t *>(std::calloc(cap, sizeof(vuart_port_info_t)));
    if (arr == nullptr) return VK_ERR_NO_MEMORY;

    // Nothing is opened here: opening a tty node can toggle its modem lines
    // and disturb whatever is attached. Character devices matching the
    // patterns are listed; the caller decides which ones to open.
    for (const std::string &pattern : search.patterns) {
        GlobHolder gh;
        const int g = glob(pattern.c_str(), GLOB_NOSORT, nullptr, &gh.g);
        // A search without matches may still be passed to globfree, and the loop goes on with the
        // next pattern.
        gh.used = (g == 0 || g == GLOB_NOMATCH);
        if (g != 0) continue;
        for (size_t i = 0; i < gh.g.gl_pathc; ++i) {
            const char *path = gh.g.gl_pathv[i];
            // Skipped instead of cut short, since a truncated path would name a different node.
            // The >= leaves room for the terminator.
            if (std::strlen(path) >= sizeof(arr[0].path)) continue;
            struct stat st {};
            // stat follows symbolic links, so a link to a character device is listed under the
            // link's own path.
            if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) continue;
            const char *name = base_name(path);
            if (is_phantom_uart(search.sysfs_root, name)) continue;
            // Doubles the capacity, 16 to 32 at the 17th port, and zeroes the new half because
            // realloc does not. If realloc fails the old block is still owned here and must be
            // freed.
            if (n == cap) {
                const uint32_t ncap = cap * 2;
                auto *grown = static_cast<vuart_port_info_t *>(
                    std::realloc(arr, size_t(ncap) * sizeof(vuart_port_info_t)));
                if (grown == nullptr) {
                    std::free(arr);
                    return VK_ERR_NO_MEMORY;
                }
                std::memset(grown + cap, 0, size_t(ncap - cap) * sizeof(vuart_port_info_t));
                arr = grown;
                cap = ncap;
            }
            vuart_port_info_t &rec = arr[n];
            std::snprintf(rec.path, sizeof rec.path, "%s", path);
            std::snprintf(rec.name, sizeof rec.name, "%s", name);
            std::snprintf(rec.description, sizeof rec.description, "%s", name);
            vid_pid_from(search.sysfs_root, path, &rec.vid, &rec.pid);
            ++n;
        }
    }
    // Finding no ports is a success with a null list and a zero count. Otherwise the caller takes
    // over the malloc-family block.
    if (n == 0) {
        std::free(arr);
        return 0;
    }
    *list = arr;
    *count = n;
    return 0;
}

int vuart_platform_open_posix(const char *path, const vuart_config_t *cfg, vuart_port_t **out) {
    if (path == nullptr || cfg == nullptr || out == nullptr) return VK_ERR_PARAM;
    vuart_port_t *port = vuart_posix_alloc_port();
    if (port == nullptr) return VK_ERR_NO_MEMORY;
    const int fd = vuart_posix_open_exclusive(path);
    if (fd < 0) {
        VK_LOG(VK_LOG_ERROR,
               "open %s failed: %s. Please confirm the CH343 driver is installed and the port "
               "name is correct. 请确认已安装 CH343 驱动，并且串口地址正确。",
               path, std::strerror(errno));
        vuart_posix_discard_port(port);
        return VK_ERR_UART;
    }
    // Must be set before any failure path below, since restore_tio2 takes the descriptor from the
    // record.
    port->fd = fd;
    vk_tio2 saved;
    // Both forms are saved; the termios2 one goes into saved_ext and is the one restore_tio2
    // writes back, exact rate included.
    if (tcgetattr(fd, &port->saved) != 0 || vk_tio2_get(fd, &saved) != 0) {
        VK_LOG(VK_LOG_ERROR, "%s has no terminal settings: %s", path, std::strerror(errno));
        vuart_posix_discard_port(port);
        return VK_ERR_UART;
    }
    std::memcpy(port->saved_ext, &saved, sizeof saved);
    if (apply_settings(fd, cfg) != 0) {
        VK_LOG(VK_LOG_ERROR, "configure %s failed", path);
        // apply_settings can fail after its first write took effect, for example while switching
        // on the handshake, so the original settings are written back before the record is
        // discarded.
        restore_tio2(port);
        vuart_posix_discard_port(port);
        return VK_ERR_UART;
    }
    port->restore = restore_tio2;
    vuart_posix_finish_open(port, path, cfg, fd);
    *out = port;
    return 0;
}

int vuart_platform_configure_posix(vuart_port_t *port, const vuart_config_t *cfg) {
    if (port == nullptr || cfg == nullptr || port->is_open == 0 || port->fd < 0)
        return VK_ERR_PARAM;
    if (apply_settings(port->fd, cfg) != 0) return VK_ERR_UART;
    // The record changes only once the terminal has accepted everything.
    port->config = *cfg;
    return 0;
}

int vuart_platform_get_config_posix(vuart_port_t *port, vuart_config_t *cfg) {
    if (port == nullptr || cfg == nullptr || port->is_open == 0 || port->fd < 0)
        return VK_ERR_PARAM;
    vk_tio2 t;
    if (vk_tio2_get(port->fd, &t) != 0) return VK_ERR_UART;
    vuart_config_t c{};
    // termios2 reports the rate actually in force, standard or not.
    c.baud_rate = static_cast<int32_t>(t.ospeed);
    switch (t.cflag & CSIZE) {
        case CS5:
            c.data_bits = 5;
            break;
        case CS6:
            c.data_bits = 6;
            break;
        case CS7:
            c.data_bits = 7;
            break;
        default:
            c.data_bits = 8;
            break;
    }
    // Stop bits are coded, not counted: 1 means one and 3 means two, as in build_settings.
    c.stop_bits = (t.cflag & CSTOPB) != 0 ? 3 : 1;
    if ((t.cflag & PARENB) == 0) {
        c.parity = 0;
    } else if ((t.cflag & CMSPAR) != 0) {
        c.parity = (t.cflag & PARODD) != 0 ? 3 : 4;
    } else {
        c.parity = (t.cflag & PARODD) != 0 ? 1 : 2;
    }
    // Hardware handshake takes precedence if the terminal has both kinds switched on.
    if ((t.cflag & CRTSCTS) != 0) {
        c.flow_control = 1;
    } else if ((t.iflag & (IXON | IXOFF)) != 0) {
        c.flow_control = 2;
    } else {
        c.flow_control = 0;
    }
    // VTIME counts tenths of a second, so 5 reads back as 500 ms; times come back only in steps of
    // 100 ms.
    c.read_timeout_ms = int32_t(t.cc[VTIME]) * 100;
    // A fixed value, because the terminal settings hold no write time-out.
    c.write_timeout_ms = 1000;
    *cfg = c;
    return 0;
}
