// USB transport: finds the boards on the USB buses, registers one record per
// board (or a busy entry for a board another process holds), offers the record
// operations that move enciphered frames by bulk transfers, and the UsbDevice_*
// exports.
#include "usbdev.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "convert.h"
#include "idebug.h"
#include "utils.h"

#if defined(_WIN32)
#include "usb_busy_marker.h"
#endif
#if defined(__linux__)
#include <dirent.h>
#endif

namespace {

// libusb entry points the module calls, filled once by _usb_dev_init.
struct UsbApi {
    // Taking each pointer type from libusb's own declaration lets the compiler check the
    // assignments in _usb_dev_init.
    decltype(&libusb_init) init;
    decltype(&libusb_get_device_list) get_device_list;
    decltype(&libusb_free_device_list) free_device_list;
    decltype(&libusb_get_device_descriptor) get_device_descriptor;
    decltype(&libusb_open) open;
    decltype(&libusb_close) close;
    decltype(&libusb_claim_interface) claim_interface;
    decltype(&libusb_release_interface) release_interface;
    decltype(&libusb_control_transfer) control_transfer;
    decltype(&libusb_bulk_transfer) bulk_transfer;
    decltype(&libusb_get_config_descriptor) get_config_descriptor;
    decltype(&libusb_free_config_descriptor) free_config_descriptor;
    decltype(&libusb_get_string_descriptor_ascii) get_string_descriptor_ascii;
    decltype(&libusb_ref_device) ref_device;
    decltype(&libusb_unref_device) unref_device;
    decltype(&libusb_get_bus_number) get_bus_number;
    decltype(&libusb_get_device_address) get_device_address;
#if defined(_WIN32)
    // Needed by busy_serial_text to tell boards with the same ids apart by their port.
    decltype(&libusb_get_port_numbers) get_port_numbers;
#else
    decltype(&libusb_exit) exit;
    decltype(&libusb_set_auto_detach_kernel_driver) set_auto_detach_kernel_driver;
    decltype(&libusb_kernel_driver_active) kernel_driver_active;
    decltype(&libusb_detach_kernel_driver) detach_kernel_driver;
    decltype(&libusb_get_device) get_device;
#endif
};

// All pointers are null until _usb_dev_init fills them, so a path that calls through this table
// has to run that first. UsbDevice_Scan and usbdev_open both do.
UsbApi g_usb{};
std::mutex g_init_mutex;
// Set only after libusb_init has succeeded, so a failed start is tried again on the next call.
std::atomic<bool> g_init_done{false};

constexpr uint8_t kSnRequestType = 0xC1;  // vendor, device to host, recipient interface
constexpr uint8_t kSnRequest = 0x50;
constexpr unsigned kSnTimeoutMs = 1000;
// Bounds the search for a free synthetic number in usbdev_add_busy.
constexpr int kBusySnMaxStep = 1000;

// A libusb code in the library's USB band.
constexpr int usb_code(int libusb_rc) { return VK_ERR_USB + libusb_rc; }

// libusb takes 0 as "wait for ever"; the library never waits unbounded.
unsigned usb_timeout(int timeout_ms) {
    // Zero and negative timeouts become 1 ms.
    return timeout_ms > 0 ? static_cast<unsigned>(timeout_ms) : 1u;
}

libusb_device_handle *as_handle(void *p) { return static_cast<libusb_device_handle *>(p); }
libusb_device *as_device(void *p) { return static_cast<libusb_device *>(p); }

// Releases interface 0 and closes a handle this module opened.
void close_handle(libusb_device_handle *h) {
    if (h == nullptr) return;
    // The scan also gets here with a handle whose claim failed; libusb then just returns an error
    // for the release, which is ignored. The release has to come before the close.
    g_usb.release_interface(h, 0);
    g_usb.close(h);
}

// Can be called repeatedly: on Windows the release sets the marker to null and ignores a null one,
// and on other systems there is no marker to give back.
void release_marker(vk_device_t *dev) {
#if defined(_WIN32)
    usb_busy_marker_release(&dev->usb.busy_marker);
#else
    (void)dev;
#endif
}

#if !defined(_WIN32)
// The kernel may have bound a driver of its own to the board's interface;
// it has to let go before the interface can be claimed. The claim that follows
// decides success, so the results are only logged.
void usbdev_detach_kernel_driver_if_needed(libusb_device_handle *h) {
    // With this on, libusb detaches the kernel driver at the claim and attaches it again at the
    // release. The explicit detach below does not depend on this call having worked.
    int rc = g_usb.set_auto_detach_kernel_driver(h, 1);
    VK_LOG(VK_LOG_DEBUG, "libusb_set_auto_detach_kernel_driver: %d", rc);
    rc = g_usb.kernel_driver_active(h, 0);
    VK_LOG(VK_LOG_DEBUG, "libusb_kernel_driver_active: %d", rc);
    // 1 means a kernel driver is bound; 0 and the negative error codes both skip the detach.
    if (rc == 1) {
        rc = g_usb.detach_kernel_driver(h, 0);
        VK_LOG(VK_LOG_DEBUG, "libusb_detach_kernel_driver: %d", rc);
    }
}
#endif

// Claims interface 0; after a failure releases it and tries once more.
int usbdev_claim_interface0(libusb_device_handle *h) {
    if (h == nullptr) return VK_ERR_USB_NO_HANDLE;
#if !defined(_WIN32)
    usbdev_detach_kernel_driver_if_needed(h);
#endif
    int rc = g_usb.claim_interface(h, 0);
    VK_LOG(VK_LOG_DEBUG, "libusb_claim_interface: %d", rc);
    if (rc < 0) {
        int rel = g_usb.release_interface(h, 0);
        VK_LOG(VK_LOG_DEBUG, "libusb_release_interface: %d", rel);
        rc = g_usb.claim_interface(h, 0);
        VK_LOG(VK_LOG_DEBUG, "libusb_claim_interface: %d", rc);
        // Failures leave in the library's band, so callers compare with VK_ERR_USB_BUSY or
        // usb_code(...), not with raw libusb codes.
        if (rc < 0) return usb_code(rc);
    }
    return 0;
}

// Opens the device and claims interface 0; on success *out holds the handle.
int open_and_claim(libusb_device *ldev, libusb_device_handle **out) {
    *out = nullptr;
    libusb_device_handle *h = nullptr;
    int rc = g_usb.open(ldev, &h);
    if (rc < 0) return usb_code(rc);
    if (h == nullptr) return VK_ERR_USB_NO_HANDLE;
    rc = usbdev_claim_interface0(h);
    if (rc < 0) {
        // Closed without a release, since the interface was not claimed. *out stays null on every
        // failure.
        g_usb.close(h);
        return rc;
    }
    *out = h;
    return 0;
}

// Owner of a record that is being built by the scan: whatever the record holds
// (open handle, busy marker, libusb device reference) is given back when the
// record is discarded on a failure path.
struct RecordDiscard {
    // Works on a half-built record because each resource is checked for null. The handle is closed
    // before the marker goes, so another process cannot find the name free while this one still
    // holds the interface. Registered records do not come here: rec.release() has handed them to
    // the list.
    void operator()(vk_device_t *dev) const {
        if (dev == nullptr) return;
        close_handle(as_handle(dev->usb.handle));
        dev->usb.handle = nullptr;
        release_marker(dev);
        if (dev->usb.dev != nullptr) g_usb.unref_device(as_device(dev->usb.dev));
        dev->usb.dev = nullptr;
        delete dev;
    }
};
using RecordPtr = std::unique_ptr<vk_device_t, RecordDiscard>;

struct DeviceListDeleter {
    void operator()(libusb_device **list) const {
        // The 1 makes libusb drop the list's reference on each device. Devices kept in records
        // survive through their own reference from ref_device.
        if (list != nullptr) g_usb.free_device_list(list, 1);
    }
};

// Bulk endpoints and the IN endpoint's packet size from the configuration
// descriptors: an address with bit 7 set is the IN endpoint, any other the OUT
// endpoint.
void read_endpoints(vk_device_t *dev, libusb_device *ldev, uint8_t config_count) {
    // Each endpoint found overwrites the one before it, so the last IN and the last OUT endpoint
    // count. If no descriptor can be read, the defaults set by scan_one stay.
    for (uint8_t c = 0; c < config_count; ++c) {
        libusb_config_descriptor *cfg = nullptr;
        if (g_usb.get_config_descriptor(ldev, c, &cfg) < 0 || cfg == nullptr) continue;
        for (int i = 0; i < cfg->bNumInterfaces; ++i) {
            const libusb_interface &itf = cfg->interface[i];
            for (int a = 0; a < itf.num_altsetting; ++a) {
                const libusb_interface_descriptor &alt = itf.altsetting[a];
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor &ep = alt.endpoint[e];
                    if (ep.bEndpointAddress & 0x80) {
                        dev->usb.in_ep = ep.bEndpointAddress;
                        // The low 11 bits hold the packet size; in high-speed descriptors the bits
                        // above them count extra transactions. A zero size keeps the default,
                        // which usbdev_read later divides by.
                        if (ep.wMaxPacketSize != 0) dev->usb.max_packet = ep.wMaxPacketSize & 0x7FF;
                    } else {
                        dev->usb.out_ep = ep.bEndpointAddress;
                    }
                }
            }
        }
        g_usb.free_config_descriptor(cfg);
    }
}

// Guards the string behind sysfs_root(), which is returned by reference; hold it while reading or
// assigning the path.
std::mutex g_sysfs_mutex;
std::string &sysfs_root() {
    static std::string root = "/sys/bus/usb/devices";
    return root;
}

#if defined(__linux__)
// Reads the first line of a small attribute file; false when it cannot be read.
bool read_attr(const std::string &path, char *out, size_t cap) {
    // The "e" flag closes the descriptor on exec, so child processes do not inherit it. The
    // unique_ptr closes the file on each return.
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "re"), std::fclose);
    if (!f) return false;
    if (std::fgets(out, static_cast<int>(cap), f.get()) == nullptr) return false;
    // Drops the line end that fgets keeps, so number parsing and the empty-text test see the bare
    // value.
    out[std::strcspn(out, "\r\n")] = '\0';
    return true;
}

bool read_uint_attr(const std::string &path, unsigned *value) {
    char buf[32];
    if (!read_attr(path, buf, sizeof buf) || buf[0] == '\0') return false;
    char *end = nullptr;
    unsigned long v = std::strtoul(buf, &end, 10);
    // The whole text must be a number that fits the 8-bit bus and address fields: "7" passes,
    // while "7x" and "300" are refused.
    if (end == buf || *end != '\0' || v > 255) return false;
    *value = static_cast<unsigned>(v);
    return true;
}
#endif

// The serial-number text of a board that another process holds, read without
// opening it. Linux keeps each device's serial-number string in its attribute
// folder (read at enumeration); the folder is found by bus number and address.
// Windows keeps it as the last component of the device instance identifier.
// Other systems give no text. Returns false when none is found.
bool busy_serial_text(vk_device_t *dev, libusb_device *ldev, char *out, size_t cap) {
    out[0] = '\0';
#if defined(__linux__)
    (void)ldev;
    std::string root;
    {
        // Copies the path under the lock, so the folder walk below runs without holding it.
        std::lock_guard<std::mutex> lk(g_sysfs_mutex);
        root = sysfs_root();
    }
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(root.c_str()), closedir);
    if (!dir) return false;
    while (dirent *ent = readdir(dir.get())) {
        const char *name = ent->d_name;
        // Interfaces ("1-2:1.0") and the dot entries are not devices.
        if (name[0] == '.' || std::strchr(name, ':') != nullptr) continue;
        const std::string base = root + "/" + name + "/";
        unsigned bus = 0, addr = 0;
        // An entry lacking either number cannot be matched and is passed over.
        if (!read_uint_attr(base + "busnum", &bus) || !read_uint_attr(base + "devnum", &addr))
            continue;
        if (bus != dev->usb.bus || addr != dev->usb.addr) continue;
        // Bus and address name one device, so the search ends here even when it has no serial
        // text; the result is then false.
        return read_attr(base + "serial", out, cap) && out[0] != '\0';
    }
    return false;
#elif defined(_WIN32)
    (void)dev;
    uint8_t ports[8];
    int n = ldev != nullptr ? g_usb.get_port_numbers(ldev, ports, sizeof ports) : 0;
    // A failed port query becomes an empty path, and the lookup then works from the vendor and
    // product ids alone.
    if (n < 0) n = 0;
    // Zero (not found or ambiguous) and negative (bad argument) both count as no text.
    return usb_instance_id_tail(VK_USB_VENDOR_ID, VK_USB_PRODUCT_ID, ports, n, out, cap) > 0;
#else
    (void)dev;
    (void)ldev;
    (void)cap;
    return false;
#endif
}

// Everything one scan gathers.
struct ScanState {
    // Serial numbers to report, including those of records that were already in the list.
    std::vector<int32_t> found;
    int busy_counter = 0;  // n of the next synthetic number -2000000000 - n
};

// Turns the record under construction into a busy entry and registers it.
void usbdev_add_busy(RecordPtr rec, ScanState &st) {
    // Stays valid after rec.release() below, when the list has taken over the record.
    vk_device_t *dev = rec.get();
    char text[128];
    char model[16] = {};
    int32_t candidate = 0;
    bool have = false;
    // Must run before the device reference is dropped below, because on Windows the port path is
    // read from that device.
    if (busy_serial_text(dev, as_device(dev->usb.dev), text, sizeof text)) {
        copy_text(dev->usb.sn_text, sizeof dev->usb.sn_text, text);
        have = usbdev_parse_busy_path(dev->usb.sn_text, model, &candidate);
        if (have) copy_text(dev->usb.model, sizeof dev->usb.model, model);
    }

    // A busy entry keeps no handle, device reference or marker. The fields are set to null so that
    // UsbDev_Del_CallBack does not give them back a second time.
    close_handle(as_handle(dev->usb.handle));
    dev->usb.handle = nullptr;
    if (dev->usb.dev != nullptr) g_usb.unref_device(as_device(dev->usb.dev));
    dev->usb.dev = nullptr;
    release_marker(dev);
    dev->usb.busy = 1;
    dev->ops = &usbdev_ops;

    // A synthetic number is used when the text gave none, or when the number it gave is already
    // registered.
    if (!have || vk_list_get_handle(candidate) != nullptr) {
        int n = st.busy_counter;
        candidate = VK_USB_BUSY_SN_BASE - n;
        // Steps down from the base until a number is free: if -2000000000 is taken, -2000000001 is
        // tried next. The step limit keeps the loop finite.
        while (vk_list_get_handle(candidate) != nullptr && n < kBusySnMaxStep) {
            ++n;
            candidate = VK_USB_BUSY_SN_BASE - n;
        }
        // One past the number just used, so the next busy board of this scan does not start its
        // search on a taken one.
        st.busy_counter = n + 1;
    }
    dev->sn = candidate;
    // Copied out first because the record belongs to the list once it is added, and the log line
    // comes after that.
    const unsigned bus = dev->usb.bus, addr = dev->usb.addr;
    vk_list_add(rec.release());
    st.found.push_back(candidate);
    idebug_log(VK_LOG_WARNING, "UsbDevice_Scan", "USB interface busy, bus %u address %u", bus,
               addr);
}

void log_access_denied(unsigned bus, unsigned addr) {
    idebug_log(VK_LOG_ERROR, "UsbDevice_Scan",
               "USB board on bus %u address %u cannot be opened: permission denied. "
               "Give this user read and write access to USB devices %04x:%04x (for example a udev "
               "rule SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", "
               "MODE=\"0660\", GROUP=\"plugdev\" with the user in that group), then plug the "
               "board in again. The board is left out of this scan.",
               bus, addr, VK_USB_VENDOR_ID, VK_USB_PRODUCT_ID, VK_USB_VENDOR_ID, VK_USB_PRODUCT_ID);
}

// A board unplugged between the device list and its open (or while the scan
// read it) is left out like a board refused for permission, so the boards
// still on the bus are registered.
void log_vanished(unsigned bus, unsigned addr, const char *step) {
    idebug_log(VK_LOG_WARNING, "UsbDevice_Scan",
               "USB board on bus %u address %u went away (%s); left out of this scan", bus, addr,
               step);
}

// Steps of the scan for one matching device. Returns 0 when the device was
// handled (registered, reported again, or left out), else the code that ends
// the scan. Every failure path gives back what it took.
int scan_one(libusb_device *ldev, const libusb_device_descriptor &desc, ScanState &st) {
    const uint8_t bus = g_usb.get_bus_number(ldev);
    const uint8_t addr = g_usb.get_device_address(ldev);

    // A record already listed for this bus and address is reported as it stands, and the device is
    // not opened or queried again.
    if (vk_device_t *open_rec = vk_list_find_usb_by_bus_addr(bus, addr)) {
        st.found.push_back(open_rec->sn);
        return 0;
    }

    // Owned by rec from the start, so the returns below need no clean-up of their own: unless the
    // record was moved or released, RecordDiscard gives back its reference, marker and handle.
    RecordPtr rec(new (std::nothrow) vk_device_t());
    if (!rec) return VK_ERR_NO_MEMORY;
    vk_device_t *dev = rec.get();
    // Keeps the device object alive after the scan frees its list; usbdev_open uses it later to
    // open the board.
    dev->usb.dev = g_usb.ref_device(ldev);
    dev->type = VK_DEV_USB;
    // Fallback endpoints and packet size, replaced by whatever read_endpoints finds.
    dev->usb.in_ep = 0x81;
    dev->usb.out_ep = 0x01;
    dev->usb.max_packet = 64;
    dev->usb.bus = bus;
    dev->usb.addr = addr;
    dev->usb.sn_text[0] = '\0';

#if defined(_WIN32)
    {
        // Taken before libusb_open, so a board marked by another process is listed as busy without
        // an attempt to open it.
        int mrc = usb_busy_marker_acquire(bus, addr, &dev->usb.busy_marker);
        if (mrc == VK_ERR_USB_BUSY) {
            usbdev_add_busy(std::move(rec), st);
            return 0;
        }
        if (mrc < 0) return VK_ERR_USB_MARKER;
    }
#endif

    libusb_device_handle *h = nullptr;
    int rc = g_usb.open(ldev, &h);
    idebug_log(VK_LOG_DEBUG, "UsbDevice_Scan", "libusb_open: %d", rc);
    // This is a raw libusb code, unlike the rc from usbdev_claim_interface0 further down, which is
    // already in the library's band.
    if (rc == LIBUSB_ERROR_BUSY) {
        usbdev_add_busy(std::move(rec), st);
        return 0;
    }
    if (rc == LIBUSB_ERROR_ACCESS) {
        log_access_denied(bus, addr);
        return 0;
    }
    if (rc == LIBUSB_ERROR_NO_DEVICE) {
        log_vanished(bus, addr, "open");
        return 0;
    }
    // An error not handled above ends the whole scan. Boards registered earlier in the same scan
    // stay in the list, though the caller receives only the error code.
    if (rc < 0) {
        idebug_log(VK_LOG_ERROR, "UsbDevice_Scan", "open failed: %d", usb_code(rc));
        return usb_code(rc);
    }
    if (h == nullptr) return VK_ERR_USB_NO_HANDLE;
    // Stored before the claim so that a return from here on closes it through the record.
    dev->usb.handle = h;

    read_endpoints(dev, ldev, desc.bNumConfigurations);

    rc = usbdev_claim_interface0(h);
    if (rc == VK_ERR_USB_BUSY) {
        usbdev_add_busy(std::move(rec), st);
        return 0;
    }
    if (rc == usb_code(LIBUSB_ERROR_ACCESS)) {
        log_access_denied(bus, addr);
        return 0;
    }
    if (rc == usb_code(LIBUSB_ERROR_NO_DEVICE)) {
        log_vanished(bus, addr, "claim");
        return 0;
    }
    if (rc < 0) {
        idebug_log(VK_LOG_ERROR, "UsbDevice_Scan", "claim interface faild: %d", rc);
        return rc;
    }

    uint8_t sn_bytes[4] = {0, 0, 0, 0};
    rc = g_usb.control_transfer(h, kSnRequestType, kSnRequest, 0, 0, sn_bytes, sizeof sn_bytes,
                                kSnTimeoutMs);
    // A stalled request gets one fresh start: close, reopen, claim and ask again. A second stall
    // is not retried and ends the scan in the general error branch below.
    if (rc == LIBUSB_ERROR_PIPE) {
        idebug_log(VK_LOG_WARNING, "UsbDevice_Scan", "read sn stalled, reopen and retry");
        close_handle(h);
        // Both copies are cleared; if the reopen fails, the record would otherwise close the old
        // handle a second time.
        dev->usb.handle = h = nullptr;
        rc = open_and_claim(ldev, &h);
        if (rc == VK_ERR_USB_BUSY) {
            usbdev_add_busy(std::move(rec), st);
            return 0;
        }
        if (rc == usb_code(LIBUSB_ERROR_ACCESS)) {
            log_access_denied(bus, addr);
            return 0;
        }
        if (rc == usb_code(LIBUSB_ERROR_NO_DEVICE)) {
            log_vanished(bus, addr, "reopen");
            return 0;
        }
        if (rc < 0) return rc;
        dev->usb.handle = h;
        // Clears what the first attempt may have left, so the checks below judge the second reply
        // alone.
        std::memset(sn_bytes, 0, sizeof sn_bytes);
        rc = g_usb.control_transfer(h, kSnRequestType, kSnRequest, 0, 0, sn_bytes, sizeof sn_bytes,
                                    kSnTimeoutMs);
    }
    if (rc == LIBUSB_ERROR_BUSY) {
        usbdev_add_busy(std::move(rec), st);
        return 0;
    }
    if (rc == LIBUSB_ERROR_NO_DEVICE) {
        log_vanished(bus, addr, "serial number");
        return 0;
    }
    if (rc < 0) {
        idebug_log(VK_LOG_ERROR, "UsbDevice_Scan", "read sn failed: %d", usb_code(rc));
        return usb_code(rc);
    }
    if (rc < static_cast<int>(sizeof sn_bytes)) {
        // Fewer than four bytes would make a serial number out of the zeroed
        // rest of the buffer: the read failed.
        idebug_log(VK_LOG_ERROR, "UsbDevice_Scan", "read sn short: %d bytes", rc);
        return VK_ERR_RECEIVE;
    }

    // Index 0 means the device has no serial string. The text is optional: a failed read leaves
    // sn_text empty and the scan goes on.
    if (desc.iSerialNumber != 0) {
        unsigned char text[127] = {};
        int n = g_usb.get_string_descriptor_ascii(h, desc.iSerialNumber, text, sizeof text);
        if (n > 0) {
            // Keeps the terminator inside the array: n = 127 would write at index 126.
            text[std::min<size_t>(static_cast<size_t>(n), sizeof text - 1)] = '\0';
            copy_text(dev->usb.sn_text, sizeof dev->usb.sn_text, reinterpret_cast<char *>(text));
        }
    }

    // The scan leaves the board closed and unmarked. Only the device reference stays in the
    // record, for usbdev_open to use.
    close_handle(h);
    dev->usb.handle = nullptr;
    release_marker(dev);

    // Bytes 78 56 34 12 give 0x12345678, which is 305419896. A last byte of 0x80 or more gives a
    // negative number.
    dev->sn = static_cast<int32_t>(kx_Convert_LSBBytesToU32(sn_bytes));
    dev->ops = &usbdev_ops;
    // Done before rec.release(): should the vector fail to grow, rec still owns the record and
    // frees it.
    st.found.push_back(dev->sn);
    vk_list_add(rec.release());
    return 0;
}

// Looks a serial number up as a USB record; vk_lock held by the caller.
vk_device_t *find_usb(int32_t sn) {
    vk_device_t *dev = vk_list_get_handle(sn);
    // A record of another transport counts as not found, so the UsbDevice exports cannot act on
    // it.
    return (dev != nullptr && dev->type == VK_DEV_USB) ? dev : nullptr;
}

}  // namespace

int _usb_dev_init() {
    // Fast path without the mutex. The acquire pairs with the release store at the end, so a
    // thread that sees true also sees the filled table.
    if (g_init_done.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lk(g_init_mutex);
    // Another thread may have finished the start while this one waited. A relaxed load is enough,
    // as the mutex already gives the ordering.
    if (g_init_done.load(std::memory_order_relaxed)) return 0;
    (void)idebug_get_log_level();  // starts the library log
    g_usb.init = &libusb_init;
    g_usb.get_device_list = &libusb_get_device_list;
    g_usb.free_device_list = &libusb_free_device_list;
    g_usb.get_device_descriptor = &libusb_get_device_descriptor;
    g_usb.open = &libusb_open;
    g_usb.close = &libusb_close;
    g_usb.claim_interface = &libusb_claim_interface;
    g_usb.release_interface = &libusb_release_interface;
    g_usb.control_transfer = &libusb_control_transfer;
    g_usb.bulk_transfer = &libusb_bulk_transfer;
    g_usb.get_config_descriptor = &libusb_get_config_descriptor;
    g_usb.free_config_descriptor = &libusb_free_config_descriptor;
    g_usb.get_string_descriptor_ascii = &libusb_get_string_descriptor_ascii;
    g_usb.ref_device = &libusb_ref_device;
    g_usb.unref_device = &libusb_unref_device;
    g_usb.get_bus_number = &libusb_get_bus_number;
    g_usb.get_device_address = &libusb_get_device_address;
#if defined(_WIN32)
    g_usb.get_port_numbers = &libusb_get_port_numbers;
#else
    g_usb.exit = &libusb_exit;
    g_usb.set_auto_detach_kernel_driver = &libusb_set_auto_detach_kernel_driver;
    g_usb.kernel_driver_active = &libusb_kernel_driver_active;
    g_usb.detach_kernel_driver = &libusb_detach_kernel_driver;
    g_usb.get_device = &libusb_get_device;
#endif
    // Null selects libusb's default context, the same one UsbDevice_Scan lists devices from.
    int rc = g_usb.init(nullptr);
    if (rc < 0) {
        VK_LOG(VK_LOG_ERROR, "libusb_init failed: %d", usb_code(rc));
        return usb_code(rc);
    }
    idebug_apply_usb_level();
    g_init_done.store(true, std::memory_order_release);
    return 0;
}

// Opens the board and claims interface 0, or returns 0 at once when it is already open. It does
// not touch open_count; that is left to usbdev_open_counted_locked.
int usbdev_open(vk_device_t *dev) {
    if (dev == nullptr) return VK_ERR_PARAM;
    std::lock_guard<std::recursive_mutex> rl(dev->lock);
    if (dev->usb.busy) return VK_ERR_USB_BUSY;
    if (dev->usb.handle != nullptr) return 0;
    int rc = _usb_dev_init();
    if (rc < 0) return rc;
    if (dev->usb.dev == nullptr) return VK_ERR_USB_NO_HANDLE;
    libusb_device_handle *h = nullptr;
    rc = g_usb.open(as_device(dev->usb.dev), &h);
    VK_LOG(VK_LOG_DEBUG, "libusb_open: %d", rc);
    if (rc < 0) {
        VK_LOG(VK_LOG_ERROR, "open failed: %d", usb_code(rc));
        return usb_code(rc);
    }
    if (h == nullptr) {
        VK_LOG(VK_LOG_ERROR, "open failed: %d", VK_ERR_USB_NO_HANDLE);
        return VK_ERR_USB_NO_HANDLE;
    }
    rc = usbdev_claim_interface0(h);
    if (rc < 0) {
        VK_LOG(VK_LOG_ERROR, "claim interface faild: %d", rc);
        g_usb.close(h);
        return rc;
    }
    // Stored only after the claim, so a non-null handle set here stands for an open board with its
    // interface claimed.
    dev->usb.handle = h;
    return 0;
}

// A busy record's open refuses (usbdev_open checks the busy mark first).
const vk_dev_ops_t usbdev_ops = {
    .open = usbdev_open,
    .close = usbdev_close,
    .wr_prepare = nullptr,
    .write = usbdev_write,
    .read = usbdev_read,
    .connected = nullptr,
    .connect = nullptr,
    .exchanged = nullptr,
    .framing = vk_framing::usb,
    .link = 0,
    .crc_low_first = false,
    .settles = false,
};

int usbdev_close(vk_device_t *dev) {
    if (dev == nullptr) return VK_ERR_PARAM;
    libusb_device_handle *h = nullptr;
    {
        std::lock_guard<std::recursive_mutex> rl(dev->lock);
        // While counted opens remain, the board stays open and the call still returns 0.
        // usbdev_close_counted_locked therefore sets the count to 0 before it calls this.
        if (dev->usb.open_count <= 0) {
            h = as_handle(dev->usb.handle);
            // Detached from the record under the lock, so two concurrent closes cannot both get
            // the handle; the libusb calls follow after the lock is let go.
            dev->usb.handle = nullptr;
        }
    }
    if (h != nullptr) {
        VK_LOG(VK_LOG_DEBUG, "dev close");
        close_handle(h);
    }
    return 0;
}

int usbdev_write(vk_device_t *dev, const uint8_t *buf, uint32_t len, uint32_t *written,
                 int timeout_ms) {
    if (written != nullptr) *written = 0;
    if (dev == nullptr) return VK_ERR_PARAM;
    // An empty write succeeds without a transfer, so no zero-length packet is sent.
    if (buf == nullptr || len == 0) return 0;
    if (len > static_cast<uint32_t>(INT_MAX)) return VK_ERR_PARAM;
    libusb_device_handle *h = as_handle(dev->usb.handle);
    if (h == nullptr) return VK_ERR_USB_NO_HANDLE;
    VK_LOG(VK_LOG_DEBUG, "send data: \n\tout_ep: %u\n\ttx len: %u", dev->usb.out_ep, len);
    int transferred = 0;
    // libusb takes one non-const buffer type for both directions; for an OUT endpoint it only
    // reads from it.
    int rc = g_usb.bulk_transfer(h, dev->usb.out_ep, const_cast<unsigned char *>(buf),
                                 static_cast<int>(len), &transferred, usb_timeout(timeout_ms));
    VK_LOG(VK_LOG_DEBUG, "libusb_bulk_transfer: %d", rc);
    if (rc < 0) {
        VK_LOG(VK_LOG_ERROR, "libusb_bulk_transfer failed: %d", usb_code(rc));
        return usb_code(rc);
    }
    if (transferred < 0) transferred = 0;
    // Set before the length check, so after VK_ERR_SEND the caller can see how much went out.
    // After a libusb error it stays 0.
    if (written != nullptr) *written = static_cast<uint32_t>(transferred);
    if (static_cast<uint32_t>(transferred) != len) {
        VK_LOG(VK_LOG_ERROR, "transferred != TxLength: %d", VK_ERR_SEND);
        return VK_ERR_SEND;
    }
    return 0;
}

int usbdev_read(vk_device_t *dev, uint8_t *buf, uint32_t cap, uint32_t *got, int timeout_ms) {
    if (got != nullptr) *got = 0;
    if (dev == nullptr) return VK_ERR_PARAM;
    if (buf == nullptr || cap == 0) return 0;
    // A read may return less than asked, so an oversized capacity is cut down here, whereas
    // usbdev_write refuses an oversized length.
    if (cap > static_cast<uint32_t>(INT_MAX)) cap = static_cast<uint32_t>(INT_MAX);
    libusb_device_handle *h = as_handle(dev->usb.handle);
    if (h == nullptr) return VK_ERR_USB_NO_HANDLE;
    VK_LOG(VK_LOG_DEBUG, "recv data: \n\tin_ep: %u", dev->usb.in_ep);
    int transferred = 0;
    int rc = g_usb.bulk_transfer(h, dev->usb.in_ep, buf, static_cast<int>(cap), &transferred,
                                 usb_timeout(timeout_ms));
    VK_LOG(VK_LOG_DEBUG, "libusb_bulk_transfer: %d", rc);
    if (transferred < 0) transferred = 0;
    VK_LOG(VK_LOG_DEBUG, "received length: %u", static_cast<unsigned>(transferred));
    if (static_cast<uint32_t>(transferred) > cap) {
        VK_LOG(VK_LOG_ERROR, "recv_len > rx_max_len: %d", VK_ERR_RECEIVE);
        return VK_ERR_RECEIVE;
    }
    // Set before rc is judged, so the bytes that did arrive are counted even when the call returns
    // an error.
    if (got != nullptr) *got = static_cast<uint32_t>(transferred);
    if (rc == LIBUSB_ERROR_TIMEOUT) {
        if (transferred == 0) {
            VK_LOG(VK_LOG_ERROR, "receive failed: %d", VK_ERR_USB_TIMEOUT);
            return VK_ERR_USB_TIMEOUT;
        }
        // The fallback also keeps the remainder below from dividing by zero.
        const unsigned mps = dev->usb.max_packet != 0 ? dev->usb.max_packet : 64u;
        // With 64-byte packets, 128 bytes at the timeout are two full packets and give a timeout
        // error. 100 bytes end in a 36-byte packet, and a short packet closes a bulk transfer, so
        // they count as complete.
        if (static_cast<unsigned>(transferred) % mps == 0) {
            // The last packet was full: more may have been on its way.
            VK_LOG(VK_LOG_DEBUG, "timeout with partial packet: %d", VK_ERR_USB_TIMEOUT);
            return VK_ERR_USB_TIMEOUT;
        }
        VK_LOG(VK_LOG_DEBUG, "timeout with short packet, treat as success");
        return 0;
    }
    if (rc < 0) {
        VK_LOG(VK_LOG_ERROR, "receive failed: %d", usb_code(rc));
        return usb_code(rc);
    }
    return 0;
}

// Gives back the handle, marker and device reference but does not delete the record itself. Each
// field is set to null, so a second call does nothing.
void UsbDev_Del_CallBack(vk_device_t *dev) {
    if (dev == nullptr) return;
    std::lock_guard<std::recursive_mutex> rl(dev->lock);
    if (dev->usb.handle != nullptr) {
        VK_LOG(VK_LOG_DEBUG, "close device: %u", static_cast<unsigned>(dev->sn));
        close_handle(as_handle(dev->usb.handle));
        dev->usb.handle = nullptr;
    }
    release_marker(dev);
    if (dev->usb.dev != nullptr) {
        g_usb.unref_device(as_device(dev->usb.dev));
        dev->usb.dev = nullptr;
    }
}

void vk_list_purge_closed_usb() { vk_list_purge_closed_usb(UsbDev_Del_CallBack); }

// Splits text of the form hex_model_number: "0123ABCD_VK2410_12345678" gives model VK2410 and
// number 12345678. Both outputs are written only after all checks have passed, so a refusal leaves
// them untouched.
bool usbdev_parse_busy_path(const char *text, char model[16], int32_t *sn) {
    if (text == nullptr || model == nullptr || sn == nullptr) return false;
    const char *last = std::strrchr(text, '_');
    if (last == nullptr) return false;
    // Hexadecimal prefix up to the first underscore.
    const char *p = text;
    size_t hex = 0;
    // The cast matters: passing a negative char to isxdigit is undefined.
    while (std::isxdigit(static_cast<unsigned char>(*p))) {
        ++p;
        ++hex;
    }
    // p == last means there is only one underscore, so the model part is missing.
    if (hex < 8 || *p != '_' || p == last) return false;
    const char *m = p + 1;
    const size_t mlen = static_cast<size_t>(last - m);
    // 15 characters and the terminator fill the 16 bytes of model.
    if (mlen < 1 || mlen > 15) return false;
    for (size_t i = 0; i < mlen; ++i) {
        // This also refuses a further underscore between the first and the last one.
        if (!std::isalnum(static_cast<unsigned char>(m[i]))) return false;
    }
    const char *d = last + 1;
    if (*d == '\0') return false;
    int64_t v = 0;
    for (; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9') return false;
        v = v * 10 + (*d - '0');
        // Tested after each digit, so v cannot overflow however long the text is; "2147483648" is
        // refused at its last digit.
        if (v > INT32_MAX) return false;
    }
    // Parsed numbers are thus positive and cannot meet the negative synthetic ones.
    if (v < 1) return false;
    std::memcpy(model, m, mlen);
    model[mlen] = '\0';
    *sn = static_cast<int32_t>(v);
    return true;
}

void usbdev_set_sysfs_root(const char *root) {
    std::lock_guard<std::mutex> lk(g_sysfs_mutex);
    // A null or empty argument restores the default folder.
    sysfs_root() = (root != nullptr && root[0] != '\0') ? root : "/sys/bus/usb/devices";
}

// The caller must hold the registry lock, which keeps the record from being dropped between the
// lookup and the open. A success here has to be matched by one usbdev_close_counted_locked.
int usbdev_open_counted_locked(int32_t sn) {
    vk_device_t *dev = find_usb(sn);
    if (dev == nullptr) return VK_ERR_NOT_FOUND;
    {
        std::lock_guard<std::recursive_mutex> rl(dev->lock);
        if (dev->usb.busy) return VK_ERR_USB_BUSY;
        // Already open: only the count goes up, and the marker is left as it is.
        if (dev->usb.handle != nullptr) {
            ++dev->usb.open_count;
            return 0;
        }
#if defined(_WIN32)
        // The marker is taken before the device is opened, so a board claimed by another process
        // is refused without touching it.
        if (dev->usb.busy_marker == nullptr) {
            int mrc = usb_busy_marker_acquire(dev->usb.bus, dev->usb.addr, &dev->usb.busy_marker);
            if (mrc == VK_ERR_USB_BUSY) return VK_ERR_USB_BUSY;
            if (mrc < 0) return VK_ERR_USB_MARKER;
        }
#endif
        // Raised before the open so that a usbdev_close arriving in between leaves the handle
        // alone.
        ++dev->usb.open_count;
    }
    int rc = usbdev_open(dev);
    if (rc < 0) {
        std::lock_guard<std::recursive_mutex> rl(dev->lock);
        // Takes back the count raised above. The marker goes too, unless another open still counts
        // on it.
        if (dev->usb.open_count > 0) --dev->usb.open_count;
        if (dev->usb.open_count <= 0) release_marker(dev);
        return rc;
    }
    return 0;
}

// Drops one counted open; the caller must hold the registry lock. With a count of 3 the first two
// calls only lower it, and the third closes the board.
int usbdev_close_counted_locked(int32_t sn) {
    vk_device_t *dev = find_usb(sn);
    if (dev == nullptr) return VK_ERR_NOT_FOUND;
    {
        std::lock_guard<std::recursive_mutex> rl(dev->lock);
        // A busy entry was never opened here, so closing it is a success with nothing to do.
        if (dev->usb.busy) return 0;
        if (dev->usb.open_count >= 2) {
            --dev->usb.open_count;
            return 0;
        }
        // Covers both the last counted open and a handle that was opened without being counted.
        dev->usb.open_count = 0;
    }
    int rc = usbdev_close(dev);
    {
        std::lock_guard<std::recursive_mutex> rl(dev->lock);
        // The count is read again because the record lock was free during the close. The marker
        // goes last, after the interface has been released.
        if (dev->usb.open_count <= 0) release_marker(dev);
    }
    // A board unplugged while open and found again by a scan at another
    // address left its old record open behind the new one: no export reaches
    // that record any more, so closing the serial number gives back its
    // handle and device reference as well.
    const int stale = vk_list_drop_shadowed(dev, UsbDev_Del_CallBack);
    if (stale > 0) VK_LOG(VK_LOG_DEBUG, "dropped %d stale record(s) of %d", stale, sn);
    return rc;
}

extern "C" {

// sns needs room for VK_MAX_DEVICES numbers. Returns how many were written, or a negative code, in
// which case nothing has been written to sns.
VK_API int UsbDevice_Scan(int32_t *sns) {
    if (sns == nullptr) return VK_ERR_PARAM;
    return vk_guarded([&] {
        // Held for the whole scan, including serial-number requests of up to a second each, so
        // other calls that need the registry wait.
        std::lock_guard<std::mutex> lk(vk_registry_lock());
        int rc = _usb_dev_init();
        if (rc < 0) return rc;

        // Has to come before the loop, because scan_one reports a record it finds at a board's
        // address without looking at the device again.
        vk_list_purge_closed_usb();

        libusb_device **raw = nullptr;
        ssize_t n = g_usb.get_device_list(nullptr, &raw);
        if (n < 0) {
            VK_LOG(VK_LOG_ERROR, "libusb_get_device_list failed: %d",
                   usb_code(static_cast<int>(n)));
            return usb_code(static_cast<int>(n));
        }
        // The records take references of their own, so the list is given back
        // when the scan ends, whatever way it ends.
        std::unique_ptr<libusb_device *, DeviceListDeleter> list(raw);

        ScanState st;
        st.found.reserve(16);
        for (ssize_t i = 0; i < n && raw[i] != nullptr; ++i) {
            libusb_device_descriptor desc{};
            // A device whose descriptor cannot be read is passed over, since it cannot be matched
            // by its ids.
            if (g_usb.get_device_descriptor(raw[i], &desc) < 0) continue;
            if (desc.idVendor != VK_USB_VENDOR_ID || desc.idProduct != VK_USB_PRODUCT_ID) continue;
            rc = scan_one(raw[i], desc, st);
            if (rc < 0) return rc;
        }

        int count = static_cast<int>(st.found.size());
        // Sorted before the cut below, so which boards are dropped depends on their numbers and
        // not on the bus order.
        utils_sort_serial_numbers(st.found.data(), count);
        if (count > VK_MAX_DEVICES) {
            VK_LOG(VK_LOG_WARNING, "%d boards found, only %d reported", count, VK_MAX_DEVICES);
            count = VK_MAX_DEVICES;
        }
        std::copy_n(st.found.begin(), count, sns);
        return count;
    });
}

VK_API int UsbDevice_Open(int32_t sn) {
    return vk_guarded([&] {
        std::lock_guard<std::mutex> lk(vk_registry_lock());
        return usbdev_open_counted_locked(sn);
    });
}

VK_API int UsbDevice_Close(int32_t sn) {
    return vk_guarded([&] {
        std::lock_guard<std::mutex> lk(vk_registry_lock());
        return usbdev_close_counted_locked(sn);
    });
}

VK_API int UsbDevice_IsBusy(int32_t sn) {
    return vk_guarded([&] {
        std::lock_guard<std::mutex> lk(vk_registry_lock());
        vk_device_t *dev = find_usb(sn);
        if (dev == nullptr) return VK_ERR_NOT_FOUND;
        // Reports the mark left by the scan that made the record; the device is not asked, so a
        // board freed since then shows as busy until a new scan.
        return dev->usb.busy ? 1 : 0;
    });
}

VK_API int UsbDevice_GetModel(int32_t sn, char *model) {
    return vk_guarded([&] {
        if (model == nullptr) return VK_ERR_PARAM;
        // Emptied first, so an unknown serial number leaves the caller with an empty string
        // instead of old text.
        model[0] = '\0';
        std::lock_guard<std::mutex> lk(vk_registry_lock());
        vk_device_t *dev = find_usb(sn);
        if (dev == nullptr) return VK_ERR_NOT_FOUND;
        char tmp[sizeof dev->usb.model];
        std::memcpy(tmp, dev->usb.model, sizeof tmp);
        // Forces an end on the local copy, so copy_text cannot run past the field even if the
        // stored model fills it.
        tmp[sizeof tmp - 1] = '\0';
        copy_text(model, VK_USB_MODEL_LEN, tmp);
        return 0;
    });
}

VK_API int UsbDevice_GetVid(void) { return VK_USB_VENDOR_ID; }

VK_API int UsbDevice_GetPid(void) { return VK_USB_PRODUCT_ID; }

}  // extern "C"
