// Network transport, exports: scan, subnets, broadcast information, open,
// close, add by address and the event callback.
#include <algorithm>
#include <mutex>

#include "idebug.h"
#include "netdev.h"
#include "netdev_heartbeat.h"
#include "netdev_internal.h"
#include "utils.h"

extern "C" {

VK_API void NetDevice_SetScanSubnet(const char *subnets) { netdev_set_scan_subnets(subnets); }

// An exception from the scan is turned into a count of 0, so it never leaves this C interface.
VK_API int NetDevice_Scan(int32_t *sns) {
    int count = 0;
    try {
        count = netdev_scan(sns);
    } catch (...) {
        count = 0;
    }
    // The sort is capped at NETDEV_MAX_FOUND entries, whereas the count is returned as the scan
    // gave it. A null array, or a count of 1 or less, needs no sorting.
    if (sns != nullptr && count > 1)
        utils_sort_serial_numbers(sns, std::min(count, NETDEV_MAX_FOUND));
    VK_LOG(VK_LOG_INFO, "Scan lock released");
    return count;
}

VK_API int NetDevice_GetBroadcastInfo(int32_t sn, char *model, char *sw_version, int32_t *busy,
                                      char *busy_peer) {
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    vk_device_t *dev = vk_list_get_handle(sn);
    if (dev == nullptr) return VK_ERR_NOT_FOUND;
    // A record of another transport still counts as success: the outputs given are emptied rather
    // than left unset. Each output pointer may be null.
    if (dev->type != VK_DEV_NET) {
        if (model != nullptr) model[0] = '\0';
        if (sw_version != nullptr) sw_version[0] = '\0';
        if (busy_peer != nullptr) busy_peer[0] = '\0';
        if (busy != nullptr) *busy = 0;
        return 0;
    }
    if (model != nullptr) copy_text(model, VK_NET_MODEL_LEN, dev->net.model, 15);
    if (sw_version != nullptr) copy_text(sw_version, VK_NET_VERSION_LEN, dev->net.sw_version, 15);
    if (busy_peer != nullptr) copy_text(busy_peer, VK_NET_PEER_LEN, dev->net.busy_peer, 31);
    if (busy != nullptr) *busy = dev->net.busy ? 1 : 0;
    return 0;
}

// Works in stages, letting the registry lock go around the busy query and the connect. The record
// may be dropped meanwhile, so dev is looked up again by serial number after each.
VK_API int NetDevice_Open(int32_t sn) {
    return vk_guarded([&] {
        netdev_module_init();
        std::unique_lock<std::mutex> vk(vk_registry_lock());
        vk_device_t *dev = vk_list_get_handle(sn);
        if (dev == nullptr) return VK_ERR_NOT_FOUND;
        if (dev->type != VK_DEV_NET) {
            // Another transport's record: its own open, run while the record
            // cannot be dropped, and under its lock like every other user of
            // its transport state (a frame exchange holds only that lock).
            std::lock_guard<std::recursive_mutex> rec(dev->lock);
            return dev->ops->open != nullptr ? dev->ops->open(dev) : 0;
        }
        bool connected;
        {
            std::lock_guard<std::recursive_mutex> rec(dev->lock);
            connected = dev->net.sock != VK_INVALID_SOCKET;
        }
        // An open connection skips the busy query, so the check below then uses the busy flag
        // already in the record.
        if (!connected) {
            vk.unlock();
            netdev_query_busy(sn);
            vk.lock();
            dev = vk_list_get_handle(sn);
            if (dev == nullptr) return VK_ERR_NOT_FOUND;
        }
        if (dev->type == VK_DEV_NET && dev->net.busy) {
            vk.unlock();
            VK_LOG(VK_LOG_WARNING, "Device SN=%d TCP port is busy, refuse to connect", sn);
            return VK_ERR_NET_BUSY;
        }
        vk.unlock();
        int rc = netdev_connect_by_sn(sn);
        vk.lock();
        dev = vk_list_get_handle(sn);
        // A failed connect keeps its own error code; a connect that succeeded on a record since
        // gone reports VK_ERR_NOT_FOUND.
        if (dev == nullptr) return rc < 0 ? rc : VK_ERR_NOT_FOUND;
        // Taken before the registry lock is let go, leaving no gap between lookup and use;
        // heartbeat_start also needs it held.
        std::lock_guard<std::recursive_mutex> rec(dev->lock);
        vk.unlock();
        if (rc == 0 && dev->type == VK_DEV_NET && dev->net.hb_timeout_ms != 0 &&
            !heartbeat_active(dev)) {
            VK_LOG(VK_LOG_INFO, "Starting heartbeat for device SN=%d (timeout: %dms)", sn,
                   dev->net.hb_timeout_ms);
            // A heartbeat that cannot start is only logged, and the open still returns 0.
            if (heartbeat_start(dev) != 0)
                VK_LOG(VK_LOG_WARNING, "Heartbeat not started for device SN=%d", sn);
        }
        return rc;
    });
}

VK_API int NetDevice_Close(int32_t sn) {
    return vk_guarded([&] {
        vk_locked_record rec(sn);
        vk_device_t *dev = rec.get();
        if (dev == nullptr) return VK_ERR_NOT_FOUND;
        if (dev->type != VK_DEV_NET) return dev->ops->close != nullptr ? dev->ops->close(dev) : 0;
        rec.release_registry();
        // Only flags the watch and wakes the service thread, without waiting for it to end. The
        // control block is detached, so a later open starts a new watch.
        heartbeat_stop(dev);
        return dev->ops->close != nullptr ? dev->ops->close(dev) : 0;
    });
}

VK_API int NetDevice_AddWithIp(const char *ip, int32_t *sn_out) {
    return vk_guarded([&] { return netdev_add_with_ip(ip, sn_out); });
}

VK_API int NetDevice_SetEventCallback(int32_t sn, vk_event_callback_t cb, void *user) {
    vk_locked_record rec(sn);
    vk_device_t *dev = rec.get();
    if (dev == nullptr || dev->type != VK_DEV_NET) return VK_ERR_NOT_FOUND;
    rec.release_registry();
    // The service thread copies callback and user pointer together when it queues an event, so one
    // already queued still goes to the earlier pair. A null callback drops events.
    dev->net.event_cb = cb;
    dev->net.event_user = user;
    return 0;
}

}  // extern "C"
