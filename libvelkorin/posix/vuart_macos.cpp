// macOS half of the POSIX serial backend: the ports are the serial services of
// the I/O Kit registry (nothing is opened to find them), and the settings are
// written through the macOS terminal interface. Close, read, write, flushes,
// modem lines and break are the shared POSIX code (vuart_posix.cpp).
//
// Rates: the ten standard rates go through the terminal settings; any other
// rate the portable layer lets through is handed to the serial driver with
// IOSSIOSPEED after the last terminal update (a later tcsetattr would put the
// terminal's own rate back). A rate the driver refuses fails the open or the
// configure: a port silently running at another rate than asked only shows up
// later as garbled frames.
#include "posix/vuart_macos.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/serial/IOSerialKeys.h>
#include <IOKit/serial/ioss.h>
#include <IOKit/usb/IOUSBLib.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "idebug.h"
#include "posix/vuart_posix.h"
#include "utils.h"

namespace {

// ---------------------------------------------------------------------------
// System calls, replaceable by test programs only (see vuart_macos.h).

int sys_open(const char *path, int flags) { return ::open(path, flags); }
int sys_close(int fd) { return ::close(fd); }
int sys_fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int sys_tcgetattr(int fd, struct termios *t) { return ::tcgetattr(fd, t); }
int sys_tcsetattr(int fd, int when, const struct termios *t) { return ::tcsetattr(fd, when, t); }
int sys_tcflush(int fd, int queue) { return ::tcflush(fd, queue); }
int sys_ioctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }
void sys_pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void *sys_calloc(size_t count, size_t size) { return std::calloc(count, size); }

constexpr vuart_macos_sys_t kSystemCalls = {sys_open,      sys_close,     sys_fcntl,
                                            sys_tcgetattr, sys_tcsetattr, sys_tcflush,
                                            sys_ioctl,     sys_pause_ms,  sys_calloc};

vuart_macos_sys_t g_sys = kSystemCalls;

// ---------------------------------------------------------------------------
// Ownership helpers for Core Foundation and I/O Kit references.

class CfRef {
  public:
    explicit CfRef(CFTypeRef ref) : ref_(ref) {}
    ~CfRef() {
        if (ref_ != nullptr) CFRelease(ref_);
    }
    CfRef(const CfRef &) = delete;
    CfRef &operator=(const CfRef &) = delete;
    CFTypeRef get() const { return ref_; }

  private:
    CFTypeRef ref_;
};

class IoRef {
  public:
    explicit IoRef(io_object_t obj) : obj_(obj) {}
    ~IoRef() { reset(0); }
    IoRef(const IoRef &) = delete;
    IoRef &operator=(const IoRef &) = delete;
    io_object_t get() const { return obj_; }
    void reset(io_object_t obj) {
        if (obj_ != 0) IOObjectRelease(obj_);
        obj_ = obj;
    }

  private:
    io_object_t obj_;
};

// A port list until it is handed to the caller, who frees it with std::free.
class PortList {
  public:
    PortList() = default;
    ~PortList() { std::free(list_); }
    PortList(const PortList &) = delete;
    PortList &operator=(const PortList &) = delete;

    bool reserve(uint32_t capacity) {
        auto *grown =
            static_cast<vuart_port_info_t *>(g_sys.calloc(capacity, sizeof(vuart_port_info_t)));
        if (grown == nullptr) return false;
        if (list_ != nullptr) std::memcpy(grown, list_, size_t{count_} * sizeof(vuart_port_info_t));
        std::free(list_);
        list_ = grown;
        capacity_ = capacity;
        return true;
    }
    vuart_port_info_t *next_slot() {
        if (count_ == capacity_) {
            if (capacity_ > UINT32_MAX / 2) return nullptr;
            if (!reserve(capacity_ * 2)) return nullptr;
        }
        return &list_[count_];
    }
    void commit() { ++count_; }
    uint32_t count() const { return count_; }
    vuart_port_info_t *release() {
        vuart_port_info_t *out = list_;
        list_ = nullptr;
        count_ = capacity_ = 0;
        return out;
    }

  private:
    vuart_port_info_t *list_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
};

// A port record until it is handed to the caller; on any failed step it closes
// the descriptor and frees the record.
class PortRecord {
  public:
    PortRecord() {
        port_ = static_cast<vuart_port_t *>(g_sys.calloc(1, sizeof(vuart_port_t)));
        if (port_ != nullptr) port_->fd = -1;
    }
    ~PortRecord() {
        if (port_ == nullptr) return;
        if (port_->fd >= 0) {
            g_sys.ioctl(port_->fd, TIOCNXCL, nullptr);
            g_sys.close(port_->fd);
        }
        std::free(port_);
    }
    PortRecord(const PortRecord &) = delete;
    PortRecord &operator=(const PortRecord &) = delete;
    vuart_port_t *get() const { return port_; }
    vuart_port_t *release() {
        vuart_port_t *out = port_;
        port_ = nullptr;
        return out;
    }

  private:
    vuart_port_t *port_;
};

// ---------------------------------------------------------------------------
// Discovery.

constexpr uint32_t kFirstListSize = 16;
// The service plane is a tree a few levels deep above a serial port; the bound
// only guards against a registry that loops.
constexpr int kMaxParentWalk = 64;

// Copies a string property into `buf` (UTF-8, terminated). False when the
// property is missing, is not a string, or does not fit.
bool copy_string_property(io_registry_entry_t entry, CFStringRef key, char *buf, size_t cap) {
    CfRef prop(IORegistryEntryCreateCFProperty(entry, key, kCFAllocatorDefault, 0));
    if (prop.get() == nullptr) return false;
    if (CFGetTypeID(prop.get()) != CFStringGetTypeID()) return false;
    if (!CFStringGetCString(static_cast<CFStringRef>(prop.get()), buf, static_cast<CFIndex>(cap),
                            kCFStringEncodingUTF8)) {
        return false;
    }
    return true;
}

// Low 16 bits of a numeric property that reads as an int; false otherwise.
bool read_u16_property(io_registry_entry_t entry, CFStringRef key, uint16_t *out) {
    CfRef prop(IORegistryEntryCreateCFProperty(entry, key, kCFAllocatorDefault, 0));
    if (prop.get() == nullptr || CFGetTypeID(prop.get()) != CFNumberGetTypeID()) return false;
    int value = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(prop.get()), kCFNumberIntType, &value)) {
        return false;
    }
    *out = static_cast<uint16_t>(static_cast<unsigned>(value) & 0xFFFFu);
    return true;
}

// USB devices appear under the newer host-stack class or, on older systems and
// drivers, under the classic one.
bool is_usb_device(io_registry_entry_t entry) {
    CfRef cls(IOObjectCopyClass(entry));
    if (cls.get() == nullptr || CFGetTypeID(cls.get()) != CFStringGetTypeID()) return false;
    const auto name = static_cast<CFStringRef>(cls.get());
    return CFStringCompare(name, CFSTR("IOUSBHostDevice"), 0) == kCFCompareEqualTo ||
           CFStringCompare(name, CFSTR(kIOUSBDeviceClassName), 0) == kCFCompareEqualTo;
}

// Ids of the nearest USB device above `service` in the service plane; the ids
// stay 0 when there is none (a built-in or Bluetooth port). The nearest one is
// the adapter itself: hubs sit further up.
void find_usb_ids(io_registry_entry_t service, uint16_t *vid, uint16_t *pid) {
    io_registry_entry_t first = 0;
    if (IORegistryEntryGetParentEntry(service, kIOServicePlane, &first) != KERN_SUCCESS) return;
    IoRef parent(first);
    for (int depth = 0; parent.get() != 0 && depth < kMaxParentWalk; ++depth) {
        if (is_usb_device(parent.get())) {
            read_u16_property(parent.get(), CFSTR(kUSBVendorID), vid);
            read_u16_property(parent.get(), CFSTR(kUSBProductID), pid);
            return;
        }
        io_registry_entry_t next = 0;
        if (IORegistryEntryGetParentEntry(parent.get(), kIOServicePlane, &next) != KERN_SUCCESS) {
            next = 0;
        }
        parent.reset(next);
    }
}

// ---------------------------------------------------------------------------
// Settings.

struct StandardRate {
    int32_t baud;
    speed_t code;
};

constexpr StandardRate kStandardRates[] = {
    {300, B300},     {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// Terminal rate written while a non-standard rate is set through the driver;
// the read-back recognises it.
constexpr speed_t kCustomRateCarrier = B115200;

const StandardRate *standard_rate_for_baud(int32_t baud) {
    for (const auto &r : kStandardRates) {
        if (r.baud == baud) return &r;
    }
    return nullptr;
}

const StandardRate *standard_rate_for_code(speed_t code) {
    for (const auto &r : kStandardRates) {
        if (r.code == code) return &r;
    }
    return nullptr;
}

void raise_modem_lines(int fd) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int lines = 0;
        if (g_sys.ioctl(fd, TIOCMGET, &lines) != 0) return;
        lines |= TIOCM_DTR | TIOCM_RTS;
        if (g_sys.ioctl(fd, TIOCMSET, &lines) == 0) return;
        g_sys.pause_ms(10);
    }
}

int set_driver_rate(int fd, int32_t baud) {
    speed_t rate = static_cast<speed_t>(baud);
    return g_sys.ioctl(fd, IOSSIOSPEED, &rate);
}

// Builds the terminal settings for `cfg` and applies them to `fd`. Codes: 0;
// -2 for a value outside the ranges; -4 (logged) for what macOS cannot do:
// mark or space parity, one and a half stop bits, a rate the driver refuses;
// -11000 when a terminal call fails. Once the terminal may have taken new
// settings, a failure writes the ones found on entry back, and
// `rate_in_force` (the rate the port ran at, 0 when unknown) is given to the
// driver again when it was not a standard one.
int apply_serial_config(int fd, const vuart_config_t *cfg, int32_t rate_in_force) {
    if (cfg == nullptr) return VK_ERR_PARAM;
    if (cfg->data_bits < 5 || cfg->data_bits > 8 || cfg->parity < 0 || cfg->parity > 4) {
        return VK_ERR_PARAM;
    }
    if (cfg->parity == 3 || cfg->parity == 4) {
        VK_LOG(VK_LOG_ERROR, "%s parity is not supported on macOS",
               cfg->parity == 3 ? "mark" : "space");
        return VK_ERR_NOT_SUPPORTED;
    }
    if (cfg->stop_bits == 2) {
        VK_LOG(VK_LOG_ERROR, "one and a half stop bits are not supported on macOS");
        return VK_ERR_NOT_SUPPORTED;
    }
    if (cfg->stop_bits != 1 && cfg->stop_bits != 3) return VK_ERR_PARAM;
    if (cfg->flow_control < 0 || cfg->flow_control > 2) return VK_ERR_PARAM;
    if (cfg->baud_rate <= 0) return VK_ERR_PARAM;

    struct termios previous {};
    if (g_sys.tcgetattr(fd, &previous) != 0) return VK_ERR_UART;

    struct termios t {};
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag = CREAD | CLOCAL | kSizes[cfg->data_bits - 5];
    if (cfg->parity == 1) {
        t.c_cflag |= PARENB | PARODD;
        t.c_iflag |= INPCK;
    } else if (cfg->parity == 2) {
        t.c_cflag |= PARENB;
        t.c_iflag |= INPCK;
    }
    if (cfg->stop_bits == 3) t.c_cflag |= CSTOPB;
    if (cfg->flow_control == 2) t.c_iflag |= IXON | IXOFF;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = vuart_posix_vtime_for_timeout(cfg->read_timeout_ms);

    const StandardRate *standard = standard_rate_for_baud(cfg->baud_rate);
    const speed_t code = standard != nullptr ? standard->code : kCustomRateCarrier;
    if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0) return VK_ERR_UART;

    if (g_sys.tcflush(fd, TCIOFLUSH) != 0) return VK_ERR_UART;

    const bool restore_driver_rate =
        rate_in_force > 0 && standard_rate_for_baud(rate_in_force) == nullptr;
    auto put_back = [&]() {
        g_sys.tcsetattr(fd, TCSANOW, &previous);
        if (restore_driver_rate) set_driver_rate(fd, rate_in_force);
    };

    if (g_sys.tcsetattr(fd, TCSANOW, &t) != 0) {
        put_back();
        return VK_ERR_UART;
    }
    raise_modem_lines(fd);

    if (cfg->flow_control == 1) {
        // The handshake is switched on only once the base settings are in force.
        struct termios current {};
        if (g_sys.tcgetattr(fd, &current) != 0) {
            put_back();
            return VK_ERR_UART;
        }
        current.c_cflag |= CCTS_OFLOW | CRTS_IFLOW;
        if (g_sys.tcsetattr(fd, TCSANOW, &current) != 0) {
            put_back();
            return VK_ERR_UART;
        }
        raise_modem_lines(fd);
    }

    if (standard == nullptr && set_driver_rate(fd, cfg->baud_rate) != 0) {
        const int err = errno;
        put_back();
        if (err == EINVAL || err == ENOTTY || err == ENOTSUP) {
            VK_LOG(VK_LOG_ERROR, "rate %d is not supported by this port: %s", cfg->baud_rate,
                   std::strerror(err));
            return VK_ERR_NOT_SUPPORTED;
        }
        VK_LOG(VK_LOG_ERROR, "setting rate %d failed: %s", cfg->baud_rate, std::strerror(err));
        return VK_ERR_UART;
    }
    return 0;
}

// Codes of apply_serial_config as the open and the configure report them: a
// value outside the ranges and an unsupported setting keep their own codes;
// everything else is a port failure.
int settings_result(int rc) {
    return rc == VK_ERR_PARAM || rc == VK_ERR_NOT_SUPPORTED ? rc : VK_ERR_UART;
}

}  // namespace

vuart_macos_sys_t &vuart_macos_sys() { return g_sys; }

void vuart_macos_sys_reset() { g_sys = kSystemCalls; }

int vuart_platform_enumerate_ports_posix(vuart_port_info_t **list, uint32_t *count) {
    if (list == nullptr || count == nullptr) return VK_ERR_PARAM;
    *list = nullptr;
    *count = 0;

    PortList ports;
    if (!ports.reserve(kFirstListSize)) return VK_ERR_NO_MEMORY;

    CFMutableDictionaryRef matching = IOServiceMatching(kIOSerialBSDServiceValue);
    if (matching == nullptr) {
        VK_LOG(VK_LOG_ERROR, "cannot make the serial service matching dictionary");
        return VK_ERR_UART;
    }
    CFDictionarySetValue(matching, CFSTR(kIOSerialBSDTypeKey), CFSTR(kIOSerialBSDAllTypes));
    io_iterator_t found = 0;
    // The search takes over the dictionary's reference, also when it fails.
    const kern_return_t kr = IOServiceGetMatchingServices(MACH_PORT_NULL, matching, &found);
    if (kr != KERN_SUCCESS) {
        VK_LOG(VK_LOG_ERROR, "serial service search failed (0x%x)", static_cast<unsigned>(kr));
        return VK_ERR_UART;
    }
    IoRef iterator(found);

    while (iterator.get() != 0) {
        IoRef service(IOIteratorNext(iterator.get()));
        if (service.get() == 0) break;

        char path[sizeof(vuart_port_info_t::path)] = {};
        if (!copy_string_property(service.get(), CFSTR(kIOCalloutDeviceKey), path, sizeof path)) {
            continue;  // no callout path, not a string, or too long for a port path
        }
        vuart_port_info_t *rec = ports.next_slot();
        if (rec == nullptr) return VK_ERR_NO_MEMORY;

        copy_text(rec->path, sizeof rec->path, path);
        const char *slash = std::strrchr(path, '/');
        const char *base = slash != nullptr ? slash + 1 : path;
        copy_text(rec->name, sizeof rec->name, base);
        copy_text(rec->description, sizeof rec->description, base);
        rec->vid = 0;
        rec->pid = 0;
        find_usb_ids(service.get(), &rec->vid, &rec->pid);
        ports.commit();
    }

    if (ports.count() > 0) {
        *count = ports.count();
        *list = ports.release();
    }
    return 0;
}

int vuart_platform_open_posix(const char *path, const vuart_config_t *cfg, vuart_port_t **out) {
    if (out != nullptr) *out = nullptr;
    if (path == nullptr || cfg == nullptr || out == nullptr) return VK_ERR_PARAM;

    PortRecord port;
    if (port.get() == nullptr) return VK_ERR_NO_MEMORY;

    const int fd = g_sys.open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        VK_LOG(VK_LOG_ERROR,
               "open %s failed: %s. Please confirm the CH343 driver is installed and the port "
               "name is correct. 请确认已安装 CH343 驱动，并且串口地址正确。",
               path, std::strerror(err));
        return VK_ERR_UART;
    }
    port.get()->fd = fd;

    // Frames of two users interleaved on one port corrupt both: other
    // processes are refused while this one has it open.
    if (g_sys.ioctl(fd, TIOCEXCL, nullptr) != 0 && errno != ENOTTY && errno != EINVAL) {
        return VK_ERR_UART;
    }
    // Opened without blocking so that a port waiting for carrier cannot hang
    // the open; reads block again, within the read time-out.
    const int flags = g_sys.fcntl(fd, F_GETFL, 0);
    if (flags < 0 || g_sys.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return VK_ERR_UART;
    if (g_sys.tcgetattr(fd, &port.get()->saved) != 0) return VK_ERR_UART;

    const int rc = apply_serial_config(fd, cfg, 0);
    if (rc != 0) return settings_result(rc);

    vuart_posix_finish_open(port.get(), path, cfg, fd);
    *out = port.release();
    return 0;
}

int vuart_platform_configure_posix(vuart_port_t *port, const vuart_config_t *cfg) {
    if (port == nullptr || cfg == nullptr || port->is_open == 0 || port->fd < 0) {
        return VK_ERR_PARAM;
    }
    const int rc = apply_serial_config(port->fd, cfg, port->config.baud_rate);
    if (rc != 0) return settings_result(rc);
    port->config = *cfg;
    return 0;
}

int vuart_platform_get_config_posix(vuart_port_t *port, vuart_config_t *cfg) {
    if (port == nullptr || cfg == nullptr || port->is_open == 0 || port->fd < 0) {
        return VK_ERR_PARAM;
    }
    struct termios t {};
    if (g_sys.tcgetattr(port->fd, &t) != 0) return VK_ERR_UART;

    vuart_config_t r{};
    const speed_t code = cfgetospeed(&t);
    const StandardRate *standard = standard_rate_for_code(code);
    r.baud_rate = standard != nullptr ? standard->baud : 115200;
    // The terminal cannot report a rate set through the driver; it still shows
    // the carrier rate written with it, and the port record knows the rate.
    if (code == kCustomRateCarrier && standard_rate_for_baud(port->config.baud_rate) == nullptr) {
        r.baud_rate = port->config.baud_rate;
    }
    switch (t.c_cflag & CSIZE) {
        case CS5:
            r.data_bits = 5;
            break;
        case CS6:
            r.data_bits = 6;
            break;
        case CS7:
            r.data_bits = 7;
            break;
        default:
            r.data_bits = 8;
            break;
    }
    r.stop_bits = (t.c_cflag & CSTOPB) != 0 ? 3 : 1;
    if ((t.c_cflag & PARENB) == 0) {
        r.parity = 0;
    } else {
        r.parity = (t.c_cflag & PARODD) != 0 ? 1 : 2;
    }
    if ((t.c_cflag & (CCTS_OFLOW | CRTS_IFLOW)) != 0) {
        r.flow_control = 1;
    } else if ((t.c_iflag & (IXON | IXOFF)) != 0) {
        r.flow_control = 2;
    } else {
        r.flow_control = 0;
    }
    r.read_timeout_ms = static_cast<int32_t>(t.c_cc[VTIME]) * 100;
    r.write_timeout_ms = 1000;
    *cfg = r;
    return 0;
}
