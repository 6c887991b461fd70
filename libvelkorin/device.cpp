// Device-level exports: one scan over every transport, add by text, and open,
// close and queries that dispatch on the record's transport.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "SerialPortDev.h"
#include "dev_list.h"
#include "idebug.h"
#include "libvelkorin.h"
#include "netdev.h"
#include "usbdev.h"
#include "utils.h"
#include "vsockets.h"

extern "C" {

// Merges the boards of the three transports into one sorted array, and for a single board looks
// its serial number up in the registry and branches on the record's type. Look-ups run under the
// registry lock, and an unknown number gives VK_ERR_NOT_FOUND. In the scan, a USB or network
// failure ends the run with its code and leaves the caller's array untouched, while a serial
// failure counts as no boards.
VK_API int Device_Scan(int32_t *sns) {
    // A null array is the USB scan's answer; nothing else is scanned.
    if (sns == nullptr) return UsbDevice_Scan(nullptr);
    return vk_guarded([&] {
        // Each scan writes from the start of this buffer, so its numbers must be appended to `all`
        // before the next scan runs.
        std::vector<int32_t> part(VK_MAX_DEVICES);
        std::vector<int32_t> all;
        all.reserve(64);

        int n = UsbDevice_Scan(part.data());
        if (n < 0) return n;
        // The cap keeps the copy inside `part` should a scan return a count above VK_MAX_DEVICES.
        all.insert(all.end(), part.begin(), part.begin() + std::min(n, VK_MAX_DEVICES));

        n = NetDevice_Scan(part.data());
        if (n < 0) return n;
        all.insert(all.end(), part.begin(), part.begin() + std::min(n, VK_MAX_DEVICES));

        n = CH343Dev_Scan(part.data());
        if (n < 0) {
            VK_LOG(VK_LOG_WARNING, "serial-link scan failed: %d (ignored)", n);
            // A negative n would put the end of the range below before its start.
            n = 0;
        }
        all.insert(all.end(), part.begin(), part.begin() + std::min(n, VK_MAX_DEVICES));

        int total = static_cast<int>(all.size());
        // The cut comes before the sort, so it drops the boards found last, serial ones first, and
        // not the highest numbers.
        if (total > VK_MAX_DEVICES) {
            VK_LOG(VK_LOG_WARNING, "%d boards found, only %d reported", total, VK_MAX_DEVICES);
            total = VK_MAX_DEVICES;
        }
        if (total > 1) utils_sort_serial_numbers(all.data(), total);
        std::copy_n(all.begin(), total, sns);
        return total;
    });
}

VK_API int Device_Add(const char *text, int32_t *sn) {
    if (text == nullptr || text[0] == '\0' || sn == nullptr) return VK_ERR_PARAM;
    return vk_guarded([&] {
        // A dotted address names a network board; anything else a serial port.
        if (vs_parse_ipv4(text, nullptr)) return netdev_add_with_ip(text, sn);
        return ch343_add_port(text, sn);
    });
}

VK_API int Device_Open(int32_t sn) {
    return vk_guarded([&] {
        std::unique_lock<std::mutex> lk(vk_registry_lock());
        vk_device_t *dev = vk_list_get_handle(sn);
        if (dev == nullptr) return VK_ERR_NOT_FOUND;
        // Copied under the lock: once it is released another thread may free the record, so dev is
        // not touched after that.
        const int type = dev->type;
        // USB open keeps the registry lock until it returns.
        if (type == VK_DEV_USB) return usbdev_open_counted_locked(sn);
        // The registry lock is not recursive, so it is released before the calls below, which get
        // the serial number and not the record.
        lk.unlock();
        if (type == VK_DEV_NET) return NetDevice_Open(sn);
        if (type == VK_DEV_SERIAL) return SerialPortDev_Open(sn);
        return 0;
    });
}

VK_API int Device_Close(int32_t sn) {
    return vk_guarded([&] {
        std::unique_lock<std::mutex> lk(vk_registry_lock());
        vk_device_t *dev = vk_list_get_handle(sn);
        if (dev == nullptr) return VK_ERR_NOT_FOUND;
        const int type = dev->type;
        // As in Device_Open, the USB path runs with the registry lock still held.
        if (type == VK_DEV_USB) return usbdev_close_counted_locked(sn);
        lk.unlock();
        if (type == VK_DEV_NET) return NetDevice_Close(sn);
        if (type == VK_DEV_SERIAL) return SerialPortDev_Close(sn);
        return 0;
    });
}

VK_API int Device_GetType(int32_t sn, int32_t *type) {
    return vk_guarded([&] {
        if (type == nullptr) return VK_ERR_PARAM;
        std::lock_guard<std::mutex> lk(vk_registry_lock());
        vk_device_t *dev = vk_list_get_handle(sn);
        if (dev == nullptr) return VK_ERR_NOT_FOUND;
        *type = dev->type;
        return 0;
    });
}

VK_API int Device_GetIP(int32_t sn, char *ip) {
    return vk_guarded([&] {
        if (ip == nullptr) return VK_ERR_PARAM;
        uint8_t a[4] = {0, 0, 0, 0};
        {
            std::lock_guard<std::mutex> lk(vk_registry_lock());
            vk_device_t *dev = vk_list_get_handle(sn);
            if (dev == nullptr) return VK_ERR_NOT_FOUND;
            if (dev->type == VK_DEV_NET) std::memcpy(a, dev->net.ip, sizeof a);
        }
        format_ipv4(a, ip, VK_IP_TEXT_LEN);
        return 0;
    });
}

VK_API int Device_SetEventCallback(int32_t sn, vk_event_callback_t cb, void *user) {
    return vk_guarded([&] {
        vk_locked_record rec(sn);
        vk_device_t *dev = rec.get();
        if (dev == nullptr) return VK_ERR_NOT_FOUND;
        if (dev->type != VK_DEV_NET) return 0;  // events exist for network boards only
        // The record's own lock is still held, so the record cannot be freed and both fields
        // change together for anyone who reads them under that lock.
        rec.release_registry();
        dev->net.event_cb = cb;
        dev->net.event_user = user;
        return 0;
    });
}

}  // extern "C"
