// Device registry: a ring of records anchored at a sentinel that is never
// freed. The ring is set up lazily by the first list operation, under
// list_lock, so the first use from several threads at once is safe.
#include "dev_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "utils.h"

namespace {

// The locks and the ring's anchor are created on first use and never
// destroyed (see immortal() in utils.h).
struct ListLockTag;
struct RegistryLockTag;
struct AnchorTag;

VK_HOT std::mutex &list_lock_ref() { return immortal<std::mutex, ListLockTag>(); }

// The sentinel `vk_devs` only anchors the ring.
vk_device_t &vk_devs() { return immortal<vk_device_t, AnchorTag>(); }

// Links the sentinel to itself if the ring was never set up. list_lock held.
VK_HOT vk_device_t &_vk_list_init() {
    vk_device_t &head = vk_devs();
    if (head.next == nullptr || head.prev == nullptr) {
        head.next = &head;
        head.prev = &head;
    }
    return head;
}

void unlink(vk_device_t *d) {
    d->prev->next = d->next;
    d->next->prev = d->prev;
    d->next = nullptr;
    d->prev = nullptr;
}

void drop(vk_device_t *d, vk_del_callback_t del_cb) {
    unlink(d);
    if (del_cb != nullptr) del_cb(d);
    delete d;
}

}  // namespace

const vk_dev_ops_t vk_no_ops = {};

VK_HOT vk_locked_record::vk_locked_record(int32_t sn) : vk_(vk_registry_lock()) {
    dev_ = vk_list_get_handle(sn);
    if (dev_ != nullptr) rec_ = std::unique_lock<std::recursive_mutex>(dev_->lock);
}

VK_HOT std::mutex &vk_registry_lock() { return immortal<std::mutex, RegistryLockTag>(); }

void vk_list_add(vk_device_t *dev) {
    if (dev == nullptr) return;
    std::lock_guard<std::mutex> lk(list_lock_ref());
    vk_device_t &head = _vk_list_init();
    dev->prev = head.prev;
    dev->next = &head;
    head.prev->next = dev;
    head.prev = dev;
}

VK_HOT vk_device_t *vk_list_get_handle(int32_t sn) {
    std::lock_guard<std::mutex> lk(list_lock_ref());
    vk_device_t &head = _vk_list_init();
    for (vk_device_t *d = head.prev; d != &head; d = d->prev) {
        if (d->sn == sn) return d;
    }
    return nullptr;
}

void vk_list_clear(int type, vk_del_callback_t del_cb) {
    std::lock_guard<std::mutex> lk(list_lock_ref());
    vk_device_t &head = _vk_list_init();
    for (vk_device_t *d = head.next; d != &head;) {
        vk_device_t *next = d->next;
        if (d->type == type) drop(d, del_cb);
        d = next;
    }
}

void vk_list_purge_closed_usb(vk_del_callback_t del_cb) {
    std::lock_guard<std::mutex> lk(list_lock_ref());
    vk_device_t &head = _vk_list_init();
    for (vk_device_t *d = head.next; d != &head;) {
        vk_device_t *next = d->next;
        if (d->type == VK_DEV_USB && d->usb.open_count <= 0) drop(d, del_cb);
        d = next;
    }
}

void vk_list_clear_unless(int type, bool (*keep)(vk_device_t *dev), vk_del_callback_t del_cb) {
    std::lock_guard<std::mutex> lk(list_lock_ref());
    vk_device_t &head = _vk_list_init();
    for (vk_device_t *d = head.next; d != &head;) {
        vk_device_t *next = d->next;
        if (d->type == type) {
            bool kept = false;
            if (keep != nullptr) {
                std::lock_guard<std::recursive_mutex> rec(d->lock);
                kept = keep(d);
            }
            if (!kept) drop(d, del_cb);
        }
        d = next;
    }
}

int vk_list_drop_shadowed(const vk_device_t *dev, vk_del_callback_t del_cb) {
    if (dev == nullptr) return 0;
    std::lock_guard<std::mutex> lk(list_lock_ref());
    vk_device_t &head = _vk_list_init();
    if (dev->next == nullptr || dev->prev == nullptr) return 0;  // not in the ring
    int dropped = 0;
    for (vk_device_t *d = dev->prev; d != &head;) {
        vk_device_t *older = d->prev;
        if (d->sn == dev->sn && d->type == dev->type) {
            drop(d, del_cb);
            ++dropped;
        }
        d = older;
    }
    return dropped;
}

void vk_list_get_handles(const int32_t *sns, int n, vk_device_t **out) {
    if (sns == nullptr || out == nullptr || n <= 0) return;
    for (int i = 0; i < n; ++i) out[i] = nullptr;
    std::lock_guard<std::mutex> lk(list_lock_ref());
    vk_device_t &head = _vk_list_init();
    int left = n;
    for (vk_device_t *d = head.prev; d != &head && left > 0; d = d->prev) {
        // The first record from the tail with a serial number is the one a
        // single look-up finds; equal numbers in the input sit side by side.
        const int32_t *at = std::lower_bound(sns, sns + n, d->sn);
        for (int i = static_cast<int>(at - sns); i < n && sns[i] == d->sn; ++i) {
            if (out[i] != nullptr) break;
            out[i] = d;
            --left;
        }
    }
}

vk_device_t *vk_list_find_usb_by_bus_addr(uint8_t bus, uint8_t addr) {
    std::lock_guard<std::mutex> lk(list_lock_ref());
    vk_device_t &head = _vk_list_init();
    for (vk_device_t *d = head.prev; d != &head; d = d->prev) {
        if (d->type == VK_DEV_USB && d->usb.open_count > 0 && d->usb.bus == bus &&
            d->usb.addr == addr) {
            return d;
        }
    }
    return nullptr;
}

int vk_list_get_sn(int32_t *sns, int cap, int type) {
    std::lock_guard<std::mutex> lk(list_lock_ref());
    vk_device_t &head = _vk_list_init();
    int count = 0;
    int written = 0;
    for (vk_device_t *d = head.prev; d != &head; d = d->prev) {
        if (d->type != type) continue;
        ++count;
        if (sns != nullptr && written < cap) sns[written++] = d->sn;
    }
    return count;
}

vk_device_t *vk_list_find_net_by_ip(const uint8_t ip[4]) {
    std::lock_guard<std::mutex> lk(list_lock_ref());
    vk_device_t &head = _vk_list_init();
    for (vk_device_t *d = head.prev; d != &head; d = d->prev) {
        if (d->type == VK_DEV_NET && std::memcmp(d->net.ip, ip, 4) == 0) return d;
    }
    return nullptr;
}

void vk_list_move_to_tail(vk_device_t *dev) {
    if (dev == nullptr) return;
    std::lock_guard<std::mutex> lk(list_lock_ref());
    vk_device_t &head = _vk_list_init();
    for (vk_device_t *d = head.next; d != &head; d = d->next) {
        if (d != dev) continue;
        unlink(d);
        d->prev = head.prev;
        d->next = &head;
        head.prev->next = d;
        head.prev = d;
        return;
    }
}

bool vk_list_remove(vk_device_t *dev, vk_del_callback_t del_cb) {
    if (dev == nullptr) return false;
    std::lock_guard<std::mutex> lk(list_lock_ref());
    vk_device_t &head = _vk_list_init();
    for (vk_device_t *d = head.next; d != &head; d = d->next) {
        if (d == dev) {
            drop(d, del_cb);
            return true;
        }
    }
    return false;
}

extern "C" VK_API int vk_list_get_all_sn(int32_t *sns, int type) {
    // The caller's array is taken to hold VK_MAX_DEVICES entries. When writing,
    // the result is the number of entries written, so a caller that walks the
    // array up to the result never reads past what it provided.
    int count = vk_list_get_sn(sns, VK_MAX_DEVICES, type);
    if (sns != nullptr && count > VK_MAX_DEVICES) count = VK_MAX_DEVICES;
    return count;
}
